#pragma once
// Reading the source of files a result document names. A document's paths are
// labels (display paths: lossy text, "\" turned into "/"), so they are never joined
// to a folder: the repository is walked again with the analysis's own rules, each
// requested display path is mapped to the on-disk name the walk recorded for it, and
// the file is read through the root-confined reader by that name.

#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "stop.h"

namespace tessaron {

// The bytes of each file of `display_paths` (same order): empty when the walk of
// `config.repo_path` recorded no file of that display path, or the file can no
// longer be read as a regular file below the root (replaced by a link, grown past
// config.max_file_size, removed). Polls `stop` while walking.
std::vector<std::optional<std::string>> read_repository_sources(const AnalysisConfig& config,
                                                                const std::vector<std::string>& display_paths,
                                                                const StopSignal* stop = nullptr);

}  // namespace tessaron
