#pragma once

#include "config.h"
#include "context.h"
#include "phases/phase.h"

namespace tessaron {

// Parses every source file once: symbols go into the graph and the symbol table,
// namespace declarations into the index, and imports and call sites are kept
// for the imports and calls phases.
PhaseResult run_parsing_phase(const AnalysisConfig& config, AnalysisContext& context);

}  // namespace tessaron
