#pragma once
// Reuse of the communities and processes phases between runs: both read only the symbol
// nodes, the call edges and a few settings, so when a refresh's graph hashes the same on
// those (an edit inside a body or a comment, or no edit at all) the records of the run
// before are added again instead of clustering and tracing anew.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "config.h"
#include "graph/code_graph.h"
#include "incremental/fact_store.h"
#include "phases/processes.h"
#include "stop.h"

namespace tessaron {

// A 64-bit hash of exactly what the two phases read: every node's kind and id in node order
// (the phases order their work by node index), what a symbol node tells them (name, kind,
// file, enclosing type, language, whether exported; not its line), every call edge in
// edge order (its ends and confidence; not its line, tier or reason), and the settings and
// tracing bounds they use. Hashed on up to `threads` threads (the hash does not depend on it).
std::uint64_t clustering_inputs(const AnalysisConfig& config, const CodeGraph& graph, const TraceBounds& bounds,
                                const StopSignal* stop = nullptr, unsigned threads = 1);

// What the two phases read, hashed from a run's calls inputs (see calls_inputs) instead of its
// graph: the symbol nodes and call edges are a function of those inputs, so two runs with the same
// shortcut have the same clustering inputs. Much cheaper than clustering_inputs.
std::uint64_t clustering_shortcut(const AnalysisConfig& config, const TraceBounds& bounds, std::uint64_t calls_inputs);

// The records the two phases added to `graph` from node `first_node` and edge `first_edge`
// on, in the order they were added; none when adding the records again would not add
// exactly those nodes and edges.
std::optional<StoredClustering> capture_clustering(const CodeGraph& graph, std::size_t first_node,
                                                   std::size_t first_edge, std::uint64_t inputs, bool tracing_capped);

// Adds stored records to a graph whose inputs hashed to `stored.inputs`, as the phases would.
void replay_clustering(const StoredClustering& stored, CodeGraph& graph);

}  // namespace tessaron
