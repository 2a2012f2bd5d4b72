#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "graph/code_graph.h"
#include "phases/communities.h"

using namespace tessaron;

namespace {

using Ids = std::vector<std::string>;

SymbolNode symbol(const std::string& file, const std::string& name, std::optional<std::string> parent = std::nullopt,
                  std::optional<std::string> language = std::string("Python")) {
    SymbolNode s;
    s.id = file + ":" + (parent ? *parent + "." : "") + name;
    s.name = name;
    s.type = "Function";
    s.file = file;
    s.visibility = "public";
    s.parent = std::move(parent);
    s.language = std::move(language);
    s.line = 1;
    return s;
}

// A function `name` in m.py; its id is the name itself, which keeps expectations short.
void add(CodeGraph& g, const std::string& name) {
    SymbolNode s = symbol("m.py", name);
    s.id = name;
    g.add_symbol(s);
}

void call(CodeGraph& g, const std::string& from, const std::string& to, double confidence = 0.9) {
    g.add_call_edge(CallEdge{from, to, confidence, "A", "same_file", 1});
}

// Communities as member ids, in the order the clustering produced them.
std::vector<Ids> cluster(const CodeGraph& g, const AnalysisConfig& config = {}) {
    const auto cg = build_community_graph(g);
    std::vector<Ids> out;
    for (const auto& part : detect_communities(config, g, cg)) {
        Ids ids;
        for (auto m : part) ids.push_back(g.node_id(cg.nodes[m]));
        out.push_back(ids);
    }
    return out;
}

AnalysisConfig config_with(double resolution, std::uint64_t max_size = 50) {
    AnalysisConfig c;
    c.resolution = resolution;
    c.max_community_size = max_size;
    return c;
}

// a->b, b->c, c->a, d->e, e->f, f->d, joined by c->d.
CodeGraph two_triangles() {
    CodeGraph g;
    for (auto n : {"a", "b", "c", "d", "e", "f"}) add(g, n);
    for (auto [f, t] : std::vector<std::pair<const char*, const char*>>{
             {"a", "b"}, {"b", "c"}, {"c", "a"}, {"d", "e"}, {"e", "f"}, {"f", "d"}, {"c", "d"}})
        call(g, f, t, 1.0);
    return g;
}

// `count` cliques of `size` symbols ("k<i>_<j>"), clique i linked to clique i+1 by one call.
CodeGraph chained_cliques(int count, int size) {
    CodeGraph g;
    auto id = [](int i, int j) { return "k" + std::to_string(i) + "_" + std::to_string(j); };
    for (int i = 0; i < count; ++i)
        for (int j = 0; j < size; ++j) add(g, id(i, j));
    for (int i = 0; i < count; ++i) {
        for (int j = 0; j < size; ++j)
            for (int k = j + 1; k < size; ++k) call(g, id(i, j), id(i, k), 1.0);
        if (i + 1 < count) call(g, id(i, size - 1), id(i + 1, 0), 1.0);
    }
    return g;
}

}  // namespace

TEST(CommunityGraph, SumsBothDirectionsIntoOneUndirectedEntry) {
    CodeGraph g;
    for (auto n : {"a", "b", "c"}) add(g, n);
    call(g, "c", "b", 1.0);  // c is seen first
    call(g, "a", "b", 0.9);
    call(g, "b", "a", 0.5);
    call(g, "a", "a", 0.25);
    call(g, "a", "unknown", 1.0);  // not an edge of the graph
    const auto cg = build_community_graph(g);
    ASSERT_EQ(cg.nodes.size(), 3u);
    EXPECT_EQ(g.node_id(cg.nodes[0]), "c");
    EXPECT_EQ(g.node_id(cg.nodes[1]), "b");
    EXPECT_EQ(g.node_id(cg.nodes[2]), "a");
    using Entries = std::vector<std::pair<std::uint32_t, double>>;
    EXPECT_EQ(cg.adjacency[0], (Entries{{1, 1.0}}));
    ASSERT_EQ(cg.adjacency[1].size(), 2u);
    EXPECT_EQ(cg.adjacency[1][0], (std::pair<std::uint32_t, double>{0, 1.0}));
    EXPECT_EQ(cg.adjacency[1][1].first, 2u);
    EXPECT_DOUBLE_EQ(cg.adjacency[1][1].second, 1.4);
    ASSERT_EQ(cg.adjacency[2].size(), 2u);
    EXPECT_EQ(cg.adjacency[2][0].first, 1u);
    EXPECT_DOUBLE_EQ(cg.adjacency[2][0].second, 1.4);
    EXPECT_EQ(cg.adjacency[2][1], (std::pair<std::uint32_t, double>{2, 0.5}));  // a self-call counts twice
}

TEST(Communities, GraphsWithoutClusterableWeightGiveNone) {
    CodeGraph empty;
    EXPECT_TRUE(cluster(empty).empty());

    CodeGraph self;
    add(self, "a");
    call(self, "a", "a");
    call(self, "a", "a");
    EXPECT_TRUE(cluster(self).empty());
    ASSERT_FALSE(run_communities_phase(AnalysisConfig{}, self).has_value());
    EXPECT_TRUE(self.community_records().empty());

    CodeGraph weightless;
    add(weightless, "a");
    add(weightless, "b");
    call(weightless, "a", "b", 0.0);
    EXPECT_TRUE(cluster(weightless).empty());
}

TEST(Communities, PairJoinsOnlyBelowResolutionTwo) {
    struct Case {
        double resolution;
        double confidence;
        bool joined;
    };
    for (const auto& c : std::vector<Case>{{1.0, 0.9, true}, {1.0, 0.3, true}, {1.99, 0.5, true},
                                           {2.0, 0.9, false}, {4.0, 0.9, false}}) {
        CodeGraph g;
        add(g, "a");
        add(g, "b");
        call(g, "a", "b", c.confidence);
        const auto parts = cluster(g, config_with(c.resolution));
        if (c.joined) EXPECT_EQ(parts, (std::vector<Ids>{{"a", "b"}})) << c.resolution;
        else EXPECT_TRUE(parts.empty()) << c.resolution;
    }
}

TEST(Communities, CoarseLevelsDropInternalEdgesSoJoinedTrianglesMerge) {
    const CodeGraph g = two_triangles();
    // Each coarse triangle keeps only the joining edge, against the whole graph's weight.
    EXPECT_EQ(cluster(g, config_with(1.0)), (std::vector<Ids>{{"a", "b", "c", "d", "e", "f"}}));
    EXPECT_TRUE(cluster(g, config_with(4.0)).empty());

    const auto cg = build_community_graph(g);
    EXPECT_EQ(louvain_partition(cg.adjacency, 1.0), (std::vector<std::vector<std::uint32_t>>{{0, 1, 2, 3, 4, 5}}));
    const auto none_moved = louvain_partition(cg.adjacency, 4.0);
    EXPECT_EQ(none_moved.size(), 6u);
}
