/*
 * Tests CodeGraph, which keys each node by a string id and ties edge payloads between those nodes.
 * Adding a node under a known id returns the existing index. Edges are kept even when duplicated,
 * and adjacency reads back newest first. Call edges need both endpoints to exist already, while an
 * import creates its missing target. Record read-back helpers rebuild plain structs from nodes and
 * edges, and take_* helpers move payloads out before drop_nodes.
 */
#include <gtest/gtest.h>

#include "graph/code_graph.h"

using namespace tessaron;

TEST(CodeGraph, FirstPayloadForAnIdWins) {
    CodeGraph g;
    const auto a = g.add_file(FileNode{"a.py", "Python", 10, 2});
    // Same id, so the same index comes back and the first payload stays: size 10 and language
    // Python, not 99 and nullopt.
    const auto b = g.add_file(FileNode{"a.py", std::nullopt, 99, 9});
    EXPECT_EQ(a, b);
    ASSERT_EQ(g.file_records().size(), 1u);
    EXPECT_EQ(g.file_records()[0].size, 10u);
    EXPECT_EQ(g.file_records()[0].language, "Python");
}

TEST(CodeGraph, ParallelEdgesAndNewestFirstAdjacency) {
    CodeGraph g;
    g.add_file_import(FileImport{"a", "b", "import b"});
    // Adding an identical import again adds a second edge, because edges are not deduplicated.
    g.add_file_import(FileImport{"a", "b", "import b"});
    EXPECT_EQ(g.file_imports().size(), 2u);
    // The import created the missing target node without a language.
    const auto files = g.file_records();
    ASSERT_EQ(files.size(), 2u);
    // Index 1 is "b", the target node created by the first import after "a".
    EXPECT_FALSE(files[1].language.has_value());

    g.add_symbol(SymbolNode{"a:f", "f", "Function", "a", "public"});
    g.add_symbol(SymbolNode{"a:g", "g", "Function", "a", "public"});
    g.add_call_edge(CallEdge{"a:f", "a:g", 1.0, "t", "r", 1});
    g.add_call_edge(CallEdge{"a:f", "a:f", 0.5, "t", "r", 2});
    // Calls with an unknown endpoint on either side are not recorded, so two of the four calls
    // remain.
    g.add_call_edge(CallEdge{"a:f", "missing", 0.5, "t", "r", 3});
    g.add_call_edge(CallEdge{"missing", "a:f", 0.5, "t", "r", 4});
    ASSERT_EQ(g.call_edges().size(), 2u);
    const auto out = g.outgoing_calls("a:f");
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].line, 2u);
    EXPECT_EQ(out[1].other, "a:g");
    // Of the recorded edges, only the self-call ends at a:f.
    EXPECT_EQ(g.incoming_calls("a:f").size(), 1u);
    EXPECT_TRUE(g.outgoing_calls("nope").empty());
    const auto symbols = g.symbols_of_file("a");
    ASSERT_EQ(symbols.size(), 2u);
    // Symbols of a file also read back newest first, so g comes before f.
    EXPECT_EQ(symbols[0].name, "g");
}

TEST(CodeGraph, CommunitiesAndProcessesReadBack) {
    CodeGraph g;
    for (auto id : {"A", "B", "C"}) g.add_symbol(SymbolNode{id, id, "Function", "f", "public"});
    // "ghost" has no node, so it gets no member edge; the three real members read back reversed.
    g.add_community(CommunityRecord{"community_0", "L", {"A", "B", "ghost", "C"}, 0.5, "Python"});
    const auto communities = g.community_records();
    ASSERT_EQ(communities.size(), 1u);
    EXPECT_EQ(communities[0].members, (std::vector<std::string>{"C", "B", "A"}));

    g.add_process(ProcessRecord{"process_0", "A", "C", {"A", "ghost", "C"}, "intra_community", 0.9});
    const auto processes = g.process_records();
    ASSERT_EQ(processes.size(), 1u);
    // Steps keep their given order, and the id without a node is left out.
    EXPECT_EQ(processes[0].steps, (std::vector<std::string>{"A", "C"}));
    bool saw_position_two = false;
    // Walks the process node's outgoing edges to find a step edge at position 2.
    g.for_each_out(*g.find_node("process_0"), [&](EdgeIndex, const GraphEdge& e) {
        if (auto s = std::get_if<StepInProcessEdge>(&e.payload)) saw_position_two |= s->position == 2;
    });
    EXPECT_TRUE(saw_position_two);
}

