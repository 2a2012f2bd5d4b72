/*
 * Tests the Go analyzer by parsing small Go sources and checking what it extracts: the registry
 * lookup, symbols with their kind, export flag, line and byte range, imports, call sites with
 * their caller and receiver, and names built from invalid bytes. Every helper parses with the
 * analyzer's own grammar, then runs one extractor under the fixed file name "pkg/a.go", which the
 * tests then expect to see on each record.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "languages/mod.h"
#include "languages/walk.h"
#include "support.h"

using namespace tessaron;
using tessaron::testing::Parsed;

namespace {

// Built on the first call and kept in a function-local static, so every test shares one analyzer.
const LanguageAnalyzer& go() {
    static const auto analyzer = make_go_analyzer();
    return *analyzer;
}

// A failed parse is recorded as a test failure, but extraction still runs on whatever tree came
// out.
std::vector<Symbol> symbols_of(const std::string& source) {
    Parsed p(go().grammar(), source);
    EXPECT_TRUE(p.ok());
    return go().extract_symbols(p.root(), p.source(), "pkg/a.go");
}

std::vector<ImportStatement> imports_of(const std::string& source) {
    Parsed p(go().grammar(), source);
    EXPECT_TRUE(p.ok());
    return go().extract_imports(p.root(), p.source(), "pkg/a.go");
}

std::vector<CallSite> calls_of(const std::string& source) {
    Parsed p(go().grammar(), source);
    EXPECT_TRUE(p.ok());
    return go().extract_calls(p.root(), p.source(), "pkg/a.go");
}

// Renders each call as "caller>receiver.callee", or "caller>callee" when there is no receiver. For
// example, `repo.Save(u)` inside `f` becomes "f>repo.Save".
std::vector<std::string> describe(const std::vector<CallSite>& calls) {
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c.caller + ">" + (c.receiver ? *c.receiver + "." : "") + c.callee);
    return out;
}

}  // namespace

// The extension is looked up without a dot, and both the default grammar and the per-extension
// grammar must be the same tree_sitter_go pointer.
TEST(GoAnalyzer, RegistryEntry) {
    LanguageRegistry registry;
    const LanguageAnalyzer* a = registry.analyzer_for_extension("go");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->language_name(), "Go");
    EXPECT_EQ(a->grammar(), tree_sitter_go());
    EXPECT_EQ(a->grammar_for_extension("go"), tree_sitter_go());
}

TEST(GoAnalyzer, DeclarationsKindsAndExport) {
    const std::string source =
        "package p\n"
        "func Handle() {}\n"
        "func handle() { type Local struct{}; const inner = 1 }\n"
        "func (s *Server) Start() {}\n"
        "type Server struct{ db DB }\n"
        "type (\n"
        "  Store interface{ Get() }\n"
        "  ID string\n"
        "  Alias = string\n"
        "  List[T any] struct{ items []T }\n"
        ")\n"
        "const (\n"
        "  A = iota\n"
        "  b\n"
        ")\n"
        "const X, Y = 1, 2\n"
        "var V = 1\n"
        "func Ñandu() {}\n"
        "func ñandu() {}\n"
        "func Σum() {}\n"
        "func _Hidden() {}\n";
    struct Expected {
        const char* name;
        SymbolKind kind;
        bool exported;
        std::uint64_t line;
    };
    // Listed in source order. There is no symbol for the type and constant inside handle's body,
    // for `Alias = string`, for Y in `const X, Y`, or for the var V. Export follows the case of
    // the first letter, including non-ASCII letters such as Ñ and Σ, and a leading underscore is
    // not exported.
    const Expected expected[] = {
        {"Handle", SymbolKind::Function, true, 2},   {"handle", SymbolKind::Function, false, 3},
        {"Start", SymbolKind::Method, true, 4},      {"Server", SymbolKind::Struct, true, 5},
        {"Store", SymbolKind::Interface, true, 7},   {"ID", SymbolKind::TypeAlias, true, 8},
        {"List", SymbolKind::Struct, true, 10},      {"A", SymbolKind::Constant, true, 13},
        {"b", SymbolKind::Constant, false, 14},      {"X", SymbolKind::Constant, true, 16},
        {"Ñandu", SymbolKind::Function, true, 18},   {"ñandu", SymbolKind::Function, false, 19},
        {"Σum", SymbolKind::Function, true, 20},     {"_Hidden", SymbolKind::Function, false, 21},
    };
    const auto symbols = symbols_of(source);
    ASSERT_EQ(symbols.size(), std::size(expected));
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        const auto& s = symbols[i];
        const auto& e = expected[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(s.name, e.name);
        EXPECT_EQ(s.kind, e.kind);
        EXPECT_EQ(s.exported, e.exported);
        EXPECT_EQ(s.visibility, e.exported ? Visibility::Public : Visibility::Private);
        EXPECT_EQ(s.line, e.line);
        // Ids are placeholders numbered by output position, and no symbol gets a parent, not even
        // the method Start.
        EXPECT_EQ(s.id, "_pending_" + std::to_string(i));
        EXPECT_FALSE(s.parent);
        EXPECT_EQ(s.language, "Go");
        EXPECT_EQ(s.file, "pkg/a.go");
    }
    // Types and constants span their own specifier node, functions and methods their declaration.
    const auto store_at = source.find("Store interface");
    // The range starts at "Store" and ends after the interface's closing brace, so it leaves out
    // the surrounding `type (` group.
    EXPECT_EQ(symbols[4].byte_range, std::make_pair(std::uint64_t{store_at}, std::uint64_t{store_at + std::string_view("Store interface{ Get() }").size()}));
    const auto method = source.find("func (s *Server)");
    // A method's range starts at the `func` keyword, before the receiver.
    EXPECT_EQ(symbols[2].byte_range->first, method);
}

TEST(GoAnalyzer, ImportsRebuildTheStatementFromThePath) {
    const auto imports = imports_of(
        "package main\n"
        "import \"errors\"\n"
        "import (\n"
        "  \"fmt\"\n"
        "  f \"os\"\n"
        "  _ \"net/http/pprof\"\n"
        "  . \"strings\"\n"
        "  \"\"\n"
        ")\n"
        "import log \"github.com/acme/log\"\n");
    struct Expected {
        const char* module;
        std::uint64_t line;
    };
    const Expected expected[] = {{"errors", 2},          {"fmt", 4},     {"os", 5},
                                 {"net/http/pprof", 6}, {"strings", 7}, {"github.com/acme/log", 10}};
    ASSERT_EQ(imports.size(), std::size(expected));
    for (std::size_t i = 0; i < imports.size(); ++i) {
        SCOPED_TRACE(expected[i].module);
        EXPECT_EQ(imports[i].module, expected[i].module);
        EXPECT_EQ(imports[i].statement, std::string("import \"") + expected[i].module + "\"");
        EXPECT_EQ(imports[i].line, expected[i].line);
        EXPECT_EQ(imports[i].file, "pkg/a.go");
    }
}

TEST(GoAnalyzer, CalleesReceiversAndBuiltins) {
    struct Case {
        const char* body;
        std::vector<std::string> expected;
    };
    // A selector on a plain name keeps that name as the receiver, while a longer chain such as
    // s.repo.Save keeps only the callee. Some package calls and builtins give no call site, while
    // others such as fmt.Sscanf are kept.
    const Case cases[] = {
        {"repo.Save(u)", {"f>repo.Save"}},
        {"s.repo.Save(u)", {"f>Save"}},
        {"Save(u)", {"f>Save"}},
        {"fmt.Println(x)", {}},
        {"len(s)", {}},
        {"append(a, b)", {}},
        {"errors.New(msg)", {}},
        {"fmt.Sscanf(a, b)", {"f>fmt.Sscanf"}},
        {"strings.ToUpper(s)", {"f>strings.ToUpper"}},
        // Calls on anything but a name or a selector are not call sites.
        {"func() { run() }()", {"f>run"}},
        {"handlers[0](x)", {}},
        {"build().Run()", {"f>Run", "f>build"}},
        {"outer(inner(x))", {"f>outer", "f>inner"}},
        {"Map[int](xs)", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto calls = calls_of(std::string("package p\nfunc f() { ") + c.body + " }\n");
        EXPECT_EQ(describe(calls), c.expected);
        for (const auto& call : calls) EXPECT_EQ(call.line, 2u);
    }
}

TEST(GoAnalyzer, Callers) {
    const auto calls = calls_of(
        "package main\n"
        "var client = newClient()\n"
        "func main() {\n"
        "  go func() {\n"
        "    worker.Run()\n"
        "  }()\n"
        "}\n"
        "func (s *Server) Start() { s.listen() }\n"
        "var handler = func() { serve() }\n");
    // A package-level var initializer, including a func literal assigned to a var, is attributed
    // to "<module>". A goroutine's func literal belongs to its enclosing function, and a method's
    // caller is its bare name without the receiver type.
    EXPECT_EQ(describe(calls), (std::vector<std::string>{"<module>>newClient", "main>worker.Run",
                                                         "Start>s.listen", "<module>>serve"}));
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[1].line, 5u);
    EXPECT_EQ(calls[1].file, "pkg/a.go");
}

TEST(GoAnalyzer, InvalidBytesNeverReachNames) {
    // The literal is split after each \xff so the hex escape cannot swallow the following letter.
    const std::string source = "package p\nimport \"a\xff" "b\"\nfunc Good() {}\nfunc Ba\xff" "d() { ca\xffll(); x\xfe.Y() }\n";
    for (const auto& s : symbols_of(source)) EXPECT_TRUE(is_valid_utf8(s.name)) << s.name;
    // An import path with invalid bytes is kept by the grammar and dropped by the analyzer.
    EXPECT_TRUE(imports_of(source).empty());
    for (const auto& c : calls_of(source)) {
        EXPECT_TRUE(is_valid_utf8(c.callee) && is_valid_utf8(c.caller)) << c.callee;
        if (c.receiver) {
            EXPECT_TRUE(is_valid_utf8(*c.receiver));
        }
    }
}
