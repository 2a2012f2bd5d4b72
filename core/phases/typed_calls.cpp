#include "phases/typed_calls.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "phases/call_grades.h"
#include "text.h"

namespace tessaron {

namespace {

constexpr std::uint32_t kNone = UINT32_MAX;
// Java: a repository type passed where an overload takes a type from outside, against
// the steps up a repository type's bases.
constexpr int kForeignParameter = 50;
// An interface call reaches its implementation when the repository has only this many;
// with more, which one runs is too open to guess (measured: a call with two candidates
// reached each in about half the cases), and the call gets no edge.
constexpr std::size_t kMaxImplementations = 1;
// A member missing from a base class is looked up in at most this many derived classes;
// a base with more (a framework's root class) gives no edge.
constexpr std::size_t kMaxDerived = 8;
// Nested evaluations (a field's value, a result's type, a base's members) go this deep at most.
constexpr int kMaxDepth = 12;
// Passes over the call sites collecting parameter flows (values passed on from one
// parameter to the next need one pass per step).
constexpr int kFlowPasses = 4;

using NameMap = std::unordered_map<std::string_view, std::uint32_t, BuiltinHash, std::equal_to<>>;

// A path written with "/" with its "." and ".." segments and repeated slashes folded
// out; none when a ".." would climb above its start.
std::optional<std::string> folded_path(std::string_view path) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0; start <= path.size();) {
        const auto slash = path.find('/', start);
        const std::string_view part =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part == "..") {
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    std::string out;
    for (const std::string_view part : parts) {
        if (!out.empty()) out.push_back('/');
        out.append(part);
    }
    return out;
}

// Names every Python module sees without an import: calling or typing through them
// leads outside the repository.
bool is_python_builtin(std::string_view name) {
    static const NameMap names = [] {
        NameMap m;
        for (const std::string_view n :
             {"print", "len", "range", "enumerate", "zip", "map", "filter", "sorted", "reversed", "list", "dict",
              "set", "frozenset", "tuple", "str", "int", "float", "complex", "bool", "bytes", "bytearray", "type",
              "object", "isinstance", "issubclass", "getattr", "setattr", "hasattr", "delattr", "callable", "super",
              "property", "staticmethod", "classmethod", "open", "input", "format", "repr", "hash", "id", "abs",
              "min", "max", "sum", "round", "pow", "divmod", "all", "any", "iter", "next", "ord", "chr", "hex",
              "oct", "bin", "vars", "dir", "globals", "locals", "memoryview", "slice", "exec", "eval", "compile",
              "Exception", "BaseException", "ValueError", "TypeError", "KeyError", "IndexError", "RuntimeError",
              "AttributeError", "NotImplementedError", "StopIteration", "OSError", "IOError", "None", "True",
              "False", "NotImplemented", "__import__"})
            m.emplace(n, 0);
        return m;
    }();
    return names.contains(name);
}

// Names every TypeScript or JavaScript module sees without an import (the language's and
// the host's globals, the built-in types): calling or typing through them leads outside
// the repository.
bool is_typescript_global(std::string_view name) {
    static const NameMap names = [] {
        NameMap m;
        for (const std::string_view n :
             {"string", "number", "boolean", "object", "symbol", "bigint", "Function", "Object", "Array", "Promise",
              "Map", "Set", "WeakMap", "WeakSet", "Date", "Error", "TypeError", "RangeError", "RegExp", "JSON", "Math",
              "console", "window", "document", "globalThis", "Number", "String", "Boolean", "Symbol", "BigInt", "Intl",
              "Reflect", "Proxy", "setTimeout", "setInterval", "clearTimeout", "clearInterval", "requestAnimationFrame",
              "fetch", "URL", "URLSearchParams", "localStorage", "sessionStorage", "navigator", "location", "history",
              "Element", "HTMLElement", "Event", "require", "module", "exports", "process", "Buffer", "undefined",
              "NaN", "Infinity", "parseInt", "parseFloat", "encodeURIComponent", "decodeURIComponent", "isNaN",
              "isFinite", "AbortController", "Uint8Array", "ArrayBuffer", "Iterator", "Generator", "Record",
              "Partial", "Readonly", "Required", "Pick", "Omit", "ReturnType", "Parameters", "queueMicrotask",
              "structuredClone", "TextEncoder", "TextDecoder", "Blob", "File", "FormData", "Headers", "Request",
              "Response", "WebSocket", "XMLHttpRequest", "performance", "alert", "confirm", "atob", "btoa"})
            m.emplace(n, 0);
        return m;
    }();
    return names.contains(name);
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }
bool ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

std::string_view directory_of(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

}  // namespace

class TypedCallResolver::Impl {
public:
    explicit Impl(AnalysisContext& context) : context_(context), graph_(context.graph) {
        index();
        inherited_.resize(types_.size());
        collect_flows();
        // Results and globals met while the flows were incomplete are evaluated afresh.
        result_memo_.assign(declarations_.size(), Memo::Unseen);
        global_memo_.assign(globals_.size(), Memo::Unseen);
        inherited_.assign(types_.size(), {});
    }

    void resolve_file(const FileFacts& facts, NameFallbacks& fallback) {
        const auto found = file_index_.find(facts.path);
        if (found == file_index_.end()) return;
        const std::uint32_t file = found->second;
        const auto& calls = facts.types.calls;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            const TypedCall& call = calls[i];
            if (call.caller == kNoDeclaration || call.caller >= facts.types.declarations.size()) continue;
            const NodeIndex from = node_of(file, facts.types.declarations[call.caller].symbol);
            if (from == kNone) continue;
            // A reference without a name only carries a flow; in Python, so does a
            // parameter passed on (whatever reached it, forwarded), and a reference passed
            // to a function that calls it leaves the edge to that call.
            if (call.kind == TypedCallKind::Reference &&
                (call.callee.empty() ||
                 (files_[file].python && (forwarded_parameter(call) || passed_to_call(file, calls, i)))))
                continue;
            resolve(file, from, call, fallback);
        }
    }

    // Calls of a declaration's own parameters reach the functions passed to that
    // parameter anywhere in the repository: resolved once every file has been seen.
    void finish() {
        for (const Deferred& d : deferred_) {
            const auto flows = flows_.find(d.declaration);
            if (flows == flows_.end()) continue;
            for (const auto& [parameter, value] : flows->second)
                if (value.kind == Kind::Func && (parameter == d.position || parameter == d.name))
                    add(d.from, value.a, kTypedParameter, d.line);
        }
    }

private:
    enum class Kind : std::uint8_t { Unknown, External, Instance, Class, Func, Scope, Iface, Seq };
    struct Value {
        Kind kind = Kind::Unknown;
        std::uint32_t a = 0;     // type, declaration, scope or file, by kind
        std::string_view text;   // Iface: the method; Seq: the element's type text
        bool open = false;       // Instance: possibly of a type derived from it
    };
    static Value unknown() { return {}; }
    static Value external() { return {Kind::External, 0, {}}; }

    enum class Entity : std::uint8_t { Type, Declaration, Global, Namespace };
    struct Named {
        Entity entity;
        std::uint32_t index;
    };
    struct Scope {
        std::unordered_map<std::string_view, Named, BuiltinHash, std::equal_to<>> names;
        std::uint32_t file = kNone;  // a Python module's file
    };
    struct FileInfo {
        const FileFacts* facts;
        std::uint32_t scope;
        bool go;
        bool python;
        std::vector<std::uint32_t> imported;  // files this file imports, as the imports phase found them
        bool qualifiers_ready = false;
        std::unordered_map<std::string_view, Value, BuiltinHash, std::equal_to<>> qualifiers;
        bool java = false;
        std::vector<std::string_view> java_wildcards;  // packages (or types) imported on demand
        std::unordered_map<std::string_view, Value, BuiltinHash, std::equal_to<>> java_names;  // names looked up
        bool csharp = false;
        // C#: the scopes of the file's namespace and of each namespace around it, innermost
        // first, the global one last; those its using directives bring in; the types of its
        // `using static` directives.
        std::vector<std::uint32_t> namespaces;
        std::vector<std::uint32_t> using_scopes;
        std::vector<std::uint32_t> using_statics;
        bool typescript = false;
        std::vector<std::uint32_t> reexported;  // TypeScript: the scopes of modules re-exported whole
        bool rust = false;
        std::vector<Value> rust_globs;  // Rust: the repository modules its glob imports bring in
        bool rust_open = false;         // Rust: has a glob import, so a name it lacks may still be found
        bool c_family = false;          // C or C++: resolved by the C functions alone
        bool cpp = false;
        bool vbnet = false;  // VB.NET goes through the C# functions, with modules on top
    };
    struct TypeInfo {
        std::uint32_t file;
        const TypedType* type;
        std::unordered_map<std::string_view, std::uint32_t, BuiltinHash, std::equal_to<>> methods;
        bool implementations_ready = false;
        std::vector<std::uint32_t> implementations;  // interfaces: the concrete types that satisfy them
    };
    struct DeclInfo {
        std::uint32_t file;
        const TypedDeclaration* declaration;
    };
    struct GlobalInfo {
        std::uint32_t file;
        std::string_view expression;
    };
    enum class Memo : std::uint8_t { Unseen, Busy, Done };

    // ------------------------------------------------------------ index

    void index() {
        std::unordered_map<std::string, std::uint32_t> scope_of_key;
        for (const FileFacts& facts : context_.parsed_files) {
            if (!facts.analyzer || !facts.analyzer->has_type_facts()) continue;
            const std::string_view language = facts.analyzer->language_name();
            FileInfo info{&facts, 0, language == "Go", language == "Python", {}, false, {}};
            info.java = language == "Java";
            info.vbnet = language == "VB.NET";
            info.csharp = language == "C#" || info.vbnet;
            std::string key = info.go       ? std::string(directory_of(facts.path)) + "\n" + facts.types.package
                              : info.csharp ? csharp_scope_key(facts.types.package)
                                            : "\n\n" + facts.path;
            if (info.java) key = "\x01" + facts.types.package;
            info.typescript = language == "TypeScript";
            info.rust = language == "Rust";
            info.c_family = language == "C" || language == "C++";
            info.cpp = language == "C++";
            const auto [it, added] = scope_of_key.try_emplace(std::move(key), static_cast<std::uint32_t>(scopes_.size()));
            if (added) scopes_.emplace_back();
            info.scope = it->second;
            const auto file = static_cast<std::uint32_t>(files_.size());
            if (info.python) scopes_[info.scope].file = file;
            if (info.java) java_packages_.emplace(facts.types.package, info.scope);
            if (info.typescript || info.rust) scopes_[info.scope].file = file;
            file_index_.emplace(facts.path, file);
            files_.push_back(std::move(info));
        }
        index_csharp_namespaces(scope_of_key);
        index_csharp_projects();
        for (std::uint32_t f = 0; f < files_.size(); ++f) {
            const TypeFacts& t = files_[f].facts->types;
            Scope& scope = scopes_[files_[f].scope];
            for (const TypedType& type : t.types) {
                if (files_[f].csharp && merge_csharp_part(scope, f, type)) continue;
                if (type.module) vbnet_modules_[files_[f].scope].push_back(static_cast<std::uint32_t>(types_.size()));
                scope.names.insert_or_assign(type.name, Named{Entity::Type, static_cast<std::uint32_t>(types_.size())});
                types_.push_back(TypeInfo{f, &type, {}, false, {}});
            }
            for (const auto& [name, expression] : t.globals) {
                scope.names.insert_or_assign(name, Named{Entity::Global, static_cast<std::uint32_t>(globals_.size())});
                globals_.push_back(GlobalInfo{f, expression});
            }
        }
        // Declarations after every type, so that methods find their owner in any file of the scope.
        declaration_base_.resize(files_.size());
        for (std::uint32_t f = 0; f < files_.size(); ++f) {
            Scope& scope = scopes_[files_[f].scope];
            declaration_base_[f] = static_cast<std::uint32_t>(declarations_.size());
            for (const TypedDeclaration& d : files_[f].facts->types.declarations) {
                const auto index = static_cast<std::uint32_t>(declarations_.size());
                declarations_.push_back(DeclInfo{f, &d});
                if (d.owner.empty()) {
                    if (!d.local) scope.names.insert_or_assign(d.name, Named{Entity::Declaration, index});
                    continue;
                }
                const auto owner = scope.names.find(d.owner);
                if (owner == scope.names.end() || owner->second.entity != Entity::Type) continue;
                const std::uint32_t owner_type = csharp_own(f, owner->second.index);
                // A property's setter does not hide its getter.
                auto& methods = types_[owner_type].methods;
                const auto [it, added] = methods.try_emplace(d.name, index);
                if (added) method_owners_[d.name].push_back(owner_type);
                if (!added && !declarations_[it->second].declaration->property) it->second = index;
            }
        }
        index_csharp_overloads();
        result_memo_.assign(declarations_.size(), Memo::Unseen);
        results_.resize(declarations_.size());
        global_memo_.assign(globals_.size(), Memo::Unseen);
        global_values_.resize(globals_.size());
        // The files each file imports.
        std::unordered_map<NodeIndex, std::uint32_t> file_of_node;
        for (std::uint32_t f = 0; f < files_.size(); ++f)
            if (const auto node = graph_.find_node("file:" + files_[f].facts->path)) file_of_node.emplace(*node, f);
        for (const auto& edge : graph_.edges()) {
            if (!std::holds_alternative<ImportsEdge>(edge.payload)) continue;
            const auto from = file_of_node.find(edge.from);
            const auto to = file_of_node.find(edge.to);
            if (from != file_of_node.end() && to != file_of_node.end()) files_[from->second].imported.push_back(to->second);
        }
        java_index();
        rust_attach_methods();
        c_index();
    }

