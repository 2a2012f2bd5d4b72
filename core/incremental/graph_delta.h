#pragma once
// What a run changed in the symbols and calls of the document, told as soon as the calls are
// resolved: a live client can show new callers and callees while the whole-repository phases
// (communities, flows) still run.
//
// A run keeps a digest of its symbol records and call records (one hash per record, in the
// order the document lists them); the next run compares its own records with it.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "graph/code_graph.h"
#include "stop.h"

namespace tessaron {

// One hash per symbol record and per call record, in document order.
struct GraphDigest {
    std::vector<std::uint64_t> symbols;
    std::vector<std::uint64_t> calls;
};

// The records of a run that the previous run did not have, and the positions (in the previous
// document's lists) of those it had that are gone. Records that only moved keep their place:
// applying the delta to the previous lists gives the same records, though not the same order.
struct GraphDelta {
    std::vector<SymbolNode> symbols_added;        // in document order, without parameters
    std::vector<std::size_t> symbols_removed;     // ascending
    std::vector<CallEdge> calls_added;            // in document order
    std::vector<std::size_t> calls_removed;       // ascending
};

// The first half of a digest: the symbol records, and a hash of every node's id (the call
// records are hashed with their ends' id hashes). The calls phase adds edges only, so this half
// can be made while it runs.
struct NodeDigest {
    std::vector<std::uint64_t> symbols;
    std::vector<std::uint64_t> ids;  // by node index
};

// The digest of the symbol nodes and call edges of `graph` (as the document will list them),
// made by up to `threads` threads (the same for any number).
GraphDigest digest_graph(const CodeGraph& graph, unsigned threads = 1, const StopSignal* stop = nullptr);
// The same in two steps: the nodes, then (once the graph has all its edges) the calls.
NodeDigest digest_nodes(const CodeGraph& graph, unsigned threads = 1, const StopSignal* stop = nullptr);
GraphDigest digest_calls(const CodeGraph& graph, NodeDigest nodes, unsigned threads = 1,
                         const StopSignal* stop = nullptr);

// The change from `previous` to `graph`, whose digest is `current`. Equal records are matched as
// a multiset: a record listed twice before and once now counts one removal.
GraphDelta graph_delta(const GraphDigest& previous, const GraphDigest& current, const CodeGraph& graph);

}  // namespace tessaron
