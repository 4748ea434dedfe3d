#include "driver/title_updater.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <system_error>
#include <utility>

#include "config/log.h"
#include "net/socket.h"

namespace tarnel {

namespace {

// Blocks every signal in the calling thread for as long as it lives. A thread made meanwhile
// starts with them blocked: the program's signals then always go to the main thread, whose wait
// they end. One taken by another thread would only set its flag, and the main flow would see it
// at its next wake-up, up to a second later.
class EverySignalBlocked {
  public:
    EverySignalBlocked() {
        sigset_t every;
        sigfillset(&every);
        pthread_sigmask(SIG_BLOCK, &every, &previous_);
    }
    ~EverySignalBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    EverySignalBlocked(const EverySignalBlocked&) = delete;
    EverySignalBlocked& operator=(const EverySignalBlocked&) = delete;

  private:
    sigset_t previous_{};
};

}  // namespace

TitleUpdater::Event::Event() : descriptor_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (descriptor_ == -1) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
}

TitleUpdater::Event::~Event() {
    close(descriptor_);
}

void TitleUpdater::Event::raise() const {
    const std::uint64_t one = 1;
    // Cannot fail short of an overflow of the counter, which clear() keeps from happening.
    (void)!write(descriptor_, &one, sizeof one);
}

void TitleUpdater::Event::clear() const {
    std::uint64_t count = 0;
    (void)!read(descriptor_, &count, sizeof count);
}

TitleUpdater::TitleUpdater()
    : watch_(done_.descriptor(), POLLIN, [this](short /*revents*/) {
          done_.clear();
          if (running()) {
              finish();
          }
      }) {
    watch_.set_armed(false);  // watched only while an update runs
}

TitleUpdater::~TitleUpdater() {
    // The run or the connection ends without a settle (an exception): the update is given up
    // and the thread ended, without a line after the one that told why the run ends.
    if (!thread_.joinable()) {
        return;
    }
    if (running_) {
        give_up_.raise();
    }
    {
        const std::lock_guard<std::mutex> held(lock_);
        stopping_ = true;
    }
    changed_.notify_one();
    thread_.join();
}

void TitleUpdater::start(TitleUpdateJob job) {
    settle();
    if (!thread_.joinable()) {
        const EverySignalBlocked for_the_thread;
        thread_ = std::thread([this] { serve_jobs(); });
    }
    give_up_.clear();
    done_.clear();
    console_text_.str("");
    outcome_.clear();
    watch_.set_armed(true);
    {
        const std::lock_guard<std::mutex> held(lock_);
        job_ = std::move(job);
        ended_ = false;
    }
    changed_.notify_one();
    running_ = true;
}

void TitleUpdater::serve_jobs() {
    // The name shows in ps -L and top -H, and tells the thread apart in a core dump.
    pthread_setname_np(pthread_self(), kThreadName);
    set_thread_cancel_descriptor(give_up_.descriptor());
    set_thread_console(&console_text_);
    std::unique_lock<std::mutex> held(lock_);
    for (;;) {
        changed_.wait(held, [this] { return stopping_ || job_.has_value(); });
        if (stopping_) {
            return;
        }
        const TitleUpdateJob job = std::move(*job_);
        job_.reset();
        held.unlock();
        std::string outcome = run_title_update(job);
        held.lock();
        outcome_ = std::move(outcome);
        ended_ = true;
        changed_.notify_one();
        done_.raise();
    }
}

void TitleUpdater::settle() {
    if (!running()) {
        return;
    }
    give_up_.raise();
    finish();
    done_.clear();
}

void TitleUpdater::wait_for_outcome() {
    if (!running()) {
        return;
    }
    finish();
    done_.clear();
}

void TitleUpdater::display_status(const std::string& status_line) {
    if (running()) {
        held_status_ = status_line;
    } else {
        display(status_line);
    }
}

void TitleUpdater::finish() {
    {
        std::unique_lock<std::mutex> held(lock_);
        changed_.wait(held, [this] { return ended_; });
    }
    running_ = false;
    watch_.set_armed(false);
    const std::string printed = console_text_.str();
    if (!printed.empty()) {
        console() << printed << std::flush;
    }
    nsv_log(outcome_);
    if (!held_status_.empty()) {
        display(held_status_);
        held_status_.clear();
    }
}

}  // namespace tarnel