    NodeIndex node_of(std::uint32_t file, std::uint32_t symbol) const {
        const auto& nodes = files_[file].facts->symbol_nodes;
        return symbol < nodes.size() ? nodes[symbol] : kNone;
    }

    // ------------------------------------------------------------ qualifiers

    const FileInfo& qualified(std::uint32_t file) {
        FileInfo& info = files_[file];
        if (info.qualifiers_ready) return info;
        info.qualifiers_ready = true;
        GoImports go_imports;
        if (info.go) go_imports = go_imported_packages(info);
        for (const auto& [name, path] : info.facts->types.qualifiers) {
            if (info.go) go_qualifier(info, go_imports, name, path);
            else if (info.python) info.qualifiers.insert_or_assign(name, python_path(file, path));
            else if (info.java) java_qualifier(info, name, path);
            else if (info.typescript) typescript_qualifier(file, name, path);
            else if (info.rust) rust_qualifier(file, name, path);
        }
        return info;
    }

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

    // A Python module file: "a/b.py" or "a/b/__init__.py" for the stem "a/b".
    std::optional<std::uint32_t> python_module(const std::string& stem) const {
        for (const char* suffix : {".py", "/__init__.py"}) {
            const auto found = file_index_.find(stem + suffix);
            if (found != file_index_.end() && files_[found->second].python) return found->second;
        }
        return std::nullopt;
    }

