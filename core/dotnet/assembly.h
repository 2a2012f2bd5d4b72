#pragma once
// Which files declare which namespace, and which project owns which root namespace.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "languages/mod.h"

namespace tessaron {

class NamespaceIndex {
public:
    // Records that `path` declares `ns`; a path is listed once per namespace, in first-declaration order.
    void record_declaration(std::string_view ns, std::string_view path);
    // Exact, case-sensitive; empty when the namespace is unknown.
    const std::vector<std::string>& files_declaring(std::string_view ns) const;

private:
    std::unordered_map<std::string, std::vector<std::string>, BuiltinHash, std::equal_to<>> files_by_namespace_;
    std::unordered_set<std::string> recorded_;  // "{namespace}\0{path}", so a repeat costs one probe
};

class AssemblyMap {
public:
    // Inserts the pair; a root namespace registered again answers with the later project.
    void register_project(std::string_view root_namespace, std::string_view project_path);
    // The project of `ns` itself, else of its longest registered dotted prefix.
    std::optional<std::string> project_for_namespace(std::string_view ns) const;

private:
    std::unordered_map<std::string, std::string, BuiltinHash, std::equal_to<>> projects_;
};

}  // namespace tessaron
