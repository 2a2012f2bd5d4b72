// What a run changed in the symbols and calls of the document, against the digest of the run
// before: new records in document order, the positions of those gone, equal records matched
// as a multiset.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <unordered_map>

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

// The positions gone hold the records the plain greedy matching leaves over (taken in order, the
// k-th occurrence of a record is matched when the other side holds it at least k times): the
// same records as a multiset, each position once, ascending. Lists with long equal prefixes and
// suffixes, repeats and reorderings, as edits give them.
TEST(GraphDelta, PositionsGoneHoldTheMultisetDifference) {
    const auto greedy = [](const std::vector<std::uint64_t>& now, const std::vector<std::uint64_t>& before) {
        std::unordered_map<std::uint64_t, std::size_t> available;
        for (std::uint64_t hash : before) ++available[hash];
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < now.size(); ++i)
            if (available[now[i]] > 0) --available[now[i]];
            else out.push_back(i);
        return out;
    };
    std::mt19937_64 random(23);
    const CodeGraph empty;
    for (int round = 0; round < 300; ++round) {
        std::vector<std::uint64_t> before(random() % 40);
        for (auto& hash : before) hash = random() % 12;  // few values: many repeats
        std::vector<std::uint64_t> now = before;
        for (int edit = static_cast<int>(random() % 4); edit > 0; --edit) {
            const std::size_t at = now.empty() ? 0 : random() % now.size();
            switch (random() % 3) {
                case 0: now.insert(now.begin() + static_cast<std::ptrdiff_t>(at), random() % 12); break;
                case 1: if (!now.empty()) now.erase(now.begin() + static_cast<std::ptrdiff_t>(at)); break;
                default: if (!now.empty()) std::swap(now[at], now[random() % now.size()]);
            }
        }
        const auto records_at = [](const std::vector<std::size_t>& positions, const std::vector<std::uint64_t>& list) {
            EXPECT_TRUE(std::adjacent_find(positions.begin(), positions.end(), std::greater_equal<>()) ==
                        positions.end());
            std::vector<std::uint64_t> records;
            for (std::size_t p : positions) records.push_back(list.at(p));
            std::sort(records.begin(), records.end());
            return records;
        };
        const GraphDelta delta = graph_delta(GraphDigest{before, {}}, GraphDigest{now, {}}, empty);
        ASSERT_EQ(records_at(delta.symbols_removed, before), records_at(greedy(before, now), before)) << round;
        const GraphDelta back = graph_delta(GraphDigest{now, {}}, GraphDigest{before, {}}, empty);
        ASSERT_EQ(records_at(back.symbols_removed, now), records_at(greedy(now, before), now)) << round;
    }
}

TEST(GraphDelta, DigestIsTheSameForAnyThreadCount) {
    // Larger than one slice of the digest's tasks, with the calls between the symbols.
    CodeGraph graph;
    constexpr int kSymbols = 40000;
    for (int i = 0; i < kSymbols; ++i)
        graph.add_symbol(function("f" + std::to_string(i / 100) + ":s" + std::to_string(i), std::uint64_t(i)));
    for (int i = 0; i + 1 < kSymbols; i += 2)
        graph.add_call_edge(CallEdge{"f" + std::to_string(i / 100) + ":s" + std::to_string(i),
                                     "f" + std::to_string((i + 1) / 100) + ":s" + std::to_string(i + 1), 0.9, "A",
                                     "import", std::uint64_t(i)});
    const GraphDigest one = digest_graph(graph, 1);
    ASSERT_EQ(one.symbols.size(), std::size_t{kSymbols});
    ASSERT_EQ(one.calls.size(), std::size_t{kSymbols / 2});
    for (const unsigned threads : {2u, 3u}) {
        const GraphDigest many = digest_graph(graph, threads);
        EXPECT_EQ(many.symbols, one.symbols) << threads;
        EXPECT_EQ(many.calls, one.calls) << threads;
    }
}

}  // namespace
}  // namespace tessaron
