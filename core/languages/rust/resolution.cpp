#include "languages/rust/resolution.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "typed/paths.h"
#include "typed/rules.h"

namespace tessaron {

namespace {

using namespace typed;

// Each file is a module: its use declarations name items by paths from the crate root,
// the parent module, the file itself or its submodules; a trait's implementations are the
// types of its impl blocks.
class RustRules final : public LanguageRules {
public:
    using LanguageRules::LanguageRules;

    bool files_are_modules() const override { return true; }
    void index_files() override { rust_files_.resize(files_.size()); }
    void index_declarations() override { rust_attach_methods(); }

    void qualify(std::uint32_t file) override {
        for (const auto& [name, path] : files_[file].facts->types.qualifiers) rust_qualifier(file, name, path);
    }

    Value name(std::uint32_t file, std::string_view name, int depth) override { return rust_name(file, name, depth); }
    Value module_member(std::uint32_t file, std::string_view name, int depth) override {
        return rust_module_member(file, name, depth);
    }

    void implementations(std::uint32_t interface, const std::vector<std::string_view>& /*methods*/,
                         std::vector<std::uint32_t>& found) override {
        rust_implementations(interface, found);
    }

private:
    static bool is_rust_crate_root(std::string_view path) {
        return path == "lib.rs" || path == "main.rs" || ends_with(path, "/lib.rs") || ends_with(path, "/main.rs");
    }

    // Names every Rust module sees without an import (the prelude's and the primitive
    // types): calling or typing through them leads outside the repository.
    static bool is_rust_prelude(std::string_view name) {
        static const NameList names{
            "bool", "char", "str", "u8", "u16", "u32", "u64", "u128", "usize", "i8", "i16", "i32", "i64", "i128",
            "isize", "f32", "f64", "String", "Vec", "Option", "Some", "None", "Result", "Ok", "Err", "Box",
            "Default", "Clone", "Copy", "Send", "Sync", "Sized", "Drop", "Fn", "FnMut", "FnOnce", "From",
            "Into", "TryFrom", "TryInto", "Iterator", "IntoIterator", "Extend", "ToString", "ToOwned",
            "AsRef", "AsMut", "PartialEq", "Eq", "PartialOrd", "Ord", "std", "core", "alloc"};
        return names.contains(name);
    }

    std::optional<std::uint32_t> rust_file(const std::string& path) const {
        const auto found = file_index_.find(path);
        if (found != file_index_.end() && speaks(found->second)) return found->second;
        return std::nullopt;
    }

    // Where a module file's submodules live: beside a crate root or a mod.rs, else in the
    // folder named after the file.
    static std::string rust_module_dir(std::string_view path) {
        if (is_rust_crate_root(path) || path == "mod.rs" || ends_with(path, "/mod.rs")) return std::string(directory_of(path));
        return std::string(path.substr(0, path.size() - 3));  // without ".rs"
    }

    // The module whose submodules live in `dir`: dir/mod.rs, a crate root there, or dir.rs.
    std::optional<std::uint32_t> rust_folder_module(std::string_view dir) const {
        const std::string prefix = dir.empty() ? std::string{} : std::string(dir) + "/";
        for (const char* name : {"mod.rs", "lib.rs", "main.rs"})
            if (const auto f = rust_file(prefix + name)) return f;
        if (dir.empty()) return std::nullopt;
        return rust_file(std::string(dir) + ".rs");
    }

    std::optional<std::uint32_t> rust_child(std::uint32_t file, std::string_view name) const {
        std::string stem = rust_module_dir(files_[file].facts->path);
        if (!stem.empty()) stem.push_back('/');
        stem.append(name);
        if (const auto f = rust_file(stem + ".rs")) return f;
        return rust_file(stem + "/mod.rs");
    }

    std::optional<std::uint32_t> rust_parent(std::uint32_t file) const {
        const std::string_view path = files_[file].facts->path;
        if (is_rust_crate_root(path)) return std::nullopt;
        const std::string dir = rust_module_dir(path);
        return rust_folder_module(directory_of(dir));
    }

