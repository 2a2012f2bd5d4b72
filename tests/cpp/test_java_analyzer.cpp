/*
 * Tests the Java analyzer by parsing small Java sources with the analyzer's own grammar and
 * running its symbol, import and call extractors under the fixed path "src/A.java". The helpers
 * parse first and then extract, so a failed parse is reported but extraction still runs on the
 * tree. The cases cover the registry lookup, symbol kinds and visibility, nesting and source
 * order, the nesting-depth bound, invalid bytes, import text, call targets and the caller credited
 * for each call. Calls are compared as compact strings so that whole ordered lists can be checked
 * at once.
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

const LanguageAnalyzer& java() {
    // A function-local static, so one analyzer is built on first use and shared by every test.
    static const auto analyzer = make_java_analyzer();
    return *analyzer;
}

std::vector<Symbol> symbols_of(const std::string& source) {
    // The parse result is checked with EXPECT, so a failed parse is reported while extraction
    // still runs on whatever tree was produced.
    Parsed p(java().grammar(), source);
    EXPECT_TRUE(p.ok());
    return java().extract_symbols(p.root(), p.source(), "src/A.java");
}

std::vector<ImportStatement> imports_of(const std::string& source) {
    Parsed p(java().grammar(), source);
    EXPECT_TRUE(p.ok());
    return java().extract_imports(p.root(), p.source(), "src/A.java");
}

std::vector<CallSite> calls_of(const std::string& source) {
    Parsed p(java().grammar(), source);
    EXPECT_TRUE(p.ok());
    return java().extract_calls(p.root(), p.source(), "src/A.java");
}

// Returns the first symbol with the name, or nullptr when there is none.
const Symbol* find(const std::vector<Symbol>& symbols, std::string_view name) {
    for (const auto& s : symbols)
        if (s.name == name) return &s;
    return nullptr;
}

// "caller>receiver.callee" or "caller>callee", compact enough to compare whole lists.
std::vector<std::string> describe(const std::vector<CallSite>& calls) {
    std::vector<std::string> out;
    // The receiver and its dot appear only when present, for example "m>repository.save" against
    // "m>save".
    for (const auto& c : calls) out.push_back(c.caller + ">" + (c.receiver ? *c.receiver + "." : "") + c.callee);
    return out;
}

}  // namespace

TEST(JavaAnalyzer, RegistryEntry) {
    LanguageRegistry registry;
    // The extension is looked up without a leading dot.
    const LanguageAnalyzer* a = registry.analyzer_for_extension("java");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->language_name(), "Java");
    EXPECT_EQ(a->grammar(), tree_sitter_java());
    EXPECT_EQ(a->grammar_for_extension("java"), tree_sitter_java());
}

// Each case also requires exported to be true exactly for Public, and no parameter list.
TEST(JavaAnalyzer, KindsVisibilityAndExport) {
    struct Case {
        const char* source;
        const char* name;
        SymbolKind kind;
        Visibility visibility;
    };
    const Case cases[] = {
        {"class A {}", "A", SymbolKind::Class, Visibility::Internal},
        {"public class A {}", "A", SymbolKind::Class, Visibility::Public},
        {"interface I {}", "I", SymbolKind::Interface, Visibility::Internal},
        {"public enum E { X }", "E", SymbolKind::Enum, Visibility::Public},
        {"public record R(int x) {}", "R", SymbolKind::Record, Visibility::Public},
        {"@interface Marker {}", "Marker", SymbolKind::Annotation, Visibility::Internal},
        {"class A { private static void m() {} }", "m", SymbolKind::Method, Visibility::Private},
        {"class A { protected A() {} }", "A", SymbolKind::Constructor, Visibility::Protected},
        {"class A { static public final int f() { return 1; } }", "f", SymbolKind::Method, Visibility::Public},
        // Annotations among the modifiers are passed over, even when their arguments read like access words.
        {"class A { @Override public String m() { return \"\"; } }", "m", SymbolKind::Method, Visibility::Public},
        {"class A { @Named(\"private\") void m() {} }", "m", SymbolKind::Method, Visibility::Internal},
        // A class without access keyword gets package access even with other modifiers.
        {"abstract static class B {}", "B", SymbolKind::Class, Visibility::Internal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const auto symbols = symbols_of(c.source);
        const Symbol* s = nullptr;
        // The loop keeps the last symbol matching both name and kind, because class A and
        // constructor A share a name.
        for (const auto& sym : symbols)
            if (sym.name == c.name && sym.kind == c.kind) s = &sym;
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->visibility, c.visibility);
        EXPECT_EQ(s->exported, c.visibility == Visibility::Public);
        EXPECT_EQ(s->language, "Java");
        EXPECT_EQ(s->file, "src/A.java");
        EXPECT_FALSE(s->parameters);
    }
}

TEST(JavaAnalyzer, MembersCarryTheirEnclosingTypeAndComeInSourceOrder) {
    const std::string source =
        "package p;\n"
        "import java.util.List;\n"
        "public class Outer {\n"
        "  class Inner {\n"
        "    void deep() {\n"
        "      class Local { void hidden() {} }\n"
        "    }\n"
        "  }\n"
        "  void after() {}\n"
        "}\n"
        "interface Repo { void save(); }\n";
    const auto symbols = symbols_of(source);
    std::vector<std::string> seen;
    // Ids are placeholders numbered in source order. Local and hidden are missing because they sit
    // in a method body. deep's parent is Inner, not Outer.
    for (const auto& s : symbols) seen.push_back(s.name + "@" + s.parent.value_or("-") + "#" + s.id);
    // Declarations inside method bodies are not entered.
    EXPECT_EQ(seen, (std::vector<std::string>{"Outer@-#_pending_0", "Inner@Outer#_pending_1",
                                              "deep@Inner#_pending_2", "after@Outer#_pending_3",
                                              "Repo@-#_pending_4", "save@Repo#_pending_5"}));
    const Symbol* outer = find(symbols, "Outer");
    ASSERT_NE(outer, nullptr);
    // Lines are 1-based.
    EXPECT_EQ(outer->line, 3u);
    ASSERT_TRUE(outer->byte_range);
    const auto start = source.find("public class Outer");
    EXPECT_EQ(outer->byte_range->first, start);
    // The end offset is the newline right after Outer's closing brace, so the range is half-open.
    EXPECT_EQ(outer->byte_range->second, source.find("interface Repo") - 1);
}

TEST(JavaAnalyzer, EnumMembersAfterConstantsAndRecordBodiesYieldNothing) {
    const auto symbols = symbols_of(
        "enum Color {\n"
        "  RED, GREEN;\n"
        "  void paint() {}\n"
        "  class Nested {}\n"
        "}\n"
        "enum Plain { class Kept {} }\n"
        "record Point(int x) { void norm() {} Point { } }\n");
    // Members after enum constants are dropped, as are Plain's nested class Kept, the record's
    // method and its compact constructor. Only the three type names remain.
    std::vector<std::string> names;
    for (const auto& s : symbols) names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Color", "Plain", "Point"}));
}

TEST(JavaAnalyzer, DeepNestingIsBounded) {
    std::string source;
    // 3000 nested classes. The result is capped by kMaxDeclarationDepth, but the symbols kept
    // still link C1 to its parent C0.
    const int depth = 3000;
    for (int i = 0; i < depth; ++i) source += "class C" + std::to_string(i) + " {";
    for (int i = 0; i < depth; ++i) source += "}";
    const auto symbols = symbols_of(source);
    ASSERT_FALSE(symbols.empty());
    EXPECT_LE(symbols.size(), kMaxDeclarationDepth);
    EXPECT_EQ(symbols[1].parent, "C0");
}

TEST(JavaAnalyzer, InvalidBytesNeverReachNames) {
    // A valid class before the bad bytes is still found, and no extracted name may hold invalid
    // UTF-8.
    const auto symbols = symbols_of("class Ok {}\nclass Ba\xff\xfe" "d { void inner() { ca\xffll(); } }\n");
    EXPECT_NE(find(symbols, "Ok"), nullptr);
    for (const auto& s : symbols) EXPECT_TRUE(is_valid_utf8(s.name)) << s.name;
    // Caller, callee and receiver must all be valid UTF-8, even when the source identifiers are
    // not.
    for (const auto& c : calls_of("class A { void m\xff() { ca\xffll(); x\xfe.y(); } }")) {
        EXPECT_TRUE(is_valid_utf8(c.callee) && is_valid_utf8(c.caller)) << c.callee;
        if (c.receiver) {
            EXPECT_TRUE(is_valid_utf8(*c.receiver));
        }
    }
}

TEST(JavaAnalyzer, Imports) {
    const auto imports = imports_of(
        "package com.acme;\n"
        "import java.util.List;\n"
        "import java.util.*;\n"
        "import static org.junit.Assert.assertEquals;\n"
        "import Foo;\n"
        "import   java.io.File ;;\n"
        "class A { }\n");
    // Five import lines give four results, because "import Foo;" yields none. A wildcard import
    // drops ".*" from the module but keeps it in the statement. "static" stays in the statement
    // only. The statement stops before the semicolon and keeps its inner spacing.
    ASSERT_EQ(imports.size(), 4u);
    EXPECT_EQ(imports[0].module, "java.util.List");
    EXPECT_EQ(imports[0].statement, "import java.util.List");
    EXPECT_EQ(imports[0].line, 2u);
    EXPECT_EQ(imports[0].file, "src/A.java");
    EXPECT_EQ(imports[1].module, "java.util");
    EXPECT_EQ(imports[1].statement, "import java.util.*");
    EXPECT_EQ(imports[2].module, "org.junit.Assert.assertEquals");
    EXPECT_EQ(imports[2].statement, "import static org.junit.Assert.assertEquals");
    EXPECT_EQ(imports[3].module, "java.io.File");
    EXPECT_EQ(imports[3].statement, "import   java.io.File");
    EXPECT_EQ(imports[3].line, 6u);
}

TEST(JavaAnalyzer, CalleesReceiversAndBuiltins) {
    struct Case {
        const char* body;
        std::vector<std::string> expected;
    };
    // The receivers this and super are dropped, but this.repo stays. Type arguments are left out.
    // Built-ins are recognized either by name (toString, equals) or by receiver and name together,
    // so Math.floorDiv and System.out.flush still count. Creating an object yields a call only for
    // a plain type name, and outer.new Inner() gives Inner with no receiver.
    const Case cases[] = {
        {"repository.save(user);", {"m>repository.save"}},
        {"save(user);", {"m>save"}},
        {"this.save();", {"m>save"}},
        {"super.save();", {"m>save"}},
        {"this.repo.save(u);", {"m>this.repo.save"}},
        {"a.b.c.run();", {"m>a.b.c.run"}},
        // The call is found before the calls nested in it.
        {"builder().build();", {"m>build", "m>builder"}},
        {"outer(inner(leaf()));", {"m>outer", "m>inner", "m>leaf"}},
        {"list.<String>of(x);", {"m>list.of"}},
        // Built-in calls, by name alone or joined with the receiver.
        {"System.out.println(x);", {}},
        {"Math.max(a, b);", {}},
        {"String.valueOf(1);", {}},
        {"x.toString();", {}},
        {"a.equals(b);", {}},
        {"Math.floorDiv(a, b);", {"m>Math.floorDiv"}},
        {"System.out.flush();", {"m>System.out.flush"}},
        // Object creation: plain type names only.
        {"new Parser();", {"m>Parser"}},
        {"new ArrayList<>();", {}},
        {"new a.b.Parser();", {}},
        {"outer.new Inner();", {"m>Inner"}},
        {"new Parser(make());", {"m>Parser", "m>make"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto calls = calls_of(std::string("class A { void m() { ") + c.body + " } }");
        EXPECT_EQ(describe(calls), c.expected);
        for (const auto& call : calls) {
            EXPECT_EQ(call.file, "src/A.java");
            EXPECT_EQ(call.line, 1u);
        }
    }
}

TEST(JavaAnalyzer, Callers) {
    const auto calls = calls_of(
        "class Service {\n"
        "  private final Repo repo = create();\n"           // field initializer
        "  static { boot(); }\n"                            // static block
        "  Service() { init(); }\n"                         // constructor
        "  void run() {\n"
        "    executor.submit(() -> work());\n"              // lambda inside run
        "    Object o = new Object() {\n"
        "      public void inner() { nested(); }\n"         // anonymous class method
        "    };\n"
        "    after();\n"
        "  }\n"
        "  { block(); }\n"                                  // instance initializer
        "}\n");
    // Calls in field initializers and in static or instance blocks are credited to "<module>". A
    // constructor's calls are credited to the class name, and a lambda's calls to the method
    // around it. new Object() {...} counts as a call to Object, while the anonymous class's method
    // is the caller of nested.
    EXPECT_EQ(describe(calls),
              (std::vector<std::string>{"<module>>create", "<module>>boot", "Service>init", "run>executor.submit",
                                        "run>work", "run>Object", "inner>nested", "run>after", "<module>>block"}));
    ASSERT_EQ(calls.size(), 9u);
    EXPECT_EQ(calls[0].line, 2u);
    EXPECT_EQ(calls[4].line, 6u);
}

TEST(JavaAnalyzer, CallsInsideSyntaxErrorsAreStillFound) {
    // The unbalanced "foo(" makes the parse fail, yet extraction still reaches bar().
    const auto calls = calls_of("class A { void m() { foo(; bar(); } }");
    bool found = false;
    for (const auto& c : calls) found = found || c.callee == "bar";
    EXPECT_TRUE(found);
}
