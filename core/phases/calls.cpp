#include "phases/calls.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace tessaron {

namespace {

using TextSet = std::unordered_set<std::string, BuiltinHash, std::equal_to<>>;
using TextMap = std::unordered_map<std::string, std::string, BuiltinHash, std::equal_to<>>;
using PathLists = std::unordered_map<std::string, std::vector<std::string>, BuiltinHash, std::equal_to<>>;

struct Grade {
    const char* reason;
    const char* tier;
    double confidence;
};

constexpr Grade kImportResolved{"import-resolved", "A", 0.9};
constexpr Grade kImplResolved{"impl-resolved", "A", 0.85};
constexpr Grade kDiResolved{"di-resolved", "A", 0.9};
constexpr Grade kDiImplResolved{"di-impl-resolved", "A", 0.85};
constexpr Grade kSameFile{"same-file", "B", 0.85};
constexpr Grade kFuzzyUnique{"fuzzy-unique", "C", 0.5};
constexpr Grade kFuzzyAmbiguous{"fuzzy-ambiguous", "C", 0.3};

class CallResolver {
public:
    CallResolver(const SymbolTable& symbols, const CodeGraph& graph) : symbols_(symbols), graph_(graph) {
        // Names under which some symbol of type Interface is declared: a member whose
        // parent is one of them counts as an interface member.
        for (const auto& node : graph.nodes())
            if (const auto* s = std::get_if<SymbolNode>(&node); s && s->type == "Interface")
                interface_names_.insert(s->name);
        for (const auto& import : graph.file_imports()) imports_by_file_[import.from].push_back(import.to);
    }

    // Resolves every call site of one file and adds the edges to `graph`.
    void resolve_file(CodeGraph& graph, const FileFacts& facts) {
        const TextMap injected = injected_types(facts.path);
        const auto imports_it = imports_by_file_.find(facts.path);
        const std::vector<std::string>& imports = imports_it == imports_by_file_.end() ? no_paths_ : imports_it->second;
        for (const CallSite& call : facts.calls) resolve_call(graph, facts.path, imports, injected, call);
    }

private:
    const SymbolNode* symbol_node(std::string_view id) const {
        const auto index = graph_.find_node(id);
        if (!index) return nullptr;
        return std::get_if<SymbolNode>(&graph_.node(*index));
    }

    bool is_interface_member(std::string_view id) const {
        const SymbolNode* s = symbol_node(id);
        return s && s->parent && interface_names_.contains(*s->parent);
    }

    bool is_interface_self_call(std::string_view caller, std::string_view callee, std::string_view candidate) const {
        return caller == callee && is_interface_member(candidate);
    }

    // A non-interface symbol named like the interface member `t`, preferring the
    // calling file's imports, then any file in registration order.
    std::optional<std::string> find_implementation(std::string_view callee, std::string_view t,
                                                   const std::vector<std::string>& imports) {
        const SymbolNode* member = symbol_node(t);
        const std::string_view tf = member ? std::string_view(member->file) : std::string_view();
        for (const auto& g : imports) {
            if (g == tf) continue;
            const auto s = symbols_.lookup_in_file(g, callee);
            if (s && *s != t && !is_interface_member(*s)) return std::string(*s);
        }
        // The by-name search depends only on t (whose name is the callee), so it is remembered.
        const auto key = std::string(t) + '\n' + std::string(callee);
        if (auto it = by_name_implementation_.find(key); it != by_name_implementation_.end()) return it->second;
        std::optional<std::string> found;
        for (const auto& entry : symbols_.lookup_by_name(callee)) {
            if (entry.id != t && entry.file != tf && !is_interface_member(entry.id)) {
                found = entry.id;
                break;
            }
        }
        by_name_implementation_.emplace(key, found);
        return found;
    }

