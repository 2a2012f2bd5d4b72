/*
 * Exercises the C# analyzer's three extractors: symbols, imports and calls. Each helper parses a
 * source string with the C# tree-sitter grammar, checks that the parse succeeded, and passes the
 * root and source to one extractor under a fixed path. The tests compare the records with expected
 * values, often through the outline and call_list projections from support.h. They cover symbol
 * kinds and parents, visibility, using directives, call receivers with built-in filtering, caller
 * attribution, very deep nesting and names holding invalid UTF-8. A single analyzer instance is
 * built once and shared by every test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "languages/mod.h"
#include "support.h"

using tessaron::testing::CallList;
using tessaron::testing::Outline;
using tessaron::testing::call_list;
using tessaron::testing::outline;

using namespace tessaron;
using tessaron::testing::Parsed;

namespace {

// Built on the first call and kept for the rest of the process. The function-local static is
// initialized exactly once, even if tests run concurrently, and every helper below reads through
// this one instance.
const LanguageAnalyzer& csharp() {
    static const auto analyzer = make_csharp_analyzer();
    return *analyzer;
}

// Every extraction uses this path, so the tests can check that each record's file field echoes it
// back.
constexpr std::string_view kPath = "src/App/Svc.cs";

// EXPECT_TRUE is used because gtest's ASSERT macros only work in functions returning void. A
// failed parse is reported, but extraction still runs on whatever tree was built.
std::vector<Symbol> symbols_of(const std::string& source) {
    Parsed p(tree_sitter_c_sharp(), source);
    EXPECT_TRUE(p.ok());
    return csharp().extract_symbols(p.root(), p.source(), kPath);
}

// The same parse-then-extract steps as symbols_of, returning the using directives instead of
// symbols.
std::vector<ImportStatement> imports_of(const std::string& source) {
    Parsed p(tree_sitter_c_sharp(), source);
    EXPECT_TRUE(p.ok());
    return csharp().extract_imports(p.root(), p.source(), kPath);
}

// The same parse-then-extract steps, returning call sites with their caller, callee and receiver.
std::vector<CallSite> calls_of(const std::string& source) {
    Parsed p(tree_sitter_c_sharp(), source);
    EXPECT_TRUE(p.ok());
    return csharp().extract_calls(p.root(), p.source(), kPath);
}

// Shorthand for an absent parent or receiver in the expected tuples below.
const std::optional<std::string> none;

}  // namespace

// The registry looks the extension up without a leading dot. The analyzer's per-extension grammar
// must be the same pointer as its default grammar. Console.WriteLine must be in the built-in call
// set, which the call tests below rely on to drop calls.
TEST(CSharpAnalyzer, ServesCsFilesWithTheCSharpGrammar) {
    LanguageRegistry registry;
    const LanguageAnalyzer* a = registry.analyzer_for_extension("cs");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->language_name(), "C#");
    ASSERT_NE(a->grammar(), nullptr);
    EXPECT_EQ(a->grammar_for_extension("cs"), a->grammar());
    EXPECT_TRUE(a->builtin_calls().contains(std::string_view("Console.WriteLine")));
}

// Symbols come out in source order, and their ids are numbered _pending_0, _pending_1, ... by
// position. The namespace's byte range runs from offset 0 to one past the final brace, which rfind
// locates. A namespace has Unknown visibility, yet it counts as exported and has no parameter
// list.
TEST(CSharpAnalyzer, NamespaceClassAndConstructorWithParameters) {
    const std::string src =
        "namespace Company.App\n"
        "{\n"
        "    public class Svc\n"
        "    {\n"
        "        public Svc(ILogger log, IRepo repo) { }\n"
        "    }\n"
        "}\n";
    const auto syms = symbols_of(src);
    ASSERT_EQ(syms.size(), 3u);

    const Symbol& ns = syms[0];
    EXPECT_EQ(ns.id, "_pending_0");
    EXPECT_EQ(ns.name, "Company.App");
    EXPECT_EQ(ns.kind, SymbolKind::Namespace);
    EXPECT_EQ(ns.visibility, Visibility::Unknown);
    EXPECT_TRUE(ns.exported);
    EXPECT_EQ(ns.parent, none);
    EXPECT_EQ(ns.file, kPath);
    EXPECT_EQ(ns.language, std::optional<std::string>("C#"));
    EXPECT_EQ(ns.line, 1u);
    ASSERT_TRUE(ns.byte_range);
    EXPECT_EQ(ns.byte_range->first, 0u);
    EXPECT_EQ(ns.byte_range->second, src.rfind('}') + 1);
    EXPECT_FALSE(ns.parameters);

    const Symbol& cls = syms[1];
    EXPECT_EQ(cls.id, "_pending_1");
    EXPECT_EQ(cls.name, "Svc");
    EXPECT_EQ(cls.kind, SymbolKind::Class);
    EXPECT_EQ(cls.visibility, Visibility::Public);
    EXPECT_TRUE(cls.exported);
    EXPECT_EQ(cls.parent, std::optional<std::string>("Company.App"));
    EXPECT_EQ(cls.line, 3u);
    // The class's range starts at its first modifier, "public", not at the class keyword.
    EXPECT_EQ(cls.byte_range->first, src.find("public class"));

    const Symbol& ctor = syms[2];
    EXPECT_EQ(ctor.id, "_pending_2");
    EXPECT_EQ(ctor.kind, SymbolKind::Constructor);
    EXPECT_EQ(ctor.name, "Svc");
    // A constructor's parent is its enclosing class name, not the namespace around that class.
    EXPECT_EQ(ctor.parent, std::optional<std::string>("Svc"));
    EXPECT_EQ(ctor.line, 5u);
    using Params = std::vector<std::pair<std::string, std::string>>;
    // Parameters are (name, type) pairs in declaration order.
    EXPECT_EQ(ctor.parameters, std::optional<Params>(Params{{"log", "ILogger"}, {"repo", "IRepo"}}));
}

// A parameter's type keeps its source text, including generic arguments and the nullable mark, but
// drops the default value and the ref modifier. For example, "ref Dep dep" becomes (dep, Dep) and
// "int? count = 3" becomes (count, int?).
TEST(CSharpAnalyzer, ConstructorParametersKeepTypeTextAndAreAbsentWhenNone) {
    using Params = std::vector<std::pair<std::string, std::string>>;
    const auto syms = symbols_of(
        "class A {\n"
        "  A() { }\n"
        "  A(ILogger<A> log, int? count = 3, ref Dep dep) { }\n"
        "  void M(IRepo repo) { }\n"
        "}\n");
    ASSERT_EQ(syms.size(), 4u);
    EXPECT_FALSE(syms[1].parameters) << "a constructor without parameters has none at all, not an empty list";
    EXPECT_EQ(syms[2].parameters,
              std::optional<Params>(Params{{"log", "ILogger<A>"}, {"count", "int?"}, {"dep", "Dep"}}));
    EXPECT_EQ(syms[3].kind, SymbolKind::Method);
    EXPECT_FALSE(syms[3].parameters) << "only constructors record parameters";
}

// Each case puts the same modifiers on a class and on its method. Only the first access keyword
// counts: "protected internal" gives Protected, "internal protected" gives Internal and "private
// protected" gives Private. No access keyword, or static alone, gives Private. A symbol is
// exported exactly when its visibility is Public.
TEST(CSharpAnalyzer, VisibilityComesFromTheFirstAccessModifier) {
    struct Case {
        std::string modifiers;
        Visibility visibility;
    };
    const Case cases[] = {
        {"", Visibility::Private},
        {"static", Visibility::Private},
        {"public", Visibility::Public},
        {"private", Visibility::Private},
        {"internal", Visibility::Internal},
        {"protected", Visibility::Protected},
        {"protected internal", Visibility::Protected},
        {"internal protected", Visibility::Internal},
        {"static public", Visibility::Public},
        {"private protected", Visibility::Private},
    };
    for (const auto& c : cases) {
        // With empty modifiers the source begins with a space, " class K { ...", which still
        // parses as a class.
        const auto syms = symbols_of(c.modifiers + " class K { " + c.modifiers + " void M() { } }");
        ASSERT_EQ(syms.size(), 2u) << c.modifiers;
        for (const auto& s : syms) {
            EXPECT_EQ(s.visibility, c.visibility) << "'" << c.modifiers << "' on " << s.name;
            EXPECT_EQ(s.exported, c.visibility == Visibility::Public) << "'" << c.modifiers << "' on " << s.name;
        }
    }
}

// outline reduces each symbol to (name, kind, parent). The expected list shows what yields no
// symbol: using directives, enum members, positional record parameters, fields, events, indexers,
// operators, destructors and local functions. A nested namespace keeps its dotted name, and a
// type's parent is the innermost namespace's own name, not the full path.
TEST(CSharpAnalyzer, DeclarationKindsParentsAndWhatYieldsNoSymbol) {
    const auto syms = symbols_of(
        "using System;\n"
        "namespace Outer {\n"
        "  namespace Inner.Deep {\n"
        "    public delegate void Handler(int x);\n"
        "    public enum Color { Red, Green }\n"
        "    public interface IShape { double Area(); }\n"
        "    public record Point(int X, int Y);\n"
        "    public record struct Pair(int A, int B);\n"
        "    public struct Size { public int Width { get; set; } }\n"
        "    public class Shape : IShape {\n"
        "      private int count;\n"
        "      public event EventHandler Changed;\n"
        "      public int this[int i] => i;\n"
        "      public static Shape operator +(Shape a, Shape b) => a;\n"
        "      ~Shape() { }\n"
        "      public double Area() { double Local() => 1; return Local(); }\n"
        "      class Nested { void Hidden() { } }\n"
        "    }\n"
        "  }\n"
        "}\n"
        "class Top { }\n");
    const Outline expected = {
        {"Outer", "Namespace", none},
        {"Inner.Deep", "Namespace", "Outer"},
        {"Handler", "Delegate", "Inner.Deep"},
        {"Color", "Enum", "Inner.Deep"},
        {"IShape", "Interface", "Inner.Deep"},
        {"Area", "Method", "IShape"},
        {"Point", "Record", "Inner.Deep"},
        {"Pair", "Record", "Inner.Deep"},
        {"Size", "Struct", "Inner.Deep"},
        {"Width", "Property", "Size"},
        {"Shape", "Class", "Inner.Deep"},
        {"Area", "Method", "Shape"},
        {"Nested", "Class", "Shape"},
        {"Hidden", "Method", "Nested"},
        {"Top", "Class", none},
    };
    EXPECT_EQ(outline(syms), expected);
    // Ids stay dense and follow emission order, even when skipped declarations sit between the
    // kept ones.
    for (std::size_t i = 0; i < syms.size(); ++i) EXPECT_EQ(syms[i].id, "_pending_" + std::to_string(i));
}

// Repo gets no parent here, so a file-scoped namespace does not enclose the declarations after it.
// The using directive after the namespace line is still found and keeps its own line, 3, counted
// from 1.
TEST(CSharpAnalyzer, FileScopedNamespaceLeavesFollowingTypesAtTopLevel) {
    const std::string src =
        "using System.Text;\n"
        "namespace App.Core;\n"
        "using App.Data;\n"
        "public class Repo { public void Save() { } }\n";
    const Outline expected = {
        {"App.Core", "Namespace", none},
        {"Repo", "Class", none},
        {"Save", "Method", "Repo"},
    };
    EXPECT_EQ(outline(symbols_of(src)), expected);

    const auto imports = imports_of(src);
    ASSERT_EQ(imports.size(), 2u);
    EXPECT_EQ(imports[0].module, "System.Text");
    EXPECT_EQ(imports[1].module, "App.Data");
    EXPECT_EQ(imports[1].line, 3u);
}

// Only two things are pinned: Kept comes last and Run never appears. Whether the class inside the
// #if block is reported is left open.
TEST(CSharpAnalyzer, DeclarationsInsideTopLevelStatementsOrErrorsAreNotEntered) {
    // Top-level statements and preprocessor blocks are not declaration containers.
    const auto syms = symbols_of(
        "Run();\n"
        "void Run() { }\n"
        "#if DEBUG\n"
        "class Debugging { }\n"
        "#endif\n"
        "class Kept { }\n");
    ASSERT_FALSE(syms.empty());
    EXPECT_EQ(syms.back().name, "Kept");
    for (const auto& s : syms) EXPECT_NE(s.name, "Run");
}

// Stack use must not grow with nesting depth. Each of 5000 nested classes would give a symbol, but
// fewer than 5000 are expected, so symbol extraction does not descend to every level. The second
// symbol must still be the first nested class, with C0 as its parent.
TEST(CSharpAnalyzer, DeeplyNestedSourcesDoNotExhaustTheStack) {
    constexpr int depth = 5000;
    std::string classes;
    for (int i = 0; i < depth; ++i) classes += "class C" + std::to_string(i) + " { ";
    classes += "void M() { Work(); }";
    for (int i = 0; i < depth; ++i) classes += " }";
    const auto syms = symbols_of(classes);
    ASSERT_FALSE(syms.empty());
    EXPECT_LT(syms.size(), static_cast<std::size_t>(depth));
    EXPECT_EQ(syms[1].parent, std::optional<std::string>("C0"));

    // Call extraction does reach the innermost method: exactly one call, Work, attributed to M.
    const auto calls = calls_of(classes);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].caller, "M");

    std::string expr = "class A { void M() { var x = ";
    for (int i = 0; i < depth; ++i) expr += "F(";
    expr += "1";
    for (int i = 0; i < depth; ++i) expr += ")";
    expr += "; } }";
    // Each of the 5000 nested F( calls is a separate call site, so the count equals the depth.
    const auto nested = calls_of(expr);
    EXPECT_EQ(nested.size(), static_cast<std::size_t>(depth));
}

// Every name below is built with these bytes and must not reach any symbol or call record. The
// valid class Fine after them must still be found as a top-level class.
TEST(CSharpAnalyzer, InvalidUtf8NamesAreSkipped) {
    // Whatever the grammar makes of such bytes, no record may carry them.
    const std::string bad = "\xC3\x28";
    const std::string src = "namespace N" + bad + " { class K" + bad + " { void M" + bad + "() { F" + bad +
                            "(); } } }\nclass Fine { void Go() { Other(); } }\n";
    for (const auto& s : symbols_of(src)) EXPECT_EQ(s.name.find(bad), std::string::npos) << s.name;
    const auto calls = calls_of(src);
    for (const auto& c : calls) {
        EXPECT_EQ(c.callee.find(bad), std::string::npos) << c.callee;
        EXPECT_EQ(c.caller.find(bad), std::string::npos) << c.caller;
    }
    // outline drops ids and lines, so this only asks whether (Fine, Class, no parent) is among the
    // triples.
    const auto names = outline(symbols_of(src));
    EXPECT_NE(std::find(names.begin(), names.end(), std::make_tuple(std::string("Fine"), std::string("Class"), none)),
              names.end());
}

// Only direct children of the root and of a top-level namespace are scanned. The using in Inner
// and the using statement in a method body are not imports. The statement text drops the trailing
// semicolons and spaces, "static" and "global" stay in the statement text, and for an alias the
// module is the alias name, not its target.
TEST(CSharpAnalyzer, UsingDirectivesAtRootAndFirstLevelNamespacesOnly) {
    const auto imports = imports_of(
        "using System;\n"
        "using System.Collections.Generic;;  \n"
        "using static System.Math;\n"
        "using Alias = Some.Namespace;\n"
        "global using Global.Thing;\n"
        "namespace Outer {\n"
        "  using Outer.Inside;\n"
        "  namespace Inner {\n"
        "    using Not.Visited;\n"
        "  }\n"
        "  class C { void M() { using (var s = Open()) { } } }\n"
        "}\n");
    struct Expected {
        std::string statement, module;
        std::uint64_t line;
    };
    const std::vector<Expected> expected = {
        {"using System", "System", 1},
        {"using System.Collections.Generic", "System.Collections.Generic", 2},
        {"using static System.Math", "System.Math", 3},
        {"using Alias = Some.Namespace", "Alias", 4},
        {"global using Global.Thing", "Global.Thing", 5},
        {"using Outer.Inside", "Outer.Inside", 7},
    };
    ASSERT_EQ(imports.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(imports[i].statement, expected[i].statement);
        EXPECT_EQ(imports[i].module, expected[i].module);
        EXPECT_EQ(imports[i].line, expected[i].line);
        EXPECT_EQ(imports[i].file, kPath);
    }
}

TEST(CSharpAnalyzer, CalleesReceiversAndBuiltinFiltering) {
    struct Case {
        std::string statement;
        // The CallList entries are (caller, callee, receiver) triples.
        CallList expected;  // callers are all "M"
    };
    const Case cases[] = {
        {"Helper(x);", {{"M", "Helper", none}}},
        {"Format(x);", {{"M", "Format", none}}},
        {"logger.LogInformation(text);", {{"M", "LogInformation", "logger"}}},
        {"Mailer.Send(m);", {{"M", "Send", "Mailer"}}},
        {"this.repository.Save();", {{"M", "Save", none}}},
        {"this.Save();", {{"M", "Save", none}}},
        {"base.Save();", {{"M", "Save", none}}},
        {"a.b.c.Go();", {{"M", "Go", none}}},
        {"factory.Create().Start();", {{"M", "Start", none}, {"M", "Create", "factory"}}},
        {"Outer(Inner(x));", {{"M", "Outer", none}, {"M", "Inner", none}}},
        // A generic member name is the called name, never the object it is called on.
        {"items.Cast<Shape>();", {{"M", "Cast", "items"}}},
        {"services.AddScoped<IRepo, Repo>();", {{"M", "AddScoped", "services"}}},
        {"Make<int>();", {}},
        // Built-ins: the callee alone, then receiver.callee.
        {"Console.WriteLine(text);", {}},
        {"String.Format(x);", {}},
        {"Task.Run(() => Work());", {{"M", "Work", none}}},
        {"x.ToString();", {}},
        {"nameof(x);", {}},
        {"orders.Where(f).Select(g).ToList();", {}},
        {"repo.Save().Dispose();", {{"M", "Save", "repo"}}},
        // Object creations: the type name alone is the callee and the only built-in test.
        {"new Mailer();", {{"M", "Mailer", none}}},
        {"new Services.Mailer();", {{"M", "Services.Mailer", none}}},
        {"new List<int>();", {}},
        {"new Task(Work);", {}},
        {"new System.Threading.Tasks.Task(Work);", {{"M", "System.Threading.Tasks.Task", none}}},
        {"new Mailer(new Sender()).Send();", {{"M", "Send", none}, {"M", "Mailer", none}, {"M", "Sender", none}}},
        {"Shape s = new();", {}},
        {"var f = Helper;", {}},
    };
    for (const auto& c : cases) {
        // Wrapping the statement in a method makes M the caller of every call it contains.
        const auto calls = calls_of("class C { void M() { " + c.statement + " } }");
        EXPECT_EQ(call_list(calls), c.expected) << c.statement;
    }
}

// Calls outside any method, local function or constructor are attributed to "<module>". That
// covers top-level statements, field and auto-property initializers, accessors, expression-bodied
// properties, indexers, operators, event accessors and the destructor. A constructor's base
// initializer counts for the constructor. A lambda keeps its enclosing method as caller. The
// records are expected in source order, outer call first.
TEST(CSharpAnalyzer, CallersAndLines) {
    const std::string src =
        "var app = Build();\n"                                        // 1
        "class C {\n"                                                 // 2
        "  int field = Init();\n"                                     // 3
        "  C(Dep d) : base(Make()) { Setup(); }\n"                    // 4
        "  void Run() {\n"                                            // 5
        "    items.ForEach(i => Handle(i));\n"                        // 6
        "    int Local() { return Compute(); }\n"                     // 7
        "  }\n"                                                       // 8
        "  int Prop { get { return Read(); } set { Write(value); } }\n"  // 9
        "  int Arrow => Calc();\n"                                    // 10
        "  int Init2 { get; } = Seed();\n"                            // 11
        "  int this[int i] => Lookup(i);\n"                           // 12
        "  public static C operator +(C a, C b) => Add(a, b);\n"      // 13
        "  event EventHandler E { add { Sub(value); } remove { } }\n"  // 14
        "  ~C() { Cleanup(); }\n"                                     // 15
        "  class D { void Inner() { Deep(); } }\n"                    // 16
        "}\n";
    const auto calls = calls_of(src);
    struct Expected {
        std::string caller, callee;
        std::uint64_t line;
    };
    const std::vector<Expected> expected = {
        {"<module>", "Build", 1},   {"<module>", "Init", 3},    {"C", "Make", 4},          {"C", "Setup", 4},
        {"Run", "ForEach", 6},      {"Run", "Handle", 6},       {"Local", "Compute", 7},   {"<module>", "Read", 9},
        {"<module>", "Write", 9},   {"<module>", "Calc", 10},   {"<module>", "Seed", 11},  {"<module>", "Lookup", 12},
        {"<module>", "Add", 13},    {"<module>", "Sub", 14},    {"<module>", "Cleanup", 15}, {"Inner", "Deep", 16},
    };
    // ASSERT on the count stops the loop from indexing past a shorter result.
    ASSERT_EQ(calls.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(calls[i].caller, expected[i].caller) << expected[i].callee;
        EXPECT_EQ(calls[i].callee, expected[i].callee);
        EXPECT_EQ(calls[i].line, expected[i].line) << expected[i].callee;
        EXPECT_EQ(calls[i].file, kPath);
    }
}
