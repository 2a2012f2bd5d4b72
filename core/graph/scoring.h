#pragma once
// Entry-point scoring: how likely each function-like symbol is to start work
// (a controller action, a handler, a main function) rather than to be a utility
// called from many places.

#include <string>
#include <string_view>
#include <vector>

#include "graph/code_graph.h"
#include "stop.h"

namespace tessaron {

struct EntryCandidate {
    std::string id;
    double score = 0.0;  // always greater than 0
};

// Scores every eligible Method, Function and Constructor symbol; best first
// (a stable sort, so equal scores keep the node order of the symbols). Polls `stop`.
std::vector<EntryCandidate> score_entry_points(const CodeGraph& graph, const StopSignal* stop = nullptr);

// The same with the symbols as nodes.
struct EntryNode {
    NodeIndex node;
    double score = 0.0;
};
// With `skip_self_calls`, a function's calls of itself (which only the typed mode draws)
// count neither as outgoing nor as incoming calls, nor in the depth walk.
std::vector<EntryNode> score_entry_nodes(const CodeGraph& graph, const StopSignal* stop = nullptr,
                                         bool skip_self_calls = false);

// The fixed tables, exposed for testing.
bool is_test_path(std::string_view path);           // any test-path pattern matches
bool matches_entry_name(std::string_view name);     // any entry-name pattern matches
bool is_excluded_entry_name(std::string_view name); // framework type names that are never entries
bool is_utility_path(std::string_view path);        // the lower-cased path holds a utility word

}  // namespace tessaron