    // Constructor parameters of the file's symbols: name and "_"name to type. Symbols
    // are visited newest first, so the constructor registered first has the last word.
    TextMap injected_types(std::string_view path) const {
        TextMap types;
        for (const auto& symbol : graph_.symbols_of_file(path)) {
            if (!symbol.parameters) continue;
            for (const auto& [name, type] : *symbol.parameters) {
                types.insert_or_assign(name, type);
                types.insert_or_assign("_" + name, type);
            }
        }
        return types;
    }

    std::optional<std::string> caller_id(std::string_view file, std::string_view caller) const {
        if (const auto id = symbols_.lookup_in_file(file, caller)) return std::string(*id);
        for (const auto& entry : symbols_.lookup_by_name(caller))
            if (entry.file == file) return entry.id;
        return std::nullopt;
    }

    void resolve_call(CodeGraph& graph, std::string_view file, const std::vector<std::string>& imports,
                      const TextMap& injected, const CallSite& call) {
        const auto from = caller_id(file, call.caller);
        if (!from) return;
        const auto add = [&](std::string to, const Grade& grade) {
            graph.add_call_edge(CallEdge{*from, std::move(to), grade.confidence, grade.tier, grade.reason, call.line});
        };
        const auto usable = [&](std::string_view t) {
            return t != *from && !is_interface_self_call(call.caller, call.callee, t);
        };
        // The callee through one of the decided candidate t: an implementation when t is an
        // interface member and one exists.
        const auto decide = [&](std::string_view t, const Grade& plain, const Grade& implemented) {
            if (is_interface_member(t)) {
                if (auto impl = find_implementation(call.callee, t, imports)) {
                    add(std::move(*impl), implemented);
                    return;
                }
            }
            add(std::string(t), plain);
        };

        // Declared in an imported file.
        for (const auto& g : imports) {
            const auto t = symbols_.lookup_in_file(g, call.callee);
            if (!t || !usable(*t)) continue;
            decide(*t, kImportResolved, kImplResolved);
            return;
        }

        // Through an injected field or parameter whose type an imported file declares.
        if (call.receiver && !imports.empty()) {
            if (const auto type = injected.find(*call.receiver); type != injected.end()) {
                for (const auto& g : imports) {
                    if (!symbols_.lookup_in_file(g, type->second)) continue;
                    const auto t = symbols_.lookup_in_file(g, call.callee);
                    if (!t || !usable(*t)) continue;
                    decide(*t, kDiResolved, kDiImplResolved);
                    return;
                }
            }
        }

        // Declared in the calling file (a recursive call falls through to the name rule).
        if (const auto t = symbols_.lookup_in_file(file, call.callee); t && *t != *from) {
            add(std::string(*t), kSameFile);
            return;
        }

        // Declared anywhere else: the first registered candidate.
        const SymbolTableEntry* first = nullptr;
        bool several = false;
        for (const auto& entry : symbols_.lookup_by_name(call.callee)) {
            if (entry.file == file) continue;
            if (first) {
                several = true;
                break;
            }
            first = &entry;
        }
        if (!first || is_interface_self_call(call.caller, call.callee, first->id)) return;
        add(first->id, several ? kFuzzyAmbiguous : kFuzzyUnique);
    }

    const SymbolTable& symbols_;
    const CodeGraph& graph_;
    TextSet interface_names_;
    PathLists imports_by_file_;
    std::unordered_map<std::string, std::optional<std::string>, BuiltinHash, std::equal_to<>> by_name_implementation_;
    const std::vector<std::string> no_paths_;
};

}  // namespace

PhaseResult run_calls_phase(const AnalysisConfig& config, AnalysisContext& context) {
    CallResolver resolver(context.symbols, context.graph);
    for (const FileFacts& facts : context.parsed_files) {
        poll_stop(context.stop);
        if (!facts.analyzer || !facts.analyzer->is_enabled()) continue;
        if (config.languages) {
            const auto& wanted = *config.languages;
            if (std::find(wanted.begin(), wanted.end(), facts.analyzer->language_name()) == wanted.end()) continue;
        }
        resolver.resolve_file(context.graph, facts);
    }
    return std::nullopt;
}

}  // namespace tessaron
