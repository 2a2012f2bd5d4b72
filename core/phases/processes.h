#pragma once

#include <cstdint>

#include "config.h"
#include "context.h"
#include "phases/phase.h"

namespace tessaron {

// The tracing's work is bounded whatever max_depth and max_branching say. The default
// bounds lie far above what the default settings can reach (at most about 87,000 queue
// items per entry point, 13 million in all, and 1,800 recorded paths), so they only ever
// cut runs with very large depth or branching settings on densely connected call graphs.
// When one is reached the phase still completes, with the flows found so far.
struct TraceBounds {
    std::uint64_t items_per_entry = std::uint64_t{1} << 22;   // queued path prefixes from one entry point
    std::uint64_t items = std::uint64_t{1} << 26;             // the same over all entry points
    std::uint64_t paths = std::uint64_t{1} << 20;             // recorded paths
    std::uint64_t steps = std::uint64_t{1} << 25;             // steps of the recorded paths
    std::uint64_t containment_checks = std::uint64_t{1} << 28; // step look-ups when dropping contained paths
};

// The tracing's bounds, and what it reports besides the processes it adds to the graph.
struct ProcessTracing {
    TraceBounds bounds;
    bool capped = false;  // set when a bound was reached: some flows may be missing
};

// Scores entry points and traces execution flows over the call graph. `tracing`, when
// given, sets the bounds and learns whether they cut the tracing short.
PhaseResult run_processes_phase(const AnalysisConfig& config, CodeGraph& graph, const StopSignal* stop = nullptr,
                                ProcessTracing* tracing = nullptr);

}  // namespace tessaron
