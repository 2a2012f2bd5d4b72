#pragma once
// The six phases in their fixed order, with progress reports and timings.

#include <functional>
#include <string_view>
#include <variant>

#include "config.h"
#include "context.h"
#include "output.h"
#include "phases/phase.h"
#include "stop.h"

namespace tessaron {

// Called with (phase name, description) before each phase runs.
using ProgressReporter = std::function<void(std::string_view, std::string_view)>;

// How a run is carried out; none of it changes the document.
struct PipelineOptions {
    unsigned threads = 1;             // parsing threads; 1 parses on the calling thread
    const StopSignal* stop = nullptr;  // polled by every phase; a stop throws AnalysisStopped
    FileProgress file_progress;       // see AnalysisContext
};

// Throws AnalysisStopped when the run was stopped through `options.stop`.
std::variant<ResultDocument, PhaseError> run_pipeline(const AnalysisConfig& config, const ProgressReporter& progress,
                                                      const PipelineOptions& options = {});

}  // namespace tessaron
