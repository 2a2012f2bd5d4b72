// Call resolution over hand-made call sites: symbols and imports are placed in the
// context directly, as the parsing and imports phases would leave them.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "phases/calls.h"

using namespace tessaron;

namespace {

using Parameters = std::vector<std::pair<std::string, std::string>>;

// Builds an AnalysisContext as the parsing and imports phases would, then runs only the calls
// phase and reads the call edges from the graph.
class CallsFixture : public ::testing::Test {
protected:
    // Adds a file node with the language of its extension's analyzer.
    void file(const std::string& path) {
        // Only extensions with a registered analyzer are used in these tests.
        const auto* analyzer = context.registry.analyzer_for_extension(file_extension(path));
        context.graph.add_file(FileNode{path, std::string(analyzer->language_name()), 1, 1});
    }

    // Declares a symbol as the parsing phase would; returns its id.
    std::string symbol(const std::string& path, const std::string& name, SymbolKind kind = SymbolKind::Method,
                       std::optional<std::string> parent = std::nullopt,
                       std::optional<Parameters> parameters = std::nullopt,
                       std::optional<std::pair<std::uint64_t, std::uint64_t>> bytes = std::nullopt,
                       const std::string& suffix = "") {
        // For example "app/Controller.cs:Controller.Create"; `suffix` lets one file hold several
        // symbols with the same name under distinct ids.
        const std::string id = path + ":" + (parent ? *parent + "." : "") + name + suffix;
        const std::string type(display(kind));
        // The symbol goes into both the graph and the symbol registry; the registry keeps
        // registration order, which several tests depend on.
        context.graph.add_symbol(
            SymbolNode{id, name, type, path, "public", parent, std::nullopt, parameters, 1, false});
        Symbol s;
        s.id = id;
        s.name = name;
        s.kind = kind;
        s.file = path;
        s.parent = parent;
        // Only the byte range is given here; symbols without one cannot be picked by the byte
        // position of a call.
        s.byte_range = bytes;
        context.symbols.register_symbol(s);
        return id;
    }

    void import(const std::string& from, const std::string& to) {
        context.graph.add_file_import(FileImport{from, to, "import " + to});
    }

    // The call sites the parsing pass extracted from one file.
    void calls(const std::string& path, std::vector<CallSite> sites) {
        // The call sites are attached to one parsed file; files are visited in the order they are
        // pushed.
        FileFacts facts;
        facts.path = path;
        facts.extension = std::string(file_extension(path));
        facts.analyzer = context.registry.analyzer_for_extension(facts.extension);
        facts.calls = std::move(sites);
        context.parsed_files.push_back(std::move(facts));
    }

    // The phase returns an error only on failure, so any value here fails the test.
    std::vector<CallEdge> run() {
        EXPECT_FALSE(run_calls_phase(config, context).has_value());
        return context.graph.call_edges();
    }

    static CallSite site(std::string caller, std::string callee, std::uint64_t line = 1,
                         std::optional<std::string> receiver = std::nullopt,
                         std::uint32_t start_byte = CallSite::kNoByte) {
        return CallSite{"", std::move(caller), std::move(callee), std::move(receiver), line, start_byte};
    }

