#pragma once
// Stopping a running analysis (Ctrl-C, or the embedding program asking): the
// phases poll between files and inside their long loops; a poll after a stop
// was requested throws AnalysisStopped, which the pipeline turns into a stop.

#include <atomic>

namespace tessaron {

struct AnalysisStopped {};

class StopSignal {
public:
    void request() noexcept { requested_.store(true, std::memory_order_relaxed); }
    bool requested() const noexcept { return requested_.load(std::memory_order_relaxed); }
    // Throws AnalysisStopped once a stop was requested; cheap enough for inner loops.
    void poll() const {
        if (requested()) throw AnalysisStopped{};
    }

private:
    std::atomic<bool> requested_{false};
};

// For phases that may run without a signal (tests): polls when there is one.
inline void poll_stop(const StopSignal* stop) {
    if (stop) stop->poll();
}

}  // namespace tessaron
