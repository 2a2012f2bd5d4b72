#pragma once

#include "config.h"
#include "context.h"
#include "phases/phase.h"

namespace tessaron {

// Parses every source file once
PhaseResult run_parsing_phase(const AnalysisConfig& config,  symbols into the graph and the symbol table, namespace declarations into the index, imports and call sites kept for the later phases.:AnalysisContext& context);

}  // namespace tessaron
