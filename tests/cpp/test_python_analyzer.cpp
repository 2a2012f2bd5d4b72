/*
 * Checks the Python analyzer on its own, with no pipeline around it. A tree-sitter parse of a
 * source string goes to the analyzer's symbol, import and call extractors under the fixed path
 * pkg/mod.py, and the records are compared field by field. One analyzer is built and shared by
 * every test. extract runs all three extractors on one parse, and call_lines turns each call into
 * a single comparable string. The cases fix symbol kinds, visibility and export rules, which
 * imports count, the choice of caller and receiver, built-in filtering, record order, and
 * behaviour on syntax errors, invalid UTF-8 and very deep nesting.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "languages/mod.h"
#include "support.h"

using namespace tessaron;
using tessaron::testing::Parsed;

namespace {

// A function-local static builds the analyzer on first use and keeps it for the rest of the run,
// so the returned reference stays valid.
const LanguageAnalyzer& analyzer() {
    static const auto a = make_python_analyzer();
    return *a;
}

struct Extracted {
    std::vector<Symbol> symbols;
    std::vector<ImportStatement> imports;
    std::vector<CallSite> calls;
};

// The parse check is a non-fatal EXPECT, so extraction still runs after a failure and the caller's
// assertions report what came out.
Extracted extract(const std::string& source) {
    Parsed p(tree_sitter_python(), source);
    EXPECT_TRUE(p.ok());
    const auto& a = analyzer();
    // All three extractors read the same root and source, so one Extracted comes from a single
    // parse.
    return {a.extract_symbols(p.root(), p.source(), "pkg/mod.py"), a.extract_imports(p.root(), p.source(), "pkg/mod.py"),
            a.extract_calls(p.root(), p.source(), "pkg/mod.py")};
}

// One line per call: "caller: receiver.callee @line" (no "receiver." without one).
std::vector<std::string> call_lines(const std::vector<CallSite>& calls) {
    std::vector<std::string> out;
    for (const auto& c : calls)
        out.push_back(c.caller + ": " + (c.receiver ? *c.receiver + "." : "") + c.callee + " @" + std::to_string(c.line));
    return out;
}

}  // namespace

// The analyzer claims only the py extension and uses its default grammar for it. Its built-in list
// holds dotted names such as logging.info, which lets the call test drop them.
TEST(PythonAnalyzer, RegistryFacts) {
    const auto& a = analyzer();
    EXPECT_EQ(a.language_name(), "Python");
    ASSERT_EQ(a.extensions().size(), 1u);
    EXPECT_EQ(a.extensions()[0], "py");
    EXPECT_EQ(a.grammar(), tree_sitter_python());
    EXPECT_EQ(a.grammar_for_extension("py"), tree_sitter_python());
    EXPECT_TRUE(a.builtin_calls().contains(std::string_view("logging.info")));
}

// Symbols come in source order. Class attributes, lambdas, definitions under if, and anything
// defined inside a function body (inner and Local) give no symbol. A class nested directly in a
// class does give one, with that class as parent.
TEST(PythonAnalyzer, SymbolsOfClassesMethodsAndFunctions) {
    const std::string src =
        "import os\n"                      // 1
        "@register\n"                      // 2
        "@other(arg)\n"                    // 3
        "class Repo(Base):\n"              // 4
        "    x = 1\n"                      // 5
        "    def __init__(self): pass\n"   // 6
        "    def __repr__(self): pass\n"   // 7
        "    @property\n"                  // 8
        "    def _load(self): pass\n"      // 9
        "    async def load(self):\n"      // 10
        "        def inner(): pass\n"      // 11
        "        class Local: pass\n"      // 12
        "    class Meta:\n"                // 13
        "        def __init__(self): pass\n"  // 14
        "    def after(self): pass\n"      // 15
        "def _helper(): pass\n"            // 16
        "class _Base: pass\n"              // 17
        "if True:\n"                       // 18
        "    def hidden(): pass\n"         // 19
        "x = lambda: 0\n";                 // 20
    const auto syms = extract(src).symbols;

    struct Want {
        const char* name;
        SymbolKind kind;
        Visibility visibility;
        bool exported;
        std::optional<std::string> parent;
        std::uint64_t line;
    };
    // __init__ in a class is a constructor and unexported. Dunders such as __repr__ are public but
    // unexported. One leading underscore makes a method or function private. A class with a
    // leading underscore stays public but is not exported.
    const std::vector<Want> want = {
        {"Repo", SymbolKind::Class, Visibility::Public, true, std::nullopt, 4},
        {"__init__", SymbolKind::Constructor, Visibility::Public, false, "Repo", 6},
        {"__repr__", SymbolKind::Method, Visibility::Public, false, "Repo", 7},
        {"_load", SymbolKind::Method, Visibility::Private, false, "Repo", 9},
        {"load", SymbolKind::Method, Visibility::Public, true, "Repo", 10},
        {"Meta", SymbolKind::Class, Visibility::Public, true, "Repo", 13},
        {"__init__", SymbolKind::Constructor, Visibility::Public, false, "Meta", 14},
        {"after", SymbolKind::Method, Visibility::Public, true, "Repo", 15},
        {"_helper", SymbolKind::Function, Visibility::Private, false, std::nullopt, 16},
        {"_Base", SymbolKind::Class, Visibility::Public, false, std::nullopt, 17},
    };
    ASSERT_EQ(syms.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].name);
        const Symbol& s = syms[i];
        // Ids are placeholders numbered by position in the output, so this also checks that the
        // order matches want.
        EXPECT_EQ(s.id, "_pending_" + std::to_string(i));
        EXPECT_EQ(s.name, want[i].name);
        EXPECT_EQ(s.kind, want[i].kind);
        EXPECT_EQ(s.visibility, want[i].visibility);
        EXPECT_EQ(s.exported, want[i].exported);
        EXPECT_EQ(s.parent, want[i].parent);
        EXPECT_EQ(s.line, want[i].line);
        EXPECT_EQ(s.file, "pkg/mod.py");
        EXPECT_EQ(s.language, "Python");
        // No parameters are recorded for these symbols, even for methods that take self.
        EXPECT_FALSE(s.parameters.has_value());
    }
    // A decorated definition is located at its own keyword, not at the first decorator.
    const auto class_at = src.find("class Repo");
    // The class body ends just before the next top-level definition, so that definition's offset
    // bounds the class range.
    const auto class_end = src.find("def _helper");
    ASSERT_TRUE(syms[0].byte_range);
    EXPECT_EQ(syms[0].byte_range->first, class_at);
    EXPECT_EQ(syms[0].byte_range->second, class_end - 1);  // the newline before is not covered
    EXPECT_EQ(syms[3].byte_range->first, src.find("def _load"));
}

// No leading underscore gives public and exported. Exactly one leading underscore gives private
// and unexported, even for a lone underscore. Two or more give public but unexported. Trailing
// underscores play no part, and the rule is the same inside and outside a class.
TEST(PythonAnalyzer, FunctionVisibilityFollowsLeadingUnderscores) {
    struct Case {
        const char* name;
        Visibility visibility;
        bool exported;
    };
    const Case cases[] = {
        {"load", Visibility::Public, true},        {"load_", Visibility::Public, true},
        {"_", Visibility::Private, false},         {"_load", Visibility::Private, false},
        {"_load_", Visibility::Private, false},    {"__", Visibility::Public, false},
        {"__private", Visibility::Public, false},  {"__dunder__", Visibility::Public, false},
        {"___three", Visibility::Public, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool in_class : {false, true}) {
            const std::string def = std::string("def ") + c.name + "(): pass\n";
            // In the class case, class K is extracted first, so the definition under test is the
            // last symbol.
            const auto syms = extract(in_class ? "class K:\n    " + def : def).symbols;
            ASSERT_EQ(syms.size(), in_class ? 2u : 1u);
            const Symbol& s = syms.back();
            EXPECT_EQ(s.kind, in_class ? SymbolKind::Method : SymbolKind::Function);
            EXPECT_EQ(s.visibility, c.visibility);
            EXPECT_EQ(s.exported, c.exported);
        }
    }
    // __init__ is a constructor only inside a class.
    EXPECT_EQ(extract("def __init__(): pass\n").symbols.at(0).kind, SymbolKind::Function);
}

// Only top-level import statements give records; those under if, try, def or class give none. In
// import a.b as c, d.e, the aliased name gives no record while d.e does, and the __future__ import
// gives none. statement is the source text, kept across lines and backslash continuations, with
// inner double spaces kept and the trailing space and semicolon cut.
TEST(PythonAnalyzer, ImportsAreTopLevelAndKeepTheirText) {
    const std::string src =
        "import os, sys\n"                       // 1
        "import numpy as np\n"                   // 2
        "import a.b as c, d.e\n"                 // 3
        "from . import views\n"                  // 4
        "from ..models import X, Y as Z\n"       // 5
        "from os.path import join, exists\n"     // 6
        "from pkg import *\n"                    // 7
        "from __future__ import annotations\n"   // 8
        "from a import (\n"                      // 9
        "    b,  \\\n"                           // 10
        "    c,\n"                               // 11
        ")\n"                                    // 12
        "import  spaced ;\n"                     // 13
        "if TYPE_CHECKING:\n"
        "    import in_if\n"
        "try:\n"
        "    import in_try\n"
        "except ImportError:\n"
        "    pass\n"
        "def f():\n"
        "    import in_function\n"
        "class K:\n"
        "    from in_class import x\n";
    const auto imports = extract(src).imports;
    struct Want {
        const char* module;
        const char* statement;
        std::uint64_t line;
    };
    // Each name in a plain import gives its own record that shares the full statement text, as os
    // and sys do.
    const std::vector<Want> want = {
        {"os", "import os, sys", 1},
        {"sys", "import os, sys", 1},
        {"d.e", "import a.b as c, d.e", 3},
        {".", "from . import views", 4},
        {"..models", "from ..models import X, Y as Z", 5},
        {"os.path", "from os.path import join, exists", 6},
        {"pkg", "from pkg import *", 7},
        {"a", "from a import (\n    b,  \\\n    c,\n)", 9},
        {"spaced", "import  spaced", 13},
    };
    ASSERT_EQ(imports.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].module);
        EXPECT_EQ(imports[i].module, want[i].module);
        EXPECT_EQ(imports[i].statement, want[i].statement);
        EXPECT_EQ(imports[i].line, want[i].line);
        EXPECT_EQ(imports[i].file, "pkg/mod.py");
    }
}

// Top-level calls have <module> as caller. A receiver is kept only when the object of an attribute
// call is a plain name. Built-ins are filtered as bare names and as receiver-dot-callee pairs, so
// json.dumps is dropped but json.dump is kept. obj.print() is dropped too, so a built-in bare name
// matches even when it is called on a receiver.
TEST(PythonAnalyzer, CallsCalleesReceiversAndBuiltins) {
    struct Case {
        const char* source;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"helper(x)\n", {"<module>: helper @1"}},
        {"self.save()\n", {"<module>: self.save @1"}},
        // The object part of a.b.c is an attribute itself, so there is no receiver.
        {"a.b.c()\n", {"<module>: c @1"}},
        {"os.path.join(a, b)\n", {"<module>: join @1"}},
        // Built-ins: bare names, and receiver joined with the callee.
        {"print(x)\nlen(x)\nValueError('x')\n", {}},
        {"logging.info(x)\njson.dumps(x)\nlogging.getLogger(__name__)\n", {}},
        {"log.info(x)\njson.dump(x)\n", {"<module>: log.info @1", "<module>: json.dump @2"}},
        {"super().__init__()\n", {"<module>: __init__ @1"}},
        {"obj.print()\n", {}},
        // Pre-order: a call before the calls nested in it, chains outermost first.
        {"f(g(h(x)))\n", {"<module>: f @1", "<module>: g @1", "<module>: h @1"}},
        {"a.b().c()\n", {"<module>: c @1", "<module>: a.b @1"}},
        {"Builder().add(\n    part())\n", {"<module>: add @1", "<module>: Builder @1", "<module>: part @2"}},
        // Callees that are neither a name nor an attribute give no call.
        {"factory()()\n", {"<module>: factory @1"}},
        {"handlers[0](x)\n(lambda: 0)()\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(call_lines(extract(c.source).calls), c.want);
    }
}

// The caller is the innermost enclosing def. Decorators, base-class expressions and top-level
// class-body statements belong to <module>, and a default argument value belongs to the function
// it is written on. Lambdas, comprehensions and class bodies inside a function belong to that
// function; only a nested def starts a new caller. async def counts as a function, and await does
// not hide the call.
TEST(PythonAnalyzer, CallerIsTheNearestNamedFunction) {
    const std::string src =
        "setup()\n"                                   // 1
        "@route(path())\n"                            // 2
        "class Service(make_base()):\n"               // 3
        "    table = build_table()\n"                 // 4
        "    def run(self, limit=default_limit()):\n" // 5
        "        self.prepare()\n"                    // 6
        "        fn = lambda: in_lambda()\n"          // 7
        "        items = [convert(i) for i in xs]\n"  // 8
        "        def inner():\n"                      // 9
        "            nested_call()\n"                 // 10
        "        class Local:\n"                      // 11
        "            attr = in_local_class()\n"       // 12
        "        after_inner()\n"                     // 13
        "async def fetch():\n"                        // 14
        "    await client.get()\n";                   // 15
    const std::vector<std::string> want = {
        "<module>: setup @1",       "<module>: route @2",      "<module>: path @2",
        "<module>: make_base @3",   "<module>: build_table @4", "run: default_limit @5",
        "run: self.prepare @6",     "run: in_lambda @7",       "run: convert @8",
        "inner: nested_call @10",   "run: in_local_class @12", "run: after_inner @13",
        "fetch: client.get @15",
    };
    const auto calls = extract(src).calls;
    EXPECT_EQ(call_lines(calls), want);
    // Every call carries the path given to the extractor.
    for (const auto& c : calls) EXPECT_EQ(c.file, "pkg/mod.py");
}

TEST(PythonAnalyzer, SyntaxErrorsAndUnreadableText) {
    // Declarations inside error nodes are lost, calls inside them are still found.
    {
        const auto e = extract("x = [\nclass Lost:\n    def m(self):\n        inside()\n");
        EXPECT_TRUE(e.symbols.empty());
        bool found = false;
        for (const auto& c : e.calls) found = found || c.callee == "inside";
        EXPECT_TRUE(found);
    }
    // A statement whose text is not valid UTF-8 still yields its import, with an empty text.
    {
        // The comment holding the invalid byte lies inside the first statement, so that whole
        // statement text comes back empty rather than lossily decoded. Its valid module name and
        // the next import are unaffected.
        const auto e = extract("from a import (b, # \xff\n c)\nimport ok\n");
        ASSERT_EQ(e.imports.size(), 2u);
        EXPECT_EQ(e.imports[0].module, "a");
        EXPECT_EQ(e.imports[0].statement, "");
        EXPECT_EQ(e.imports[1].module, "ok");
        EXPECT_EQ(e.imports[1].statement, "import ok");
    }
    // Names with invalid bytes never reach a record.
    {
        // Invalid bytes appear as a function name, an import module and a callee. The loops check
        // only that no 0xff byte survives, not whether those records are dropped or their bytes
        // replaced.
        const auto e = extract("def \xff\xfe():\n    inside()\nimport \xff\n\xff()\n");
        for (const auto& s : e.symbols) EXPECT_TRUE(s.name.find('\xff') == std::string::npos);
        for (const auto& i : e.imports) EXPECT_TRUE(i.module.find('\xff') == std::string::npos);
        for (const auto& c : e.calls) {
            EXPECT_TRUE(c.callee.find('\xff') == std::string::npos);
            EXPECT_TRUE(c.caller.find('\xff') == std::string::npos);
        }
    }
}

// Each input nests a hundred thousand levels: parentheses, brackets, calls inside a function, and
// an unterminated mix of calls and lists inside a method. Each must be extracted without running
// out of stack.
TEST(PythonAnalyzer, DeepNestingDoesNotExhaustTheStack) {
    constexpr std::size_t n = 100000;
    const std::string parens = "x = " + std::string(n, '(') + "y" + std::string(n, ')') + "\n";
    const std::string brackets = "x = " + std::string(n, '[') + std::string(n, ']') + "\n";
    std::string nested_calls = "def g():\n    ";
    for (std::size_t i = 0; i < n; ++i) nested_calls += "f(";
    nested_calls += std::string(n, ')') + "\n";
    std::string unclosed = "class K:\n    def m(self):\n        ";
    for (std::size_t i = 0; i < n; ++i) unclosed += "f([";
    for (const std::string* src : std::initializer_list<const std::string*>{&parens, &brackets, &nested_calls, &unclosed}) {
        const auto e = extract(*src);
        EXPECT_TRUE(e.imports.empty());
        if (src == &nested_calls) {
            // All n nested calls are reported, and both the outermost and the innermost name g as
            // caller, so the caller holds through the full depth.
            ASSERT_EQ(e.calls.size(), n);
            EXPECT_EQ(e.calls.front().caller, "g");
            EXPECT_EQ(e.calls.back().caller, "g");
        }
    }
    // Classes nested far deeper than any real program still give a symbol per level.
    std::string classes;
    constexpr std::size_t levels = 200;
    // Level i is indented by i spaces, so each class sits inside the one before, and the method
    // sits under the deepest class.
    for (std::size_t i = 0; i < levels; ++i) classes += std::string(i, ' ') + "class C" + std::to_string(i) + ":\n";
    classes += std::string(levels, ' ') + "def m(self): pass\n";
    const auto syms = extract(classes).symbols;
    // Two hundred classes plus the one method; the method is last and its parent is the deepest
    // class.
    ASSERT_EQ(syms.size(), levels + 1);
    EXPECT_EQ(syms.back().kind, SymbolKind::Method);
    EXPECT_EQ(syms.back().parent, "C" + std::to_string(levels - 1));
}
