#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "graph/code_graph.h"
#include "phases/processes.h"

using namespace tessaron;

namespace {

using Ids = std::vector<std::string>;
using Calls = std::vector<std::tuple<const char*, const char*, double>>;

// Functions named after their ids, in the order given, with the calls added in order.
CodeGraph graph_of(const Ids& names, const Calls& calls) {
    CodeGraph g;
    for (const auto& n : names) {
        SymbolNode s;
        s.id = n;
        s.name = n;
        s.type = "Function";
        s.file = "src/app.py";
        s.visibility = "public";
        g.add_symbol(s);
    }
    for (auto [from, to, confidence] : calls) g.add_call_edge(CallEdge{from, to, confidence, "A", "same_file", 1});
    return g;
}

std::vector<ProcessRecord> trace(CodeGraph& g, const AnalysisConfig& config = {}) {
    EXPECT_FALSE(run_processes_phase(config, g).has_value());
    return g.process_records();
}

std::vector<Ids> steps_of(const std::vector<ProcessRecord>& processes) {
    std::vector<Ids> out;
    for (const auto& p : processes) out.push_back(p.steps);
    return out;
}

AnalysisConfig config(std::uint64_t max_processes, std::uint64_t max_depth, std::uint64_t max_branching,
                      std::uint64_t min_steps) {
    AnalysisConfig c;
    c.max_processes = max_processes;
    c.max_depth = max_depth;
    c.max_branching = max_branching;
    c.min_steps = min_steps;
    return c;
}

// A calls B (0.9) and C (0.5); B calls D (0.8).
CodeGraph branching_example() { return graph_of({"A", "B", "C", "D"}, {{"A", "B", 0.9}, {"A", "C", 0.5}, {"B", "D", 0.8}}); }

}  // namespace

TEST(Processes, LongAndShortFlowsRankedByGeometricMean) {
    CodeGraph g = branching_example();
    const auto processes = trace(g);
    // [B, D], traced from B, lies inside [A, B, D].
    ASSERT_EQ(processes.size(), 2u);
    EXPECT_EQ(processes[0].id, "process_0");
    EXPECT_EQ(processes[0].steps, (Ids{"A", "B", "D"}));
    EXPECT_EQ(processes[0].entry, "A");
    EXPECT_EQ(processes[0].terminal, "D");
    EXPECT_DOUBLE_EQ(processes[0].total_confidence, 0.72);
    EXPECT_EQ(processes[0].type, "intra_community");
    EXPECT_EQ(processes[1].id, "process_1");
    EXPECT_EQ(processes[1].steps, (Ids{"A", "C"}));
    EXPECT_DOUBLE_EQ(processes[1].total_confidence, 0.5);
}

TEST(Processes, SelectionTakesAtMostHalfLongFlows) {
    struct Case {
        AnalysisConfig config;
        std::vector<Ids> steps;
    };
    const std::vector<Case> cases = {
        {config(1, 10, 4, 2), {{"A", "C"}}},       // no place for a long flow
        {config(2, 10, 4, 2), {{"A", "B", "D"}, {"A", "C"}}},
        {config(75, 10, 4, 3), {{"A", "B", "D"}}},  // two-step traces are never recorded
        {config(75, 2, 4, 2), {{"A", "B"}, {"B", "D"}, {"A", "C"}}},  // depth limit; ranked by confidence
        {config(75, 10, 1, 2), {{"A", "B", "D"}}},  // only the most confident callee is followed
        {config(75, 10, 0, 2), {}},                 // a cap of no traces at all
        {config(0, 10, 4, 2), {}},
    };
    for (const auto& c : cases) {
        CodeGraph g = branching_example();
        EXPECT_EQ(steps_of(trace(g, c.config)), c.steps)
            << c.config.max_processes << " " << c.config.max_depth << " " << c.config.max_branching << " "
            << c.config.min_steps;
    }
}