    // The crate root nearest above the file: lib.rs or main.rs in its folder or one above.
    std::optional<std::uint32_t> rust_crate(std::uint32_t file) const {
        std::string_view dir = directory_of(files_[file].facts->path);
        for (;;) {
            const std::string prefix = dir.empty() ? std::string{} : std::string(dir) + "/";
            for (const char* name : {"lib.rs", "main.rs"})
                if (const auto f = rust_file(prefix + name)) return f;
            if (dir.empty()) return std::nullopt;
            dir = directory_of(dir);
        }
    }

    Value rust_module(std::optional<std::uint32_t> file) const {
        return file ? Value{Kind::Scope, files_[*file].scope, {}} : unknown();
    }

    // A use path ("crate::a::T", "super::f", "a::b"): from the crate root, the parent
    // module, the file itself, a submodule, or (older paths) a module of the crate root;
    // any other first name is another crate's.
    Value rust_path(std::uint32_t file, std::string_view path, int depth) {
        std::vector<std::string_view> segments;
        for (std::size_t start = 0; start <= path.size();) {
            const auto sep = path.find("::", start);
            segments.push_back(path.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start));
            if (sep == std::string_view::npos) break;
            start = sep + 2;
        }
        const std::string_view first = segments.front();
        Value v;
        const Scope& own = scopes_[files_[file].scope];
        if (first == "crate") v = rust_module(rust_crate(file));
        else if (first == "self") v = Value{Kind::Scope, files_[file].scope, {}};
        else if (first == "super") v = rust_module(rust_parent(file));
        else if (const auto found = own.names.find(first); found != own.names.end()) v = named(found->second, depth + 1);
        else if (const auto child = rust_child(file, first)) v = rust_module(child);
        else if (const auto root = rust_crate(file); root && *root != file && rust_child(*root, first))
            v = rust_module(rust_child(*root, first));
        else return external();
        for (std::size_t i = 1; i < segments.size() && v.kind != Kind::Unknown && v.kind != Kind::External; ++i)
            v = member(v, segments[i], depth + 1);
        return v;
    }

    void rust_qualifier(std::uint32_t file, std::string_view local, std::string_view path) {
        const Value v = rust_path(file, path, 1);
        FileInfo& info = files_[file];
        if (local == "*") {
            rust_files_[file].open = true;
            if (v.kind == Kind::Scope && v.a != info.scope) rust_files_[file].globs.push_back(v);
            return;
        }
        info.qualifiers.insert_or_assign(local, v);
    }

    // A name a module file's glob imports bring in; each module is searched once per lookup.
    Value rust_glob_member(std::uint32_t file, std::string_view name, int depth) {
        qualified(file);
        if (rust_files_[file].globs.empty() || !rust_busy_.emplace(file).second) return unknown();
        Value found = unknown();
        for (const Value& g : rust_files_[file].globs) {
            const Value v = member(g, name, depth + 1);
            if (v.kind != Kind::Unknown && v.kind != Kind::External) {
                found = v;
                break;
            }
        }
        rust_busy_.erase(file);
        return found;
    }

    // A name as a Rust file sees it: its own items, `crate`, `self`, `super`, its use
    // declarations, its glob imports, its submodules; else a name from outside the
    // repository (the prelude, another crate's macro), unless a glob import may hold it.
    Value rust_name(std::uint32_t file, std::string_view name, int depth) {
        if (depth > kMaxDepth) return unknown();
        const Scope& scope = scopes_[files_[file].scope];
        if (const auto found = scope.names.find(name); found != scope.names.end()) return named(found->second, depth);
        if (name == "crate") return rust_module(rust_crate(file));
        if (name == "self") return Value{Kind::Scope, files_[file].scope, {}};
        if (name == "super") return rust_module(rust_parent(file));
        const FileInfo& info = qualified(file);
        if (const auto q = info.qualifiers.find(name); q != info.qualifiers.end()) return q->second;
        if (const Value g = rust_glob_member(file, name, depth); g.kind != Kind::Unknown) return g;
        if (const auto child = rust_child(file, name)) return rust_module(child);
        if (is_rust_prelude(name)) return external();
        return rust_files_[file].open ? unknown() : external();
    }

