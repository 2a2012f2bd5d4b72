#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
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

TEST(Communities, DoublesTheResolutionWhileTheLargestCommunityIsOverTheCap) {
    // Six cliques of ten in a chain: at resolutions 1, 2 and 4 the coarse levels merge
    // all sixty; at 8 no symbol moves any more.
    const CodeGraph g = chained_cliques(6, 10);
    const auto cg = build_community_graph(g);
    for (double r : {1.0, 2.0, 4.0}) EXPECT_EQ(louvain_partition(cg.adjacency, r).size(), 1u) << r;
    EXPECT_EQ(louvain_partition(cg.adjacency, 8.0).size(), 60u);

    const auto capped_at_sixty = cluster(g, config_with(1.0, 60));
    ASSERT_EQ(capped_at_sixty.size(), 1u);
    EXPECT_EQ(capped_at_sixty[0].size(), 60u);
    EXPECT_TRUE(cluster(g, config_with(1.0, 50)).empty());
}

TEST(Communities, ResolutionsThatCannotBeDoubledRunOnce) {
    const CodeGraph g = chained_cliques(6, 10);
    for (double r : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        const auto parts = cluster(g, config_with(r, 5));  // must end, whatever the cap
        for (const auto& part : parts) EXPECT_GE(part.size(), 2u);
    }
}

TEST(Communities, SplitsOversizedCommunitiesOnTheirSubGraph) {
    // Six symbols in a graph dominated by a hundred separate pairs: the whole graph's
    // weight keeps the six together even at resolution 16, while on their own
    // sub-graph resolution 2 leaves them whole and 4 divides them. The lone f is dropped.
    CodeGraph g;
    for (auto n : {"a", "b", "c", "d", "e", "f"}) add(g, n);
    for (auto [f, t, w] : std::vector<std::tuple<const char*, const char*, double>>{
             {"a", "d", 1.0}, {"b", "a", 0.5}, {"a", "d", 1.0}, {"a", "b", 1.0}, {"c", "b", 0.5},
             {"c", "b", 0.5}, {"f", "c", 1.0}, {"b", "f", 1.0}, {"c", "f", 0.5}, {"e", "c", 1.0}})
        call(g, f, t, w);
    for (int i = 0; i < 100; ++i) {
        const std::string a = "p" + std::to_string(i), b = "q" + std::to_string(i);
        add(g, a);
        add(g, b);
        call(g, a, b, 1.0);
    }
    const auto cg = build_community_graph(g);
    const auto whole = louvain_partition(cg.adjacency, 16.0);
    ASSERT_EQ(whole[0].size(), 6u);

    const auto parts = cluster(g, config_with(16.0, 5));
    ASSERT_EQ(parts.size(), 102u);
    EXPECT_EQ(parts[0], (Ids{"a", "d", "b"}));
    EXPECT_EQ(parts[1], (Ids{"c", "e"}));
    EXPECT_EQ(parts[2], (Ids{"p0", "q0"}));
}

TEST(Communities, OversizedCommunityWithoutInnerCallsStaysWhole) {
    CodeGraph g;
    for (auto n : {"hub", "a", "b", "c"}) add(g, n);
    for (auto n : {"a", "b", "c"}) call(g, "hub", n);
    const auto cg = build_community_graph(g);
    // Without the hub, the members share no call.
    const std::vector<std::uint32_t> members{1, 2, 3};
    EXPECT_EQ(split_oversized(members, g, cg, 2), (std::vector<std::vector<std::uint32_t>>{members}));
    // A community within the cap is returned as it is.
    EXPECT_EQ(split_oversized({0, 1}, g, cg, 2), (std::vector<std::vector<std::uint32_t>>{{0, 1}}));
}

namespace {

// Four regions of six groups of twelve symbols ("s<region>_<group>_<k>"), with calls
// dense inside a group and sparse inside a region, of varying confidence;
// and three hundred separate pairs that weigh the whole graph down, so that regions come
// out whole and are divided level by level.
CodeGraph regions_of_groups() {
    CodeGraph g;
    std::uint64_t state = 42;
    auto chance = [&](int per_mille) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return int((state >> 33) % 1000) < per_mille;
    };
    std::vector<std::string> ids;
    for (int r = 0; r < 4; ++r)
        for (int grp = 0; grp < 6; ++grp)
            for (int k = 0; k < 12; ++k)
                ids.push_back("s" + std::to_string(r) + "_" + std::to_string(grp) + "_" + std::to_string(k));
    for (const auto& id : ids) add(g, id);
    const double confidences[] = {0.5, 0.7, 0.9, 1.0};
    for (std::size_t a = 0; a < ids.size(); ++a)
        for (std::size_t b = 0; b < ids.size(); ++b) {
            if (a == b) continue;
            const int per_mille = a / 12 == b / 12 ? 300 : a / 72 == b / 72 ? 25 : 0;
            if (chance(per_mille)) call(g, ids[a], ids[b], confidences[(a + b) % 4]);
        }
    for (int i = 0; i < 300; ++i) {
        const std::string a = "p" + std::to_string(i), b = "q" + std::to_string(i);
        add(g, a);
        add(g, b);
        call(g, a, b, 1.0);
    }
    return g;
}

}  // namespace

