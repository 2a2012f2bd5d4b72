// Java: type and member declarations, import declarations, method invocations
// and object creations.
#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "languages/builtins.h"
#include "languages/imports.h"
#include "languages/java/resolution.h"
#include "languages/java/type_facts.h"
#include "languages/mod.h"
#include "languages/walk.h"
#include "text.h"

namespace tessaron {
namespace {

constexpr std::string_view kLanguage = "Java";

struct DeclarationKind {
    std::string_view node_kind;
    SymbolKind kind;
    bool has_members;  // class, interface and enum bodies are walked for members
};

const DeclarationKind* declaration_kind(TSNode node) {
    static constexpr DeclarationKind kinds[] = {
        {"class_declaration", SymbolKind::Class, true},
        {"interface_declaration", SymbolKind::Interface, true},
        {"enum_declaration", SymbolKind::Enum, true},
        {"record_declaration", SymbolKind::Record, false},
        {"method_declaration", SymbolKind::Method, false},
        {"constructor_declaration", SymbolKind::Constructor, false},
        {"annotation_type_declaration", SymbolKind::Annotation, false},
    };
    const std::string_view k = kind_of(node);
    for (const auto& d : kinds)
        if (d.node_kind == k) return &d;
    return nullptr;
}

// The declared name: the first identifier child, when it is readable text.
std::optional<std::string_view> declared_name(TSNode node, std::string_view source) {
    return readable_child_text(node, {"identifier"}, source);
}

// Access from the modifier keywords; annotations among the modifiers are passed over.
// No access keyword means package access.
Visibility visibility_of(TSNode declaration, std::string_view source) {
    std::optional<Visibility> found;
    for_each_child(declaration, [&](TSNode child) {
        if (found || !is_kind(child, "modifiers")) return;
        for_each_child(child, [&](TSNode modifier) {
            if (found || ts_node_child_count(modifier) != 0) return;
            const std::string_view word = node_text(modifier, source);
            if (equals_ignore_ascii_case(word, "public")) found = Visibility::Public;
            else if (equals_ignore_ascii_case(word, "private")) found = Visibility::Private;
            else if (equals_ignore_ascii_case(word, "protected")) found = Visibility::Protected;
        });
    });
    return found.value_or(Visibility::Internal);
}

void collect_declarations(TSNode container, std::string_view source, const std::optional<std::string>& parent,
                          std::size_t depth, SymbolSink& sink) {
    if (depth >= kMaxDeclarationDepth) return;
    for_each_child(container, [&](TSNode node) {
        const DeclarationKind* decl = declaration_kind(node);
        if (!decl) return;
        const auto name = declared_name(node, source);
        if (!name) return;
        const Visibility visibility = visibility_of(node, source);
        if (!sink.add(node, *name, decl->kind, visibility, visibility == Visibility::Public, parent)) return;
        if (!decl->has_members) return;
        const std::optional<std::string> inner{std::string(*name)};
        for_each_child(node, [&](TSNode body) {
            if (is_any_kind(body, {"class_body", "interface_body", "enum_body"}))
                collect_declarations(body, source, inner, depth + 1, sink);
        });
    });
}

// Callee and receiver of a method invocation: the names around the dot, or the plain
// name of an unqualified call.
std::optional<CallTarget> invocation_target(TSNode call, std::string_view source) {
    if (first_child_of_kind(call, ".")) return qualified_call_target(call, {"identifier", "field_access"}, source);
    const auto id = first_child_of_kind(call, "identifier");
    if (!id) return std::nullopt;
    return CallTarget{node_text(*id, source), std::nullopt};
}

// The created type when it is a plain name: new Parser() gives Parser; generic and
// qualified types give nothing. The type is read from its own field, so the instance
// qualifier of outer.new Inner() is not mistaken for the created type.
std::optional<std::string_view> created_type(TSNode creation, std::string_view source) {
    const TSNode type = field(creation, "type");
    if (ts_node_is_null(type) || !is_any_kind(type, {"type_identifier", "identifier"})) return std::nullopt;
    const std::string_view text = node_text(type, source);
    if (text.empty() || !is_valid_utf8(text)) return std::nullopt;
    return text;
}

