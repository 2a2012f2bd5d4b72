#include "languages/typescript/resolution.h"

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

// Names every TypeScript or JavaScript module sees without an import (the language's and
// the host's globals, the built-in types): calling or typing through them leads outside
// the repository.
bool is_typescript_global(std::string_view name) {
    static const NameList names{
        "string", "number", "boolean", "object", "symbol", "bigint", "Function", "Object", "Array", "Promise",
        "Map", "Set", "WeakMap", "WeakSet", "Date", "Error", "TypeError", "RangeError", "RegExp", "JSON", "Math",
        "console", "window", "document", "globalThis", "Number", "String", "Boolean", "Symbol", "BigInt", "Intl",
        "Reflect", "Proxy", "setTimeout", "setInterval", "clearTimeout", "clearInterval", "requestAnimationFrame",
        "fetch", "URL", "URLSearchParams", "localStorage", "sessionStorage", "navigator", "location", "history",
        "Element", "HTMLElement", "Event", "require", "module", "exports", "process", "Buffer", "undefined",
        "NaN", "Infinity", "parseInt", "parseFloat", "encodeURIComponent", "decodeURIComponent", "isNaN",
        "isFinite", "AbortController", "Uint8Array", "ArrayBuffer", "Iterator", "Generator", "Record",
        "Partial", "Readonly", "Required", "Pick", "Omit", "ReturnType", "Parameters", "queueMicrotask",
        "structuredClone", "TextEncoder", "TextDecoder", "Blob", "File", "FormData", "Headers", "Request",
        "Response", "WebSocket", "XMLHttpRequest", "performance", "alert", "confirm", "atob", "btoa"};
    return names.contains(name);
}

// Each file is a module: its imports name files by relative path, or packages outside the
// repository; a module passes on what it imports and what the modules it re-exports hold.
class TypeScriptRules final : public LanguageRules {
public:
    using LanguageRules::LanguageRules;

    bool files_are_modules() const override { return true; }
    void index_files() override { reexported_.resize(files_.size()); }

    void qualify(std::uint32_t file) override {
        for (const auto& [name, path] : files_[file].facts->types.qualifiers) typescript_qualifier(file, name, path);
    }

    Value unbound(std::uint32_t /*file*/, std::string_view name) const override {
        return is_typescript_global(name) ? external() : unknown();
    }

    Value module_member(std::uint32_t file, std::string_view name, int depth) override {
        return typescript_module_member(file, name, depth);
    }

    // The classes naming an interface among their bases (implements or extends), directly
    // or through other bases.
    bool reads_interface_methods() const override { return false; }
    void implementations(std::uint32_t interface, const std::vector<std::string_view>& /*methods*/,
                         std::vector<std::uint32_t>& found) override {
        core_.concrete_subtypes(interface, this, found);
        std::sort(found.begin(), found.end());
    }

    void class_call(std::uint32_t /*file*/, NodeIndex from, std::uint32_t type, const TypedCall& call) override {
        typescript_construction(from, type, call.line);
    }

private:
    // A module a TypeScript or JavaScript file imports by relative path: the file itself,
    // with one of the source endings added (or put in place of a written ".js"), or the
    // folder's index file. Package imports are not looked up.
    std::optional<std::uint32_t> typescript_module(std::uint32_t file, std::string_view written) const {
        if (!starts_with(written, "./") && !starts_with(written, "../") && written != "." && written != "..")
            return std::nullopt;
        const std::string_view own_dir = directory_of(files_[file].facts->path);
        const std::string joined = own_dir.empty() ? std::string(written) : std::string(own_dir) + "/" + std::string(written);
        const auto folded = folded_path(joined);
        if (!folded) return std::nullopt;  // outside the analysed root
        const std::string& stem = *folded;
        const auto find = [&](const std::string& path) -> std::optional<std::uint32_t> {
            const auto found = file_index_.find(path);
            if (found != file_index_.end() && speaks(found->second)) return found->second;
            return std::nullopt;
        };
        static constexpr std::string_view endings[] = {".ts", ".tsx", ".js", ".jsx", ".mts", ".mjs", ".cts", ".cjs"};
        if (const auto exact = find(stem)) return exact;
        for (const std::string_view ending : endings)
            if (const auto m = find(stem + std::string(ending))) return m;
        for (const std::string_view js_ending : {".js", ".jsx", ".mjs", ".cjs"}) {
            if (!ends_with(stem, js_ending)) continue;
            const std::string bare = stem.substr(0, stem.size() - js_ending.size());
            for (const std::string_view ending : {".ts", ".tsx", ".mts", ".cts"})
                if (const auto m = find(bare + std::string(ending))) return m;
        }
        for (const std::string_view ending : endings)
            if (const auto m = find(stem + "/index" + std::string(ending))) return m;
        return std::nullopt;
    }

