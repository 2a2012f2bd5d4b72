#pragma once

#include "config.h"
#include "context.h"
#include "phases/phase.h"

namespace tessaron {

// Reads the .NET project files and resolves every extracted import to repository files.
PhaseResult run_imports_phase(const AnalysisConfig& config, AnalysisContext& context);

}  // namespace tessaron
