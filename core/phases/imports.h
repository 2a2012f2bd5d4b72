#pragma once

#include <string>
#include <string_view>

#include "config.h"
#include "context.h"
#include "languages/imports.h"  // normalize_path
#include "phases/phase.h"

namespace tessaron {

// Reads the .NET project files and resolves every extracted import to repository files, each
// through its language's analyzer (LanguageAnalyzer::resolve_import).
PhaseResult run_imports_phase(const AnalysisConfig& config, AnalysisContext& context);

}  // namespace tessaron
