// Rust: items (functions, types, traits, impls, modules, constants, statics, macros),
// top-level use declarations, and calls including macro invocations.
#include <optional>
#include <string>
#include <string_view>

#include "languages/builtins.h"
#include "languages/imports.h"
#include "languages/mod.h"
#include "languages/rust/resolution.h"
#include "languages/rust/type_facts.h"
#include "languages/walk.h"

namespace tessaron {
namespace {

constexpr std::string_view kLanguage = "Rust";
constexpr std::string_view kPathSeparator = "::";

struct ItemKind {
    std::string_view node_kind;
    SymbolKind kind;
    bool entered;  // its declaration_list children hold further items
};

constexpr ItemKind kItemKinds[] = {
    {"function_item", SymbolKind::Function, false}, {"struct_item", SymbolKind::Struct, false},
    {"enum_item", SymbolKind::Enum, false},         {"trait_item", SymbolKind::Trait, false},
    {"impl_item", SymbolKind::Impl, true},          {"mod_item", SymbolKind::Module, true},
    {"type_item", SymbolKind::TypeAlias, false},    {"const_item", SymbolKind::Constant, false},
    {"static_item", SymbolKind::Static, false},     {"macro_definition", SymbolKind::Macro, false},
};

// Linear search of kItemKinds; any other node kind, such as a use_declaration or an expression,
// yields null and is skipped by both collectors.
const ItemKind* item_kind(TSNode node) {
    const std::string_view k = kind_of(node);
    for (const auto& item : kItemKinds)
        if (item.node_kind == k) return &item;
    return nullptr;
}

// The item's name: its first identifier or type identifier child. For an impl this is the
// first type written after `impl` (the trait in `impl Trait for Type`).
std::optional<std::string_view> item_name(TSNode node, std::string_view source) {
    // Yields nullopt when no such child exists, as in `impl<T> Stack<T>`, whose type is a
    // generic_type node; collect_generic_impls picks up exactly those impls.
    return readable_child_text(node, {"identifier", "type_identifier"}, source);
}

// `in_impl`: the container is an impl block's body, whose functions are methods of its type.
void collect_items(TSNode container, std::string_view source, const std::optional<std::string>& parent,
                   std::size_t depth, SymbolSink& sink, bool in_impl = false) {
    // Only direct children are examined; nested items are reached through the recursion below,
    // never by a full tree walk.
    for_each_child(container, [&](TSNode child) {
        const ItemKind* item = item_kind(child);
        if (!item) return;
        const auto name = item_name(child, source);
        if (!name) return;
        // Any visibility modifier, including `pub(crate)`, marks the item public and exported.
        const bool exported = first_child_of_kind(child, "visibility_modifier").has_value();
        // If the sink rejects the item, the member flag is skipped but its body is still walked.
        Symbol* symbol = sink.add(child, *name, item->kind, exported ? Visibility::Public : Visibility::Private, exported, parent);
        // Only functions written directly in an impl body become methods; those in a mod body stay
        // free functions.
        if (symbol && in_impl && item->kind == SymbolKind::Function) symbol->member_function = true;
        // Only impl and mod items are entered, and the depth cap bounds recursion: an item at the
        // cap is recorded but its body is not.
        if (!item->entered || depth + 1 >= kMaxDeclarationDepth) return;
        // Items inside the body take this item's name as parent, so methods of `impl Display for
        // Point` get parent `Display`.
        const std::optional<std::string> inner{std::string(*name)};
        for_each_child(child, [&](TSNode body) {
            if (is_kind(body, "declaration_list"))
                collect_items(body, source, inner, depth + 1, sink, item->kind == SymbolKind::Impl);
        });
    });
}

// The type an impl is written for, without its path or type arguments: `Stack` in
// `impl<T> Stack<T>` and in `impl<T> Trait<T> for a::Stack<T>`.
std::optional<std::string_view> impl_type_name(TSNode impl, std::string_view source) {
    // The `type` field is the implementing type, so for `impl Trait for T` this reads T, not the
    // trait.
    TSNode type = field(impl, "type");
    // At most 8 unwrapping steps; for `a::Stack<T>`, generic_type leads to a
    // scoped_type_identifier, then to its name `Stack`.
    for (int depth = 0; depth < 8 && !ts_node_is_null(type); ++depth) {
        const std::string_view k = kind_of(type);
        if (k == "type_identifier") return node_text(type, source);
        // References and raw pointers are unwrapped like generics, so `impl Trait for &Stack` also
        // names `Stack`; tuples, arrays and other shapes give nullopt.
        if (k == "generic_type" || k == "reference_type" || k == "pointer_type") type = field(type, "type");
        else if (k == "scoped_type_identifier") type = field(type, "name");
        else return std::nullopt;
    }
    return std::nullopt;
}

// The impls extract_symbols leaves out (those whose first name is generic, as in
// `impl<T> Stack<T>`), named after their type, with the items of their bodies.
void collect_generic_impls(TSNode container, std::string_view source, const std::optional<std::string>& parent,
                           std::size_t depth, SymbolSink& sink) {
    for_each_child(container, [&](TSNode child) {
        const ItemKind* item = item_kind(child);
        // Non-entered items were already recorded by collect_items, so only impls and modules
        // matter here.
        if (!item || !item->entered || depth + 1 >= kMaxDeclarationDepth) return;
        const auto name = item_name(child, source);
        // A module was added by collect_items already; it is only descended into, to reach generic
        // impls nested in it.
        if (item->kind == SymbolKind::Module) {
            if (!name) return;
            const std::optional<std::string> inner{std::string(*name)};
            for_each_child(child, [&](TSNode body) {
                if (is_kind(body, "declaration_list")) collect_generic_impls(body, source, inner, depth + 1, sink);
            });
            return;
        }
        // A named impl was recorded with its body by collect_items; only nameless ones are handled
        // below.
        if (name) return;
        const auto type = impl_type_name(child, source);
        if (!type) return;
        const bool exported = first_child_of_kind(child, "visibility_modifier").has_value();
        // If the sink rejects the impl, its body items are not added either.
        if (!sink.add(child, *type, SymbolKind::Impl, exported ? Visibility::Public : Visibility::Private, exported, parent))
            return;
        const std::optional<std::string> inner{std::string(*type)};
        for_each_child(child, [&](TSNode body) {
            // The body's functions become methods whose parent is the type name, e.g. `Stack`, not
            // the generic form.
            if (is_kind(body, "declaration_list")) collect_items(body, source, inner, depth + 1, sink, true);
        });
    });
}

}  // namespace

std::optional<CallTarget> rust_call_target(TSNode call, std::string_view source) {
    // The first named child of a call_expression is the expression being called.
    const TSNode function = ts_node_named_child(call, 0);
    if (ts_node_is_null(function)) return std::nullopt;
    const std::string_view k = kind_of(function);
    // A bare `f(...)` has no receiver.
    if (k == "identifier") return CallTarget{node_text(function, source), std::nullopt};
    if (k == "scoped_identifier") return qualified_call_target(function, {"identifier", "type_identifier"}, source);
    if (k == "field_expression") return qualified_call_target(function, {"identifier", "field_identifier"}, source);
    // Other callee shapes, such as closures, parenthesized expressions or `f::<T>` generic calls,
    // give no target.
    return std::nullopt;
}

namespace {

// A use path from the crate root, a parent module or the file's own directory;
// trailing segments are dropped until a module file is found.
std::optional<std::string> resolve_rust(const ImportLookup& lookup, std::string_view file, std::string_view module) {
    // Standard-library paths never map to a repository file.
    if (module.starts_with("std::") || module.starts_with("core::") || module.starts_with("alloc::"))
        return std::nullopt;
    // Without a prefix, the path is looked up beside the importing file.
    std::string_view base = parent_dir(file);
    std::string_view rest = module;
    // `crate::` drops the file's directory, so candidates are built from an empty base.
    if (rest.starts_with("crate::")) {
        rest.remove_prefix(7);
        base = {};
    } else if (rest.starts_with("super::")) {
        // Each `super::` climbs one directory; `super::super::x` climbs two.
        while (rest.starts_with("super::")) {
            rest.remove_prefix(7);
            base = parent_dir(base);
        }
    } else if (rest.starts_with("self::")) {
        rest.remove_prefix(6);
    }
    // A path that is only a prefix, such as `crate::`, names no module file.
    if (rest.empty()) return std::nullopt;
    std::vector<std::string_view> segments;
    // Splits on "::": for `crate::a::b::C` the segments are a, b, C.
    for (std::size_t start = 0;;) {
        const auto sep = rest.find("::", start);
        segments.push_back(rest.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start));
        if (sep == std::string_view::npos) break;
        start = sep + 2;
    }
    // Longest prefix first: a/b/C.rs, a/b/C/mod.rs, then a/b.rs, a/b/mod.rs, then a.rs, a/mod.rs;
    // a trailing item or `{x, y}` list is dropped this way.
    for (std::size_t k = segments.size(); k >= 1; --k) {
        std::string joined;
        for (std::size_t i = 0; i < k; ++i) {
            if (i) joined.push_back('/');
            joined.append(segments[i]);
        }
        const std::string stem = under(base, joined);
        // At each length, the .rs file wins over a mod.rs folder.
        if (std::string candidate = stem + ".rs"; lookup.known(candidate)) return candidate;
        if (std::string candidate = stem + "/mod.rs"; lookup.known(candidate)) return candidate;
    }
    return std::nullopt;
}

class RustAnalyzer final : public LanguageAnalyzer {
public:
    std::span<const std::string_view> extensions() const override {
        // Static storage, so the returned span stays valid after the call.
        static constexpr std::string_view exts[] = {"rs"};
        return exts;
    }
    std::string_view language_name() const override { return kLanguage; }
    const TSLanguage* grammar() const override { return tree_sitter_rust(); }