    // What a dotted import path names: the longest prefix that is a module of the
    // repository (from the importing file's folder for relative paths, else from the
    // root, else from the importing file's folder), then its members.
    Value python_path(std::uint32_t file, std::string_view path) {
        std::vector<std::string> bases;
        const std::string_view own_dir = directory_of(files_[file].facts->path);
        if (starts_with(path, ".")) {
            std::string_view base = own_dir;
            std::size_t dots = 0;
            while (dots < path.size() && path[dots] == '.') ++dots;
            for (std::size_t i = 1; i < dots; ++i) base = directory_of(base);
            path.remove_prefix(dots);
            bases.emplace_back(base);
        } else {
            bases.emplace_back();
            if (!own_dir.empty()) bases.emplace_back(own_dir);
        }
        std::vector<std::string_view> segments;
        for (std::size_t start = 0; start <= path.size();) {
            const auto dot = path.find('.', start);
            const std::string_view s = path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
            if (!s.empty()) segments.push_back(s);
            if (dot == std::string_view::npos) break;
            start = dot + 1;
        }
        for (const std::string& base : bases) {
            if (segments.empty()) {
                if (const auto m = python_module(base.empty() ? std::string("__init__") : base + "/__init__"))
                    return Value{Kind::Scope, files_[*m].scope, {}};
                continue;
            }
            for (std::size_t k = segments.size(); k >= 1; --k) {
                std::string stem = base;
                for (std::size_t i = 0; i < k; ++i) {
                    if (!stem.empty()) stem.push_back('/');
                    stem.append(segments[i]);
                }
                const auto m = python_module(stem);
                if (!m) continue;
                Value v{Kind::Scope, files_[*m].scope, {}};
                for (std::size_t i = k; i < segments.size() && v.kind != Kind::Unknown; ++i) v = member(v, segments[i], 0);
                return v;
            }
        }
        return external();
    }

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
            if (found != file_index_.end() && files_[found->second].typescript) return found->second;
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
            if (module) info.reexported.push_back(files_[*module].scope);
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
        if (info.reexported.empty()) return unknown();
        std::string key = std::to_string(file);
        key.push_back('\n');
        key.append(name);
        if (const auto known = reexport_memo_.find(key); known != reexport_memo_.end()) return known->second;
        if (!reexport_busy_.emplace(file).second) return unknown();
        Value found = unknown();
        for (const std::uint32_t scope : info.reexported) {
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

    // ------------------------------------------------------------ evaluation

    Value evaluate(std::uint32_t file, std::string_view expression, int depth) {
        if (expression.empty() || depth > kMaxDepth) return unknown();
        Value v;
        bool first = true;
        for (std::size_t start = 0; start <= expression.size();) {
            const auto bar = expression.find('|', start);
            const std::string_view step =
                expression.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
            if (first) {
                if (starts_with(step, "t:")) v = type_value(file, step.substr(2), depth + 1);
                else if (starts_with(step, "n:")) v = name_value(file, step.substr(2), depth + 1);
                else if (starts_with(step, "a:")) v = argument_value(file, step);
                else if (starts_with(step, "d:")) v = local_declaration(file, step.substr(2));
                else if (starts_with(step, "m:")) v = csharp_member_name(file, step.substr(2), depth + 1);
                else return unknown();
                first = false;
            } else if (step == "()") {
                v = call(v, depth + 1);
            } else if (step == "[]") {
                v = element(v, depth + 1);
            } else if (starts_with(step, ".") && files_[file].java &&
                       (bar == std::string_view::npos || expression.substr(bar + 1, 2) != "()")) {
                v = java_field(v, step.substr(1), depth + 1);
            } else if (starts_with(step, "@")) {
                v = callback_parameter(v, step.substr(1), depth + 1);
            } else if (step == "*") {
                if (v.kind == Kind::Instance) v.open = true;
            } else if (starts_with(step, ".")) {
                v = member(v, step.substr(1), depth + 1);
            } else {
                return unknown();
            }
            if (v.kind == Kind::Unknown || v.kind == Kind::External) return v;
            if (bar == std::string_view::npos) break;
            start = bar + 1;
        }
        return v;
    }

    // "d:I": the file's declaration I.
    Value local_declaration(std::uint32_t file, std::string_view index) const {
        std::uint32_t local = 0;
        if (index.empty() || index.size() > 9) return unknown();
        for (const char c : index) {
            if (c < '0' || c > '9') return unknown();
            local = local * 10 + static_cast<std::uint32_t>(c - '0');
        }
        if (local >= files_[file].facts->types.declarations.size()) return unknown();
        return Value{Kind::Func, declaration_base_[file] + local, {}};
    }

    // "K:I": the declared type of parameter I of the function a callee expects at position K
    // (a class's constructor for a class).
    Value callback_parameter(const Value& callee, std::string_view key, int depth) {
        Value f = callee;
        if (f.kind == Kind::Class) f = type_member(f.a, "constructor", depth + 1);
        if (f.kind != Kind::Func) return f.kind == Kind::External ? external() : unknown();
        const DeclInfo& d = declarations_[f.a];
        for (const std::string& entry : d.declaration->callbacks) {
            const std::string_view e = entry;
            if (e.size() > key.size() && starts_with(e, key) && e[key.size()] == ':')
                return type_value(d.file, e.substr(key.size() + 1), depth + 1);
        }
        return unknown();
    }

    Value named(const Named& n, int depth) {
        switch (n.entity) {
            case Entity::Type: return Value{Kind::Class, n.index, {}};
            case Entity::Declaration: return Value{Kind::Func, n.index, {}};
            case Entity::Namespace: return Value{Kind::Scope, n.index, {}};
            case Entity::Global: {
                if (global_memo_[n.index] == Memo::Done) return global_values_[n.index];
                if (global_memo_[n.index] == Memo::Busy) return unknown();
                global_memo_[n.index] = Memo::Busy;
                const GlobalInfo& g = globals_[n.index];
                const Value v = evaluate(g.file, g.expression, depth + 1);
                global_memo_[n.index] = Memo::Done;
                return global_values_[n.index] = v;
            }
        }
        return unknown();
    }

    Value name_value(std::uint32_t file, std::string_view name, int depth) {
        if (files_[file].java) return java_name_value(file, name, depth);
        if (files_[file].csharp) return csharp_name(file, name, depth);
        if (files_[file].rust) return rust_name(file, name, depth);
        const Scope& scope = scopes_[files_[file].scope];
        if (const auto found = scope.names.find(name); found != scope.names.end()) return named(found->second, depth);
        const FileInfo& info = qualified(file);
        if (const auto q = info.qualifiers.find(name); q != info.qualifiers.end()) return q->second;
        // A Go package's scope is complete: any other name is a built-in one.
        if (info.go) return external();
        if (info.python && is_python_builtin(name)) return external();
        if (info.typescript && is_typescript_global(name)) return external();
        return unknown();
    }

    Value type_value(std::uint32_t file, std::string_view text, int depth) {
        if (starts_with(text, "[]")) return Value{Kind::Seq, file, text.substr(2)};
        if (files_[file].java) return java_type_value(file, text, depth);
        if (text == "func" || text.empty()) return text.empty() ? unknown() : external();
        if (files_[file].csharp) return csharp_type(file, text, depth);
        Value v;
        bool first = true;
        for (std::size_t start = 0; start <= text.size();) {
            const auto dot = text.find('.', start);
            const std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
            v = first ? name_value(file, part, depth + 1) : member(v, part, depth + 1);
            first = false;
            if (v.kind == Kind::Unknown || v.kind == Kind::External) return v;
            if (dot == std::string_view::npos) break;
            start = dot + 1;
        }
        if (v.kind == Kind::Class) return Value{Kind::Instance, v.a, {}};
        return unknown();
    }

    Value call(const Value& v, int depth) {
        switch (v.kind) {
            case Kind::Func: {
                const std::uint32_t d = v.a;
                if (result_memo_[d] == Memo::Done) return results_[d];
                if (result_memo_[d] == Memo::Busy) return unknown();
                result_memo_[d] = Memo::Busy;
                const Value r = evaluate(declarations_[d].file, declarations_[d].declaration->result, depth + 1);
                result_memo_[d] = Memo::Done;
                return results_[d] = r;
            }
            case Kind::Class: return Value{Kind::Instance, v.a, {}};
            case Kind::Iface: {
                const TypeInfo& t = types_[v.a];
                for (const auto& [name, result] : t.type->fields)
                    if (name == v.text) return evaluate(t.file, result, depth + 1);
                return unknown();
            }
            case Kind::Instance: {
                // An instance called: its __call__ (Python), else a function-typed value.
                const Value m = member(v, "__call__", depth + 1);
                return m.kind == Kind::Func ? call(m, depth + 1) : external();
            }
            case Kind::External: return external();
            default: return unknown();
        }
    }

    Value element(const Value& v, int depth) {
        if (v.kind == Kind::Seq) return type_value(v.a, v.text, depth + 1);
        if (v.kind == Kind::Instance) {
            const TypeInfo& t = types_[v.a];
            if (!t.type->underlying.empty()) return element(type_value(t.file, t.type->underlying, depth + 1), depth + 1);
            return external();
        }
        if (v.kind == Kind::External) return external();
        return unknown();
    }

    Value member(const Value& v, std::string_view name, int depth) {
        if (depth > kMaxDepth) return unknown();
        switch (v.kind) {
            case Kind::Instance: {
                const Value m = type_member(v.a, name, depth);
                // Reading a property calls it.
                if (m.kind == Kind::Func && declarations_[m.a].declaration->property) return call(m, depth + 1);
                return m;
            }
            case Kind::Class:
                if (files_[types_[v.a].file].csharp) return csharp_static_member(v.a, name, depth);
                return type_member(v.a, name, depth);
            case Kind::Scope: {
                const Scope& scope = scopes_[v.a];
                if (const auto found = scope.names.find(name); found != scope.names.end()) return named(found->second, depth);
                if (scope.file != kNone && files_[scope.file].typescript)
                    return typescript_module_member(scope.file, name, depth);
                if (scope.file != kNone && files_[scope.file].rust) return rust_module_member(scope.file, name, depth);
                // A name a Python module imports (a package re-exporting what its
                // __init__ imports), then a package's submodule.
                if (scope.file != kNone && files_[scope.file].python) {
                    const FileInfo& info = qualified(scope.file);
                    if (const auto q = info.qualifiers.find(name); q != info.qualifiers.end()) return q->second;
                }
                if (scope.file != kNone) {
                    const std::string_view path = files_[scope.file].facts->path;
                    if (ends_with(path, "/__init__.py") || path == "__init__.py") {
                        std::string stem(directory_of(path));
                        if (!stem.empty()) stem.push_back('/');
                        stem.append(name);
                        if (const auto m = python_module(stem)) return Value{Kind::Scope, files_[*m].scope, {}};
                    }
                    return unknown();
                }
                return external();
            }
            case Kind::External: return external();
            case Kind::Seq: return external();
            default: return unknown();
        }
    }

    // A member of a repository type: its own methods and fields, then those of its bases
    // (embedded fields, base classes, embedded interfaces) and of its underlying type.
    // A known type that has no such member leads outside the repository.
    Value type_member(std::uint32_t type, std::string_view name, int depth) {
        TypeInfo& t = types_[type];
        if (const auto m = t.methods.find(name); m != t.methods.end()) return Value{Kind::Func, m->second, {}};
        for (const auto& [field, value] : t.type->fields) {
            if (field != name) continue;
            if (t.type->shape == TypeShape::Interface) return Value{Kind::Iface, type, field};
            return evaluate(t.file, value, depth + 1);
        }
        if (depth > kMaxDepth) return unknown();
        // A type's bases are searched once for each name: bases that lead back to the type
        // (which only broken code declares) and many paths to one base cost no more than one.
        if (const auto seen = inherited_[type].find(name); seen != inherited_[type].end())
            return seen->second.first == Memo::Busy ? unknown() : seen->second.second;
        inherited_[type].emplace(std::string(name), std::pair{Memo::Busy, unknown()});
        Value result = external();
        for (const std::string& base : t.type->bases) {
            const Value b = type_value(t.file, base, depth + 1);
            if (b.kind != Kind::Instance || b.a == type) continue;
            const Value found = type_member(b.a, name, depth + 1);
            if (found.kind != Kind::External && found.kind != Kind::Unknown) {
                result = found;
                break;
            }
        }
        if (result.kind == Kind::External && !t.type->underlying.empty()) {
            const Value u = type_value(t.file, t.type->underlying, depth + 1);
            if (u.kind == Kind::Instance && u.a != type) result = type_member(u.a, name, depth + 1);
        }
        inherited_[type].find(name)->second = {Memo::Done, result};
        return result;
    }

    // ------------------------------------------------------------ subtypes and overloads

    // A type's direct subtypes: the types naming it among their bases, in declaration order.
    // Gathered for the types of one language (its flag in FileInfo) the first time that
    // language asks.
    const std::vector<std::uint32_t>& subtypes(std::uint32_t type, bool FileInfo::*language) {
        if (std::find(subtypes_gathered_.begin(), subtypes_gathered_.end(), language) == subtypes_gathered_.end()) {
            subtypes_gathered_.push_back(language);
            subtypes_.resize(types_.size());
            for (std::uint32_t t = 0; t < types_.size(); ++t) {
                if (!(files_[types_[t].file].*language)) continue;
                for (const std::string& base : types_[t].type->bases) {
                    const Value b = type_value(types_[t].file, base, 1);
                    if (b.kind == Kind::Instance && b.a != t) subtypes_[b.a].push_back(t);
                }
            }
        }
        return subtypes_[type];
    }

    // The concrete types derived from `type`, directly or through other (abstract ones
    // included) subtypes, in the order met; the search stops once more than
    // kMaxImplementations are found.
    void concrete_subtypes(std::uint32_t type, bool FileInfo::*language, std::vector<std::uint32_t>& found) {
        std::vector<std::uint32_t> pending{type};
        std::unordered_map<std::uint32_t, bool> seen{{type, true}};
        while (!pending.empty() && found.size() <= kMaxImplementations) {
            const std::uint32_t t = pending.back();
            pending.pop_back();
            for (const std::uint32_t d : subtypes(t, language)) {
                if (!seen.emplace(d, true).second) continue;
                if (types_[d].type->shape == TypeShape::Concrete) found.push_back(d);
                pending.push_back(d);
            }
        }
    }

    // Records a declaration among the overloads of `type` named `name`: the methods of one
    // type with one name, in declaration order.
    void add_overload(std::uint32_t type, std::string_view name, std::uint32_t declaration) {
        std::string key = std::to_string(type) + "\n" + std::string(name);
        const auto [it, added] = overload_group_of_.try_emplace(std::move(key), static_cast<std::uint32_t>(overloads_.size()));
        if (added) overloads_.emplace_back();
        overloads_[it->second].push_back(declaration);
        overload_group_.emplace(declaration, it->second);
    }

    // The overloads of `type` named `name`; null when it declares no such method.
    const std::vector<std::uint32_t>* overloads_of(std::uint32_t type, std::string_view name) const {
        const auto group = overload_group_of_.find(std::to_string(type) + "\n" + std::string(name));
        return group == overload_group_of_.end() ? nullptr : &overloads_[group->second];
    }

    // The overloads a declaration is one of (itself included); null when it was not recorded.
    const std::vector<std::uint32_t>* overloads(std::uint32_t declaration) const {
        const auto group = overload_group_.find(declaration);
        return group == overload_group_.end() ? nullptr : &overloads_[group->second];
    }

    // ------------------------------------------------------------ derived types

    // The Python types that name `type` among their bases, directly or through others,
    // in declaration order.
    const std::vector<std::uint32_t>& derived(std::uint32_t type) {
        if (!derived_ready_) {
            derived_ready_ = true;
            all_derived_.resize(types_.size());
            derived_done_.assign(types_.size(), false);
        }
        if (derived_done_[type]) return all_derived_[type];
        derived_done_[type] = true;
        std::vector<std::uint32_t> out;
        std::vector<std::uint32_t> pending{type};
        while (!pending.empty()) {
            const std::uint32_t t = pending.back();
            pending.pop_back();
            for (const std::uint32_t d : subtypes(t, &FileInfo::python)) {
                if (d == type || std::find(out.begin(), out.end(), d) != out.end()) continue;
                out.push_back(d);
                if (out.size() > kMaxDerived) break;
                pending.push_back(d);
            }
            if (out.size() > kMaxDerived) break;
        }
        std::sort(out.begin(), out.end());
        all_derived_[type] = std::move(out);
        return all_derived_[type];
    }

    // A member an instance's own type lacks, found in the types derived from it (a base
    // class calling what its subclasses define): the functions, when few.
    std::vector<std::uint32_t> derived_members(std::uint32_t type, std::string_view name) {
        std::vector<std::uint32_t> found;
        const auto& types = derived(type);
        if (types.size() > kMaxDerived) return found;
        for (const std::uint32_t t : types) {
            const Value m = type_member(t, name, 1);
            if (m.kind == Kind::Func && std::find(found.begin(), found.end(), m.a) == found.end()) found.push_back(m.a);
        }
        return found;
    }

    // ------------------------------------------------------------ interfaces

    // Every method name of an interface, its embedded interfaces' included.
    void interface_methods(std::uint32_t type, std::vector<std::string_view>& out, int depth) {
        const TypeInfo& t = types_[type];
        for (const auto& [name, result] : t.type->fields) out.push_back(name);
        if (depth > kMaxDepth) return;
        for (const std::string& base : t.type->bases) {
            const Value b = type_value(t.file, base, depth + 1);
            if (b.kind == Kind::Instance && b.a != type && types_[b.a].type->shape == TypeShape::Interface)
                interface_methods(b.a, out, depth + 1);
        }
    }

    // The repository's concrete types with every method of the interface (Go's rule),
    // or that name it among their bases, directly or through other bases.
    const std::vector<std::uint32_t>& implementations(std::uint32_t interface) {
        TypeInfo& info = types_[interface];
        if (info.implementations_ready) return info.implementations;
        info.implementations_ready = true;
        if (files_[info.file].typescript) {
            // The classes naming it among their bases (implements or extends), directly or
            // through other bases.
            std::vector<std::uint32_t> classes;
            concrete_subtypes(interface, &FileInfo::typescript, classes);
            std::sort(classes.begin(), classes.end());
            types_[interface].implementations = std::move(classes);
            return types_[interface].implementations;
        }
        std::vector<std::string_view> methods;
        interface_methods(interface, methods, 0);
        const bool structural = files_[info.file].go;
        std::vector<std::uint32_t> found;
        // C#: the classes, structs and records naming it among their bases, directly or
        // through other bases; abstract classes are passed through.
        if (files_[info.file].csharp) concrete_subtypes(interface, &FileInfo::csharp, found);
        if (files_[info.file].rust) rust_implementations(interface, found);
        if (structural && !methods.empty()) {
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
            if (fewest) {
                for (const std::uint32_t t : *fewest) {
                    if (types_[t].type->shape == TypeShape::Interface || !files_[types_[t].file].go) continue;
                    const bool all = std::all_of(methods.begin(), methods.end(), [&](std::string_view m) {
                        return type_member(t, m, kMaxDepth - 2).kind == Kind::Func;
                    });
                    if (!all) continue;
                    found.push_back(t);
                    if (found.size() > kMaxImplementations) break;  // more are not needed to decide
                }
            }
        }
        types_[interface].implementations = std::move(found);
        return types_[interface].implementations;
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

    // ------------------------------------------------------------ parameter flows

    struct Parameter {
        std::uint32_t declaration = kNone;  // global index
        std::string position;              // "#" + position
        std::string_view name;
    };

    // "a:D:I:NAME" read back; declaration kNone when malformed.
    Parameter parameter(std::uint32_t file, std::string_view step) const {
        Parameter p;
        const auto first = step.find(':', 2);
        const auto second = first == std::string_view::npos ? first : step.find(':', first + 1);
        if (second == std::string_view::npos) return p;
        std::uint32_t local = 0;
        for (const char c : step.substr(2, first - 2)) {
            if (c < '0' || c > '9') return p;
            local = local * 10 + static_cast<std::uint32_t>(c - '0');
        }
        if (local >= files_[file].facts->types.declarations.size()) return p;
        p.declaration = declaration_base_[file] + local;
        p.position.assign(1, '#').append(step.substr(first + 1, second - first - 1));
        p.name = step.substr(second + 1);
        return p;
    }

    // A parameter's value: the first value passed to it at a call site of its declaration.
    Value argument_value(std::uint32_t file, std::string_view step) const {
        const Parameter p = parameter(file, step);
        if (p.declaration == kNone) return unknown();
        const auto flows = flows_.find(p.declaration);
        if (flows == flows_.end()) return unknown();
        for (const auto& [key, value] : flows->second)
            if (key == p.position || key == p.name) return value;
        return unknown();
    }

    struct Deferred {
        NodeIndex from;
        std::uint32_t declaration;
        std::string position;  // "#" + position
        std::string_view name;
        std::uint64_t line;
    };

    // The functions passed to the call at `index` (the references right before it),
    // recorded against the declaration it calls when it calls exactly one.
    void note_flows(std::uint32_t file, const std::vector<TypedCall>& calls, std::size_t index) {
        if (index == 0 || calls[index - 1].kind != TypedCallKind::Reference) return;
        const Value callee = callee_of(file, calls[index]);
        if (callee.kind != Kind::Func) return;
        for (std::size_t j = index; j-- > 0 && calls[j].kind == TypedCallKind::Reference;) {
            const Value v = target_value(file, calls[j]);
            if (v.kind != Kind::Func && v.kind != Kind::Instance && v.kind != Kind::Class) continue;
            auto& flows = flows_[callee.a];
            const std::string_view key = calls[j].parameter;
            if (std::none_of(flows.begin(), flows.end(), [&](const auto& f) {
                    return f.first == key && f.second.kind == v.kind && f.second.a == v.a;
                })) {
                flows.emplace_back(key, v);
                flows_changed_ = true;
            }
        }
    }

    // The callee of the call at `index`: a class's initializer for a construction.
    Value callee_of(std::uint32_t file, const TypedCall& call) {
        Value callee = target_value(file, call);
        if (callee.kind == Kind::Class && files_[types_[callee.a].file].python)
            callee = type_member(callee.a, "__init__", 1);
        return callee;
    }

    // What every call site passes to the declarations' parameters, before any call is
    // resolved. A value passed on from a parameter is known once that parameter's own
    // flows are: the passes repeat while they find new flows, a few times at most.
    void collect_flows() {
        bool any_parameter = false;
        // The calls of or with a parameter, in file and call order: only they can find new
        // flows in the later passes, which visit them alone.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> with_parameters;
        flows_changed_ = false;
        for (std::uint32_t f = 0; f < files_.size(); ++f) {
            if (files_[f].c_family) continue;  // no flows through parameters
            const auto& calls = files_[f].facts->types.calls;
            for (std::size_t i = 0; i < calls.size(); ++i) {
                if (calls[i].target.starts_with("a:")) any_parameter = true;
                if (calls[i].kind != TypedCallKind::Call) continue;
                note_flows(f, calls, i);
                if (involves_parameter(calls, i)) with_parameters.emplace_back(f, static_cast<std::uint32_t>(i));
                const std::string_view t = calls[i].target;
                if (t.starts_with("a:") && t.find('|') == std::string_view::npos) {
                    const Parameter p = parameter(f, t);
                    if (p.declaration != kNone) {
                        called_parameters_.emplace(p.declaration, p.position);
                        called_parameters_.emplace(p.declaration, std::string(p.name));
                    }
                }
            }
        }
        // Only values passed on from or to parameters can change in a later pass.
        for (int pass = 1; pass < kFlowPasses && flows_changed_ && any_parameter; ++pass) {
            result_memo_.assign(declarations_.size(), Memo::Unseen);
            global_memo_.assign(globals_.size(), Memo::Unseen);
            flows_changed_ = false;
            for (const auto& [f, i] : with_parameters) note_flows(f, files_[f].facts->types.calls, i);
        }
        if (any_parameter) {
            if (flows_changed_) {  // the last pass found flows: what was evaluated meanwhile is evaluated afresh
                result_memo_.assign(declarations_.size(), Memo::Unseen);
                global_memo_.assign(globals_.size(), Memo::Unseen);
            }
            forward_called_parameters();
        }
    }

    // A parameter handed on to a parameter that is called is called as well.
    void forward_called_parameters() {
        for (int pass = 0; pass < kFlowPasses; ++pass) {
            bool added = false;
            for (std::uint32_t f = 0; f < files_.size(); ++f) {
                if (!files_[f].python) continue;
                const auto& calls = files_[f].facts->types.calls;
                for (std::size_t i = 0; i < calls.size(); ++i) {
                    if (calls[i].kind != TypedCallKind::Reference || !forwarded_parameter(calls[i])) continue;
                    const Parameter p = parameter(f, calls[i].target);
                    if (p.declaration == kNone || called_parameters_.contains({p.declaration, p.position})) continue;
                    if (!passed_to_call(f, calls, i)) continue;
                    called_parameters_.emplace(p.declaration, p.position);
                    called_parameters_.emplace(p.declaration, std::string(p.name));
                    added = true;
                }
            }
            if (!added) break;
        }
    }

    static bool involves_parameter(const std::vector<TypedCall>& calls, std::size_t index) {
        if (calls[index].target.starts_with("a:")) return true;
        for (std::size_t j = index; j-- > 0 && calls[j].kind == TypedCallKind::Reference;)
            if (calls[j].target.starts_with("a:")) return true;
        return false;
    }

    static bool forwarded_parameter(const TypedCall& call) {
        return call.target.starts_with("a:") && call.target.find('|') == std::string::npos;
    }

    // Whether the reference at `index` is passed to a repository function that calls
    // that parameter itself: that call is the edge, not the reference.
    bool passed_to_call(std::uint32_t file, const std::vector<TypedCall>& calls, std::size_t index) {
        std::size_t j = index + 1;
        while (j < calls.size() && calls[j].kind == TypedCallKind::Reference) ++j;
        if (j == calls.size() || called_parameters_.empty()) return false;
        // The references before one call share its callee: evaluated once for them all.
        if (passed_callee_.first != &calls[j]) passed_callee_ = {&calls[j], callee_of(file, calls[j])};
        const Value& callee = passed_callee_.second;
        if (callee.kind != Kind::Func) return false;
        return called_parameters_.contains(std::pair<std::uint32_t, std::string>(callee.a, calls[index].parameter));
    }

    Value target_value(std::uint32_t file, const TypedCall& call) {
        const std::string_view target = call.target;
        const auto bar = target.rfind('|');
        if (bar != std::string_view::npos && target.substr(bar + 1).starts_with(".")) {
            const Value owner = evaluate(file, target.substr(0, bar), 0);
            return owner.kind == Kind::Unknown || owner.kind == Kind::External ? owner
                                                                               : member(owner, target.substr(bar + 2), 1);
        }
        return evaluate(file, target, 0);
    }


    // ------------------------------------------------------------ Java

    // A package is every file with the same package clause. Types are named by their dotted
    // path inside their package ("Outer.Inner").

    // Overloads, and each method's type.
    void java_index() {
        for (std::uint32_t d = 0; d < declarations_.size(); ++d) {
            const DeclInfo& info = declarations_[d];
            if (!files_[info.file].java || info.declaration->owner.empty()) continue;
            const Scope& scope = scopes_[files_[info.file].scope];
            const auto owner = scope.names.find(info.declaration->owner);
            if (owner == scope.names.end() || owner->second.entity != Entity::Type) continue;
            add_overload(owner->second.index, info.declaration->name, d);
            java_owner_.emplace(d, owner->second.index);
        }
    }

    // Of a method's overloads, the one a call with that many arguments reaches: the first
    // with as many parameters, else the first variadic one that takes them, else the one found.
    std::uint32_t java_overload(std::uint32_t declaration, std::uint32_t arguments, std::uint32_t file = kNone,
                                const TypedCall* call = nullptr) {
        const std::vector<std::uint32_t>* group = overloads(declaration);
        if (!group || arguments == kUnknownArguments || group->size() < 2) return declaration;
        std::vector<std::uint32_t> fitting;
        for (const std::uint32_t d : *group) {
            const TypedDeclaration& o = *declarations_[d].declaration;
            if (o.min_arguments == arguments && o.max_arguments == arguments) fitting.push_back(d);
        }
        if (fitting.empty()) {
            for (const std::uint32_t d : *group) {
                const TypedDeclaration& o = *declarations_[d].declaration;
                if (o.max_arguments == kUnknownArguments && arguments >= o.min_arguments) return d;
            }
            return declaration;
        }
        if (fitting.size() == 1 || !call) return fitting.front();
        // Several with as many parameters: the arguments' types decide, each evaluated once.
        std::vector<Value> values;
        values.reserve(call->argument_values.size());
        for (const std::string& argument : call->argument_values) values.push_back(evaluate(file, argument, 1));
        std::uint32_t best = kNone;
        int best_cost = 0;
        for (const std::uint32_t d : fitting) {
            const int cost = java_fit(values, d);
            if (cost >= 0 && (best == kNone || cost < best_cost)) {
                best = d;
                best_cost = cost;
            }
        }
        return best != kNone ? best : fitting.front();
    }

    // An abstract method's implementation: the one non-abstract method of its name and
    // parameter count that the repository's subtypes of its type declare, when there is
    // exactly one (the interface rule); kNone otherwise.
    std::uint32_t java_implementation(std::uint32_t declaration) {
        const TypedDeclaration& d = *declarations_[declaration].declaration;
        const auto owner = java_owner_.find(declaration);
        if (!d.abstract || owner == java_owner_.end()) return kNone;
        if (const auto memo = java_implementations_.find(declaration); memo != java_implementations_.end()) return memo->second;
        std::uint32_t found = kNone;
        bool several = false;
        std::vector<std::uint32_t> todo = subtypes(owner->second, &FileInfo::java);
        std::vector<bool> seen(types_.size(), false);
        while (!todo.empty() && !several) {
            const std::uint32_t t = todo.back();
            todo.pop_back();
            if (seen[t]) continue;
            seen[t] = true;
            if (const std::vector<std::uint32_t>* group = overloads_of(t, d.name)) {
                for (const std::uint32_t m : *group) {
                    const TypedDeclaration& o = *declarations_[m].declaration;
                    if (o.abstract || o.min_arguments != d.min_arguments || o.max_arguments != d.max_arguments || m == found)
                        continue;
                    if (found != kNone) several = true;
                    found = m;
                }
            }
            const std::vector<std::uint32_t>& subs = subtypes(t, &FileInfo::java);
            todo.insert(todo.end(), subs.begin(), subs.end());
        }
        if (several) found = kNone;
        java_implementations_.emplace(declaration, found);
        return found;
    }

    // How well a call's arguments fit an overload's parameters: the steps from each
    // argument's type up to its parameter's, a repository type passed for a type from
    // outside counting many; -1 when an argument of a known type cannot be passed (a
    // repository type that does not reach the parameter's, or a value from outside passed
    // for a repository type).
    int java_fit(const std::vector<Value>& arguments, std::uint32_t declaration) {
        const TypedDeclaration& d = *declarations_[declaration].declaration;
        int cost = 0;
        for (std::size_t i = 0; i < arguments.size() && i < d.parameter_types.size(); ++i) {
            const Value& a = arguments[i];
            if ((a.kind != Kind::Instance && a.kind != Kind::External) || d.parameter_types[i].empty()) continue;
            const Value p = type_value(declarations_[declaration].file, d.parameter_types[i], 1);
            if (a.kind == Kind::External) {
                // A value of a type from outside cannot be one of the repository's types.
                if (p.kind == Kind::Instance) return -1;
                continue;
            }
            if (p.kind != Kind::Instance) {
                cost += kForeignParameter;
                continue;
            }
            const int steps = java_steps(a.a, p.a, 0);
            if (steps < 0) return -1;
            cost += steps;
        }
        return cost;
    }

    // The steps from a type up through its bases to another; -1 when it does not reach it.
    int java_steps(std::uint32_t from, std::uint32_t to, int depth) {
        if (from == to) return 0;
        if (depth > kMaxDepth) return -1;
        int best = -1;
        for (const std::string& base : types_[from].type->bases) {
            const Value b = type_value(types_[from].file, base, depth + 1);
            if (b.kind != Kind::Instance || b.a == from) continue;
            const int steps = java_steps(b.a, to, depth + 1);
            if (steps >= 0 && (best < 0 || steps + 1 < best)) best = steps + 1;
        }
        return best;
    }

    // A type's own constructor for a call with that many arguments; kNone when it declares none.
    std::uint32_t java_constructor(std::uint32_t type, std::uint32_t arguments, std::uint32_t file = kNone,
                                   const TypedCall* call = nullptr) {
        const TypeInfo& t = types_[type];
        const std::string_view name = t.type->name;
        const auto dot = name.rfind('.');
        const auto found = t.methods.find(dot == std::string_view::npos ? name : name.substr(dot + 1));
        return found == t.methods.end() ? kNone : java_overload(found->second, arguments, file, call);
    }

    // "a.b.C.D": the longest package prefix of the repository, then a type of that package.
    Value java_qualified(std::string_view path) const {
        for (auto dot = path.rfind('.'); dot != std::string_view::npos && dot > 0; dot = path.rfind('.', dot - 1)) {
            const auto package = java_packages_.find(path.substr(0, dot));
            if (package == java_packages_.end()) continue;
            const Scope& scope = scopes_[package->second];
            const auto type = scope.names.find(path.substr(dot + 1));
            if (type != scope.names.end() && type->second.entity == Entity::Type) return Value{Kind::Class, type->second.index, {}};
            return external();
        }
        return external();
    }

    // Single-type imports name a class of the repository or one outside it; "*" imports
    // are searched for names nothing else declares; a static import names a member.
    void java_qualifier(FileInfo& info, std::string_view name, std::string_view path) {
        if (name == "*") {
            info.java_wildcards.push_back(path);
            return;
        }
        if (starts_with(name, "static:")) {
            const auto dot = path.rfind('.');
            if (name == "static:*" || dot == std::string_view::npos) return;
            const Value owner = java_qualified(path.substr(0, dot));
            info.qualifiers.insert_or_assign(name, owner.kind == Kind::Class ? member(owner, path.substr(dot + 1), 1) : external());
            return;
        }
        info.qualifiers.insert_or_assign(name, java_qualified(path));
    }

    // A type's nested type, or its member.
    Value java_member(const Value& v, std::string_view name, int depth) {
        if (v.kind == Kind::Class) {
            const TypeInfo& t = types_[v.a];
            const Scope& scope = scopes_[files_[t.file].scope];
            std::string nested = t.type->name;
            nested.push_back('.');
            nested.append(name);
            const auto found = scope.names.find(nested);
            if (found != scope.names.end() && found->second.entity == Entity::Type) return Value{Kind::Class, found->second.index, {}};
        }
        return member(v, name, depth);
    }

    // A member read as a field: fields and methods have names of their own, so a type's
    // fields and its bases' come first, then its nested types and methods.
    Value java_field(const Value& v, std::string_view name, int depth) {
        if (v.kind == Kind::Instance || v.kind == Kind::Class)
            if (const auto found = java_declared_field(v.a, name, depth)) return *found;
        return java_member(v, name, depth);
    }

    // The value of a field the type or one of its bases declares; none when none does.
    std::optional<Value> java_declared_field(std::uint32_t type, std::string_view name, int depth) {
        if (depth > kMaxDepth) return std::nullopt;
        const TypeInfo& t = types_[type];
        for (const auto& [field, value] : t.type->fields)
            if (field == name) return evaluate(t.file, value, depth + 1);
        for (const std::string& base : t.type->bases) {
            const Value b = type_value(t.file, base, depth + 1);
            if (b.kind != Kind::Instance || b.a == type) continue;
            if (const auto found = java_declared_field(b.a, name, depth + 1)) return found;
        }
        return std::nullopt;
    }

    // A name as a Java file sees it: a type of its package (nested ones dotted), an imported
    // type or static member, a type of a package imported on demand, a fully qualified
    // name, then members and nested types. Other capitalised names are types from outside
    // the repository (java.lang's and the like).
    Value java_name_value(std::uint32_t file, std::string_view name, int depth) {
        if (name.empty()) return unknown();
        if (const auto memo = files_[file].java_names.find(name); memo != files_[file].java_names.end()) return memo->second;
        const FileInfo& info = qualified(file);
        const Scope& scope = scopes_[info.scope];
        Value v = unknown();
        std::size_t used = 0;  // how much of the name v covers
        for (std::size_t end = name.size();;) {
            const auto found = scope.names.find(name.substr(0, end));
            if (found != scope.names.end()) {
                v = named(found->second, depth + 1);
                used = end;
                break;
            }
            const auto dot = name.rfind('.', end - 1);
            if (dot == std::string_view::npos || dot == 0) break;
            end = dot;
        }
        const std::string_view first = name.substr(0, name.find('.'));
        if (used == 0) {
            if (const auto q = info.qualifiers.find(first); q != info.qualifiers.end()) {
                v = q->second;
                used = first.size();
            }
        }
        if (used == 0) {
            for (const std::string_view w : info.java_wildcards) {
                std::string path(w);
                path.push_back('.');
                path.append(first);
                const Value found = java_qualified(path);
                if (found.kind == Kind::Class) {
                    v = found;
                    used = first.size();
                    break;
                }
            }
        }
        if (used == 0 && name.find('.') != std::string_view::npos && !first.empty() && first[0] >= 'a' && first[0] <= 'z') {
            // A fully qualified name: the longest prefix that is a type.
            for (std::size_t end = name.size();;) {
                const Value found = java_qualified(name.substr(0, end));
                if (found.kind == Kind::Class) {
                    v = found;
                    used = end;
                    break;
                }
                const auto dot = name.rfind('.', end - 1);
                if (dot == std::string_view::npos || dot == 0) break;
                end = dot;
            }
        }
        if (used == 0) v = !first.empty() && first[0] >= 'A' && first[0] <= 'Z' ? external() : unknown();
        while (used < name.size() && v.kind != Kind::Unknown && v.kind != Kind::External) {
            const auto next = name.find('.', used + 1);
            const std::string_view part = name.substr(used + 1, next == std::string_view::npos ? std::string_view::npos : next - used - 1);
            v = java_field(v, part, depth + 1);
            used = next == std::string_view::npos ? name.size() : next;
        }
        files_[file].java_names.emplace(name, v);
        return v;
    }

    // A type text: a known type is an instance of it; any other is from outside the repository.
    Value java_type_value(std::uint32_t file, std::string_view text, int depth) {
        const Value v = java_name_value(file, text, depth);
        if (v.kind == Kind::Class) return Value{Kind::Instance, v.a, {}};
        return external();
    }

    // ------------------------------------------------------------ C#

    // A namespace has one scope, whatever files declare it.
    static std::string csharp_scope_key(std::string_view name) { return "cs\n" + std::string(name); }

    // Gives a scope to each namespace around a C# file's own, names each namespace in the
    // scope around it, and lists each file's namespaces, innermost first.
    void index_csharp_namespaces(std::unordered_map<std::string, std::uint32_t>& scope_of_key) {
        const auto scope_of = [&](std::string_view name) {
            const auto [it, added] =
                scope_of_key.try_emplace(csharp_scope_key(name), static_cast<std::uint32_t>(scopes_.size()));
            if (added) scopes_.emplace_back();
            return it->second;
        };
        for (FileInfo& info : files_) {
            if (!info.csharp) continue;
            std::string_view name = info.facts->types.package;
            info.namespaces.push_back(info.scope);
            while (!name.empty()) {
                const auto dot = name.rfind('.');
                const std::string_view outer = dot == std::string_view::npos ? std::string_view{} : name.substr(0, dot);
                const std::string_view last = dot == std::string_view::npos ? name : name.substr(dot + 1);
                const std::uint32_t inner = scope_of(name);
                const std::uint32_t parent = scope_of(outer);
                scopes_[parent].names.try_emplace(last, Named{Entity::Namespace, inner});
                csharp_namespaces_.try_emplace(name, inner);
                info.namespaces.push_back(parent);
                name = outer;
            }
        }
    }

    // The parts of a partial type, in one file or several, make one type: a part after
    // the first adds its members and bases to it.
    bool merge_csharp_part(Scope& scope, std::uint32_t file, const TypedType& part) {
        const auto found = scope.names.find(part.name);
        if (found == scope.names.end() || found->second.entity != Entity::Type) return false;
        if (!files_[types_[found->second.index].file].csharp) return false;
        const std::uint32_t own = csharp_own(file, found->second.index);
        if (csharp_project_[types_[own].file] != csharp_project_[file]) {
            // A namesake in another project: a type of its own, found from that project's files.
            csharp_namesakes_[found->second.index].push_back(static_cast<std::uint32_t>(types_.size()));
            types_.push_back(TypeInfo{file, &part, {}, false, {}});
            return true;
        }
        TypeInfo& whole = types_[own];
        TypedType& merged = merged_.emplace_back(*whole.type);
        merged.fields.insert(merged.fields.end(), part.fields.begin(), part.fields.end());
        merged.bases.insert(merged.bases.end(), part.bases.begin(), part.bases.end());
        if (part.shape == TypeShape::Other) merged.shape = TypeShape::Other;
        // Bases are read in the file that writes them, under its using directives.
        if (whole.type->bases.empty() && !part.bases.empty()) whole.file = file;
        whole.type = &merged;
        return true;
    }

    // What a C# file's using directives name, resolved when first needed.
    const FileInfo& csharp_usings(std::uint32_t file, int depth) {
        FileInfo& info = files_[file];
        if (info.qualifiers_ready) return info;
        info.qualifiers_ready = true;
        for (const auto& [alias, path] : info.facts->types.qualifiers) {
            if (alias.empty()) {
                if (const auto found = csharp_namespaces_.find(path); found != csharp_namespaces_.end())
                    info.using_scopes.push_back(found->second);
                continue;
            }
            const Value v = csharp_path(file, path, depth + 1);
            if (alias == "static") {
                if (v.kind == Kind::Class) info.using_statics.push_back(v.a);
            } else {
                info.qualifiers.insert_or_assign(alias, v.kind == Kind::Class || v.kind == Kind::Scope ? v : external());
            }
        }
        return info;
    }

    // Projects: the folder of the nearest project file above each C# file. Several
    // projects of one repository may declare the same type in the same namespace.
    void index_csharp_projects() {
        std::unordered_map<std::string_view, std::uint32_t, BuiltinHash, std::equal_to<>> projects;
        for (const SourceFile& source : context_.files) {
            const auto* node = std::get_if<FileNode>(&graph_.node(source.node));
            if (node && (ends_with(node->path, ".csproj") || ends_with(node->path, ".vbproj")))
                projects.try_emplace(directory_of(node->path), static_cast<std::uint32_t>(projects.size()));
        }
        csharp_project_.assign(files_.size(), kNone);
        if (projects.empty()) return;
        for (std::uint32_t f = 0; f < files_.size(); ++f) {
            if (!files_[f].csharp) continue;
            for (std::string_view dir = directory_of(files_[f].facts->path);; dir = directory_of(dir)) {
                if (const auto found = projects.find(dir); found != projects.end()) {
                    csharp_project_[f] = found->second;
                    break;
                }
                if (dir.empty()) break;
            }
        }
    }

    // Of a type and its namesakes in other projects, the one of the file's project; the
    // type itself when the project has none.
    std::uint32_t csharp_own(std::uint32_t file, std::uint32_t type) const {
        const auto namesakes = csharp_namesakes_.find(type);
        if (namesakes == csharp_namesakes_.end() || csharp_project_[types_[type].file] == csharp_project_[file])
            return type;
        for (const std::uint32_t other : namesakes->second)
            if (csharp_project_[types_[other].file] == csharp_project_[file]) return other;
        return type;
    }

    Value csharp_named(std::uint32_t file, const Named& n, int depth) {
        if (n.entity == Entity::Type) return Value{Kind::Class, csharp_own(file, n.index), {}};
        return named(n, depth);
    }

    // A simple name in a C# file: a type or namespace of the file's namespace or of one
    // around it, a using alias, a type of a used namespace, one of the global namespace,
    // a member of a `using static` type. Any other name is not the repository's.
    Value csharp_name(std::uint32_t file, std::string_view name, int depth) {
        if (depth > kMaxDepth) return unknown();
        const FileInfo& info = csharp_usings(file, depth);
        const std::vector<std::uint32_t>& chain = info.namespaces;
        for (std::size_t i = 0; i + 1 < chain.size(); ++i)
            if (const auto found = scopes_[chain[i]].names.find(name); found != scopes_[chain[i]].names.end())
                return csharp_named(file, found->second, depth + 1);
        if (const auto q = info.qualifiers.find(name); q != info.qualifiers.end()) return q->second;
        for (const std::uint32_t scope : info.using_scopes)
            if (const auto found = scopes_[scope].names.find(name);
                found != scopes_[scope].names.end() && found->second.entity == Entity::Type)
                return csharp_named(file, found->second, depth + 1);
        if (!chain.empty())
            if (const auto found = scopes_[chain.back()].names.find(name); found != scopes_[chain.back()].names.end())
                return csharp_named(file, found->second, depth + 1);
        for (const std::uint32_t type : info.using_statics) {
            const Value m = csharp_static_member(type, name, depth + 1);
            if (m.kind != Kind::External && m.kind != Kind::Unknown) return m;
        }
        if (info.vbnet) return vbnet_module_member(file, name, depth + 1);
        return external();
    }

    // ------------------------------------------------------------ VB.NET

    // A name no type or namespace of a VB.NET file's scope gives: a member of a module of
    // the file's namespaces or of an imported one, declared in the file's own project (the
    // projects it references are not known).
    Value vbnet_module_member(std::uint32_t file, std::string_view name, int depth) {
        if (depth > kMaxDepth) return unknown();
        const FileInfo& info = files_[file];
        for (const auto* scopes : {&info.namespaces, &info.using_scopes})
            for (const std::uint32_t scope : *scopes) {
                const auto modules = vbnet_modules_.find(scope);
                if (modules == vbnet_modules_.end()) continue;
                for (const std::uint32_t type : modules->second) {
                    if (csharp_project_[types_[type].file] != csharp_project_[file]) continue;
                    const Value m = csharp_static_member(csharp_own(file, type), name, depth + 1);
                    if (m.kind != Kind::External && m.kind != Kind::Unknown) return m;
                }
            }
        return external();
    }

    // A dotted name in a C# file ("A.B.T", "Alias.T", "Outer.Inner"): its first part as
    // the file sees it, then namespaces' members and nested types.
    Value csharp_path(std::uint32_t file, std::string_view text, int depth) {
        if (depth > kMaxDepth) return unknown();
        if (const auto colons = text.rfind("::"); colons != std::string_view::npos) text.remove_prefix(colons + 2);
        auto dot = text.find('.');
        if (dot == std::string_view::npos) return csharp_name(file, text, depth + 1);
        // A nested type of the file's namespaces, written with its outer type.
        for (const std::uint32_t scope : csharp_usings(file, depth).namespaces)
            if (const auto found = scopes_[scope].names.find(text);
                found != scopes_[scope].names.end() && found->second.entity == Entity::Type)
                return csharp_named(file, found->second, depth + 1);
        Value v = csharp_name(file, text.substr(0, dot), depth + 1);
        while (dot != std::string_view::npos) {
            const std::string_view rest = text.substr(dot + 1);
            const auto next = rest.find('.');
            const std::string_view part = rest.substr(0, next);
            if (v.kind == Kind::Scope) {
                const Scope& scope = scopes_[v.a];
                if (const auto whole = scope.names.find(rest); whole != scope.names.end() && whole->second.entity == Entity::Type)
                    return csharp_named(file, whole->second, depth + 1);
                const auto found = scope.names.find(part);
                if (found == scope.names.end()) return external();
                v = csharp_named(file, found->second, depth + 1);
            } else if (v.kind == Kind::Class) {
                v = csharp_nested(v.a, part);
            } else {
                return v;
            }
            dot = next == std::string_view::npos ? next : dot + 1 + next;
        }
        return v;
    }

    // A type declared inside a C# type, as a class; external when there is none.
    Value csharp_nested(std::uint32_t type, std::string_view name) {
        const Scope& scope = scopes_[files_[types_[type].file].scope];
        const std::string key = types_[type].type->name + "." + std::string(name);
        const auto found = scope.names.find(key);
        if (found == scope.names.end() || found->second.entity != Entity::Type) return external();
        return Value{Kind::Class, csharp_own(types_[type].file, found->second.index), {}};
    }

    // A type written in a C# file, as an instance of it.
    Value csharp_type(std::uint32_t file, std::string_view text, int depth) {
        const Value v = csharp_path(file, text, depth + 1);
        if (v.kind == Kind::Class) return Value{Kind::Instance, v.a, {}};
        return v.kind == Kind::Unknown ? v : external();
    }

    // A member of a C# type named through the type: reading a property calls it, and a
    // type declared inside it is one of its members too.
    Value csharp_static_member(std::uint32_t type, std::string_view name, int depth) {
        if (depth > kMaxDepth) return unknown();
        const Value m = type_member(type, name, depth + 1);
        if (m.kind == Kind::Func && declarations_[m.a].declaration->property) return call(m, depth + 1);
        if (m.kind != Kind::External) return m;
        return csharp_nested(type, name);
    }

    // "OWNER:NAME", a name read in the code of the type OWNER: a member of that type or
    // of a type around it (through their bases), else a name of the file.
    Value csharp_member_name(std::uint32_t file, std::string_view step, int depth) {
        const auto colon = step.rfind(':');
        if (colon == std::string_view::npos || depth > kMaxDepth) return unknown();
        std::string_view owner = step.substr(0, colon);
        const std::string_view name = step.substr(colon + 1);
        for (;;) {
            const Value o = csharp_path(file, owner, depth + 1);
            if (o.kind == Kind::Class) {
                const Value m = csharp_static_member(o.a, name, depth + 1);
                if (m.kind != Kind::External && m.kind != Kind::Unknown) return m;
            }
            const auto dot = owner.rfind('.');
            if (dot == std::string_view::npos) break;
            owner = owner.substr(0, dot);
        }
        return csharp_name(file, name, depth + 1);
    }

    // The methods of a C# type that share a name, in declaration order.
    void index_csharp_overloads() {
        for (std::uint32_t f = 0; f < files_.size(); ++f) {
            if (!files_[f].csharp) continue;
            const Scope& scope = scopes_[files_[f].scope];
            for (std::uint32_t i = 0; i < files_[f].facts->types.declarations.size(); ++i) {
                const TypedDeclaration& d = files_[f].facts->types.declarations[i];
                if (d.property) continue;
                const auto owner = scope.names.find(d.owner);
                if (owner == scope.names.end() || owner->second.entity != Entity::Type) continue;
                const auto& methods = types_[csharp_own(f, owner->second.index)].methods;
                const auto found = methods.find(d.name);
                if (found != methods.end()) add_overload(csharp_own(f, owner->second.index), d.name, declaration_base_[f] + i);
            }
        }
    }

    // The first overload that takes as many arguments as the call passes; the one found
    // when none does or the count is not known.
    std::uint32_t csharp_overload(std::uint32_t declaration, std::uint32_t arguments) const {
        const std::vector<std::uint32_t>* group = overloads(declaration);
        if (!group || arguments == UINT32_MAX) return declaration;
        for (const std::uint32_t d : *group) {
            const TypedDeclaration& o = *declarations_[d].declaration;
            if (o.min_arguments <= arguments && arguments <= o.max_arguments) return d;
        }
        return declaration;
    }

    bool is_csharp_constructor(std::uint32_t declaration) const {
        const TypedDeclaration& d = *declarations_[declaration].declaration;
        return d.owner == d.name || (d.owner.size() > d.name.size() && ends_with(d.owner, d.name) &&
                                     d.owner[d.owner.size() - d.name.size() - 1] == '.');
    }

    // ------------------------------------------------------------ Rust

    static bool is_rust_crate_root(std::string_view path) {
        return path == "lib.rs" || path == "main.rs" || ends_with(path, "/lib.rs") || ends_with(path, "/main.rs");
    }

    // Names every Rust module sees without an import (the prelude's and the primitive
    // types): calling or typing through them leads outside the repository.
    static bool is_rust_prelude(std::string_view name) {
        static const NameMap names = [] {
            NameMap m;
            for (const std::string_view n :
                 {"bool", "char", "str", "u8", "u16", "u32", "u64", "u128", "usize", "i8", "i16", "i32", "i64", "i128",
                  "isize", "f32", "f64", "String", "Vec", "Option", "Some", "None", "Result", "Ok", "Err", "Box",
                  "Default", "Clone", "Copy", "Send", "Sync", "Sized", "Drop", "Fn", "FnMut", "FnOnce", "From",
                  "Into", "TryFrom", "TryInto", "Iterator", "IntoIterator", "Extend", "ToString", "ToOwned",
                  "AsRef", "AsMut", "PartialEq", "Eq", "PartialOrd", "Ord", "std", "core", "alloc"})
                m.emplace(n, 0);
            return m;
        }();
        return names.contains(name);
    }

    std::optional<std::uint32_t> rust_file(const std::string& path) const {
        const auto found = file_index_.find(path);
        if (found != file_index_.end() && files_[found->second].rust) return found->second;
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
            info.rust_open = true;
            if (v.kind == Kind::Scope && v.a != info.scope) info.rust_globs.push_back(v);
            return;
        }
        info.qualifiers.insert_or_assign(local, v);
    }

    // A name a module file's glob imports bring in; each module is searched once per lookup.
    Value rust_glob_member(std::uint32_t file, std::string_view name, int depth) {
        const FileInfo& info = qualified(file);
        if (info.rust_globs.empty() || !rust_busy_.emplace(file).second) return unknown();
        Value found = unknown();
        for (const Value& g : info.rust_globs) {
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
        return info.rust_open ? unknown() : external();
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
            if (!files_[info.file].rust || info.declaration->owner.empty()) continue;
            const Scope& scope = scopes_[files_[info.file].scope];
            const auto own = scope.names.find(info.declaration->owner);
            if (own != scope.names.end() && own->second.entity == Entity::Type) continue;
            const Value owner = type_value(info.file, info.declaration->owner, 1);
            if (owner.kind != Kind::Instance) continue;
            const auto [it, added] = types_[owner.a].methods.try_emplace(info.declaration->name, d);
            if (added) method_owners_[info.declaration->name].push_back(owner.a);
        }
        // Evaluations made while the methods were incomplete are made afresh.
        result_memo_.assign(declarations_.size(), Memo::Unseen);
        global_memo_.assign(globals_.size(), Memo::Unseen);
    }

    // The types a trait is implemented for (`impl Trait for T` blocks); an impl for a type
    // the repository does not declare (a blanket impl, a foreign type) counts as one that
    // cannot be named, which leaves the call without an edge.
    void rust_implementations(std::uint32_t trait, std::vector<std::uint32_t>& found) {
        if (!rust_impls_ready_) {
            rust_impls_ready_ = true;
            for (std::uint32_t t = 0; t < types_.size(); ++t) {
                const TypedType& impl = *types_[t].type;
                if (!files_[types_[t].file].rust || impl.shape != TypeShape::Other || impl.bases.empty() ||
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

    // ------------------------------------------------------------ C and C++

    // The file an include directive names: relative to the including file, then from the
    // root, then the one C or C++ file of the repository whose path ends with it (the
    // include paths a build would give are not known).
    std::optional<std::uint32_t> c_include(
        std::uint32_t file, std::string_view written,
        const std::unordered_map<std::string_view, std::vector<std::uint32_t>, BuiltinHash, std::equal_to<>>& by_name) const {
        const std::string_view dir = directory_of(files_[file].facts->path);
        for (const std::string& joined : {dir.empty() ? std::string(written) : std::string(dir) + "/" + std::string(written),
                                          std::string(written)}) {
            const auto normal = folded_path(joined);
            if (!normal) continue;
            const auto found = file_index_.find(*normal);
            if (found != file_index_.end() && files_[found->second].c_family) return found->second;
        }
        const auto slash = written.rfind('/');
        const auto named = by_name.find(slash == std::string_view::npos ? written : written.substr(slash + 1));
        if (named == by_name.end() || written.find("..") != std::string_view::npos) return std::nullopt;
        std::optional<std::uint32_t> only;
        for (const std::uint32_t g : named->second) {
            const std::string_view path = files_[g].facts->path;
            if (path.size() > written.size() && path[path.size() - written.size() - 1] != '/') continue;
            if (!ends_with(path, written)) continue;
            if (only) return std::nullopt;
            only = g;
        }
        return only;
    }

    void c_index() {
        std::unordered_map<std::string_view, std::vector<std::uint32_t>, BuiltinHash, std::equal_to<>> by_name;
        for (std::uint32_t f = 0; f < files_.size(); ++f) {
            if (!files_[f].c_family) continue;
            const std::string_view path = files_[f].facts->path;
            by_name[path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1)].push_back(f);
        }
        for (std::uint32_t f = 0; f < files_.size(); ++f) {
            if (!files_[f].c_family) continue;
            const TypeFacts& t = files_[f].facts->types;
            for (const auto& [kind, written] : t.qualifiers) {
                if (kind.starts_with("#define:")) {
                    auto& targets = c_macros_[std::string_view(kind).substr(8)];
                    if (std::find(targets.begin(), targets.end(), written) == targets.end()) targets.push_back(written);
                    continue;
                }
                if (kind != "#include") continue;
                const auto g = c_include(f, written, by_name);
                if (g && *g != f) c_includes_[f].push_back(*g);
            }
            for (std::uint32_t i = 0; i < t.declarations.size(); ++i) {
                const TypedDeclaration& d = t.declarations[i];
                c_functions_[d.space.empty() ? d.name : d.space + "::" + d.name].push_back(declaration_base_[f] + i);
                c_function_names_.insert(d.name);
            }
            for (const TypedType& type : t.types) c_types_.insert(type.name);
        }
    }

    bool c_included(std::uint32_t file, std::uint32_t other) const {
        const auto found = c_includes_.find(file);
        return found != c_includes_.end() &&
               std::find(found->second.begin(), found->second.end(), other) != found->second.end();
    }

    // The files a C++ file includes, directly or through other files, sorted; made when first needed.
    const std::vector<std::uint32_t>& c_closure(std::uint32_t file) {
        const auto [it, added] = c_closures_.try_emplace(file);
        if (!added) return it->second;
        std::vector<std::uint32_t> out;
        std::unordered_set<std::uint32_t> seen{file};
        std::vector<std::uint32_t> pending{file};
        while (!pending.empty()) {
            const std::uint32_t f = pending.back();
            pending.pop_back();
            const auto includes = c_includes_.find(f);
            if (includes == c_includes_.end()) continue;
            for (const std::uint32_t g : includes->second)
                if (seen.insert(g).second) {
                    out.push_back(g);
                    pending.push_back(g);
                }
        }
        std::sort(out.begin(), out.end());
        return c_closures_[file] = std::move(out);
    }

    // A file's name without its folder and extension.
    std::string_view c_stem(std::uint32_t file) const {
        std::string_view path = files_[file].facts->path;
        path.remove_prefix(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
        return path.substr(0, path.rfind('.'));
    }

    // Of the functions of one name and namespace, those a C++ caller sees: its file's,
    // those its includes declare (not those of a C file read with errors, often C++
    // whose classes' members read as functions), and the definitions elsewhere of a
    // function they declare or of a file named like one of them (x.cc for x.h).
    // C++ calls nothing undeclared.
    std::vector<std::uint32_t> cpp_visible(std::uint32_t file, const std::vector<std::uint32_t>& candidates) {
        const std::vector<std::uint32_t>& closure = c_closure(file);
        const auto seen = [&](std::uint32_t f) {
            return f == file ||
                   (!files_[f].facts->types.partial && std::binary_search(closure.begin(), closure.end(), f));
        };
        bool declared = false;
        for (const std::uint32_t d : candidates)
            if (seen(declarations_[d].file)) declared = true;
        std::vector<std::uint32_t> out;
        for (const std::uint32_t d : candidates) {
            const DeclInfo& info = declarations_[d];
            if (seen(info.file)) {
                out.push_back(d);
                continue;
            }
            if (info.declaration->abstract || info.declaration->internal || files_[info.file].facts->types.partial)
                continue;
            if (declared || c_closure_stems(file).contains(c_stem(info.file))) out.push_back(d);
        }
        return out;
    }

    const std::unordered_set<std::string_view, BuiltinHash, std::equal_to<>>& c_closure_stems(std::uint32_t file) {
        const auto [it, added] = c_stems_.try_emplace(file);
        if (added)
            for (const std::uint32_t g : c_closure(file)) it->second.insert(c_stem(g));
        return it->second;
    }

    enum class CFound : std::uint8_t { None, Function, Several };
    struct CPick {
        CFound found = CFound::None;
        std::uint32_t declaration = kNone;
        const CallGrade* grade = nullptr;
    };

    // Of the functions of one name and namespace, the one a call from `file` with this many
    // arguments reaches: a definition of the file itself, then one of a file it includes,
    // then the only definition of the repository (a header's prototype and its definition
    // are one function), else a prototype the file or its headers declare. `static`
    // functions are seen only by their file and the files including it.
    CPick c_pick(std::uint32_t file, const std::vector<std::uint32_t>& candidates, std::uint32_t arguments) {
        std::vector<std::uint32_t> visible;
        if (files_[file].cpp) {
            visible = cpp_visible(file, candidates);
        } else {
            for (const std::uint32_t d : candidates) {
                const DeclInfo& info = declarations_[d];
                if (!info.declaration->internal || info.file == file || c_included(file, info.file)) visible.push_back(d);
            }
        }
        if (arguments != kUnknownArguments) {
            std::vector<std::uint32_t> fit;
            for (const std::uint32_t d : visible) {
                const TypedDeclaration& o = *declarations_[d].declaration;
                if (o.min_arguments <= arguments && arguments <= o.max_arguments) fit.push_back(d);
            }
            if (!fit.empty()) visible = std::move(fit);
        }
        if (visible.empty()) return {};
        std::uint32_t own_prototype = kNone;
        std::uint32_t included_prototype = kNone;
        std::uint32_t other_prototype = kNone;
        bool several_prototypes = false;
        std::vector<std::uint32_t> definitions;
        for (const std::uint32_t d : visible) {
            const DeclInfo& info = declarations_[d];
            const bool included =
                info.file != file && (files_[file].cpp ? std::binary_search(c_closure(file).begin(), c_closure(file).end(), info.file)
                                                       : c_included(file, info.file));
            if (!info.declaration->abstract) {
                if (info.file == file) return {CFound::Function, d, &kTypedSameFile};
                if (included) return {CFound::Function, d, &kTypedImport};
                definitions.push_back(d);
            } else if (info.file == file) {
                if (own_prototype == kNone) own_prototype = d;
            } else if (included) {
                if (included_prototype == kNone) included_prototype = d;
            } else {
                several_prototypes = other_prototype != kNone;
                if (other_prototype == kNone) other_prototype = d;
            }
        }
        const std::uint32_t prototype = own_prototype != kNone ? own_prototype : included_prototype;
        const CallGrade* grade = own_prototype != kNone ? &kTypedSameFile : &kTypedImport;
        if (definitions.size() == 1)
            return {CFound::Function, definitions.front(), included_prototype != kNone ? &kTypedImport : &kTypedScope};
        if (definitions.size() > 1) {
            // Several: the one in the source file named like the header declaring it.
            if (included_prototype != kNone) {
                const std::string_view header = files_[declarations_[included_prototype].file].facts->path;
                const std::string_view stem = header.substr(0, header.rfind('.'));
                for (const std::uint32_t d : definitions) {
                    const std::string_view path = files_[declarations_[d].file].facts->path;
                    if (path.substr(0, path.rfind('.')) == stem) return {CFound::Function, d, &kTypedImport};
                }
            }
            if (prototype != kNone) return {CFound::Function, prototype, grade};
            // One file's definitions are variants of one function (conditional compilation).
            const std::uint32_t first = declarations_[definitions.front()].file;
            if (std::all_of(definitions.begin(), definitions.end(),
                            [&](std::uint32_t d) { return declarations_[d].file == first; }))
                return {CFound::Function, definitions.front(), &kTypedScope};
            return {CFound::Several, kNone, nullptr};
        }
        if (prototype != kNone) return {CFound::Function, prototype, grade};
        if (!several_prototypes && !files_[file].cpp) return {CFound::Function, other_prototype, &kTypedScope};
        return {CFound::Several, kNone, nullptr};
    }

    // A name as a C or C++ call from `file` sees it: "f" in the caller's namespace and
    // those around it, then the namespaces the file uses; "::f" in the global one;
    // "Q::f" in the namespace Q as seen from the caller's. A class found first is a
    // construction or a static member: neither is a symbol.
    CPick c_lookup(std::uint32_t file, const TypedCall& call, int depth = 0) {
        const TypeFacts& t = files_[file].facts->types;
        std::string_view target = call.target;
        std::string_view space = t.declarations[call.caller].space;
        if (target.starts_with("::")) {
            target.remove_prefix(2);
            space = {};
        }
        const auto colons = target.rfind("::");
        const std::string_view qualifier = colons == std::string_view::npos ? std::string_view{} : target.substr(0, colons);
        if (qualifier == "std" || qualifier.starts_with("std::")) return {CFound::Function, kNone, nullptr};
        std::vector<std::string> keys;
        for (std::string_view s = space;;) {
            keys.push_back(s.empty() ? std::string(target) : std::string(s) + "::" + std::string(target));
            if (s.empty()) break;
            const auto outer = s.rfind("::");
            s = outer == std::string_view::npos ? std::string_view{} : s.substr(0, outer);
        }
        if (qualifier.empty()) {
            for (const auto& [kind, path] : t.qualifiers) {
                if (kind == "using") keys.push_back(path + "::" + std::string(target));
                else if (kind == target) keys.insert(keys.begin(), path);
            }
        }
        bool hidden = false;  // only `static` functions of other files have the name
        for (const std::string& key : keys) {
            if (const auto found = c_functions_.find(key); found != c_functions_.end()) {
                const CPick pick = c_pick(file, found->second, call.arguments);
                if (pick.found != CFound::None) return pick;
                hidden = true;
            }
            if (c_types_.contains(key)) return {CFound::Function, kNone, nullptr};
            // A class named as the qualifier: a static member.
            if (!qualifier.empty()) {
                const std::string_view k = key;
                if (c_types_.contains(k.substr(0, k.rfind("::")))) return {CFound::Function, kNone, nullptr};
            }
        }
        // A C macro that stands for a call of one function (`#define infof Curl_infof`), when
        // the repository's macros of that name all name the same one.
        if (!hidden && !files_[file].cpp && !c_function_names_.contains(call.callee) && depth == 0) {
            const auto macro = c_macros_.find(call.callee);
            if (macro != c_macros_.end() && macro->second.size() == 1) {
                TypedCall forwarded = call;
                forwarded.target = forwarded.callee = macro->second.front();
                return c_lookup(file, forwarded, 1);
            }
        }
        // No function of that name anywhere: a macro, a library's function. A C++ caller sees
        // only what is declared to it: a name it cannot see may be a member of its own class.
        if (hidden || files_[file].cpp || !c_function_names_.contains(call.callee)) return {CFound::Function, kNone, nullptr};
        return {};
    }

    // A C or C++ call or reference; false to leave it to the name cascade.
    bool c_resolve(std::uint32_t file, NodeIndex from, const TypedCall& call) {
        if (call.target.empty()) return call.kind == TypedCallKind::Reference;
        const CPick pick = c_lookup(file, call);
        if (call.kind == TypedCallKind::Reference) {
            if (pick.declaration != kNone) add(from, pick.declaration, kTypedReference, call.line);
            return true;
        }
        // Several definitions and nothing to choose between them: the name cascade in C, no edge in C++.
        if (pick.found != CFound::Function) return files_[file].cpp;
        if (pick.declaration != kNone) add(from, pick.declaration, *pick.grade, call.line);
        return true;
    }

    // ------------------------------------------------------------ resolution

    void add(NodeIndex from, std::uint32_t declaration, const CallGrade& grade, std::uint64_t line) {
        const DeclInfo& d = declarations_[declaration];
        const NodeIndex to = node_of(d.file, d.declaration->symbol);
        if (to == kNone || to == from) return;
        graph_.add_edge(from, to, CallsEdge{grade.tier, grade.reason, grade.confidence, line});
    }

    void resolve(std::uint32_t file, NodeIndex from, const TypedCall& call, NameFallbacks& fallback) {
        if (files_[file].c_family && c_resolve(file, from, call)) return;
        // The value the target is taken from: the receiver of a member, or none.
        const std::string_view target = call.target;
        if (call.kind == TypedCallKind::Call && target.starts_with("a:") && target.find('|') == std::string_view::npos) {
            // One of a declaration's own parameters, called.
            Parameter p = parameter(file, target);
            if (p.declaration != kNone)
                deferred_.push_back(Deferred{from, p.declaration, std::move(p.position), p.name, call.line});
            return;
        }
        const auto bar = target.rfind('|');
        Value owner{Kind::Unknown, 0, {}};
        Value v;
        if (bar != std::string_view::npos && target.substr(bar + 1).starts_with(".")) {
            owner = evaluate(file, target.substr(0, bar), 0);
            v = owner.kind == Kind::Unknown || owner.kind == Kind::External ? owner
                                                                            : member(owner, target.substr(bar + 2), 1);
        } else {
            v = evaluate(file, target, 0);
        }
        if (call.kind == TypedCallKind::Reference) {
            if (v.kind == Kind::Func) add(from, v.a, kTypedReference, call.line);
            // T::new
            if (v.kind == Kind::Class && files_[types_[v.a].file].java) {
                const std::uint32_t constructor = java_constructor(v.a, kUnknownArguments);
                if (constructor != kNone) add(from, constructor, kTypedReference, call.line);
            }
            return;
        }
        if (v.kind == Kind::External && owner.kind == Kind::Instance && owner.open) {
            for (const std::uint32_t d : derived_members(owner.a, target.substr(bar + 2)))
                add(from, d, kTypedDerived, call.line);
            return;
        }
        switch (v.kind) {
            case Kind::Func: {
                const CallGrade* grade = &kTypedReceiver;
                if (files_[file].java) {
                    v.a = java_overload(v.a, call.arguments, file, &call);
                    if (owner.kind == Kind::Class)
                        grade = files_[types_[owner.a].file].scope == files_[file].scope ? &kTypedScope : &kTypedImport;
                    else if (bar == std::string_view::npos)
                        grade = &kTypedImport;  // a method imported by a static import
                } else if (owner.kind == Kind::Scope) grade = owner.a == files_[file].scope ? &kTypedScope : &kTypedImport;
                else if (files_[file].csharp && owner.kind == Kind::Instance && is_csharp_constructor(v.a))
                    grade = &kTypedConstructor;
                else if (files_[file].csharp && owner.kind == Kind::Unknown && bar == std::string_view::npos &&
                         declarations_[v.a].file != file)
                    grade = &kTypedReceiver;  // an implicit this, the member declared in another file
                else if (owner.kind == Kind::Unknown && bar == std::string_view::npos)
                    grade = declarations_[v.a].file == file ? &kTypedSameFile
                            : scopes_[files_[file].scope].names.contains(call.callee) ? &kTypedScope
                                                                                     : &kTypedImport;
                if (files_[file].csharp) v.a = csharp_overload(v.a, call.arguments);
                add(from, v.a, *grade, call.line);
                if (files_[file].java) {
                    const std::uint32_t implementation = java_implementation(v.a);
                    if (implementation != kNone) add(from, implementation, kTypedInterface, call.line);
                }
                return;
            }
            case Kind::Class: {
                if (files_[types_[v.a].file].java) {
                    const std::uint32_t constructor = java_constructor(v.a, call.arguments, file, &call);
                    if (constructor != kNone) add(from, constructor, kTypedConstructor, call.line);
                    return;
                }
                if (files_[types_[v.a].file].typescript) {
                    typescript_construction(from, v.a, call.line);
                    return;
                }
                // A construction: the class's initializer, its bases' included.
                if (!files_[types_[v.a].file].python) return;
                const Value init = type_member(v.a, "__init__", 1);
                if (init.kind == Kind::Func) add(from, init.a, kTypedConstructor, call.line);
                return;
            }
            case Kind::Iface: {
                const auto& found = implementations(v.a);
                if (found.size() > kMaxImplementations) return;
                for (const std::uint32_t t : found) {
                    const Value m = type_member(t, v.text, 1);
                    if (m.kind == Kind::Func && files_[file].csharp) add(from, csharp_overload(m.a, call.arguments), kTypedInterface, call.line);
                    else if (m.kind == Kind::Func) add(from, m.a, kTypedInterface, call.line);
                }
                return;
            }
            case Kind::Instance: {
                const Value m = member(v, "__call__", 1);
                if (m.kind == Kind::Func) add(from, m.a, kTypedReceiver, call.line);
                return;
            }
            case Kind::Unknown: {
                if (call.callee.empty()) return;  // an implied call (a loop's __iter__) has no name to go by
                const TypedDeclaration& caller = files_[file].facts->types.declarations[call.caller];
                CallSite site;
                site.caller = caller.name;
                site.callee = call.callee;
                if (!call.receiver.empty()) site.receiver = call.receiver;
                site.line = call.line;
                site.start_byte = call.start_byte;
                fallback.calls.push_back(std::move(site));
                fallback.filters.push_back(call.has_receiver ? CalleeFilter::Methods : CalleeFilter::Functions);
                return;
            }
            default: return;  // outside the repository, or not something called
        }
    }

    AnalysisContext& context_;
    CodeGraph& graph_;
    std::vector<FileInfo> files_;
    std::unordered_map<std::string_view, std::uint32_t, BuiltinHash, std::equal_to<>> file_index_;
    std::vector<Scope> scopes_;
    std::vector<TypeInfo> types_;
    std::vector<DeclInfo> declarations_;
    std::vector<GlobalInfo> globals_;
    std::vector<Memo> result_memo_;
    std::vector<Value> results_;
    std::vector<Memo> global_memo_;
    std::vector<Value> global_values_;
    // Method name -> the types that declare a method of that name, in declaration order.
    std::unordered_map<std::string_view, std::vector<std::uint32_t>, BuiltinHash, std::equal_to<>> method_owners_;
    std::vector<std::uint32_t> declaration_base_;  // per file: the index of its first declaration
    // Per declaration: the functions, instances and classes passed to its parameters, by
    // "#" + position or keyword, in call order.
    std::unordered_map<std::uint32_t, std::vector<std::pair<std::string_view, Value>>> flows_;
    std::vector<Deferred> deferred_;
    // (declaration, "#" + position or name) of the parameters the declarations call.
    std::set<std::pair<std::uint32_t, std::string>> called_parameters_;
    bool flows_changed_ = false;
    std::pair<const TypedCall*, Value> passed_callee_{nullptr, {}};  // the last callee passed_to_call evaluated
    // Python classes: the types naming each among their bases, and all derived from each.
    // Per type: its direct subtypes, for the languages in subtypes_gathered_.
    std::vector<std::vector<std::uint32_t>> subtypes_;
    std::vector<bool FileInfo::*> subtypes_gathered_;
    // Overloads (C#, Java): the groups, each declaration's group, and the group of each
    // type index + "\n" + name.
    std::vector<std::vector<std::uint32_t>> overloads_;
    std::unordered_map<std::uint32_t, std::uint32_t> overload_group_;
    std::unordered_map<std::string, std::uint32_t> overload_group_of_;
    bool derived_ready_ = false;
    std::vector<std::vector<std::uint32_t>> all_derived_;
    std::vector<bool> derived_done_;
    // Java: package name -> scope; each method's type.
    std::unordered_map<std::string_view, std::uint32_t, BuiltinHash, std::equal_to<>> java_packages_;
    std::unordered_map<std::uint32_t, std::uint32_t> java_owner_;   // declaration -> its type
    std::unordered_map<std::uint32_t, std::uint32_t> java_implementations_;  // abstract declaration -> implementation
    // C#: namespace name -> scope; the types merged from partial parts.
    std::unordered_map<std::string_view, std::uint32_t, BuiltinHash, std::equal_to<>> csharp_namespaces_;
    std::deque<TypedType> merged_;
    // Per type: what its bases give for each member name searched there.
    std::vector<std::unordered_map<std::string, std::pair<Memo, Value>, BuiltinHash, std::equal_to<>>> inherited_;
    std::vector<std::uint32_t> csharp_project_;  // per file: its project, kNone for none or another language
    // A type found by name -> its namesakes declared in other projects.
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> csharp_namesakes_;
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> vbnet_modules_;  // scope -> its VB.NET modules
    // TypeScript: the modules whose re-exports are being searched, and the names found so.
    std::unordered_set<std::uint32_t> reexport_busy_;
    std::unordered_map<std::string, Value> reexport_memo_;
    // Rust: the files whose glob imports are being searched; per trait, the types of its
    // impl blocks (kNone for one the repository does not declare).
    std::unordered_set<std::uint32_t> rust_busy_;
    bool rust_impls_ready_ = false;
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> rust_impls_;
    // C and C++: the functions by their name with its namespace, in file order; the names
    // of all of them; the C++ classes by the same kind of name; per file, the files it includes.
    std::unordered_map<std::string, std::vector<std::uint32_t>, BuiltinHash, std::equal_to<>> c_functions_;
    std::unordered_set<std::string_view, BuiltinHash, std::equal_to<>> c_function_names_;
    std::unordered_set<std::string_view, BuiltinHash, std::equal_to<>> c_types_;
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> c_includes_;
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> c_closures_;
    // C: macro name -> the functions its definitions stand for.
    std::unordered_map<std::string_view, std::vector<std::string_view>, BuiltinHash, std::equal_to<>> c_macros_;
    std::unordered_map<std::uint32_t, std::unordered_set<std::string_view, BuiltinHash, std::equal_to<>>> c_stems_;
};

TypedCallResolver::TypedCallResolver(AnalysisContext& context) : impl_(std::make_unique<Impl>(context)) {}
TypedCallResolver::~TypedCallResolver() = default;

void TypedCallResolver::resolve_file(const FileFacts& facts, NameFallbacks& fallback) {
    impl_->resolve_file(facts, fallback);
}

void TypedCallResolver::finish() { impl_->finish(); }

}  // namespace tessaron
