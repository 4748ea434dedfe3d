#pragma once

#include <chrono>
#include <ctime>

namespace tarnel {

// Waits until the wall clock's second counter differs from second_start, carrying out recorded
// signals and serving watched descriptors as they come (loop_wait.h). It sleeps to the tick in
// one step, so the process wakes once a second (and for each signal or event), within a fraction
// of a millisecond after the tick. With a control socket open, its clients are served until 50 ms
// before the tick (one more wake-up a second).
void wait_for_next_second(std::time_t second_start);

// Lets every other process that is ready to run go first, before this one prepares its next
// second. Stations on one machine all wake on the same tick; a station that sent its second and
// went on to read, scan and copy the next one would keep the others from sending theirs until
// it sleeps. A thousand streams on two cores: the first byte's delay after the tick at the 99th
// percentile falls from about 150 ms to about 105 ms, for about a tenth more processor time (the
// next second is then copied into a buffer the cache no longer holds); see docs/performance.md.
// On a machine with nothing else ready it returns at once.
void yield_to_other_senders();

// Sleeps for the given time, carrying out recorded signals and serving watched descriptors as
// they come.
void pause_handling_signals(std::chrono::milliseconds duration);

}  // namespace tarnel
