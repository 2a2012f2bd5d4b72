#pragma once

#include <string>
#include <string_view>

#include "config.h"
#include "context.h"
#include "phases/phase.h"

namespace tessaron {

// Reads the .NET project files and resolves every extracted import to repository files.
PhaseResult run_imports_phase(const AnalysisConfig& config, AnalysisContext& context);

// Folds "." and ".." segments and repeated slashes out of a path written with "/" or "\".
// ".." never climbs above the start, and a leading "/" is kept.
std::string normalize_path(std::string_view path);

}  // namespace tessaron
