// TypeScript's and JavaScript's type facts for typed call resolution: the classes,
// interfaces, functions, module-level variables, imports and call sites of one file,
// written as languages/type_facts.h describes.
#include "languages/typescript/type_facts.h"

#include <cstdint>
#include <algorithm>
#include <optional>
#include <set>
#include <unordered_set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "languages/builtins.h"
#include "languages/walk.h"

namespace tessaron {
namespace {

// Kind tests that take the absent (null) nodes optional fields give.
std::string_view kind_name(TSNode node) { return ts_node_is_null(node) ? std::string_view{} : kind_of(node); }
// Both tests answer false for a null node, so an absent optional field, such as a parameter
// without a type, can be tested directly: kind_is(field(p, "pattern"), "this") is simply false
// when there is no pattern.
bool kind_is(TSNode node, std::string_view kind) { return !ts_node_is_null(node) && is_kind(node, kind); }
// Same null rule as kind_is, over a list of kinds; the callee, parameter and pattern checks below
// depend on it.
bool kind_in(TSNode node, std::initializer_list<std::string_view> kinds) {
    return !ts_node_is_null(node) && is_any_kind(node, kinds);
}

using Bindings = std::unordered_map<std::string, std::string, BuiltinHash, std::equal_to<>>;

// What a local that holds a function, or any other value known to lead nowhere in the
// repository, is bound to: a value of a global type, which gives no edge.
constexpr std::string_view kOpaque = "t:Function";

// Arrow functions, function expressions and generator expressions only: function_declaration is
// not in this list, so declared functions reach define_function in visit, not enter_function.
bool is_function_node(TSNode node) {
    // Named nodes only: "function" is also the keyword's token.
    return kind_in(node, {"arrow_function", "function_expression", "function", "generator_function"}) &&
           ts_node_is_named(node);
}

// A type as the typed resolution reads it: a (dotted) type name, "[]" + the element type
// of an array, a set or an iterable, the value of a promise; a union's first member other
// than null and undefined (as the checker resolves a call on a union through its first
// member's signature); empty for anything else (any, unknown, object and function types).
std::string type_text(TSNode node, std::string_view source, int depth = 0) {
    // The depth cap allows 17 levels of nested type nodes (0 to 16); a deeper type or a null node
    // from an absent field reads as empty, which callers treat as "no type known".
    if (ts_node_is_null(node) || depth > 16) return {};
    const std::string_view kind = kind_name(node);
    // Wrappers are read through their first named child, so the annotation `: User` and `(User)`
    // both give "User"; a wrapper with no named child gives empty.
    if (kind == "type_annotation" || kind == "parenthesized_type" || kind == "readonly_type" ||
        kind == "asserts_annotation") {
        return ts_node_named_child_count(node) ? type_text(ts_node_named_child(node, 0), source, depth + 1)
                                               : std::string{};
    }
    // A plain name is kept as written; identifier is accepted beside type_identifier for positions
    // where the grammar gives the former.
    if (kind == "type_identifier" || kind == "identifier") return std::string(node_text(node, source));
    // Built-in keyword types are kept by their text, e.g. "string" or "number", except any,
    // unknown, void and never, which name nothing to call through and read as empty.
    if (kind == "predefined_type") {
        const std::string_view t = node_text(node, source);
        return t == "any" || t == "unknown" || t == "void" || t == "never" ? std::string{} : std::string(t);
    }
    // A dotted type is copied with all whitespace removed, so `ns .\n Model` becomes "ns.Model".
    if (kind == "nested_type_identifier") {
        std::string text;
        for (const char c : node_text(node, source))
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') text.push_back(c);
        return text;
    }
    // An array type becomes "[]" plus its element: `User[]` gives "[]User" and `User[][]` gives
    // "[][]User"; an element that reads as empty empties the whole, so `any[]` gives empty, not
    // "[]".
    if (kind == "array_type") {
        std::string element = type_text(ts_node_named_child(node, 0), source, depth + 1);
        return element.empty() ? element : "[]" + element;
    }
    // For `Promise<User>` the result is the argument's text "User", as an awaited value;
    // `Set<User>` gives "[]User"; any other generic keeps only its name, so `Map<K, V>` gives
    // "Map" and `Repo<User>` gives "Repo".
    if (kind == "generic_type") {
        const std::string name = type_text(field(node, "name"), source, depth + 1);
        const TSNode arguments = field(node, "type_arguments");
        // With no type arguments first is a null node, which type_text reads as empty, so a bare
        // `Promise` or `Array` reads as empty.
        const TSNode first = ts_node_is_null(arguments) || ts_node_named_child_count(arguments) == 0
                                 ? TSNode{}
                                 : ts_node_named_child(arguments, 0);
        if (name == "Promise" || name == "PromiseLike") return type_text(first, source, depth + 1);
        if (name == "Array" || name == "ReadonlyArray" || name == "Set" || name == "ReadonlySet" ||
            name == "Iterable" || name == "IterableIterator" || name == "AsyncIterable") {
            std::string element = ts_node_is_null(first) ? std::string{} : type_text(first, source, depth + 1);
            return element.empty() ? element : "[]" + element;
        }
        return name;
    }
    // Members are taken in written order, skipping those written exactly null or undefined: `User
    // | null` and `undefined | User` both give "User", `A | B` gives "A". Only that first member
    // is read, even when it reads as empty, so `any | User` gives empty.
    if (kind == "union_type") {
        std::string first;
        bool done = false;
        for_each_named_child(node, [&](TSNode member) {
            const std::string_view text = node_text(member, source);
            if (done || text == "null" || text == "undefined") return;
            done = true;
            first = type_text(member, source, depth + 1);
        });
        return first;
    }
    // Object, function, tuple, literal, conditional and every other type kind read as empty.
    return {};
}

// The "t:" prefix marks the text as a type, the form the value paths below use; text that is not
// valid UTF-8 is dropped. So `: User` gives "t:User" and `: any` gives empty.
std::string type_expression(TSNode node, std::string_view source) {
    std::string text = type_text(node, source);
    return text.empty() || !is_valid_utf8(text) ? std::string{} : "t:" + text;
}

// A declared type: as above, but a declared type that names nothing (a function or object
// type, any) leads nowhere in the repository rather than to the name cascade.
std::string declared_expression(TSNode annotation, std::string_view source) {
    // No annotation gives empty, not kOpaque, so callers can still fall back to an initial value
    // or, for parameters, to what callers pass.
    if (ts_node_is_null(annotation)) return {};
    // `typeof C`: the class (or function) C itself.
    const TSNode type = kind_is(annotation, "type_annotation") && ts_node_named_child_count(annotation)
                            ? ts_node_named_child(annotation, 0)
                            : annotation;
    // `: typeof Repo` gives "n:Repo", the name itself rather than an instance; only a single plain
    // identifier qualifies, so `typeof a.b` goes on to type_expression, reads as empty and becomes
    // kOpaque.
    if (kind_is(type, "type_query") && ts_node_named_child_count(type) == 1 &&
        kind_is(ts_node_named_child(type, 0), "identifier") && is_valid_utf8(node_text(ts_node_named_child(type, 0), source)))
        return "n:" + std::string(node_text(ts_node_named_child(type, 0), source));
    // An annotation that is present but names nothing, such as `: () => void` or `: any`, becomes
    // kOpaque, so the name is bound to a global type and gives no edge instead of being looked up
    // by name.
    std::string value = type_expression(annotation, source);
    return value.empty() ? std::string(kOpaque) : value;
}

// The module a string literal names, when it is readable.
std::string module_text(TSNode string, std::string_view source) {
    // A null node (an absent source field) gives empty, which every caller takes as "no module".
    if (ts_node_is_null(string)) return {};
    // Only the first string_fragment child is read, so `'./m'` gives "./m"; a literal without such
    // a child gives empty.
    const auto fragment = first_child_of_kind(string, "string_fragment");
    if (!fragment) return {};
    const std::string_view text = node_text(*fragment, source);
    return is_valid_utf8(text) ? std::string(text) : std::string{};
}

// Builds the type facts of one file in one pre-order walk. Bindings are kept per
// declaration (module-level code has its own), in source order. Imports are recorded as
// qualifiers: "MODULE" for a namespace, "MODULE#NAME" for one exported name ("default"
// for a default export), and the local name "*" for a module re-exported as a whole.
class TypeScriptTypeWalk {
public:
    // `kinds`: the node kinds visit looks at, for the grammar of the tree (none: all).
    TypeScriptTypeWalk(std::string_view source, std::span<const Symbol> symbols, TypeFacts& out, const KindSet* kinds)
        : source_(source), out_(out), kinds_(kinds), symbols_(symbols) {
        // symbol_at_ is keyed by start byte; symbol_of finds a node's symbol by its exact start,
        // so a node matches a symbol only when both begin at the same byte.
        symbol_at_ = symbol_starts(symbols);
        // Parents of method symbols are seeded as namespaces before the walk, so an object whose
        // functions the symbols give as methods becomes a type in finish_namespaces even when no
        // statement of this walk names it.
        for (const Symbol& symbol : symbols)
            if (symbol.kind == SymbolKind::Method && symbol.parent) namespaces_.insert(*symbol.parent);
    }

