#include "phases/calls.h"

#include <algorithm>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "phases/call_grades.h"
#include "phases/callable_namesakes.h"
#include "phases/enclosing_callers.h"
#include "phases/typed_calls.h"
#include "text.h"

namespace tessaron {

namespace {

using TextSet = std::unordered_set<std::string, BuiltinHash, std::equal_to<>>;
using TextMap = std::unordered_map<std::string, std::string, BuiltinHash, std::equal_to<>>;

constexpr std::uint32_t kNone = UINT32_MAX;

using Entry = SymbolTableEntry;

// Resolution works on interned file and name ids (see SymbolTable): a call costs two
// text hashes (caller and callee) and then integer look-ups whose number is bounded by
// the smaller of the calling file's imports and the symbols sharing the callee's name.
class CallResolver {
public:
    CallResolver(const SymbolTable& symbols, CodeGraph& graph)
        : symbols_(symbols), graph_(graph), import_position_(symbols.file_count(), kNone),
          interface_member_(symbols.symbol_count(), kUnknown), node_of_(symbols.symbol_count(), kNone),
          callers_(symbols), namesakes_(symbols) {
        // Names under which some symbol of type Interface is declared: a member whose
        // parent is one of them counts as an interface member.
        for (const auto& node : graph.nodes())
            if (const auto* s = std::get_if<SymbolNode>(&node); s && s->type == "Interface")
                interface_names_.insert(s->name);
        // The imported files of each file node, in import order; only files that declare
        // symbols can resolve anything.
        std::vector<std::optional<SymbolFileId>> file_of_node(graph.node_count());
        for (const auto& edge : graph.edges()) {
            if (!std::holds_alternative<ImportsEdge>(edge.payload)) continue;
            auto& known = file_of_node[edge.to];
            if (!known) {
                const auto* file = std::get_if<FileNode>(&graph.node(edge.to));
                known = file ? symbols.file_id(file->path) : std::nullopt;
                if (!known) known = kNone;
            }
            if (*known != kNone) imports_by_node_[edge.from].push_back(*known);
        }
    }

    // Resolves every call site of one file and adds the edges to the graph.
    void resolve_file(const FileFacts& facts) { resolve_sites(facts, facts.calls, nullptr); }

    // The same for call sites the typed resolution left undecided, each searched only
    // among the symbols its filter admits.
    void resolve_file(const FileFacts& facts, const NameFallbacks& fallback) {
        resolve_sites(facts, fallback.calls, &fallback.filters);
    }

    // Every call site of a file as the typed mode sees one it cannot type: calls on a
    // receiver reach methods only, the others functions only -- except in languages where
    // a bare name also calls a method of the enclosing type (an implicit `this`), whose
    // calls without a receiver may reach either.
    void resolve_file_restricted(const FileFacts& facts) {
        const bool implicit_this = facts.analyzer && facts.analyzer->calls_members_by_bare_name();
        const CalleeFilter bare = implicit_this ? CalleeFilter::Any : CalleeFilter::Functions;
        filters_.clear();
        for (const CallSite& call : facts.calls) filters_.push_back(call.receiver ? CalleeFilter::Methods : bare);
        resolve_sites(facts, facts.calls, &filters_);
    }

private:
    void resolve_sites(const FileFacts& facts, const std::vector<CallSite>& calls,
                       const std::vector<CalleeFilter>* filters) {
        if (calls.empty()) return;
        const auto file = symbols_.file_id(facts.path);
        if (!file) return;  // no caller can be found in a file without symbols
        const auto node = graph_.find_node("file:" + facts.path);
        const auto imports_it = node ? imports_by_node_.find(*node) : imports_by_node_.end();
        const std::vector<SymbolFileId>& imports = imports_it == imports_by_node_.end() ? no_files_ : imports_it->second;
        for (std::uint32_t i = 0; i < imports.size(); ++i)
            if (import_position_[imports[i]] == kNone) import_position_[imports[i]] = i;
        const CallFamily family = facts.analyzer ? call_family(facts.analyzer->language_name()) : kAnyFamily;
        FileCalls current{facts.path, *file, family, imports, std::nullopt};
        callers_.find(*file, calls, caller_of_);
        for (std::size_t i = 0; i < calls.size(); ++i) {
            filter_ = filters ? (*filters)[i] : CalleeFilter::Any;
            if (caller_of_[i]) resolve_call(current, calls[i], *caller_of_[i]);
        }
        filter_ = CalleeFilter::Any;
        for (const SymbolFileId g : imports) import_position_[g] = kNone;
    }

