/*
 * Tests the project-file reader. read_project takes the project text and its path and returns the
 * project's name, root namespace, project references and package references. The attribute_value
 * and element_text helpers are tested on their own. As the cases show, the reader works by text
 * search rather than by full XML parsing, so its exact results on malformed input are pinned:
 * unclosed elements, start tags sharing one '>', quotes in odd places, and attribute names found
 * inside longer names. The last test checks that tens of thousands of unclosed elements are all
 * read.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dotnet/project.h"

using namespace tessaron;

namespace {
using Packages = std::vector<std::pair<std::string, std::string>>;
using Strings = std::vector<std::string>;
}  // namespace

// ProjectReference backslashes become forward slashes, and either quote kind works. A Version
// child stands in when there is no Version attribute. Whitespace around the RootNamespace text is
// trimmed.
TEST(DotnetProject, ReadsATypicalProject) {
    const std::string text = R"(<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup>
    <TargetFramework>net8.0</TargetFramework>
    <RootNamespace>
      Acme.Web
    </RootNamespace>
  </PropertyGroup>
  <ItemGroup>
    <ProjectReference Include="..\Acme.Core\Acme.Core.csproj" />
    <ProjectReference Include='../Shared/Shared.csproj'></ProjectReference>
    <PackageReference Include="Newtonsoft.Json" Version="13.0.1" />
    <PackageReference Include="Serilog">
      <Version>3.1.1</Version>
    </PackageReference>
  </ItemGroup>
</Project>
)";
    const ProjectFile p = read_project(text, "src/Acme.Web/Acme.Web.csproj");
    EXPECT_EQ(p.name, "Acme.Web");
    EXPECT_EQ(p.root_namespace, "Acme.Web");
    EXPECT_EQ(p.project_references, (Strings{"../Acme.Core/Acme.Core.csproj", "../Shared/Shared.csproj"}));
    EXPECT_EQ(p.package_references, (Packages{{"Newtonsoft.Json", "13.0.1"}, {"Serilog", "3.1.1"}}));
}

// The name is the file name without its last extension. A file name that is only an extension,
// ".csproj", is kept whole, and a path without an extension gives its last component. A byte that
// is not valid UTF-8 comes back as the replacement sequence shown.
TEST(DotnetProject, NameIsTheStemOfThePath) {
    const std::pair<std::string, std::string> cases[] = {
        {"src/App/App.csproj", "App"},
        {"Legacy.vbproj", "Legacy"},
        {"src/My.Company.App.csproj", "My.Company.App"},
        {"src/.csproj", ".csproj"},
        {"src/App", "App"},
        {"src/\xFF" "App.csproj", "\xEF\xBF\xBD" "App"},
    };
    // "<Project />" holds no elements, so each case shows the defaults: the stem doubles as the
    // root namespace and both reference lists are empty.
    for (const auto& [path, stem] : cases) {
        const ProjectFile p = read_project("<Project />", path);
        EXPECT_EQ(p.name, stem) << path;
        EXPECT_EQ(p.root_namespace, stem) << path << ": without RootNamespace the stem stands in";
        EXPECT_TRUE(p.project_references.empty());
        EXPECT_TRUE(p.package_references.empty());
    }
}

// The element must be spelled exactly RootNamespace, carry no attributes, be closed, and hold
// non-blank text. Otherwise the stem, App, is used. Only the first plain element is looked at,
// even when its text is blank.
TEST(DotnetProject, RootNamespaceOnlyFromAPlainNonBlankElement) {
    const std::pair<std::string, std::string> cases[] = {
        {"<RootNamespace>Acme.Api</RootNamespace>", "Acme.Api"},
        {"<RootNamespace>  \n\t </RootNamespace>", "App"},
        {"<RootNamespace></RootNamespace>", "App"},
        {"<RootNamespace Condition=\"'$(X)'=='1'\">Acme.Cond</RootNamespace>", "App"},
        {"<RootNamespace />", "App"},
        {"<RootNamespace>Acme.Open", "App"},
        {"<rootnamespace>acme</rootnamespace>", "App"},
        {"<RootNamespace>First</RootNamespace><RootNamespace>Second</RootNamespace>", "First"},
        // Only the first plain element counts, even when it is blank.
        {"<RootNamespace> </RootNamespace><RootNamespace>Second</RootNamespace>", "App"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(read_project("<Project>" + text + "</Project>", "App.csproj").root_namespace, expected) << text;
}

// Only Include gives a project reference, and Update is ignored. Unlike a package, an empty
// Include still yields a reference, the empty string. A start tag with no closing '>' yields
// nothing.
TEST(DotnetProject, ProjectReferences) {
    const std::pair<std::string, Strings> cases[] = {
        {R"(<ProjectReference Include="..\..\lib\Core.csproj" />)", {"../../lib/Core.csproj"}},
        {R"(<ProjectReference Include='..\Core\Core.csproj'/>)", {"../Core/Core.csproj"}},
        {R"(<ProjectReference Update="..\Core.csproj" />)", {}},
        {R"(<ProjectReference Include="A.csproj"><Private>false</Private></ProjectReference>
            <ProjectReference Include="B.csproj" />)",
         {"A.csproj", "B.csproj"}},
        {R"(<ProjectReference Include="" />)", {""}},
        {R"(<ProjectReference Include="A.csproj")", {}},
        {R"(<ProjectReference>)", {}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(read_project(text, "App.csproj").project_references, expected) << text;
}

// An empty Include drops the package, and a missing version gives an empty string. A non-empty
// Version attribute wins over a child. Otherwise the child's text, trimmed, is used, but only if
// the child has no attributes and stands before the element's closing tag. In the shared-'>' case,
// A's attribute window runs past B's start, so A finds B's Version="2".
TEST(DotnetProject, PackageReferences) {
    const std::pair<std::string, Packages> cases[] = {
        {R"(<PackageReference Include="A" Version="1.0" />)", {{"A", "1.0"}}},
        {R"(<PackageReference Include='A' Version='1.0'/>)", {{"A", "1.0"}}},
        {R"(<PackageReference Include='A' Version="2.0" />)", {{"A", "2.0"}}},
        {R"(<PackageReference Update="A" Version="1.0" />)", {}},
        {R"(<PackageReference Include="" Version="1.0" />)", {}},
        {R"(<PackageReference Include="A" />)", {{"A", ""}}},
        {R"(<PackageReference Include="A"><Version> 3.1.1 </Version></PackageReference>)", {{"A", "3.1.1"}}},
        {R"(<PackageReference Include="A" Version=""><Version>4.0</Version></PackageReference>)", {{"A", "4.0"}}},
        {R"(<PackageReference Include="A" Version="1.0"><Version>2.0</Version></PackageReference>)", {{"A", "1.0"}}},
        // A self-closing element has no children: a later element's Version child is not its own.
        {R"(<PackageReference Include="A" />
            <PackageReference Include="B"><Version>2.0</Version></PackageReference>)",
         {{"A", ""}, {"B", "2.0"}}},
        // The version window ends at the element's own closing tag.
        {R"(<PackageReference Include="A"></PackageReference>
            <PackageReference Include="B"><Version>2.0</Version></PackageReference>)",
         {{"A", ""}, {"B", "2.0"}}},
        {R"(<PackageReference Include="A"><PrivateAssets>all</PrivateAssets></PackageReference>)", {{"A", ""}}},
        {R"(<PackageReference Include="A"><Version Condition="x">1</Version></PackageReference>)", {{"A", ""}}},
        {R"(<PackageReference Include="A"><Version>1</Version>)", {{"A", ""}}},
        // A closing tag inside the start tag (in an attribute value) leaves no window for a child.
        {R"(<PackageReference Include="A" Note="</PackageReference>"><Version>1</Version></PackageReference>)",
         {{"A", ""}}},
        {R"(<PackageReference Include="A" Version="1.0")", {}},
        {R"(<PackageReference Include="A" Version="1.0" /><PackageReference Include="B" Version="2.0" />)",
         {{"A", "1.0"}, {"B", "2.0"}}},
        // Unclosed elements: each window runs to the next closing tag, over later elements.
        {R"(<PackageReference Include="A"><PackageReference Include="B"><Version>3</Version></PackageReference>)",
         {{"A", "3"}, {"B", "3"}}},
        {R"(<PackageReference Include="A"><Version>1</Version><PackageReference Include="B"><Version>2</Version>)"
         R"(</PackageReference>)",
         {{"A", "1"}, {"B", "2"}}},
        // Start tags sharing one '>': each reads its attributes from its own start onwards.
        {R"(<PackageReference Include="A" <PackageReference Include='B' Version="2">)", {{"A", "2"}, {"B", "2"}}},
        // A Version attribute inside the Include value is part of the name, not a version.
        {R"(<PackageReference Include="A Version='1'" />)", {{"A Version='1'", ""}}},
        {R"(<PackageReference Version="2 Include='B'" />)", {{"B", ""}}},
        // A quote that closes past the tag's end gives no value from that quote kind.
        {R"(<PackageReference Include="A><PackageReference Include='B'>")", {{"B", ""}}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(read_project(text, "App.csproj").package_references, expected)
            << text;
}

// attribute_value first looks for Name=" anywhere in the tag, then for Name='. No space is allowed
// around '=', names are case sensitive, and the value is returned raw, with entities such as &amp;
// left as written. The result is converted to a string here so it can be compared with the
// expected optional.
TEST(DotnetProject, AttributeValueSearch) {
    struct Case {
        std::string tag, attribute;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {R"(<P Include="A.B" />)", "Include", "A.B"},
        {R"(<P Include='A.B' />)", "Include", "A.B"},
        {R"(<P Include=" spaced &amp; raw " />)", "Include", " spaced &amp; raw "},
        {R"(<P Include = "A" />)", "Include", std::nullopt},
        {R"(<P include="A" />)", "Include", std::nullopt},
        {R"(<P Include="" />)", "Include", ""},
        // An unclosed double-quoted value falls back to the single-quoted form.
        {R"(<P Include="A Include='B' >)", "Include", "B"},
        {R"(<P Include="A >)", "Include", std::nullopt},
        // The double-quoted form is looked for first, wherever it stands.
        {R"(<P Include='A' Include="B" />)", "Include", "B"},
        // A plain substring search: a longer attribute name ending in the wanted one matches.
        {R"(<P PrivateInclude="X" Include="Y" />)", "Include", "X"},
    };
    for (const auto& c : cases) {
        const auto got = attribute_value(c.tag, c.attribute);
        EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.expected) << c.tag;
    }
}

// element_text finds the first <B> start tag without attributes and its next </B>, then trims the
// text between. A stray closing tag before it is skipped, and a closing tag in other case does not
// match. Whitespace-only text, including a line break, gives no value, and so does empty input.
TEST(DotnetProject, ElementTextSearch) {
    EXPECT_EQ(element_text("<a><B> x y </B></a>", "B"), std::optional<std::string_view>("x y"));
    EXPECT_EQ(element_text("<B>first</B><B>second</B>", "B"), std::optional<std::string_view>("first"));
    EXPECT_EQ(element_text("</B><B>after</B>", "B"), std::optional<std::string_view>("after"));
    EXPECT_FALSE(element_text("<B x='1'>v</B>", "B"));
    EXPECT_FALSE(element_text("<B>v</b>", "B"));
    EXPECT_FALSE(element_text("<B>\r\n</B>", "B"));
    EXPECT_FALSE(element_text("", "B"));
}

// Every package element's window runs to the one shared closing tag, so each of the 33000 takes
// the trimmed version 9. Every project start tag runs to the final '>', so each is read with its
// own Include.
TEST(DotnetProject, ManyUnclosedReferencesAreAllRead) {
    // Tens of thousands of unclosed elements sharing one Version child and closing tag,
    // and as many start tags sharing one '>': each is read as the small cases above say.
    constexpr int n = 33'000;
    std::string packages, projects;
    Packages expected_packages;
    std::vector<std::string> expected_projects;
    for (int i = 0; i < n; ++i) {
        const std::string name = "P" + std::to_string(i);
        // Each start tag is left unclosed; only the final closing tag follows all of them.
        packages += "<PackageReference Include=\"" + name + "\">";
        expected_packages.emplace_back(name, "9");
        // None of these start tags gets a '>' until the very end.
        projects += "<ProjectReference Include=\"" + name + "\" ";
        expected_projects.push_back(name);
    }
    packages += "<Version> 9 </Version></PackageReference>";
    projects += ">";
    EXPECT_EQ(read_project(packages, "App.csproj").package_references, expected_packages);
    EXPECT_EQ(read_project(projects, "App.csproj").project_references, expected_projects);
}
