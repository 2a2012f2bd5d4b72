#include "languages/csharp/resolution.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "typed/paths.h"

namespace tessaron {

using namespace typed;

namespace {

// A namespace has one scope, whatever files declare it.
std::string csharp_scope_key(std::string_view name) { return "cs\n" + std::string(name); }

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

std::unique_ptr<typed::LanguageRules> make_dotnet_rules(typed::Resolver& core) {
    return std::make_unique<DotnetRules>(core);
}

std::string DotnetRules::scope_key(const FileFacts& facts) const { return csharp_scope_key(facts.types.package); }

void DotnetRules::index_files() {
    dotnet_files_.resize(files_.size());
    for (std::uint32_t f = 0; f < files_.size(); ++f)
        dotnet_files_[f].vbnet = speaks(f) && files_[f].facts->analyzer->language_name() == "VB.NET";
    index_csharp_namespaces();
    index_csharp_projects();
}

bool DotnetRules::take_type(std::uint32_t file, const TypedType& type) {
    if (merge_csharp_part(scopes_[files_[file].scope], file, type)) return true;
    note_vbnet_module(file, type);
    return false;
}

Value DotnetRules::type(std::uint32_t file, std::string_view text, int depth) {
    if (text == "func" || text.empty()) return text.empty() ? unknown() : external();
    return csharp_type(file, text, depth);
}

Value DotnetRules::first_step(std::uint32_t file, std::string_view step, int depth) {
    if (starts_with(step, "m:")) return csharp_member_name(file, step.substr(2), depth);
    return unknown();
}

// The classes, structs and records naming an interface among their bases, directly or
// through other bases; abstract classes are passed through.
void DotnetRules::implementations(std::uint32_t interface, const std::vector<std::string_view>& /*methods*/,
                                  std::vector<std::uint32_t>& found) {
    core_.concrete_subtypes(interface, this, found);
}

// The first overload taking the call's arguments; a constructor called on an instance
// is a construction, a member of another file called without a receiver one on an
// implicit this.
void DotnetRules::function_call(std::uint32_t file, NodeIndex from, const TypedCall& call, const Value& owner,
                                std::uint32_t declaration, bool single_step) {
    const CallGrade* grade = &core_.function_grade(file, call, owner, declaration, single_step);
    if (owner.kind == Kind::Instance && is_csharp_constructor(declaration))
        grade = &kTypedConstructor;
    else if (owner.kind == Kind::Unknown && single_step && declarations_[declaration].file != file)
        grade = &kTypedReceiver;  // an implicit this, the member declared in another file
    add(from, csharp_overload(declaration, call.arguments), *grade, call.line);
}

// Gives a scope to each namespace around a C# file's own, names each namespace in the
// scope around it, and lists each file's namespaces, innermost first.
void DotnetRules::index_csharp_namespaces() {
    const auto scope_of = [&](std::string_view name) { return core_.scope_of(csharp_scope_key(name)); };
    for (std::uint32_t f = 0; f < files_.size(); ++f) {
        if (!speaks(f)) continue;
        const FileInfo& info = files_[f];
        std::vector<std::uint32_t>& namespaces = dotnet_files_[f].namespaces;
        std::string_view name = info.facts->types.package;
        namespaces.push_back(info.scope);
        while (!name.empty()) {
            const auto dot = name.rfind('.');
            const std::string_view outer = dot == std::string_view::npos ? std::string_view{} : name.substr(0, dot);
            const std::string_view last = dot == std::string_view::npos ? name : name.substr(dot + 1);
            const std::uint32_t inner = scope_of(name);
            const std::uint32_t parent = scope_of(outer);
            scopes_[parent].names.try_emplace(last, Named{Entity::Namespace, inner});
            csharp_namespaces_.try_emplace(name, inner);
            namespaces.push_back(parent);
            name = outer;
        }
    }
}

// The parts of a partial type, in one file or several, make one type: a part after
// the first adds its members and bases to it.
bool DotnetRules::merge_csharp_part(Scope& scope, std::uint32_t file, const TypedType& part) {
    const auto found = scope.names.find(part.name);
    if (found == scope.names.end() || found->second.entity != Entity::Type) return false;
    if (!speaks(types_[found->second.index].file)) return false;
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
const FileInfo& DotnetRules::csharp_usings(std::uint32_t file, int depth) {
    FileInfo& info = files_[file];
    if (info.qualifiers_ready) return info;
    info.qualifiers_ready = true;
    for (const auto& [alias, path] : info.facts->types.qualifiers) {
        if (alias.empty()) {
            if (const auto found = csharp_namespaces_.find(path); found != csharp_namespaces_.end())
                dotnet_files_[file].using_scopes.push_back(found->second);
            else if (dotnet_files_[file].vbnet)
                if (const auto folded = vbnet_namespaces_.find(lower_ascii(path)); folded != vbnet_namespaces_.end())
                    dotnet_files_[file].using_scopes.push_back(folded->second);
            continue;
        }
        const Value v = csharp_path(file, path, depth + 1);
        if (alias == "static") {
            if (v.kind == Kind::Class) dotnet_files_[file].using_statics.push_back(v.a);
        } else {
            info.qualifiers.insert_or_assign(alias, v.kind == Kind::Class || v.kind == Kind::Scope ? v : external());
        }
    }
    return info;
}

// Projects: the folder of the nearest project file above each C# file. Several
// projects of one repository may declare the same type in the same namespace; the
// project references (ProjectReference) say which of them a project sees.
void DotnetRules::index_csharp_projects() {
    std::unordered_map<std::string_view, std::uint32_t, BuiltinHash, std::equal_to<>> projects;
    for (const SourceFile& source : core_.context_.files) {
        const auto* node = std::get_if<FileNode>(&core_.graph_.node(source.node));
        if (node && (ends_with(node->path, ".csproj") || ends_with(node->path, ".vbproj")))
            projects.try_emplace(directory_of(node->path), static_cast<std::uint32_t>(projects.size()));
    }
    csharp_project_.assign(files_.size(), kNone);
    if (projects.empty()) return;
    // The references between projects, each project's in the order the graph holds them.
    std::vector<std::vector<std::uint32_t>> references(projects.size());
    const auto project_at = [&](NodeIndex node) -> std::uint32_t {
        const auto* project = std::get_if<ProjectNode>(&core_.graph_.node(node));
        if (!project) return kNone;
        const auto found = projects.find(directory_of(project->path));
        return found == projects.end() ? kNone : found->second;
    };
    for (const auto& edge : core_.graph_.edges()) {
        if (!std::holds_alternative<ReferencesProjectEdge>(edge.payload)) continue;
        const std::uint32_t from = project_at(edge.from), to = project_at(edge.to);
        if (from != kNone && to != kNone && from != to) references[from].push_back(to);
    }
    // What each project reaches, breadth first.
    project_reaches_.assign(projects.size(), {});
    for (std::uint32_t p = 0; p < projects.size(); ++p) {
        if (references[p].empty()) continue;
        auto& reaches = project_reaches_[p];
        std::vector<std::uint32_t> pending{p};
        reaches.emplace(p, 0);
        for (std::size_t next = 0; next < pending.size(); ++next) {
            const std::uint32_t at = pending[next];
            const std::uint32_t distance = reaches[at];
            for (const std::uint32_t r : references[at])
                if (reaches.try_emplace(r, distance + 1).second) pending.push_back(r);
        }
    }
    for (std::uint32_t f = 0; f < files_.size(); ++f) {
        if (!speaks(f)) continue;
        for (std::string_view dir = directory_of(files_[f].facts->path);; dir = directory_of(dir)) {
            if (const auto found = projects.find(dir); found != projects.end()) {
                csharp_project_[f] = found->second;
                break;
            }
            if (dir.empty()) break;
        }
    }
}

std::uint32_t DotnetRules::project_distance(std::uint32_t from, std::uint32_t to) const {
    if (from == to) return 0;
    if (from == kNone || to == kNone || from >= project_reaches_.size()) return kNone;
    const auto found = project_reaches_[from].find(to);
    return found == project_reaches_[from].end() ? kNone : found->second;
}

// Of a type and its namesakes in other projects, the one of the file's project, else
// the one of the nearest project it references; the type itself when none is.
std::uint32_t DotnetRules::csharp_own(std::uint32_t file, std::uint32_t type) const {
    const auto namesakes = csharp_namesakes_.find(type);
    const std::uint32_t project = csharp_project_[file];
    if (namesakes == csharp_namesakes_.end() || csharp_project_[types_[type].file] == project) return type;
    std::uint32_t best = type, best_distance = project_distance(project, csharp_project_[types_[type].file]);
    for (const std::uint32_t other : namesakes->second) {
        const std::uint32_t distance = project_distance(project, csharp_project_[types_[other].file]);
        if (distance == 0) return other;
        if (distance < best_distance) best = other, best_distance = distance;
    }
    return best;
}

Value DotnetRules::csharp_named(std::uint32_t file, const Named& n, int depth) {
    if (n.entity == Entity::Type) return Value{Kind::Class, csharp_own(file, n.index), {}};
    return named(n, depth);
}

// A name in a VB.NET file that no name of its spelling gives is looked up as declared,
// in whatever case.
Value DotnetRules::csharp_name(std::uint32_t file, std::string_view name, int depth) {
    const Value v = csharp_written_name(file, name, depth);
    if (v.kind != Kind::External || !dotnet_files_[file].vbnet) return v;
    const std::string_view other = spelling(name);
    return other.empty() || other == name ? v : csharp_written_name(file, other, depth);
}

Value DotnetRules::field(const Value& v, std::string_view name, bool /*called*/, int depth) {
    const Value m = member(v, name, depth);
    if (m.kind != Kind::External || v.kind != Kind::Scope) return m;
    const std::string_view other = spelling(name);
    return other.empty() || other == name ? m : member(v, other, depth);
}

// A simple name in a C# file: a type or namespace of the file's namespace or of one
// around it, a using alias, a type of a used namespace, one of the global namespace,
// a member of a `using static` type. Any other name is not the repository's.
Value DotnetRules::csharp_written_name(std::uint32_t file, std::string_view name, int depth) {
    if (depth > kMaxDepth) return unknown();
    const FileInfo& info = csharp_usings(file, depth);
    const std::vector<std::uint32_t>& chain = dotnet_files_[file].namespaces;
    for (std::size_t i = 0; i + 1 < chain.size(); ++i)
        if (const auto found = scopes_[chain[i]].names.find(name); found != scopes_[chain[i]].names.end())
            return csharp_named(file, found->second, depth + 1);
    if (const auto q = info.qualifiers.find(name); q != info.qualifiers.end()) return q->second;
    for (const std::uint32_t scope : dotnet_files_[file].using_scopes)
        if (const auto found = scopes_[scope].names.find(name);
            found != scopes_[scope].names.end() && found->second.entity == Entity::Type)
            return csharp_named(file, found->second, depth + 1);
    if (!chain.empty())
        if (const auto found = scopes_[chain.back()].names.find(name); found != scopes_[chain.back()].names.end())
            return csharp_named(file, found->second, depth + 1);
    for (const std::uint32_t type : dotnet_files_[file].using_statics) {
        const Value m = csharp_static_member(type, name, depth + 1);
        if (m.kind != Kind::External && m.kind != Kind::Unknown) return m;
    }
    if (dotnet_files_[file].vbnet) return vbnet_module_member(file, name, depth + 1);
    return external();
}

// A dotted name in a C# file ("A.B.T", "Alias.T", "Outer.Inner"): its first part as
// the file sees it, then namespaces' members and nested types.
Value DotnetRules::csharp_path(std::uint32_t file, std::string_view text, int depth) {
    if (depth > kMaxDepth) return unknown();
    if (const auto colons = text.rfind("::"); colons != std::string_view::npos) text.remove_prefix(colons + 2);
    auto dot = text.find('.');
    if (dot == std::string_view::npos) return csharp_name(file, text, depth + 1);
    // A nested type of the file's namespaces, written with its outer type.
    csharp_usings(file, depth);
    for (const std::uint32_t scope : dotnet_files_[file].namespaces)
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
Value DotnetRules::csharp_nested(std::uint32_t type, std::string_view name) {
    const Scope& scope = scopes_[files_[types_[type].file].scope];
    const std::string key = types_[type].type->name + "." + std::string(name);
    const auto found = scope.names.find(key);
    if (found == scope.names.end() || found->second.entity != Entity::Type) return external();
    return Value{Kind::Class, csharp_own(types_[type].file, found->second.index), {}};
}

// A type written in a C# file, as an instance of it.
Value DotnetRules::csharp_type(std::uint32_t file, std::string_view text, int depth) {
    const Value v = csharp_path(file, text, depth + 1);
    if (v.kind == Kind::Class) return Value{Kind::Instance, v.a, {}};
    return v.kind == Kind::Unknown ? v : external();
}

// A member of a C# type named through the type: reading a property calls it, and a
// type declared inside it is one of its members too.
Value DotnetRules::csharp_static_member(std::uint32_t type, std::string_view name, int depth) {
    if (depth > kMaxDepth) return unknown();
    Value m = type_member(type, name, depth + 1);
    if (m.kind == Kind::External)
        if (const std::string_view other = spelling(name); !other.empty() && other != name) {
            m = type_member(type, other, depth + 1);
            if (m.kind == Kind::External) name = other;  // a nested type
        }
    if (m.kind == Kind::Func && declarations_[m.a].declaration->property) return call(m, depth + 1);
    if (m.kind != Kind::External) return m;
    return csharp_nested(type, name);
}

// "OWNER:NAME", a name read in the code of the type OWNER: a member of that type or
// of a type around it (through their bases), else a name of the file.
Value DotnetRules::csharp_member_name(std::uint32_t file, std::string_view step, int depth) {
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
void DotnetRules::index_csharp_overloads() {
    for (std::uint32_t f = 0; f < files_.size(); ++f) {
        if (!speaks(f)) continue;
        const Scope& scope = scopes_[files_[f].scope];
        for (std::uint32_t i = 0; i < files_[f].facts->types.declarations.size(); ++i) {
            const TypedDeclaration& d = files_[f].facts->types.declarations[i];
            if (d.property) continue;
            const auto owner = scope.names.find(d.owner);
            if (owner == scope.names.end() || owner->second.entity != Entity::Type) continue;
            const auto& methods = types_[csharp_own(f, owner->second.index)].methods;
            const auto found = methods.find(d.name);
            if (found != methods.end()) core_.add_overload(csharp_own(f, owner->second.index), d.name, declaration_base_[f] + i);
        }
    }
}

// The first overload that takes as many arguments as the call passes; the one found
// when none does or the count is not known.
std::uint32_t DotnetRules::csharp_overload(std::uint32_t declaration, std::uint32_t arguments) const {
    const std::vector<std::uint32_t>* group = core_.overloads(declaration);
    if (!group || arguments == UINT32_MAX) return declaration;
    for (const std::uint32_t d : *group) {
        const TypedDeclaration& o = *declarations_[d].declaration;
        if (o.min_arguments <= arguments && arguments <= o.max_arguments) return d;
    }
    return declaration;
}

bool DotnetRules::is_csharp_constructor(std::uint32_t declaration) const {
    const TypedDeclaration& d = *declarations_[declaration].declaration;
    return d.owner == d.name || (d.owner.size() > d.name.size() && ends_with(d.owner, d.name) &&
                                 d.owner[d.owner.size() - d.name.size() - 1] == '.');
}

}  // namespace tessaron

namespace tessaron {


// Only VB.NET compares names without case; the spellings are kept when a repository has
// VB.NET files.
void DotnetRules::index_vbnet_spellings() {
    bool any = false;
    for (const DotnetFile& f : dotnet_files_) any = any || f.vbnet;
    if (!any) return;
    const auto note = [&](std::string_view name) {
        if (!name.empty()) vbnet_spellings_.try_emplace(lower_ascii(name), name);
    };
    for (std::uint32_t f = 0; f < files_.size(); ++f) {
        if (!speaks(f)) continue;
        const TypeFacts& facts = files_[f].facts->types;
        for (const TypedType& t : facts.types) {
            note(t.name);
            for (const auto& [field, value] : t.fields) note(field);
        }
        for (const TypedDeclaration& d : facts.declarations) note(d.name);
        for (std::string_view space = facts.package; !space.empty();) {
            const auto dot = space.find('.');
            note(space.substr(0, dot));
            space = dot == std::string_view::npos ? std::string_view{} : space.substr(dot + 1);
        }
    }
    // Namespaces differing only in case: the first by name in byte order.
    std::vector<std::pair<std::string_view, std::uint32_t>> namespaces(csharp_namespaces_.begin(), csharp_namespaces_.end());
    std::sort(namespaces.begin(), namespaces.end());
    for (const auto& [name, scope] : namespaces) vbnet_namespaces_.try_emplace(lower_ascii(name), scope);
}

std::string_view DotnetRules::spelling(std::string_view name) const {
    if (vbnet_spellings_.empty()) return {};
    const auto found = vbnet_spellings_.find(lower_ascii(name));
    return found == vbnet_spellings_.end() ? std::string_view{} : found->second;
}

}  // namespace tessaron
