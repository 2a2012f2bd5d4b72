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
    // Contents read in place of the disk's for some files (an editor's unsaved buffers): the
    // document is that of the tree with those files holding them.
    const SourceOverlay* overlay = nullptr;
    // The records name symbols by position only (see build_document), for a reader that takes them so.
    bool positions_only = false;
};

// Throws AnalysisStopped when the run was stopped through `options.stop`.
std::variant<ResultDocument, PhaseError> run_pipeline(const AnalysisConfig& config, const ProgressReporter& progress,
                                                      const PipelineOptions& options = {});

}  // namespace tessaron
