// VB.NET: analyzer.cpp extracts symbols, imports and call sites; type_facts.{h,cpp} write a
// file's types, declarations and typed calls in C#'s terms; its files follow the .NET rules
// of csharp/resolution.h, and this file holds what VB.NET adds to them: modules, whose
// members a file of their namespace or importing it sees without qualification.

#include "languages/csharp/resolution.h"

namespace tessaron {

using namespace typed;

void DotnetRules::note_vbnet_module(std::uint32_t file, const TypedType& type) {
    if (type.module) vbnet_modules_[files_[file].scope].push_back(static_cast<std::uint32_t>(types_.size()));
}

// A name no type or namespace of a VB.NET file's scope gives: a member of a module of
// the file's namespaces or of an imported one, declared in the file's own project, else
// in the nearest project it references.
Value DotnetRules::vbnet_module_member(std::uint32_t file, std::string_view name, int depth) {
    if (depth > kMaxDepth) return unknown();
    Value best = external();
    std::uint32_t best_distance = kNone;
    for (const auto* scopes : {&dotnet_files_[file].namespaces, &dotnet_files_[file].using_scopes})
        for (const std::uint32_t scope : *scopes) {
            const auto modules = vbnet_modules_.find(scope);
            if (modules == vbnet_modules_.end()) continue;
            for (const std::uint32_t type : modules->second) {
                const std::uint32_t distance = project_distance(csharp_project_[file], csharp_project_[types_[type].file]);
                if (distance >= best_distance) continue;
                const Value m = csharp_static_member(csharp_own(file, type), name, depth + 1);
                if (m.kind == Kind::External || m.kind == Kind::Unknown) continue;
                if (distance == 0) return m;
                best = m, best_distance = distance;
            }
        }
    return best;
}
}  // namespace tessaron