    // The context of a node: visit takes the state of the node's surroundings and returns the one
    // its subtree is walked with, so changes made for one node's children do not reach its
    // siblings.
    struct State {
        // Index into out_.declarations of the declaration whose body this is, which calls and
        // returns are attributed to; kNoDeclaration at module level, where it is also the key of
        // the module's own binding frame.
        std::uint32_t declaration = kNoDeclaration;
        std::uint32_t type = kNoDeclaration;  // the class whose body or member this is
        // True only for the direct members of a class body: define_class sets it and almost every
        // other visit clears it for its subtree, so a method_definition of an object literal
        // inside a method is not taken for a class member.
        bool in_class_body = false;
        bool nested = false;         // inside a function that is not the declaration itself
        bool static_member = false;  // `this` is the class, not an instance
        // Start byte of the function value a declarator or field has already turned into a
        // declaration; when enter_function meets a function starting there it fills that
        // declaration instead of nesting. UINT32_MAX means none is pending.
        std::uint32_t own_function = UINT32_MAX;  // start of the function value that is the declaration itself
    };

    // The walk hands each node the state its parent's visit returned.
    void run(TSNode root) {
        walk_with_state(root, State{}, [&](TSNode node, State state) { return visit(node, state); });
        // Runs last, as namespaces are collected from declarations anywhere in the file and
        // globals of their names are removed only once all are known.
        finish_namespaces();
    }

private:
    State visit(TSNode node, State state) {
        // Kinds outside the grammar's set are not examined, yet in_class_body is still cleared, so
        // nothing beneath an unlisted node under a class body is taken for a class member.
        if (kinds_ && !kinds_->contains(node)) {
            state.in_class_body = false;
            return state;
        }
        const std::string_view kind = kind_name(node);
        // A class expression (kind class) is read like a declaration; define_class makes no type
        // for one without a name.
        if (kind == "class_declaration" || kind == "abstract_class_declaration" || kind == "class")
            return define_class(node, state);
        if (kind == "method_definition" || kind == "public_field_definition" || kind == "abstract_method_signature")
            return define_member(node, state);
        // The assignment is read for module.exports first; its children are then walked in the
        // same declaration, so a function on its right side reaches enter_function.
        if (kind == "assignment_expression") {
            assignment(node, state);
            State inner = state;
            inner.in_class_body = false;
            return inner;
        }
        if (kind == "function_declaration" || kind == "generator_function_declaration") return define_function(node, state);
        // Containers hand on the state unchanged, which keeps in_class_body for a class body's
        // members and keeps the current declaration for statement blocks; an export_statement is
        // also read for exports before its children are walked.
        if (kind == "class_body" || kind == "statement_block" || kind == "expression_statement" ||
            kind == "export_statement" || kind == "program") {
            if (kind == "export_statement") exports(node, state);
            return state;
        }
        State inner = state;
        inner.in_class_body = false;
        // Interfaces, type aliases and enums are recorded as types; their children are still
        // walked, with in_class_body cleared.
        if (kind == "interface_declaration" || kind == "type_alias_declaration" || kind == "enum_declaration") {
            declare_type(node, kind);
            return inner;
        }
        if (kind == "import_statement") {
            import(node);
        } else if (kind == "variable_declarator") {
            return declare_variable(node, inner);
        } else if (is_function_node(node)) {
            return enter_function(node, inner);
        } else if (kind == "call_expression" || kind == "new_expression") {
            // The contexts are noted before the call is recorded and before the walk reaches the
            // arguments, so each function argument finds its context when enter_function visits
            // it.
            note_callback_contexts(node, state);
            call(node, state);
        } else if (kind == "jsx_opening_element" || kind == "jsx_self_closing_element") {
            jsx(node, state);
        } else if (kind == "return_statement") {
            // The first return of one expression directly in the declaration's body (nested is
            // false) gives its result when neither a declared return type nor an earlier return
            // set one; `return new User()` gives "n:User|()".
            if (!state.nested && state.declaration != kNoDeclaration &&
                out_.declarations[state.declaration].result.empty() && ts_node_named_child_count(node) == 1)
                out_.declarations[state.declaration].result = expression(ts_node_named_child(node, 0), state);
        } else if (kind == "for_in_statement") {
            // `for (const x of items)` binds x to an element of items ("n:items|[]" when items is
            // unbound); `for (k in obj)` binds k to nothing known, hiding any outer k; a
            // destructuring left side shadows each name it declares.
            const TSNode left = field(node, "left");
            const TSNode op = field(node, "operator");
            if (kind_is(left, "identifier")) {
                std::string over;
                if (!ts_node_is_null(op) && node_text(op, source_) == "of") {
                    over = expression(field(node, "right"), state);
                    if (!over.empty()) over += "|[]";
                }
                bind(state, node_text(left, source_), std::move(over));
            } else {
                shadow(left, state);
            }
        } else if (kind == "catch_clause") {
            // A catch parameter hides any outer binding of its names for the rest of the
            // declaration.
            shadow(field(node, "parameter"), state);
        }
        // Every other node, including ones only some branches above handle, hands on a state with
        // in_class_body cleared.
        return inner;
    }

    // ------------------------------------------------------------ declarations

    std::uint32_t symbol_of(TSNode node) const {
        // kNoDeclaration doubles as "no symbol here", so a node that starts no symbol is treated
        // as unnamed by every caller.
        const auto found = symbol_at_.find(ts_node_start_byte(node));
        return found == symbol_at_.end() ? kNoDeclaration : found->second;
    }

    // The new declaration's index is also the key of its binding frame; clearing it here makes the
    // frame exist and start empty, so binding() looks in it before the module frame.
    std::uint32_t add_declaration(std::string owner, std::string_view name, std::uint32_t symbol) {
        TypedDeclaration d;
        d.owner = std::move(owner);
        d.name = std::string(name);
        d.symbol = symbol;
        out_.declarations.push_back(std::move(d));
        const auto index = static_cast<std::uint32_t>(out_.declarations.size() - 1);
        frames_[index].clear();
        return index;
    }

    // A named class becomes a type; its children are walked with this type and in_class_body set,
    // while the declaration of the surrounding code is kept.
    State define_class(TSNode node, State state) {
        State inner = state;
        inner.in_class_body = false;
        const TSNode name = field(node, "name");
        // An unnamed class expression gets no type, and its members, seeing in_class_body false,
        // are read as object-literal methods.
        if (ts_node_is_null(name)) return inner;
        const std::string_view text = node_text(name, source_);
        if (!is_valid_utf8(text)) return inner;
        TypedType t;
        t.name = std::string(text);
        // Heritage clauses give the bases in written order; the first one is what `super` refers
        // to below.
        for_each_named_child(node, [&](TSNode heritage) {
            if (!kind_is(heritage, "class_heritage")) return;
            for_each_named_child(heritage, [&](TSNode clause) {
                if (kind_is(clause, "extends_clause")) {
                    // extends_clause holds a value expression: a (dotted) name, perhaps with type arguments.
                    std::string base = dotted(field(clause, "value"));
                    // Only a base written as a (dotted) name is kept: `extends ns.Base` gives
                    // "ns.Base", while `extends mixin(Base)` gives nothing.
                    if (!base.empty()) t.bases.push_back(std::move(base));
                } else if (kind_is(clause, "implements_clause")) {
                    for_each_named_child(clause, [&](TSNode type) {
                        std::string base = type_text(type, source_);
                        // An implemented type that reads as an array or iterable, such as
                        // `Iterable<T>` giving "[]T", is not a base and is skipped, as is one that
                        // reads as empty.
                        if (!base.empty() && base.front() != '[') t.bases.push_back(std::move(base));
                    });
                }
            });
        });
        // An abstract class is given TypeShape::Concrete; any other class keeps TypedType's
        // default shape.
        if (kind_name(node) == "abstract_class_declaration") t.shape = TypeShape::Concrete;
        out_.types.push_back(std::move(t));
        // Members find the class through this index, both as their owner name and for what `this`
        // means.
        inner.type = static_cast<std::uint32_t>(out_.types.size() - 1);
        inner.in_class_body = true;
        // The class itself, under the empty name: what `new` reaches when no constructor is declared.
        if (const std::uint32_t symbol = symbol_of(node); symbol != kNoDeclaration) add_declaration(out_.types.back().name, "", symbol);
        return inner;
    }

