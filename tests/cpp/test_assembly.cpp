/*
 * Checks two lookup structures for .NET namespaces. NamespaceIndex records which files declare
 * each namespace; AssemblyMap maps a namespace to the project registered for its longest dotted
 * prefix.
 */
#include <gtest/gtest.h>

#include "dotnet/assembly.h"

using namespace tessaron;

// Repeated declarations are dropped, first-seen order is kept, and lookups are case-sensitive.
TEST(NamespaceIndex, ListsEachFileOnceInDeclarationOrder) {
    NamespaceIndex index;
    index.record_declaration("Acme.Core", "b.cs");
    index.record_declaration("Acme.Core", "a.cs");
    index.record_declaration("Acme.Core", "b.cs");
    index.record_declaration("Acme", "b.cs");
    EXPECT_EQ(index.files_declaring("Acme.Core"), (std::vector<std::string>{"b.cs", "a.cs"}));
    EXPECT_EQ(index.files_declaring("Acme"), (std::vector<std::string>{"b.cs"}));
    EXPECT_TRUE(index.files_declaring("acme.core").empty());
}

// A prefix counts only at a dot boundary: "Acme.We" falls back to Acme, and "AcmeTools" has no
// project.
TEST(AssemblyMap, LongestDottedPrefixWins) {
    AssemblyMap map;
    EXPECT_FALSE(map.project_for_namespace("Acme").has_value());
    map.register_project("Acme", "acme.csproj");
    map.register_project("Acme.Web", "web.csproj");
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"Acme.Web.Models", "web.csproj"}, {"Acme.Web", "web.csproj"}, {"Acme.Data", "acme.csproj"},
        {"AcmeTools", std::nullopt},       {"acme.web", std::nullopt},  {"Acme.We", "acme.csproj"},
    };
    for (const auto& [ns, project] : cases) EXPECT_EQ(map.project_for_namespace(ns), project) << ns;
    // Registering the same namespace again replaces the earlier project.
    map.register_project("Acme.Web", "later.csproj");
    EXPECT_EQ(map.project_for_namespace("Acme.Web.X"), "later.csproj");
}
