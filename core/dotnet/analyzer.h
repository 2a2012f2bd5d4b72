#pragma once
// What the C# and VB.NET analyzers share: a namespace import names the files the imports
// phase finds for the namespace, a bare name may call a member of the enclosing type, and
// the typed mode follows one set of .NET rules (languages/csharp/resolution.h) for both.

#include <string>
#include <string_view>
#include <vector>

#include "languages/csharp/resolution.h"
#include "languages/imports.h"
#include "languages/mod.h"

namespace tessaron {

class DotnetAnalyzer : public LanguageAnalyzer {
public:
    void resolve_import(ImportLookup& lookup, std::string_view /*file*/, const ImportStatement& import,
                        std::vector<std::string>& out) const override {
        lookup.dotnet_namespace_files(import.module, out);
    }
    bool calls_members_by_bare_name() const override { return true; }
    bool has_type_facts() const override { return true; }
    ResolutionRulesFactory resolution_rules() const override { return &make_dotnet_rules; }
};

}  // namespace tessaron