    // A declaration without a name, or whose name is not valid UTF-8, records nothing; an enum
    // becomes a type of shape Other with no members read.
    void declare_type(TSNode node, std::string_view kind) {
        const TSNode name = field(node, "name");
        if (ts_node_is_null(name) || !is_valid_utf8(node_text(name, source_))) return;
        TypedType t;
        t.name = std::string(node_text(name, source_));
        t.shape = TypeShape::Other;
        TSNode body{};
        if (kind == "interface_declaration") {
            t.shape = TypeShape::Interface;
            body = field(node, "body");
            // Extended interfaces become bases, with array-like types skipped as for a class's
            // implements clause.
            for_each_named_child(node, [&](TSNode clause) {
                if (!kind_is(clause, "extends_type_clause")) return;
                for_each_named_child(clause, [&](TSNode type) {
                    std::string base = type_text(type, source_);
                    if (!base.empty() && base.front() != '[') t.bases.push_back(std::move(base));
                });
            });
        } else if (kind == "type_alias_declaration") {
            // `type Point = { x: number }` is read like an interface body; any other alias records
            // its aliased type as underlying, so `type Id = string` gives "string" and `type Users
            // = User[]` gives "[]User", without the "t:" prefix.
            const TSNode value = field(node, "value");
            if (kind_is(value, "object_type")) {
                t.shape = TypeShape::Interface;
                body = value;
            } else {
                t.underlying = type_text(value, source_);
            }
        }
        // An interface's members: methods with their results, as the interface's own; properties
        // as declarations read as attributes, of their declared types (no symbol: nothing to reach).
        const std::string owner = t.name;
        for_each_named_child(body, [&](TSNode member) {
            const TSNode member_name = field(member, "name");
            if (ts_node_is_null(member_name) || !is_valid_utf8(node_text(member_name, source_))) return;
            // A method signature becomes a field named for the method whose value is its declared
            // return type, "t:"-prefixed, or empty when that names nothing: here type_expression
            // is used, not declared_expression, so no kOpaque.
            if (kind_is(member, "method_signature")) {
                t.fields.emplace_back(std::string(node_text(member_name, source_)),
                                      type_expression(field(member, "return_type"), source_));
            } else if (kind_is(member, "property_signature")) {
                // A property signature becomes a property declaration owned by the type; its
                // result is kOpaque when its declared type names nothing, empty when it has none.
                const std::uint32_t d = add_declaration(owner, node_text(member_name, source_), kNoDeclaration);
                out_.declarations[d].property = true;
                out_.declarations[d].result = declared_expression(field(member, "type"), source_);
            }
        });
        out_.types.push_back(std::move(t));
    }

    // Every member starts afresh: it is not nested in an outer function and has no function value
    // pending.
    State define_member(TSNode node, State state) {
        State inner = state;
        inner.in_class_body = false;
        inner.nested = false;
        inner.own_function = UINT32_MAX;
        const TSNode name = field(node, "name");
        // Reached for a member outside a class body (an object literal), a member of an unnamed
        // class (no type), or a member without a name field.
        if (!state.in_class_body || state.type == kNoDeclaration || ts_node_is_null(name)) {
            // A method of an object literal: a declaration when it is a symbol.
            if (const std::uint32_t symbol = symbol_of(node); symbol != kNoDeclaration && kind_is(node, "method_definition")) {
                // A method with a symbol gets its own declaration through symbol_declaration; with
                // type cleared, `this` inside it reads as empty.
                inner.declaration = symbol_declaration(symbol, state);
                inner.type = kNoDeclaration;
                parameters(field(node, "parameters"), inner, kNoDeclaration);
            }
            // A member without a symbol keeps the enclosing declaration, so its calls are recorded
            // as that declaration's.
            return inner;
        }
        const std::string_view text = node_text(name, source_);
        if (!is_valid_utf8(text)) return inner;
        bool is_static = false;
        bool getter = false;
        // Modifiers are anonymous tokens among the member's children: `static` makes `this` the
        // class itself ("n:C" rather than "n:C|()"), and `get` marks the declaration as a
        // property.
        for_each_child(node, [&](TSNode child) {
            if (ts_node_is_named(child)) return;
            const std::string_view token = node_text(child, source_);
            if (token == "static") is_static = true;
            else if (token == "get") getter = true;
        });
        inner.static_member = is_static;
        const std::string owner = out_.types[state.type].name;
        const std::uint32_t symbol = symbol_of(node);
        // An abstract method has no body: it is marked abstract with its declared result, and
        // anything beneath it is left with no declaration, so no call there is recorded.
        if (kind_is(node, "abstract_method_signature")) {
            if (symbol != kNoDeclaration) {
                const std::uint32_t d = add_declaration(owner, text, symbol);
                out_.declarations[d].abstract = true;
                out_.declarations[d].result = declared_expression(field(node, "return_type"), source_);
            }
            inner.declaration = kNoDeclaration;
            inner.nested = true;
            return inner;
        }
        // A method with a symbol becomes a declaration owned by the class; one without is nested
        // with no declaration, so its calls are dropped.
        if (kind_is(node, "method_definition")) {
            if (symbol != kNoDeclaration) {
                inner.declaration = add_declaration(owner, text, symbol);
                out_.declarations[inner.declaration].property = getter;
                out_.declarations[inner.declaration].result = declared_expression(field(node, "return_type"), source_);
            } else {
                inner.nested = true;  // a method without symbol: its calls belong to no declaration of ours
                inner.declaration = kNoDeclaration;
            }
            // Only a constructor passes the class index, so only its parameter properties become
            // fields of the class.
            parameters(field(node, "parameters"), inner, text == "constructor" ? state.type : kNoDeclaration);
            return inner;
        }
        // A field: a function value is a method; any other value is a field of the class.
        const TSNode value = field(node, "value");
        // A field initialised with a function, such as `onClick = (e: Event) => {...}`, becomes a
        // method; own_function marks the arrow so enter_function reads its parameters and result
        // into this declaration.
        if (is_function_node(value) && symbol != kNoDeclaration) {
            inner.declaration = add_declaration(owner, text, symbol);
            inner.own_function = ts_node_start_byte(value);
            return inner;
        }
        // The declared type wins; otherwise the initial value is read, so `repo = new Repo()`
        // gives the field "n:Repo|()"; with neither, the field is recorded with an empty type.
        std::string type = declared_expression(field(node, "type"), source_);
        if (type.empty() && !ts_node_is_null(value)) type = expression(value, state);
        out_.types[state.type].fields.emplace_back(std::string(text), std::move(type));
        // Calls in a field's initial value belong to the field, which no lookup finds as a method.
        if (symbol != kNoDeclaration) inner.declaration = add_declaration("#" + owner, text, symbol);
        return inner;
    }

