/*
 * Tests the Rust analyzer by parsing small Rust sources with its grammar and checking the symbols,
 * use-imports and call sites it extracts. Each helper parses through Parsed, expects the parse to
 * succeed, then runs one extraction with the fixed path "src/lib.rs", which tests expect back in
 * every record. The summary overloads flatten records into one string each, so a whole list
 * compares in a single assertion. One analyzer is built and shared by every test.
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

// A function-local static is built on the first call and reused by every later test; its
// initialization is thread-safe under C++11.
const LanguageAnalyzer& rust() {
    static const auto analyzer = make_rust_analyzer();
    return *analyzer;
}

std::vector<Symbol> symbols_of(const std::string& source) {
    Parsed p(rust().grammar(), source);
    // EXPECT rather than ASSERT because gtest's ASSERT macros return from the current function and
    // need a void return type, so a failed parse is recorded and extraction still runs.
    EXPECT_TRUE(p.ok());
    return rust().extract_symbols(p.root(), p.source(), "src/lib.rs");
}

std::vector<ImportStatement> imports_of(const std::string& source) {
    Parsed p(rust().grammar(), source);
    EXPECT_TRUE(p.ok());
    return rust().extract_imports(p.root(), p.source(), "src/lib.rs");
}

std::vector<CallSite> calls_of(const std::string& source) {
    Parsed p(rust().grammar(), source);
    EXPECT_TRUE(p.ok());
    return rust().extract_calls(p.root(), p.source(), "src/lib.rs");
}

// "name kind parent visibility exported" in one line per symbol, for compact comparison.
std::vector<std::string> summary(const std::vector<Symbol>& symbols) {
    std::vector<std::string> out;
    for (const auto& s : symbols)
        out.push_back(s.name + " " + std::string(display(s.kind)) + " " + s.parent.value_or("-") + " " +
                      std::string(display(s.visibility)) + (s.exported ? " exported" : ""));
    return out;
}

// Formats "caller -> receiver::callee @line", leaving out the receiver part when there is none,
// e.g. "main -> then @5".
std::vector<std::string> summary(const std::vector<CallSite>& calls) {
    std::vector<std::string> out;
    for (const auto& c : calls)
        out.push_back(c.caller + " -> " + (c.receiver ? *c.receiver + "::" : "") + c.callee + " @" +
                      std::to_string(c.line));
    return out;
}

}  // namespace

// The builtin set holds macro names with their "!", as "println!" shows, and the grammar is
// compared by pointer to the Rust grammar.
TEST(RustAnalyzer, Identity) {
    EXPECT_EQ(rust().language_name(), "Rust");
    ASSERT_EQ(rust().extensions().size(), 1u);
    EXPECT_EQ(rust().extensions()[0], "rs");
    EXPECT_EQ(rust().grammar(), tree_sitter_rust());
    EXPECT_EQ(rust().grammar_for_extension("rs"), tree_sitter_rust());
    EXPECT_TRUE(rust().builtin_calls().contains("println!"));
}

// Symbols come out in source order with nested items after their parent, and the parent is the
// nearest enclosing module or impl name. The use line, the union, the extern block, the function
// nested in step_once and the trait's method yield nothing. pub(super) counts as public and
// exported, and #[cfg(test)] does not hide a module.
TEST(RustAnalyzer, ItemsWithKindsVisibilityAndParents) {
    const auto symbols = symbols_of(R"(use std::fmt;
pub fn run() {}
fn step_once() { fn inner() {} }
pub(super) struct Cache;
pub enum Color { Red }
trait Shape { fn area(&self) -> f64; }
type Id = u64;
const LIMIT: usize = 5;
pub static NAME: &str = "x";
macro_rules! square { ($x:expr) => { $x * $x }; }
union Bits { a: u32 }
extern "C" { fn c_call(); }
impl Parser {
    pub fn new() -> Self { Parser }
    fn step(&mut self) {}
    const SIZE: usize = 1;
}
impl Display for Parser { fn fmt(&self) {} }
impl<T> Stack<T> { fn push(&mut self) {} }
#[cfg(test)]
mod tests {
    fn check() {}
    pub mod deep { pub fn leaf() {} }
}
mod external;
)");
    const std::vector<std::string> expected = {
        "run Function - public exported",
        "step_once Function - private",
        "Cache Struct - public exported",
        "Color Enum - public exported",
        "Shape Trait - private",
        "Id TypeAlias - private",
        "LIMIT Constant - private",
        "NAME Static - public exported",
        "square Macro - private",
        "Parser Impl - private",
        "new Function Parser public exported",
        "step Function Parser private",
        "SIZE Constant Parser private",
        // The first type named after `impl` is the trait.
        "Display Impl - private",
        "fmt Function Display private",
        // impl<T> Stack<T> has no plain type name and is not entered.
        "tests Module - private",
        "check Function tests private",
        "deep Module tests public exported",
        "leaf Function deep public exported",
        "external Module - private",
    };
    EXPECT_EQ(summary(symbols), expected);
}

TEST(RustAnalyzer, RecordFields) {
    const std::string source = "\n\n  pub fn run() {}\nfn second() {}\n";
    const auto symbols = symbols_of(source);
    ASSERT_EQ(symbols.size(), 2u);
    const Symbol& s = symbols[0];
    EXPECT_EQ(s.id, "_pending_0");
    EXPECT_EQ(symbols[1].id, "_pending_1");
    EXPECT_EQ(s.file, "src/lib.rs");
    EXPECT_EQ(s.line, 3u);
    ASSERT_TRUE(s.byte_range);
    EXPECT_EQ(source.substr(s.byte_range->first, s.byte_range->second - s.byte_range->first), "pub fn run() {}");
    EXPECT_EQ(s.language, "Rust");
    EXPECT_FALSE(s.parameters);
    EXPECT_FALSE(s.parent);
}

// 5000 nested modules plus f would give 5001 symbols, and the test expects fewer than 5000, so
// some deep nesting is dropped. Call extraction still reaches the innermost f and finds its single
// call.
TEST(RustAnalyzer, DeeplyNestedModulesDoNotExhaustTheStack) {
    std::string source;
    const int depth = 5000;
    for (int i = 0; i < depth; ++i) source += "mod m {";
    source += "fn f() { g(); }";
    for (int i = 0; i < depth; ++i) source += "}";
    const auto symbols = symbols_of(source);
    EXPECT_FALSE(symbols.empty());
    EXPECT_LT(symbols.size(), static_cast<std::size_t>(depth));
    const auto calls = calls_of(source);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].caller, "f");
}

// A name is cut at its first invalid byte, including a truncated lead byte after S, while a valid
// two-byte sequence stays in the name.
TEST(RustAnalyzer, NamesMustBeValidUtf8) {
    const auto symbols = symbols_of("fn ok() {}\nfn bad\xff\xfe() {}\nstruct S\xc3;\nfn r\xc3\xa9sum\xc3\xa9() {}\n");
    std::vector<std::string> names;
    for (const auto& s : symbols) names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"ok", "bad", "S", "r\xc3\xa9sum\xc3\xa9"}));
}

// module is the text between "use" and the semicolon, kept verbatim with braces and newlines;
// statement drops the semicolon and keeps "pub". Aliases, brace groups with no leading path, and
// uses inside a mod or fn produce no import.
TEST(RustAnalyzer, UseDeclarations) {
    struct Case {
        std::string source;
        std::optional<std::string> module;  // none: no import
        std::string statement;
    };
    const std::vector<Case> cases = {
        {"use std::collections::HashMap;", "std::collections::HashMap", "use std::collections::HashMap"},
        {"use config;", "config", "use config"},
        {"use std::io::*;", "std::io::*", "use std::io::*"},
        {"use std::{fs, io};", "std::{fs, io}", "use std::{fs, io}"},
        {"pub use crate::model::Order;;  ", "crate::model::Order", "pub use crate::model::Order"},
        {"use std::{\n    fs,\n    io,\n};", "std::{\n    fs,\n    io,\n}", "use std::{\n    fs,\n    io,\n}"},
        {"use foo as bar;", std::nullopt, ""},
        {"use {fs, io};", std::nullopt, ""},
        {"mod inner { use std::fs; }", std::nullopt, ""},
        {"fn main() { use std::fs; }", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const auto imports = imports_of(c.source);
        if (!c.module) {
            EXPECT_TRUE(imports.empty()) << c.source;
            continue;
        }
        ASSERT_EQ(imports.size(), 1u) << c.source;
        EXPECT_EQ(imports[0].module, *c.module) << c.source;
        EXPECT_EQ(imports[0].statement, c.statement) << c.source;
        EXPECT_EQ(imports[0].file, "src/lib.rs");
        EXPECT_EQ(imports[0].line, 1u);
    }
}

TEST(RustAnalyzer, ImportsKeepSourceOrderAndLines) {
    const auto imports = imports_of("use a::b;\n\nfn f() {}\nuse c;\n");
    ASSERT_EQ(imports.size(), 2u);
    EXPECT_EQ(imports[0].module, "a::b");
    EXPECT_EQ(imports[1].module, "c");
    EXPECT_EQ(imports[1].line, 4u);
}

// A variable receiver is kept (parser.parse gives parser::parse), but self and chained receivers
// are dropped. A two-segment path keeps its first segment, while a three-segment path keeps only
// the callee. Macro names lose their "!". Turbofish calls, closure calls and path-qualified macros
// yield nothing. Vec::new is filtered but Vec::len is not, so built-ins match the whole
// receiver::callee pair.
TEST(RustAnalyzer, CallTargetsAndBuiltins) {
    struct Case {
        std::string body;
        std::optional<std::string> call;  // "receiver::callee" or "callee"; none: no call site
    };
    const std::vector<Case> cases = {
        {"helper(1);", "helper"},
        {"parser.parse(input);", "parser::parse"},
        {"self.save();", "save"},
        {"a.b.c();", "c"},
        {"Parser::new();", "Parser::new"},
        {"Self::build();", "Self::build"},
        {"std::fs::read(p);", "read"},
        {"my_macro!(x);", "my_macro"},
        {"foo::<u8>();", std::nullopt},
        {"(|x| x)(1);", std::nullopt},
        {"std::println!(\"x\");", std::nullopt},
        // Built-ins: the macro name with and without "!", the callee alone, receiver "::" callee.
        {"println!(\"x\");", std::nullopt},
        {"vec![1];", std::nullopt},
        {"print!(\"x\");", std::nullopt},
        {"format!(\"x\");", std::nullopt},
        {"Vec::new();", std::nullopt},
        {"String::from(s);", std::nullopt},
        {"Ok(v);", std::nullopt},
        {"Some(x);", std::nullopt},
        {"HashMap::new();", std::nullopt},
        {"Vec::len();", "Vec::len"},
        {"Foo::new();", "Foo::new"},
        // The "::" join also applies to method calls.
        {"Box.new();", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto calls = calls_of("fn main() { " + c.body + " }");
        if (!c.call) {
            EXPECT_TRUE(calls.empty()) << c.body << ": " << ::testing::PrintToString(summary(calls));
            continue;
        }
        ASSERT_EQ(calls.size(), 1u) << c.body;
        // Rebuilds the same "receiver::callee" form the cases use, so the comparison is a single
        // string check.
        const std::string got = (calls[0].receiver ? *calls[0].receiver + "::" : "") + calls[0].callee;
        EXPECT_EQ(got, *c.call) << c.body;
        EXPECT_EQ(calls[0].caller, "main");
        EXPECT_EQ(calls[0].file, "src/lib.rs");
    }
}

TEST(RustAnalyzer, CallersOrderAndLines) {
    const auto calls = calls_of(R"(const X: u32 = compute();
static Y: u32 = compute();
fn main() {
    let f = |x| transform(x);
    outer(inner(1)).then(chained());
}
impl Parser {
    fn step(&self) { self.advance(); }
}
mod m { fn g() { fn h() { deep(); } after(); } }
)");
    const std::vector<std::string> expected = {
        "<module> -> compute @1",
        "<module> -> compute @2",
        "main -> transform @4",
        "main -> then @5",
        "main -> outer @5",
        "main -> inner @5",
        "main -> chained @5",
        "step -> advance @8",
        "h -> deep @10",
        "g -> after @10",
    };
    EXPECT_EQ(summary(calls), expected);
}

// The source has an empty let initializer and stray text; only the call inside the valid-looking
// body is required.
TEST(RustAnalyzer, CallsInsideErrorsAreStillFound) {
    const auto calls = calls_of("fn main() { let x = ; work(); }\n@@@ broken(1)");
    bool work = false;
    for (const auto& c : calls) work = work || c.callee == "work";
    EXPECT_TRUE(work) << ::testing::PrintToString(summary(calls));
}