    // A module's name beyond its own items: a submodule, `super`, what it re-exports
    // with `pub use` (its use declarations) and its glob imports.
    Value rust_module_member(std::uint32_t file, std::string_view name, int depth) {
        if (depth > kMaxDepth) return unknown();
        if (name == "super") return rust_module(rust_parent(file));
        if (name == "self") return Value{Kind::Scope, files_[file].scope, {}};
        if (const auto child = rust_child(file, name)) return rust_module(child);
        const FileInfo& info = qualified(file);
        if (const auto q = info.qualifiers.find(name); q != info.qualifiers.end()) return q->second;
        return rust_glob_member(file, name, depth);
    }

    // Methods of impl blocks written in another file than their type: their owner is
    // found through the impl file's names and paths.
    void rust_attach_methods() {
        for (std::uint32_t d = 0; d < declarations_.size(); ++d) {
            const DeclInfo& info = declarations_[d];
            if (!speaks(info.file) || info.declaration->owner.empty()) continue;
            const Scope& scope = scopes_[files_[info.file].scope];
            const auto own = scope.names.find(info.declaration->owner);
            if (own != scope.names.end() && own->second.entity == Entity::Type) continue;
            const Value owner = type_value(info.file, info.declaration->owner, 1);
            if (owner.kind != Kind::Instance) continue;
            const auto [it, added] = types_[owner.a].methods.try_emplace(info.declaration->name, d);
            if (added) method_owners_[info.declaration->name].push_back(owner.a);
        }
        // Evaluations made while the methods were incomplete are made afresh.
        core_.forget_evaluations();
    }

    // The types a trait is implemented for (`impl Trait for T` blocks); an impl for a type
    // the repository does not declare (a blanket impl, a foreign type) counts as one that
    // cannot be named, which leaves the call without an edge.
    void rust_implementations(std::uint32_t trait, std::vector<std::uint32_t>& found) {
        if (!rust_impls_ready_) {
            rust_impls_ready_ = true;
            for (std::uint32_t t = 0; t < types_.size(); ++t) {
                const TypedType& impl = *types_[t].type;
                if (!speaks(types_[t].file) || impl.shape != TypeShape::Other || impl.bases.empty() ||
                    !starts_with(impl.name, "impl "))
                    continue;
                const Value b = type_value(types_[t].file, impl.bases.front(), 1);
                if (b.kind != Kind::Instance) continue;
                const Value self = type_value(types_[t].file, impl.underlying, 1);
                rust_impls_[b.a].push_back(self.kind == Kind::Instance ? self.a : kNone);
            }
        }
        const auto impls = rust_impls_.find(trait);
        if (impls == rust_impls_.end()) return;
        for (const std::uint32_t t : impls->second) {
            if (t == kNone) {
                found.assign(kMaxImplementations + 1, trait);
                return;
            }
            if (std::find(found.begin(), found.end(), t) == found.end()) found.push_back(t);
        }
    }

    struct RustFile {
        std::vector<Value> globs;  // the repository modules its glob imports bring in
        bool open = false;         // has a glob import, so a name it lacks may still be found
    };
    std::vector<RustFile> rust_files_;  // per file
    // The files whose glob imports are being searched; per trait, the types of its impl
    // blocks (kNone for one the repository does not declare).
    std::unordered_set<std::uint32_t> rust_busy_;
    bool rust_impls_ready_ = false;
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> rust_impls_;
};

}  // namespace

std::unique_ptr<typed::LanguageRules> make_rust_rules(typed::Resolver& core) {
    return std::make_unique<RustRules>(core);
}

}  // namespace tessaron