    std::vector<Symbol> extract_symbols(TSNode root, std::string_view source, std::string_view path) const override {
        SymbolSink sink(path, kLanguage);
        // Starts at the root with no parent and depth 0; generic impls are added later by
        // extract_local_symbols.
        collect_items(root, source, std::nullopt, 0, sink);
        return sink.take();
    }

    std::vector<ImportStatement> extract_imports(TSNode root, std::string_view source,
                                                 std::string_view path) const override {
        std::vector<ImportStatement> out;
        // Only use declarations at the file's top level are read; those inside mod or function
        // bodies are not.
        for_each_child(root, [&](TSNode child) {
            if (!is_kind(child, "use_declaration")) return;
            // Other argument forms, such as a `use_as_clause`, yield no import.
            const auto arg =
                first_child_of_kinds(child, {"scoped_identifier", "identifier", "use_wildcard", "scoped_use_list"});
            if (!arg) return;
            const std::string_view module = node_text(*arg, source);
            std::string statement = statement_text(node_text(child, source));
            // Empty paths and text that is not valid UTF-8 are dropped rather than stored.
            if (module.empty() || !is_valid_utf8(module) || !is_valid_utf8(statement)) return;
            out.push_back({std::string(path), std::move(statement), std::string(module), line_of(child)});
        });
        return out;
    }

