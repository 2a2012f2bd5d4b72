#pragma once
// Reuse of the calls phase between runs. The call edges are a function of the files' facts
// (symbols, imports, call sites and declared types), of the project and module files the
// imports phase reads, and of a few settings: when a run's inputs hash the same as those of
// the run that kept its edges (nothing changed, or a file changed only in what no phase
// reads, such as a comment after its last line), those edges are added again instead of
// resolving every call anew.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "config.h"
#include "context.h"
#include "graph/code_graph.h"
#include "incremental/fact_store.h"

namespace tessaron {

// Of a file's encoded facts, a hash of all that the imports and calls phases read: all but the
// file's line count (which only its node shows).
ContentHash resolution_facts_hash(std::string_view encoded);

// A 64-bit hash of all the imports and calls phases read in a run that keeps its facts in
// `context.facts` (filled by the parsing phase): the settings they use, the graph's size, and
// for every file of the walk in node order its display and on-disk names and, of its stored
// entry, the resolution hash of its facts, or the hash of its contents when no analyzer reads
// it (the phases read such files themselves: project and module files). Works out the
// resolution hashes the store lacks, taking those of `context.previous_facts` for the same facts,
// on up to `context.threads` threads.
std::uint64_t calls_inputs(const AnalysisConfig& config, AnalysisContext& context);

// The call edges the calls phase added to `graph` from edge `first_edge` on (the graph had
// `node_count` nodes before it and must still have as many); none when one of them has a grade
// that is not among those a stored edge can carry.
std::optional<StoredCalls> capture_calls(const CodeGraph& graph, std::size_t node_count, std::size_t first_edge,
                                         std::uint64_t inputs);

// Adds stored edges to a graph whose inputs hashed to `stored.inputs`, as the calls phase would;
// false, with nothing added, when an edge does not fit the graph.
bool replay_calls(const StoredCalls& stored, CodeGraph& graph);

}  // namespace tessaron