   // The package path from the root, else the first other file with the class's file name.
std::optional<std::string> resolve_java(const ImportLookup& lookup, std::string_view file, std::string_view module) {
    std::string by_package = replace_all(module, '.', "/") + ".java";
    if (lookup.known(by_package)) return by_package;
    const auto dot = module.rfind('.');
    const std::string name = std::string(dot == std::string_view::npos ? module : module.substr(dot + 1)) + ".java";
    const std::vector<std::string>* list = lookup.files_named(name);
    if (!list) return std::nullopt;
    for (const auto& path : *list)
        if (path != file) return path;
    return std::nullopt;
}

class Analyzer final : public LanguageAnalyzer {
public:
    std::span<const std::string_view> extensions() const override {
        static constexpr std::string_view exts[] = {"java"};
        return exts;
    }
    std::string_view language_name() const override { return kLanguage; }
    const TSLanguage* grammar() const override { return tree_sitter_java(); }

    std::vector<Symbol> extract_symbols(TSNode root, std::string_view source, std::string_view path) const override {
        SymbolSink sink(path, kLanguage);
        collect_declarations(root, source, std::nullopt, 0, sink);
        return sink.take();
    }

    std::vector<ImportStatement> extract_imports(TSNode root, std::string_view source,
                                                 std::string_view path) const override {
        std::vector<ImportStatement> out;
        for_each_child(root, [&](TSNode node) {
            if (!is_kind(node, "import_declaration")) return;
            std::optional<TSNode> name;
            for_each_child(node, [&](TSNode child) {
                if (is_kind(child, "scoped_identifier")) name = child;
            });
            if (!name) return;  // a single-name import
            const std::string_view module = node_text(*name, source);
            if (module.empty() || !is_valid_utf8(module)) return;
            const std::string_view text = node_text(node, source);
            ImportStatement s;
            s.file = std::string(path);
            s.statement = is_valid_utf8(text) ? statement_text(text) : std::string();
            s.module = std::string(module);
            s.line = line_of(node);
            out.push_back(std::move(s));
        });
        return out;
    }

    std::vector<CallSite> extract_calls(TSNode root, std::string_view source, std::string_view path) const override {
        const BuiltinSet& builtins = java_builtin_calls();
        std::vector<CallSite> out;
        auto decide = [&](TSNode node) {
            if (!is_any_kind(node, {"method_declaration", "constructor_declaration"}))
                return CallerDecision::inherit();
            const auto name = declared_name(node, source);
            return name ? CallerDecision::named(*name) : CallerDecision::module();
        };
        auto emit = [&](TSNode node, std::string_view caller, const CallTarget& t) {
            out.push_back(make_call_site(path, caller, t, node));
        };
        walk_with_caller(root, decide, [&](TSNode node, std::string_view caller) {
            if (is_kind(node, "method_invocation")) {
                const auto t = readable_call_target(invocation_target(node, source));
                if (t && !is_builtin_call(builtins, t->callee, t->receiver, ".")) emit(node, caller, *t);
            } else if (is_kind(node, "object_creation_expression")) {
                const auto type = created_type(node, source);
                if (type && !builtins.contains(*type)) emit(node, caller, CallTarget{*type, std::nullopt});
            }
        }, call_kinds_.of(root));
        return out;
    }

    const BuiltinSet& builtin_calls() const override { return java_builtin_calls(); }
    bool calls_members_by_bare_name() const override { return true; }
    void resolve_import(ImportLookup& lookup, std::string_view file, const ImportStatement& import,
                        std::vector<std::string>& out) const override {
        if (auto target = resolve_java(lookup, file, import.module)) out.push_back(std::move(*target));
    }

    bool has_type_facts() const override { return true; }
    ResolutionRulesFactory resolution_rules() const override { return &make_java_rules; }
    void extract_type_facts(TSNode root, std::string_view source, std::span<const Symbol> symbols,
                            TypeFacts& out) const override {
        extract_java_type_facts(root, source, symbols, out);
    }

private:
    // The kinds the call walk's decide and visit look at.
    const GrammarKinds call_kinds_{{tree_sitter_java()},
                                   {"method_declaration", "constructor_declaration", "method_invocation",
                                    "object_creation_expression"}};
};

}  // namespace

std::unique_ptr<LanguageAnalyzer> make_java_analyzer() { return std::make_unique<Analyzer>(); }

}  // namespace tessaron
