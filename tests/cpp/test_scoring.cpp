/*
 * Tests Unicode lower-casing, the Pattern matcher with its quick rules_out pre-check, the tables
 * that classify test paths, entry names and utility paths, and entry-point scoring over a
 * CodeGraph. Scoring tests build graphs with the add and call helpers, where each symbol's id is
 * its name, and read results back by id. From the expected numbers, a score is callee edges
 * divided by callers plus one, times a depth factor of 1.5, 2.0 or 2.5 for one, two or three
 * levels (three at most), times name and path factors.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "graph/case_mapping.h"
#include "graph/code_graph.h"
#include "graph/pattern.h"
#include "graph/scoring.h"

using namespace tessaron;

// Each case compares the whole lowered string; some code points lower to two code points, so the
// output can grow in bytes.
TEST(CaseMapping, LowerCasesWithTheFullUnicodeMapping) {
    struct Case {
        std::string text;
        std::string lowered;
    };
    const std::vector<Case> cases = {
        {"ABC xyz 09_/", "abc xyz 09_/"},
        {"ÉCOLE Ünïcode", "école ünïcode"},
        {"ΑΒΓ ΣΟΦΙΑ", "αβγ σοφια"},
        {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},  // capital I with dot above: two code points
        {"\xE2\x84\xAA", "k"},                     // Kelvin sign
        {"\xC4\x80\xC4\x81\xC4\x82", "\xC4\x81\xC4\x81\xC4\x83"},  // alternating pairs
        {"ДОМ", "дом"},
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // Deseret, outside the basic plane
        {"\xC7\x85", "\xC7\x86"},                  // title-case Dž
        {"a\xFF" "B", "a\xEF\xBF\xBD" "b"},        // invalid bytes become U+FFFD
    };
    for (const auto& c : cases) EXPECT_EQ(to_lower_unicode(c.text), c.lowered) << c.text;
}

// search finds a match anywhere unless anchored. A dot matches one code point but not a newline,
// and (?i) folds case beyond ASCII too. Every matching case also checks that rules_out never
// rejects a text that search accepts.
TEST(Pattern, SearchSemantics) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    const std::vector<Case> cases = {
        {"abc", "xxabcxx", true},
        {"^abc", "xabc", false},
        {"abc$", "abcx", false},
        {"^a.c$", "abc", true},
        {"^a.c$", "a\xC3\xA9" "c", true},  // `.` is one character, not one byte
        {"^a.c$", "a\nc", false},
        {"colou?r", "color", true},
        {"colou?r", "colouur", false},
        {"ab*c", "ac", true},
        {"ab+c", "ac", false},
        {"ab+c", "abbbc", true},
        {"(?:^|[/\\\\])tests?[/\\\\]", "a\\tests\\b", true},
        {"(?:^|[/\\\\])tests?[/\\\\]", "contests/b", false},
        {"(?:cat|dog)s\\.", "hotdogs.txt", true},
        {"[^a-z]x", "ax", false},
        {"[^a-z]x", "Ax", true},
        {"^on[A-Z].*$", "onClick", true},
        {"^on[A-Z].*$", "OnClick", false},
        {"^on[A-Z].*$", "online", false},
        {"(?i)^on[A-Z].*$", "online", true},
        {"(?i)controller$", "USERCONTROLLER", true},
        {"(?i)^école$", "ÉCOLE", true},
        {"(?i)^(a|b)+$", "ABBA", true},
        {"(?i)^(a|b)+$", "ABCA", false},
        {"(a*)*b", "aaaa", false},  // empty loops end
    };
    for (const auto& c : cases) {
        auto p = Pattern::compile(c.pattern);
        ASSERT_TRUE(p.has_value()) << c.pattern;
        EXPECT_EQ(p->search(c.text), c.match) << c.pattern << " on " << c.text;
        if (c.match) {
            EXPECT_FALSE(p->rules_out(c.text)) << c.pattern << " on " << c.text;
        }
    }
}

// rules_out is true only for an ASCII text that cannot match, either because it lacks a literal
// every match needs or because an anchored literal is not at the required start or end. A text
// like "onion" passes the check and is left to search. Any non-ASCII text is never ruled out,
// because lower-casing can turn it into ASCII letters.
TEST(Pattern, RulesOutOnlyAsciiTextsWithoutARequiredLiteral) {
    struct Case {
        const char* pattern;
        const char* text;
        bool ruled_out;
    };
    const std::vector<Case> cases = {
        {"(?i).*Controller$", "UserService", true},
        {"(?i).*Controller$", "USERCONTROLLERX", true},     // holds the literal, but must end with it
        {"(?i)Controller", "ControllerBase", false},
        {"(?i)^Map.*Endpoints$", "MapUsers", true},
        {"(?i)^Map.*Endpoints$", "MapUsersEndpointsX", true},  // must end as anchored
        {"(?i)^Map.*Endpoints$", "XMapUsersEndpoints", true},  // must begin as anchored
        {"(?i)^Map.*Endpoints$", "MAPxENDPOINTS", false},
        {"^on[A-Z].*$", "Json", true},
        {"^on[A-Z].*$", "onion", false},                    // searched, no match
        {"(?i)^Main$", "Mainly", true},
        {"(?:cat|dog)s\\.", "hots.", true},                 // holds neither alternative
        {"(?i)(?:Tests?|Mocks?)\\.", "a.b", true},          // each alternative requires its literal
        {"(?i)(?:Tests?|Mocks?)\\.", "a.MOCK", false},      // one is there: searched, no match
        {"(?:cat|x*)dog", "xxdo", true},                    // an alternative that requires nothing
        {"(?:cat|x*)dog", "xcatd", true},                   // leaves the literal after it
        {"(?:cat|x*)dog", "dog", false},
        {"ab+c", "xbc", true},
        {"ab*c", "ac", false},
        {"(?i)k", "\xE2\x84\xAA", false},                   // the Kelvin sign lower-cases to k
        {"(?i)^i", "\xC4\xB0x", false},                     // so does a dotted capital I, to i and a dot
        {"(?i)x", "\xC3\xA9", false},                       // texts beyond ASCII are always searched
    };
    for (const auto& c : cases) {
        auto p = Pattern::compile(c.pattern);
        ASSERT_TRUE(p.has_value()) << c.pattern;
        EXPECT_EQ(p->rules_out(c.text), c.ruled_out) << c.pattern << " on " << c.text;
    }
    // The two non-ASCII texts that are not ruled out really do match once case is folded.
    EXPECT_TRUE(Pattern::compile("(?i)k")->search("\xE2\x84\xAA"));
    EXPECT_TRUE(Pattern::compile("(?i)^i")->search("\xC4\xB0x"));
}

// Stacked or leading quantifiers, unbalanced groups or classes, escape classes, counted
// repetition, lookahead and reversed ranges all make compile return nullopt.
TEST(Pattern, RejectsUnsupportedSyntax) {
    for (const char* bad : {"a**", "(ab", "ab)", "[ab", "\\d+", "a{2}", "(?=x)", "*a", "[z-a]"})
        EXPECT_FALSE(Pattern::compile(bad).has_value()) << bad;
}

// A 100000-character text would exhaust the stack if matching recursed once per character; the
// all-x name lacks the suffix, and adding it gives a match.
TEST(Pattern, LongTextsMatchWithoutDeepRecursion) {
    const std::string name(100000, 'x');
    const auto p = Pattern::compile("(?i).*Controller$");
    ASSERT_TRUE(p.has_value());
    EXPECT_FALSE(p->search(name));
    EXPECT_TRUE(p->search(name + "Controller"));
}

// Matching ignores case and accepts both slash kinds. "latest.py" counts as a test path, while the
// "contest", "testing", "attestation" and "inspector" paths do not.
TEST(EntryTables, TestPaths) {
    struct Case {
        const char* path;
        bool test;
    };
    const std::vector<Case> cases = {
        {"tests/test_api.py", true},   {"src/app.specs.ts", true},     {"Foo.Tests/Bar.cs", true},
        {"Foo.Test\\Bar.cs", true},    {"a/__tests__/x.js", true},    {"x/TestHarness/y.cs", true},
        {"SPECS/x.rb", true},           {"pkg/foo_test.go", true},     {"src/latest.py", true},
        {"src/contest/x.py", false},   {"src/testing/x.py", false},   {"src/app.ts", false},
        {"src/attestation.py", false}, {"src/inspector/x.py", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_test_path(c.path), c.test) << c.path;
}

// Suffix names match in any case, but the on-prefix rule needs a lower-case "on" followed by a
// capital letter. Excluded names are case-sensitive, and utility paths are case-insensitive, with
// "commonplace" matching and "util" alone not.
TEST(EntryTables, EntryNamesAndExclusions) {
    struct Case {
        const char* name;
        bool entry;
    };
    const std::vector<Case> cases = {
        {"UserController", true}, {"usercontroller", true}, {"OrderHandler", true}, {"ApiEndpoint", true},
        {"AuthMiddleware", true}, {"Main", true},           {"MAIN", true},         {"Mainly", false},
        {"Startup", true},        {"ConfigureServices", true}, {"MapUserEndpoints", true},
        {"MapUsers", false}, {"HomeRoute", true},    {"ClickListener", true}, {"handleRequest", true},
        {"onClick", true},        {"OnClick", false},       {"online", false},      {"processOrder", true},
        {"run", false},           {"ControllerBase", false},
    };
    for (const auto& c : cases) EXPECT_EQ(matches_entry_name(c.name), c.entry) << c.name;

    EXPECT_TRUE(is_excluded_entry_name("Task"));
    EXPECT_TRUE(is_excluded_entry_name("HttpClient"));
    EXPECT_FALSE(is_excluded_entry_name("task"));

    EXPECT_TRUE(is_utility_path("src/Utils/format.ts"));
    EXPECT_TRUE(is_utility_path("src/commonplace/a.py"));
    EXPECT_TRUE(is_utility_path("SRC/UTILITIES/A.PY"));
    EXPECT_FALSE(is_utility_path("src/util/a.py"));
}

namespace {

// Defaults describe a plain, non-exported top-level function in src/app.py. Aggregate
// initialization fills the fields in this order: name, file, type, parent, exported.
struct Fn {
    std::string name;
    std::string file = "src/app.py";
    std::string type = "Function";
    std::optional<std::string> parent = std::nullopt;
    bool exported = false;
};

// The id equals the name, so score_of can look candidates up by name. Visibility is always
// "public", which leaves exported as the only varying flag.
void add(CodeGraph& g, const Fn& f) {
    SymbolNode s;
    s.id = f.name;
    s.name = f.name;
    s.type = f.type;
    s.file = f.file;
    s.visibility = "public";
    s.parent = f.parent;
    s.exported = f.exported;
    g.add_symbol(s);
}

// Every edge carries the same fixed confidence, tag, kind and line, so only the endpoints differ
// between edges.
void call(CodeGraph& g, const std::string& from, const std::string& to) {
    g.add_call_edge(CallEdge{from, to, 0.9, "A", "same_file", 1});
}

// `entry` called by `caller` and calling three leaves.
CodeGraph fan_out(const Fn& entry) {
    // The entry gets 3 callee edges and 1 caller, a base ratio of 3 / 2 = 1.5, and depth 1 gives
    // 1.5 × 1.5 = 2.25.
    CodeGraph g;
    add(g, Fn{"caller"});
    add(g, entry);
    for (auto leaf : {"l1", "l2", "l3"}) {
        add(g, Fn{leaf});
        call(g, entry.name, leaf);
    }
    call(g, "caller", entry.name);
    return g;
}

// Scans the ranked candidates linearly; nullopt means the symbol was not a candidate, which the
// tests read as ineligible.
std::optional<double> score_of(const CodeGraph& g, const std::string& id) {
    for (const auto& c : score_entry_points(g))
        if (c.id == id) return c.score;
    return std::nullopt;
}

}  // namespace

TEST(EntryScoring, FactorsMultiply) {
    // 3 callees / (1 caller + 1) x depth 1.5 (one level of callees).
    EXPECT_EQ(score_of(fan_out(Fn{"work"}), "work"), 2.25);
    // The exported UserController gets a combined factor of 3 over the plain 2.25. A parent named
    // like an entry gives 1.3, a handle-prefixed name 1.5, a Utils path 0.3, and a Constructor
    // type leaves the score unchanged.
    EXPECT_EQ(score_of(fan_out(Fn{"UserController", "src/app.py", "Function", std::nullopt, true}), "UserController"),
              6.75);
    EXPECT_EQ(score_of(fan_out(Fn{"Run", "src/app.py", "Method", "App.OrderHandler"}), "Run"), 2.25 * 1.3);
    EXPECT_EQ(score_of(fan_out(Fn{"handleX", "src/app.py", "Method", "App.OrderHandler"}), "handleX"), 2.25 * 1.5);
    EXPECT_EQ(score_of(fan_out(Fn{"fmt", "src/Utils/format.ts"}), "fmt"), 2.25 * 0.3);
    EXPECT_EQ(score_of(fan_out(Fn{"Build", "src/app.py", "Constructor"}), "Build"), 2.25);
    // The caller: one callee, no caller, and callees two levels deep.
    EXPECT_EQ(score_of(fan_out(Fn{"work"}), "caller"), 2.0);
}

// Test paths, the Class and Property types, and the excluded name Task even as a Method are never
// scored.
TEST(EntryScoring, IneligibleSymbolsAreNeverCandidates) {
    for (const Fn& f : {Fn{"api", "tests/test_api.py"}, Fn{"api", "src/app_spec.ts"}, Fn{"api", "Foo.Tests/Bar.cs"},
                        Fn{"Api", "src/a.cs", "Class"}, Fn{"Api", "src/a.cs", "Property"},
                        Fn{"Task", "src/a.cs", "Method"}})
        EXPECT_FALSE(score_of(fan_out(f), f.name).has_value()) << f.name << " in " << f.file;

    CodeGraph g = fan_out(Fn{"work"});
    EXPECT_FALSE(score_of(g, "l1").has_value());  // calls nothing
}

// a→a: 1 edge / (1 caller + 1) = 0.5, and no new level gives factor 1. a↔b: 0.5 × 1.5. The chain:
// 1 / 1 × 2.5. Two edges to b: 2 / 1 × depth 2 = 4.0.
TEST(EntryScoring, DepthCountsLevelsThatFindNewSymbols) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> calls;
        double score;  // of "a", which nothing calls
    };
    const std::vector<Case> cases = {
        {{{"a", "a"}}, 0.5},                                          // calls only itself, which also calls it
        {{{"a", "b"}, {"b", "a"}}, 0.5 * 1.5},                        // b reaches nothing new
        {{{"a", "b"}, {"b", "c"}, {"c", "d"}}, 2.5},                  // three levels
        {{{"a", "b"}, {"b", "c"}, {"c", "d"}, {"d", "e"}}, 2.5},      // four count as three
        {{{"a", "b"}, {"a", "b"}, {"b", "c"}}, 2.0 * 2.0},            // edges are counted, not callees
    };
    for (const auto& c : cases) {
        CodeGraph g;
        for (auto n : {"a", "b", "c", "d", "e"}) add(g, Fn{n});
        for (auto [from, to] : c.calls) call(g, from, to);
        EXPECT_EQ(score_of(g, "a"), c.score);
    }
}

// The third argument of score_entry_nodes turns off self edges, and with them dropped the
// recursive graph scores like the plain one. Without the flag, a's self edge raises both its edge
// and caller counts.
TEST(EntryScoring, SelfCallsCanBeLeftOut) {
    // The flows leave recursion out: scores are then those of the graph without it.
    auto scores = [](bool recursive, bool skip) {
        CodeGraph g;
        for (auto n : {"a", "b", "c"}) add(g, Fn{n});
        call(g, "a", "b");
        call(g, "b", "c");
        if (recursive) {
            call(g, "a", "a");
            call(g, "b", "b");
        }
        std::vector<std::pair<NodeIndex, double>> out;
        for (const auto& e : score_entry_nodes(g, nullptr, skip)) out.emplace_back(e.node, e.score);
        return out;
    };
    EXPECT_EQ(scores(true, true), scores(false, false));
    EXPECT_EQ(scores(false, true), scores(false, false));
    EXPECT_NE(scores(true, false), scores(false, false));  // counted by default
}

// Candidates are ranked by descending score; y and x tie at 1.5 and keep insertion order, and leaf
// calls nothing so it is not ranked.
TEST(EntryScoring, EqualScoresKeepNodeOrder) {
    CodeGraph g;
    for (auto n : {"z", "y", "x", "leaf", "top"}) add(g, Fn{n});
    for (auto n : {"z", "y", "x"}) call(g, n, "leaf");
    call(g, "top", "leaf");
    call(g, "top", "z");
    const auto ranked = score_entry_points(g);
    std::vector<std::string> order;
    for (const auto& c : ranked) order.push_back(c.id);
    // top: 2 calls, depth 2 -> 4.0; z, y, x: 1.5 (z is called once: 0.75).
    EXPECT_EQ(order, (std::vector<std::string>{"top", "y", "x", "z"}));
}

// s makes 1 edge with no callers, so its score is the depth factor. L5→X adds a third level,
// giving 2.5. A call back to s makes the divisor 2. When s calls every leaf, the 41 edges reach
// all the leaves at level one, giving depth 1.5 until a leaf calls on to X.
TEST(EntryScoring, DepthThroughSymbolsWithManyCallees) {
    // H calls forty leaves, more distinct callees than a walk expands one by one.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> extra;
        bool s_calls_every_leaf;
        double score;  // of s
    };
    const std::vector<Case> cases = {
        {"leaves below the hub", {}, false, 1.0 * 2.0},
        {"a leaf calls a new symbol", {{"L5", "X"}}, false, 1.0 * 2.5},
        {"a leaf calls back", {{"L5", "s"}}, false, 0.5 * 2.0},
        {"a leaf calls a leaf", {{"L5", "L6"}}, false, 1.0 * 2.0},
        {"the hub calls back", {{"H", "s"}}, false, 0.5 * 2.0},
        {"s already calls every leaf", {}, true, 41.0 * 1.5},
        {"s calls every leaf, one calls on", {{"L3", "X"}}, true, 41.0 * 2.0},
        {"the hub one level down", {{"A", "H"}}, false, 1.0 * 2.5},
    };
    for (const auto& c : cases) {
        CodeGraph g;
        for (auto n : {"s", "H", "X", "A"}) add(g, Fn{n});
        for (int i = 0; i < 40; ++i) add(g, Fn{"L" + std::to_string(i)});
        // When the first extra edge starts at A, s calls A instead of H, and that edge A→H puts
        // the hub one level deeper.
        const bool via_a = !c.extra.empty() && c.extra[0].first == "A";
        call(g, "s", via_a ? "A" : "H");
        for (int i = 0; i < 40; ++i) call(g, "H", "L" + std::to_string(i));
        if (c.s_calls_every_leaf)
            for (int i = 0; i < 40; ++i) call(g, "s", "L" + std::to_string(i));
        for (const auto& [from, to] : c.extra) call(g, from, to);
        EXPECT_EQ(score_of(g, "s"), c.score) << c.what;
    }
}