    std::vector<CallSite> extract_calls(TSNode root, std::string_view source, std::string_view path) const override {
        const BuiltinSet& builtins = rust_builtin_calls();
        std::vector<CallSite> out;
        // A named function item becomes the caller for calls inside it; one without a name
        // attributes them to the module.
        auto decide = [&](TSNode node) {
            if (!is_kind(node, "function_item")) return CallerDecision::inherit();
            const auto name = item_name(node, source);
            return name ? CallerDecision::named(*name) : CallerDecision::module();
        };
        auto emit = [&](TSNode node, std::string_view caller, std::string_view callee,
                        std::optional<std::string_view> receiver) {
            out.push_back(make_call_site(path, caller, CallTarget{callee, receiver}, node));
        };
        walk_with_caller(root, decide, [&](TSNode node, std::string_view caller) {
            const std::string_view k = kind_of(node);
            if (k == "macro_invocation") {
                const auto name = readable_child_text(node, {"identifier"}, source);
                if (!name) return;
                // A macro is filtered if the builtin set lists it either bare or with `!`, e.g.
                // `println` or `println!`.
                if (builtins.contains(*name) || builtins.contains(std::string(*name) + "!")) return;
                emit(node, caller, *name, std::nullopt);
            } else if (k == "call_expression") {
                const auto target = readable_call_target(rust_call_target(node, source));
                if (!target) return;
                // The separator lets the builtin check split qualified callees such as `Vec::new`.
                if (is_builtin_call(builtins, target->callee, target->receiver, kPathSeparator)) return;
                emit(node, caller, target->callee, target->receiver);
            }
        }, call_kinds_.of(root));
        return out;
    }

    const BuiltinSet& builtin_calls() const override { return rust_builtin_calls(); }
    void resolve_import(ImportLookup& lookup, std::string_view file, const ImportStatement& import,
                        std::vector<std::string>& out) const override {
        // Each use declaration resolves to at most one file.
        if (auto target = resolve_rust(lookup, file, import.module)) out.push_back(std::move(*target));
    }

    bool has_type_facts() const override { return true; }
    ResolutionRulesFactory resolution_rules() const override { return &make_rust_rules; }
    void extract_local_symbols(TSNode root, std::string_view source, std::string_view path,
                               std::vector<Symbol>& symbols) const override {
        SymbolSink sink(path, kLanguage);
        // Only nameless (generic) impls and their body items are gathered; everything else came
        // from extract_symbols.
        collect_generic_impls(root, source, std::nullopt, 0, sink);
        for (Symbol& symbol : sink.take()) {
            // Ids are placeholders numbered by position in `symbols`: with 12 symbols already
            // present, the first added gets `_pending_12`, so they never collide within the
            // vector.
            symbol.id = "_pending_" + std::to_string(symbols.size());
            symbols.push_back(std::move(symbol));
        }
    }
    void extract_type_facts(TSNode root, std::string_view source, std::span<const Symbol> symbols,
                            TypeFacts& out) const override {
        extract_rust_type_facts(root, source, symbols, out);
    }

private:
    // The kinds the call walk's decide and visit look at.
    const GrammarKinds call_kinds_{{tree_sitter_rust()}, {"function_item", "macro_invocation", "call_expression"}};
};

}  // namespace

std::unique_ptr<LanguageAnalyzer> make_rust_analyzer() { return std::make_unique<RustAnalyzer>(); }

}  // namespace tessaron
