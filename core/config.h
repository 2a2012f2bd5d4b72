#pragma once
// The configuration every phase receives, read-only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaron {

// How call sites are resolved: by name alone (the graded cascade), or through the types
// the syntax trees declare, falling back to names where a type stays unknown.
enum class CallResolution : std::uint8_t { Name, Typed };

struct AnalysisConfig {
    std::string repo_path;
    std::optional<std::string> output_path;
    std::optional<std::vector<std::string>> languages;
    double resolution = 1.0;
    std::uint64_t max_processes = 75;
    std::uint64_t max_depth = 10;
    std::uint64_t max_branching = 4;
    std::uint64_t min_steps = 2;
    std::vector<std::string> exclude_patterns;
    bool verbose = false;
    bool quiet = false;
    std::uint64_t max_file_size = 1000000;
    std::uint64_t max_community_size = 50;
    CallResolution call_resolution = CallResolution::Name;
};

inline constexpr const char* kEngineVersion = "0.3.3";

}  // namespace tessaron
