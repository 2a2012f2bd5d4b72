#include "phases/typed_calls.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "phases/call_grades.h"
#include "text.h"

namespace tessaron {

namespace {

constexpr std::uint32_t kNone = UINT32_MAX;
// An interface call reaches its implementation when the repository has only this many;
// with more, which one runs is too open to guess (measured: a call with two candidates
// reached each in about half the cases), and the call gets no edge.
constexpr std::size_t kMaxImplementations = 1;
// Nested evaluations (a field's value, a result's type, a base's members) go this deep at most.
constexpr int kMaxDepth = 12;

using NameMap = std::unordered_map<std::string_view, std::uint32_t, BuiltinHash, std::equal_to<>>;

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
        collect_flows();
        // Results and globals met while the flows were incomplete are evaluated afresh.
        result_memo_.assign(declarations_.size(), Memo::Unseen);
        global_memo_.assign(globals_.size(), Memo::Unseen);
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
    };
    static Value unknown() { return {}; }
    static Value external() { return {Kind::External, 0, {}}; }

    enum class Entity : std::uint8_t { Type, Declaration, Global };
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
            std::string key = info.go ? std::string(directory_of(facts.path)) + "\n" + facts.types.package
                                      : "\n\n" + facts.path;
            const auto [it, added] = scope_of_key.try_emplace(std::move(key), static_cast<std::uint32_t>(scopes_.size()));
            if (added) scopes_.emplace_back();
            info.scope = it->second;
            const auto file = static_cast<std::uint32_t>(files_.size());
            if (info.python) scopes_[info.scope].file = file;
            file_index_.emplace(facts.path, file);
            files_.push_back(std::move(info));
        }
        for (std::uint32_t f = 0; f < files_.size(); ++f) {
            const TypeFacts& t = files_[f].facts->types;
            Scope& scope = scopes_[files_[f].scope];
            for (const TypedType& type : t.types) {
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
                    scope.names.insert_or_assign(d.name, Named{Entity::Declaration, index});
                    continue;
                }
                const auto owner = scope.names.find(d.owner);
                if (owner == scope.names.end() || owner->second.entity != Entity::Type) continue;
                // A property's setter does not hide its getter.
                auto& methods = types_[owner->second.index].methods;
                const auto [it, added] = methods.try_emplace(d.name, index);
                if (added) method_owners_[d.name].push_back(owner->second.index);
                if (!added && !declarations_[it->second].declaration->property) it->second = index;
            }
        }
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
        for (const auto& [name, path] : info.facts->types.qualifiers) {
            if (info.go) go_qualifier(info, name, path);
            else if (info.python) info.qualifiers.insert_or_assign(name, python_path(file, path));
        }
        return info;
    }

    // An import of one of the repository's packages names its scope; any other import
    // names a package outside the repository.
    void go_qualifier(FileInfo& info, std::string_view alias, std::string_view path) {
        if (alias == "_" || alias == ".") return;
        std::uint32_t best = kNone;
        for (const std::uint32_t g : info.imported) {
            const std::string_view dir = directory_of(files_[g].facts->path);
            const bool matches = dir.empty() ? path.find('/') == std::string_view::npos
                                             : path == dir || ends_with(path, "/" + std::string(dir));
            if (!matches) continue;
            // A package's own files come before its external test package's.
            if (best == kNone || (ends_with(files_[best].facts->types.package, "_test") &&
                                  !ends_with(files_[g].facts->types.package, "_test")))
                best = g;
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
                else return unknown();
                first = false;
            } else if (step == "()") {
                v = call(v, depth + 1);
            } else if (step == "[]") {
                v = element(v, depth + 1);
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

    Value named(const Named& n, int depth) {
        switch (n.entity) {
            case Entity::Type: return Value{Kind::Class, n.index, {}};
            case Entity::Declaration: return Value{Kind::Func, n.index, {}};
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
        const Scope& scope = scopes_[files_[file].scope];
        if (const auto found = scope.names.find(name); found != scope.names.end()) return named(found->second, depth);
        const FileInfo& info = qualified(file);
        if (const auto q = info.qualifiers.find(name); q != info.qualifiers.end()) return q->second;
        // A Go package's scope is complete: any other name is a built-in one.
        if (info.go) return external();
        if (info.python && is_python_builtin(name)) return external();
        return unknown();
    }

    Value type_value(std::uint32_t file, std::string_view text, int depth) {
        if (starts_with(text, "[]")) return Value{Kind::Seq, file, text.substr(2)};
        if (text == "func" || text.empty()) return text.empty() ? unknown() : external();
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
            case Kind::Class: return type_member(v.a, name, depth);
            case Kind::Scope: {
                const Scope& scope = scopes_[v.a];
                if (const auto found = scope.names.find(name); found != scope.names.end()) return named(found->second, depth);
                // A Python package's submodule.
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
        for (const std::string& base : t.type->bases) {
            const Value b = type_value(t.file, base, depth + 1);
            if (b.kind != Kind::Instance || b.a == type) continue;
            const Value found = type_member(b.a, name, depth + 1);
            if (found.kind != Kind::External && found.kind != Kind::Unknown) return found;
        }
        if (!t.type->underlying.empty()) {
            const Value u = type_value(t.file, t.type->underlying, depth + 1);
            if (u.kind == Kind::Instance && u.a != type) return type_member(u.a, name, depth + 1);
        }
        return external();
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
        std::vector<std::string_view> methods;
        interface_methods(interface, methods, 0);
        const bool structural = files_[info.file].go;
        std::vector<std::uint32_t> found;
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
        p.position = "#" + std::string(step.substr(first + 1, second - first - 1));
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
        Value callee = target_value(file, calls[index]);
        if (callee.kind == Kind::Class && files_[types_[callee.a].file].python)
            callee = type_member(callee.a, "__init__", 1);
        if (callee.kind != Kind::Func) return;
        for (std::size_t j = index; j-- > 0 && calls[j].kind == TypedCallKind::Reference;) {
            const Value v = target_value(file, calls[j]);
            if (v.kind == Kind::Func || v.kind == Kind::Instance || v.kind == Kind::Class)
                flows_[callee.a].emplace_back(calls[j].parameter, v);
        }
    }

    // What every call site passes to the declarations' parameters, before any call is resolved.
    void collect_flows() {
        for (std::uint32_t f = 0; f < files_.size(); ++f) {
            const auto& calls = files_[f].facts->types.calls;
            for (std::size_t i = 0; i < calls.size(); ++i)
                if (calls[i].kind == TypedCallKind::Call) note_flows(f, calls, i);
        }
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

    // ------------------------------------------------------------ resolution

    void add(NodeIndex from, std::uint32_t declaration, const CallGrade& grade, std::uint64_t line) {
        const DeclInfo& d = declarations_[declaration];
        const NodeIndex to = node_of(d.file, d.declaration->symbol);
        if (to == kNone || to == from) return;
        graph_.add_edge(from, to, CallsEdge{grade.tier, grade.reason, grade.confidence, line});
    }

    void resolve(std::uint32_t file, NodeIndex from, const TypedCall& call, NameFallbacks& fallback) {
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
            return;
        }
        switch (v.kind) {
            case Kind::Func: {
                const CallGrade* grade = &kTypedReceiver;
                if (owner.kind == Kind::Scope) grade = owner.a == files_[file].scope ? &kTypedScope : &kTypedImport;
                else if (owner.kind == Kind::Unknown && bar == std::string_view::npos)
                    grade = declarations_[v.a].file == file ? &kTypedSameFile
                            : scopes_[files_[file].scope].names.contains(call.callee) ? &kTypedScope
                                                                                     : &kTypedImport;
                add(from, v.a, *grade, call.line);
                return;
            }
            case Kind::Class: {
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
                    if (m.kind == Kind::Func) add(from, m.a, kTypedInterface, call.line);
                }
                return;
            }
            case Kind::Instance: {
                const Value m = member(v, "__call__", 1);
                if (m.kind == Kind::Func) add(from, m.a, kTypedReceiver, call.line);
                return;
            }
            case Kind::Unknown: {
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
};

TypedCallResolver::TypedCallResolver(AnalysisContext& context) : impl_(std::make_unique<Impl>(context)) {}
TypedCallResolver::~TypedCallResolver() = default;

void TypedCallResolver::resolve_file(const FileFacts& facts, NameFallbacks& fallback) {
    impl_->resolve_file(facts, fallback);
}

void TypedCallResolver::finish() { impl_->finish(); }

}  // namespace tessaron
