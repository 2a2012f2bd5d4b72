// VB.NET analyzer: type and member declarations, Imports statements and
// invocations, over the system's own VB.NET grammar.
#include "dotnet/analyzer.h"
#include "languages/builtins.h"
#include "languages/mod.h"
#include "languages/vbnet/type_facts.h"
#include "languages/walk.h"

extern "C" const TSLanguage* tree_sitter_vbnet(void);

namespace tessaron {
namespace {

constexpr std::string_view kLanguage = "VB.NET";
constexpr std::string_view kConstructorName = "New";

struct DeclarationKind {
    std::string_view node_kind;
    SymbolKind kind;
    bool has_members;  // its direct children are walked for further declarations
};

// The declarations that yield symbols. Fields, events, constants and enum members
// yield nothing; enum members and the bodies of methods and properties are not walked.
const DeclarationKind* declaration_kind(TSNode node) {
    static constexpr DeclarationKind kinds[] = {
        {"class_block", SymbolKind::Class, true},
        {"module_block", SymbolKind::Module, true},
        {"structure_block", SymbolKind::Struct, true},
        {"interface_block", SymbolKind::Interface, true},
        {"namespace_block", SymbolKind::Namespace, true},
        {"enum_block", SymbolKind::Enum, false},
        {"method_declaration", SymbolKind::Method, false},
        {"constructor_declaration", SymbolKind::Constructor, false},
        {"property_declaration", SymbolKind::Property, false},
        {"delegate_declaration", SymbolKind::Delegate, false},
    };
    const std::string_view k = kind_of(node);
    for (const auto& d : kinds)
        if (d.node_kind == k) return &d;
    return nullptr;
}

// The declared name: "New" for a constructor, else the `name` field, else the first
// identifier child. Empty when there is none or its text is not valid UTF-8.
std::string_view declared_name(TSNode node, std::string_view source) {
    if (is_kind(node, "constructor_declaration")) return kConstructorName;
    TSNode name = field(node, "name");
    if (ts_node_is_null(name)) {
        if (auto id = first_child_of_kind(node, "identifier")) name = *id;
    }
    const std::string_view text = node_text(name, source);
    return is_valid_utf8(text) ? text : std::string_view();
}

// Access keywords are compared as written: "public" in lower case is no match.
std::optional<Visibility> access_of(std::string_view word) {
    if (word == "Public") return Visibility::Public;
    if (word == "Friend") return Visibility::Internal;
    if (word == "Private") return Visibility::Private;
    if (word == "Protected") return Visibility::Protected;
    return std::nullopt;
}

// The first access keyword among the children of the `modifiers` field decides; failing
// that, among the declaration's own `modifier` children. Without one: private.
Visibility visibility_of(TSNode node, std::string_view source) {
    std::optional<Visibility> found;
    for_each_child(field(node, "modifiers"), [&](TSNode child) {
        if (!found) found = access_of(node_text(child, source));
    });
    if (!found) {
        for_each_child(node, [&](TSNode child) {
            if (!found && is_kind(child, "modifier")) found = access_of(node_text(child, source));
        });
    }
    return found.value_or(Visibility::Private);
}

void collect_symbols(TSNode container, std::string_view source, const std::optional<std::string>& parent,
                     std::size_t depth, SymbolSink& sink) {
    if (depth >= kMaxDeclarationDepth) return;
    for_each_child(container, [&](TSNode node) {
        // Attributes in front of a type wrap it; the wrapper is looked through.
        if (is_kind(node, "type_declaration")) {
            collect_symbols(node, source, parent, depth + 1, sink);
            return;
        }
        const DeclarationKind* decl = declaration_kind(node);
        if (!decl) return;
        const std::string_view name = declared_name(node, source);
        if (name.empty()) return;
        const bool ns = decl->kind == SymbolKind::Namespace;
        const Visibility visibility = ns ? Visibility::Unknown : visibility_of(node, source);
        const bool exported = ns || visibility == Visibility::Public;
        Symbol* symbol = sink.add(node, name, decl->kind, visibility, exported, parent);
        if (!symbol || !decl->has_members) return;
        const std::optional<std::string> inner = symbol->name;  // `symbol` may move as the sink grows
        collect_symbols(node, source, inner, depth + 1, sink);
    });
}

void add_import(TSNode statement, std::string_view source, std::string_view path,
                std::vector<ImportStatement>& out) {
    const std::string_view text = trim(node_text(statement, source));
    std::string_view module;
    const TSNode ns = field(statement, "namespace");
    if (!ts_node_is_null(ns)) {
        module = node_text(ns, source);
    } else {
        module = text;
        if (module.starts_with("Imports ") || module.starts_with("imports ")) module.remove_prefix(8);
        module = trim(module);
    }
    if (module.empty() || !is_valid_utf8(module) || !is_valid_utf8(text)) return;
    out.push_back(ImportStatement{std::string(path), std::string(text), std::string(module), line_of(statement)});
}

CallerDecision decide_caller(TSNode node, std::string_view source) {
    if (is_kind(node, "constructor_declaration")) return CallerDecision::named(kConstructorName);
    if (is_kind(node, "method_declaration")) {
        const std::string_view name = declared_name(node, source);
        return name.empty() ? CallerDecision::inherit() : CallerDecision::named(name);
    }
    // Calls in getters and setters belong to no function.
    if (is_kind(node, "property_declaration")) return CallerDecision::module();
    return CallerDecision::inherit();
}

// The called name of an invocation: a plain name, the last two names of a member access,
// or else the target's text split at its last dot.
std::optional<CallTarget> invocation_target(TSNode invocation, std::string_view source) {
    TSNode target = field(invocation, "target");
    if (ts_node_is_null(target)) target = ts_node_child(invocation, 0);
    if (ts_node_is_null(target)) return std::nullopt;
    if (is_kind(target, "identifier")) return CallTarget{node_text(target, source), std::nullopt};
    if (is_kind(target, "member_access")) {
        if (auto names = qualified_call_target(target, {"identifier"}, source)) return names;
    }
    const std::string_view text = node_text(target, source);
    if (text.empty()) return std::nullopt;
    const auto dot = text.rfind('.');
    if (dot == std::string_view::npos) return CallTarget{text, std::nullopt};
    return CallTarget{text.substr(dot + 1), text.substr(0, dot)};
}

class Analyzer final : public DotnetAnalyzer {
public:
    std::span<const std::string_view> extensions() const override {
        static constexpr std::string_view exts[] = {"vb"};
        return exts;
    }
    std::string_view language_name() const override { return kLanguage; }
    const TSLanguage* grammar() const override { return tree_sitter_vbnet(); }