    State define_function(TSNode node, State state) {
        State inner = state;
        inner.in_class_body = false;
        const TSNode name = field(node, "name");
        const std::uint32_t symbol = symbol_of(node);
        // At module level a named function with a symbol becomes a module-level declaration (empty
        // owner) whose parameters and declared result are read here.
        if (symbol != kNoDeclaration && state.declaration == kNoDeclaration && !ts_node_is_null(name) &&
            is_valid_utf8(node_text(name, source_))) {
            inner.declaration = add_declaration({}, node_text(name, source_), symbol);
            inner.nested = false;
            inner.type = kNoDeclaration;
            out_.declarations[inner.declaration].result = declared_expression(field(node, "return_type"), source_);
            parameters(field(node, "parameters"), inner, kNoDeclaration);
            return inner;
        }
        // A function declared inside another: local to it.
        if (symbol != kNoDeclaration && !ts_node_is_null(name) && is_valid_utf8(node_text(name, source_))) {
            inner.declaration = symbol_declaration(symbol, state);
            inner.nested = false;
            inner.type = kNoDeclaration;
            out_.declarations[inner.declaration].result = declared_expression(field(node, "return_type"), source_);
            parameters(field(node, "parameters"), inner, kNoDeclaration);
            return inner;
        }
        // A function no symbol names is bound to kOpaque in the enclosing frame, so calls of it
        // give no edge; its body is nested, with untyped parameters bound to nothing known.
        if (!ts_node_is_null(name)) bind(state, node_text(name, source_), std::string(kOpaque));
        inner.nested = true;
        parameters(field(node, "parameters"), inner, kNoDeclaration, true);
        return inner;
    }

    State enter_function(TSNode node, State state) {
        State inner = state;
        // The function value a declarator or field has already made a declaration: its parameters
        // and result fill that declaration, and own_function is reset so it matches only once.
        if (ts_node_start_byte(node) == state.own_function && state.declaration != kNoDeclaration) {
            inner.own_function = UINT32_MAX;
            TypedDeclaration& d = out_.declarations[state.declaration];
            d.result = declared_expression(field(node, "return_type"), source_);
            const TSNode single = field(node, "parameter");
            // An arrow with one bare parameter (`x => ...`) has a parameter field instead of a
            // list; as declaration 3's own parameter an untyped x is bound to "a:3:0:x".
            if (!ts_node_is_null(single)) parameter(single, {}, 0, inner, false);
            else parameters(field(node, "parameters"), inner, kNoDeclaration);
            const TSNode body = field(node, "body");
            // An expression body gives the result when no return type was declared, so `() => new
            // Repo()` gives "n:Repo|()"; a block body leaves the result to return statements.
            if (d.result.empty() && !ts_node_is_null(body) && !kind_is(body, "statement_block"))
                out_.declarations[state.declaration].result = expression(body, inner);
            return inner;
        }
        if (const std::uint32_t symbol = symbol_of(node); symbol != kNoDeclaration) {
            // A function the typed symbols name: an assigned or object member, a route
            // handler, a default export, a module's body.
            const std::string context = callback_context(node);
            inner.declaration = symbol_declaration(symbol, state);
            inner.nested = false;
            inner.type = kNoDeclaration;
            inner.own_function = UINT32_MAX;
            TypedDeclaration& d = out_.declarations[inner.declaration];
            d.result = declared_expression(field(node, "return_type"), source_);
            const TSNode single = field(node, "parameter");
            if (!ts_node_is_null(single)) parameter(single, {}, 0, inner, false);
            else parameters(field(node, "parameters"), inner, kNoDeclaration);
            module_parameters(node, inner);
            const TSNode body = field(node, "body");
            if (out_.declarations[inner.declaration].result.empty() && !ts_node_is_null(body) && !kind_is(body, "statement_block"))
                out_.declarations[inner.declaration].result = expression(body, inner);
            return inner;
        }
        // A function without a symbol stays in the enclosing declaration: its calls are the
        // encloser's. Its untyped parameters take the noted context: in `items.map(x => x.save())`
        // x is bound to "n:items|[]".
        inner.nested = true;
        const std::string context = callback_context(node);
        const TSNode single = field(node, "parameter");
        if (!ts_node_is_null(single)) parameter(single, {}, 0, inner, true, context);
        else parameters(field(node, "parameters"), inner, kNoDeclaration, true, context);
        return inner;
    }

    // Functions passed as arguments of a call, by their start: "CALLEE|@K:" for argument K,
    // what their parameters receive being read from the callee's declaration; the first
    // argument of an array's element method (map, filter, ...): "ARRAY|[]", the type of its
    // first parameter. Noted when the call is visited, before its arguments.
    void note_callback_contexts(TSNode call, const State& state) {
        // A new_expression names its callee "constructor", a call "function"; only a plain or
        // member callee with a parenthesised argument list is considered, so `obj[k](...)` and
        // tagged templates note nothing.
        const TSNode callee = field(call, kind_is(call, "new_expression") ? "constructor" : "function");
        const TSNode arguments = field(call, "arguments");
        if (!kind_in(callee, {"identifier", "member_expression"}) || !kind_is(arguments, "arguments")) return;
        std::uint32_t position = 0;
        // Computed lazily at the first function argument that needs it, then reused for later
        // ones.
        std::string value;  // the callee's expression, made at the first function argument
        for_each_named_child(arguments, [&](TSNode argument) {
            const std::uint32_t k = position++;
            if (!is_function_node(argument)) return;
            // An array's methods pass their callback the array's elements first.
            static const BuiltinSet element_methods{"map",  "filter",    "forEach", "some",     "every",
                                                    "find", "findIndex", "flatMap", "findLast", "findLastIndex"};
            // Only the first argument of one of these methods called on a member takes the element
            // context; a function in any other position falls through to the callee's argument
            // slot.
            if (k == 0 && kind_is(callee, "member_expression") &&
                element_methods.contains(node_text(field(callee, "property"), source_))) {
                std::string array = expression(field(callee, "object"), state);
                // An array reading as empty or as kOpaque gives no context, leaving the callback's
                // first parameter unbound.
                if (!array.empty() && array != kOpaque) contexts_.insert_or_assign(ts_node_start_byte(argument), array + "|[]");
                return;
            }
            if (value.empty()) value = expression(callee, state);
            if (value.empty() || value == kOpaque) return;
            // With router bound to "t:Router", `router.get('/x', (req) => ...)` notes
            // "t:Router|.get|@1:" at the arrow's start; its first parameter then becomes
            // "t:Router|.get|@1:0".
            contexts_.insert_or_assign(ts_node_start_byte(argument), value + "|@" + std::to_string(k) + ":");
        });
    }

    // A context is erased once read, so contexts_ holds only those of functions not yet entered.
    std::string callback_context(TSNode function) {
        const auto found = contexts_.find(ts_node_start_byte(function));
        if (found == contexts_.end()) return {};
        std::string context = std::move(found->second);
        contexts_.erase(found);
        return context;
    }

    // The function type a parameter is declared with, through parentheses and optional unions.
    static TSNode function_type(TSNode annotation, int depth = 0) {
        // The depth cap allows 9 levels; for `cb?: ((e: Event) => void) | undefined` the result is
        // the function_type inside the parentheses, taken from the first union member that yields
        // one.
        if (ts_node_is_null(annotation) || depth > 8) return TSNode{};
        if (kind_is(annotation, "function_type")) return annotation;
        if (kind_in(annotation, {"type_annotation", "parenthesized_type"}) && ts_node_named_child_count(annotation))
            return function_type(ts_node_named_child(annotation, 0), depth + 1);
        if (kind_is(annotation, "union_type")) {
            TSNode found{};
            for_each_named_child(annotation, [&](TSNode member) {
                if (ts_node_is_null(found)) found = function_type(member, depth + 1);
            });
            return found;
        }
        return TSNode{};
    }

    // "K:I:TYPE" for each typed parameter I of a function-typed parameter K of the declaration.
    void note_callback(TSNode annotation, std::uint32_t position, const State& state) {
        // Only parameters of a declaration are noted; a parameter whose type is no function type
        // adds nothing.
        if (state.declaration == kNoDeclaration) return;
        const TSNode type = function_type(annotation);
        if (ts_node_is_null(type)) return;
        std::uint32_t index = 0;
        // `on(name: string, cb: (e: Event, n: number) => void)` adds "1:0:Event" and "1:1:number";
        // an untyped callback parameter adds nothing but still counts for the index, while a
        // `this` parameter is neither noted nor counted.
        for_each_named_child(field(type, "parameters"), [&](TSNode p) {
            if (kind_is(field(p, "pattern"), "this")) return;
            const std::string text = type_text(field(p, "type"), source_);
            if (!text.empty() && is_valid_utf8(text))
                out_.declarations[state.declaration].callbacks.push_back(std::to_string(position) + ":" +
                                                                         std::to_string(index) + ":" + text);
            ++index;
        });
    }

