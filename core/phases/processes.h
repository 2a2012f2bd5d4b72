#pragma once

#include "config.h"
#include "context.h"
#include "phases/phase.h"

namespace tessaron {

// Scores entry points and traces execution flows over the call graph.
PhaseResult run_processes_phase(const AnalysisConfig& config, CodeGraph& graph, const StopSignal* stop = nullptr);

}  // namespace tessaron