    static constexpr std::int8_t kUnknown = -1;

    struct FileCalls {
        std::string_view path;
        SymbolFileId file;
        CallFamily family;  // of the calling file's language
        const std::vector<SymbolFileId>& imports;
        std::optional<TextMap> injected;  // made when first needed
    };

    const SymbolNode* symbol_node(const Entry& e) {
        const NodeIndex n = node_index(e);
        return n == kNone ? nullptr : std::get_if<SymbolNode>(&graph_.node(n));
    }

    NodeIndex node_index(const Entry& e) {
        NodeIndex& n = node_of_[e.serial];
        if (n == kNone) {
            const auto found = graph_.find_node(e.id);
            n = found ? *found : kNone - 1;
        }
        return n == kNone - 1 ? kNone : n;
    }

    bool is_interface_member(const Entry& e) {
        if (interface_names_.empty()) return false;
        std::int8_t& known = interface_member_[e.serial];
        if (known == kUnknown) {
            const SymbolNode* s = symbol_node(e);
            known = s && s->parent && interface_names_.contains(*s->parent);
        }
        return known;
    }

    // The symbol named `name` of the first imported file, in import order, for which
    // `accept(file, symbol)` holds (a file's symbol being the one it registered last).
    template <class Accept>
    const Entry* first_imported(const FileCalls& f, SymbolNameId name, Accept&& accept) {
        const auto& named = symbols_.named(name);
        if (f.imports.size() <= named.size()) {
            for (const SymbolFileId g : f.imports)
                if (const Entry* e = symbols_.in_file(g, name); e && accept(g, *e)) return e;
            return nullptr;
        }
        // Fewer symbols than imports: the imported files among the symbols' files, in import order.
        candidates_.clear();
        for (const Entry& e : named)
            if (const std::uint32_t position = import_position_[e.file_id]; position != kNone)
                candidates_.emplace_back(position, e.file_id);
        std::sort(candidates_.begin(), candidates_.end());
        candidates_.erase(std::unique(candidates_.begin(), candidates_.end()), candidates_.end());
        for (const auto& [position, g] : candidates_)
            if (const Entry* e = symbols_.in_file(g, name); e && accept(g, *e)) return e;
        return nullptr;
    }

    // A non-interface symbol named like the interface member `t`, preferring the
    // calling file's imports, then any file in registration order whose language the
    // caller can call.
    const Entry* find_implementation(const FileCalls& f, const Entry& t) {
        const Entry* imported = first_imported(f, t.name_id, [&](SymbolFileId g, const Entry& s) {
            return g != t.file_id && s.id != t.id && !is_interface_member(s);
        });
        if (imported) return imported;
        // The by-name search depends only on t and the caller's family, so it is remembered.
        const auto [it, made] = implementation_.try_emplace((std::uint64_t{t.serial} << 8) | f.family, nullptr);
        if (made)
            it->second = namesakes_.first_callable(t.name_id, f.family, [&](const Entry& e) {
                return e.id != t.id && e.file_id != t.file_id && !is_interface_member(e);
            });
        return it->second;
    }

    // Constructor parameters of the file's symbols: name and "_"name to type. Symbols
    // are visited newest first, so the constructor registered first has the last word.
    TextMap injected_types(std::string_view path) const {
        TextMap types;
        const auto file = graph_.find_node("file:" + std::string(path));
        if (!file) return types;
        graph_.for_each_out(*file, [&](EdgeIndex, const GraphEdge& e) {
            if (!std::holds_alternative<DefinesEdge>(e.payload)) return;
            const auto* symbol = std::get_if<SymbolNode>(&graph_.node(e.to));
            if (!symbol || !symbol->parameters) return;
            for (const auto& [name, type] : *symbol->parameters) {
                types.insert_or_assign(name, type);
                types.insert_or_assign("_" + name, type);
            }
        });
        return types;
    }

