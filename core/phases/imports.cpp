#include "phases/imports.h"
#include "phases/go_module.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "dotnet/assembly.h"
#include "files.h"
#include "dotnet/project.h"
#include "languages/imports.h"
#include "languages/typescript/modules.h"
#include "languages/walk.h"
#include "text.h"

namespace tessaron {

namespace {

using TextSet = std::unordered_set<std::string, BuiltinHash, std::equal_to<>>;
using PathLists = std::unordered_map<std::string, std::vector<std::string>, BuiltinHash, std::equal_to<>>;

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string_view file_name(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<std::string> go_module_of(std::string_view text) {
    while (!text.empty()) {
        const auto newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trim_unicode_whitespace(line);
        if (starts_with(line, "module ")) return std::string(trim_unicode_whitespace(line.substr(7)));
    }
    return std::nullopt;
}

namespace {

class ImportResolver final : public ImportLookup {
public:
    ImportResolver(const AnalysisConfig& config, AnalysisContext& context) : config_(config), context_(context) {
        for (const auto& node : context.graph.nodes())
            if (const auto* file = std::get_if<FileNode>(&node)) {
                if (known_files_.insert(file->path).second) files_.push_back(file->path);
            }
        for (const SourceFile& source : context.files)
            disk_paths_.emplace(std::get<FileNode>(context.graph.node(source.node)).path, source.disk_path);
    }

    void project_pass() {
        for (const auto& path : files_) {
            if (!ends_with(path, ".csproj") && !ends_with(path, ".vbproj")) continue;
            const auto text = read_utf8(path);
            if (!text) continue;
            const ProjectFile project = read_project(*text, path);
            assemblies_.register_project(project.root_namespace, path);
            project_dirs_.emplace(std::string(parent_dir(path)), std::nullopt);
            const std::string_view dir = parent_dir(path);
            for (const auto& reference : project.project_references) {
                const std::string joined = starts_with(reference, "/") ? reference : under(dir, reference);
                context_.graph.add_project_reference(ProjectReference{path, normalize_path(joined), "ProjectReference"});
            }
            for (const auto& [package, version] : project.package_references)
                context_.graph.add_package_reference(PackageReference{path, package, version});
        }
    }

    void build_indexes() {
        // Every go.mod that declares a module roots that module at its folder; the
        // first one in node order wins when two declare the same module path.
        for (const auto& path : files_) {
            if (file_name(path) != "go.mod") continue;
            const auto text = read_utf8(path);
            if (!text) continue;
            if (auto module = go_module_of(*text)) go_modules_.try_emplace(std::move(*module), parent_dir(path));
        }
        for (const auto& path : files_) {
            if (!go_modules_.empty() && ends_with(path, ".go")) go_package_dirs_[std::string(parent_dir(path))].push_back(path);
            files_by_name_[std::string(file_name(path))].push_back(path);
        }
    }

    void source_pass() {
        std::vector<std::string> targets;
        for (const FileFacts& facts : context_.parsed_files) {
            poll_stop(context_.stop);
            if (!facts.analyzer || !facts.analyzer->is_enabled()) continue;
            std::optional<NodeIndex> from;  // the file's node, found at its first import
            const auto add = [&](std::string_view target, const ImportStatement& import) {
                if (target == facts.path) return;
                if (!from) from = context_.graph.file_node(facts.path);
                context_.graph.add_file_import(*from, target, import.statement);
            };
            for (const ImportStatement& import : facts.imports) {
                targets.clear();
                facts.analyzer->resolve_import(*this, facts.path, import, targets);
                for (const std::string& target : targets) add(target, import);
            }
        }
    }

    bool known(std::string_view path) const override { return known_files_.contains(path); }

    const ScriptModules* script_modules() override {
        if (config_.call_resolution != CallResolution::Typed) return nullptr;
        if (!context_.script_modules)
            context_.script_modules = std::make_shared<const ScriptModules>(
                files_, [&](std::string_view path) { return read_utf8(path); });
        return context_.script_modules.get();
    }

    const std::vector<std::string>* files_named(std::string_view name) const override {
        const auto list = files_by_name_.find(name);
        return list == files_by_name_.end() ? nullptr : &list->second;
    }

private:

    // The text of a file the walk found, read by its on-disk name; absent when it
    // cannot be read, is no longer within the size limit, or is not UTF-8.
    std::optional<std::string> read_utf8(std::string_view path) const {
        const auto disk = disk_paths_.find(path);
        if (disk == disk_paths_.end()) return std::nullopt;
        std::string text;
        if (!context_.root.read(disk->second, config_.max_file_size, text) || !is_valid_utf8(text)) return std::nullopt;
        return text;
    }

    // The files a Go import names when it is a package of the repository's own modules:
    // every file of the package directory (null for any other import). The module is the
    // one with the longest path equal to the import or followed in it by "/"; the rest of
    // the import is a folder below that module's go.mod.
public:
    const std::vector<std::string>* go_package_files(std::string_view module) const override {
        if (go_modules_.empty() || module.find('/') == std::string_view::npos) return nullptr;
        for (std::size_t end = module.size();; --end) {
            if (end == module.size() || module[end] == '/') {
                const auto found = go_modules_.find(module.substr(0, end));
                if (found != go_modules_.end()) {
                    std::string_view rest = module.substr(end);
                    if (starts_with(rest, "/")) rest.remove_prefix(1);
                    const std::string_view root = found->second;
                    const auto dir = go_package_dirs_.find(root.empty() ? std::string(rest)
                                                           : rest.empty() ? std::string(root)
                                                                          : under(root, rest));
                    return dir != go_package_dirs_.end() ? &dir->second : nullptr;
                }
            }
            if (end == 0) return nullptr;
        }
    }

    void dotnet_namespace_files(std::string_view module, std::vector<std::string>& out) override {
        const auto& declaring = context_.namespaces.files_declaring(module);
        if (!declaring.empty()) {
            out.insert(out.end(), declaring.begin(), declaring.end());
            return;
        }
        const auto& named = context_.symbols.lookup_by_name(module);
        if (!named.empty()) {
            out.emplace_back(named.front().file);
            return;
        }
        const auto project = assemblies_.project_for_namespace(module);
        if (!project) return;
        if (!project_owners_built_) build_project_owners();
        const auto owner = project_dirs_.find(parent_dir(*project));
        if (owner != project_dirs_.end() && owner->second) out.push_back(*owner->second);
    }

private:

    bool has_symbols(std::string_view path) const {
        const auto node = context_.graph.find_node("file:" + std::string(path));
        if (!node) return false;
        for (EdgeIndex e = context_.graph.first_out(*node); e != kNoEdge; e = context_.graph.edge(e).next_out) {
            const GraphEdge& edge = context_.graph.edge(e);
            if (std::holds_alternative<DefinesEdge>(edge.payload) &&
                std::holds_alternative<SymbolNode>(context_.graph.node(edge.to)))
                return true;
        }
        return false;
    }

    // For every project directory, the first .cs or .vb file in node order whose path
    // begins with it (as text) and that declares symbols. Only the prefixes of each
    // file with the length of some project directory are probed.
    void build_project_owners() {
        project_owners_built_ = true;
        std::set<std::size_t> lengths;
        for (const auto& [dir, owner] : project_dirs_) lengths.insert(dir.size());
        std::size_t unassigned = project_dirs_.size();
        for (const auto& path : files_) {
            if (unassigned == 0) break;
            if (!ends_with(path, ".cs") && !ends_with(path, ".vb")) continue;
            if (!has_symbols(path)) continue;
            const std::string_view view = path;
            for (const std::size_t length : lengths) {
                if (length > view.size()) break;
                const auto dir = project_dirs_.find(view.substr(0, length));
                if (dir == project_dirs_.end() || dir->second) continue;
                dir->second = path;
                --unassigned;
            }
        }
    }

    const AnalysisConfig& config_;
    AnalysisContext& context_;
    TextSet known_files_;
    std::vector<std::string> files_;  // the file node paths, in node order
    AssemblyMap assemblies_;
    // Display path -> on-disk relative name, for every file of the walk.
    std::unordered_map<std::string, std::string, BuiltinHash, std::equal_to<>> disk_paths_;
    // Module path -> the folder of its go.mod ("" at the root).
    std::unordered_map<std::string, std::string, BuiltinHash, std::equal_to<>> go_modules_;
    PathLists go_package_dirs_;
    PathLists files_by_name_;
    // Project directory -> its first source file with symbols (filled on first need).
    std::unordered_map<std::string, std::optional<std::string>, BuiltinHash, std::equal_to<>> project_dirs_;
    bool project_owners_built_ = false;
};

}  // namespace

PhaseResult run_imports_phase(const AnalysisConfig& config, AnalysisContext& context) {
    ImportResolver resolver(config, context);
    resolver.project_pass();
    resolver.build_indexes();
    resolver.source_pass();
    return std::nullopt;
}

}  // namespace tessaron