TEST(Processes, CyclesEndTracesAndEqualStepSetsBothStay) {
    CodeGraph g = graph_of({"A", "B"}, {{"A", "B", 0.9}, {"B", "A", 0.8}});
    EXPECT_EQ(steps_of(trace(g)), (std::vector<Ids>{{"A", "B"}, {"B", "A"}}));

    // With one branch, B's only looked-at callee closes the cycle: D, less confident,
    // is not looked at, and the path ends at B.
    CodeGraph h = graph_of({"A", "B", "D"}, {{"A", "B", 0.9}, {"B", "A", 1.0}, {"B", "D", 0.4}});
    EXPECT_EQ(steps_of(trace(h, config(75, 10, 1, 2))), (std::vector<Ids>{{"B", "A"}, {"A", "B"}}));
}

TEST(Processes, AFlowFoundTwiceThroughTwoCallsOfOneCalleeIsKeptOnce) {
    // A calls B from two call sites, and C once between them; B calls D. Without the
    // duplicate A-B-D, the one flow place left goes to A-C.
    CodeGraph g = graph_of({"A", "B", "C", "D"},
                           {{"A", "B", 0.9}, {"A", "C", 0.8}, {"A", "B", 0.9}, {"B", "D", 0.9}});
    EXPECT_EQ(steps_of(trace(g, config(2, 10, 4, 2))), (std::vector<Ids>{{"A", "B", "D"}, {"A", "C"}}));
}

TEST(Processes, DepthLimitAndOneStepTraces) {
    CodeGraph chain = graph_of({"A", "B", "C", "D", "E"},
                               {{"A", "B", 1.0}, {"B", "C", 1.0}, {"C", "D", 1.0}, {"D", "E", 1.0}});
    const auto processes = trace(chain, config(75, 3, 4, 2));
    bool from_a = false;
    for (const auto& p : processes)
        if (p.entry == "A") {
            EXPECT_EQ(p.steps, (Ids{"A", "B", "C"}));
            from_a = true;
        }
    EXPECT_TRUE(from_a);

    // A depth limit of one records the entry alone, with a confidence of 1.
    CodeGraph pair = graph_of({"A", "B"}, {{"A", "B", 0.3}});
    const auto single = trace(pair, config(75, 1, 4, 1));
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].steps, (Ids{"A"}));
    EXPECT_EQ(single[0].entry, "A");
    EXPECT_EQ(single[0].terminal, "A");
    EXPECT_DOUBLE_EQ(single[0].total_confidence, 1.0);
}

TEST(Processes, TracesPerEntryAreCapped) {
    // R fans out to eight leaves through a binary tree; with two branches the cap is six.
    Ids names{"R", "X1", "X2", "Y1", "Y2", "Y3", "Y4"};
    Calls calls{{"R", "X1", 0.9}, {"R", "X2", 0.8}, {"X1", "Y1", 0.9}, {"X1", "Y2", 0.8},
                {"X2", "Y3", 0.9}, {"X2", "Y4", 0.8}};
    std::vector<std::string> leaves;
    for (int i = 1; i <= 8; ++i) leaves.push_back("L" + std::to_string(i));
    for (const auto& l : leaves) names.push_back(l);
    const char* parents[] = {"Y1", "Y1", "Y2", "Y2", "Y3", "Y3", "Y4", "Y4"};
    for (int i = 0; i < 8; ++i) calls.emplace_back(parents[i], leaves[std::size_t(i)].c_str(), i % 2 ? 0.8 : 0.9);
    CodeGraph g = graph_of(names, calls);
    std::vector<Ids> from_root;
    for (const auto& p : trace(g, config(75, 10, 2, 2)))
        if (p.entry == "R") from_root.push_back(p.steps);
    ASSERT_EQ(from_root.size(), 6u);
    for (const auto& steps : from_root) {
        EXPECT_NE(steps.back(), "L7");
        EXPECT_NE(steps.back(), "L8");
    }
}

TEST(Processes, CommunitiesClassifyFlows) {
    CodeGraph g = branching_example();
    g.add_community(CommunityRecord{"community_0", "x", {"A", "B"}, 1.0, ""});
    g.add_community(CommunityRecord{"community_1", "y", {"D"}, 1.0, ""});
    const auto processes = trace(g);
    ASSERT_EQ(processes.size(), 2u);
    EXPECT_EQ(processes[0].steps, (Ids{"A", "B", "D"}));
    EXPECT_EQ(processes[0].type, "cross_community");
    EXPECT_EQ(processes[1].steps, (Ids{"A", "C"}));  // C belongs to none
    EXPECT_EQ(processes[1].type, "intra_community");
}