    // Parameters: typed ones bound to their type; an untyped one of the declaration itself to
    // what its callers pass ("a:" step), of a nested function to nothing. A constructor's
    // parameter properties (`private readonly x: T`) become fields of `type`.
    void parameters(TSNode list, const State& state, std::uint32_t type, bool nested = false,
                    const std::string& context = {}) {
        std::uint32_t position = 0;
        for_each_named_child(list, [&](TSNode p) {
            // Other children of the list, such as bare JavaScript identifiers and patterns, are
            // bound with no declared type but still take their position.
            if (kind_in(p, {"required_parameter", "optional_parameter"})) {
                const TSNode pattern = field(p, "pattern");
                // A `this: T` pseudo-parameter takes no position, as callers pass no argument for
                // it.
                if (kind_is(pattern, "this")) return;
                bool property = false;
                // Any accessibility, readonly or override modifier marks a parameter property:
                // `constructor(private repo: Repo)` adds the field repo of "t:Repo". Only an
                // identifier with a declared type becomes a field.
                for_each_child(p, [&](TSNode child) {
                    if (kind_in(child, {"accessibility_modifier", "readonly", "override_modifier"})) property = true;
                });
                std::string value = declared_expression(field(p, "type"), source_);
                if (property && type != kNoDeclaration && kind_is(pattern, "identifier") && !value.empty())
                    out_.types[type].fields.emplace_back(std::string(node_text(pattern, source_)), value);
                // Callback types are noted only for the declaration's own parameters, not for
                // those of nested functions.
                if (!nested) note_callback(field(p, "type"), position, state);
                parameter(pattern, std::move(value), position++, state, nested, context);
            } else {
                parameter(p, {}, position++, state, nested, context);
            }
        });
    }

    void parameter(TSNode pattern, std::string value, std::uint32_t position, const State& state, bool nested,
                   const std::string& context = {}) {
        // A default value is looked through, so `user = guest` binds user as if it were written
        // alone; the default gives no type.
        if (kind_is(pattern, "assignment_pattern")) pattern = field(pattern, "left");
        // Destructured parameters bind each of their names to nothing known rather than to a part
        // of the argument.
        if (!kind_is(pattern, "identifier")) {
            shadow(pattern, state);
            return;
        }
        const std::string_view name = node_text(pattern, source_);
        // An untyped parameter of the declaration itself becomes "a:D:P:NAME", its declaration
        // index, position and name: the second parameter user of declaration 4 is "a:4:1:user".
        if (value.empty() && !nested && state.declaration != kNoDeclaration && is_valid_utf8(name))
            value = "a:" + std::to_string(state.declaration) + ":" + std::to_string(position) + ":" + std::string(name);
        // A context ending in ':' (an argument slot of a callee) gets the position appended; an
        // element context ("...|[]") applies to the first parameter only, so the index in `map((x,
        // i) => ...)` stays unbound.
        if (value.empty() && nested && !context.empty()) {
            if (context.back() == ':') value = context + std::to_string(position);
            else if (position == 0) value = context;
        }
        // An empty value is bound as well: it hides any module-level binding of the same name.
        bind(state, name, std::move(value));
    }

    // Every name a destructuring pattern declares, bound to nothing known.
    void shadow(TSNode pattern, const State& state, int depth = 0) {
        // The depth cap stops at 33 levels of nested patterns.
        if (ts_node_is_null(pattern) || depth > 32) return;
        if (kind_in(pattern, {"identifier", "shorthand_property_identifier_pattern"})) {
            bind(state, node_text(pattern, source_), {});
            return;
        }
        for_each_named_child(pattern, [&](TSNode child) {
            // Type annotations and property keys are skipped so only declared names are bound: in
            // `{a: b}` only b is bound.
            if (!kind_in(child, {"type_annotation", "property_identifier"})) shadow(child, state, depth + 1);
        });
    }

    State declare_variable(TSNode node, State state) {
        const TSNode name = field(node, "name");
        const TSNode value = field(node, "value");
        // `const x = require('./m')` and `const {a} = require('./m')`: imports.
        if (kind_is(value, "call_expression") && node_text(field(value, "function"), source_) == "require") {
            const TSNode arguments = field(value, "arguments");
            const std::string module = ts_node_named_child_count(arguments) == 1
                                           ? module_text(ts_node_named_child(arguments, 0), source_)
                                           : std::string{};
            // Inside a function, or when the argument is not one readable string, the declarator
            // is read as an ordinary variable below.
            if (!module.empty() && state.declaration == kNoDeclaration) {
                if (kind_is(name, "identifier")) {
                    out_.qualifiers.emplace_back(std::string(node_text(name, source_)), module);
                    return state;
                }
                if (kind_is(name, "object_pattern")) {
                    for_each_named_child(name, [&](TSNode p) {
                        if (kind_is(p, "shorthand_property_identifier_pattern"))
                            out_.qualifiers.emplace_back(std::string(node_text(p, source_)),
                                                         module + "#" + std::string(node_text(p, source_)));
                    });
                    return state;
                }
            }
        }
        // Destructuring binds each name to the member of the value it takes; see destructure.
        if (kind_is(name, "object_pattern")) {
            destructure(name, expression(value, state), state);
            return state;
        }
        if (!kind_is(name, "identifier")) {
            shadow(name, state);
            return state;
        }
        const std::string_view text = node_text(name, source_);
        if (!is_valid_utf8(text)) return state;
        State inner = state;
        if (is_function_node(value)) {
            const std::uint32_t symbol = symbol_of(node);
            // At module level, `const f = () => ...` with a symbol becomes a module-level
            // declaration named f; own_function lets enter_function read the arrow's parameters
            // and result into it.
            if (symbol != kNoDeclaration && state.declaration == kNoDeclaration) {
                inner.declaration = add_declaration({}, text, symbol);
                inner.own_function = ts_node_start_byte(value);
                inner.nested = false;
                inner.type = kNoDeclaration;
                return inner;
            }
            // Inside a function, a function-valued local with a symbol becomes a local declaration
            // that sees its encloser's names.
            if (symbol != kNoDeclaration) {
                inner.declaration = symbol_declaration(symbol, state);
                inner.own_function = ts_node_start_byte(value);
                inner.nested = false;
                inner.type = kNoDeclaration;
                return inner;
            }
            // A function value no symbol names is bound to kOpaque, so calls of it give no edge.
            bind(state, text, std::string(kOpaque));
            return inner;
        }
        if (const std::uint32_t symbol = symbol_of(node); symbol != kNoDeclaration && state.declaration == kNoDeclaration) {
            // `const X = wrapper(() => ...)`: X is the wrapped function.
            TSNode wrapped = value;
            // Follows the last argument of up to 8 nested calls: `const H = memo(forwardRef((p, r)
            // => ...))` reaches the arrow in two steps, making it H's declaration.
            for (int i = 0; i < 8 && kind_is(wrapped, "call_expression"); ++i) {
                const TSNode arguments = field(wrapped, "arguments");
                const std::uint32_t count = ts_node_is_null(arguments) ? 0 : ts_node_named_child_count(arguments);
                wrapped = count ? ts_node_named_child(arguments, count - 1) : TSNode{};
            }
            if (is_function_node(wrapped)) {
                inner.declaration = add_declaration({}, text, symbol);
                inner.own_function = ts_node_start_byte(wrapped);
                inner.nested = false;
                inner.type = kNoDeclaration;
                return inner;
            }
        }
        if (state.declaration == kNoDeclaration) {
            // An object whose members are functions, or the module's exports under a name.
            const std::string_view value_text = node_text(value, source_);
            // `const api = module.exports` makes api a namespace and publishes module.exports as
            // "n:api"; any name already a namespace is bound to itself, "n:api", instead of to its
            // initial value.
            const bool exports = value_text == "module.exports" || value_text == "exports";
            if (exports) {
                namespaces_.insert(std::string(text));
                out_.globals.emplace_back("module.exports", "n:" + std::string(text));
            }
            if (exports || namespaces_.contains(text)) {
                bind(state, text, "n:" + std::string(text));
                return inner;
            }
        }
        // Otherwise the declared type wins over the value: `const r: Repo = make()` gives "t:Repo"
        // and `const r = new Repo()` gives "n:Repo|()". Module-level names with a known value are
        // also published as globals.
        std::string v = declared_expression(field(node, "type"), source_);
        if (v.empty()) v = expression(value, state);
        if (state.declaration == kNoDeclaration && !v.empty()) out_.globals.emplace_back(std::string(text), v);
        bind(state, text, std::move(v));
        return inner;
    }

