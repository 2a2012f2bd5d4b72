#include "languages/typescript/resolution.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "languages/typescript/modules.h"
#include "languages/typescript/type_facts.h"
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

// Methods of the language's built-in types (arrays, strings, promises, maps, dates, JSON
// values): a call of one on a receiver of unknown type is most likely one of theirs.
bool is_builtin_method(std::string_view name) {
    static const NameList names{
        "map", "filter", "forEach", "reduce", "reduceRight", "some", "every", "find", "findIndex", "findLast",
        "findLastIndex", "flatMap", "flat", "includes", "indexOf", "lastIndexOf", "join", "push", "pop", "shift",
        "unshift", "slice", "splice", "concat", "sort", "reverse", "fill", "keys", "values", "entries", "at",
        "get", "set", "has", "delete", "clear", "add", "then", "catch", "finally", "toJSON", "toString",
        "valueOf", "trim", "trimStart", "trimEnd", "split", "replace", "replaceAll", "match", "matchAll",
        "search", "startsWith", "endsWith", "toLowerCase", "toUpperCase", "padStart", "padEnd", "charAt",
        "charCodeAt", "substring", "substr", "repeat", "localeCompare", "normalize", "getTime", "toISOString",
        "getFullYear", "getMonth", "getDate", "getDay", "getHours", "getMinutes", "getSeconds", "apply", "call",
        "bind", "hasOwnProperty", "test", "exec", "length", "emit", "on", "once", "off", "next", "resolve",
        "reject", "send", "write", "end", "append", "remove", "index", "toFixed", "log", "error", "warn", "info",
        "debug", "stringify", "parse", "assign", "freeze", "create", "from", "isArray", "of"};
    return names.contains(name);
}

// Each file is a module: its imports name files by relative path, or packages outside the
// repository; a module passes on what it imports and what the modules it re-exports hold.
class TypeScriptRules final : public LanguageRules {
public:
    using LanguageRules::LanguageRules;

    bool files_are_modules() const override { return true; }
    void index_files() override {
        reexported_.resize(files_.size());
        modules_ = core_.context_.script_modules;
        if (!modules_) modules_ = std::make_shared<const ScriptModules>();
    }

    // A module body written `module.exports = function (X) { X.f = ... }` augments the X of
    // the module that imports it and calls it: the two are one type, whose methods both add.
    void index_declarations() override {
        for (std::uint32_t f = 0; f < files_.size(); ++f) {
            if (!speaks(f)) continue;
            for (const std::uint32_t g : files_[f].imported) {
                if (!speaks(g)) continue;
                for (const auto& [local, path] : files_[g].facts->types.qualifiers) {
                    if (local.size() < 2 || local.front() != '=') continue;
                    const std::string_view name = std::string_view(local).substr(1);
                    auto& own = scopes_[files_[f].scope].names;
                    auto& theirs = scopes_[files_[g].scope].names;
                    const auto mine = own.find(name);
                    const auto augmenting = theirs.find(name);
                    if (mine == own.end() || augmenting == theirs.end() || mine->second.entity != Entity::Type ||
                        augmenting->second.entity != Entity::Type || mine->second.index == augmenting->second.index)
                        continue;
                    const std::uint32_t target = mine->second.index;
                    for (const auto& [method, declaration] : types_[augmenting->second.index].methods)
                        if (types_[target].methods.try_emplace(method, declaration).second)
                            method_owners_[method].push_back(target);
                    augmenting->second.index = target;
                }
            }
        }
    }

    // A member call on a receiver nothing is known about that names a method of the
    // language's built-in types, and a JSX element the file's names do not give, get no
    // edge rather than a guess by name.
    bool resolve_call(std::uint32_t file, NodeIndex /*from*/, const TypedCall& call) override {
        if (call.kind != TypedCallKind::Call) return false;
        if (call.parameter == kJsxElement) return evaluate(file, call.target, 0).kind == Kind::Unknown;
        if (!call.has_receiver || !is_builtin_method(call.callee)) return false;
        const std::string_view target = call.target;
        const auto bar = target.rfind('|');
        if (target.empty()) return true;
        if (bar == std::string_view::npos || !target.substr(bar + 1).starts_with(".")) return false;
        const Value owner = evaluate(file, target.substr(0, bar), 0);
        return owner.kind == Kind::Unknown || owner.kind == Kind::External;
    }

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
    // The module a TypeScript or JavaScript file imports: by relative path, through its
    // tsconfig's `paths` and `baseUrl`, or a package of the repository (modules.h).
    std::optional<std::uint32_t> typescript_module(std::uint32_t file, std::string_view written) const {
        if (!written.empty() && written.front() == '\n') written.remove_prefix(1);
        std::optional<std::uint32_t> found_file;
        const auto known = [&](std::string_view path) {
            const auto found = file_index_.find(path);
            if (found == file_index_.end() || !speaks(found->second)) return false;
            found_file = found->second;
            return true;
        };
        if (!modules_->resolve(files_[file].facts->path, written, known)) return std::nullopt;
        return found_file;
    }

    // "MODULE" (a namespace import), "MODULE#NAME" (one exported name, "default" included);
    // the local name "*" re-exports a module whole. A module outside the repository, or not
    // found in it, names nothing of the repository.
    void typescript_qualifier(std::uint32_t file, std::string_view local, std::string_view path) {
        FileInfo& info = files_[file];
        if (!local.empty() && local.front() == '=') return;  // a module augmented, not a name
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
        // What a CommonJS module assigns to module.exports stands for the module as a whole
        // (`require`, a namespace import) and for its default export.
        const auto& names = scopes_[files_[*module].scope].names;
        const bool commonjs = *module != file && names.contains("module.exports");
        if (hash != std::string_view::npos) {
            const std::string_view name = path.substr(hash + 1);
            // A re-export of the importing module's own name would only find itself.
            if (*module == file) v = unknown();
            else if (name == "default" && commonjs && !names.contains("default")) v = member(v, "module.exports", 1);
            else v = member(v, name, 1);
        } else if (commonjs) {
            v = member(v, "module.exports", 1);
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

    std::shared_ptr<const ScriptModules> modules_;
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
