// TypeScript and JavaScript: one analyzer over the TypeScript, TSX and JavaScript
// grammars. Node kinds a grammar lacks simply never match, so the same code serves all three.
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "languages/builtins.h"
#include "languages/imports.h"
#include "languages/mod.h"
#include "languages/typescript/modules.h"
#include "languages/typescript/resolution.h"
#include "languages/typescript/type_facts.h"
#include "languages/walk.h"

namespace tessaron {
namespace {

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
    // Only the five kinds declaration_kind knows give a symbol here, so `abstract class` gets none
    // in this pass; LocalSymbols adds abstract classes and their members in typed mode.
    if (const auto kind = declaration_kind(node)) {
        const std::string_view name = child_name(node, {"identifier", "type_identifier"}, source);
        const Symbol* symbol = sink.add(node, name, *kind, visibility_of(exported), exported, std::nullopt);
        // The members are emitted only when the sink accepted the class itself, so a class whose
        // name was rejected (for example an empty name) leaves its methods out too.
        if (symbol && *kind == SymbolKind::Class) {
            const std::string class_name = symbol->name;  // copied: the sink may reallocate
            emit_class_members(node, class_name, source, sink);
        }
        return;
    }
    // Only `const`/`let` are read here; `var f = () => ...` is a variable_declaration and gives no
    // name-mode symbol, though LocalSymbols' declarator can add it in typed mode.
    if (!is_kind(node, "lexical_declaration")) return;
    // const/let declarators whose initial value is an arrow function are functions.
    for_each_child(node, [&](TSNode declarator) {
        if (!is_kind(declarator, "variable_declarator")) return;
        std::optional<TSNode> name_node;
        bool arrow = false;
        for_each_child(declarator, [&](TSNode child) {
            // A destructuring pattern has no identifier child and is skipped. An initial value
            // that is a function_expression (`const f = function () {}`) sets no `arrow`, so only
            // arrow functions count.
            if (is_kind(child, "identifier")) name_node = child;
            else if (is_kind(child, "arrow_function")) arrow = true;
        });
        if (!name_node || !arrow) return;
        const std::string_view name = node_text(*name_node, source);
        // The symbol spans the declarator, not the whole statement, so `const a = () => 1, b = ()
        // => 2` gives two symbols with separate ranges and start bytes.
        sink.add(declarator, name, SymbolKind::Function, visibility_of(exported), exported, std::nullopt);
    });
}

// The declaration an export statement wraps, if it wraps one the analyzer records.
std::optional<TSNode> exported_declaration(TSNode export_node) {
    std::optional<TSNode> found;
    for_each_child(export_node, [&](TSNode child) {
        // Only the first matching child is kept; `export default foo` or `export { a }` has none
        // and yields nothing.
        if (!found && (declaration_kind(child) || is_kind(child, "lexical_declaration"))) found = child;
    });
    return found;
}

// Callee and receiver of a call or object creation; no callee when the called thing is
// not a name. An unreadable receiver is dropped, the call kept.
std::optional<CallTarget> call_target(TSNode call, std::string_view source) {
    // An empty call node has no first child to read.
    if (ts_node_child_count(call) == 0) return std::nullopt;
    const TSNode first = ts_node_child(call, 0);
    std::optional<CallTarget> target;
    // For `new Foo()` the name is the first identifier or type_identifier among the call node's
    // own children; `new a.B()` has a member_expression there instead, finds no direct name, and
    // is dropped.
    if (is_kind(first, "new")) {
        const auto name = first_child_of_kinds(call, {"identifier", "type_identifier"});
        if (!name) return std::nullopt;
        target = CallTarget{node_text(*name, source), std::nullopt};
    } else if (is_any_kind(first, {"identifier", "type_identifier"})) {
        target = CallTarget{node_text(first, source), std::nullopt};
    } else if (is_kind(first, "member_expression")) {
        // `a.b.run()` is split into callee and receiver by the shared helper, with these three
        // node kinds read as name parts.
        target = qualified_call_target(first, {"identifier", "property_identifier", "type_identifier"}, source);
    } else {
        return std::nullopt;  // a call of a call, a parenthesised function, a dynamic import, super()
    }
    // readable_call_target drops a receiver that cannot be read but keeps the callee.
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
    // Any other node inherits the caller of its enclosing node, so a call inside an arrow function
    // passed as an argument belongs to the function around it.
    return name ? CallerDecision::named(*name) : CallerDecision::inherit();
}


// What a module is called when its default export has no name of its own: the file's name
// without its ending, or its folder's for an index file.
std::string module_stem(std::string_view path) {
    // The last path segment is taken and cut at its first dot only when that dot is not the first
    // character. "src/app/util.service.ts" gives "util"; ".eslintrc.js" keeps the whole
    // ".eslintrc.js".
    std::string_view name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    if (const auto dot = name.find('.'); dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    // "src/button/index.tsx" gives "button". When the folder name comes out empty, the name stays
    // "index".
    if (name == "index") {
        const std::string_view dir = parent_dir(path);
        const std::string_view folder = dir.substr(dir.rfind('/') == std::string_view::npos ? 0 : dir.rfind('/') + 1);
        if (!folder.empty()) name = folder;
    }
    // "default" covers a path whose last segment is empty, such as one ending in '/'.
    return std::string(name.empty() ? std::string_view("default") : name);
}

bool is_function_value(TSNode node) {
    // The null check comes first so kind tests never run on a null node. The named check keeps out
    // the unnamed `function` keyword token, whose kind text can equal a node kind in this list.
    return !ts_node_is_null(node) && ts_node_is_named(node) &&
           is_any_kind(node, {"arrow_function", "function_expression", "function", "generator_function"});
}

// The function a wrapper call is given last (`observer(() => ...)`, `memo(forwardRef(...))`,
// `connect(a)(function ...)`); null when there is none.
TSNode wrapped_function(TSNode value, int depth = 0) {
    // The depth cap bounds recursion on long wrapper chains. `memo(forwardRef((p, r) => ...))`
    // goes from memo's call at depth 0 to forwardRef's at depth 1, whose last argument, the arrow,
    // is returned.
    if (ts_node_is_null(value) || depth > 8) return TSNode{};
    if (is_function_value(value)) return value;
    if (!is_kind(value, "call_expression")) return TSNode{};
    // The second argument is the length of the field name (9 for "arguments"), as the tree-sitter
    // API takes it. The same convention holds for every field lookup below.
    const TSNode arguments = ts_node_child_by_field_name(value, "arguments", 9);
    if (ts_node_is_null(arguments) || !is_kind(arguments, "arguments")) return TSNode{};
    const std::uint32_t count = ts_node_named_child_count(arguments);
    if (count == 0) return TSNode{};
    // Only the last argument is followed, so `wrap(fn, options)` yields nothing because `options`
    // is not a function or call.
    return wrapped_function(ts_node_named_child(arguments, count - 1), depth + 1);
}

// "module.exports", "exports" (and "module.exports.NAME", "exports.NAME" give NAME).
bool is_module_exports(TSNode node, std::string_view source) {
    // The whole member text is compared as written, so `module . exports` with spaces or a
    // parenthesised form does not match.
    const std::string_view text = node_text(node, source);
    return text == "module.exports" || text == "exports";
}

// The registrations whose first argument names the function they register.
bool names_a_route(std::string_view method, std::string_view first) {
    // The verb set is built once on first use. With `app.get("/users", h)`, method "get" and first
    // "/users" qualify; an empty first string does not.
    static const BuiltinSet verbs{"get", "post", "put", "patch", "delete", "del", "head", "options", "all", "use", "route"};
    return verbs.contains(method) && !first.empty();
}

// The text of a string literal without its quotes; empty when it is not one plain string.
std::string_view literal_text(TSNode node, std::string_view source) {
    if (ts_node_is_null(node) || !is_kind(node, "string")) return {};
    const auto fragment = first_child_of_kind(node, "string_fragment");
    // `"a\nb"` has an escape_sequence as a second named child and is rejected. `""` has no
    // fragment, and template strings are not of kind "string", so both give empty.
    if (!fragment || ts_node_named_child_count(node) != 1) return {};
    return node_text(*fragment, source);
}

// Typed mode: the functions a name-mode symbol list leaves out, as real code writes them.
class LocalSymbols {
public:
    // The class appends to `out`, which it holds by reference, so the vector must outlive run().
    // New symbols collect in its own sink until the end of run().
    LocalSymbols(std::string_view source, std::string_view path, std::vector<Symbol>& out)
        : source_(source), path_(path), out_(out), sink_(path, script_language_label(path)) {}

    void run(TSNode root) {
        // Start bytes of the name-mode symbols are recorded first, so any node they already name
        // gives no second symbol in the walk.
        for (const Symbol& s : out_)
            if (s.byte_range) taken_.insert(s.byte_range->first);
        // visit returns the state the node's descendants are walked with; functions that add()
        // names get their body state from pending_ when the walk reaches them.
        walk_with_state(root, State{}, [&](TSNode node, State state) { return visit(node, state); });
        // Only symbols without a parent are promoted, and only after the whole walk, because
        // `export { f }` may come after f is declared.
        if (!exported_names_.empty())
            for (Symbol& s : out_)
                if (!s.parent && exported_names_.contains(s.name)) {
                    s.exported = true;
                    s.visibility = Visibility::Public;
                }
        for (Symbol& s : sink_.take()) {
            // The id is the symbol's index in `out_` when appended: with 5 symbols already there,
            // the first new one gets "_pending_5" and the next "_pending_6", so ids stay distinct
            // within the list.
            s.id = "_pending_" + std::to_string(out_.size());
            out_.push_back(std::move(s));
        }
    }

private:
    struct State {
        // An index into names_, not a string, so State stays cheap to copy for every node; -1
        // means no named function encloses the node.
        std::int32_t function = -1;  // the enclosing named function's qualified name, in names_
        std::int32_t cls = -1;       // the class whose body this is
        bool top = true;             // module level, or a module wrapper's body
    };

    // Entries are appended and never removed, so every index stored in a State stays valid; the
    // same name added twice gets two entries.
    std::int32_t name_index(std::string name) {
        names_.push_back(std::move(name));
        return static_cast<std::int32_t>(names_.size() - 1);
    }

    // A symbol for a function node, with the state its body sees.
    void add(TSNode node, std::string_view name, SymbolKind kind, const std::optional<std::string>& parent,
             bool exported, State body) {
        // A start byte already taken, by name mode or earlier in this walk, gives neither a symbol
        // nor a pending body state.
        if (!taken_.insert(ts_node_start_byte(node)).second) return;
        if (!sink_.add(node, name, kind, exported ? Visibility::Public : Visibility::Private, exported, parent)) return;
        // With parent "Router" and name "get" the body's function name is "Router.get", so a
        // function nested inside becomes a child of "Router.get".
        std::string qualified = parent ? *parent + "." + std::string(name) : std::string(name);
        body.function = name_index(std::move(qualified));
        body.top = false;
        body.cls = -1;
        // The state waits under the node's start byte until visit reaches the function. A
        // declarator's entry is picked up by its function value, and a function_declaration's one
        // is taken at once by pending_take.
        pending_.insert_or_assign(ts_node_start_byte(node), body);
    }

    void wrapper(TSNode function, State state) {
        if (ts_node_is_null(function)) return;
        state.top = true;
        state.cls = -1;
        // Stored under the same start byte, this replaces any state add() just stored for the
        // function, so its body is walked as module level with the outer function index, not as a
        // child of the new symbol.
        pending_.insert_or_assign(ts_node_start_byte(function), state);
    }

    std::optional<std::string> current(const State& state) const {
        if (state.function < 0) return std::nullopt;
        return names_[static_cast<std::size_t>(state.function)];
    }

    // The members of an object literal: `{ get() {}, post: () => {} }`.
    void object_members(TSNode object, const std::optional<std::string>& parent, bool exported, const State& state) {
        for_each_named_child(object, [&](TSNode member) {
            if (is_kind(member, "method_definition")) {
                const std::string_view name = child_name(member, {"property_identifier"}, source_);
                add(member, name, parent ? SymbolKind::Method : SymbolKind::Function, parent, exported, state);
            } else if (is_kind(member, "pair")) {
                const TSNode key = ts_node_child_by_field_name(member, "key", 3);
                const TSNode value = ts_node_child_by_field_name(member, "value", 5);
                // The return only skips this member: `"a-b": () => {}` (a string key) and `x: 1`
                // (not a function) add nothing.
                if (ts_node_is_null(key) || !is_kind(key, "property_identifier") || !is_function_value(value)) return;
                add(value, node_text(key, source_), parent ? SymbolKind::Method : SymbolKind::Function, parent, exported,
                    state);
            }
        });
    }

    void declarator(TSNode node, const State& state) {
        const TSNode name = ts_node_child_by_field_name(node, "name", 4);
        const TSNode value = ts_node_child_by_field_name(node, "value", 5);
        if (ts_node_is_null(name) || !is_kind(name, "identifier") || ts_node_is_null(value)) return;
        const std::string_view text = node_text(name, source_);
        const auto parent = current(state);
        if (is_function_value(value)) {
            // At module level the function is marked exported even without `export`. Inside a
            // named function it becomes a private local with that parent; inside an anonymous
            // non-module-level function nothing is added.
            if (state.top || parent) add(node, text, SymbolKind::Function, parent, state.top, state);
            return;
        }
        // Objects and wrapper calls are read only at module level.
        if (!state.top) return;
        if (is_kind(value, "object")) {
            // `const api = {...}` at module level makes its function members exported methods
            // under "api".
            object_members(value, std::string(text), true, state);
            return;
        }
        const TSNode wrapped = wrapped_function(value);
        if (ts_node_is_null(wrapped)) return;
        // `const Button = memo(forwardRef((p, r) => ...))` names the declarator "Button" while the
        // body to be walked is the inner arrow.
        add(node, text, SymbolKind::Function, std::nullopt, true, state);
        // The wrapped function's body is the symbol's.
        if (const auto found = pending_.find(ts_node_start_byte(node)); found != pending_.end()) {
            const State body = found->second;
            pending_.erase(found);
            pending_.insert_or_assign(ts_node_start_byte(wrapped), body);
        }
    }

    void assignment(TSNode node, const State& state) {
        const TSNode left = ts_node_child_by_field_name(node, "left", 4);
        const TSNode right = ts_node_child_by_field_name(node, "right", 5);
        // Only member targets count: `module.exports = ...`, `exports.x = ...`, `Foo.prototype.x =
        // ...`. A bare `exports = ...` has an identifier on the left and is skipped.
        if (ts_node_is_null(left) || ts_node_is_null(right) || !is_kind(left, "member_expression")) return;
        if (is_module_exports(left, source_)) {
            if (is_function_value(right)) {
                // In "lib/parser.js", `module.exports = function () {}` gives an exported function
                // named "parser".
                add(right, module_stem(path_), SymbolKind::Function, std::nullopt, true, state);
                wrapper(right, state);  // its parameters are modules it augments
            } else if (is_kind(right, "object")) {
                object_members(right, std::nullopt, true, state);
            }
            return;
        }
        // Property assignments are read only at module level and only with a function on the
        // right.
        if (!state.top || !is_function_value(right)) return;
        const TSNode object = ts_node_child_by_field_name(left, "object", 6);
        const TSNode property = ts_node_child_by_field_name(left, "property", 8);
        if (ts_node_is_null(property) || !is_kind(property, "property_identifier")) return;
        const std::string_view name = node_text(property, source_);
        // `exports.parse = fn` and `module.exports.parse = fn` both give an exported function
        // "parse".
        if (is_module_exports(object, source_)) {
            add(right, name, SymbolKind::Function, std::nullopt, true, state);
            return;
        }
        TSNode owner = object;
        // `Foo.prototype.bar = fn` and `Foo.bar = fn` both give method bar of Foo. In `a.b.c =
        // fn`, `a.b` is a member expression whose property is not "prototype", so the identifier
        // test below drops it.
        if (is_kind(object, "member_expression") &&
            node_text(ts_node_child_by_field_name(object, "property", 8), source_) == "prototype")
            owner = ts_node_child_by_field_name(object, "object", 6);
        if (ts_node_is_null(owner) || !is_kind(owner, "identifier")) return;
        add(right, name, SymbolKind::Method, std::string(node_text(owner, source_)), true, state);
    }

    void call(TSNode node, const State& state) {
        const TSNode function = ts_node_child_by_field_name(node, "function", 8);
        const TSNode arguments = ts_node_child_by_field_name(node, "arguments", 9);
        if (ts_node_is_null(function) || ts_node_is_null(arguments)) return;
        const std::uint32_t count = ts_node_named_child_count(arguments);
        // Both shapes read here need a first argument and a last one that is a function, so fewer
        // than two arguments cannot match.
        if (count < 2) return;
        const TSNode first = ts_node_named_child(arguments, 0);
        const TSNode last = ts_node_named_child(arguments, count - 1);
        if (!is_function_value(last)) return;
        const std::string_view callee = node_text(function, source_);
        // define([deps], function (a, b) {...}) and require([deps], function ...): the module's body.
        if ((callee == "define" || callee == "require") && is_kind(first, "array") && state.top) {
            add(last, module_stem(path_), SymbolKind::Function, std::nullopt, true, state);
            wrapper(last, state);
            return;
        }
        // Only method calls can be route registrations; a bare `get("/x", fn)` is skipped.
        if (!is_kind(function, "member_expression")) return;
        const TSNode method = ts_node_child_by_field_name(function, "property", 8);
        const std::string_view route = literal_text(first, source_);
        if (route.empty() || ts_node_is_null(method) || !names_a_route(node_text(method, source_), route)) return;
        // `router.get("/users", (req, res) => ...)` gives a private, parentless function named
        // "/users" spanning the handler.
        add(last, route, SymbolKind::Function, std::nullopt, false, state);
    }

    State visit(TSNode node, State state) {
        // The pending lookup applies only to function values here; pending entries on declarators
        // and class members are taken elsewhere, and this must run before the kind dispatch below.
        if (const auto found = pending_.find(ts_node_start_byte(node)); found != pending_.end() && is_function_value(node)) {
            State inner = found->second;
            pending_.erase(found);
            return inner;
        }
        const std::string_view kind = kind_of(node);
        if (kind == "program" || kind == "export_statement" || kind == "expression_statement" ||
            kind == "lexical_declaration" || kind == "variable_declaration" || kind == "statement_block" ||
            kind == "class_body" || kind == "parenthesized_expression" || kind == "arguments") {
            // Every kind in this list passes its state through unchanged; export statements at
            // module level are scanned for exported names and default-exported functions.
            if (kind == "export_statement" && state.top) export_default(node, state);
            return state;
        }
        if (kind == "abstract_class_declaration" || kind == "class_declaration" || kind == "class") {
            const std::string_view name = child_name(node, {"type_identifier", "identifier"}, source_);
            State inner = state;
            inner.top = false;
            // An anonymous class gets -1, so its methods get no qualified name and nested
            // functions in them no parent from it.
            inner.cls = name.empty() ? -1 : name_index(std::string(name));
            // Name mode does not record abstract classes, so one written at module level outside
            // any function is added here, exported only when its direct parent is an export
            // statement.
            if (kind == "abstract_class_declaration" && state.top && state.function < 0 && !name.empty()) {
                const bool exported = is_kind(ts_node_parent(node), "export_statement");
                if (taken_.insert(ts_node_start_byte(node)).second)
                    sink_.add(node, name, SymbolKind::Class, visibility_of(exported), exported, std::nullopt);
                abstract_members(node, std::string(name));
            }
            return inner;
        }
        if (kind == "method_definition" || kind == "public_field_definition" || kind == "abstract_method_signature") {
            // An object-literal method already named by add() has its body state stored under its
            // own start byte and is taken here.
            if (const auto found = pending_.find(ts_node_start_byte(node)); found != pending_.end()) {
                const State inner = found->second;
                pending_.erase(found);
                return inner;
            }
            State inner = state;
            inner.top = false;
            const std::string_view name = child_name(node, {"property_identifier"}, source_);
            // In `class Store { load() { const parse = () => ... } }`, the method sets function to
            // "Store.load", so parse becomes a local function with parent "Store.load".
            if (state.cls >= 0 && !name.empty())
                inner.function = name_index(names_[static_cast<std::size_t>(state.cls)] + "." + std::string(name));
            inner.cls = -1;
            return inner;
        }
        if (kind == "function_declaration" || kind == "generator_function_declaration") {
            const std::string_view name = child_name(node, {"identifier"}, source_);
            State inner = state;
            inner.top = false;
            inner.cls = -1;
            const auto parent = current(state);
            // Without a name, or outside any named function and not at module level, no symbol is
            // made and `inner` keeps the outer function index.
            if (!name.empty() && (parent || state.top)) {
                // Module-level declarations are the name mode's own symbols already.
                const bool program_level = is_kind(ts_node_parent(node), "program") ||
                                           is_kind(ts_node_parent(node), "export_statement");
                // Functions nested in a module wrapper also reach this branch: in `(function () {
                // function helper() {} })()` helper's parent is a statement_block, so it is added
                // as a private parentless function.
                if (!program_level) {
                    add(node, name, SymbolKind::Function, parent, false, state);
                    // Takes the body state add() stored, whose function is the new symbol; when
                    // add() refused the node, the fallback keeps the outer function index.
                    return pending_take(node, inner);
                }
                // A program-level declaration adds no symbol but still names its body, so
                // functions declared inside it get it as parent.
                inner.function = name_index(std::string(name));
            }
            return inner;
        }
        if (kind == "variable_declarator") {
            declarator(node, state);
            return state;
        }
        if (kind == "assignment_expression") {
            assignment(node, state);
            return state;
        }
        if (kind == "call_expression") {
            call(node, state);
            return state;
        }
        // Reached by function values with no pending entry: anonymous callbacks and functions no
        // add() call named.
        if (is_function_value(node)) {
            // An anonymous function: its body is no module level; nested names keep their parent.
            State inner = state;
            inner.top = false;
            inner.cls = -1;
            // A variable's function: named by its declarator.
            const TSNode parent = ts_node_parent(node);
            // A declarator's entry from declarator() is picked up here, at its direct function
            // child.
            if (is_kind(parent, "variable_declarator")) {
                const auto found = pending_.find(ts_node_start_byte(parent));
                if (found != pending_.end()) {
                    inner = found->second;
                    pending_.erase(found);
                }
            }
            // An immediately called function is a module wrapper.
            if (state.top && is_kind(parent, "parenthesized_expression") &&
                is_kind(ts_node_parent(parent), "call_expression"))
                inner.top = true;
            return inner;
        }
        // Any other node, such as an if statement or a loop, inherits its parent's state, so a
        // function declared in an `if` block at module level still counts as module level.
        State inner = state;
        return inner;
    }

    State pending_take(TSNode node, State fallback) {
        const auto found = pending_.find(ts_node_start_byte(node));
        if (found == pending_.end()) return fallback;
        State inner = found->second;
        pending_.erase(found);
        return inner;
    }

    // `export default function () {}`, `export default () => ...`, `export default wrap(() => ...)`.
    void export_default(TSNode node, const State& state) {
        bool is_default = false;
        // A `source` field marks a re-export such as `export { a } from "m"`, whose names belong
        // to another file and are not recorded.
        const bool local = ts_node_is_null(ts_node_child_by_field_name(node, "source", 6));
        for_each_child(node, [&](TSNode child) {
            // The default keyword is an unnamed token child, found by its text.
            if (!ts_node_is_named(child) && node_text(child, source_) == "default") is_default = true;
            // `export { a, b as c }`: the file's own a and b are exported.
            if (local && is_kind(child, "export_clause"))
                for_each_child(child, [&](TSNode specifier) {
                    if (!is_kind(specifier, "export_specifier")) return;
                    const TSNode name = ts_node_child_by_field_name(specifier, "name", 4);
                    if (!ts_node_is_null(name) && is_kind(name, "identifier"))
                        exported_names_.emplace(node_text(name, source_));
                });
        });
        if (!is_default) return;
        TSNode value = ts_node_child_by_field_name(node, "value", 5);
        // `export default X`: the file's own X is exported.
        if (!ts_node_is_null(value) && is_kind(value, "identifier")) {
            exported_names_.emplace(node_text(value, source_));
            return;
        }
        if (ts_node_is_null(value)) {
            // Some grammars put an anonymous function under `declaration`.
            value = ts_node_child_by_field_name(node, "declaration", 11);
            if (ts_node_is_null(value) || !is_function_value(value)) return;
        }
        // wrapped_function returns a plain function value itself and digs into wrapper calls; a
        // class or object default export gives null and no symbol.
        const TSNode function = wrapped_function(value);
        if (ts_node_is_null(function)) return;
        // In "pages/settings/index.tsx", `export default () => ...` gives an exported function
        // "settings".
        add(function, module_stem(path_), SymbolKind::Function, std::nullopt, true, state);
    }

    // An abstract class's methods, fields and abstract signatures.
    void abstract_members(TSNode class_node, const std::string& class_name) {
        const std::optional<std::string> parent = class_name;
        for_each_child(class_node, [&](TSNode body) {
            if (!is_kind(body, "class_body")) return;
            for_each_child(body, [&](TSNode member) {
                // Unlike emit_class_members, abstract signatures count as methods here, and each
                // member is guarded by taken_ so nothing is added twice.
                const bool method = is_kind(member, "method_definition") || is_kind(member, "abstract_method_signature");
                if (!method && !is_kind(member, "public_field_definition")) return;
                const std::string_view name = child_name(member, {"property_identifier"}, source_);
                SymbolKind kind = SymbolKind::Property;
                if (method) kind = name == "constructor" ? SymbolKind::Constructor : SymbolKind::Method;
                if (taken_.insert(ts_node_start_byte(member)).second)
                    sink_.add(member, name, kind, Visibility::Public, true, parent);
            });
        });
    }

    std::string_view source_;
    std::string_view path_;
    std::vector<Symbol>& out_;
    SymbolSink sink_;
    std::unordered_set<std::uint64_t> taken_;  // start bytes that already name a symbol
    std::unordered_set<std::string> exported_names_;  // names `export default X` and `export { X }` export
    std::unordered_map<std::uint64_t, State> pending_;  // function nodes named by their parent
    std::vector<std::string> names_;
};

// Typed mode: module specifiers written outside import statements, marked so that the
// name mode passes them by: `require("...")`, `import("...")`, `import x = require("...")`
// and the dependencies of `define([...])` and `require([...], ...)`.
constexpr char kTypedImport = '\n';

void typed_imports(TSNode root, std::string_view source, std::string_view path, std::vector<ImportStatement>& out) {
    // Each module is stored with kTypedImport in front, so resolve_import can tell these from
    // statement imports and strip the marker.
    const auto add = [&](TSNode specifier, TSNode statement) {
        const std::string_view module = literal_text(specifier, source);
        // A specifier that is not one plain string, such as a template string or a variable, is
        // skipped, as is one that is not valid UTF-8.
        if (module.empty() || !is_valid_utf8(module)) return;
        const std::string_view text = node_text(statement, source);
        ImportStatement import;
        import.file = std::string(path);
        import.statement = is_valid_utf8(text) ? statement_text(text) : std::string{};
        import.module = std::string(1, kTypedImport) + std::string(module);
        import.line = line_of(statement);
        out.push_back(std::move(import));
    };
    walk_preorder(root, [&](TSNode node) {
        if (is_kind(node, "import_require_clause")) {
            const TSNode source_node = ts_node_child_by_field_name(node, "source", 6);
            // For `import x = require("m")` the recorded statement is the clause's parent node.
            if (!ts_node_is_null(source_node)) add(source_node, ts_node_parent(node));
            return;
        }
        if (!is_kind(node, "call_expression")) return;
        const TSNode function = ts_node_child_by_field_name(node, "function", 8);
        const TSNode arguments = ts_node_child_by_field_name(node, "arguments", 9);
        if (ts_node_is_null(function) || ts_node_is_null(arguments) || ts_node_named_child_count(arguments) == 0) return;
        const std::string_view callee = node_text(function, source);
        const TSNode first = ts_node_named_child(arguments, 0);
        // `require("m")` and dynamic `import("m")` record their first argument. `require(["a"],
        // fn)` has an array first and falls to the next branch.
        if ((callee == "require" || is_kind(function, "import")) && is_kind(first, "string")) {
            add(first, node);
        } else if ((callee == "define" || callee == "require") && is_kind(first, "array")) {
            // Each array item is tried; items that are not plain strings give empty text in `add`
            // and are dropped.
            for_each_named_child(first, [&](TSNode item) { add(item, node); });
        }
    });
}

// Relative specifiers, probed as written, with a script extension, then as a folder index.
std::optional<std::string> resolve_script(const ImportLookup& lookup, std::string_view file, std::string_view module) {
    // Bare specifiers such as "react" are left to the module resolution in resolve_import.
    if (!module.starts_with("./") && !module.starts_with("../")) return std::nullopt;
    const std::string_view dir = parent_dir(file);
    // A file with no folder part uses the specifier as written; otherwise it is joined to the
    // file's folder and normalized.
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
        // `.tsx` needs the TSX grammar for JSX inside TypeScript; the JavaScript family gets the
        // JavaScript grammar, and every other extension the TypeScript one.
        if (extension == "js" || extension == "jsx" || extension == "mjs" || extension == "cjs")
            return tree_sitter_javascript();
        return tree_sitter_typescript();
    }

    std::vector<Symbol> extract_symbols(TSNode root, std::string_view source, std::string_view path) const override {
        SymbolSink sink(path, script_language_label(path));
        // Only direct children of the program are read, so declarations nested in functions or
        // blocks are left to LocalSymbols in typed mode.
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

    static std::vector<ImportStatement> statement_imports(TSNode root, std::string_view source, std::string_view path) {
        std::vector<ImportStatement> out;
        for_each_child(root, [&](TSNode statement) {
            // `import x from "m"`, `import "m"` and `export * from "m"` carry their specifier as a
            // direct string child; an export without a source has none and is skipped.
            if (!is_any_kind(statement, {"import_statement", "export_statement"})) return;
            // Only a specifier written directly in the statement counts; require() and
            // import x = require() carry theirs deeper down.
            const auto specifier = first_child_of_kind(statement, "string");
            if (!specifier) return;
            // A string without a fragment, such as `""`, gives no import.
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
        // The decider names callers through caller_decision; call_kinds_ lists the node kinds that
        // walk needs to look at, in all three grammars.
        walk_with_caller(
            root, [&](TSNode node) { return caller_decision(node, source); },
            [&](TSNode node, std::string_view caller) {
                if (!is_any_kind(node, {"call_expression", "new_expression"})) return;
                const auto target = call_target(node, source);
                // Calls without a readable callee are dropped, as are builtins matched on callee
                // and receiver with "." as the separator.
                if (!target || is_builtin_call(builtins, target->callee, target->receiver, ".")) return;
                out.push_back(make_call_site(path, caller, *target, node));
            },
            call_kinds_.of(root));
        return out;
    }

    const BuiltinSet& builtin_calls() const override { return typescript_builtin_calls(); }
    std::vector<ImportStatement> extract_imports(TSNode root, std::string_view source,
                                                 std::string_view path) const override {
        // Statement imports come first in the result, followed by the marked typed-mode ones.
        std::vector<ImportStatement> out = statement_imports(root, source, path);
        typed_imports(root, source, path, out);
        return out;
    }

    void resolve_import(ImportLookup& lookup, std::string_view file, const ImportStatement& import,
                        std::vector<std::string>& out) const override {
        const ScriptModules* modules = lookup.script_modules();
        // Marked imports come from typed_imports and are resolved only when script modules are
        // available, that is in typed mode.
        const bool marked = !import.module.empty() && import.module.front() == kTypedImport;
        if (marked && !modules) return;  // the name mode reads import statements only
        const std::string_view module = marked ? std::string_view(import.module).substr(1) : std::string_view(import.module);
        // Relative specifiers are resolved by probing paths first and need no module table.
        if (auto target = resolve_script(lookup, file, module)) {
            out.push_back(std::move(*target));
            return;
        }
        if (!modules) return;
        const auto script = [&](std::string_view path) {
            const std::string_view extension = file_extension(path);
            // Unlike resolve_script's probes, this accepts the .mjs, .cjs, .mts and .cts endings
            // too, and it excludes .d.ts declaration files.
            return (extension == "ts" || extension == "tsx" || extension == "js" || extension == "jsx" ||
                    extension == "mjs" || extension == "cjs" || extension == "mts" || extension == "cts") &&
                   !path.ends_with(".d.ts") && lookup.known(path);
        };
        // Non-relative specifiers are resolved by the module table, which accepts only candidates
        // passing `script`.
        if (auto target = modules->resolve(file, module, script)) out.push_back(std::move(*target));
    }

    void extract_local_symbols(TSNode root, std::string_view source, std::string_view path,
                               std::vector<Symbol>& symbols) const override {
        // A null root adds nothing, and the symbols already in the list are kept.
        if (ts_node_is_null(root)) return;
        LocalSymbols(source, path, symbols).run(root);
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

// Gives code outside this file the same callee and receiver reading that extract_calls uses.
std::optional<CallTarget> typescript_call_target(TSNode call, std::string_view source) { return call_target(call, source); }

std::unique_ptr<LanguageAnalyzer> make_typescript_analyzer() { return std::make_unique<Analyzer>(); }

}  // namespace tessaron
