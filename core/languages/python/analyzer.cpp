// Python: classes, functions and methods; import and from-import statements at the
// top level; calls of plain names and attribute chains. Python has no visibility
// keywords, so visibility and export follow the leading underscores of a name.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "languages/builtins.h"
#include "languages/imports.h"
#include "languages/mod.h"
#include "languages/python/resolution.h"
#include "languages/python/type_facts.h"
#include "languages/walk.h"

namespace tessaron {
namespace {

constexpr std::string_view kLanguage = "Python";

// The text of the node's first `identifier` child; empty when it has none.
std::string_view first_identifier_text(TSNode node, std::string_view source) {
    const auto id = first_child_of_kind(node, "identifier");
    return id ? node_text(*id, source) : std::string_view{};
}

struct NameRule {
    Visibility visibility;
    bool exported;
};

// Functions and methods: a single leading underscore makes a name private; two leading
// underscores (dunder names such as __init__ included) keep it public but unexported.
NameRule function_name_rule(std::string_view name) {
    if (name.empty() || name.front() != '_') return {Visibility::Public, true};
    if (name.size() >= 2 && name[1] == '_') return {Visibility::Public, false};
    return {Visibility::Private, false};
}

// Statements and clauses that hold other statements.
bool holds_statements(std::string_view kind) {
    static const BuiltinSet kinds = {"block", "if_statement", "elif_clause", "else_clause", "for_statement",
                                     "while_statement", "try_statement", "except_clause", "except_group_clause",
                                     "finally_clause", "with_statement", "match_statement", "case_clause"};
    return kinds.contains(kind);
}

// Work item of the symbol walk: a node to examine and the enclosing class name, if any.
struct Pending {
    TSNode node;
    std::optional<std::string> parent;
};

// Pushes the children of `node` so that they pop in source order.
void push_children(std::vector<Pending>& stack, TSNode node, const std::optional<std::string>& parent) {
    const std::size_t first = stack.size();
    for_each_child(node, [&](TSNode child) { stack.push_back({child, parent}); });
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(first), stack.end());
}

// Relative imports climb one directory per extra dot; dotted modules start at the root.
std::optional<std::string> resolve_python(const ImportLookup& lookup, std::string_view file, std::string_view module) {
    std::string stem;
    if (module.starts_with(".")) {
        const std::size_t dots = module.find_first_not_of('.') == std::string_view::npos
                                     ? module.size()
                                     : module.find_first_not_of('.');
        std::string_view base = parent_dir(file);
        for (std::size_t i = 1; i < dots; ++i) base = parent_dir(base);
        const std::string rest = replace_all(module.substr(dots), '.', "/");
        if (rest.empty()) {
            if (base.empty()) return std::nullopt;
            std::string candidate = std::string(base) + "/__init__.py";
            if (lookup.known(candidate)) return candidate;
            return std::nullopt;
        }
        stem = under(base, rest);
    } else {
        stem = replace_all(module, '.', "/");
    }
    if (std::string candidate = stem + ".py"; lookup.known(candidate)) return candidate;
    if (std::string candidate = stem + "/__init__.py"; lookup.known(candidate)) return candidate;
    return std::nullopt;
}

class PythonAnalyzer final : public LanguageAnalyzer {
public:
    std::span<const std::string_view> extensions() const override {
        static constexpr std::string_view exts[] = {"py"};
        return exts;
    }
    std::string_view language_name() const override { return kLanguage; }
    const TSLanguage* grammar() const override { return tree_sitter_python(); }
    const BuiltinSet& builtin_calls() const override { return python_builtin_calls(); }
    void resolve_import(ImportLookup& lookup, std::string_view file, const ImportStatement& import,
                        std::vector<std::string>& out) const override {
        if (auto target = resolve_python(lookup, file, import.module)) out.push_back(std::move(*target));
    }
    bool has_type_facts() const override { return true; }
    ResolutionRulesFactory resolution_rules() const override { return &make_python_rules; }
    void extract_type_facts(TSNode root, std::string_view source, std::span<const Symbol> symbols,
                            TypeFacts& out) const override {
        extract_python_type_facts(root, source, symbols, out);
    }

