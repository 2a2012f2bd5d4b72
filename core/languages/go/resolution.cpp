#include "languages/go/resolution.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <variant>
#include <string>
#include <unordered_map>
#include <vector>

#include "typed/paths.h"
#include "typed/rules.h"

namespace tessaron {

namespace {

using namespace typed;

// The platform whose build the typed resolution follows, where files' build constraints
// (their names' suffixes and `//go:build` lines) tell the platforms apart.
constexpr std::string_view kGoOs = "linux";
constexpr std::string_view kGoArch = "amd64";

bool one_of(std::string_view word, std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

bool known_os(std::string_view w) {
    return one_of(w, {"aix", "android", "darwin", "dragonfly", "freebsd", "hurd", "illumos", "ios", "js", "linux",
                      "nacl", "netbsd", "openbsd", "plan9", "solaris", "wasip1", "windows", "zos"});
}

bool known_arch(std::string_view w) {
    return one_of(w, {"386", "amd64", "amd64p32", "arm", "armbe", "arm64", "arm64be", "loong64", "mips", "mipsle",
                      "mips64", "mips64le", "mips64p32", "mips64p32le", "ppc", "ppc64", "ppc64le", "riscv", "riscv64",
                      "s390", "s390x", "sparc", "sparc64", "wasm"});
}

// Whether a build tag holds on the platform: its system (and "unix" for a Unix-like one),
// its architecture, the standard compiler with cgo, and every release tag ("go1.N").
bool tag_holds(std::string_view tag) {
    if (tag == kGoOs || tag == kGoArch || tag == "gc" || tag == "cgo") return true;
    if (tag == "unix")
        return one_of(kGoOs, {"aix", "android", "darwin", "dragonfly", "freebsd", "hurd", "illumos", "ios", "linux",
                              "netbsd", "openbsd", "solaris"});
    return starts_with(tag, "go1.");
}

// Evaluates a build expression: tags joined by "&&", "||", "!" and parentheses. A malformed
// one holds (the file is not ruled out on a guess).
class BuildExpression {
public:
    explicit BuildExpression(std::string_view text) : text_(text) {}

    bool holds() {
        const bool value = disjunction(0);
        skip_space();
        return failed_ || at_ != text_.size() ? true : value;
    }

private:
    static constexpr int kMaxNesting = 64;

    void skip_space() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r')) ++at_;
    }
    bool take(std::string_view token) {
        skip_space();
        if (text_.substr(at_, token.size()) != token) return false;
        at_ += token.size();
        return true;
    }
    bool disjunction(int nesting) {
        bool value = conjunction(nesting);
        while (!failed_ && take("||")) value = conjunction(nesting) || value;
        return value;
    }
    bool conjunction(int nesting) {
        bool value = unary(nesting);
        while (!failed_ && take("&&")) value = unary(nesting) && value;
        return value;
    }
    bool unary(int nesting) {
        if (nesting > kMaxNesting) {
            failed_ = true;
            return true;
        }
        if (take("!")) return !unary(nesting + 1);
        if (take("(")) {
            const bool value = disjunction(nesting + 1);
            if (!take(")")) failed_ = true;
            return value;
        }
        skip_space();
        const std::size_t start = at_;
        while (at_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[at_])) || text_[at_] == '_' ||
                                      text_[at_] == '.'))
            ++at_;
        if (at_ == start) {
            failed_ = true;
            return true;
        }
        return tag_holds(text_.substr(start, at_ - start));
    }

    std::string_view text_;
    std::size_t at_ = 0;
    bool failed_ = false;
};

// Whether a Go file is part of the platform's build: not a test file, not a file the
// tool ignores ("_x.go", ".x.go"), its name's system and architecture suffixes those of
// the platform, and its build expression holding.
bool go_file_builds(std::string_view path, std::string_view constraint) {
    std::string_view name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    if (starts_with(name, "_") || starts_with(name, ".")) return false;
    if (ends_with(name, ".go")) name.remove_suffix(3);
    if (ends_with(name, "_test")) return false;
    if (const auto underscore = name.find('_'); underscore != std::string_view::npos) {
        std::string_view rest = name.substr(underscore);
        std::vector<std::string_view> parts;
        for (std::size_t start = 0; start <= rest.size();) {
            const auto next = rest.find('_', start);
            parts.push_back(rest.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start));
            if (next == std::string_view::npos) break;
            start = next + 1;
        }
        const std::size_t n = parts.size();
        if (n >= 2 && known_os(parts[n - 2]) && known_arch(parts[n - 1])) {
            if (parts[n - 2] != kGoOs || parts[n - 1] != kGoArch) return false;
        } else if (known_os(parts[n - 1])) {
            if (parts[n - 1] != kGoOs) return false;
        } else if (known_arch(parts[n - 1])) {
            if (parts[n - 1] != kGoArch) return false;
        }
    }
    return constraint.empty() || BuildExpression(constraint).holds();
}

