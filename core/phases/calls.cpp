#include "phases/calls.h"

namespace tessaron {

PhaseResult run_calls_phase(const AnalysisConfig&, AnalysisContext&) { return std::nullopt; }

}  // namespace tessaron