TEST(Communities, SplittingGivesTheSameCommunitiesOnAnyNumberOfThreads) {
    const AnalysisConfig config = config_with(1.0, 8);
    const CodeGraph g = regions_of_groups();
    const auto cg = build_community_graph(g);
    const auto one = detect_communities(config, g, cg, nullptr, 1);
    ASSERT_GT(one.size(), 300u + 24u);
    for (const auto& part : one) EXPECT_LE(part.size(), 8u);
    for (unsigned threads : {2u, 3u}) EXPECT_EQ(detect_communities(config, g, cg, nullptr, threads), one) << threads;

    std::vector<std::vector<CommunityRecord>> records;
    for (unsigned threads : {1u, 2u, 3u}) {
        CodeGraph labelled = regions_of_groups();
        ASSERT_FALSE(run_communities_phase(config, labelled, nullptr, threads).has_value());
        records.push_back(labelled.community_records());
    }
    ASSERT_EQ(records[0].size(), one.size());
    for (std::size_t t = 1; t < records.size(); ++t) {
        ASSERT_EQ(records[t].size(), records[0].size());
        for (std::size_t i = 0; i < records[0].size(); ++i) {
            EXPECT_EQ(records[t][i].label, records[0][i].label);
            EXPECT_EQ(records[t][i].members, records[0][i].members);
            EXPECT_EQ(records[t][i].cohesion, records[0][i].cohesion);
        }
    }
}

namespace {

// Adds the symbols and links every pair by a call, so they form one community.
void add_clique(CodeGraph& g, const std::vector<SymbolNode>& symbols) {
    for (const auto& s : symbols) g.add_symbol(s);
    for (std::size_t i = 0; i < symbols.size(); ++i)
        for (std::size_t j = i + 1; j < symbols.size(); ++j) call(g, symbols[i].id, symbols[j].id);
}

std::vector<CommunityRecord> communities_of(CodeGraph& g) {
    EXPECT_FALSE(run_communities_phase(AnalysisConfig{}, g).has_value());
    return g.community_records();
}

std::string label_of(const std::vector<SymbolNode>& symbols) {
    CodeGraph g;
    add_clique(g, symbols);
    const auto records = communities_of(g);
    return records.size() == 1 ? records[0].label : "<" + std::to_string(records.size()) + " communities>";
}

}  // namespace

TEST(CommunityLabels, BaseLabelRules) {
    std::vector<SymbolNode> ten;
    for (int i = 0; i < 4; ++i) ten.push_back(symbol("m.py", "f" + std::to_string(i), "App.Services.OrderService"));
    for (int i = 0; i < 3; ++i) ten.push_back(symbol("m.py", "g" + std::to_string(i), "Other"));
    for (int i = 0; i < 3; ++i) ten.push_back(symbol("src/billing/n.py", "h" + std::to_string(i)));
    EXPECT_EQ(label_of(ten), "OrderService");  // 4 >= 10 * 3 / 10

    // OrderService and Other three times each, the bound being 3: the first met wins.
    auto tied = ten;
    tied.erase(tied.begin());
    tied.push_back(symbol("src/billing/n.py", "h9"));
    EXPECT_EQ(label_of(tied), "OrderService");

    // Two of ten parents falls below the bound: the folder decides.
    std::vector<SymbolNode> folder_wins;
    for (int i = 0; i < 2; ++i) folder_wins.push_back(symbol("src/billing/a.py", "p" + std::to_string(i), "Parent"));
    for (int i = 0; i < 8; ++i) folder_wins.push_back(symbol("src/billing/b.py", "q" + std::to_string(i)));
    EXPECT_EQ(label_of(folder_wins), "billing");

    struct Case {
        std::vector<SymbolNode> symbols;
        std::string label;
    };
    const std::vector<Case> cases = {
        {{symbol("src/billing/invoice.py", "a"), symbol("src/billing/tax.py", "b")}, "billing"},
        {{symbol("Src/Lib/SOURCE/x.py", "parse_a"), symbol("app/y.py", "parse_b")}, "parse"},  // generic folders only
        {{symbol("x.py", "parse_header"), symbol("x.py", "parse_body"), symbol("y.py", "parse_footer")}, "parse"},
        {{symbol("x.py", "run"), symbol("x.py", "read")}, "Community (2 members)"},
        {{symbol("x.py", "abé1"), symbol("x.py", "abè2")}, "Community (2 members)"},  // "ab" plus half a character
        {{symbol("x.py", "éa_x"), symbol("x.py", "éa_y")}, "éa"},
        {{symbol("x.py", "___a"), symbol("x.py", "___b")}, ""},
        {{symbol("x.py", "a", "Outer.Inner"), symbol("x.py", "b", "Outer.Inner")}, "Inner"},
        {{symbol("x.py", "a", "Plain"), symbol("x.py", "b")}, "Plain"},
        {{symbol("x.py", "a", "Ends."), symbol("x.py", "b")}, ""},
        {{symbol("a/b/c.py", "x"), symbol("a/d/c.py", "y"), symbol("a/b/e.py", "z")}, "b"},
    };
    for (const auto& c : cases) EXPECT_EQ(label_of(c.symbols), c.label) << c.symbols[0].id;
}

