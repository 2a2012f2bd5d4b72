#include "phases/communities.h"

namespace tessaron {

PhaseResult run_communities_phase(const AnalysisConfig&, CodeGraph&) { return std::nullopt; }

}  // namespace tessaron