    // `const {a, b: c} = value`: each name bound to the member of the value it takes.
    void destructure(TSNode pattern, const std::string& value, const State& state) {
        // With ctx bound to "t:Ctx", `const {repo, db: conn} = ctx` binds repo to "t:Ctx|.repo"
        // and conn to "t:Ctx|.db"; a value reading as empty binds both to nothing known. Rest
        // elements and nested patterns are shadowed.
        for_each_named_child(pattern, [&](TSNode p) {
            if (kind_is(p, "shorthand_property_identifier_pattern")) {
                const std::string_view name = node_text(p, source_);
                bind(state, name, value.empty() ? std::string{} : value + "|." + std::string(name));
            } else if (kind_is(p, "pair_pattern") && kind_is(field(p, "key"), "property_identifier") &&
                       kind_is(field(p, "value"), "identifier")) {
                const std::string_view key = node_text(field(p, "key"), source_);
                bind(state, node_text(field(p, "value"), source_),
                     value.empty() ? std::string{} : value + "|." + std::string(key));
            } else {
                shadow(p, state);
            }
        });
    }

    // ------------------------------------------------------------ modules

    void import(TSNode node) {
        // An import whose source string is absent or unreadable is tried as the `import x =
        // require(...)` form.
        const std::string module = module_text(field(node, "source"), source_);
        if (module.empty()) {
            // import x = require('./m')
            const auto clause = first_child_of_kind(node, "import_require_clause");
            if (!clause) return;
            const auto local = first_child_of_kind(*clause, "identifier");
            const std::string required = module_text(field(*clause, "source"), source_);
            if (local && !required.empty()) out_.qualifiers.emplace_back(std::string(node_text(*local, source_)), required);
            return;
        }
        const auto clause = first_child_of_kind(node, "import_clause");
        if (!clause) return;
        // `import D, * as NS, {a as b} from './m'` records D for "./m#default", NS for "./m" and b
        // for "./m#a"; a specifier whose names are not valid UTF-8 is skipped.
        for_each_named_child(*clause, [&](TSNode part) {
            if (kind_is(part, "identifier")) {
                out_.qualifiers.emplace_back(std::string(node_text(part, source_)), module + "#default");
            } else if (kind_is(part, "namespace_import")) {
                if (const auto local = first_child_of_kind(part, "identifier"))
                    out_.qualifiers.emplace_back(std::string(node_text(*local, source_)), module);
            } else if (kind_is(part, "named_imports")) {
                for_each_named_child(part, [&](TSNode item) {
                    if (!kind_is(item, "import_specifier")) return;
                    const TSNode imported = field(item, "name");
                    const TSNode alias = field(item, "alias");
                    const std::string_view local = node_text(ts_node_is_null(alias) ? imported : alias, source_);
                    if (!local.empty() && is_valid_utf8(local) && is_valid_utf8(node_text(imported, source_)))
                        out_.qualifiers.emplace_back(std::string(local),
                                                     module + "#" + std::string(node_text(imported, source_)));
                });
            }
        });
    }

    // Re-exports (`export {a as b} from './m'`, `export * from './m'`), export lists and
    // default exports of a name.
    void exports(TSNode node, const State& state) {
        // Exports are read only outside every declaration.
        if (state.declaration != kNoDeclaration) return;
        const std::string module = module_text(field(node, "source"), source_);
        bool listed = false;
        for_each_named_child(node, [&](TSNode part) {
            // With a source, each item is a re-export: `export {a as b} from './m'` records b for
            // "./m#a". Without one, `export {a as b}` publishes b as "n:a"; an item not renamed
            // adds nothing, being the module's own name already.
            if (kind_is(part, "export_clause")) {
                listed = true;
                for_each_named_child(part, [&](TSNode item) {
                    const TSNode inner_name = field(item, "name");
                    const TSNode alias = field(item, "alias");
                    const std::string_view local = node_text(ts_node_is_null(alias) ? inner_name : alias, source_);
                    const std::string_view original = node_text(inner_name, source_);
                    if (local.empty() || !is_valid_utf8(local) || !is_valid_utf8(original)) return;
                    if (!module.empty()) out_.qualifiers.emplace_back(std::string(local), module + "#" + std::string(original));
                    else if (local != original) out_.globals.emplace_back(std::string(local), "n:" + std::string(original));
                });
            } else if (kind_is(part, "namespace_export") && !module.empty()) {
                // `export * as ns from './m'` records ns for the namespace "./m".
                listed = true;
                if (const auto local = first_child_of_kind(part, "identifier"))
                    out_.qualifiers.emplace_back(std::string(node_text(*local, source_)), module);
            }
        });
        // A source with neither clause is `export * from './m'`: the "*" qualifier makes the
        // module's missing names be searched in './m'.
        if (!module.empty() && !listed) {
            out_.qualifiers.emplace_back("*", module);
            return;
        }
        // export default NAME, or a default-exported named declaration.
        bool is_default = false;
        // The anonymous `default` token tells a default export from a plain `export class ...`.
        for_each_child(node, [&](TSNode child) {
            if (!ts_node_is_named(child) && node_text(child, source_) == "default") is_default = true;
        });
        if (!is_default) return;
        const TSNode value = field(node, "value");
        const TSNode declaration = field(node, "declaration");
        std::string_view name;
        // `export default Repo` and `export default class Repo {}` both publish default as
        // "n:Repo"; an anonymous default export publishes nothing.
        if (kind_is(value, "identifier")) name = node_text(value, source_);
        else if (!ts_node_is_null(declaration) && !ts_node_is_null(field(declaration, "name")))
            name = node_text(field(declaration, "name"), source_);
        if (!name.empty() && is_valid_utf8(name)) out_.globals.emplace_back("default", "n:" + std::string(name));
    }

    // ------------------------------------------------------------ values

    void bind(const State& state, std::string_view name, std::string value) {
        // A later binding of the same name in the same frame replaces the earlier, so each lookup
        // sees the latest binding in source order.
        frames_[state.declaration].insert_or_assign(std::string(name), std::move(value));
    }

    const std::string* binding(const State& state, std::string_view name) const {
        // The declaration's own frame is searched first, then the module frame; at module level
        // both are one frame, searched once. A local function sees outer locals only through the
        // copy symbol_declaration gives it.
        for (const std::uint32_t frame : {state.declaration, kNoDeclaration}) {
            const auto f = frames_.find(frame);
            if (f == frames_.end()) continue;
            if (const auto b = f->second.find(name); b != f->second.end()) return &b->second;
            if (frame == kNoDeclaration) break;
        }
        return nullptr;
    }

    // A dotted name (a.b.c) as text, type arguments left out; empty for anything else.
    std::string dotted(TSNode node, int depth = 0) {
        // The depth cap allows 33 levels: `ns.Base` gives "ns.Base", while a call, subscript or
        // any other expression gives empty.
        if (ts_node_is_null(node) || depth > 32) return {};
        if (kind_in(node, {"identifier", "type_identifier"})) return std::string(node_text(node, source_));
        if (kind_is(node, "member_expression")) {
            std::string object = dotted(field(node, "object"), depth + 1);
            const TSNode property = field(node, "property");
            if (object.empty() || ts_node_is_null(property)) return {};
            return object + "." + std::string(node_text(property, source_));
        }
        return {};
    }

    std::string this_value(const State& state) const {
        // In an instance member `this` stands for a constructed instance, "n:C|()"; in a static
        // member for the class "n:C"; outside a class it is empty.
        if (state.type == kNoDeclaration) return {};
        const std::string& name = out_.types[state.type].name;
        return state.static_member ? "n:" + name : "n:" + name + "|()";
    }

