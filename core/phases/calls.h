#pragma once

#include "config.h"
#include "context.h"
#include "phases/phase.h"

namespace tessaron {

// Resolves every extracted call site to a symbol, giving graded call edges.
PhaseResult run_calls_phase(const AnalysisConfig& config, AnalysisContext& context);

}  // namespace tessaron
