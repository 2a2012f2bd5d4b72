/*
 * Runs the C and C++ analyzers over small source texts and checks the symbols, includes and call
 * sites they extract. Helpers parse each text with the analyzer's own grammar through Parsed,
 * which keeps the tree and source alive while extraction runs, and then compress the results into
 * short strings for comparison. The cases cover declarations inside preprocessor branches,
 * nesting, unusual include forms, call targets that are filtered as builtins or not resolvable,
 * and the order and caller given to each call site.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "languages/mod.h"
#include "support.h"

using namespace tessaron;
using tessaron::testing::Parsed;

namespace {

// Built once on first use and shared by every test in this file.
const LanguageAnalyzer& c_lang() {
    static const auto analyzer = make_c_analyzer();
    return *analyzer;
}

const LanguageAnalyzer& cpp_lang() {
    static const auto analyzer = make_cpp_analyzer();
    return *analyzer;
}

// The Parsed object lives until extraction returns, and extraction reads nodes and text from it;
// "src/x" is the file path stored in each result.
std::vector<Symbol> symbols_of(const LanguageAnalyzer& a, const std::string& source) {
    Parsed p(a.grammar(), source);
    EXPECT_TRUE(p.ok());
    return a.extract_symbols(p.root(), p.source(), "src/x");
}

std::vector<ImportStatement> imports_of(const LanguageAnalyzer& a, const std::string& source) {
    Parsed p(a.grammar(), source);
    EXPECT_TRUE(p.ok());
    return a.extract_imports(p.root(), p.source(), "src/x");
}

std::vector<CallSite> calls_of(const LanguageAnalyzer& a, const std::string& source) {
    Parsed p(a.grammar(), source);
    EXPECT_TRUE(p.ok());
    return a.extract_calls(p.root(), p.source(), "src/x");
}

// "name kind parent" per symbol.
std::vector<std::string> summary(const std::vector<Symbol>& symbols) {
    // For example "start Function app", or "count Function -" when there is no parent.
    std::vector<std::string> out;
    for (const auto& s : symbols)
        out.push_back(s.name + " " + std::string(display(s.kind)) + " " + s.parent.value_or("-"));
    return out;
}

std::vector<std::string> summary(const std::vector<CallSite>& calls) {
    // For example "main -> obj|first @5"; the receiver and its bar are left out when there is no
    // receiver.
    std::vector<std::string> out;
    for (const auto& c : calls)
        out.push_back(c.caller + " -> " + (c.receiver ? *c.receiver + "|" : "") + c.callee + " @" +
                      std::to_string(c.line));
    return out;
}

}  // namespace

// Each analyzer keeps its own grammar whatever the extension: C++ parses ".h" too, and C ignores a
// ".cpp" request.
TEST(CCppAnalyzer, Identity) {
    EXPECT_EQ(c_lang().language_name(), "C");
    EXPECT_EQ(cpp_lang().language_name(), "C++");
    // The extension lists are copied into vectors so that order and contents can be compared in
    // one check.
    const std::vector<std::string_view> c_exts(c_lang().extensions().begin(), c_lang().extensions().end());
    const std::vector<std::string_view> cpp_exts(cpp_lang().extensions().begin(), cpp_lang().extensions().end());
    EXPECT_EQ(c_exts, (std::vector<std::string_view>{"c", "h"}));
    EXPECT_EQ(cpp_exts, (std::vector<std::string_view>{"cpp", "cxx", "cc", "hpp", "hxx", "hh"}));
    EXPECT_EQ(c_lang().grammar(), tree_sitter_c());
    EXPECT_EQ(cpp_lang().grammar(), tree_sitter_cpp());
    EXPECT_EQ(cpp_lang().grammar_for_extension("h"), tree_sitter_cpp());
    EXPECT_EQ(c_lang().grammar_for_extension("cpp"), tree_sitter_c());
    EXPECT_TRUE(c_lang().builtin_calls().contains("printf"));
    EXPECT_FALSE(c_lang().builtin_calls().contains("static_cast"));
    EXPECT_TRUE(cpp_lang().builtin_calls().contains("printf"));
    EXPECT_TRUE(cpp_lang().builtin_calls().contains("static_cast"));
}

// Declarations the expected list leaves out: the initialized `limit`, the second name in `first,
// second`, the function pointer `handler`, the enumerator, the nested `inner` struct, everything
// in `extern "C"`, and declarations inside a function body. Both branches of each preprocessor
// conditional are read.
TEST(CCppAnalyzer, CDeclarations) {
    const std::string source = R"(#include <stdio.h>
int add(int a, int b);
int add(int a, int b) { return a + b; }
static char *dup(const char *s) { return 0; }
char **argv_copy;
int count;
int first, second;
int limit = 5;
int (*handler)(int);
typedef struct { int x; } Point;
typedef struct node node_t;
typedef base_t alias_t;
struct node { int v; struct inner { int w; } in; };
enum color { RED };
struct node make(void);
#ifdef DEBUG
void trace(void) {}
#  if LEVEL > 1
int verbose;
#  elif LEVEL
int quiet;
#  else
int silent;
#  endif
#endif
extern "C" { int hidden(void); }
int body(void) { int local; struct local_s { int a; }; return 0; }
)";
    // Prototype and definition of `add` give two entries; struct and enum definitions follow the
    // functions and typedefs.
    const std::vector<std::string> expected = {
        "add Function -",   "add Function -",   "dup Function -",    "argv_copy Function -",
        "count Function -", "first Function -", "Point Typedef -",   "node_t Typedef -",
        "alias_t Typedef -", "node Struct -",   "color Enum -",      "make Function -",
        "trace Function -", "verbose Function -", "quiet Function -", "silent Function -",
        "body Function -",
    };
    const auto symbols = symbols_of(c_lang(), source);
    EXPECT_EQ(summary(symbols), expected);
    for (const auto& s : symbols) {
        EXPECT_EQ(s.visibility, Visibility::Public) << s.name;
        EXPECT_TRUE(s.exported) << s.name;
        EXPECT_EQ(s.language, "C") << s.name;
        EXPECT_EQ(s.file, "src/x");
    }
    // Ids are placeholders numbered by position; lines are 1-based, so `add` on the second source
    // line reports 2.
    ASSERT_GE(symbols.size(), 3u);
    EXPECT_EQ(symbols[0].id, "_pending_0");
    EXPECT_EQ(symbols[2].id, "_pending_2");
    EXPECT_EQ(symbols[0].line, 2u);
    // The byte range is half-open, [first, second), and covers the whole definition, including its
    // body.
    ASSERT_TRUE(symbols[2].byte_range);
    EXPECT_EQ(source.substr(symbols[2].byte_range->first, symbols[2].byte_range->second - symbols[2].byte_range->first),
              "static char *dup(const char *s) { return 0; }");
}

// Symbols left out of the expected list: the `Parser::run` definition, the reference-returning
// prototype, contents of the anonymous and `a::b` namespaces, the template class, `Hidden` inside
// an #ifdef, and class members.
TEST(CCppAnalyzer, CppNamespacesAndClasses) {
    // At every level the C kinds come first, then classes and namespaces; a namespace's
    // contents follow its own symbol.
    const std::vector<std::string> expected = {
        "main Function -",   "Plain Struct -",     "Top Class -",       "app Namespace -",
        "start Function app", "visible Function app", "Server Class app", "detail Namespace app",
        "Helper Struct detail", "help Function detail",
    };
    const auto symbols = symbols_of(cpp_lang(), R"(class Top {};
namespace app {
class Server { void run(); void stop() {} };
int start();
namespace detail { struct Helper {}; int help(); }
#ifdef WITH_EXTRA
class Hidden {};
int visible();
#endif
}
void Parser::run() {}
int& ref_return();
int main() { return 0; }
namespace { int anon(); }
namespace a::b { int nested(); }
template <class T> class Box {};
struct Plain {};
)");
    EXPECT_EQ(summary(symbols), expected);
    for (const auto& s : symbols) EXPECT_EQ(s.language, "C++") << s.name;
    // Placeholder ids follow output order, not source order.
    for (std::size_t i = 0; i < symbols.size(); ++i) EXPECT_EQ(symbols[i].id, "_pending_" + std::to_string(i));
}

// Nesting 3000 levels deep must still produce some symbols, but fewer than one per level, and the
// call in the innermost function is still found with its caller.
TEST(CCppAnalyzer, DeepNestingIsBounded) {
    std::string source;
    const int depth = 3000;
    for (int i = 0; i < depth; ++i) source += "namespace n {\n";
    source += "int f() { return g(); }\n";
    for (int i = 0; i < depth; ++i) source += "}\n";
    const auto symbols = symbols_of(cpp_lang(), source);
    EXPECT_FALSE(symbols.empty());
    EXPECT_LT(symbols.size(), static_cast<std::size_t>(depth));
    const auto calls = calls_of(cpp_lang(), source);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].caller, "f");

    // Deeply nested #ifdef blocks and a long chain of pointer declarators may give at most one
    // symbol.
    std::string ifdefs;
    for (int i = 0; i < depth; ++i) ifdefs += "#ifdef X\n";
    ifdefs += "int g(void);\n";
    for (int i = 0; i < depth; ++i) ifdefs += "#endif\n";
    EXPECT_LE(symbols_of(c_lang(), ifdefs).size(), 1u);

    std::string pointers = "int ";
    for (int i = 0; i < depth; ++i) pointers += "*";
    pointers += "p;";
    EXPECT_LE(symbols_of(c_lang(), pointers).size(), 1u);
}

// The statement is trimmed at both ends, a missing final newline is accepted, and no import comes
// from a macro include, an empty path, a path with a byte that is not valid UTF-8, or an include
// inside a conditional block.
TEST(CCppAnalyzer, Includes) {
    struct Case {
        std::string source;
        std::optional<std::string> module;  // none: no import
        std::string statement;
    };
    const std::vector<Case> cases = {
        {"#include <stdio.h>\n", "stdio.h", "#include <stdio.h>"},
        {"#include \"util/log.h\"\n", "util/log.h", "#include \"util/log.h\""},
        {"  #include   <sys/types.h>  \n", "sys/types.h", "#include   <sys/types.h>"},
        {"#include <stdio.h>", "stdio.h", "#include <stdio.h>"},
        // A backslash in a quoted path is part of the path.
        {"#include \"..\\foo.h\"\n", "..\\foo.h", "#include \"..\\foo.h\""},
        {"#include CONFIG_HEADER\n", std::nullopt, ""},
        {"#include \"\"\n", std::nullopt, ""},
        {"#include \"bad\xff.h\"\n", std::nullopt, ""},
        {"#ifdef X\n#include <a.h>\n#endif\n", std::nullopt, ""},
    };
    // Both analyzers must treat every case the same way.
    for (const auto* a : {&c_lang(), &cpp_lang()}) {
        for (const auto& c : cases) {
            const auto imports = imports_of(*a, c.source);
            if (!c.module) {
                EXPECT_TRUE(imports.empty()) << c.source;
                continue;
            }
            ASSERT_EQ(imports.size(), 1u) << c.source;
            EXPECT_EQ(imports[0].module, *c.module) << c.source;
            EXPECT_EQ(imports[0].statement, c.statement) << c.source;
            EXPECT_EQ(imports[0].line, 1u) << c.source;
            EXPECT_EQ(imports[0].file, "src/x");
        }
    }
    const auto imports = imports_of(c_lang(), "int x;\n#include <a.h>\n#include \"b.h\"\n");
    ASSERT_EQ(imports.size(), 2u);
    EXPECT_EQ(imports[0].module, "a.h");
    EXPECT_EQ(imports[0].line, 2u);
    EXPECT_EQ(imports[1].module, "b.h");
}

// Each body is placed inside `main`. Calls through pointers or array elements, builtins such as
// printf and static_cast, and an unqualified template call give no site. A dotted chain such as
// `a.b.c` keeps no receiver, and `this->` or a leading `::` drops out of the receiver.
TEST(CCppAnalyzer, CallTargetsAndBuiltins) {
    struct Case {
        std::string body;
        std::optional<std::string> call;  // "receiver|callee" or "callee"; none: no call site
        bool cpp_only = false;
    };
    const std::vector<Case> cases = {
        {"run(1);", "run"},
        {"engine.step();", "engine|step"},
        {"ptr->run();", "ptr|run"},
        {"a.b.c();", "c"},
        {"(*fp)(1);", std::nullopt},
        {"table[0](1);", std::nullopt},
        {"printf(text);", std::nullopt},
        {"malloc(n);", std::nullopt},
        {"free(p);", std::nullopt},
        {"std::sort(a, b);", "std|sort", true},
        {"a::b::c();", "a::b|c", true},
        {"::global();", "global", true},
        {"std::get<std::string>(v);", "std|get<std::string>", true},
        {"this->tick();", "tick", true},
        {"make<int>();", std::nullopt, true},
        {"static_cast<int>(x);", std::nullopt, true},
        {"std::move(x);", "std|move", true},
    };
    for (const auto& c : cases) {
        for (const auto* a : {&c_lang(), &cpp_lang()}) {
            if (c.cpp_only && a == &c_lang()) continue;
            // The expected text uses the same "receiver|callee" format as `got` below.
            const auto calls = calls_of(*a, "int main(void) { " + c.body + " }");
            const std::string what = std::string(a->language_name()) + ": " + c.body;
            if (!c.call) {
                EXPECT_TRUE(calls.empty()) << what << ": " << ::testing::PrintToString(summary(calls));
                continue;
            }
            ASSERT_EQ(calls.size(), 1u) << what;
            const std::string got = (calls[0].receiver ? *calls[0].receiver + "|" : "") + calls[0].callee;
            EXPECT_EQ(got, *c.call) << what;
            EXPECT_EQ(calls[0].caller, "main") << what;
        }
    }
}

// Calls in a top-level initializer get the caller "<module>", and an outer call comes before the
// calls in its arguments.
TEST(CCppAnalyzer, CallersOrderAndLines) {
    const auto c_calls = calls_of(c_lang(), R"(int table = compute();
static char *dup(const char *s) {
    return copy(measure(s), wrap(s));
}
#ifdef X
void traced(void) { log_it(); }
#endif
)");
    EXPECT_EQ(summary(c_calls), (std::vector<std::string>{
                                    "<module> -> compute @1",
                                    "dup -> copy @3",
                                    "dup -> measure @3",
                                    "dup -> wrap @3",
                                    "traced -> log_it @6",
                                }));

    // Out-of-class definitions like `Parser::run` and methods defined in a class body get
    // "<module>" as caller. A lambda's calls belong to the enclosing function, and in a chained
    // call the outer `second` comes before `obj|first`, with no receiver of its own.
    const auto cpp_calls = calls_of(cpp_lang(), R"(void Parser::run() { step(); }
class Engine { void tick() { advance(); } };
int main() {
    auto f = [](int x) { return work(x); };
    obj.first().second();
}
)");
    EXPECT_EQ(summary(cpp_calls), (std::vector<std::string>{
                                      "<module> -> step @1",
                                      "<module> -> advance @2",
                                      "main -> work @4",
                                      "main -> second @5",
                                      "main -> obj|first @5",
                                  }));
}