    // The value is a path of '|'-separated steps: "n:NAME" a name, "t:TYPE" a type, "|.m" a
    // member, "|()" a call's result, "|[]" an element. In class C, `this.repo.find(id)[0]` gives
    // "n:C|()|.repo|.find|()|[]". The depth cap allows 25 levels.
    std::string expression(TSNode node, const State& state, int depth = 0) {
        if (ts_node_is_null(node) || depth > 24) return {};
        const std::string_view kind = kind_name(node);
        if (kind == "identifier") {
            const std::string_view text = node_text(node, source_);
            if (!is_valid_utf8(text)) return {};
            // A bound name gives its binding, even an empty one; an unbound name gives "n:NAME",
            // left to the resolver to look up.
            if (const std::string* b = binding(state, text)) return *b;
            return "n:" + std::string(text);
        }
        if (kind == "this") return this_value(state);
        if (kind == "super") {
            // `super` is the first base as a type; without a class or a base it reads as empty.
            if (state.type == kNoDeclaration || out_.types[state.type].bases.empty()) return {};
            return "t:" + out_.types[state.type].bases.front();
        }
        if (kind == "member_expression") {
            const std::string_view object_text = node_text(field(node, "object"), source_);
            // `exports.f` and `module.exports.f` name the module's own f, "n:f".
            if ((object_text == "exports" || object_text == "module.exports") &&
                is_valid_utf8(node_text(field(node, "property"), source_)))
                return "n:" + std::string(node_text(field(node, "property"), source_));
            std::string object = expression(field(node, "object"), state, depth + 1);
            const TSNode property = field(node, "property");
            if (object.empty() || ts_node_is_null(property) || !is_valid_utf8(node_text(property, source_))) return {};
            return object + "|." + std::string(node_text(property, source_));
        }
        if (kind == "call_expression") {
            const TSNode function = field(node, "function");
            // A call of anything but a name or member, such as an immediately invoked function or
            // `a[k]()`, reads as empty.
            if (!kind_in(function, {"identifier", "member_expression"})) return {};
            std::string called = expression(function, state, depth + 1);
            return called.empty() ? called : called + "|()";
        }
        if (kind == "new_expression") {
            std::string called = expression(field(node, "constructor"), state, depth + 1);
            return called.empty() ? called : called + "|()";
        }
        if (kind == "subscript_expression") {
            std::string value = expression(field(node, "object"), state, depth + 1);
            return value.empty() ? value : value + "|[]";
        }
        if (kind == "as_expression" || kind == "type_assertion") {
            // `x as const` keeps the value; a cast to a type that names nothing leads nowhere.
            if (ts_node_named_child_count(node) < 2) return expression(ts_node_named_child(node, 0), state, depth + 1);
            // `x as Repo` gives "t:Repo" and `x as any` kOpaque; the older `<Repo>x` form takes
            // its type from the type_arguments child.
            const TSNode type = kind == "as_expression" ? ts_node_named_child(node, ts_node_named_child_count(node) - 1)
                                                        : first_child_of_kind(node, "type_arguments").value_or(TSNode{});
            TSNode inner_type = type;
            if (kind_is(type, "type_arguments") && ts_node_named_child_count(type)) inner_type = ts_node_named_child(type, 0);
            std::string t = type_expression(inner_type, source_);
            return t.empty() ? std::string(kOpaque) : t;
        }
        if (kind == "await_expression" || kind == "parenthesized_expression" || kind == "non_null_expression" ||
            kind == "satisfies_expression") {
            return ts_node_named_child_count(node) ? expression(ts_node_named_child(node, 0), state, depth + 1)
                                                   : std::string{};
        }
        // Literals are values of global types, which lead outside the repository.
        if (kind == "string" || kind == "template_string") return "t:string";
        if (kind == "number") return "t:number";
        if (kind == "true" || kind == "false") return "t:boolean";
        if (kind == "array") return "t:Array";
        if (kind == "regex") return "t:RegExp";
        // A function value leads nowhere in the repository; anything else reads as empty.
        if (is_function_node(node)) return std::string(kOpaque);
        return {};
    }


    // ------------------------------------------------------------ typed-only symbols

    // The declaration of a symbol the typed mode adds: a member of its parent when it is a
    // method, local to the enclosing declaration when it is a function with a parent, else
    // a name of the module.
    std::uint32_t symbol_declaration(std::uint32_t symbol, const State& state) {
        // A method symbol with parent "api" becomes a declaration owned by api. A function symbol
        // with a parent met inside a declaration is marked local, copies its encloser's frame as
        // it stands at this point, and is bound there as "d:N", N its index, so lookups in the
        // encloser find it before any module name.
        const Symbol& s = symbols_[symbol];
        const bool member = s.kind == SymbolKind::Method && s.parent;
        const std::uint32_t d = add_declaration(member ? *s.parent : std::string{}, s.name, symbol);
        if (!member && s.parent && state.declaration != kNoDeclaration) {
            out_.declarations[d].local = true;
            // It sees the names of the function it is declared in.
            frames_[d] = frames_[state.declaration];
            bind(state, s.name, "d:" + std::to_string(d));
        }
        return d;
    }

    // The parameters of a module's body: `module.exports = function (User) { User.f = ... }`
    // (User is the module that calls it, which these functions augment) and
    // `define(["./a", "b"], function (a, b) {...})` (each the module of its dependency).
    void module_parameters(TSNode function, const State& inner) {
        const TSNode parent = ts_node_parent(function);
        std::vector<std::string> dependencies;
        bool amd = false;
        // For `define([...], function (a, b) {...})`, and the same form of require, the array's
        // items give each parameter's dependency; an item that is not a readable string leaves an
        // empty entry, so positions still line up.
        if (kind_is(parent, "arguments")) {
            const TSNode call = ts_node_parent(parent);
            const std::string_view callee = node_text(field(call, "function"), source_);
            const TSNode first = ts_node_named_child_count(parent) ? ts_node_named_child(parent, 0) : TSNode{};
            if ((callee == "define" || callee == "require") && kind_is(first, "array")) {
                amd = true;
                for_each_named_child(first, [&](TSNode item) { dependencies.push_back(module_text(item, source_)); });
            }
        } else if (!kind_is(parent, "assignment_expression") || node_text(field(parent, "left"), source_) != "module.exports") {
            return;
        }
        std::uint32_t position = 0;
        for_each_named_child(field(function, "parameters"), [&](TSNode p) {
            const std::uint32_t k = position++;
            TSNode pattern = kind_in(p, {"required_parameter", "optional_parameter"}) ? field(p, "pattern") : p;
            if (!kind_is(pattern, "identifier")) return;
            const std::string name(node_text(pattern, source_));
            if (!is_valid_utf8(name)) return;
            if (amd) {
                // `define(['./a'], function (a) {...})` records a for the namespace "./a" and
                // binds a to "n:a"; a parameter beyond the list or with an unreadable dependency
                // stays as bound before.
                if (k < dependencies.size() && !dependencies[k].empty()) {
                    out_.qualifiers.emplace_back(name, dependencies[k]);
                    bind(inner, name, "n:" + name);
                }
            } else if (namespaces_.contains(name)) {
                out_.qualifiers.emplace_back("=" + name, std::string{});
                bind(inner, name, "n:" + name);
            }
        });
        // The module's exports are published as this function's symbol name.
        if (!amd) out_.globals.emplace_back("module.exports", "n:" + symbols_[out_.declarations[inner.declaration].symbol].name);
    }

    // `module.exports = X`, `module.exports = {a, b: f}`.
    void assignment(TSNode node, const State& state) {
        // At module level only: `module.exports = Repo` publishes module.exports as "n:Repo", and
        // `module.exports = {find: repo.find}` publishes find as "n:repo|.find"; a pair whose key
        // and value read the same, such as `{find: find}`, is skipped.
        if (state.declaration != kNoDeclaration) return;
        const TSNode left = field(node, "left");
        const TSNode right = field(node, "right");
        const std::string_view target = node_text(left, source_);
        if (target != "module.exports" && target != "exports") return;
        if (kind_is(right, "identifier") && is_valid_utf8(node_text(right, source_))) {
            out_.globals.emplace_back("module.exports", "n:" + std::string(node_text(right, source_)));
        } else if (kind_is(right, "object")) {
            for_each_named_child(right, [&](TSNode pair) {
                if (!kind_is(pair, "pair")) return;
                const TSNode key = field(pair, "key");
                const TSNode value = field(pair, "value");
                if (kind_is(key, "property_identifier") && kind_in(value, {"identifier", "member_expression"}) &&
                    node_text(key, source_) != node_text(value, source_)) {
                    std::string v = expression(value, state);
                    if (!v.empty() && is_valid_utf8(node_text(key, source_)))
                        out_.globals.emplace_back(std::string(node_text(key, source_)), std::move(v));
                }
            });
        }
    }

