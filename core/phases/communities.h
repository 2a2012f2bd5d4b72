#pragma once

#include "config.h"
#include "context.h"
#include "phases/phase.h"

namespace tessaron {

// Clusters the call graph into labelled communities.
PhaseResult run_communities_phase(const AnalysisConfig& config, CodeGraph& graph);

}  // namespace tessaron
