/*
 * Checks the VB.NET analyzer on five things: its registry wiring, the nesting, kind, visibility
 * and export state of declarations, the namespace and trimmed text of Imports statements, the
 * callee, receiver and caller of each call, and code with XML literals, non-UTF-8 bytes or syntax
 * errors. symbols_of, imports_of and calls_of parse with the VB.NET grammar, expect an error-free
 * tree and run one extraction against kPath. Tests that need a broken tree build Parsed themselves
 * and call the analyzer directly. outline and call_list reduce results to name, kind and parent
 * triples and to caller, callee and receiver triples.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "languages/mod.h"
#include "languages/walk.h"
#include "support.h"

using tessaron::testing::CallList;
using tessaron::testing::Outline;
using tessaron::testing::call_list;
using tessaron::testing::outline;

// The grammar's entry point, declared with C linkage so tests can parse with it directly and
// compare it with the grammar the analyzer reports.
extern "C" const TSLanguage* tree_sitter_vbnet(void);

using namespace tessaron;
using tessaron::testing::Parsed;

namespace {

// Built on first use and shared by every test in this file.
const LanguageAnalyzer& vbnet() {
    static const auto analyzer = make_vbnet_analyzer();
    return *analyzer;
}

// Every extraction is handed this path, and the tests check it comes back unchanged in symbols and
// imports.
constexpr std::string_view kPath = "src/Sales/Billing.vb";

// EXPECT rather than ASSERT, because gtest's ASSERT macros return void and cannot appear in a
// function returning a vector. An unexpected parse error is therefore reported, and the extraction
// still runs.
std::vector<Symbol> symbols_of(const std::string& source) {
    Parsed p(tree_sitter_vbnet(), source);
    EXPECT_TRUE(p.ok());
    EXPECT_FALSE(ts_node_has_error(p.root())) << p.sexp();
    return vbnet().extract_symbols(p.root(), p.source(), kPath);
}

std::vector<ImportStatement> imports_of(const std::string& source) {
    Parsed p(tree_sitter_vbnet(), source);
    EXPECT_TRUE(p.ok());
    EXPECT_FALSE(ts_node_has_error(p.root())) << p.sexp();
    return vbnet().extract_imports(p.root(), p.source(), kPath);
}

std::vector<CallSite> calls_of(const std::string& source) {
    Parsed p(tree_sitter_vbnet(), source);
    EXPECT_TRUE(p.ok());
    EXPECT_FALSE(ts_node_has_error(p.root())) << p.sexp();
    return vbnet().extract_calls(p.root(), p.source(), kPath);
}

// Shorthand for a missing parent or receiver in the expected lists.
const std::optional<std::string> none;

}  // namespace

// Only lower-case "vb" is registered, so "VB" finds nothing; CInt is in the built-in call set.
TEST(VbnetAnalyzer, ServesVbFilesWithItsOwnGrammar) {
    LanguageRegistry registry;
    const LanguageAnalyzer* a = registry.analyzer_for_extension("vb");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->language_name(), "VB.NET");
    ASSERT_NE(a->grammar(), nullptr);
    EXPECT_EQ(a->grammar(), tree_sitter_vbnet());
    EXPECT_EQ(a->grammar_for_extension("vb"), a->grammar());
    EXPECT_EQ(registry.analyzer_for_extension("VB"), nullptr);
    EXPECT_TRUE(a->builtin_calls().contains(std::string_view("CInt")));
}

TEST(VbnetAnalyzer, DeclarationsNestInSourceOrderWithTheirParents) {
    const std::string src =
        "Imports System\n"
        "Namespace Sales\n"
        "    Public Module Billing\n"
        "        Sub Run()\n"
        "        End Sub\n"
        "    End Module\n"
        "    Namespace Sales.Inner\n"
        "        Public Class Customer\n"
        "            Public Sub New()\n"
        "            End Sub\n"
        "            Public Function GetName() As String\n"
        "                Return \"\"\n"
        "            End Function\n"
        "            Public Property Name As String\n"
        "            Public Delegate Sub Changed()\n"
        "            Private Structure Point\n"
        "                Public Overrides Function ToString() As String\n"
        "                End Function\n"
        "            End Structure\n"
        "        End Class\n"
        "        Interface IRepo\n"
        "            Sub Save()\n"
        "        End Interface\n"
        "        Enum Color\n"
        "            Red\n"
        "        End Enum\n"
        "    End Namespace\n"
        "End Namespace\n";
    const std::optional<std::string> sales = "Sales", inner = "Sales.Inner", customer = "Customer";
    // Source order with each declaration followed by what it contains. A nested namespace keeps
    // its dotted name, a Sub in a module or interface is a Method, Sub New is a Constructor and
    // Structure is a Struct. Enum members such as Red are not entered.
    const Outline expected = {
        {"Sales", "Namespace", none},
        {"Billing", "Module", sales},
        {"Run", "Method", "Billing"},
        {"Sales.Inner", "Namespace", sales},
        {"Customer", "Class", inner},
        {"New", "Constructor", customer},
        {"GetName", "Method", customer},
        {"Name", "Property", customer},
        {"Changed", "Delegate", customer},
        {"Point", "Struct", customer},
        {"ToString", "Method", "Point"},
        {"IRepo", "Interface", inner},
        {"Save", "Method", "IRepo"},
        {"Color", "Enum", inner},
    };
    const auto symbols = symbols_of(src);
    EXPECT_EQ(outline(symbols), expected);
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        EXPECT_EQ(symbols[i].id, "_pending_" + std::to_string(i));
        EXPECT_EQ(symbols[i].file, kPath);
        EXPECT_EQ(symbols[i].language, std::optional<std::string>("VB.NET"));
        EXPECT_FALSE(symbols[i].parameters);
    }
    ASSERT_FALSE(symbols.empty());
    EXPECT_EQ(symbols[0].line, 2u);
    // A namespace has no access keyword, so its visibility is Unknown, yet it counts as exported.
    EXPECT_EQ(symbols[0].visibility, Visibility::Unknown);
    EXPECT_TRUE(symbols[0].exported);
    ASSERT_TRUE(symbols[0].byte_range);
    EXPECT_EQ(src.substr(symbols[0].byte_range->first, 9), "Namespace");
    // src.size() - 1 is the index of the final newline, so with end-exclusive ranges the namespace
    // covers everything through "End Namespace".
    EXPECT_EQ(symbols[0].byte_range->second, src.size() - 1);  // up to End Namespace
}

// Public gives Public and exported, Friend gives Internal, Protected Friend gives Protected, and
// no keyword gives Private. Keywords match case-sensitively, so "public" and "PUBLIC" count as no
// keyword. Attributes and modifiers such as Partial, NotInheritable and MustInherit do not hide
// the keyword.
TEST(VbnetAnalyzer, VisibilityComesFromTheAccessKeywordAsWritten) {
    struct Case {
        std::string declaration;
        Visibility visibility;
        bool exported;
    };
    const std::vector<Case> cases = {
        {"Public Class C\nEnd Class", Visibility::Public, true},
        {"Class C\nEnd Class", Visibility::Private, false},
        {"Friend Class C\nEnd Class", Visibility::Internal, false},
        {"Private Class C\nEnd Class", Visibility::Private, false},
        {"Protected Friend Class C\nEnd Class", Visibility::Protected, false},
        {"Partial Public NotInheritable Class C\nEnd Class", Visibility::Public, true},
        {"public class C\nend class", Visibility::Private, false},  // compared case-sensitively
        {"PUBLIC Class C\nEnd Class", Visibility::Private, false},
        {"<Serializable> Public Class C\nEnd Class", Visibility::Public, true},
        {"Public MustInherit Class C\nEnd Class", Visibility::Public, true},
    };
    for (const auto& c : cases) {
        // A newline is appended because each declaration string ends right at "End Class".
        const auto symbols = symbols_of(c.declaration + "\n");
        ASSERT_EQ(symbols.size(), 1u) << c.declaration;
        EXPECT_EQ(symbols[0].visibility, c.visibility) << c.declaration;
        EXPECT_EQ(symbols[0].exported, c.exported) << c.declaration;
    }

    const auto members = symbols_of(
        "Class C\n"
        "    Public MustOverride Function Area() As Double\n"
        "    Friend ReadOnly Property Size As Integer\n"
        "    Protected Sub New()\n"
        "    End Sub\n"
        "    Sub Run()\n"
        "    End Sub\n"
        "End Class\n");
    // members[0] is class C itself, so the four members follow at indices 1 to 4 in source order.
    ASSERT_EQ(members.size(), 5u);
    EXPECT_EQ(members[1].visibility, Visibility::Public);
    EXPECT_TRUE(members[1].exported);
    EXPECT_EQ(members[2].visibility, Visibility::Internal);
    EXPECT_EQ(members[3].visibility, Visibility::Protected);
    // A Sub with no keyword is Private, like a class with none.
    EXPECT_EQ(members[4].visibility, Visibility::Private);
}

// Attributes on their own line or in front of a declaration are looked through, and the lambda
// inside Work is no declaration. The field, event and constant add nothing, the enum member adds
// nothing, and a property with Get and Set accessors is a single Property.
TEST(VbnetAnalyzer, AttributeWrappersAreLookedThroughAndBodiesAreNot) {
    const std::string src =
        "<Serializable>\n"
        "Public Class Outer\n"
        "    <Flags> Enum Options\n"
        "        None = 0\n"
        "    End Enum\n"
        "    <Obsolete> Public Class Inner\n"
        "        Sub Work()\n"
        "            Dim f = Function(x) x\n"
        "        End Sub\n"
        "    End Class\n"
        "    <DebuggerStepThrough> Private Sub Helper()\n"
        "    End Sub\n"
        "    Private _count As Integer\n"
        "    Public Event Changed As EventHandler\n"
        "    Public Const Max As Integer = 1\n"
        "    Public Property Value As Integer\n"
        "        Get\n"
        "            Return 1\n"
        "        End Get\n"
        "        Set(v As Integer)\n"
        "        End Set\n"
        "    End Property\n"
        "End Class\n";
    const std::optional<std::string> outer = "Outer";
    const Outline expected = {
        {"Outer", "Class", none},
        {"Options", "Enum", outer},
        {"Inner", "Class", outer},
        {"Work", "Method", "Inner"},
        {"Helper", "Method", outer},
        {"Value", "Property", outer},
    };
    EXPECT_EQ(outline(symbols_of(src)), expected);
}

// Not through symbols_of, which expects an error-free tree. Good comes before the broken region
// and must be found; Lost sits inside it and must not be reported.
TEST(VbnetAnalyzer, DeclarationsInsideSyntaxErrorsYieldNothing) {
    Parsed p(tree_sitter_vbnet(),
             "Public Class Good\n"
             "End Class\n"
             "Class Broken )) ((\n"
             "    Sub Lost()\n"
             "    End Sub\n");
    ASSERT_TRUE(p.ok());
    const auto symbols = vbnet().extract_symbols(p.root(), p.source(), kPath);
    ASSERT_FALSE(symbols.empty());
    EXPECT_EQ(symbols[0].name, "Good");
    for (const auto& s : symbols) EXPECT_NE(s.name, "Lost");
}

// 2000 nested namespaces: extraction must return without running out of stack, and no more than
// kMaxDeclarationDepth symbols may come back. N1 still naming N0 as parent shows nesting is
// tracked within that limit.
TEST(VbnetAnalyzer, DeeplyNestedNamespacesDoNotExhaustTheStack) {
    std::string src;
    const int depth = 2000;
    for (int i = 0; i < depth; ++i) src += "Namespace N" + std::to_string(i) + "\n";
    for (int i = 0; i < depth; ++i) src += "End Namespace\n";
    Parsed p(tree_sitter_vbnet(), src);
    ASSERT_TRUE(p.ok());
    const auto symbols = vbnet().extract_symbols(p.root(), p.source(), kPath);
    EXPECT_FALSE(symbols.empty());
    EXPECT_LE(symbols.size(), kMaxDeclarationDepth);
    EXPECT_EQ(symbols[1].parent, std::optional<std::string>("N0"));
}

TEST(VbnetAnalyzer, ImportsTakeTheNamespaceAndTheTrimmedStatement) {
    const auto imports = imports_of(
        "Option Strict On\n"
        "Imports System.Text\n"
        "  Imports Con = System.Console  \n"
        "imports System.IO\n"
        "Imports <xmlns:ns=\"http://example.com\">\n"
        "Imports System.Collections.Generic.List(Of Integer)\n"
        "Namespace App\n"
        "End Namespace\n");
    ASSERT_EQ(imports.size(), 5u);
    const std::vector<std::tuple<std::string, std::string, std::uint64_t>> expected = {
        {"Imports System.Text", "System.Text", 2},
        {"Imports Con = System.Console", "System.Console", 3},
        {"imports System.IO", "System.IO", 4},
        // No namespace: the text after the keyword.
        {"Imports <xmlns:ns=\"http://example.com\">", "<xmlns:ns=\"http://example.com\">", 5},
        {"Imports System.Collections.Generic.List(Of Integer)", "System.Collections.Generic.List(Of Integer)", 6},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(imports[i].statement, std::get<0>(expected[i]));
        EXPECT_EQ(imports[i].module, std::get<1>(expected[i]));
        EXPECT_EQ(imports[i].line, std::get<2>(expected[i]));
        EXPECT_EQ(imports[i].file, kPath);
    }
}

TEST(VbnetAnalyzer, ImportWithoutNamespaceKeepsAnUnusualKeywordSpelling) {
    // Only "Imports " and "imports " are stripped.
    const auto imports = imports_of("IMPORTS <xmlns:a=\"x\">\n");
    ASSERT_EQ(imports.size(), 1u);
    // Because "IMPORTS " is not stripped, the module is the whole statement text.
    EXPECT_EQ(imports[0].module, "IMPORTS <xmlns:a=\"x\">");
}

// Console.WriteLine, CInt, CStr, String.Format, Task.Run and DirectCast are dropped as built-ins,
// while bare Format is kept, so String.Format matches together with its receiver. AddressOf Work
// is a reference, not a call.
TEST(VbnetAnalyzer, CallTargetsAndBuiltins) {
    const std::string src =
        "Module M\n"
        "    Sub Run()\n"
        "        repo.Save(order)\n"
        "        Console.WriteLine(x)\n"
        "        Dim n = CInt(s) + CStr(t)\n"
        "        Dim f = String.Format(\"{0}\", 1)\n"
        "        Format(x)\n"
        "        Task.Run(AddressOf Work)\n"
        "        Me.Refresh()\n"
        "        app.Services.Start()\n"
        "        Dim v = Parse(Of Integer)(s)\n"
        "        items.Cast(Of String)().ToList()\n"
        "        Dim e = Result(Of Integer).Create()\n"
        "        customer?.Notify()\n"
        "        Dim l = Helper(Compute(1))\n"
        "        Dim d = DirectCast(o, Foo)\n"
        "    End Sub\n"
        "End Module\n";
    // A receiver is kept for a plain identifier or Me; a chained object, a call or a generic type
    // name leaves none. An outer call is listed before the calls inside it, so ToList precedes
    // Cast and Helper precedes Compute.
    const CallList expected = {
        {"Run", "Save", "repo"},
        {"Run", "Format", none},
        {"Run", "Refresh", "Me"},
        {"Run", "Start", none},  // the object is itself a member access
        {"Run", "Parse", none},
        {"Run", "ToList", none},
        {"Run", "Cast", "items"},
        {"Run", "Create", none},
        {"Run", "Notify", "customer"},
        {"Run", "Helper", none},
        {"Run", "Compute", none},
    };
    const auto calls = calls_of(src);
    EXPECT_EQ(call_list(calls), expected);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].line, 3u);
    EXPECT_EQ(calls[0].file, kPath);
}

// A callee that is neither a name nor a member access keeps its raw text, cut at the last dot.
// "(handlers.First)" gives receiver "(handlers" and callee "First)", and "(handler)" has no dot,
// so it is all callee.
TEST(VbnetAnalyzer, OtherTargetsAreSplitAtTheirLastDot) {
    const auto calls = calls_of(
        "Module M\n"
        "    Sub Run()\n"
        "        Dim a = (handlers.First)(1)\n"
        "        Dim b = (handler)(2)\n"
        "    End Sub\n"
        "End Module\n");
    const CallList expected = {
        {"Run", "First)", "(handlers"},
        {"Run", "(handler)", none},
    };
    EXPECT_EQ(call_list(calls), expected);
}

// The caller is the method, constructor or operator around the call: Init and the lambda's call
// belong to New, and Merge belongs to the operator named "+". An attribute's call goes to the
// declaration it stands on, while calls in a field initialiser or a property getter report
// <module>.
TEST(VbnetAnalyzer, CallersAreMethodsAndConstructorsButNotProperties) {
    const std::string src =
        "Public Class Customer\n"
        "    Private _id As Integer = NextId()\n"
        "    <Audit(Level())>\n"
        "    Public Sub New()\n"
        "        Init()\n"
        "        Dim f = Sub()\n"
        "                    Lambda()\n"
        "                End Sub\n"
        "    End Sub\n"
        "    Public Function GetName() As String\n"
        "        Return Lookup(_id)\n"
        "    End Function\n"
        "    Public ReadOnly Property Name As String\n"
        "        Get\n"
        "            Return Fetch()\n"
        "        End Get\n"
        "    End Property\n"
        "    Public Shared Operator +(a As Customer, b As Customer) As Customer\n"
        "        Return Merge(a, b)\n"
        "    End Operator\n"
        "End Class\n";
    const CallList expected = {
        {"<module>", "NextId", none},
        {"New", "Level", none},  // attributes belong to the declaration they stand on
        {"New", "Init", none},
        {"New", "Lambda", none},
        {"GetName", "Lookup", none},
        {"<module>", "Fetch", none},
        {"+", "Merge", none},
    };
    EXPECT_EQ(call_list(calls_of(src)), expected);
}

// Built by hand because the open "((" leaves an error. The search accepts Save anywhere in the
// list, whatever else the error region yields.
TEST(VbnetAnalyzer, CallsInsideSyntaxErrorsAreStillFound) {
    Parsed p(tree_sitter_vbnet(),
             "Module M\n"
             "    Sub Run()\n"
             "        Dim x = ((\n"
             "        Save(1)\n"
             "    End Sub\n"
             "End Module\n");
    ASSERT_TRUE(p.ok());
    const auto calls = vbnet().extract_calls(p.root(), p.source(), kPath);
    bool found = false;
    for (const auto& c : calls) found = found || c.callee == "Save";
    EXPECT_TRUE(found);
}

// Code in the styles of desktop applications: XML literals and axes, type
// characters, one-line lambdas holding an If, loops closed by one Next, a bare End.
// Each declaration and each call inside these constructs is still seen.
TEST(VbnetAnalyzer, DeclarationsAndCallsAmongXmlLambdasAndTypeCharacters) {
    // Describe sits in an embedded expression nested inside another, and both branches of the
    // one-line If are seen. xel.@value and doc.<item> are XML axes, not calls, and CDbl is a
    // built-in. Controls.Cast(Of Button) counts as a call with receiver Controls, though it has no
    // argument list.
    const std::string src =
        "Public Module Report\n"
        "    Function Build(items As List(Of Item)) As XElement\n"
        "        Dim doc = <report count=<%= items.Count %> note='a \"b\"'>\n"
        "                      <%= From i In items Select <item><%= Describe(i) %></item> %>\n"
        "                  </report>\n"
        "        Dim total# = 0\n"
        "        For Each xel In doc.<item>\n"
        "            total# = total# + CDbl(xel.@value) + Weight(xel.@<w:kg>)\n"
        "        Next\n"
        "        AddHandler Me.Closed, Sub() If total# > 0 Then Publish(doc) Else Discard()\n"
        "        Return doc\n"
        "    End Function\n"
        "    Sub Grid(n%)\n"
        "        For i = 0 To n%\n"
        "            For j = 0 To n%\n"
        "                Store(i, j)\n"
        "            Next j, i\n"
        "        Dim cs = Controls.Cast(Of Button)\n"
        "        End\n"
        "    End Sub\n"
        "End Module\n";
    const Outline symbols = {
        {"Report", "Module", none},
        {"Build", "Method", std::optional<std::string>("Report")},
        {"Grid", "Method", std::optional<std::string>("Report")},
    };
    // Only the module and its two methods are declarations; lambdas and loop variables add
    // nothing.
    EXPECT_EQ(outline(symbols_of(src)), symbols);
    const CallList calls = {
        {"Build", "Describe", none},
        {"Build", "Weight", none},
        {"Build", "Publish", none},
        {"Build", "Discard", none},
        {"Grid", "Store", none},
        {"Grid", "Cast", std::optional<std::string>("Controls")},
    };
    EXPECT_EQ(call_list(calls_of(src)), calls);
}

// A file in a legacy 8-bit encoding: bytes that are not UTF-8 inside names. The
// statements around them and the enclosing method survive; a declaration whose
// name cannot be read yields nothing.
TEST(VbnetAnalyzer, BytesThatAreNotUtf8StayInsideTheirStatement) {
    // Built by hand, with bytes that are not UTF-8 inside identifiers. Size and Tail are entered
    // but the Sub whose own name holds such bytes is not, and Scale is still credited to Size.
    Parsed p(tree_sitter_vbnet(),
             "Public Module Units\n"
             "    Function Size(v As Double) As Double\n"
             "        Dim l\xe4nge = v * 2\n"
             "        Dim \xfc\x62rig = l\xe4nge Mod 10\n"
             "        Return Scale(l\xe4nge)\n"
             "    End Function\n"
             "    Sub Gr\xf6\xdf\x65()\n"
             "    End Sub\n"
             "    Sub Tail()\n"
             "    End Sub\n"
             "End Module\n");
    ASSERT_TRUE(p.ok());
    const Outline symbols = {
        {"Units", "Module", none},
        {"Size", "Method", std::optional<std::string>("Units")},
        {"Tail", "Method", std::optional<std::string>("Units")},
    };
    EXPECT_EQ(outline(vbnet().extract_symbols(p.root(), p.source(), kPath)), symbols);
    const CallList calls = {{"Size", "Scale", none}};
    EXPECT_EQ(call_list(vbnet().extract_calls(p.root(), p.source(), kPath)), calls);
}

// An XML element that is never closed: its text stops before the End Sub line, so
// the error stays inside the method and the declarations after it are found.
TEST(VbnetAnalyzer, AnUnclosedXmlElementDoesNotSwallowTheRestOfTheFile) {
    Parsed p(tree_sitter_vbnet(),
             "Public Class Page\n"
             "    Sub Render()\n"
             "        Dim x = <div>\n"
             "        Save(x)\n"
             "    End Sub\n"
             "    Function Title() As String\n"
             "        Return Lookup(\"title\")\n"
             "    End Function\n"
             "End Class\n");
    ASSERT_TRUE(p.ok());
    // Confirms the parse did fail, so what follows checks recovery rather than a clean tree.
    EXPECT_TRUE(ts_node_has_error(p.root()));
    const Outline symbols = {
        {"Page", "Class", none},
        {"Render", "Method", std::optional<std::string>("Page")},
        {"Title", "Method", std::optional<std::string>("Page")},
    };
    // Render and the Title after the broken element are both found, each with Page as parent.
    EXPECT_EQ(outline(vbnet().extract_symbols(p.root(), p.source(), kPath)), symbols);
}
