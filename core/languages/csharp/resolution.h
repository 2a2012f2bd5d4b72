#pragma once
// C#: analyzer.cpp extracts symbols, imports and call sites; type_facts.{h,cpp} write a
// file's types, declarations and typed calls for the typed mode; resolution.{h,cpp} are the
// .NET rules for the typed resolver (typed/rules.h), which VB.NET's files follow as well.
// Project files and assembly maps are in dotnet/.
//
// How the typed resolver looks up the names of C# and VB.NET, which share one set of
// namespaces: namespaces around a file and brought in by using (Imports) directives,
// aliases, `using static`, nested types, partial types, projects, overloads by argument
// count. The rules are defined in csharp/resolution.cpp; what VB.NET adds (modules, whose
// members are seen unqualified) in vbnet/resolution.cpp.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "typed/rules.h"

namespace tessaron {

std::unique_ptr<typed::LanguageRules> make_dotnet_rules(typed::Resolver& core);

class DotnetRules final : public typed::LanguageRules {
public:
    using LanguageRules::LanguageRules;
    using Value = typed::Value;

    std::string scope_key(const FileFacts& facts) const override;
    void index_files() override;
    bool take_type(std::uint32_t file, const TypedType& type) override;
    std::uint32_t own_type(std::uint32_t file, std::uint32_t type) const override { return csharp_own(file, type); }
    void index_declarations() override {
        index_csharp_overloads();
        index_vbnet_spellings();
    }

    Value name(std::uint32_t file, std::string_view name, int depth) override { return csharp_name(file, name, depth); }
    std::string_view spelling(std::string_view name) const override;
    Value type(std::uint32_t file, std::string_view text, int depth) override;
    Value first_step(std::uint32_t file, std::string_view step, int depth) override;
    Value field(const Value& v, std::string_view name, bool called, int depth) override;
    Value class_member(std::uint32_t type, std::string_view name, int depth) override {
        return csharp_static_member(type, name, depth);
    }

    void implementations(std::uint32_t interface, const std::vector<std::string_view>& methods,
                         std::vector<std::uint32_t>& found) override;
    void function_call(std::uint32_t file, NodeIndex from, const TypedCall& call, const Value& owner,
                       std::uint32_t declaration, bool single_step) override;
    std::uint32_t interface_overload(std::uint32_t declaration, const TypedCall& call) const override {
        return csharp_overload(declaration, call.arguments);
    }

private:
    // ------------------------------------------------------------ C# (csharp/resolution.cpp)

    void index_csharp_namespaces();
    bool merge_csharp_part(typed::Scope& scope, std::uint32_t file, const TypedType& part);
    const typed::FileInfo& csharp_usings(std::uint32_t file, int depth);
    void index_csharp_projects();
    std::uint32_t csharp_own(std::uint32_t file, std::uint32_t type) const;
    // How far a project is from another through project references: 0 for itself, 1 for
    // a project it references, ...; kNone when it does not reach it.
    std::uint32_t project_distance(std::uint32_t from, std::uint32_t to) const;
    Value csharp_named(std::uint32_t file, const typed::Named& n, int depth);
    Value csharp_name(std::uint32_t file, std::string_view name, int depth);
    Value csharp_written_name(std::uint32_t file, std::string_view name, int depth);
    Value csharp_path(std::uint32_t file, std::string_view text, int depth);
    Value csharp_nested(std::uint32_t type, std::string_view name);
    Value csharp_type(std::uint32_t file, std::string_view text, int depth);
    Value csharp_static_member(std::uint32_t type, std::string_view name, int depth);
    Value csharp_member_name(std::uint32_t file, std::string_view step, int depth);
    void index_csharp_overloads();
    std::uint32_t csharp_overload(std::uint32_t declaration, std::uint32_t arguments) const;
    bool is_csharp_constructor(std::uint32_t declaration) const;

    // ------------------------------------------------------------ VB.NET (vbnet/resolution.cpp)

    // A type about to be indexed in a file: a module is listed with its namespace's.
    void note_vbnet_module(std::uint32_t file, const TypedType& type);
    Value vbnet_module_member(std::uint32_t file, std::string_view name, int depth);
    // Every name the .NET files declare, by its spelling in lower case (the first met).
    void index_vbnet_spellings();

    struct DotnetFile {
        // The scopes of the file's namespace and of each namespace around it, innermost
        // first, the global one last; those its using directives bring in; the types of its
        // `using static` directives.
        std::vector<std::uint32_t> namespaces;
        std::vector<std::uint32_t> using_scopes;
        std::vector<std::uint32_t> using_statics;
        bool vbnet = false;
    };
    std::vector<DotnetFile> dotnet_files_;  // per file
    // Namespace name -> scope; the types merged from partial parts.
    typed::NameMap csharp_namespaces_;
    std::deque<TypedType> merged_;
    std::vector<std::uint32_t> csharp_project_;  // per file: its project, kNone for none or another language
    // Per project: the projects it references, directly or not, with their distance.
    std::vector<std::unordered_map<std::uint32_t, std::uint32_t>> project_reaches_;
    // A name in lower case -> the first declared spelling of it (VB.NET compares names so).
    std::unordered_map<std::string, std::string_view> vbnet_spellings_;
    std::unordered_map<std::string, std::uint32_t> vbnet_namespaces_;  // a namespace's name in lower case -> its scope
    // A type found by name -> its namesakes declared in other projects.
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> csharp_namesakes_;
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> vbnet_modules_;  // scope -> its VB.NET modules
};

}  // namespace tessaron
