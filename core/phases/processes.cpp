#include "phases/processes.h"

namespace tessaron {

PhaseResult run_processes_phase(const AnalysisConfig&, CodeGraph&) { return std::nullopt; }

}  // namespace tessaron