    // Functions defined inside functions and methods (at any depth, in any statement of
    // the body), named after the function around them: "outer.inner", "Cls.method.inner".
    // Classes inside functions and lambdas stay without symbols.
    void extract_local_symbols(TSNode root, std::string_view source, std::string_view path,
                               std::vector<Symbol>& symbols) const override {
        if (ts_node_is_null(root)) return;
        struct Item {
            TSNode node;
            std::string function;  // qualified name of the enclosing function; empty outside functions
            std::string cls;       // the class whose body this is, outside functions
        };
        SymbolSink sink(path, kLanguage);
        std::vector<Item> stack;
        auto push_all = [&](TSNode node, const std::string& function, const std::string& cls) {
            const std::size_t first = stack.size();
            for_each_child(node, [&](TSNode child) { stack.push_back({child, function, cls}); });
            std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(first), stack.end());
        };
        push_all(root, {}, {});
        while (!stack.empty()) {
            Item item = std::move(stack.back());
            stack.pop_back();
            const std::string_view kind = kind_of(item.node);
            if (kind == "function_definition") {
                const std::string_view name = first_identifier_text(item.node, source);
                if (name.empty() || !is_valid_utf8(name)) continue;
                std::string qualified;
                if (!item.function.empty()) {
                    const NameRule rule = function_name_rule(name);
                    const std::optional<std::string> parent{item.function};
                    if (!sink.add(item.node, name, SymbolKind::Function, rule.visibility, false, parent)) continue;
                    qualified = item.function + "." + std::string(name);
                } else {
                    qualified = item.cls.empty() ? std::string(name) : item.cls + "." + std::string(name);
                }
                if (const auto body = first_child_of_kind(item.node, "block")) push_all(*body, qualified, {});
            } else if (kind == "class_definition") {
                if (!item.function.empty()) continue;
                const std::string_view name = first_identifier_text(item.node, source);
                if (name.empty() || !is_valid_utf8(name)) continue;
                for_each_child(item.node, [&](TSNode child) {
                    if (is_kind(child, "block")) push_all(child, {}, std::string(name));
                });
            } else if (kind == "decorated_definition" || (!item.function.empty() && holds_statements(kind))) {
                // Definitions are statements: expressions are not entered.
                push_all(item.node, item.function, item.cls);
            }
        }
        for (Symbol& symbol : sink.take()) {
            symbol.id = "_pending_" + std::to_string(symbols.size());
            symbols.push_back(std::move(symbol));
        }
    }

private:
    // The kinds the call walk's decide and visit look at.
    const GrammarKinds call_kinds_{{tree_sitter_python()}, {"function_definition", "call"}};

public:

