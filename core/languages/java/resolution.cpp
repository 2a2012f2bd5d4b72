#include "languages/java/resolution.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "typed/paths.h"
#include "typed/rules.h"

namespace tessaron {

namespace {

using namespace typed;

// A repository type passed where an overload takes a type from outside, against the steps
// up a repository type's bases.
constexpr int kForeignParameter = 50;

// A package is every file with the same package clause. Types are named by their dotted
// path inside their package ("Outer.Inner").
class JavaRules final : public LanguageRules {
public:
    using LanguageRules::LanguageRules;

    std::string scope_key(const FileFacts& facts) const override { return "\x01" + facts.types.package; }

    void index_files() override {
        java_files_.resize(files_.size());
        for (std::uint32_t f = 0; f < files_.size(); ++f)
            if (speaks(f)) java_packages_.emplace(files_[f].facts->types.package, files_[f].scope);
    }

    void index_declarations() override { java_index(); }

    void qualify(std::uint32_t file) override {
        for (const auto& [name, path] : files_[file].facts->types.qualifiers) java_qualifier(file, name, path);
    }

    Value name(std::uint32_t file, std::string_view name, int depth) override { return java_name_value(file, name, depth); }
    Value type(std::uint32_t file, std::string_view text, int depth) override { return java_type_value(file, text, depth); }
    // A member read as a field, unless it is called.
    Value field(const Value& v, std::string_view name, bool called, int depth) override {
        return called ? member(v, name, depth) : java_field(v, name, depth);
    }

    // The overload the call's arguments pick; through a class, a call of its scope or of an
    // import; an abstract method's one implementation as well.
    void function_call(std::uint32_t file, NodeIndex from, const TypedCall& call, const Value& owner,
                       std::uint32_t declaration, bool single_step) override {
        const CallGrade* grade = &kTypedReceiver;
        declaration = java_overload(declaration, call.arguments, file, &call);
        if (owner.kind == Kind::Class)
            grade = files_[types_[owner.a].file].scope == files_[file].scope ? &kTypedScope : &kTypedImport;
        else if (single_step)
            grade = &kTypedImport;  // a method imported by a static import
        add(from, declaration, *grade, call.line);
        const std::uint32_t implementation = java_implementation(declaration);
        if (implementation != kNone) add(from, implementation, kTypedInterface, call.line);
    }

    void class_call(std::uint32_t file, NodeIndex from, std::uint32_t type, const TypedCall& call) override {
        const std::uint32_t constructor = java_constructor(type, call.arguments, file, &call);
        if (constructor != kNone) add(from, constructor, kTypedConstructor, call.line);
    }

    // T::new
    void class_reference(NodeIndex from, std::uint32_t type, const TypedCall& call) override {
        const std::uint32_t constructor = java_constructor(type, kUnknownArguments);
        if (constructor != kNone) add(from, constructor, kTypedReference, call.line);
    }

private:
    // Overloads, and each method's type.
    void java_index() {
        for (std::uint32_t d = 0; d < declarations_.size(); ++d) {
            const DeclInfo& info = declarations_[d];
            if (!speaks(info.file) || info.declaration->owner.empty()) continue;
            const Scope& scope = scopes_[files_[info.file].scope];
            const auto owner = scope.names.find(info.declaration->owner);
            if (owner == scope.names.end() || owner->second.entity != Entity::Type) continue;
            core_.add_overload(owner->second.index, info.declaration->name, d);
            java_owner_.emplace(d, owner->second.index);
        }
    }

    // Of a method's overloads, the one a call with that many arguments reaches: the first
    // with as many parameters, else the first variadic one that takes them, else the one found.
    std::uint32_t java_overload(std::uint32_t declaration, std::uint32_t arguments, std::uint32_t file = kNone,
                                const TypedCall* call = nullptr) {
        const std::vector<std::uint32_t>* group = core_.overloads(declaration);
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
        std::vector<std::uint32_t> todo = core_.subtypes(owner->second, this);
        std::vector<bool> seen(types_.size(), false);
        while (!todo.empty() && !several) {
            const std::uint32_t t = todo.back();
            todo.pop_back();
            if (seen[t]) continue;
            seen[t] = true;
            if (const std::vector<std::uint32_t>* group = core_.overloads_of(t, d.name)) {
                for (const std::uint32_t m : *group) {
                    const TypedDeclaration& o = *declarations_[m].declaration;
                    if (o.abstract || o.min_arguments != d.min_arguments || o.max_arguments != d.max_arguments || m == found)
                        continue;
                    if (found != kNone) several = true;
                    found = m;
                }
            }
            const std::vector<std::uint32_t>& subs = core_.subtypes(t, this);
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
    void java_qualifier(std::uint32_t file, std::string_view name, std::string_view path) {
        FileInfo& info = files_[file];
        if (name == "*") {
            java_files_[file].wildcards.push_back(path);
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
        if (const auto memo = java_files_[file].names.find(name); memo != java_files_[file].names.end()) return memo->second;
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
            for (const std::string_view w : java_files_[file].wildcards) {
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
        java_files_[file].names.emplace(name, v);
        return v;
    }

    // A type text: a known type is an instance of it; any other is from outside the repository.
    Value java_type_value(std::uint32_t file, std::string_view text, int depth) {
        const Value v = java_name_value(file, text, depth);
        if (v.kind == Kind::Class) return Value{Kind::Instance, v.a, {}};
        return external();
    }

    struct JavaFile {
        std::vector<std::string_view> wildcards;  // packages (or types) imported on demand
        NameTable<Value> names;                   // names looked up
    };
    std::vector<JavaFile> java_files_;  // per file
    // Package name -> scope; each method's type; abstract declaration -> implementation.
    NameMap java_packages_;
    std::unordered_map<std::uint32_t, std::uint32_t> java_owner_;
    std::unordered_map<std::uint32_t, std::uint32_t> java_implementations_;
};

}  // namespace

std::unique_ptr<typed::LanguageRules> make_java_rules(typed::Resolver& core) {
    return std::make_unique<JavaRules>(core);
}

}  // namespace tessaron