    // "MODULE" (a namespace import), "MODULE#NAME" (one exported name, "default" included);
    // the local name "*" re-exports a module whole. A module outside the repository, or not
    // found in it, names nothing of the repository.
    void typescript_qualifier(std::uint32_t file, std::string_view local, std::string_view path) {
        FileInfo& info = files_[file];
        const auto hash = path.find('#');
        const std::string_view written = path.substr(0, hash);
        const auto module = typescript_module(file, written);
        if (local == "*") {
            if (module) reexported_[file].push_back(files_[*module].scope);
            return;
        }
        if (!module) {
            info.qualifiers.insert_or_assign(local, external());
            return;
        }
        Value v{Kind::Scope, files_[*module].scope, {}};
        if (hash != std::string_view::npos) {
            const std::string_view name = path.substr(hash + 1);
            // A re-export of the importing module's own name would only find itself.
            v = *module == file ? unknown() : member(v, name, 1);
        }
        info.qualifiers.insert_or_assign(local, v);
    }

    // A name a TypeScript module exports without declaring it: one it imports and passes
    // on, or one of a module it re-exports whole.
    // Modules that re-export each other are searched once per lookup, and each answer is kept.
    Value typescript_module_member(std::uint32_t file, std::string_view name, int depth) {
        if (depth > kMaxDepth) return unknown();
        const FileInfo& info = qualified(file);
        if (const auto q = info.qualifiers.find(name); q != info.qualifiers.end()) return q->second;
        if (reexported_[file].empty()) return unknown();
        std::string key = std::to_string(file);
        key.push_back('\n');
        key.append(name);
        if (const auto known = reexport_memo_.find(key); known != reexport_memo_.end()) return known->second;
        if (!reexport_busy_.emplace(file).second) return unknown();
        Value found = unknown();
        for (const std::uint32_t scope : reexported_[file]) {
            if (scope == info.scope) continue;
            const Value v = member(Value{Kind::Scope, scope, {}}, name, depth + 1);
            if (v.kind != Kind::Unknown && v.kind != Kind::External) {
                found = v;
                break;
            }
        }
        reexport_busy_.erase(file);
        if (reexport_busy_.empty()) reexport_memo_.emplace(std::move(key), found);
        return found;
    }


    // `new C()` (or <C/>): C's constructor, its bases' included; the class itself when none
    // is declared.
    void typescript_construction(NodeIndex from, std::uint32_t type, std::uint64_t line) {
        const Value init = type_member(type, "constructor", 1);
        if (init.kind == Kind::Func) {
            add(from, init.a, kTypedConstructor, line);
            return;
        }
        const auto self = types_[type].methods.find(std::string_view{});
        if (self != types_[type].methods.end()) add(from, self->second, kTypedConstructor, line);
    }

    std::vector<std::vector<std::uint32_t>> reexported_;  // per file: the scopes of modules re-exported whole
    // The modules whose re-exports are being searched, and the names found so.
    std::unordered_set<std::uint32_t> reexport_busy_;
    std::unordered_map<std::string, Value> reexport_memo_;
};

}  // namespace

std::unique_ptr<typed::LanguageRules> make_typescript_rules(typed::Resolver& core) {
    return std::make_unique<TypeScriptRules>(core);
}

}  // namespace tessaron
