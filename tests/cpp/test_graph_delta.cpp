// What a run changed in the symbols and calls of the document, against the digest of the run
// before: new records in document order, the positions of those gone, equal records matched
// as a multiset.

#include <gtest/gtest.h>

#include "incremental/graph_delta.h"

namespace tessaron {
namespace {

SymbolNode function(std::string id, std::uint64_t line) {
    SymbolNode symbol{id, id.substr(id.find(':') + 1), "Function", id.substr(0, id.find(':')), "public"};
    symbol.line = line;
    return symbol;
}

TEST(GraphDelta, NewRecordsInOrderAndThePositionsOfThoseGone) {
    CodeGraph before;
    before.add_symbol(function("a:f", 1));
    before.add_symbol(function("a:g", 5));
    before.add_symbol(function("b:h", 1));
    before.add_call_edge(CallEdge{"a:f", "a:g", 0.9, "A", "import", 2});
    before.add_call_edge(CallEdge{"a:f", "a:g", 0.9, "A", "import", 2});  // two equal call sites
    before.add_call_edge(CallEdge{"a:g", "b:h", 0.5, "C", "name", 6});
    const GraphDigest old = digest_graph(before);
    ASSERT_EQ(old.symbols.size(), 3u);
    ASSERT_EQ(old.calls.size(), 3u);

    const GraphDelta none = graph_delta(old, old, before);
    EXPECT_TRUE(none.symbols_added.empty() && none.symbols_removed.empty());
    EXPECT_TRUE(none.calls_added.empty() && none.calls_removed.empty());

    // g moved down a line, h is gone, k is new; one of the two equal calls is gone, g calls f
    // instead of h, and k calls f.
    CodeGraph after;
    after.add_symbol(function("a:f", 1));
    after.add_symbol(function("a:k", 3));
    after.add_symbol(function("a:g", 6));
    after.add_call_edge(CallEdge{"a:f", "a:g", 0.9, "A", "import", 2});
    after.add_call_edge(CallEdge{"a:k", "a:f", 0.85, "B", "same file", 4});
    after.add_call_edge(CallEdge{"a:g", "a:f", 0.5, "C", "name", 6});
    const GraphDelta delta = graph_delta(old, digest_graph(after), after);

    ASSERT_EQ(delta.symbols_added.size(), 2u);
    EXPECT_EQ(delta.symbols_added[0].id, "a:k");
    EXPECT_EQ(delta.symbols_added[1].id, "a:g");
    EXPECT_EQ(delta.symbols_added[1].line, 6u);
    EXPECT_EQ(delta.symbols_removed, (std::vector<std::size_t>{1, 2}));
    ASSERT_EQ(delta.calls_added.size(), 2u);
    EXPECT_EQ(delta.calls_added[0].from, "a:k");
    EXPECT_EQ(delta.calls_added[1].to, "a:f");
    EXPECT_EQ(delta.calls_removed, (std::vector<std::size_t>{1, 2}));
}

}  // namespace
}  // namespace tessaron