TEST(Processes, ConfidenceUsesTheNewestCallAndRoundsToFourDecimals) {
    struct Case {
        Calls calls;
        double total;
    };
    const std::vector<Case> cases = {
        {{{"A", "B", 0.123456}}, 0.1235},
        {{{"A", "B", 0.03125}}, 0.0313},  // exactly half: away from zero
        {{{"A", "B", 0.9}, {"A", "B", 0.2}}, 0.2},  // the newest of two parallel calls; one flow
    };
    for (const auto& c : cases) {
        CodeGraph g = graph_of({"A", "B"}, c.calls);
        const auto processes = trace(g);
        ASSERT_EQ(processes.size(), 1u);
        for (const auto& p : processes) EXPECT_DOUBLE_EQ(p.total_confidence, c.total);
    }
}

namespace {

// Seven functions each calling every other one.
CodeGraph complete_graph() {
    Ids names;
    for (char c = 'A'; c < 'A' + 7; ++c) names.emplace_back(1, c);
    Calls calls;
    for (const auto& a : names)
        for (const auto& b : names)
            if (a != b) calls.emplace_back(a.c_str(), b.c_str(), 0.9);
    return graph_of(names, calls);
}

}  // namespace

TEST(Processes, HugeDepthAndBranchingOnACompleteGraphStayWithinTheBounds) {
    const AnalysisConfig huge = config(75, 1'000'000'000, 1'000'000'000, 2);
    {
        CodeGraph g = complete_graph();
        ProcessTracing tracing;
        ASSERT_FALSE(run_processes_phase(huge, g, nullptr, &tracing).has_value());
        EXPECT_FALSE(tracing.capped);  // 7 * 6! paths: well inside the bounds
        const auto processes = g.process_records();
        ASSERT_EQ(processes.size(), 37u);  // long flows fill half the places; there are no short ones
        for (const auto& p : processes) EXPECT_EQ(p.steps.size(), 7u);
    }
    {
        // Tight bounds: tracing stops early, and the flows recorded before that remain.
        CodeGraph g = complete_graph();
        ProcessTracing tracing;
        tracing.bounds.items_per_entry = 100;
        tracing.bounds.items = 300;
        AnalysisConfig shallow = huge;
        shallow.max_depth = 4;
        ASSERT_FALSE(run_processes_phase(shallow, g, nullptr, &tracing).has_value());
        EXPECT_TRUE(tracing.capped);
        const auto processes = g.process_records();
        ASSERT_FALSE(processes.empty());
        for (const auto& p : processes) EXPECT_EQ(p.steps.size(), 4u);
    }
}

TEST(Processes, EachWorkBoundCutsTracingShortAndTheRunCompletes) {
    // A calls B then C; B calls C: the flow A, C is contained in A, B, C.
    struct Case {
        const char* name;
        TraceBounds bounds;
        bool capped;
        std::vector<Ids> steps;
    };
    const std::vector<Case> cases = {
        {"none reached", {}, false, {{"A", "B", "C"}}},
        {"items per entry", {.items_per_entry = 2}, true, {{"A", "C"}, {"B", "C"}}},
        {"items", {.items = 3}, true, {{"A", "C"}}},
        {"paths", {.paths = 1}, true, {{"A", "C"}}},
        {"steps", {.steps = 4}, true, {{"A", "C"}, {"B", "C"}}},
        {"containment checks", {.containment_checks = 0}, true, {{"A", "B", "C"}, {"A", "C"}, {"B", "C"}}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        CodeGraph g = graph_of({"A", "B", "C"}, {{"A", "B", 0.9}, {"A", "C", 0.9}, {"B", "C", 0.9}});
        ProcessTracing tracing{k.bounds, false};
        ASSERT_FALSE(run_processes_phase(config(75, 10, 4, 2), g, nullptr, &tracing).has_value());
        EXPECT_EQ(tracing.capped, k.capped);
        EXPECT_EQ(steps_of(g.process_records()), k.steps);
    }
}