    // Resolves one call made by `caller`, a symbol of the calling file.
    void resolve_call(FileCalls& f, const CallSite& call, const Entry& caller) {
        const Entry* from = &caller;
        const auto callee = symbols_.name_id(call.callee);
        if (!callee) return;  // no symbol anywhere has the callee's name
        const bool self_named = caller.name_id == *callee;
        const auto add = [&](const Entry& to, const CallGrade& grade) {
            const NodeIndex a = node_index(*from);
            const NodeIndex b = node_index(to);
            if (a == kNone || b == kNone) return;
            graph_.add_edge(a, b, CallsEdge{grade.tier, grade.reason, grade.confidence, call.line});
        };
        const auto usable = [&](const Entry& t) {
            return t.id != from->id && !(self_named && is_interface_member(t)) && admitted(t);
        };
        // The callee through one of the decided candidate t: an implementation when t is an
        // interface member and one exists.
        const auto decide = [&](const Entry& t, const CallGrade& plain, const CallGrade& implemented) {
            if (is_interface_member(t)) {
                if (const Entry* impl = find_implementation(f, t)) {
                    add(*impl, implemented);
                    return;
                }
            }
            add(t, plain);
        };

        // Declared in an imported file.
        if (const Entry* t = first_imported(f, *callee, [&](SymbolFileId, const Entry& e) { return usable(e); })) {
            decide(*t, kImportResolved, kImplResolved);
            return;
        }

        // Through an injected field or parameter whose type an imported file declares.
        if (call.receiver && !f.imports.empty()) {
            if (!f.injected) f.injected = injected_types(f.path);
            if (const auto type = f.injected->find(*call.receiver); type != f.injected->end()) {
                if (const auto type_name = symbols_.name_id(type->second)) {
                    const Entry* t = first_imported(f, *callee, [&](SymbolFileId g, const Entry& e) {
                        return symbols_.in_file(g, *type_name) && usable(e);
                    });
                    if (t) {
                        decide(*t, kDiResolved, kDiImplResolved);
                        return;
                    }
                }
            }
        }

        // Declared in the calling file (a recursive call falls through to the name rule).
        if (const Entry* t = symbols_.in_file(f.file, *callee); t && t->id != from->id && admitted(*t)) {
            add(*t, kSameFile);
            return;
        }

        // Declared anywhere else: the first registered candidate the caller's language can
        // call (and the filter admits).
        if (filter_ != CalleeFilter::Any) {
            const Entry* first = nullptr;
            bool several = false;
            for (const Entry* e : admitted_named(*callee, f.family)) {
                if (e->file_id == f.file) continue;
                if (first) {
                    several = true;
                    break;
                }
                first = e;
            }
            if (!first || (self_named && is_interface_member(*first))) return;
            add(*first, several ? kFuzzyAmbiguous : kFuzzyUnique);
            return;
        }
        const auto pick = namesakes_.first_outside(*callee, f.file, f.family);
        if (!pick.first) return;
        if (self_named && is_interface_member(*pick.first)) return;
        add(*pick.first, pick.several ? kFuzzyAmbiguous : kFuzzyUnique);
    }

    // Whether the current filter admits a symbol: methods exclude functions, and the
    // other way round (a function declared in a type's body counts as a method); other
    // kinds but modules, which nothing calls, are left to the cascade.
    bool admitted(const Entry& e) const {
        if (filter_ != CalleeFilter::Any && e.kind == "Module") return false;
        switch (filter_) {
            case CalleeFilter::Any: return true;
            case CalleeFilter::Methods: return e.kind != "Function" || e.member_function;
            case CalleeFilter::Functions: return e.kind != "Method" && !e.member_function && !is_local_function(e);
        }
        return true;
    }

    // A function the typed mode gives to a Python function declared inside another one
    // (its id names the enclosing function): only the code around it can call it by name,
    // and the types already resolve those calls.
    static bool is_local_function(const Entry& e) {
        return e.kind == "Function" && e.language && *e.language == "Python" && e.id.size() > e.file.size() &&
               e.id.find('.', e.file.size() + 1) != std::string::npos;
    }

    // The symbols of a name that the current filter admits and the caller's family can
    // call, in registration order; collected once per name, filter and family.
    const std::vector<const Entry*>& admitted_named(SymbolNameId name, CallFamily family) {
        const std::uint64_t key = (std::uint64_t{name} << 16) | (std::uint64_t{family} << 8) |
                                  static_cast<std::uint64_t>(filter_);
        auto [it, added] = admitted_.try_emplace(key);
        if (added)
            for (const Entry& e : symbols_.named(name))
                if (admitted(e) && namesakes_.callable(family, e)) it->second.push_back(&e);
        return it->second;
    }

