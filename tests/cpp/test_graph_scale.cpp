// Large call graphs through the communities and processes phases: the phases
// must stay near-linear, so these graphs finish quickly. Elapsed times are
// printed for reference only.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "graph/code_graph.h"
#include "phases/communities.h"
#include "phases/processes.h"

using namespace tessaron;

namespace {

// Sanitized builds check memory, not scale: they get smaller graphs.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kEdges = 20000;
#else
// Number of call edges in each scale graph; builds under AddressSanitizer use 20000 instead.
constexpr std::size_t kEdges = 100000;
#endif

// Nine values, matched by the uniform index conf(0, 8) in both graph builders.
constexpr double kConfidences[] = {0.3, 0.5, 0.6, 0.7, 0.8, 0.85, 0.9, 0.95, 1.0};

// Adds modules × per_module Method symbols, spread over 40 package folders by m % 40. Each id is
// "file:ModNService.name"; every seventh function is named handle_ and every third is exported.
// The ids are returned in insertion order, so index m * per + f addresses function f of module m.
std::vector<std::string> add_symbols(CodeGraph& g, int modules, int per_module) {
    std::vector<std::string> ids;
    for (int m = 0; m < modules; ++m) {
        const std::string file = "src/pkg" + std::to_string(m % 40) + "/mod" + std::to_string(m) + ".py";
        for (int f = 0; f < per_module; ++f) {
            SymbolNode s;
            s.name = (f % 7 == 0 ? "handle_" : "step_") + std::to_string(f);
            s.parent = "Mod" + std::to_string(m) + "Service";
            s.id = file + ":" + *s.parent + "." + s.name;
            s.type = "Method";
            s.file = file;
            s.visibility = "public";
            s.language = "Python";
            s.exported = f % 3 == 0;
            g.add_symbol(s);
            ids.push_back(s.id);
        }
    }
    return ids;
}

// Code-like: modules of 50 functions, 40% of them leaves; calls mostly stay in
// the module, and some go to a few shared helper modules.
CodeGraph code_like_graph(std::size_t edges, std::uint32_t seed) {
    CodeGraph g;
    const int modules = 500, per = 50;
    const auto ids = add_symbols(g, modules, per);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> fn(0, per - 1), mod(0, modules - 1), helper(0, 9), conf(0, 8);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::size_t added = 0;
    while (added < edges) {
        const int m = mod(rng), f = fn(rng);
        // per * 6 / 10 = 30, so functions 30 to 49 never call. A skipped draw does not count
        // toward `edges`, so the loop still adds exactly `edges` calls.
        if (f >= per * 6 / 10) continue;  // leaves call nothing
        int tm = m;
        // About 10% of calls go to helper modules 0 to 9, 10% go to any module, and 80% stay in
        // the caller's own module. The target function may be a leaf.
        const double p = u(rng);
        if (p > 0.9) tm = helper(rng);
        else if (p > 0.8) tm = mod(rng);
        g.add_call_edge(CallEdge{ids[std::size_t(m * per + f)], ids[std::size_t(tm * per + fn(rng))],
                                 kConfidences[conf(rng)], "A", "same_file", 1});
        ++added;
    }
    return g;
}

// Uniformly random calls among 20,000 functions: few dead ends, so traces run deep.
CodeGraph random_graph(std::size_t edges, std::uint32_t seed) {
    CodeGraph g;
    const auto ids = add_symbols(g, 400, 50);
    std::mt19937 rng(seed);
    // Both ends are drawn independently, so self-calls and repeated edges can occur.
    std::uniform_int_distribution<std::size_t> any(0, ids.size() - 1);
    std::uniform_int_distribution<int> conf(0, 8);
    for (std::size_t i = 0; i < edges; ++i)
        g.add_call_edge(CallEdge{ids[any(rng)], ids[any(rng)], kConfidences[conf(rng)], "A", "same_file", 1});
    return g;
}

// Runs communities and then processes on the same graph. It checks that no community has fewer
// than two members, that no symbol sits in two communities, that the process count stays within
// the limit, and that each process has min_steps to max_depth steps, none repeated.
void run_and_check(CodeGraph& g, const char* name) {
    const AnalysisConfig config;
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_FALSE(run_communities_phase(config, g).has_value());
    const auto t1 = std::chrono::steady_clock::now();
    ASSERT_FALSE(run_processes_phase(config, g).has_value());
    const auto t2 = std::chrono::steady_clock::now();
    const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
    const auto communities = g.community_records();
    const auto processes = g.process_records();
    std::printf("%s: %zu call edges, communities %.1f ms (%zu), processes %.1f ms (%zu)\n", name,
                g.call_edges().size(), ms(t1 - t0), communities.size(), ms(t2 - t1), processes.size());

    std::unordered_set<std::string> seen;
    for (const auto& c : communities) {
        EXPECT_GE(c.members.size(), 2u);
        for (const auto& m : c.members) EXPECT_TRUE(seen.insert(m).second) << m << " in two communities";
    }
    EXPECT_LE(processes.size(), config.max_processes);
    for (const auto& p : processes) {
        EXPECT_GE(p.steps.size(), config.min_steps);
        EXPECT_LE(p.steps.size(), config.max_depth);
        EXPECT_EQ(std::unordered_set<std::string>(p.steps.begin(), p.steps.end()).size(), p.steps.size());
    }
}

}  // namespace

TEST(GraphScale, CodeLikeCallGraph) {
    CodeGraph g = code_like_graph(kEdges, 7);
    run_and_check(g, "code-like");
}

TEST(GraphScale, RandomCallGraph) {
    CodeGraph g = random_graph(kEdges, 11);
    run_and_check(g, "random");
}

TEST(GraphScale, CommunitiesDoNotDependOnTheThreadCount) {
    // Both graphs escalate the resolution and split oversized communities.
    for (const bool code_like : {true, false}) {
        std::vector<std::vector<CommunityRecord>> results;
        for (const unsigned threads : {1u, 2u, 4u}) {
            // The graph is rebuilt for each thread count because the phase writes its records into
            // g. The same seed gives the same graph every time.
            CodeGraph g = code_like ? code_like_graph(kEdges / 8, 5) : random_graph(kEdges / 8, 9);
            ASSERT_FALSE(run_communities_phase(AnalysisConfig{}, g, nullptr, threads).has_value());
            results.push_back(g.community_records());
        }
        // A non-empty result keeps the comparisons below from passing vacuously.
        ASSERT_FALSE(results[0].empty());
        for (std::size_t k = 1; k < results.size(); ++k) {
            ASSERT_EQ(results[k].size(), results[0].size()) << code_like;
            for (std::size_t i = 0; i < results[0].size(); ++i) {
                // Records are compared position by position, so their order, members and labels
                // must all match across thread counts.
                EXPECT_EQ(results[k][i].members, results[0][i].members);
                EXPECT_EQ(results[k][i].label, results[0][i].label);
            }
        }
    }
}