    // Objects that hold functions (`X.f = function`, `const api = { get() {} }`) are types of
    // the module, under their own name, whose methods those functions are.
    void finish_namespaces() {
        // Names already declared as types are not added again; each new namespace becomes a bare
        // type of its own name, and globals of those names are erased so the name resolves to the
        // type rather than to a variable's value.
        std::unordered_set<std::string> declared;
        for (const TypedType& t : out_.types) declared.insert(t.name);
        std::vector<std::string> added;
        for (const TypedDeclaration& d : out_.declarations)
            if (!d.owner.empty() && d.owner.front() != '#' && namespaces_.contains(d.owner) && declared.insert(d.owner).second)
                added.push_back(d.owner);
        for (const std::string& name : namespaces_)
            if (declared.insert(name).second) added.push_back(name);
        if (added.empty()) return;
        // Sorted so each global's name can be found by binary search.
        std::sort(added.begin(), added.end());
        std::erase_if(out_.globals, [&](const auto& global) {
            return std::binary_search(added.begin(), added.end(), global.first);
        });
        for (const std::string& name : added) {
            TypedType t;
            t.name = name;
            out_.types.push_back(std::move(t));
        }
    }

    // ------------------------------------------------------------ calls

    void call(TSNode node, const State& state) {
        // Calls at module level are not recorded: only calls within a declaration can be a
        // caller's.
        if (state.declaration == kNoDeclaration) return;
        TypedCall c;
        c.caller = state.declaration;
        c.line = line_of(node);
        c.start_byte = ts_node_start_byte(node);
        TSNode arguments = field(node, "arguments");
        const bool construction = kind_is(node, "new_expression");
        const TSNode function = field(node, construction ? "constructor" : "function");
        // `super(x)` targets "t:Base|.constructor" for the first base; in a class with no base, or
        // outside a class, nothing is recorded.
        if (kind_is(function, "super")) {
            // super(...): the base class's constructor.
            if (state.type == kNoDeclaration || out_.types[state.type].bases.empty()) return;
            c.callee = "constructor";
            c.target = "t:" + out_.types[state.type].bases.front() + "|.constructor";
            c.has_receiver = true;
        } else {
            const auto target = typescript_call_target(node, source_);
            // A call with no target, or one found among the shared built-in calls, is not
            // recorded, and its function arguments are then not recorded as references either.
            if (!target || is_builtin_call(typescript_builtin_calls(), target->callee, target->receiver, ".")) return;
            c.callee = std::string(target->callee);
            if (target->receiver) c.receiver = std::string(*target->receiver);
            if (kind_is(function, "member_expression")) {
                const std::string_view object_text = node_text(field(function, "object"), source_);
                if (object_text == "exports" || object_text == "module.exports") {
                    // `exports.f()` calls the module's own f, "n:f".
                    c.target = "n:" + c.callee;  // exports.f(): the module's own f
                } else {
                    // With repo bound to "t:Repo", `repo.find(x)` targets "t:Repo|.find"; an
                    // object reading as empty leaves the target empty, which resolve_call in
                    // resolution takes as a built-in call when the method name is one.
                    const std::string object = expression(field(function, "object"), state);
                    c.target = object.empty() ? object : object + "|." + c.callee;
                }
                c.has_receiver = true;
            } else if (kind_in(function, {"identifier", "type_identifier"})) {
                // A plain callee gives its binding or "n:NAME"; any other callee leaves the target
                // empty.
                c.target = expression(function, state);
            }
        }
        // A callee or receiver that is not valid UTF-8 drops the whole call.
        if (c.callee.empty() || !is_valid_utf8(c.callee) || !is_valid_utf8(c.receiver)) return;
        // Functions and methods passed as arguments, by position.
        std::uint32_t position = 0;
        // Each argument is offered as a reference with its position's parameter; the references go
        // into out_.calls before the call itself.
        for_each_named_child(arguments, [&](TSNode argument) {
            reference(argument, positional_parameter(position++), state);
        });
        out_.calls.push_back(std::move(c));
    }

    // A function or method passed as a value.
    void reference(TSNode argument, std::string parameter, const State& state) {
        // Only names and member accesses are references: `save` gives the name save, `this.save`
        // gives save, each with its value path as target.
        if (!kind_in(argument, {"identifier", "member_expression"})) return;
        std::string target = expression(argument, state);
        const std::string_view name = kind_is(argument, "identifier") ? node_text(argument, source_)
                                                                       : node_text(field(argument, "property"), source_);
        if (target.empty() || name.empty() || !is_valid_utf8(name)) return;
        out_.calls.push_back(
            typed_reference(std::string(name), std::move(target), state.declaration, line_of(argument), std::move(parameter)));
    }

    // <Component attr={handler} />: a call of the component, handlers passed as values.
    void jsx(TSNode node, const State& state) {
        // JSX outside a declaration records nothing, like calls.
        if (state.declaration == kNoDeclaration) return;
        const TSNode name = field(node, "name");
        for_each_named_child(node, [&](TSNode attribute) {
            if (!kind_is(attribute, "jsx_attribute")) return;
            const auto key = first_child_of_kind(attribute, "property_identifier");
            const auto value = first_child_of_kind(attribute, "jsx_expression");
            // An attribute holding one expression passes it by attribute name: `<Button
            // onClick={this.save} />` records save passed as onClick.
            if (key && value && ts_node_named_child_count(*value) == 1)
                reference(ts_node_named_child(*value, 0), std::string(node_text(*key, source_)), state);
        });
        std::string_view callee;
        if (kind_is(name, "identifier")) callee = node_text(name, source_);
        else if (kind_is(name, "member_expression")) callee = node_text(field(name, "property"), source_);
        // Lower-case names are the host's elements, not components.
        if (callee.empty() || !is_valid_utf8(callee) || !(callee.front() >= 'A' && callee.front() <= 'Z')) return;
        TypedCall c;
        c.caller = state.declaration;
        c.line = line_of(node);
        c.start_byte = ts_node_start_byte(node);
        c.callee = std::string(callee);
        c.target = expression(name, state);
        // kJsxElement marks the call so resolve_call in resolution can give no edge when the
        // component's value is unknown.
        c.parameter = std::string(kJsxElement);
        out_.calls.push_back(std::move(c));
    }

    std::string_view source_;
    TypeFacts& out_;
    const KindSet* kinds_;
    SymbolStarts symbol_at_;
    // Binding frames keyed by declaration index, with kNoDeclaration the module's frame; each
    // holds name-to-value-path bindings.
    std::unordered_map<std::uint32_t, Bindings> frames_;
    // Entries are added when a call is visited and erased when the function argument is entered.
    std::unordered_map<std::uint32_t, std::string> contexts_;  // see note_callback_contexts
    // Indexed by the symbol indices symbol_of returns and TypedDeclaration::symbol stores.
    std::span<const Symbol> symbols_;
    // Ordered, so finish_namespaces adds the namespace types in a fixed order.
    std::set<std::string, std::less<>> namespaces_;  // names of the objects that hold functions
};

}  // namespace

// Runs one walk per file over one parse tree; all facts, namespace types included, are in out when
// run returns.
void extract_typescript_type_facts(TSNode root, std::string_view source, std::span<const Symbol> symbols,
                                   TypeFacts& out) {
    // The kinds the type walk's visit looks at, in all three grammars.
    static const GrammarKinds type_kinds{
        {tree_sitter_typescript(), tree_sitter_tsx(), tree_sitter_javascript()},
        {"class_declaration", "abstract_class_declaration", "class", "method_definition", "public_field_definition",
         "function_declaration", "generator_function_declaration", "class_body", "statement_block",
         "expression_statement", "export_statement", "program", "interface_declaration", "type_alias_declaration",
         "enum_declaration", "import_statement", "variable_declarator", "arrow_function", "function_expression",
         "function", "generator_function", "call_expression", "new_expression", "jsx_opening_element",
         "jsx_self_closing_element", "return_statement", "for_in_statement", "catch_clause",
         "abstract_method_signature", "assignment_expression"}};
    // kinds_ is the set type_kinds gives for the root's grammar, so visit skips every other kind
    // in TypeScript, TSX and JavaScript trees alike.
    TypeScriptTypeWalk(source, symbols, out, type_kinds.of(root)).run(root);
}

}  // namespace tessaron
