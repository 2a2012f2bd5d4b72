// C# analyzer: type and member declarations (with constructor parameters), using
// directives, and invocations and object creations.
#include "dotnet/analyzer.h"
#include "languages/builtins.h"
#include "languages/csharp/type_facts.h"
#include "languages/mod.h"
#include "languages/walk.h"
#include "text.h"

namespace tessaron {
namespace {

constexpr std::string_view kLanguage = "C#";

struct DeclarationKind {
    std::string_view node_kind;
    SymbolKind kind;
    bool has_body;  // whether its first declaration_list holds further declarations
};

// The declarations that yield symbols. Fields, events, indexers, operators, local
// functions and enum members are not listed and yield nothing.
constexpr DeclarationKind kDeclarations[] = {
    {"class_declaration", SymbolKind::Class, true},
    {"struct_declaration", SymbolKind::Struct, true},
    {"record_declaration", SymbolKind::Record, true},
    {"interface_declaration", SymbolKind::Interface, true},
    {"namespace_declaration", SymbolKind::Namespace, true},
    // The grammar gives a file-scoped namespace no body: the declarations after it
    // are children of the root and therefore top level.
    {"file_scoped_namespace_declaration", SymbolKind::Namespace, true},
    {"enum_declaration", SymbolKind::Enum, false},
    {"method_declaration", SymbolKind::Method, false},
    {"constructor_declaration", SymbolKind::Constructor, false},
    {"property_declaration", SymbolKind::Property, false},
    {"delegate_declaration", SymbolKind::Delegate, false},
};

const DeclarationKind* declaration_kind(TSNode node) {
    const std::string_view k = kind_of(node);
    for (const auto& d : kDeclarations)
        if (d.node_kind == k) return &d;
    return nullptr;
}

bool is_namespace(TSNode node) {
    return is_any_kind(node, {"namespace_declaration", "file_scoped_namespace_declaration"});
}

// The `name` field, else the first identifier child; a null node when neither exists.
TSNode declared_name(TSNode node) {
    TSNode name = field(node, "name");
    if (!ts_node_is_null(name)) return name;
    if (auto id = first_child_of_kind(node, "identifier")) return *id;
    return name;
}

// The first access modifier decides; without one a member is private.
Visibility visibility_of(TSNode node, std::string_view source) {
    std::optional<Visibility> found;
    for_each_child(node, [&](TSNode child) {
        if (found || !is_kind(child, "modifier")) return;
        const std::string_view text = node_text(child, source);
        if (equals_ignore_ascii_case(text, "public")) found = Visibility::Public;
        else if (equals_ignore_ascii_case(text, "private")) found = Visibility::Private;
        else if (equals_ignore_ascii_case(text, "internal")) found = Visibility::Internal;
        else if (equals_ignore_ascii_case(text, "protected")) found = Visibility::Protected;
    });
    return found.value_or(Visibility::Private);
}

// (name, type) of each constructor parameter that has both; absent when there is none.
std::optional<std::vector<std::pair<std::string, std::string>>> constructor_parameters(TSNode node,
                                                                                       std::string_view source) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for_each_child(field(node, "parameters"), [&](TSNode child) {
        if (!is_kind(child, "parameter")) return;
        const TSNode type = field(child, "type");
        const TSNode name = field(child, "name");
        if (ts_node_is_null(type) || ts_node_is_null(name)) return;
        const std::string_view type_text = node_text(type, source);
        const std::string_view name_text = node_text(name, source);
        if (type_text.empty() || name_text.empty() || !is_valid_utf8(type_text) || !is_valid_utf8(name_text)) return;
        pairs.emplace_back(name_text, type_text);
    });
    if (pairs.empty()) return std::nullopt;
    return pairs;
}

void collect_symbols(TSNode container, std::string_view source, const std::optional<std::string>& parent,
                     std::size_t depth, SymbolSink& sink) {
    for_each_child(container, [&](TSNode node) {
        const DeclarationKind* decl = declaration_kind(node);
        if (!decl) return;
        const TSNode name_node = declared_name(node);
        if (ts_node_is_null(name_node)) return;
        const bool ns = is_namespace(node);
        const Visibility visibility = ns ? Visibility::Unknown : visibility_of(node, source);
        const bool exported = ns || visibility == Visibility::Public;
        Symbol* symbol = sink.add(node, node_text(name_node, source), decl->kind, visibility, exported, parent);
        if (!symbol) return;
        if (decl->kind == SymbolKind::Constructor) symbol->parameters = constructor_parameters(node, source);
        if (!decl->has_body || depth + 1 >= kMaxDeclarationDepth) return;
        if (auto body = first_child_of_kind(node, "declaration_list")) {
            const std::optional<std::string> inner = symbol->name;  // `symbol` may move as the sink grows
            collect_symbols(*body, source, inner, depth + 1, sink);
        }
    });
}

void add_import(TSNode directive, std::string_view source, std::string_view path,
                std::vector<ImportStatement>& out) {
    const auto module = readable_child_text(directive, {"identifier", "qualified_name"}, source);
    const std::string_view text = node_text(directive, source);
    if (!module || !is_valid_utf8(text)) return;
    out.push_back(ImportStatement{std::string(path), statement_text(text), std::string(*module), line_of(directive)});
}

CallerDecision decide_caller(TSNode node, std::string_view source) {
    if (is_any_kind(node, {"method_declaration", "constructor_declaration", "local_function_statement"})) {
        const std::string_view name = node_text(declared_name(node), source);
        if (name.empty() || !is_valid_utf8(name)) return CallerDecision::inherit();
        return CallerDecision::named(name);
    }
    if (is_any_kind(node, {"property_declaration", "indexer_declaration", "operator_declaration",
                           "event_declaration"}))
        return CallerDecision::module();
    return CallerDecision::inherit();
}

// The names of a member access: its identifier children in order. A generic member
// name (list.Cast<T>) stands for its identifier, so that the called name is the last
// one and the object is not mistaken for the callee.
std::optional<CallTarget> member_access_target(TSNode node, std::string_view source) {
    std::vector<std::string_view> names;
    for_each_child_with_field(node, [&](TSNode child, const char* field_name) {
        if (is_kind(child, "identifier")) {
            names.push_back(node_text(child, source));
        } else if (field_name && std::string_view(field_name) == "name" && is_kind(child, "generic_name")) {
            if (auto id = first_child_of_kind(child, "identifier")) names.push_back(node_text(*id, source));
        }
    });
    return call_target_of_names(names);
}

std::optional<CallTarget> invocation_target(TSNode node, std::string_view source) {
    const TSNode function = ts_node_child(node, 0);
    if (ts_node_is_null(function)) return std::nullopt;
    const std::string_view kind = kind_of(function);
    if (kind == "identifier") return CallTarget{node_text(function, source), std::nullopt};
    if (kind == "qualified_name") {
        // Split on the text at the last dot: the whole qualifier is the receiver.
        const std::string_view text = node_text(function, source);
        const auto dot = text.rfind('.');
        if (dot == std::string_view::npos) return CallTarget{text, std::nullopt};
        return CallTarget{text.substr(dot + 1), text.substr(0, dot)};
    }
    if (kind == "member_access_expression") return member_access_target(function, source);
    return std::nullopt;
}

// Both names must be readable: an unreadable receiver drops the whole call, not only the receiver.
bool readable(const CallTarget& t) {
    return !t.callee.empty() && is_valid_utf8(t.callee) && (!t.receiver || is_valid_utf8(*t.receiver));
}

class Analyzer final : public DotnetAnalyzer {
public:
    std::span<const std::string_view> extensions() const override {
        static constexpr std::string_view exts[] = {"cs"};
        return exts;
    }
    std::string_view language_name() const override { return kLanguage; }
    const TSLanguage* grammar() const override { return tree_sitter_c_sharp(); }

