#include "dotnet/assembly.h"

namespace tessaron {

void NamespaceIndex::record_declaration(std::string_view ns, std::string_view path) {
    std::string key;
    key.reserve(ns.size() + 1 + path.size());
    key.append(ns).push_back('\0');
    key.append(path);
    if (!recorded_.insert(std::move(key)).second) return;
    auto it = files_by_namespace_.find(ns);
    if (it == files_by_namespace_.end()) it = files_by_namespace_.emplace(std::string(ns), std::vector<std::string>{}).first;
    it->second.emplace_back(path);
}

const std::vector<std::string>& NamespaceIndex::files_declaring(std::string_view ns) const {
    static const std::vector<std::string> none;
    auto it = files_by_namespace_.find(ns);
    return it == files_by_namespace_.end() ? none : it->second;
}

void AssemblyMap::register_project(std::string_view root_namespace, std::string_view project_path) {
    projects_.insert_or_assign(std::string(root_namespace), std::string(project_path));
}

std::optional<std::string> AssemblyMap::project_for_namespace(std::string_view ns) const {
    if (projects_.empty()) return std::nullopt;
    if (auto it = projects_.find(ns); it != projects_.end()) return it->second;
    // Every qualifying key is a prefix of ns ending just before a '.', so probing the
    // prefixes of ns from the longest down finds the longest key without scanning the map.
    for (std::size_t dot = ns.rfind('.'); dot != std::string_view::npos && dot > 0; dot = ns.rfind('.', dot - 1)) {
        if (auto it = projects_.find(ns.substr(0, dot)); it != projects_.end()) return it->second;
    }
    return std::nullopt;
}

}  // namespace tessaron