    // The config persists across cases, so each case sets `languages` itself.
    AnalysisConfig config;
    AnalysisContext context;
};

// Tier and confidence travel with each reason: same-file is B at 0.85, import-resolved is A at
// 0.9, impl-resolved is A at 0.85, fuzzy-unique is C at 0.5 and fuzzy-ambiguous is C at 0.3.
void expect_edge(const CallEdge& edge, const std::string& from, const std::string& to, const std::string& reason,
                 const std::string& tier, double confidence) {
    EXPECT_EQ(edge.from, from);
    EXPECT_EQ(edge.to, to);
    EXPECT_EQ(edge.reason, reason);
    EXPECT_EQ(edge.tier, tier);
    EXPECT_DOUBLE_EQ(edge.confidence, confidence);
}

// No filter keeps every language, and an empty list keeps none. Names are matched whole, ignoring
// ASCII case, so "Pythons" matches nothing and "C" does not match "C#".
TEST_F(CallsFixture, LanguageFilterIgnoresAsciiCase) {
    struct Case {
        std::optional<std::vector<std::string>> languages;
        std::vector<std::string> callers;  // callers whose edges are expected, in file order
    };
    const std::vector<Case> cases = {
        {std::nullopt, {"a.py:main", "b.cs:Main"}},
        {std::vector<std::string>{"C#"}, {"b.cs:Main"}},
        {std::vector<std::string>{"Python", "C#"}, {"a.py:main", "b.cs:Main"}},
        {std::vector<std::string>{"c#", "python"}, {"a.py:main", "b.cs:Main"}},
        {std::vector<std::string>{"PYTHON"}, {"a.py:main"}},
        {std::vector<std::string>{"Pythons", "C"}, {}},
        {std::vector<std::string>{}, {}},
    };
    for (const auto& c : cases) {
        // A fresh context per case, because files and symbols would otherwise accumulate.
        context = AnalysisContext{};
        file("a.py");
        file("b.cs");
        symbol("a.py", "main", SymbolKind::Function);
        symbol("a.py", "helper", SymbolKind::Function);
        symbol("b.cs", "Main");
        symbol("b.cs", "Helper");
        calls("a.py", {site("main", "helper")});
        calls("b.cs", {site("Main", "Helper")});
        config.languages = c.languages;
        std::vector<std::string> callers;
        for (const auto& e : run()) callers.push_back(e.from);
        // The trace prints 99 when there is no language list.
        EXPECT_EQ(callers, c.callers) << (c.languages ? c.languages->size() : 99);
    }
}

// RepoB.Save is registered before RepoA.Save, but RepoA is imported first, so the import order
// decides.
TEST_F(CallsFixture, ImportedFilesComeFirstInImportOrder) {
    for (const auto* f : {"app/Controller.cs", "data/RepoA.cs", "data/RepoB.cs"}) file(f);
    const auto create = symbol("app/Controller.cs", "Create", SymbolKind::Method, "Controller");
    symbol("app/Controller.cs", "Save", SymbolKind::Method, "Controller");
    symbol("data/RepoB.cs", "Save", SymbolKind::Method, "RepoB");
    const auto save_a = symbol("data/RepoA.cs", "Save", SymbolKind::Method, "RepoA");
    import("app/Controller.cs", "data/RepoA.cs");
    import("app/Controller.cs", "data/RepoB.cs");
    // The receiver plays no part: any Save the rules find is taken.
    calls("app/Controller.cs", {site("Create", "Save", 7, "_orders")});
    const auto edges = run();
    ASSERT_EQ(edges.size(), 1u);
    expect_edge(edges[0], create, save_a, "import-resolved", "A", 0.9);
    EXPECT_EQ(edges[0].line, 7u);
}

// The imports d2 and d4 declare Save, and d2 is imported before d4, so d2 is picked with 0, 1 or
// 12 non-imported namesakes alike.
TEST_F(CallsFixture, ImportOrderDecidesWhetherImportsOrNamesakesAreFewer) {
    // The file imports itself first (its own Save is the caller: not usable), then six
    // files of which two declare Save, the later one registered first. Files that are not
    // imported may declare Save too: with many of them the namesakes outnumber the imports.
    for (const int others : {0, 1, 12}) {
        SCOPED_TRACE(others);
        context = AnalysisContext{};
        file("app/Controller.py");
        for (int i = 0; i < 6; ++i) file("data/d" + std::to_string(i) + ".py");
        for (int i = 0; i < others; ++i) file("other/o" + std::to_string(i) + ".py");
        const auto save = symbol("app/Controller.py", "Save", SymbolKind::Function);
        symbol("data/d4.py", "Save", SymbolKind::Function);
        const auto second = symbol("data/d2.py", "Save", SymbolKind::Function);
        for (int i = 0; i < others; ++i) symbol("other/o" + std::to_string(i) + ".py", "Save", SymbolKind::Function);
        import("app/Controller.py", "app/Controller.py");
        for (int i = 0; i < 6; ++i) import("app/Controller.py", "data/d" + std::to_string(i) + ".py");
        calls("app/Controller.py", {site("Save", "Save")});
        const auto edges = run();
        ASSERT_EQ(edges.size(), 1u);
        expect_edge(edges[0], save, second, "import-resolved", "A", 0.9);
    }
}

TEST_F(CallsFixture, NameRuleSkipsTheCallingFilesNamesakesWhereverRegistered) {
    // A recursive call of run in a.py passes the same-file rule; the name rule then takes the
    // first run of another file, however a.py's own run symbols are interleaved with others.
    struct Case {
        std::vector<std::string> files;  // files declaring run, in registration order
        std::optional<std::string> target;
        const char* reason;
        double confidence;
    };
    // With only b.py it is fuzzy-unique at 0.5; with b.py and c.py it is fuzzy-ambiguous at 0.3
    // and b.py is chosen as the first registered; with only a.py there is no edge.
    const std::vector<Case> cases = {
        {{"a.py", "b.py", "a.py"}, "b.py:run", "fuzzy-unique", 0.5},
        {{"a.py", "a.py", "b.py", "a.py", "c.py"}, "b.py:run", "fuzzy-ambiguous", 0.3},
        {{"b.py", "a.py", "c.py"}, "b.py:run", "fuzzy-ambiguous", 0.3},
        {{"a.py", "a.py"}, std::nullopt, "", 0.0},
    };
    for (const auto& c : cases) {
        context = AnalysisContext{};
        for (const auto* f : {"a.py", "b.py", "c.py"}) file(f);
        std::map<std::string, int> seen;
        std::string caller;
        for (const auto& f : c.files) {
            // Ids made unique as the parsing pass does, all symbols named run.
            const int n = seen[f]++;
            const std::string id = f + ":run" + (n ? "_" + std::to_string(n) : "");
            context.graph.add_symbol(SymbolNode{id, "run", "Function", f, "public", std::nullopt, std::nullopt,
                                                std::nullopt, 1, false});
            Symbol s;
            s.id = id;
            s.name = "run";
            s.kind = SymbolKind::Function;
            s.file = f;
            context.symbols.register_symbol(s);
            // The caller is looked up by name in a.py, and the expected edge starts at a.py's last
            // run.
            if (f == "a.py") caller = id;  // the file's last run is the one found by name
        }
        calls("a.py", {site("run", "run")});
        const auto edges = run();
        if (!c.target) {
            EXPECT_TRUE(edges.empty());
            continue;
        }
        ASSERT_EQ(edges.size(), 1u);
        expect_edge(edges[0], caller, *c.target, c.reason, "C", c.confidence);
    }
}

// A call that resolves to a member of an interface is moved to a concrete method with the same
// name. An imported implementation is preferred over one in another file, and the member is kept
// when there is none.
TEST_F(CallsFixture, InterfaceMembersAreReplacedByAnImplementation) {
    struct Case {
        const char* name;
        bool import_implementation;   // an imported file declares a concrete Save
        bool other_implementation;    // a file that is not imported declares a concrete Save
        const char* target;
        const char* reason;
        double confidence;
    };
    const std::vector<Case> cases = {
        {"imported implementation wins", true, true, "data/SqlRepo.cs:SqlRepo.Save", "impl-resolved", 0.85},
        {"any other file", false, true, "infra/MemRepo.cs:MemRepo.Save", "impl-resolved", 0.85},
        {"none: the member stays", false, false, "data/IRepo.cs:IRepo.Save", "import-resolved", 0.9},
    };
    for (const auto& c : cases) {
        context = AnalysisContext{};
        for (const auto* f : {"app/Controller.cs", "data/IRepo.cs", "data/SqlRepo.cs", "infra/MemRepo.cs"}) file(f);
        const auto create = symbol("app/Controller.cs", "Create", SymbolKind::Method, "Controller");
        symbol("data/IRepo.cs", "IRepo", SymbolKind::Interface);
        symbol("data/IRepo.cs", "Save", SymbolKind::Method, "IRepo");
        if (c.other_implementation) symbol("infra/MemRepo.cs", "Save", SymbolKind::Method, "MemRepo");
        // SqlRepo is registered after MemRepo, yet it is chosen in the first case because it is
        // imported.
        if (c.import_implementation) symbol("data/SqlRepo.cs", "Save", SymbolKind::Method, "SqlRepo");
        import("app/Controller.cs", "data/IRepo.cs");
        import("app/Controller.cs", "data/SqlRepo.cs");
        calls("app/Controller.cs", {site("Create", "Save")});
        const auto edges = run();
        ASSERT_EQ(edges.size(), 1u) << c.name;
        SCOPED_TRACE(c.name);
        expect_edge(edges[0], create, c.target, c.reason, "A", c.confidence);
    }
}

// Neither the concrete Save in the interface's own file nor another interface's member counts as
// an implementation; only Repo.Save is left.
TEST_F(CallsFixture, ImplementationSearchSkipsTheInterfacesFileAndOtherInterfaceMembers) {
    for (const auto* f : {"app/Controller.cs", "data/IRepo.cs", "data/IOther.cs", "impl/Repo.cs"}) file(f);
    const auto create = symbol("app/Controller.cs", "Create", SymbolKind::Method, "Controller");
    symbol("data/IRepo.cs", "IRepo", SymbolKind::Interface);
    symbol("data/IOther.cs", "IOther", SymbolKind::Interface);
    // Registered before the member is: a concrete Save in the interface's own file.
    symbol("data/IRepo.cs", "Save", SymbolKind::Function);
    symbol("data/IOther.cs", "Save", SymbolKind::Method, "IOther");
    symbol("data/IRepo.cs", "Save", SymbolKind::Method, "IRepo");
    const auto concrete = symbol("impl/Repo.cs", "Save", SymbolKind::Method, "Repo");
    import("app/Controller.cs", "data/IRepo.cs");
    import("app/Controller.cs", "data/IOther.cs");
    calls("app/Controller.cs", {site("Create", "Save")});
    const auto edges = run();
    ASSERT_EQ(edges.size(), 1u);
    expect_edge(edges[0], create, concrete, "impl-resolved", "A", 0.85);
}

// LoggingRepo.Save forwards to the IRepo it takes in its constructor. The interface member is
// never linked, and a Save of its own is not a target either. So with nothing else there is no
// edge, and with Other.Save the name rule gives a fuzzy-ambiguous edge.
TEST_F(CallsFixture, WrapperForwardingToItsInterfaceIsNotLinkedToIt) {
    struct Case {
        const char* name;
        bool concrete_registered_first;  // another file declares a concrete Save before the interface
        std::optional<std::string> target;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"only the interface member", false, std::nullopt, ""},
        {"a concrete Save elsewhere, registered first", true, "lib/Other.cs:Other.Save", "fuzzy-ambiguous"},
    };
    for (const auto& c : cases) {
        context = AnalysisContext{};
        for (const auto* f : {"app/Logging.cs", "data/IRepo.cs", "lib/Other.cs"}) file(f);
        if (c.concrete_registered_first) symbol("lib/Other.cs", "Save", SymbolKind::Method, "Other");
        symbol("data/IRepo.cs", "IRepo", SymbolKind::Interface);
        symbol("data/IRepo.cs", "Save", SymbolKind::Method, "IRepo");
        const auto wrapper = symbol("app/Logging.cs", "Save", SymbolKind::Method, "LoggingRepo");
        symbol("app/Logging.cs", "LoggingRepo", SymbolKind::Constructor, "LoggingRepo",
               Parameters{{"inner", "IRepo"}});
        import("app/Logging.cs", "data/IRepo.cs");
        calls("app/Logging.cs", {site("Save", "Save", 3, "_inner")});
        const auto edges = run();
        if (!c.target) {
            EXPECT_TRUE(edges.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(edges.size(), 1u) << c.name;
        expect_edge(edges[0], wrapper, *c.target, c.reason, "C", 0.3);
    }
}

// A name found in the caller's file comes first (B). Otherwise the name rule over other files
// gives fuzzy-unique when one file declares it and fuzzy-ambiguous when several do, taking the
// first registered. A recursive call never links to itself.
TEST_F(CallsFixture, SameFileThenNameRuleGrades) {
    for (const auto* f : {"a.py", "b.py", "c.py", "d.py"}) file(f);
    const auto run_fn = symbol("a.py", "run", SymbolKind::Function);
    const auto helper = symbol("a.py", "helper", SymbolKind::Function);
    const auto only_b = symbol("b.py", "only_in_b", SymbolKind::Function);
    const auto process_b = symbol("b.py", "process", SymbolKind::Function);
    symbol("c.py", "process", SymbolKind::Function);
    symbol("d.py", "process", SymbolKind::Function);
    const auto recurse_a = symbol("a.py", "recurse", SymbolKind::Function);
    const auto recurse_b = symbol("b.py", "recurse", SymbolKind::Function);
    symbol("a.py", "lonely", SymbolKind::Function);
    calls("a.py", {
                      site("run", "helper", 1),
                      site("run", "only_in_b", 2),
                      site("run", "process", 3),
                      site("recurse", "recurse", 4),  // to b's recurse, never to itself
                      site("lonely", "lonely", 5),    // recursive with no namesake elsewhere: nothing
                      site("<module>", "helper", 6),  // top-level code has no caller
                      site("run", "unknown", 7),
                      site("run", "helper", 8),  // repeated call sites are all kept
                      site("run", "helper", 8),
                  });
    const auto edges = run();
    ASSERT_EQ(edges.size(), 6u);
    expect_edge(edges[0], run_fn, helper, "same-file", "B", 0.85);
    expect_edge(edges[1], run_fn, only_b, "fuzzy-unique", "C", 0.5);
    expect_edge(edges[2], run_fn, process_b, "fuzzy-ambiguous", "C", 0.3);
    expect_edge(edges[3], recurse_a, recurse_b, "fuzzy-unique", "C", 0.5);
    expect_edge(edges[4], run_fn, helper, "same-file", "B", 0.85);
    expect_edge(edges[5], run_fn, helper, "same-file", "B", 0.85);
    EXPECT_EQ(edges[4].line, 8u);
    EXPECT_EQ(edges[5].line, 8u);
}

// The second Run, in Beta, replaces the first when looked up by name, both as caller and as
// callee.
TEST_F(CallsFixture, ANameDeclaredTwiceInAFileMeansTheLastOne) {
    file("jobs.cs");
    symbol("jobs.cs", "Run", SymbolKind::Method, "Alpha");
    const auto beta_run = symbol("jobs.cs", "Run", SymbolKind::Method, "Beta");
    const auto helper = symbol("jobs.cs", "Helper", SymbolKind::Method, "Beta");
    const auto main = symbol("jobs.cs", "Main", SymbolKind::Method, "Program");
    calls("jobs.cs", {site("Run", "Helper"), site("Main", "Run")});
    const auto edges = run();
    ASSERT_EQ(edges.size(), 2u);
    expect_edge(edges[0], beta_run, helper, "same-file", "B", 0.85);
    expect_edge(edges[1], main, beta_run, "same-file", "B", 0.85);
}

// Files are processed in the order their facts were pushed, here z.py before a.py, and not by
// path.
TEST_F(CallsFixture, EdgesFollowFileOrderThenCallSiteOrder) {
    for (const auto* f : {"z.py", "a.py"}) file(f);
    symbol("z.py", "z1", SymbolKind::Function);
    symbol("z.py", "z2", SymbolKind::Function);
    symbol("a.py", "a1", SymbolKind::Function);
    symbol("a.py", "a2", SymbolKind::Function);
    calls("z.py", {site("z1", "z2", 1), site("z2", "a1", 2)});
    calls("a.py", {site("a1", "a2", 1), site("a2", "z1", 2)});
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& e : run()) got.emplace_back(e.from, e.to);
    const std::vector<std::pair<std::string, std::string>> want = {
        {"z.py:z1", "z.py:z2"}, {"z.py:z2", "a.py:a1"}, {"a.py:a1", "a.py:a2"}, {"a.py:a2", "z.py:z1"}};
    EXPECT_EQ(got, want);
}

TEST_F(CallsFixture, TheCallerIsTheInnermostNamesakeHoldingTheCall) {
    // Three run declarations in one file: an outer one holding an inner one, and a later
    // one registered last. Calls are given out of byte order; edges keep call-site order.
    file("jobs.py");
    using Bytes = std::pair<std::uint64_t, std::uint64_t>;
    // Half-open byte ranges: outer covers 0-99, inner covers 10-49, helper covers 100-199 and last
    // covers 200-299.
    const auto outer = symbol("jobs.py", "run", SymbolKind::Function, std::nullopt, std::nullopt, Bytes{0, 100});
    const auto inner = symbol("jobs.py", "run", SymbolKind::Function, std::nullopt, std::nullopt, Bytes{10, 50}, "_1");
    const auto other = symbol("jobs.py", "helper", SymbolKind::Function, std::nullopt, std::nullopt, Bytes{100, 200});
    const auto last = symbol("jobs.py", "run", SymbolKind::Function, std::nullopt, std::nullopt, Bytes{200, 300}, "_2");
    const auto target = symbol("jobs.py", "target", SymbolKind::Function);
    struct Case {
        std::uint32_t byte;
        std::string caller;
    };
    // A call's byte picks the innermost range among declarations with the caller's name. When no
    // range holds it, the name alone decides and gives the last registered run.
    const std::vector<Case> cases = {
        {250, last},
        {20, inner},            // both run declarations at 0 and 10 hold it: the inner one
        {10, inner},            // a declaration's first byte is its own
        {60, outer},            // after the inner one's end
        {100, last},            // the end byte is outside: no run holds it, the name decides
        {150, last},            // inside helper only
        {CallSite::kNoByte, last},
        {49, inner},
    };
    std::vector<CallSite> sites;
    // Each site's byte doubles as its line, so a failing case can be told apart.
    for (const auto& c : cases) sites.push_back(site("run", "target", c.byte, std::nullopt, c.byte));
    sites.push_back(site("helper", "target", 7, std::nullopt, 120));
    calls("jobs.py", std::move(sites));
    const auto edges = run();
    ASSERT_EQ(edges.size(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].byte);
        expect_edge(edges[i], cases[i].caller, target, "same-file", "B", 0.85);
    }
    // The helper site at byte 120 falls inside helper's range, so the edge starts at helper.
    EXPECT_EQ(edges.back().from, other);
}

}  // namespace