    std::vector<Symbol> extract_symbols(TSNode root, std::string_view source, std::string_view path) const override {
        SymbolSink sink(path, kLanguage);
        collect_symbols(root, source, std::nullopt, 0, sink);
        return sink.take();
    }

    // Imports statements are only read at the top of the file.
    std::vector<ImportStatement> extract_imports(TSNode root, std::string_view source,
                                                 std::string_view path) const override {
        std::vector<ImportStatement> out;
        for_each_child(root, [&](TSNode node) {
            if (is_kind(node, "imports_statement")) add_import(node, source, path, out);
        });
        return out;
    }

    std::vector<CallSite> extract_calls(TSNode root, std::string_view source, std::string_view path) const override {
        const BuiltinSet& builtins = vbnet_builtin_calls();
        std::vector<CallSite> out;
        walk_with_caller(
            root, [&](TSNode node) { return decide_caller(node, source); },
            [&](TSNode node, std::string_view caller) {
                if (!is_kind(node, "invocation")) return;
                const auto target = readable_call_target(invocation_target(node, source));
                if (!target || is_builtin_call(builtins, target->callee, target->receiver, ".")) return;
                out.push_back(make_call_site(path, caller, *target, node));
            },
            call_kinds_.of(root));
        return out;
    }

    const BuiltinSet& builtin_calls() const override { return vbnet_builtin_calls(); }

    void extract_type_facts(TSNode root, std::string_view source, std::span<const Symbol> symbols,
                            TypeFacts& out) const override {
        extract_vbnet_type_facts(root, source, symbols, out);
    }

private:
    // The kinds the call walk's decide and visit look at.
    const GrammarKinds call_kinds_{{tree_sitter_vbnet()},
                                   {"constructor_declaration", "method_declaration", "property_declaration",
                                    "invocation"}};
};

}  // namespace

std::unique_ptr<LanguageAnalyzer> make_vbnet_analyzer() { return std::make_unique<Analyzer>(); }

}  // namespace tessaron