TEST(CodeGraph, ReferencesStripPrefixes) {
    CodeGraph g;
    g.add_project_reference(ProjectReference{"a", "b", "ProjectReference"});
    g.add_package_reference(PackageReference{"a", "Newtonsoft", "13.0.1"});
    EXPECT_EQ(g.project_references()[0].from, "a");
    EXPECT_EQ(g.project_references()[0].to, "b");
    EXPECT_EQ(g.package_references()[0].package, "Newtonsoft");
    // An endpoint that was entered under another id is reported unchanged.
    const auto x = g.ensure_node("odd", PackageNode{"odd"});
    const auto y = g.ensure_node("project:p", ProjectNode{"p"});
    g.add_edge(x, y, ReferencesProjectEdge{"ProjectReference"});
    EXPECT_EQ(g.project_references()[1].from, "odd");
    // "project:p" loses its prefix and reads back as "p".
    EXPECT_EQ(g.project_references()[1].to, "p");
}

TEST(CodeGraph, IdLookupSurvivesGrowth) {
    // Enough nodes to grow the id index many times; ids that share long prefixes.
    CodeGraph g;
    constexpr int kNodes = 20000;
    for (int i = 0; i < kNodes; ++i)
        EXPECT_EQ(g.ensure_node("sym:pkg/module.py:Class.method_" + std::to_string(i), PackageNode{"p"}),
                  static_cast<NodeIndex>(i));
    for (int i = 0; i < kNodes; ++i) {
        const std::string id = "sym:pkg/module.py:Class.method_" + std::to_string(i);
        ASSERT_EQ(g.find_node(id), std::optional<NodeIndex>(static_cast<NodeIndex>(i)));
        // Re-adding an existing id returns its index, and the "other" payload is ignored.
        EXPECT_EQ(g.ensure_node(id, PackageNode{"other"}), static_cast<NodeIndex>(i));
    }
    EXPECT_EQ(g.node_count(), static_cast<std::size_t>(kNodes));
    // A prefix shared by every stored id must not match any of them.
    EXPECT_FALSE(g.find_node("sym:pkg/module.py:Class.method_"));
    EXPECT_FALSE(g.find_node(""));
    EXPECT_FALSE(CodeGraph{}.find_node("anything"));
}

TEST(CodeGraph, ConsumingReadBackMovesPayloadsOut) {
    CodeGraph g;
    g.add_folder(FolderNode{"src", 1});
    g.add_file(FileNode{"src/a.py", "Python", 10, 2});
    g.add_symbol(SymbolNode{"src/a.py:f", "f", "Function", "src/a.py", "public", std::nullopt, "Python",
                            std::vector<std::pair<std::string, std::string>>{{"x", "int"}}, 3, true});
    g.add_call_edge(CallEdge{"src/a.py:f", "src/a.py:f", 1.0, "A", "same-file", 4});
    const auto symbols = g.take_symbol_records();
    ASSERT_EQ(symbols.size(), 1u);
    EXPECT_EQ(symbols[0].name, "f");
    // parameters must be empty after the take, even though the symbol was built with one parameter
    // pair.
    EXPECT_FALSE(symbols[0].parameters);
    ASSERT_EQ(g.take_file_records().size(), 1u);
    ASSERT_EQ(g.take_folder_records().size(), 1u);
    // Without the nodes, the ids and the edges still give the calls.
    g.drop_nodes();
    const auto calls = g.call_edges();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].from, "src/a.py:f");
    EXPECT_EQ(calls[0].line, 4u);
    // The id lookup still answers after the nodes are dropped.
    EXPECT_TRUE(g.find_node("src/a.py:f"));
}
