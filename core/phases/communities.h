#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "config.h"
#include "context.h"
#include "phases/phase.h"

namespace tessaron {

// Clusters the call graph into labelled communities, on up to `threads` threads (the
// result does not depend on it).
PhaseResult run_communities_phase(const AnalysisConfig& config, CodeGraph& graph, const StopSignal* stop = nullptr,
                                  unsigned threads = 1);

// ---- the clustering steps, exposed for testing ----

// Per node, (neighbour, weight) entries: one per neighbour, in order of first appearance.
using CommunityAdjacency = std::vector<std::vector<std::pair<std::uint32_t, double>>>;

// The undirected, weighted call graph that is clustered. Node i stands for the
// code-graph node `nodes[i]`; nodes are numbered in order of first appearance
// over the Calls edges (caller before callee), and calls in both directions and
// repeated calls sum into one weight. A self-call weighs twice its confidence.
struct CommunityGraph {
    std::vector<NodeIndex> nodes;
    CommunityAdjacency adjacency;
};

CommunityGraph build_community_graph(const CodeGraph& graph, const StopSignal* stop = nullptr);

// One modularity clustering (local moving and aggregation). Returns, per community,
// the nodes of `adjacency` it holds.
std::vector<std::vector<std::uint32_t>> louvain_partition(const CommunityAdjacency& adjacency, double resolution, const StopSignal* stop = nullptr);

// Splits one community of `cg` nodes on its own sub-graph at rising resolutions
// until every part has at most `max_size` nodes or cannot be divided.
std::vector<std::vector<std::uint32_t>> split_oversized(const std::vector<std::uint32_t>& members,
                                                        const CodeGraph& graph, const CommunityGraph& cg,
                                                        std::uint64_t max_size);

// The clustering under the size cap: ordered member lists of at least two nodes.
std::vector<std::vector<std::uint32_t>> detect_communities(const AnalysisConfig& config, const CodeGraph& graph,
                                                           const CommunityGraph& cg, const StopSignal* stop = nullptr,
                                                           unsigned threads = 1);

}  // namespace tessaron