// A package is every file of one folder with the same package clause; its imports name the
// repository's packages by the folders the imports phase resolved them to, or packages
// outside it. Interfaces are satisfied structurally.
class GoRules final : public LanguageRules {
public:
    using LanguageRules::LanguageRules;

    std::string scope_key(const FileFacts& facts) const override {
        return std::string(directory_of(facts.path)) + "\n" + facts.types.package;
    }

    void index_files() override {
        builds_.assign(files_.size(), true);
        for (std::uint32_t f = 0; f < files_.size(); ++f)
            if (speaks(f)) builds_[f] = go_file_builds(files_[f].facts->path, files_[f].facts->types.build);
    }

    bool builds(std::uint32_t file) const override { return builds_[file]; }

    // The folder each import of a Go file names, as the imports phase resolved it.
    void index_declarations() override {
        import_folders_.resize(files_.size());
        std::unordered_map<NodeIndex, std::uint32_t> file_of_node;
        for (std::uint32_t f = 0; f < files_.size(); ++f)
            if (speaks(f))
                if (const auto node = core_.graph_.find_node("file:" + files_[f].facts->path)) file_of_node.emplace(*node, f);
        for (const auto& edge : core_.graph_.edges()) {
            const auto* imports = std::get_if<ImportsEdge>(&edge.payload);
            if (!imports) continue;
            const auto from = file_of_node.find(edge.from);
            const auto to = file_of_node.find(edge.to);
            if (from == file_of_node.end() || to == file_of_node.end()) continue;
            std::string_view path = imports->statement;
            if (!starts_with(path, "import \"") || !ends_with(path, "\"")) continue;
            path = path.substr(8, path.size() - 9);
            import_folders_[from->second].try_emplace(std::string(path), directory_of(files_[to->second].facts->path));
        }
    }

    void qualify(std::uint32_t file) override {
        FileInfo& info = files_[file];
        const GoImports go_imports = go_imported_packages(info);
        for (const auto& [name, path] : info.facts->types.qualifiers) go_qualifier(file, go_imports, name, path);
    }

    // A Go package's scope is complete: any other name is a built-in one.
    Value unbound(std::uint32_t /*file*/, std::string_view /*name*/) const override { return external(); }

    // "#I" after a function: its result I (a multiple assignment's later names).
    Value field(const Value& v, std::string_view name, bool called, int depth) override {
        if (!starts_with(name, "#")) return LanguageRules::field(v, name, called, depth);
        if (v.kind == Kind::External) return external();
        if (v.kind != Kind::Func) return unknown();
        std::size_t i = 0;
        for (const char c : name.substr(1)) {
            if (c < '0' || c > '9' || i > 1000) return unknown();
            i = i * 10 + static_cast<std::size_t>(c - '0');
        }
        const DeclInfo& d = declarations_[v.a];
        if (i == 0 || i > d.declaration->more_results.size()) return unknown();
        return evaluate(d.file, d.declaration->more_results[i - 1], depth + 1);
    }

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
    std::vector<bool> builds_;  // per file: whether its build constraints hold on kGoPlatform
    // Per file: import path -> the folder of the files the import resolved to.
    std::vector<std::unordered_map<std::string, std::string_view, BuiltinHash, std::equal_to<>>> import_folders_;

    // The folders of the files a Go file imports, each with the first of those files in import
    // order and the first that is not of an external test package ("_test"), kNone when none.
    struct GoImportedFolder {
        std::uint32_t first = kNone;
        std::uint32_t first_own = kNone;
    };
    using GoImports = std::unordered_map<std::string_view, GoImportedFolder, BuiltinHash, std::equal_to<>>;

    GoImports go_imported_packages(const FileInfo& info) const {
        GoImports folders;
        for (const std::uint32_t g : info.imported) {
            GoImportedFolder& folder = folders[directory_of(files_[g].facts->path)];
            if (folder.first == kNone) folder.first = g;
            if (folder.first_own == kNone && !ends_with(files_[g].facts->types.package, "_test")) folder.first_own = g;
        }
        return folders;
    }

    // An import of one of the repository's packages names its scope: that of the files the
    // imports phase resolved it to (the first that is a package's own, else the first); any
    // other import names a package outside the repository.
    void go_qualifier(std::uint32_t file, const GoImports& imports, std::string_view alias, std::string_view path) {
        if (alias == "_" || alias == ".") return;
        FileInfo& info = files_[file];
        std::uint32_t best = kNone;
        if (const auto folder = import_folders_[file].find(path); folder != import_folders_[file].end()) {
            if (const auto found = imports.find(folder->second); found != imports.end())
                best = found->second.first_own != kNone ? found->second.first_own : found->second.first;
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