    std::vector<Symbol> extract_symbols(TSNode root, std::string_view source, std::string_view path) const override {
        SymbolSink sink(path, kLanguage);
        collect_symbols(root, source, std::nullopt, 0, sink);
        return sink.take();
    }

    // Using directives at the top level and directly inside top-level namespaces; those
    // of namespaces nested deeper are not read.
    std::vector<ImportStatement> extract_imports(TSNode root, std::string_view source,
                                                 std::string_view path) const override {
        std::vector<ImportStatement> out;
        for_each_child(root, [&](TSNode node) {
            if (is_kind(node, "using_directive")) {
                add_import(node, source, path, out);
            } else if (is_namespace(node)) {
                for_each_child(node, [&](TSNode body) {
                    if (!is_kind(body, "declaration_list")) return;
                    for_each_child(body, [&](TSNode member) {
                        if (is_kind(member, "using_directive")) add_import(member, source, path, out);
                    });
                });
            }
        });
        return out;
    }

    std::vector<CallSite> extract_calls(TSNode root, std::string_view source, std::string_view path) const override {
        const BuiltinSet& builtins = csharp_builtin_calls();
        std::vector<CallSite> out;
        walk_with_caller(
            root, [&](TSNode node) { return decide_caller(node, source); },
            [&](TSNode node, std::string_view caller) {
                std::optional<CallTarget> target;
                if (is_kind(node, "invocation_expression")) {
                    target = invocation_target(node, source);
                    if (!target || !readable(*target) ||
                        is_builtin_call(builtins, target->callee, target->receiver, "."))
                        return;
                } else if (is_kind(node, "object_creation_expression")) {
                    // Creations are tested by the type name alone; generic types give no call.
                    const auto type = readable_child_text(node, {"identifier", "qualified_name"}, source);
                    if (!type || builtins.contains(*type)) return;
                    target = CallTarget{*type, std::nullopt};
                } else {
                    return;
                }
                out.push_back(make_call_site(path, caller, *target, node));
            },
            call_kinds_.of(root));
        return out;
    }

    const BuiltinSet& builtin_calls() const override { return csharp_builtin_calls(); }

    void extract_type_facts(TSNode root, std::string_view source, std::span<const Symbol> symbols,
                            TypeFacts& out) const override {
        extract_csharp_type_facts(root, source, symbols, out);
    }

private:
    // The kinds the call walk's decide and visit look at.
    const GrammarKinds call_kinds_{
        {tree_sitter_c_sharp()},
        {"method_declaration", "constructor_declaration", "local_function_statement", "property_declaration",
         "indexer_declaration", "operator_declaration", "event_declaration", "invocation_expression",
         "object_creation_expression"}};
};

}  // namespace

std::unique_ptr<LanguageAnalyzer> make_csharp_analyzer() { return std::make_unique<Analyzer>(); }

}  // namespace tessaron
