#include <algorithm>
#include <unordered_map>

#include "typed/resolver.h"
#include "typed/rules.h"

namespace tessaron::typed {

// A type's direct subtypes: the types naming it among their bases, in declaration order.
// Gathered for the types of one language (the files its rules answer for) the first time
// that language asks.
const std::vector<std::uint32_t>& Resolver::subtypes(std::uint32_t type, const LanguageRules* language) {
    if (std::find(subtypes_gathered_.begin(), subtypes_gathered_.end(), language) == subtypes_gathered_.end()) {
        subtypes_gathered_.push_back(language);
        subtypes_.resize(types_.size());
        for (std::uint32_t t = 0; t < types_.size(); ++t) {
            if (files_[types_[t].file].rules != language) continue;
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
void Resolver::concrete_subtypes(std::uint32_t type, const LanguageRules* language, std::vector<std::uint32_t>& found) {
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
void Resolver::add_overload(std::uint32_t type, std::string_view name, std::uint32_t declaration) {
    std::string key = std::to_string(type) + "\n" + std::string(name);
    const auto [it, added] = overload_group_of_.try_emplace(std::move(key), static_cast<std::uint32_t>(overloads_.size()));
    if (added) overloads_.emplace_back();
    overloads_[it->second].push_back(declaration);
    overload_group_.emplace(declaration, it->second);
}

// The overloads of `type` named `name`; null when it declares no such method.
const std::vector<std::uint32_t>* Resolver::overloads_of(std::uint32_t type, std::string_view name) const {
    const auto group = overload_group_of_.find(std::to_string(type) + "\n" + std::string(name));
    return group == overload_group_of_.end() ? nullptr : &overloads_[group->second];
}

// The overloads a declaration is one of (itself included); null when it was not recorded.
const std::vector<std::uint32_t>* Resolver::overloads(std::uint32_t declaration) const {
    const auto group = overload_group_.find(declaration);
    return group == overload_group_.end() ? nullptr : &overloads_[group->second];
}

// ------------------------------------------------------------ derived types

// The types of its language that name `type` among their bases, directly or through
// others, in declaration order.
const std::vector<std::uint32_t>& Resolver::derived(std::uint32_t type) {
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
        for (const std::uint32_t d : subtypes(t, files_[types_[type].file].rules)) {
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
std::vector<std::uint32_t> Resolver::derived_members(std::uint32_t type, std::string_view name) {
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
void Resolver::interface_methods(std::uint32_t type, std::vector<std::string_view>& out, int depth) {
    const TypeInfo& t = types_[type];
    for (const auto& [name, result] : t.type->fields) out.push_back(name);
    if (depth > kMaxDepth) return;
    for (const std::string& base : t.type->bases) {
        const Value b = type_value(t.file, base, depth + 1);
        if (b.kind == Kind::Instance && b.a != type && types_[b.a].type->shape == TypeShape::Interface)
            interface_methods(b.a, out, depth + 1);
    }
}

// The implementations of an interface, as its language's rules find them.
const std::vector<std::uint32_t>& Resolver::implementations(std::uint32_t interface) {
    TypeInfo& info = types_[interface];
    if (info.implementations_ready) return info.implementations;
    info.implementations_ready = true;
    LanguageRules& rules = rules_of(info.file);
    std::vector<std::string_view> methods;
    if (rules.reads_interface_methods()) interface_methods(interface, methods, 0);
    std::vector<std::uint32_t> found;
    rules.implementations(interface, methods, found);
    types_[interface].implementations = std::move(found);
    return types_[interface].implementations;
}

}  // namespace tessaron::typed
