#pragma once
// The six phases in their fixed order, with progress reports and timings.

#include <functional>
#include <memory>
#include <thread>
#include <string_view>
#include <variant>
#include <vector>

#include "config.h"
#include "memory.h"
#include "context.h"
#include "incremental/graph_delta.h"
#include "output.h"
#include "phases/phase.h"
#include "stop.h"

namespace tessaron {

// Called with (phase name, description) before each phase runs.
using ProgressReporter = std::function<void(std::string_view, std::string_view)>;

// Frees what a run leaves behind on threads of their own, so that the caller can
// go on (answer a stop, build its result) meanwhile. The destructor waits.
class Reclaimer {
public:
    Reclaimer() = default;
    ~Reclaimer() { join(); }
    Reclaimer(const Reclaimer&) = delete;
    Reclaimer& operator=(const Reclaimer&) = delete;

    // Frees `owned` in the background, beside whatever was taken before (on this
    // thread when no thread can be started). The memory stays in the allocator's pools
    // for what the caller allocates next: handing it back to the system from here would
    // contend with the caller's allocations and fault it in again; the caller trims once
    // the document is built.
    template <class T>
    void take(std::unique_ptr<T> owned) noexcept {
        try {
            threads_.emplace_back([owned = std::move(owned)]() mutable { owned.reset(); });
        } catch (...) {
            // The thread did not start: its function, and what it owned, are already freed.
        }
    }
    // Waits until everything taken is freed.
    void join() noexcept;
    // Lets the freeing finish on its own; for a caller that must return at once.
    void detach() noexcept;

private:
    std::vector<std::thread> threads_;
};

// How a run is carried out; none of it changes the document.
struct PipelineOptions {
    unsigned threads = 1;              // parsing threads; the document does not depend on it
    const StopSignal* stop = nullptr;  // polled by every phase; a stop throws AnalysisStopped
    FileProgress file_progress;        // see AnalysisContext
    Reclaimer* reclaimer = nullptr;    // frees the context when given; else freed before returning
    bool* tracing_capped = nullptr;    // when given, set when the process tracing reached its work bounds
    // Facts kept across runs: files whose stamp or contents are those kept in
    // `previous_facts` are not parsed again. When `facts` is given (an empty store) the
    // run keeps there what it extracted from every file; the caller makes it the next
    // run's `previous_facts` once it has the document.
    const FactStore* previous_facts = nullptr;
    FactStore* facts = nullptr;
    // With `facts`: the run keeps a digest of its symbols and calls there, and once the calls
    // are resolved tells this what changed since the run of `previous_facts` (when that run
    // kept its digest too), before the communities and flows are worked out.
    std::function<void(const GraphDelta&)> calls_ready;
};

// Throws AnalysisStopped when the run was stopped through `options.stop`.
std::variant<ResultDocument, PhaseError> run_pipeline(const AnalysisConfig& config, const ProgressReporter& progress,
                                                      const PipelineOptions& options = {});

}  // namespace tessaron
