#pragma once
// Syntax-tree walking helpers shared by the analyzers. Children are visited
// through tree cursors (constant time per step, whatever the fan-out), and the
// whole-tree walk is iterative, so deeply nested sources cannot exhaust the stack.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tree_sitter/api.h>

#include "languages/mod.h"

namespace tessaron {

// Recursive declaration walks stop descending below this nesting depth.
inline constexpr std::size_t kMaxDeclarationDepth = 256;

inline std::string_view kind_of(TSNode node) { return ts_node_type(node); }
inline bool is_kind(TSNode node, std::string_view kind) { return kind_of(node) == kind; }
bool is_any_kind(TSNode node, std::initializer_list<std::string_view> kinds);

// The node's text: the slice of the source it covers (empty for a null node).
std::string_view node_text(TSNode node, std::string_view source);
// 1-based line of the node's first character.
inline std::uint64_t line_of(TSNode node) { return std::uint64_t{ts_node_start_point(node).row} + 1; }

bool is_valid_utf8(std::string_view text);

// Calls f(child) for each child (named and anonymous) in source order.
template <class F>
void for_each_child(TSNode node, F&& f) {
    if (ts_node_is_null(node) || ts_node_child_count(node) == 0) return;
    TSTreeCursor cursor = ts_tree_cursor_new(node);
    if (ts_tree_cursor_goto_first_child(&cursor)) {
        do {
            f(ts_tree_cursor_current_node(&cursor));
        } while (ts_tree_cursor_goto_next_sibling(&cursor));
    }
    ts_tree_cursor_delete(&cursor);
}

// Calls f(child) for each named child in source order.
template <class F>
void for_each_named_child(TSNode node, F&& f) {
    for_each_child(node, [&](TSNode child) {
        if (ts_node_is_named(child)) f(child);
    });
}

// Calls f(child, field_name_or_null) for each child in source order.
template <class F>
void for_each_child_with_field(TSNode node, F&& f) {
    if (ts_node_is_null(node) || ts_node_child_count(node) == 0) return;
    TSTreeCursor cursor = ts_tree_cursor_new(node);
    if (ts_tree_cursor_goto_first_child(&cursor)) {
        do {
            f(ts_tree_cursor_current_node(&cursor), ts_tree_cursor_current_field_name(&cursor));
        } while (ts_tree_cursor_goto_next_sibling(&cursor));
    }
    ts_tree_cursor_delete(&cursor);
}

// The child under a field name (a null node when absent).
inline TSNode field(TSNode node, std::string_view name) {
    return ts_node_child_by_field_name(node, name.data(), static_cast<std::uint32_t>(name.size()));
}

// First child (named or not) whose kind is `kind`, or one of `kinds`.
std::optional<TSNode> first_child_of_kind(TSNode node, std::string_view kind);
std::optional<TSNode> first_child_of_kinds(TSNode node, std::initializer_list<std::string_view> kinds);

// Texts of the direct children whose kind is one of `kinds`, in source order.
std::vector<std::string_view> child_texts_of_kinds(TSNode node, std::initializer_list<std::string_view> kinds,
                                                   std::string_view source);

// The text of the first child whose kind is one of `kinds`, when it is non-empty valid UTF-8.
std::optional<std::string_view> readable_child_text(TSNode node, std::initializer_list<std::string_view> kinds,
                                                    std::string_view source);

// What a call names: the called name and, for a qualified or member call, the name it is
// called on.
struct CallTarget {
    std::string_view callee;
    std::optional<std::string_view> receiver;
};

// The call site of a call node: file, caller, callee, receiver and line, as owned copies.
CallSite make_call_site(std::string_view path, std::string_view caller, const CallTarget& target, TSNode node);

// The common rule for a qualified callee, over names collected in source order: the last
// is the callee and the one before it the receiver; a single name is the callee without
// receiver; no name means no call.
std::optional<CallTarget> call_target_of_names(const std::vector<std::string_view>& names);
// The same rule over the texts of `node`'s direct children whose kind is one of `kinds`.
std::optional<CallTarget> qualified_call_target(TSNode node, std::initializer_list<std::string_view> kinds,
                                                std::string_view source);
// The target as far as it is readable: none when the callee is empty or not valid UTF-8
// (or there is no target), and the receiver dropped when it is not valid UTF-8.
std::optional<CallTarget> readable_call_target(std::optional<CallTarget> target);

// Strips trailing ';' characters and surrounding white space: the usual import statement text.
std::string statement_text(std::string_view text);
// ASCII white space trimmed at both ends.
std::string_view trim(std::string_view text);

// Builds symbols with provisional ids "_pending_{n}" counted per file.
class SymbolSink {
public:
    SymbolSink(std::string_view path, std::string_view language) : path_(path), language_(language) {}
    // Adds a symbol for `node` named `name`; returns it for further filling. A name that is
    // empty or not valid UTF-8 yields no symbol (null).
    Symbol* add(TSNode node, std::string_view name, SymbolKind kind, Visibility visibility, bool exported,
                const std::optional<std::string>& parent);
    std::vector<Symbol> take() { return std::move(symbols_); }
    std::string_view language() const { return language_; }

private:
    std::string_view path_;
    std::string_view language_;
    std::vector<Symbol> symbols_;
};

// Caller discovery: each ancestor decides, from itself alone, whether it names the
// caller, ends the search with "<module>", or leaves the decision to its parent.
struct CallerDecision {
    enum class Kind { Inherit, Named, Module } kind = Kind::Inherit;
    std::string_view name;
    static CallerDecision inherit() { return {}; }
    static CallerDecision module() { return {Kind::Module, {}}; }
    static CallerDecision named(std::string_view n) { return {Kind::Named, n}; }
};

// The extracted symbols by the byte where their declaration starts: how the type walks
// tell which symbol a declaration node is.
using SymbolStarts = std::unordered_map<std::uint64_t, std::uint32_t>;
inline SymbolStarts symbol_starts(std::span<const Symbol> symbols) {
    SymbolStarts starts;
    for (std::uint32_t i = 0; i < symbols.size(); ++i)
        if (symbols[i].byte_range) starts.emplace(symbols[i].byte_range->first, i);
    return starts;
}

inline constexpr std::string_view kModuleCaller = "<module>";

// A set of node kinds resolved to one grammar's symbols, so that testing a node is a bit
// look-up instead of a comparison of kind names. Built once; read-only afterwards.
class KindSet {
public:
    KindSet(const TSLanguage* language, std::initializer_list<std::string_view> kinds);
    const TSLanguage* language() const { return language_; }
    bool contains(TSSymbol symbol) const { return (bits_[symbol >> 6] >> (symbol & 63)) & 1; }
    bool contains(TSNode node) const { return contains(ts_node_symbol(node)); }

private:
    const TSLanguage* language_;
    std::vector<std::uint64_t> bits_;  // one bit per symbol value
};

// The same kinds resolved for each grammar an analyzer parses with.
class GrammarKinds {
public:
    GrammarKinds(std::initializer_list<const TSLanguage*> languages, std::initializer_list<std::string_view> kinds);
    // The set for the grammar that produced `root`; null for any other grammar.
    const KindSet* of(TSNode root) const;

private:
    std::vector<KindSet> sets_;
};

// Walks the whole tree depth first, children in source order (pre-order), without
// recursion. For every node, visit(node, caller) is called, where `caller` is the result
// of walking up from the node's parent with `decide`: the name of the nearest ancestor
// that decides Named, "<module>" when one decides Module or none decides. Each
// ancestor's decision is computed once, so the walk is linear in the tree size.
// With `only`, visit and decide are called for nodes of those kinds alone: every other
// node must be one that visit ignores and decide leaves to its parent.
template <class Decide, class Visit>
void walk_with_caller(TSNode root, Decide&& decide, Visit&& visit, const KindSet* only = nullptr) {
    if (ts_node_is_null(root)) return;
    TSTreeCursor cursor = ts_tree_cursor_new(root);
    // callers[d] is the caller seen by the children of the node at depth d.
    std::vector<std::string_view> callers;
    std::string_view current = kModuleCaller;
    for (;;) {
        TSNode node = ts_tree_cursor_current_node(&cursor);
        CallerDecision d;
        if (!only || only->contains(node)) {
            visit(node, current);
            d = decide(node);
        }
        std::string_view inner = current;
        if (d.kind == CallerDecision::Kind::Named) inner = d.name;
        else if (d.kind == CallerDecision::Kind::Module) inner = kModuleCaller;
        if (ts_tree_cursor_goto_first_child(&cursor)) {
            callers.push_back(current);
            current = inner;
            continue;
        }
        // No children: move to the next sibling, or climb until one exists.
        for (;;) {
            if (ts_tree_cursor_goto_next_sibling(&cursor)) break;
            if (callers.empty() || !ts_tree_cursor_goto_parent(&cursor)) {
                ts_tree_cursor_delete(&cursor);
                return;
            }
            current = callers.back();
            callers.pop_back();
        }
    }
}

// Walks the whole tree depth first, children in source order (pre-order), without
// recursion: visit(node, state) sees the state its parent returned (`initial` for the
// root) and returns the state the node's own children see.
template <class State, class Visit>
void walk_with_state(TSNode root, State initial, Visit&& visit) {
    if (ts_node_is_null(root)) return;
    TSTreeCursor cursor = ts_tree_cursor_new(root);
    std::vector<State> states;  // states[d]: what the children of the node at depth d see
    State current = initial;
    for (;;) {
        State inner = visit(ts_tree_cursor_current_node(&cursor), current);
        if (ts_tree_cursor_goto_first_child(&cursor)) {
            states.push_back(current);
            current = inner;
            continue;
        }
        for (;;) {
            if (ts_tree_cursor_goto_next_sibling(&cursor)) break;
            if (states.empty() || !ts_tree_cursor_goto_parent(&cursor)) {
                ts_tree_cursor_delete(&cursor);
                return;
            }
            current = states.back();
            states.pop_back();
        }
    }
}

// Plain iterative pre-order walk: visit(node) for every node.
template <class Visit>
void walk_preorder(TSNode root, Visit&& visit) {
    walk_with_caller(root, [](TSNode) { return CallerDecision::inherit(); },
                     [&](TSNode node, std::string_view) { visit(node); });
}

// The built-in tests: the callee alone, then receiver + separator + callee (or the callee
// again when there is no receiver).
bool is_builtin_call(const BuiltinSet& builtins, std::string_view callee,
                     const std::optional<std::string_view>& receiver, std::string_view separator);

}  // namespace tessaron