    const SymbolTable& symbols_;
    CodeGraph& graph_;
    CalleeFilter filter_ = CalleeFilter::Any;
    std::vector<CalleeFilter> filters_;  // scratch for resolve_file_restricted
    std::unordered_map<std::uint64_t, std::vector<const Entry*>> admitted_;
    TextSet interface_names_;
    std::unordered_map<NodeIndex, std::vector<SymbolFileId>> imports_by_node_;
    // Position of each file among the current file's imports (kNone when not imported).
    std::vector<std::uint32_t> import_position_;
    // Per symbol (by serial), filled when first needed.
    std::vector<std::int8_t> interface_member_;
    std::vector<NodeIndex> node_of_;
    // The by-name implementation of an interface member, by (member serial, caller's family).
    std::unordered_map<std::uint64_t, const Entry*> implementation_;
    EnclosingCallers callers_;
    CallableNamesakes namesakes_;
    std::vector<const Entry*> caller_of_;  // per call site of the current file
    std::vector<std::pair<std::uint32_t, SymbolFileId>> candidates_;
    const std::vector<SymbolFileId> no_files_;
};

}  // namespace

bool resolves_calls_of(const AnalysisConfig& config, const FileFacts& facts) {
    if (!facts.analyzer || !facts.analyzer->is_enabled()) return false;
    if (!config.languages) return true;
    const std::string_view language = facts.analyzer->language_name();
    return std::any_of(config.languages->begin(), config.languages->end(),
                       [&](const std::string& l) { return equals_ignore_ascii_case(language, l); });
}

void count_call_sites(const AnalysisConfig& config, AnalysisContext& context) {
    context.call_sites.clear();
    for (const FileFacts& facts : context.parsed_files) {
        if (!resolves_calls_of(config, facts)) continue;
        // A language with type facts lists its call sites there, with the functions it passes as values.
        const std::uint64_t sites =
            facts.analyzer->has_type_facts()
                ? static_cast<std::uint64_t>(std::count_if(facts.types.calls.begin(), facts.types.calls.end(),
                                                           [](const TypedCall& c) { return c.kind == TypedCallKind::Call; }))
                : facts.calls.size();
        if (sites) context.call_sites[facts.path] += sites;
    }
}

PhaseResult run_calls_phase(const AnalysisConfig& config, AnalysisContext& context) {
    const bool typed = config.call_resolution == CallResolution::Typed;
    const auto make_resolver = [&context] { return std::make_shared<CallResolver>(context.symbols, context.graph); };
    // The two resolvers only read the model while they index it: in the typed mode the name
    // resolver's tables are made on another thread meanwhile.
    std::future<std::shared_ptr<CallResolver>> indexing;
    if (typed && context.threads > 1) {
        try {
            indexing = std::async(std::launch::async, make_resolver);
        } catch (const std::system_error&) {
            // Made below on this thread.
        }
    }
    std::shared_ptr<TypedCallResolver> typed_resolver;
    if (typed) typed_resolver = std::make_shared<TypedCallResolver>(context);
    // The resolvers' tables are left to be freed with the symbol table, after the calls are reported.
    auto resolver_owner = indexing.valid() ? indexing.get() : make_resolver();
    context.resolution_leftovers.push_back(resolver_owner);
    if (typed_resolver) context.resolution_leftovers.push_back(typed_resolver);
    CallResolver& resolver = *resolver_owner;
    NameFallbacks fallback;
    for (const FileFacts& facts : context.parsed_files) {
        poll_stop(context.stop);
        if (!resolves_calls_of(config, facts)) continue;
        if (!typed) {
            resolver.resolve_file(facts);
        } else if (facts.analyzer->has_type_facts()) {
            fallback.calls.clear();
            fallback.filters.clear();
            typed_resolver->resolve_file(facts, fallback);
            resolver.resolve_file(facts, fallback);
        } else {
            resolver.resolve_file_restricted(facts);
        }
    }
    if (typed_resolver) typed_resolver->finish();
    return std::nullopt;
}

}  // namespace tessaron
