#include "phases/imports.h"

namespace tessaron {

PhaseResult run_imports_phase(const AnalysisConfig&, AnalysisContext&) { return std::nullopt; }

}  // namespace tessaron