    std::vector<Symbol> extract_symbols(TSNode root, std::string_view source, std::string_view path) const override {
        SymbolSink sink(path, kLanguage);
        if (ts_node_is_null(root)) return sink.take();
        // Iterative pre-order walk over the root's children and, below them, class bodies
        // and decorated definitions only; nesting depth cannot exhaust the stack.
        std::vector<Pending> stack;
        push_children(stack, root, std::nullopt);
        while (!stack.empty()) {
            Pending item = std::move(stack.back());
            stack.pop_back();
            const TSNode node = item.node;
            const std::string_view kind = kind_of(node);
            if (kind == "class_definition") {
                const std::string_view name = first_identifier_text(node, source);
                const bool exported = !name.empty() && name.front() != '_';
                // Classes are always public; an unnamed or unreadable class is not entered.
                if (!sink.add(node, name, SymbolKind::Class, Visibility::Public, exported, item.parent)) continue;
                const std::optional<std::string> inner{std::string(name)};
                // Blocks are pushed last-first so that their members still pop in source order.
                std::vector<TSNode> blocks;
                for_each_child(node, [&](TSNode child) {
                    if (is_kind(child, "block")) blocks.push_back(child);
                });
                for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) push_children(stack, *it, inner);
            } else if (kind == "function_definition") {
                const std::string_view name = first_identifier_text(node, source);
                SymbolKind symbol_kind = SymbolKind::Function;
                if (item.parent) symbol_kind = name == "__init__" ? SymbolKind::Constructor : SymbolKind::Method;
                const NameRule rule = function_name_rule(name);
                // The body is not entered: nested functions and classes stay local.
                sink.add(node, name, symbol_kind, rule.visibility, rule.exported, item.parent);
            } else if (kind == "decorated_definition") {
                if (first_child_of_kinds(node, {"class_definition", "function_definition"}))
                    push_children(stack, node, item.parent);
            }
            // Anything else (statements, assignments, imports, error nodes) is not entered.
        }
        return sink.take();
    }

    std::vector<ImportStatement> extract_imports(TSNode root, std::string_view source,
                                                 std::string_view path) const override {
        std::vector<ImportStatement> out;
        // Only top-level statements count: imports inside functions, classes, conditionals
        // or try blocks are not followed.
        for_each_child(root, [&](TSNode statement) {
            const bool plain = is_kind(statement, "import_statement");
            if (!plain && !is_kind(statement, "import_from_statement")) return;
            // The statement is kept exactly as written; unreadable text leaves it empty.
            std::string_view text = node_text(statement, source);
            if (!is_valid_utf8(text)) text = {};
            const std::uint64_t line = line_of(statement);
            auto emit = [&](TSNode module) {
                const std::string_view name = node_text(module, source);
                if (name.empty() || !is_valid_utf8(name)) return;
                out.push_back(ImportStatement{std::string(path), std::string(text), std::string(name), line});
            };
            if (plain) {
                // import a, b.c: one import per module; aliased modules give none.
                for_each_child(statement, [&](TSNode child) {
                    if (is_kind(child, "dotted_name")) emit(child);
                });
            } else if (const auto module = first_child_of_kinds(statement, {"dotted_name", "relative_import"})) {
                emit(*module);
            }
        });
        return out;
    }

    std::vector<CallSite> extract_calls(TSNode root, std::string_view source, std::string_view path) const override {
        std::vector<CallSite> out;
        const BuiltinSet& builtins = python_builtin_calls();
        auto decide = [&](TSNode node) {
            // The nearest named function is the caller; classes, lambdas and comprehensions
            // are looked through, and a definition without a readable name is passed over.
            if (!is_kind(node, "function_definition")) return CallerDecision::inherit();
            const auto name = readable_child_text(node, {"identifier"}, source);
            return name ? CallerDecision::named(*name) : CallerDecision::inherit();
        };
        auto visit = [&](TSNode node, std::string_view caller) {
            if (!is_kind(node, "call")) return;
            const TSNode function = ts_node_child(node, 0);
            if (ts_node_is_null(function)) return;
            std::optional<CallTarget> target;
            if (is_kind(function, "identifier")) {
                target = CallTarget{node_text(function, source), std::nullopt};
            } else if (is_kind(function, "attribute")) {
                // Only the attribute's own identifiers count: obj.m() has receiver obj,
                // while a.b.m() has none, its object being an attribute itself.
                target = qualified_call_target(function, {"identifier"}, source);
            }
            if (!target || target->callee.empty() || !is_valid_utf8(target->callee)) return;
            // An unreadable receiver drops the whole call, not only the receiver.
            if (target->receiver && !is_valid_utf8(*target->receiver)) return;
            if (is_builtin_call(builtins, target->callee, target->receiver, ".")) return;
            out.push_back(make_call_site(path, caller, *target, node));
        };
        walk_with_caller(root, decide, visit, call_kinds_.of(root));
        return out;
    }
};

}  // namespace

std::unique_ptr<LanguageAnalyzer> make_python_analyzer() { return std::make_unique<PythonAnalyzer>(); }

}  // namespace tessaron
