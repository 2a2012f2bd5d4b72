/*
 * Turns the resolver's expression strings into Values. An expression is a sequence of steps
 * separated by '|'. The first step picks a start: a type, a name, a parameter, a local
 * declaration, or a step left to the file's language rules. Each later step transforms the running
 * value by calling it, taking an element, taking a callback parameter, marking it open, or reading
 * a field. Function results and globals are memoised with Busy/Done marks, so cyclic definitions
 * yield Unknown instead of recursing forever, and kMaxDepth caps nesting. Member lookup searches a
 * type's own methods and fields, then its bases and underlying type, and caches each name per type
 * in inherited_.
 */
#include "typed/paths.h"
#include "typed/resolver.h"
#include "typed/rules.h"

namespace tessaron::typed {

Value Resolver::evaluate(std::uint32_t file, std::string_view expression, int depth) {
    // An empty expression, or one reached too deep, gives Unknown.
    if (expression.empty() || depth > kMaxDepth) return unknown();
    Value v;
    bool first = true;
    // For example, "t:Foo|()|.bar" takes type Foo, calls it, then reads bar. A trailing '|'
    // produces an empty step, which falls to the final else and gives Unknown.
    for (std::size_t start = 0; start <= expression.size();) {
        const auto bar = expression.find('|', start);
        const std::string_view step =
            expression.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
        if (first) {
            // "t:", "n:" and "d:" steps pass only the text after the prefix. "a:" steps pass whole
            // because parameter reads its fields from offset 2.
            if (starts_with(step, "t:")) v = type_value(file, step.substr(2), depth + 1);
            else if (starts_with(step, "n:")) v = name_value(file, step.substr(2), depth + 1);
            else if (starts_with(step, "a:")) v = argument_value(file, step);
            else if (starts_with(step, "d:")) v = local_declaration(file, step.substr(2));
            else v = rules_of(file).first_step(file, step, depth + 1);
            first = false;
        } else if (step == "()") {
            v = call(v, depth + 1);
        } else if (step == "[]") {
            v = element(v, depth + 1);
        } else if (starts_with(step, "@")) {
            v = callback_parameter(v, step.substr(1), depth + 1);
        } else if (step == "*") {
            // "*" only marks an Instance open; any other value passes through unchanged.
            if (v.kind == Kind::Instance) v.open = true;
        } else if (starts_with(step, ".")) {
            // Looks at the next step so the rules know whether the field is called right away. For
            // example, ".get|()" gives called = true.
            const bool called = bar != std::string_view::npos && expression.substr(bar + 1, 2) == "()";
            v = rules_of(file).field(v, step.substr(1), called, depth + 1);
        } else {
            return unknown();
        }
        // Unknown and External end the chain, because no later step can refine them.
        if (v.kind == Kind::Unknown || v.kind == Kind::External) return v;
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    return v;
}

// "d:I": the file's declaration I.
Value Resolver::local_declaration(std::uint32_t file, std::string_view index) const {
    std::uint32_t local = 0;
    // Nine digits at most, so local * 10 + digit cannot exceed a uint32_t (999,999,999 fits).
    if (index.empty() || index.size() > 9) return unknown();
    for (const char c : index) {
        if (c < '0' || c > '9') return unknown();
        local = local * 10 + static_cast<std::uint32_t>(c - '0');
    }
    // The index counts within the file. With declaration_base_ 40, "d:3" gives Func 43.
    if (local >= files_[file].facts->types.declarations.size()) return unknown();
    return Value{Kind::Func, declaration_base_[file] + local, {}};
}

// "K:I": the declared type of parameter I of the function a callee expects at position K
// (a class's constructor for a class).
Value Resolver::callback_parameter(const Value& callee, std::string_view key, int depth) {
    Value f = callee;
    // For a class, the callback types come from its constructor.
    if (f.kind == Kind::Class) f = type_member(f.a, "constructor", depth + 1);
    if (f.kind != Kind::Func) return f.kind == Kind::External ? external() : unknown();
    const DeclInfo& d = declarations_[f.a];
    for (const std::string& entry : d.declaration->callbacks) {
        const std::string_view e = entry;
        // Entries read "KEY:TYPE". The ':' check stops key "1" from matching "10:...". For
        // example, key "1" with entry "1:[]int" evaluates "[]int".
        if (e.size() > key.size() && starts_with(e, key) && e[key.size()] == ':')
            return type_value(d.file, e.substr(key.size() + 1), depth + 1);
    }
    return unknown();
}

Value Resolver::named(const Named& n, int depth) {
    switch (n.entity) {
        case Entity::Type: return Value{Kind::Class, n.index, {}};
        case Entity::Declaration: return Value{Kind::Func, n.index, {}};
        case Entity::Namespace: return Value{Kind::Scope, n.index, {}};
        case Entity::Global: {
            // Busy means this global is being evaluated further up the stack, as when it is
            // defined through itself, so Unknown breaks the cycle.
            if (global_memo_[n.index] == Memo::Done) return global_values_[n.index];
            if (global_memo_[n.index] == Memo::Busy) return unknown();
            global_memo_[n.index] = Memo::Busy;
            const GlobalInfo& g = globals_[n.index];
            const Value v = evaluate(g.file, g.expression, depth + 1);
            global_memo_[n.index] = Memo::Done;
            // The result is stored even when it is Unknown, so a cycle is not re-entered later.
            return global_values_[n.index] = v;
        }
    }
    return unknown();
}

Value Resolver::name_value(std::uint32_t file, std::string_view name, int depth) {
    return rules_of(file).name(file, name, depth);
}

Value Resolver::scope_name(std::uint32_t file, std::string_view name, int depth) {
    const Scope& scope = scopes_[files_[file].scope];
    // Lookup order: scope names first, then the file's qualifiers (built once by qualified), then
    // the rules' fallback for unbound names.
    if (const auto found = scope.names.find(name); found != scope.names.end()) return named(found->second, depth);
    const FileInfo& info = qualified(file);
    if (const auto q = info.qualifiers.find(name); q != info.qualifiers.end()) return q->second;
    return info.rules->unbound(file, name);
}

Value Resolver::type_value(std::uint32_t file, std::string_view text, int depth) {
    // A "[]" prefix keeps the element type text and its file in the Seq value; element resolves
    // them later.
    if (starts_with(text, "[]")) return Value{Kind::Seq, file, text.substr(2)};
    return rules_of(file).type(file, text, depth);
}

Value Resolver::dotted_type(std::uint32_t file, std::string_view text, int depth) {
    // "func" leads outside the repository; an empty text is unknown.
    if (text == "func" || text.empty()) return text.empty() ? unknown() : external();
    Value v;
    bool first = true;
    for (std::size_t start = 0; start <= text.size();) {
        const auto dot = text.find('.', start);
        const std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // The first part resolves as a name and each later part as a member. For example,
        // "pkg.Type" resolves a scope, then the class inside it.
        v = first ? name_value(file, part, depth + 1) : member(v, part, depth + 1);
        first = false;
        if (v.kind == Kind::Unknown || v.kind == Kind::External) return v;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // Only a path ending at a class gives a value: an instance of that class.
    if (v.kind == Kind::Class) return Value{Kind::Instance, v.a, {}};
    return unknown();
}

Value Resolver::call(const Value& v, int depth) {
    switch (v.kind) {
        case Kind::Func: {
            const std::uint32_t d = v.a;
            // Busy catches a function whose result expression reaches its own call.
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

Value Resolver::element(const Value& v, int depth) {
    if (v.kind == Kind::Seq) return type_value(v.a, v.text, depth + 1);
    if (v.kind == Kind::Instance) {
        const TypeInfo& t = types_[v.a];
        // An instance of a type with an underlying type takes its elements from that type.
        if (!t.type->underlying.empty()) return element(type_value(t.file, t.type->underlying, depth + 1), depth + 1);
        return external();
    }
    if (v.kind == Kind::External) return external();
    return unknown();
}

Value Resolver::member(const Value& v, std::string_view name, int depth) {
    if (depth > kMaxDepth) return unknown();
    switch (v.kind) {
        case Kind::Instance: {
            Value m = type_member(v.a, name, depth);
            // External means the repository type lacks the member, so the language's other
            // spelling of the name is tried.
            if (m.kind == Kind::External)
                if (const std::string_view other = rules_of(types_[v.a].file).spelling(name); !other.empty() && other != name)
                    m = type_member(v.a, other, depth);
            // Reading a property calls it.
            if (m.kind == Kind::Func && declarations_[m.a].declaration->property) return call(m, depth + 1);
            return m;
        }
        // What a class exposes as a member is left to its language's rules.
        case Kind::Class: return rules_of(types_[v.a].file).class_member(v.a, name, depth);
        case Kind::Scope: {
            const Scope& scope = scopes_[v.a];
            if (const auto found = scope.names.find(name); found != scope.names.end()) return named(found->second, depth);
            // A module's other names: what it imports and passes on, its submodules.
            if (scope.file != kNone) return rules_of(scope.file).module_member(scope.file, name, depth);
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
Value Resolver::type_member(std::uint32_t type, std::string_view name, int depth) {
    TypeInfo& t = types_[type];
    // Methods take precedence over fields of the same name.
    if (const auto m = t.methods.find(name); m != t.methods.end()) return Value{Kind::Func, m->second, {}};
    for (const auto& [field, value] : t.type->fields) {
        if (field != name) continue;
        // An interface field is not evaluated yet; its result is evaluated when the Iface value is
        // called.
        if (t.type->shape == TypeShape::Interface) return Value{Kind::Iface, type, field};
        return evaluate(t.file, value, depth + 1);
    }
    if (depth > kMaxDepth) return unknown();
    // A type's bases are searched once for each name: bases that lead back to the type
    // (which only broken code declares) and many paths to one base cost no more than one.
    if (const auto seen = inherited_[type].find(name); seen != inherited_[type].end())
        return seen->second.first == Memo::Busy ? unknown() : seen->second.second;
    // Busy is recorded before the bases are searched, so a base chain that leads back to this type
    // and name gets Unknown.
    inherited_[type].emplace(std::string(name), std::pair{Memo::Busy, unknown()});
    Value result = external();
    for (const std::string& base : t.type->bases) {
        const Value b = type_value(t.file, base, depth + 1);
        // Bases that do not resolve to an instance, or that resolve to this type itself, are
        // skipped.
        if (b.kind != Kind::Instance || b.a == type) continue;
        const Value found = type_member(b.a, name, depth + 1);
        if (found.kind != Kind::External && found.kind != Kind::Unknown) {
            result = found;
            break;
        }
    }
    // The underlying type is consulted only when no base supplied the member.
    if (result.kind == Kind::External && !t.type->underlying.empty()) {
        const Value u = type_value(t.file, t.type->underlying, depth + 1);
        if (u.kind == Kind::Instance && u.a != type) result = type_member(u.a, name, depth + 1);
    }
    // Later lookups of this name on this type return the stored result directly.
    inherited_[type].find(name)->second = {Memo::Done, result};
    return result;
}

}  // namespace tessaron::typed
