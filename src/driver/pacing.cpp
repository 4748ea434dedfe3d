/*
 * Paces the streaming loop on the wall clock. Each loop carries out recorded signals, tells the
 * watchdog the process is alive and makes one bounded wait, so that a signal or event ends a sleep
 * early without losing the pacing.
 */
#include "driver/pacing.h"

#include <sched.h>

#include "config/signals.h"
#include "config/wall_clock.h"
#include "driver/control_session.h"
#include "driver/loop_wait.h"
#include "driver/service_notify.h"

namespace tarnel {

void wait_for_next_second(std::time_t second_start) {
    for (;;) {
        carry_out_signals();
        notify_watchdog();
        // A wake-up before the tick, for a signal or event, goes round again instead of returning.
        if (wall_clock_second() != second_start) {
            return;
        }
        wait_once(deadline_towards_tick(second_start + 1));
    }
}

void yield_to_other_senders() {
    sched_yield();
}

void pause_handling_signals(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    for (auto now = std::chrono::steady_clock::now(); now < end;
         now = std::chrono::steady_clock::now()) {
        carry_out_signals();
        notify_watchdog();
        serve_control_in_pause();
        wait_once(WaitDeadline::steady(end));
    }
    carry_out_signals();
}

}  // namespace tarnel
