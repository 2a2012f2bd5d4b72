/*
 * Builds the resolver's tables from the parsed files. Files, types, globals and declarations go
 * into flat vectors, and each scope gets a map of names. The constructor indexes everything,
 * collects parameter flows, then resets memoised evaluations and inherited-member caches, because
 * values computed while flows were incomplete may be wrong. Each language gets one LanguageRules
 * object, shared by its files. It supplies scope keys, whether a file builds, type ownership, and
 * its own indexing passes. Import edges in the graph become per-file import lists.
 */
#include <variant>

#include "typed/paths.h"
#include "typed/resolver.h"
#include "typed/rules.h"

namespace tessaron::typed {

Resolver::Resolver(AnalysisContext& context) : context_(context), graph_(context.graph) {
    index();
    // Flow collection evaluates members, so the per-type inherited caches must exist first.
    inherited_.resize(types_.size());
    collect_flows();
    // Results and globals met while the flows were incomplete are evaluated afresh.
    forget_evaluations();
    // Clears member lookups cached while the flows were incomplete.
    inherited_.assign(types_.size(), {});
}

Resolver::~Resolver() = default;

std::uint32_t Resolver::scope_of(std::string key) {
    // An existing key returns its scope; a new key appends an empty one. Files whose rules give
    // the same key share one scope.
    const auto [it, added] = scope_of_key_.try_emplace(std::move(key), static_cast<std::uint32_t>(scopes_.size()));
    if (added) scopes_.emplace_back();
    return it->second;
}

void Resolver::forget_evaluations() {
    // Only the marks are reset; old results_ and global_values_ entries are recomputed on their
    // next use.
    result_memo_.assign(declarations_.size(), Memo::Unseen);
    global_memo_.assign(globals_.size(), Memo::Unseen);
}

void Resolver::index() {
    // The rules of each language, made for its first file.
    std::vector<std::pair<ResolutionRulesFactory, LanguageRules*>> made;
    for (const FileFacts& facts : context_.parsed_files) {
        // Files without type facts get no file number, so file numbers count only typed files.
        if (!facts.analyzer || !facts.analyzer->has_type_facts()) continue;
        const ResolutionRulesFactory factory = facts.analyzer->resolution_rules();
        LanguageRules* rules = nullptr;
        // Files with the same factory share one rules object; a null factory gets the base
        // LanguageRules.
        for (const auto& [f, r] : made)
            if (f == factory) rules = r;
        if (!rules) {
            rules_.push_back(factory ? factory(*this) : std::make_unique<LanguageRules>(*this));
            rules = rules_.back().get();
            made.emplace_back(factory, rules);
        }
        FileInfo info{&facts, scope_of(rules->scope_key(facts)), rules, {}, false, {}};
        const auto file = static_cast<std::uint32_t>(files_.size());
        // Pointing a module's scope at its file lets member lookups fall back to module_member.
        if (rules->files_are_modules()) scopes_[info.scope].file = file;
        file_index_.emplace(facts.path, file);
        files_.push_back(std::move(info));
    }
    // Rules index their files once every file has a number, before any type is registered.
    for (const auto& rules : rules_) rules->index_files();
    // Whether a file's name replaces a namesake the scope has: a later one does, unless
    // the namesake's file builds and its own does not.
    const auto replaces = [&](std::uint32_t file, std::uint32_t other) {
        // For example, if two files name X, the later one wins unless the earlier file builds and
        // the later one does not.
        return other == kNone || files_[file].rules->builds(file) || !files_[other].rules->builds(other);
    };
    const auto file_of_named = [&](const Named& n) -> std::uint32_t {
        switch (n.entity) {
            case Entity::Type: return types_[n.index].file;
            case Entity::Declaration: return declarations_[n.index].file;
            case Entity::Global: return globals_[n.index].file;
            case Entity::Namespace: return kNone;
        }
        return kNone;
    };
    const auto put = [&](Scope& scope, std::string_view name, Named n, std::uint32_t file) {
        const auto [it, added] = scope.names.try_emplace(name, n);
        // On a name clash the earlier entry stays unless replaces prefers the new file.
        if (!added && replaces(file, file_of_named(it->second))) it->second = n;
    };
    for (std::uint32_t f = 0; f < files_.size(); ++f) {
        const TypeFacts& t = files_[f].facts->types;
        Scope& scope = scopes_[files_[f].scope];
        for (const TypedType& type : t.types) {
            // A type the rules take is not registered as a separate type.
            if (files_[f].rules->take_type(f, type)) continue;
            types_.push_back(TypeInfo{f, &type, {}, false, {}});
            put(scope, type.name, Named{Entity::Type, static_cast<std::uint32_t>(types_.size() - 1)}, f);
        }
        for (const auto& [name, expression] : t.globals) {
            globals_.push_back(GlobalInfo{f, expression});
            put(scope, name, Named{Entity::Global, static_cast<std::uint32_t>(globals_.size() - 1)}, f);
        }
    }
    // Declarations after every type, so that methods find their owner in any file of the scope.
    declaration_base_.resize(files_.size());
    for (std::uint32_t f = 0; f < files_.size(); ++f) {
        Scope& scope = scopes_[files_[f].scope];
        // The offset turns per-file declaration indexes into global ones. If file 0 has 5
        // declarations, file 1 starts at 5.
        declaration_base_[f] = static_cast<std::uint32_t>(declarations_.size());
        for (const TypedDeclaration& d : files_[f].facts->types.declarations) {
            const auto index = static_cast<std::uint32_t>(declarations_.size());
            declarations_.push_back(DeclInfo{f, &d});
            if (d.owner.empty()) {
                // Local declarations are numbered but not named in the scope.
                if (!d.local) put(scope, d.name, Named{Entity::Declaration, index}, f);
                continue;
            }
            const auto owner = scope.names.find(d.owner);
            // A method is attached only when its owner names a type in the same scope.
            if (owner == scope.names.end() || owner->second.entity != Entity::Type) continue;
            const std::uint32_t owner_type = files_[f].rules->own_type(f, owner->second.index);
            // A property's setter does not hide its getter.
            auto& methods = types_[owner_type].methods;
            const auto [it, added] = methods.try_emplace(d.name, index);
            // method_owners_ lists each type the first time it gains a method of this name.
            if (added) method_owners_[d.name].push_back(owner_type);
            // A later namesake replaces the method by the file rule, except that an existing
            // property is kept.
            if (!added && !declarations_[it->second].declaration->property && replaces(f, declarations_[it->second].file))
                it->second = index;
        }
    }
    // Sized to the final counts before the memo marks are reset.
    results_.resize(declarations_.size());
    global_values_.resize(globals_.size());
    forget_evaluations();
    // The files each file imports.
    std::unordered_map<NodeIndex, std::uint32_t> file_of_node;
    for (std::uint32_t f = 0; f < files_.size(); ++f)
        if (const auto node = graph_.find_node("file:" + files_[f].facts->path)) file_of_node.emplace(*node, f);
    for (const auto& edge : graph_.edges()) {
        if (!std::holds_alternative<ImportsEdge>(edge.payload)) continue;
        const auto from = file_of_node.find(edge.from);
        const auto to = file_of_node.find(edge.to);
        // Only imports between two indexed files are recorded.
        if (from != file_of_node.end() && to != file_of_node.end()) files_[from->second].imported.push_back(to->second);
    }
    // Declarations are indexed by each language's rules last, after methods and imports are in
    // place.
    for (const auto& rules : rules_) rules->index_declarations();
}

NodeIndex Resolver::node_of(std::uint32_t file, std::uint32_t symbol) const {
    const auto& nodes = files_[file].facts->symbol_nodes;
    // A symbol beyond the file's node table gives kNone.
    return symbol < nodes.size() ? nodes[symbol] : kNone;
}

std::optional<std::uint32_t> Resolver::file_of(const std::string& path, const LanguageRules* rules) const {
    const auto found = file_index_.find(path);
    // A path indexed under other rules counts as not found.
    if (found != file_index_.end() && files_[found->second].rules == rules) return found->second;
    return std::nullopt;
}

const FileInfo& Resolver::qualified(std::uint32_t file) {
    FileInfo& info = files_[file];
    // Qualifiers are built once per file, on first use.
    if (info.qualifiers_ready) return info;
    info.qualifiers_ready = true;
    info.rules->qualify(file);
    return info;
}

}  // namespace tessaron::typed