TEST(CommunityLabels, CohesionCountsLinkedPairsAndRoundsToThreeDecimals) {
    CodeGraph chain;
    for (auto n : {"a", "b", "c"}) add(chain, n);
    call(chain, "a", "b");
    call(chain, "b", "c");
    call(chain, "b", "c", 0.3);  // weights play no part
    auto records = communities_of(chain);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_DOUBLE_EQ(records[0].cohesion, 0.667);

    // A star of 32: 31 linked pairs of 496 is 0.0625, which rounds half away from zero.
    CodeGraph star;
    add(star, "hub");
    for (int i = 0; i < 31; ++i) {
        add(star, "leaf" + std::to_string(i));
        call(star, "hub", "leaf" + std::to_string(i));
    }
    records = communities_of(star);
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0].members.size(), 32u);
    EXPECT_DOUBLE_EQ(records[0].cohesion, 0.063);
}

TEST(CommunityLabels, PrimaryLanguageIsTheMostFrequentFirstMetOnTies) {
    struct Case {
        std::vector<std::optional<std::string>> languages;
        std::string primary;
    };
    const std::vector<Case> cases = {
        {{"Go", "Python", "Python"}, "Python"},
        {{"Go", "Python", "Python", "Go"}, "Go"},
        {{std::nullopt, "Rust", "C#"}, "Rust"},
        {{std::nullopt, std::nullopt}, ""},
    };
    for (const auto& c : cases) {
        std::vector<SymbolNode> symbols;
        for (std::size_t i = 0; i < c.languages.size(); ++i)
            symbols.push_back(symbol("x.py", "f" + std::to_string(i), std::nullopt, c.languages[i]));
        CodeGraph g;
        add_clique(g, symbols);
        const auto records = communities_of(g);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].primary_language, c.primary);
    }
}

TEST(CommunityLabels, SharedBaseLabelsAreQualifiedByTheFirstFreeCandidate) {
    CodeGraph g;
    // 0: parents X three times, Third and Second twice each, Third met first: "X/Third".
    add_clique(g, {symbol("a.py", "a1", "X"), symbol("a.py", "a2", "N.Third"), symbol("a.py", "a3", "N.Second"),
                   symbol("a.py", "a4", "X"), symbol("a.py", "a5", "N.Second"), symbol("a.py", "a6", "X"),
                   symbol("a.py", "a7", "N.Third")});
    // 1: one parent; a folder component other than the base label: "X/billing".
    add_clique(g, {symbol("src/billing/X/b.py", "b1", "X"), symbol("src/billing/X/b.py", "b2", "X")});
    // 2: no usable folder; the longest member name: "X:longest".
    add_clique(g, {symbol("c.py", "short", "X"), symbol("c.py", "longest", "X"), symbol("c.py", "X", "X")});
    // 3 and 4: every name is the base label: counters.
    add_clique(g, {symbol("d.py", "X", "X"), symbol("e.py", "X", "X")});
    add_clique(g, {symbol("f.py", "X", "X"), symbol("g.py", "X", "X")});
    // 5: a base label of its own: kept as it is.
    add_clique(g, {symbol("h.py", "y1", "Solo"), symbol("h.py", "y2", "Solo")});
    // 6: a base label equal to a label given earlier is qualified too.
    add_clique(g, {symbol("i.py", "z1", "P.X:longest"), symbol("i.py", "z2", "P.X:longest")});

    const auto records = communities_of(g);
    std::vector<std::string> ids, labels;
    for (const auto& r : records) {
        ids.push_back(r.id);
        labels.push_back(r.label);
    }
    EXPECT_EQ(ids, (Ids{"community_0", "community_1", "community_2", "community_3", "community_4", "community_5",
                        "community_6"}));
    EXPECT_EQ(labels, (Ids{"X/Third", "X/billing", "X:longest", "X #1", "X #2", "Solo", "X:longest:z1"}));
}

TEST(CommunityLabels, RecordsCarryTheMembersInClusteringOrder) {
    CodeGraph g = two_triangles();
    ASSERT_FALSE(run_communities_phase(config_with(1.0), g).has_value());
    const auto records = g.community_records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].id, "community_0");
    // Read back newest first: the reverse of the order in which they were recorded.
    EXPECT_EQ(records[0].members, (Ids{"f", "e", "d", "c", "b", "a"}));
    EXPECT_EQ(records[0].primary_language, "Python");
    EXPECT_DOUBLE_EQ(records[0].cohesion, 0.467);  // 7 of 15 pairs
}
