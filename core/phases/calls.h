#pragma once

#include "config.h"
#include "context.h"
#include "phases/phase.h"

namespace tessaron {

// Resolves every extracted call site to a symbol, giving graded call edges.
PhaseResult run_calls_phase(const AnalysisConfig& config, AnalysisContext& context);

// Whether the calls phase resolves the call sites of a parsed file (its language enabled
// and selected).
bool resolves_calls_of(const AnalysisConfig& config, const FileFacts& facts);

// Typed mode: records in `context.call_sites` how many call sites each such file has.
void count_call_sites(const AnalysisConfig& config, AnalysisContext& context);

}  // namespace tessaron
