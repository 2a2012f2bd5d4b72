#include "languages/go/resolution.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "typed/paths.h"
#include "typed/rules.h"

namespace tessaron {

namespace {

using namespace typed;

// A package is every file of one folder with the same package clause; its imports name the
// repository's packages by the folder ending the import path, or packages outside it.
// Interfaces are satisfied structurally.
class GoRules final : public LanguageRules {
public:
    using LanguageRules::LanguageRules;

    std::string scope_key(const FileFacts& facts) const override {
        return std::string(directory_of(facts.path)) + "\n" + facts.types.package;
    }

    void qualify(std::uint32_t file) override {
        FileInfo& info = files_[file];
        const GoImports go_imports = go_imported_packages(info);
        for (const auto& [name, path] : info.facts->types.qualifiers) go_qualifier(info, go_imports, name, path);
    }

    // A Go package's scope is complete: any other name is a built-in one.
    Value unbound(std::uint32_t /*file*/, std::string_view /*name*/) const override { return external(); }

    // The repository's concrete types with every method of the interface.
    void implementations(std::uint32_t /*interface*/, const std::vector<std::string_view>& methods,
                         std::vector<std::uint32_t>& found) override {
        if (methods.empty()) return;
        // The candidates: the types declaring the interface's rarest method name
        // themselves (methods promoted from embedded fields are not followed here).
        const std::vector<std::uint32_t>* fewest = nullptr;
        for (const std::string_view m : methods) {
            const auto owners = method_owners_.find(m);
            if (owners == method_owners_.end()) {
                fewest = nullptr;
                break;
            }
            if (!fewest || owners->second.size() < fewest->size()) fewest = &owners->second;
        }
        if (!fewest) return;
        for (const std::uint32_t t : *fewest) {
            if (types_[t].type->shape == TypeShape::Interface || !speaks(types_[t].file)) continue;
            const bool all = std::all_of(methods.begin(), methods.end(), [&](std::string_view m) {
                return type_member(t, m, kMaxDepth - 2).kind == Kind::Func;
            });
            if (!all) continue;
            found.push_back(t);
            if (found.size() > kMaxImplementations) break;  // more are not needed to decide
        }
    }

private:
    // The folders of the files a Go file imports, each with the first of those files in import
    // order and the first that is not of an external test package ("_test"), kNone when none.
    struct GoImportedFolder {
        std::uint32_t first = kNone;
        std::uint32_t first_own = kNone;
        std::uint32_t first_position = 0;
        std::uint32_t first_own_position = 0;
    };
    using GoImports = std::unordered_map<std::string_view, GoImportedFolder, BuiltinHash, std::equal_to<>>;

    GoImports go_imported_packages(const FileInfo& info) const {
        GoImports folders;
        for (std::uint32_t position = 0; position < info.imported.size(); ++position) {
            const std::uint32_t g = info.imported[position];
            GoImportedFolder& folder = folders[directory_of(files_[g].facts->path)];
            if (folder.first == kNone) folder.first = g, folder.first_position = position;
            if (folder.first_own == kNone && !ends_with(files_[g].facts->types.package, "_test"))
                folder.first_own = g, folder.first_own_position = position;
        }
        return folders;
    }

    // An import of one of the repository's packages names its scope; any other import
    // names a package outside the repository. The package is that of the imported files whose
    // folder ends the import path (on a '/'): the first of them in import order that is a
    // package's own, else the first of them.
    void go_qualifier(FileInfo& info, const GoImports& imports, std::string_view alias, std::string_view path) {
        if (alias == "_" || alias == ".") return;
        std::uint32_t best = kNone, best_position = 0;
        bool best_own = false;
        const auto consider = [&](std::string_view dir) {
            const auto found = imports.find(dir);
            if (found == imports.end()) return;
            const GoImportedFolder& folder = found->second;
            if (folder.first_own != kNone &&
                (!best_own || best == kNone || folder.first_own_position < best_position)) {
                best = folder.first_own, best_position = folder.first_own_position, best_own = true;
            } else if (!best_own && (best == kNone || folder.first_position < best_position)) {
                best = folder.first, best_position = folder.first_position;
            }
        };
        if (path.find('/') == std::string_view::npos) consider({});
        for (std::size_t start = 0;;) {
            if (start < path.size()) consider(path.substr(start));
            const auto slash = path.find('/', start);
            if (slash == std::string_view::npos) break;
            start = slash + 1;
        }
        if (best != kNone) {
            const std::string_view name = alias.empty() ? std::string_view(files_[best].facts->types.package) : alias;
            info.qualifiers.insert_or_assign(name, Value{Kind::Scope, files_[best].scope, {}});
            return;
        }
        std::string_view name = alias;
        if (name.empty()) {
            std::string_view last = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
            // ".../v2" names the package before it; "yaml.v3" and "go-foo" name "yaml" and "foo".
            if (last.size() >= 2 && last[0] == 'v' && last.find_first_not_of("0123456789", 1) == std::string_view::npos) {
                const std::string_view rest = path.substr(0, path.size() - last.size() - (path.size() > last.size()));
                last = rest.substr(rest.rfind('/') == std::string_view::npos ? 0 : rest.rfind('/') + 1);
            }
            if (const auto dot = last.find('.'); dot != std::string_view::npos) last = last.substr(0, dot);
            if (starts_with(last, "go-")) last.remove_prefix(3);
            name = last;
        }
        if (!info.qualifiers.contains(name)) info.qualifiers.emplace(name, external());
    }
};

}  // namespace

std::unique_ptr<typed::LanguageRules> make_go_rules(typed::Resolver& core) { return std::make_unique<GoRules>(core); }

}  // namespace tessaron
