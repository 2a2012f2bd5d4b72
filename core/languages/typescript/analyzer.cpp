// TypeScript and JavaScript: one analyzer over the TypeScript, TSX and JavaScript
// grammars. Node kinds a grammar lacks simply never match, so the same code serves all three.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "languages/builtins.h"
#include "languages/imports.h"
#include "languages/mod.h"
#include "languages/typescript/resolution.h"
#include "languages/typescript/type_facts.h"
#include "languages/walk.h"

namespace tessaron {
namespace {

// Symbols of files with these endings are labelled JavaScript, all others TypeScript.
std::string_view language_label(std::string_view path) {
    static constexpr std::string_view javascript_endings[] = {".js", ".jsx", ".mjs", ".cjs"};
    for (auto ending : javascript_endings)
        if (path.ends_with(ending)) return "JavaScript";
    return "TypeScript";
}

// The declarations that name themselves with an identifier child.
std::optional<SymbolKind> declaration_kind(TSNode node) {
    const std::string_view k = kind_of(node);
    if (k == "class_declaration") return SymbolKind::Class;
    if (k == "function_declaration") return SymbolKind::Function;
    if (k == "interface_declaration") return SymbolKind::Interface;
    if (k == "type_alias_declaration") return SymbolKind::TypeAlias;
    if (k == "enum_declaration") return SymbolKind::Enum;
    return std::nullopt;
}

// Text of the first child of one of `kinds`; empty when there is none or it is not valid UTF-8
// (the symbol sink takes no empty name).
std::string_view child_name(TSNode node, std::initializer_list<std::string_view> kinds, std::string_view source) {
    return readable_child_text(node, kinds, source).value_or(std::string_view{});
}

Visibility visibility_of(bool exported) { return exported ? Visibility::Public : Visibility::Private; }

// Methods, constructors and fields of a class body. Members are public and exported
// whatever the class's own export state and whatever modifiers they carry.
void emit_class_members(TSNode class_node, const std::string& class_name, std::string_view source,
                        SymbolSink& sink) {
    const std::optional<std::string> parent = class_name;
    for_each_child(class_node, [&](TSNode body) {
        if (!is_kind(body, "class_body")) return;
        for_each_child(body, [&](TSNode member) {
            const bool method = is_kind(member, "method_definition");
            if (!method && !is_kind(member, "public_field_definition")) return;
            // Private (#name) and computed names have no property_identifier and yield nothing.
            const std::string_view name = child_name(member, {"property_identifier"}, source);
            SymbolKind kind = SymbolKind::Property;
            if (method) kind = name == "constructor" ? SymbolKind::Constructor : SymbolKind::Method;
            sink.add(member, name, kind, Visibility::Public, true, parent);
        });
    });
}

// One top-level declaration, or the declaration inside an export wrapper.
void emit_declaration(TSNode node, bool exported, std::string_view source, SymbolSink& sink) {
    if (const auto kind = declaration_kind(node)) {
        const std::string_view name = child_name(node, {"identifier", "type_identifier"}, source);
        const Symbol* symbol = sink.add(node, name, *kind, visibility_of(exported), exported, std::nullopt);
        if (symbol && *kind == SymbolKind::Class) {
            const std::string class_name = symbol->name;  // copied: the sink may reallocate
            emit_class_members(node, class_name, source, sink);
        }
        return;
    }
    if (!is_kind(node, "lexical_declaration")) return;
    // const/let declarators whose initial value is an arrow function are functions.
    for_each_child(node, [&](TSNode declarator) {
        if (!is_kind(declarator, "variable_declarator")) return;
        std::optional<TSNode> name_node;
        bool arrow = false;
        for_each_child(declarator, [&](TSNode child) {
            if (is_kind(child, "identifier")) name_node = child;
            else if (is_kind(child, "arrow_function")) arrow = true;
        });
        if (!name_node || !arrow) return;
        const std::string_view name = node_text(*name_node, source);
        sink.add(declarator, name, SymbolKind::Function, visibility_of(exported), exported, std::nullopt);
    });
}

// The declaration an export statement wraps, if it wraps one the analyzer records.
std::optional<TSNode> exported_declaration(TSNode export_node) {
    std::optional<TSNode> found;
    for_each_child(export_node, [&](TSNode child) {
        if (!found && (declaration_kind(child) || is_kind(child, "lexical_declaration"))) found = child;
    });
    return found;
}

// Callee and receiver of a call or object creation; no callee when the called thing is
// not a name. An unreadable receiver is dropped, the call kept.
std::optional<CallTarget> call_target(TSNode call, std::string_view source) {
    if (ts_node_child_count(call) == 0) return std::nullopt;
    const TSNode first = ts_node_child(call, 0);
    std::optional<CallTarget> target;
    if (is_kind(first, "new")) {
        const auto name = first_child_of_kinds(call, {"identifier", "type_identifier"});
        if (!name) return std::nullopt;
        target = CallTarget{node_text(*name, source), std::nullopt};
    } else if (is_any_kind(first, {"identifier", "type_identifier"})) {
        target = CallTarget{node_text(first, source), std::nullopt};
    } else if (is_kind(first, "member_expression")) {
        target = qualified_call_target(first, {"identifier", "property_identifier", "type_identifier"}, source);
    } else {
        return std::nullopt;  // a call of a call, a parenthesised function, a dynamic import, super()
    }
    return readable_call_target(target);
}

// Functions and methods name the caller by their identifier; a variable declarator by its
// identifier, so a call in a variable's initial value belongs to that variable.
CallerDecision caller_decision(TSNode node, std::string_view source) {
    std::optional<std::string_view> name;
    if (is_any_kind(node, {"method_definition", "function_declaration"}))
        name = readable_child_text(node, {"identifier", "property_identifier"}, source);
    else if (is_kind(node, "variable_declarator"))
        name = readable_child_text(node, {"identifier"}, source);
    return name ? CallerDecision::named(*name) : CallerDecision::inherit();
}

// Relative specifiers, probed as written, with a script extension, then as a folder index.
std::optional<std::string> resolve_script(const ImportLookup& lookup, std::string_view file, std::string_view module) {
    if (!module.starts_with("./") && !module.starts_with("../")) return std::nullopt;
    const std::string_view dir = parent_dir(file);
    const std::string base = normalize_path(dir.empty() ? std::string(module) : under(dir, module));
    if (lookup.known(base)) return base;
    static constexpr std::string_view kExtensions[] = {".ts", ".tsx", ".js", ".jsx"};
    for (const auto extension : kExtensions)
        if (std::string candidate = base + std::string(extension); lookup.known(candidate)) return candidate;
    for (const auto extension : kExtensions)
        if (std::string candidate = base + "/index" + std::string(extension); lookup.known(candidate)) return candidate;
    return std::nullopt;
}

class Analyzer final : public LanguageAnalyzer {
public:
    std::span<const std::string_view> extensions() const override {
        static constexpr std::string_view exts[] = {"ts", "tsx", "js", "jsx"};
        return exts;
    }

