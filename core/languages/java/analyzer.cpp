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

// Whether a node holds a call: an invocation, a creation, this(...) or super(...), or a
// method reference.
bool holds_call(TSNode node) {
    std::vector<TSNode> stack{node};
    while (!stack.empty()) {
        const TSNode n = stack.back();
        stack.pop_back();
        if (is_any_kind(n, {"method_invocation", "object_creation_expression", "explicit_constructor_invocation",
                            "method_reference"}))
            return true;
        for_each_named_child(n, [&](TSNode c) { stack.push_back(c); });
    }
    return false;
}

// The typed mode's symbols beyond extract_symbols', so that every call has a caller:
//   "<clinit>" and "<init>" of a named class: the code that runs when the class is loaded
//     (static fields' initialisers, enum constants' arguments, static blocks) and when an
//     instance is made (instance fields' initialisers and blocks), at the first such member
//     that holds a call;
//   the implicit constructor of a class that declares none, at the class;
//   the members of an enum's body declarations, as for a class body;
//   the methods of anonymous classes, their parent named after the method around them and
//     the class's place among that method's anonymous classes ("App.run$1"), and those of
//     enum constants' bodies, their parent the constant ("Op.PLUS").
// Local classes (declared in a method) have none: their calls count for the method.
class LocalSymbols {
public:
    LocalSymbols(std::string_view source, SymbolSink& sink) : source_(source), sink_(sink) {}

    void run(TSNode root) {
        for_each_child(root, [&](TSNode node) { named_class(node, {}, 0); });
    }

private:
    // A class with a symbol of its own (`qualified`: the dotted path of its name).
    void named_class(TSNode node, const std::string& outer, std::size_t depth) {
        const DeclarationKind* decl = declaration_kind(node);
        if (!decl || !decl->has_members || depth >= kMaxDeclarationDepth) return;
        const auto name = declared_name(node, source_);
        if (!name) return;
        const std::string simple(*name);
        const std::string qualified = outer.empty() ? simple : outer + "." + simple;
        const TSNode body = field(node, "body");
        if (ts_node_is_null(body)) return;
        std::vector<TSNode> members;
        for_each_named_child(body, [&](TSNode m) {
            if (is_kind(m, "enum_body_declarations")) {
                // Not reached by extract_symbols: its members are added here.
                collect_declarations(m, source_, std::optional<std::string>{simple}, depth + 1, sink_);
                for_each_named_child(m, [&](TSNode inner) { members.push_back(inner); });
            } else {
                members.push_back(m);
            }
        });
        const bool interface = is_kind(node, "interface_declaration");
        std::optional<TSNode> loaded, made;
        bool constructor = false;
        for (const TSNode m : members) {
            const std::string_view kind = kind_of(m);
            if (kind == "constructor_declaration") constructor = true;
            const bool at_load = kind == "static_initializer" || kind == "enum_constant" ||
                                 (kind == "field_declaration" && (interface || is_static_member(m, source_)));
            const bool at_make = kind == "block" || (kind == "field_declaration" && !at_load);
            if (!at_load && !at_make) continue;
            std::optional<TSNode>& first = at_load ? loaded : made;
            if (first) continue;
            TSNode held = m;
            if (kind == "enum_constant") {
                // The constant's arguments; its body is a class of its own.
                const TSNode arguments = field(m, "arguments");
                if (ts_node_is_null(arguments)) continue;
                held = arguments;
            }
            if (holds_call(held)) first = m;
        }
        if (loaded) sink_.add(*loaded, "<clinit>", SymbolKind::Method, Visibility::Private, false, simple);
        if (made) sink_.add(*made, "<init>", SymbolKind::Method, Visibility::Private, false, simple);
        if (is_kind(node, "class_declaration") && !constructor)
            sink_.add(node, simple, SymbolKind::Constructor, visibility_of(node, source_), false, simple);
        for (const TSNode m : members) {
            const std::string_view kind = kind_of(m);
            if (kind == "class_declaration" || kind == "interface_declaration" || kind == "enum_declaration") {
                named_class(m, qualified, depth + 1);
            } else if (kind == "method_declaration" || kind == "constructor_declaration") {
                const auto method = declared_name(m, source_);
                if (method) anonymous_in(m, qualified + "." + std::string(*method), depth);
            } else if (kind == "enum_constant") {
                const auto constant = declared_name(m, source_);
                const auto constant_body = first_child_of_kind(m, "class_body");
                if (constant && constant_body) class_body(*constant_body, qualified + "." + std::string(*constant), depth);
                const TSNode arguments = field(m, "arguments");
                if (!ts_node_is_null(arguments)) anonymous_in(arguments, qualified + ".<clinit>", depth);
            } else if (kind == "field_declaration" || kind == "static_initializer" || kind == "block") {
                const bool at_load = kind == "static_initializer" || (kind == "field_declaration" && (interface || is_static_member(m, source_)));
                anonymous_in(m, qualified + (at_load ? ".<clinit>" : ".<init>"), depth);
            }
        }
    }

    // The methods of an anonymous class's body (or an enum constant's), under `parent`.
    void class_body(TSNode body, const std::string& parent, std::size_t depth) {
        if (depth >= kMaxDeclarationDepth) return;
        for_each_named_child(body, [&](TSNode m) {
            if (is_kind(m, "method_declaration")) {
                const auto method = declared_name(m, source_);
                if (!method) return;
                const Visibility visibility = visibility_of(m, source_);
                sink_.add(m, *method, SymbolKind::Method, visibility, false, parent);
                anonymous_in(m, parent + "." + std::string(*method), depth + 1);
            } else if (!declaration_kind(m)) {
                anonymous_in(m, parent, depth + 1);
            }
        });
    }

    // The anonymous classes created in the code of `label` (a method, an initialiser),
    // numbered in source order; local classes are passed over.
    void anonymous_in(TSNode code, const std::string& label, std::size_t depth) {
        if (depth >= kMaxDeclarationDepth) return;
        std::vector<TSNode> stack;
        for_each_named_child(code, [&](TSNode c) { stack.push_back(c); });
        std::reverse(stack.begin(), stack.end());
        while (!stack.empty()) {
            const TSNode n = stack.back();
            stack.pop_back();
            if (declaration_kind(n)) continue;
            if (is_kind(n, "object_creation_expression")) {
                if (const auto body = first_child_of_kind(n, "class_body")) {
                    // Its arguments come before it.
                    const TSNode arguments = field(n, "arguments");
                    if (!ts_node_is_null(arguments)) anonymous_in(arguments, label, depth + 1);
                    class_body(*body, label + "$" + std::to_string(++count_[label]), depth + 1);
                    continue;
                }
            }
            const std::size_t first = stack.size();
            for_each_named_child(n, [&](TSNode c) { stack.push_back(c); });
            std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(first), stack.end());
        }
    }

    std::string_view source_;
    SymbolSink& sink_;
    std::unordered_map<std::string, std::uint32_t> count_;  // anonymous classes met, per label
};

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
    void extract_local_symbols(TSNode root, std::string_view source, std::string_view path,
                               std::vector<Symbol>& symbols) const override {
        if (ts_node_is_null(root)) return;
        SymbolSink sink(path, kLanguage);
        LocalSymbols(source, sink).run(root);
        for (Symbol& symbol : sink.take()) {
            symbol.id = "_pending_" + std::to_string(symbols.size());
            symbols.push_back(std::move(symbol));
        }
    }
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
