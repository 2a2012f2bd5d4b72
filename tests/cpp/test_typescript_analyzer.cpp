/*
 * Checks the TypeScript analyzer on five things: which tree-sitter grammar it picks for each
 * extension, which top-level declarations and class members it records with their visibility and
 * export state, which imports it extracts, which call sites it extracts, and how it copes with
 * invalid UTF-8, deep nesting and syntax errors. Each test builds a Source, which parses the text
 * once with the grammar chosen for its path. It then runs extract_symbols, extract_imports or
 * extract_calls over that same tree. describe and describe_calls flatten the results to strings,
 * so a whole list compares in one check and a failure prints the tree's s-expression.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "languages/mod.h"
#include "languages/walk.h"
#include "support.h"

using namespace tessaron;
using tessaron::testing::Parsed;

namespace {

// The analyzer is built on the first call and kept in a function-local static, so every test
// shares one instance, owned until program exit.
const LanguageAnalyzer& analyzer() {
    static const std::unique_ptr<LanguageAnalyzer> a = make_typescript_analyzer();
    return *a;
}

// Parses `source` with the grammar the analyzer picks for `path` and keeps the tree alive.
struct Source {
    // Declared before parsed on purpose: members initialise in declaration order, and the
    // initialiser of parsed reads the member path because the parameter p has already been moved
    // from.
    std::string path;
    Parsed parsed;
    Source(std::string p, std::string text)
        : path(std::move(p)), parsed(analyzer().grammar_for_extension(file_extension(path)), std::move(text)) {}

    // Each call runs extraction again over the same tree, so calling it twice yields two separate
    // but equal vectors.
    std::vector<Symbol> symbols() const { return analyzer().extract_symbols(parsed.root(), parsed.source(), path); }
    std::vector<ImportStatement> imports() const {
        return analyzer().extract_imports(parsed.root(), parsed.source(), path);
    }
    std::vector<CallSite> calls() const { return analyzer().extract_calls(parsed.root(), parsed.source(), path); }
};

// "Kind name [parent] visibility exported|local"
std::string describe(const Symbol& s) {
    // A class member gives e.g. "Method run [Service] public exported", and a top-level function
    // gives "Function helper private local".
    std::string out = std::string(display(s.kind)) + " " + s.name;
    if (s.parent) out += " [" + *s.parent + "]";
    out += " " + std::string(display(s.visibility)) + (s.exported ? " exported" : " local");
    return out;
}

std::vector<std::string> describe_symbols(const Source& src) {
    std::vector<std::string> out;
    for (const auto& s : src.symbols()) out.push_back(describe(s));
    return out;
}

// "caller: receiver.callee" or "caller: callee"
std::vector<std::string> describe_calls(const Source& src) {
    std::vector<std::string> out;
    for (const auto& c : src.calls())
        out.push_back(c.caller + ": " + (c.receiver ? *c.receiver + "." : std::string{}) + c.callee);
    return out;
}

using Strings = std::vector<std::string>;

}  // namespace

// Extensions match case-sensitively, and anything unrecognised, including "" and "JS", falls back
// to the TypeScript grammar, as "mts" also does. The registry routes only ts, tsx, js and jsx to
// this analyzer, so mjs and cjs get no analyzer there even though grammar_for_extension maps them
// to the JavaScript grammar.
TEST(TypeScriptAnalyzer, GrammarFollowsTheExtension) {
    EXPECT_EQ(analyzer().language_name(), "TypeScript");
    EXPECT_EQ(analyzer().grammar(), tree_sitter_typescript());
    const struct {
        const char* extension;
        const TSLanguage* grammar;
    } cases[] = {
        {"ts", tree_sitter_typescript()}, {"tsx", tree_sitter_tsx()},         {"js", tree_sitter_javascript()},
        {"jsx", tree_sitter_javascript()}, {"mjs", tree_sitter_javascript()}, {"cjs", tree_sitter_javascript()},
        {"mts", tree_sitter_typescript()}, {"", tree_sitter_typescript()},    {"JS", tree_sitter_typescript()},
    };
    for (const auto& c : cases) EXPECT_EQ(analyzer().grammar_for_extension(c.extension), c.grammar) << c.extension;

    LanguageRegistry registry;
    for (const char* ext : {"ts", "tsx", "js", "jsx"})
        EXPECT_EQ(registry.analyzer_for_extension(ext)->language_name(), "TypeScript") << ext;
    EXPECT_EQ(registry.analyzer_for_extension("mjs"), nullptr);
    EXPECT_EQ(registry.analyzer_for_extension("cjs"), nullptr);
}

// The label follows the last extension as written: ".js.ts" ends in ts and ".JS" is not lower-case
// js, so both read TypeScript. Parameters stay empty for every symbol here.
TEST(TypeScriptAnalyzer, LanguageLabelFollowsThePathEnding) {
    const struct {
        const char* path;
        const char* label;
    } cases[] = {
        {"src/a.ts", "TypeScript"},  {"src/App.tsx", "TypeScript"}, {"src/a.js", "JavaScript"},
        {"src/App.jsx", "JavaScript"}, {"lib/a.mjs", "JavaScript"}, {"lib/a.cjs", "JavaScript"},
        {"src/a.JS", "TypeScript"},  {"src/a.js.ts", "TypeScript"},
    };
    for (const auto& c : cases) {
        Source src(c.path, "function f() { g(); }\n");
        const auto symbols = src.symbols();
        // ASSERT stops the case before symbols[0] is read when the count is wrong.
        ASSERT_EQ(symbols.size(), 1u) << c.path << "\n" << src.parsed.sexp();
        EXPECT_EQ(symbols[0].language, c.label) << c.path;
        EXPECT_EQ(symbols[0].file, c.path);
        EXPECT_FALSE(symbols[0].parameters.has_value());
    }
}

// Only these are entered: functions, function-valued declarators, interfaces, type aliases, enums
// and classes. The numeric const, the second declarator plain = 2, var legacy, the function
// expression bound to expr, the export clause, export * and export default 42 add nothing.
// Visibility follows export: exported declarations are public, the rest private.
TEST(TypeScriptAnalyzer, TopLevelDeclarationsAndExportState) {
    Source src("src/api.ts",
               "export function handler() {}\n"
               "function helper() {}\n"
               "export const fetchUser = async (id: string) => { return id; };\n"
               "const limit = 10;\n"
               "let local = () => 1, plain = 2;\n"
               "var legacy = () => 1;\n"
               "const expr = function named() {};\n"
               "export interface User { id: string }\n"
               "type Id = string;\n"
               "export enum Color { Red }\n"
               "export default class Shape {}\n"
               "export { helper };\n"
               "export * from './api';\n"
               "export default 42;\n");
    EXPECT_EQ(describe_symbols(src), (Strings{
                                         "Function handler public exported",
                                         "Function helper private local",
                                         "Function fetchUser public exported",
                                         "Function local private local",
                                         "Interface User public exported",
                                         "TypeAlias Id private local",
                                         "Enum Color public exported",
                                         "Class Shape public exported",
                                     }))
        << src.parsed.sexp();

    const auto symbols = src.symbols();
    ASSERT_EQ(symbols.size(), 8u);
    // Ids are placeholders numbered by position, "_pending_0" through "_pending_7".
    for (std::size_t i = 0; i < symbols.size(); ++i) EXPECT_EQ(symbols[i].id, "_pending_" + std::to_string(i));
    // Lines are 1-based; an exported declaration is located at the declaration, not the export keyword.
    EXPECT_EQ(symbols[0].line, 1u);
    // Ranges are end-exclusive byte offsets: "export " is 7 bytes and "function handler() {}" is
    // 21, so the range runs from 7 to 28.
    EXPECT_EQ(symbols[0].byte_range, std::make_pair(std::uint64_t{7}, std::uint64_t{28}));
    // A declarator function spans the declarator only.
    const std::string_view text = src.parsed.source();
    const auto& fetch = symbols[2];
    EXPECT_EQ(fetch.line, 3u);
    ASSERT_TRUE(fetch.byte_range);
    // The slice leaves out the "export const " before the declarator and the ";" after it.
    EXPECT_EQ(text.substr(fetch.byte_range->first, fetch.byte_range->second - fetch.byte_range->first),
              "fetchUser = async (id: string) => { return id; }");
}

// Members are reported public and exported whatever their modifier, as private count and private
// run show, while the class keeps its own export state. #hidden, #secret, the computed method, the
// index signature and the constructor's parameter property produce no symbol.
TEST(TypeScriptAnalyzer, ClassMembersAcrossGrammars) {
    const struct {
        const char* path;
        const char* source;
        Strings expected;
    } cases[] = {
        {"src/service.ts",
         "class Service {\n"
         "  private count = 0;\n"
         "  #hidden = 1;\n"
         "  constructor(private db: Db) {}\n"
         "  private run(): void {}\n"
         "  get value() { return 1; }\n"
         "  static make() {}\n"
         "  #secret() {}\n"
         "  ['computed']() {}\n"
         "  readonly label?: string;\n"
         "  [key: string]: unknown;\n"
         "}\n",
         {"Class Service private local", "Property count [Service] public exported",
          "Constructor constructor [Service] public exported", "Method run [Service] public exported",
          "Method value [Service] public exported", "Method make [Service] public exported",
          "Property label [Service] public exported"}},
        {"src/View.tsx",
         "export class View extends Base<Props> {\n"
         "  state = { open: false };\n"
         "  render() { return <div onClick={() => this.toggle()} />; }\n"
         "}\n",
         {"Class View public exported", "Property state [View] public exported",
          "Method render [View] public exported"}},
        // The JavaScript grammar calls class fields field_definition: they yield nothing.
        {"src/service.js",
         "class Service {\n"
         "  count = 0;\n"
         "  constructor() {}\n"
         "  run() {}\n"
         "  #secret() {}\n"
         "}\n",
         {"Class Service private local", "Constructor constructor [Service] public exported",
          "Method run [Service] public exported"}},
        // Abstract classes are not recorded, and neither are their members.
        {"src/base.ts",
         "abstract class Base { run() {} }\n"
         "export abstract class Other { abstract go(): void; stop() {} }\n",
         {}},
    };
    // Each case prints its path and parse tree on failure, since the three grammars build
    // different trees for similar classes.
    for (const auto& c : cases) {
        Source src(c.path, c.source);
        EXPECT_EQ(describe_symbols(src), c.expected) << c.path << "\n" << src.parsed.sexp();
    }
}

// Declarations inside namespaces, ambient modules, function bodies, method bodies and if blocks
// are skipped; members of a top-level class are the one kind of nested symbol kept.
TEST(TypeScriptAnalyzer, OnlyTopLevelDeclarationsAreEntered) {
    Source src("src/nested.ts",
               "namespace NS { export function inner() {} }\n"
               "declare module 'm' { function ambient(): void; }\n"
               "function outer() { function nested() {} class Local { m() {} } const f = () => 1; }\n"
               "class A { m() { class B {} } }\n"
               "if (x) { function inBlock() {} }\n");
    EXPECT_EQ(describe_symbols(src),
              (Strings{"Function outer private local", "Class A private local", "Method m [A] public exported"}))
        << src.parsed.sexp();
}

TEST(TypeScriptAnalyzer, MemberParentSurvivesManyMembers) {
    // Many members force the symbol list to grow while the class name is still in use.
    std::string source = "class Big {\n";
    for (int i = 0; i < 100; ++i) source += "  m" + std::to_string(i) + "() {}\n";
    source += "}\n";
    Source src("big.ts", source);
    const auto symbols = src.symbols();
    // 101 is the class at index 0 plus its 100 methods, each of which must still name Big as its
    // parent.
    ASSERT_EQ(symbols.size(), 101u);
    for (std::size_t i = 1; i < symbols.size(); ++i) EXPECT_EQ(symbols[i].parent, "Big");
}

// Statements drop the trailing semicolon, and the extra empty statement after "';" adds no import.
TEST(TypeScriptAnalyzer, ImportsFromTopLevelStatements) {
    const struct {
        const char* path;
        const char* source;
        std::vector<std::pair<std::string, std::string>> expected;  // module, statement
    } cases[] = {
        {"a.ts", "import React from 'react';", {{"react", "import React from 'react'"}}},
        {"a.ts", "export * from './api';;", {{"./api", "export * from './api'"}}},
        {"a.ts", "import type { User } from \"./types\"", {{"./types", "import type { User } from \"./types\""}}},
        {"a.ts", "export { a, b as c } from '../lib/x';", {{"../lib/x", "export { a, b as c } from '../lib/x'"}}},
        {"a.tsx", "import './styles.css';", {{"./styles.css", "import './styles.css'"}}},
        {"a.js", "import { a } from './util.js';", {{"./util.js", "import { a } from './util.js'"}}},
        // require calls, dynamic imports and import-equals-require: imports of the typed
        // mode only, marked with a leading newline that the name mode passes by.
        {"a.js", "const fs = require('fs');", {{"\nfs", "require('fs')"}}},
        {"a.ts", "import fs = require('fs');", {{"\nfs", "import fs = require('fs')"}}},
        {"a.ts", "const m = import('./lazy');", {{"\n./lazy", "import('./lazy')"}}},
        // Not imports: exported declarations and an empty specifier.
        {"a.ts", "export const x = 'not a module';", {}},
        {"a.ts", "import x from '';", {}},
        // Statements below the top level are not examined.
        {"a.ts", "declare module 'm' { import y from 'z'; }", {}},
    };
    // Module and statement are compared as pairs in source order, so a wrong count, order or text
    // fails the same check.
    for (const auto& c : cases) {
        Source src(c.path, c.source);
        const auto imports = src.imports();
        std::vector<std::pair<std::string, std::string>> got;
        for (const auto& i : imports) got.emplace_back(i.module, i.statement);
        EXPECT_EQ(got, c.expected) << c.source << "\n" << src.parsed.sexp();
    }

    Source src("src/app.ts", "// header\n\nimport a from 'a'\nimport b from 'b'\n");
    const auto imports = src.imports();
    ASSERT_EQ(imports.size(), 2u);
    EXPECT_EQ(imports[0].line, 3u);
    EXPECT_EQ(imports[1].line, 4u);
    EXPECT_EQ(imports[1].file, "src/app.ts");
}

// A receiver is kept only for a plain identifier object, with ?. read like a dot; this, super and
// a chain such as a.b leave the callee alone. A new of a plain type name counts, but new a.B and a
// parenthesised callee do not, and f()() yields f once. A built-in bare name is dropped even with
// a receiver, as logger.parseInt shows. Promise.all and Object.keys are dropped only with those
// receivers.
TEST(TypeScriptAnalyzer, CalleeAndReceiver) {
    const struct {
        const char* source;
        Strings expected;
    } cases[] = {
        {"foo(1);", {"<module>: foo"}},
        {"obj.run();", {"<module>: obj.run"}},
        {"obj?.run();", {"<module>: obj.run"}},
        {"this.save();", {"<module>: save"}},
        {"a.b.c();", {"<module>: c"}},
        {"super.m();", {"<module>: m"}},
        {"new Map();", {"<module>: Map"}},
        {"new Foo<string>(1);", {"<module>: Foo"}},
        {"generic<string>(x);", {"<module>: generic"}},
        {"new a.B();", {}},
        {"(f)();", {}},
        {"f()();", {"<module>: f"}},
        {"import('./x');", {}},
        {"this.#run();", {}},
        // Built-ins: bare names, and receiver-qualified names.
        {"console.log(x); JSON.stringify(x); parseInt(s); setTimeout(f, 1); require('x');", {}},
        {"Promise.all(xs); Object.keys(o); Math.max(1, 2);", {}},
        {"other.all(xs); keys(o);", {"<module>: other.all", "<module>: keys"}},
        {"logger.parseInt(s);", {}},
        // Pre-order: the outer call comes before the calls in its arguments and callee.
        {"outer(inner(x)).then(done);", {"<module>: then", "<module>: outer", "<module>: inner"}},
    };
    // Every case parses as a.ts, so these rules are checked on the TypeScript grammar alone.
    for (const auto& c : cases) {
        Source src("a.ts", c.source);
        EXPECT_EQ(describe_calls(src), c.expected) << c.source << "\n" << src.parsed.sexp();
    }
}

// The caller is the nearest named function or method, or the variable the call's value is assigned
// to, as rows: query and server: listen show even inside a body. Calls in anonymous functions
// passed as arguments, in the #hidden method and at top level report <module>. deep goes to inner,
// while other stays with outer.
TEST(TypeScriptAnalyzer, CallersAcrossGrammars) {
    const std::string body =
        "function handle() { save(); }\n"
        "const handler = async () => { fetchData(); };\n"
        "items.forEach(function (x) { process(x); });\n"
        "register(() => { wire(); });\n"
        "class Repo {\n"
        "  load() { const rows = query(); emit(rows); }\n"
        "  #hidden() { secret(); }\n"
        "}\n"
        "const app = createApp();\n"
        "function setup() { const server = listen(); server.start(); }\n"
        "export function outer() { function inner() { deep(); } other(); }\n";
    const Strings expected = {
        "handle: save",          "handler: fetchData",   "<module>: items.forEach", "<module>: process",
        "<module>: register",    "<module>: wire",       "rows: query",            "load: emit",
        "<module>: secret",      "app: createApp",       "server: listen",         "setup: server.start",
        "inner: deep",           "outer: other",
    };
    // The same text goes through all three grammars and must give one identical list.
    for (const char* path : {"a.ts", "a.tsx", "a.js"}) {
        Source src(path, body);
        EXPECT_EQ(describe_calls(src), expected) << path << "\n" << src.parsed.sexp();
    }

    Source src("src/app.ts", "\nfunction f() {\n  g();\n}\n");
    const auto calls = src.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].line, 3u);
    EXPECT_EQ(calls[0].file, "src/app.ts");
}

// Calls in a JSX attribute handler and in an expression container are both credited to App, the
// declarator or function holding the markup.
TEST(TypeScriptAnalyzer, JsxAndTsxCallsAreFound) {
    Source tsx("App.tsx", "export const App = () => <button onClick={() => track('x')}>{label()}</button>;\n");
    EXPECT_EQ(describe_calls(tsx), (Strings{"App: track", "App: label"})) << tsx.parsed.sexp();
    Source jsx("App.jsx", "export function App() { return <div>{render(item)}</div>; }\n");
    EXPECT_EQ(describe_calls(jsx), (Strings{"App: render"})) << jsx.parsed.sexp();
}

TEST(TypeScriptAnalyzer, InvalidUtf8IsNeverCopiedOut) {
    // A lone lead byte splits identifiers, but string fragments keep it: such a module
    // specifier is dropped, while an unreadable statement text only empties the statement.
    Source src("bad.ts",
               "function ba\xC3" "d() { call(); }\n"
               "import a from 'm\xC3" "';\n"
               "import b from 'ok' with { type: 'j\xC3" "' };\n");
    // Every name copied out must be valid UTF-8, whether or not the lone byte ended up near it.
    for (const auto& s : src.symbols()) EXPECT_TRUE(is_valid_utf8(s.name)) << s.name;
    for (const auto& c : src.calls()) {
        EXPECT_TRUE(is_valid_utf8(c.callee) && is_valid_utf8(c.caller)) << c.caller << ": " << c.callee;
    }
    const auto imports = src.imports();
    // Only the third import survives: its specifier is readable, but the byte in its attribute
    // makes the statement text unreadable, so statement comes back empty while line is still 3.
    ASSERT_EQ(imports.size(), 1u) << src.parsed.sexp();
    EXPECT_EQ(imports[0].module, "ok");
    EXPECT_EQ(imports[0].statement, "");
    EXPECT_EQ(imports[0].line, 3u);
}

// 20000 nested calls build a tree far deeper than a per-level recursive walk could follow safely;
// each extraction must return, with every call credited to the declarator deep.
TEST(TypeScriptAnalyzer, DeepNestingDoesNotExhaustTheStack) {
    constexpr int depth = 20000;
    std::string source = "const deep = ";
    for (int i = 0; i < depth; ++i) source += "f(";
    source += "0";
    for (int i = 0; i < depth; ++i) source += ")";
    source += ";\n";
    Source src("deep.js", source);
    const auto calls = src.calls();
    ASSERT_FALSE(calls.empty());
    for (const auto& c : calls) ASSERT_EQ(c.caller, "deep");
    // Symbols and imports are extracted only to show that they also finish on the deep tree.
    src.symbols();
    src.imports();
}

// The stray @@@ and the unclosed parameter list form an error region; ok and its call a() come
// before it and must survive.
TEST(TypeScriptAnalyzer, SyntaxErrorsKeepCallsButNotDeclarationsInside) {
    Source src("broken.ts", "function ok() { a(); }\n@@@ { function lost( { b(); }\n");
    const auto symbols = src.symbols();
    ASSERT_FALSE(symbols.empty()) << src.parsed.sexp();
    EXPECT_EQ(symbols[0].name, "ok");
    const auto calls = describe_calls(src);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0], "ok: a");
}
