#pragma once

#include "config.h"
#include "context.h"
#include "phases/phase.h"

namespace tessaron {

// Walks the repository and records files and folders.
PhaseResult run_structure_phase(const AnalysisConfig& config, AnalysisContext& context);

}  // namespace tessaron
