#pragma once
// Stopping a running analysis (Ctrl-C, or the embedding program asking): the
// phases poll between files and inside their long loops; a poll after a stop
// was requested throws AnalysisStopped, which the pipeline turns into a stop.
//
// The thread that runs the analysis may install a check (for example one that
// looks for pending signals): its own polls then run the check whenever the
// check interval has passed, so a stop takes effect between two polls without
// any other thread having to watch. Polls from other threads (the parsing
// workers) only read the flag.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <thread>
#include <utility>

namespace tessaron {

struct AnalysisStopped {};

class StopSignal {
public:
    using Check = std::function<void()>;
    using Clock = std::chrono::steady_clock;

    StopSignal() = default;
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // Runs `check` from the polls of the calling thread, at most once per `interval`.
    // The check may call request(); the poll then throws.
    void set_check(Check check, Clock::duration interval) {
        check_ = std::move(check);
        interval_ = interval;
        owner_ = std::this_thread::get_id();
        last_check_ = Clock::now();
    }

    void request() noexcept { requested_.store(1, std::memory_order_relaxed); }
    bool requested() const noexcept { return requested_.load(std::memory_order_relaxed) != 0; }

    // Throws AnalysisStopped once a stop was requested; cheap enough for inner loops.
    void poll() const {
        if (check_ && std::this_thread::get_id() == owner_ && --countdown_ == 0) {
            countdown_ = kPollsPerClockRead;
            if (Clock::now() - last_check_ >= interval_) run_check();
        }
        if (requested()) throw AnalysisStopped{};
    }

    // Polls from a wait loop: reads the clock on every call, so the check runs on time.
    void poll_waiting() const {
        if (check_ && std::this_thread::get_id() == owner_ && Clock::now() - last_check_ >= interval_) run_check();
        if (requested()) throw AnalysisStopped{};
    }

    // Runs the check now (on the owning thread), then polls.
    void check_now() const {
        if (check_ && std::this_thread::get_id() == owner_) run_check();
        if (requested()) throw AnalysisStopped{};
    }

    // A word that turns non-zero on a stop request, for libraries that take a
    // cancellation flag of their own (read atomically by them).
    const std::size_t* cancellation_flag() const noexcept {
        static_assert(sizeof(std::atomic<std::size_t>) == sizeof(std::size_t) &&
                      std::atomic<std::size_t>::is_always_lock_free);
        return reinterpret_cast<const std::size_t*>(&requested_);
    }

private:
    static constexpr unsigned kPollsPerClockRead = 8;

    void run_check() const {
        last_check_ = Clock::now();
        check_();
    }

    std::atomic<std::size_t> requested_{0};
    Check check_;
    Clock::duration interval_{};
    std::thread::id owner_;
    // Touched only by the owning thread.
    mutable unsigned countdown_ = kPollsPerClockRead;
    mutable Clock::time_point last_check_{};
};

// For phases that may run without a signal (tests): polls when there is one.
inline void poll_stop(const StopSignal* stop) {
    if (stop) stop->poll();
}

}  // namespace tessaron