    std::string_view language_name() const override { return "TypeScript"; }

    const TSLanguage* grammar() const override { return tree_sitter_typescript(); }

    const TSLanguage* grammar_for_extension(std::string_view extension) const override {
        if (extension == "tsx") return tree_sitter_tsx();
        if (extension == "js" || extension == "jsx" || extension == "mjs" || extension == "cjs")
            return tree_sitter_javascript();
        return tree_sitter_typescript();
    }

    std::vector<Symbol> extract_symbols(TSNode root, std::string_view source, std::string_view path) const override {
        SymbolSink sink(path, language_label(path));
        for_each_child(root, [&](TSNode child) {
            if (is_kind(child, "export_statement")) {
                // Re-exports, export lists and default-exported expressions declare nothing.
                if (const auto inner = exported_declaration(child)) emit_declaration(*inner, true, source, sink);
                return;
            }
            emit_declaration(child, false, source, sink);
        });
        return sink.take();
    }

    std::vector<ImportStatement> extract_imports(TSNode root, std::string_view source,
                                                 std::string_view path) const override {
        std::vector<ImportStatement> out;
        for_each_child(root, [&](TSNode statement) {
            if (!is_any_kind(statement, {"import_statement", "export_statement"})) return;
            // Only a specifier written directly in the statement counts; require() and
            // import x = require() carry theirs deeper down.
            const auto specifier = first_child_of_kind(statement, "string");
            if (!specifier) return;
            const auto fragment = first_child_of_kind(*specifier, "string_fragment");
            if (!fragment) return;
            const std::string_view module = node_text(*fragment, source);
            if (module.empty() || !is_valid_utf8(module)) return;
            const std::string_view text = node_text(statement, source);
            ImportStatement import;
            import.file = std::string(path);
            import.statement = is_valid_utf8(text) ? statement_text(text) : std::string{};
            import.module = std::string(module);
            import.line = line_of(statement);
            out.push_back(std::move(import));
        });
        return out;
    }

    std::vector<CallSite> extract_calls(TSNode root, std::string_view source, std::string_view path) const override {
        std::vector<CallSite> out;
        const BuiltinSet& builtins = typescript_builtin_calls();
        walk_with_caller(
            root, [&](TSNode node) { return caller_decision(node, source); },
            [&](TSNode node, std::string_view caller) {
                if (!is_any_kind(node, {"call_expression", "new_expression"})) return;
                const auto target = call_target(node, source);
                if (!target || is_builtin_call(builtins, target->callee, target->receiver, ".")) return;
                out.push_back(make_call_site(path, caller, *target, node));
            },
            call_kinds_.of(root));
        return out;
    }

    const BuiltinSet& builtin_calls() const override { return typescript_builtin_calls(); }
    void resolve_import(ImportLookup& lookup, std::string_view file, const ImportStatement& import,
                        std::vector<std::string>& out) const override {
        if (auto target = resolve_script(lookup, file, import.module)) out.push_back(std::move(*target));
    }

    bool has_type_facts() const override { return true; }
    ResolutionRulesFactory resolution_rules() const override { return &make_typescript_rules; }

    void extract_type_facts(TSNode root, std::string_view source, std::span<const Symbol> symbols,
                            TypeFacts& out) const override {
        extract_typescript_type_facts(root, source, symbols, out);
    }

private:
    // The kinds the call walk's decide and visit look at, in all three grammars.
    const GrammarKinds call_kinds_{
        {tree_sitter_typescript(), tree_sitter_tsx(), tree_sitter_javascript()},
        {"method_definition", "function_declaration", "variable_declarator", "call_expression", "new_expression"}};
};

}  // namespace

std::optional<CallTarget> typescript_call_target(TSNode call, std::string_view source) { return call_target(call, source); }

std::unique_ptr<LanguageAnalyzer> make_typescript_analyzer() { return std::make_unique<Analyzer>(); }

}  // namespace tessaron
