#pragma once
// The six phases in their fixed order, with progress reports and timings.

#include <functional>
#include <string_view>
#include <variant>

#include "config.h"
#include "output.h"
#include "phases/phase.h"

namespace tessaron {

// Called with (phase name, description) before each phase runs.
using ProgressReporter = std::function<void(std::string_view, std::string_view)>;

std::variant<ResultDocument, PhaseError> run_pipeline(const AnalysisConfig& config, const ProgressReporter& progress);

}  // namespace tessaron
