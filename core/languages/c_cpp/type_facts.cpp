/*
 * Walks a C or C++ syntax tree once and fills a TypeFacts record for the typed resolver. It
 * records function declarations with arity, namespace, owner class and result type; classes with
 * their bases and data members; calls, constructions and function references made inside function
 * bodies; and qualifiers from includes, forwarding macros, using declarations and the language
 * tag. extract_c_type_facts builds a CTypeWalk, and its run hands every node to visit with a State
 * taken from the parent, so namespace, class and caller follow nesting. A declaration is recorded
 * only where the symbol walk put a symbol at the same start byte. Inside a body, locals_ maps
 * parameter and local names to type texts so that a member call can name its receiver's class.
 */
#include "languages/c_cpp/type_facts.h"

#include <cctype>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "languages/builtins.h"

namespace tessaron {
namespace {

// Bound on recursion and loop steps through nested declarators and type specifiers, so a deeply
// nested or malformed tree ends in "not found" rather than descending without limit.
constexpr int kMaxDeclaratorDepth = 16;

// The function declarator inside a declarator (`*f(void)`, `&f()`), if it declares a function.
std::optional<TSNode> function_declarator(TSNode declarator, int depth = 0) {
    // Null input or passing the depth bound gives nullopt, which callers read as "not a function".
    if (ts_node_is_null(declarator) || depth > kMaxDeclaratorDepth) return std::nullopt;
    const std::string_view k = kind_of(declarator);
    if (k == "function_declarator") return declarator;
    // These wrappers hold the function declarator inside them: for `int *f(void)` the pointer
    // declarator wraps `f(void)`. Array and plain identifier declarators fall through to nullopt,
    // so `int x[4]` is not a function.
    if (k == "pointer_declarator" || k == "reference_declarator" || k == "attributed_declarator") {
        TSNode inner = field(declarator, "declarator");
        // A wrapper without a "declarator" field is taken to hold its declarator as its last named
        // child.
        if (ts_node_is_null(inner) && ts_node_named_child_count(declarator) > 0)
            inner = ts_node_named_child(declarator, ts_node_named_child_count(declarator) - 1);
        return function_declarator(inner, depth + 1);
    }
    return std::nullopt;
}

// The name a declarator declares: `x`, `*x`, `x[4]`, `x = 1`, `(*x)(int)`, `&x`.
std::optional<std::string_view> declared_name(TSNode declarator, std::string_view source, int depth = 0) {
    if (ts_node_is_null(declarator) || depth > kMaxDeclaratorDepth) return std::nullopt;
    const std::string_view k = kind_of(declarator);
    if (k == "identifier") return node_text(declarator, source);
    // Each of these holds the inner declarator in its "declarator" field: `x[4] = {0}` goes
    // init_declarator, then array_declarator, then identifier `x`.
    if (k == "init_declarator" || k == "pointer_declarator" || k == "array_declarator" ||
        k == "function_declarator" || k == "attributed_declarator") {
        // Only `identifier` ends the search, so a `field_identifier` in a class member declarator
        // yields nullopt here.
        return declared_name(field(declarator, "declarator"), source, depth + 1);
    }
    // These have no declarator field, so the first child that yields a name wins: `(*x)(int)` goes
    // function_declarator, parenthesized_declarator, pointer_declarator, then `x`.
    if (k == "parenthesized_declarator" || k == "reference_declarator") {
        std::optional<std::string_view> found;
        for_each_named_child(declarator, [&](TSNode child) {
            if (!found) found = declared_name(child, source, depth + 1);
        });
        return found;
    }
    return std::nullopt;
}

// Only the declaration's direct children are scanned; the result feeds TypedDeclaration::internal.
bool is_static(TSNode declaration, std::string_view source) {
    bool found = false;
    for_each_child(declaration, [&](TSNode child) {
        if (is_kind(child, "storage_class_specifier") && node_text(child, source) == "static") found = true;
    });
    return found;
}

// A name that may be a function's: one with a lower-case letter (names written in
// capitals alone are macros and constants).
bool may_name_function(std::string_view name) {
    // "FOO_BAR" and "_1" give false, while "foo" and "Foo" give true.
    for (const char c : name)
        if (c >= 'a' && c <= 'z') return true;
    return false;
}

// Holders read as what they hold: a call on one is a call on its element.
bool is_holder(std::string_view name) {
    // Matched on the bare template name; whether the scope is `std` is checked by the caller in
    // cpp_type_text.
    return name == "unique_ptr" || name == "shared_ptr" || name == "weak_ptr" || name == "optional" ||
           name == "reference_wrapper" || name == "scoped_refptr" || name == "atomic";
}

// Containers whose iterators are read as their element.
bool is_sequence(std::string_view name) {
    return name == "vector" || name == "list" || name == "deque" || name == "set" || name == "unordered_set" ||
           name == "multiset" || name == "array" || name == "forward_list";
}

// Strips every leading "::" and then a single "std::": "::std::Foo" becomes "Foo", and
// "std::std::x" becomes "std::x".
std::string_view without_std(std::string_view text) {
    while (text.starts_with("::")) text.remove_prefix(2);
    if (text.starts_with("std::")) text.remove_prefix(5);
    return text;
}

// The first type argument of a template type, as a type text.
std::string cpp_type_text(TSNode type, std::string_view source, int depth = 0);

// `unique_ptr<Foo>` gives "Foo". No argument list, an empty one, or a first argument that is not a
// type gives an empty text.
std::string first_type_argument(TSNode template_type, std::string_view source, int depth) {
    const TSNode arguments = field(template_type, "arguments");
    if (ts_node_is_null(arguments) || ts_node_named_child_count(arguments) == 0) return {};
    const TSNode first = ts_node_named_child(arguments, 0);
    if (!of_kind(first, "type_descriptor")) return {};
    // A pointer or reference to the element is read as the element.
    return cpp_type_text(field(first, "type"), source, depth + 1);
}

// A type specifier as a class path ("T", "ns::T"); empty for a type that is no class
// (a primitive, `auto`, a function type).
std::string cpp_type_text(TSNode type, std::string_view source, int depth) {
    // Example results: `Foo` gives "Foo", `struct Foo` gives "Foo", `int` or `auto` gives "".
    if (ts_node_is_null(type) || depth > kMaxDeclaratorDepth) return {};
    const std::string_view k = kind_of(type);
    if (k == "type_identifier") return std::string(node_text(type, source));
    if (k == "struct_specifier" || k == "class_specifier" || k == "union_specifier")
        return std::string(cpp_class_name(type, source));
    // A non-holder template loses its arguments: `Box<Foo>` gives "Box", while `unique_ptr<Foo>`
    // gives "Foo".
    if (k == "template_type") {
        const std::string_view name = node_text(field(type, "name"), source);
        if (is_holder(name)) return first_type_argument(type, source, depth);
        return std::string(name);
    }
    if (k == "qualified_identifier") {
        const TSNode scope = field(type, "scope");
        const TSNode name = field(type, "name");
        // A templated scope is read by its name alone, so `Outer<int>::Inner` has the scope text
        // "Outer".
        const std::string_view scope_text = of_kind(scope, "template_type") ? node_text(field(scope, "name"), source)
                                                                            : node_text(scope, source);
        // `std::unique_ptr<Foo>` and `::unique_ptr<Foo>` read as "Foo"; under any other scope the
        // holder is read as that scope's own type.
        if (of_kind(name, "template_type")) {
            const std::string_view inner = node_text(field(name, "name"), source);
            if (is_holder(inner) && (scope_text == "std" || scope_text.empty()))
                return first_type_argument(name, source, depth);
        }
        // A sequence's iterator reads as its element: `vector<Foo>::iterator` gives "Foo".
        if (of_kind(scope, "template_type") && is_sequence(scope_text) &&
            (node_text(name, source) == "iterator" || node_text(name, source) == "const_iterator"))
            return first_type_argument(scope, source, depth);
        // Any other type under `std` counts as no class here, so `std::string` gives "".
        if (scope_text == "std") return {};
        // The name part may itself be qualified, so `a::b::T` recurses into "b::T" and gives
        // "a::b::T"; a global `::T` has an empty scope and gives "T".
        std::string rest = cpp_type_text(name, source, depth + 1);
        if (rest.empty() || scope_text.empty()) return rest;
        return std::string(scope_text) + "::" + rest;
    }
    return {};
}

// The walk is driven by visit, with one State per node. It owns the tables that State indexes
// into, which are spaces_ and classes_, and it appends to out_ as it goes.
class CTypeWalk {
public:
    CTypeWalk(std::string_view source, std::span<const Symbol> symbols, const BuiltinSet& builtins, bool cpp,
              TypeFacts& out)
        : source_(source), symbols_(symbols), builtins_(builtins), cpp_(cpp), out_(out) {
        // Entry 0 of spaces_ is the global namespace "" and entry 0 of classes_ stands for "no
        // class", so a default State means global scope outside any class body.
        symbol_at_ = symbol_starts(symbols);
        spaces_.emplace_back();
        classes_.push_back({});
    }

    void run(TSNode root) {
        // Only a C tree with syntax errors is marked partial; the C++ walk never sets it.
        out_.partial = !cpp_ && ts_node_has_error(root);
        if (cpp_) out_.qualifiers.emplace_back("#language", "C++");
        // The State that visit returns is the one the node's children are walked with, so
        // namespaces, classes and callers reach only the nodes nested inside them.
        walk_with_state(root, State{}, [&](TSNode node, State state) { return visit(node, state); });
    }

private:
    struct State {
        // Index in out_.declarations of the enclosing function's record; kNoDeclaration outside
        // bodies and in bodies of functions the symbol walk did not name.
        std::uint32_t caller = kNoDeclaration;
        std::uint32_t space = 0;     // index into spaces_
        std::uint32_t cls = 0;       // index into classes_: the class whose body this is (0: none)
        bool in_function = false;    // inside a function body, whether or not it is a symbol's
    };
    struct ClassInfo {
        // The namespace is not part of this path; TypedType::name adds it.
        std::string path;  // inside its namespace: "Outer::T"
        // kNoDeclaration only for the "no class" entry 0; every pushed class gets an index into
        // out_.types.
        std::uint32_t type = kNoDeclaration;  // index into out_.types
    };

    State visit(TSNode node, State state) {
        const std::uint32_t start = ts_node_start_byte(node);
        // Nodes inside a never-compiled `#if 0` region are ignored. Their children start inside
        // the region too, so they are passed over in turn.
        if (start >= skip_from_ && start < skip_until_) return state;
        const std::string_view kind = kind_of(node);
        // Only one region is held at a time, so a later `#if 0` replaces the earlier bounds.
        if (kind == "preproc_if" && never_compiled(node, source_)) {
            // The text before the #else (or to the end) is never compiled.
            const TSNode alternative = field(node, "alternative");
            const TSNode condition = field(node, "condition");
            skip_from_ = ts_node_end_byte(condition);
            // The skipped region begins after the `0` condition and runs up to the `#else` or
            // `#elif`, or to the end of the `#if` when none exists.
            skip_until_ = ts_node_is_null(alternative) ? ts_node_end_byte(node) : ts_node_start_byte(alternative);
            return state;
        }
        if (kind == "function_definition") {
            // A member is a definition sitting directly in a class body. A method of a class
            // declared inside a function body goes through declare instead.
            const bool member = state.cls != 0 && !state.in_function;
            state.in_function = true;
            state.caller = member ? declare_member(node, state, false) : declare(node, state, false);
            // A new function's parameters and locals start from an empty table, so one function's
            // names never shadow calls in the next.
            locals_.clear();
            return state;
        }
        // Outside function bodies, only declarations, includes, macros, namespaces, using
        // declarations and classes are read.
        if (!state.in_function) {
            if (kind == "declaration" || (cpp_ && kind == "field_declaration")) {
                if (state.cls != 0) {
                    // When a class-body field_declaration is not a recorded member function, it is
                    // read as a data member, such as `Foo *p;`.
                    if (declare_member(node, state, true) == kNoDeclaration && kind == "field_declaration")
                        field_of(node, state);
                } else {
                    declare(node, state, true);
                }
            } else if (kind == "preproc_include") {
                include(node);
            } else if (!cpp_ && (kind == "preproc_def" || kind == "preproc_function_def")) {
                forwarding_macro(node, kind == "preproc_function_def");
            } else if (cpp_ && kind == "namespace_definition") {
                // Only named namespaces hold symbols; an anonymous one's names are its file's.
                const TSNode id = field(node, "name");
                if (ts_node_is_null(id)) return state;
                const std::string& outer = spaces_[state.space];
                const std::string_view name = node_text(id, source_);
                if (!is_valid_utf8(name)) return state;
                // Inside namespace "a", `namespace b` pushes "a::b". A reopened namespace pushes a
                // second, equal entry.
                spaces_.push_back(outer.empty() ? std::string(name) : outer + "::" + std::string(name));
                state.space = static_cast<std::uint32_t>(spaces_.size() - 1);
            } else if (cpp_ && kind == "using_declaration") {
                using_declaration(node);
            } else if (cpp_ && (kind == "class_specifier" || kind == "struct_specifier" || kind == "union_specifier")) {
                const std::string_view name = cpp_class_name(node, source_);
                // Only named classes with a body are recorded; a forward declaration `class T;`
                // and an anonymous struct add nothing.
                if (!name.empty() && !ts_node_is_null(field(node, "body"))) {
                    ClassInfo c;
                    // In class "Outer", a nested `class Inner` has the path "Outer::Inner". Inside
                    // namespace "n" its TypedType name becomes "n::Outer::Inner".
                    c.path = state.cls == 0 ? std::string(name) : classes_[state.cls].path + "::" + std::string(name);
                    TypedType t;
                    const std::string& space = spaces_[state.space];
                    t.name = space.empty() ? c.path : space + "::" + c.path;
                    for_each_named_child(node, [&](TSNode child) {
                        if (!is_kind(child, "base_class_clause")) return;
                        for_each_named_child(child, [&](TSNode base) {
                            // Bases are kept as written, e.g. "ns::Base". Children that are not
                            // class types, such as access specifiers, give empty texts and are
                            // dropped.
                            std::string text = cpp_type_text(base, source_);
                            if (!text.empty() && is_valid_utf8(text)) t.bases.push_back(std::move(text));
                        });
                    });
                    out_.types.push_back(std::move(t));
                    c.type = static_cast<std::uint32_t>(out_.types.size() - 1);
                    classes_.push_back(std::move(c));
                    // Members met in the body are owned by this class.
                    state.cls = static_cast<std::uint32_t>(classes_.size() - 1);
                }
            }
            return state;
        }
        // Inside a body the symbol walk did not name, nothing further is gathered.
        if (state.caller == kNoDeclaration) return state;
        if (kind == "parameter_declaration" || kind == "optional_parameter_declaration" || kind == "declaration") {
            // In C no type is read, so each local maps to an empty text. The entry still marks the
            // name as local for the shadowing checks in call and reference.
            const std::string type = cpp_ ? cpp_type_text(field(node, "type"), source_) : std::string{};
            for_each_child_with_field(node, [&](TSNode child, const char* field_name) {
                if (!field_name || std::string_view(field_name) != "declarator") return;
                const auto name = declared_name(child, source_);
                if (!name) return;
                // `Foo x` stores "t:Foo".
                std::string local = type.empty() ? std::string{} : "t:" + type;
                if (cpp_ && local.empty() && is_kind(child, "init_declarator")) {
                    // `auto x = new T(…)`, `auto x = y.get()`
                    const TSNode value = field(child, "value");
                    // `auto x = new Foo(1)` stores "t:Foo". `auto y = x.get()`, with x a local of
                    // type Foo, has no value type, so receiver_base gives "t:Foo)get".
                    local = value_type(value);
                    local = local.empty() ? receiver_base(value) : "t:" + local;
                    if (local == "?") local.clear();
                }
                // A later declaration of the same name replaces the earlier one, even across
                // sibling blocks.
                locals_.insert_or_assign(*name, std::move(local));
                // `Foo x(1, 2);` records a construction of Foo with 2 arguments. Parameters
                // construct nothing.
                if (cpp_ && kind == "declaration" && !type.empty()) construction(child, type, state.caller);
            });
        } else if (kind == "call_expression") {
            call(node, state);
        } else if (cpp_ && kind == "new_expression") {
            construct(field(node, "type"), field(node, "arguments"), node, state.caller);
        } else if (cpp_ && kind == "compound_literal_expression") {
            construct(field(node, "type"), field(node, "value"), node, state.caller);
        }
        if (kind == "argument_list") {
            // The position names the parameter an argument is handed to. Comments are skipped, so
            // they do not shift the positions.
            std::uint32_t position = 0;
            for_each_named_child(node, [&](TSNode a) {
                if (is_kind(a, "comment")) return;
                reference(a, state.caller, positional_parameter(position++));
            });
        } else if (kind == "initializer_list") {
            for_each_named_child(node, [&](TSNode a) { reference(a, state.caller, {}); });
        } else if (kind == "assignment_expression") {
            reference(field(node, "right"), state.caller, {});
        } else if (kind == "init_declarator" || kind == "initializer_pair") {
            reference(field(node, "value"), state.caller, {});
        }
        return state;
    }

    // The class an initializer makes: `new T(…)`, `T(…)`, `T{…}`, `make_unique<T>(…)`.
    std::string value_type(TSNode value) const {
        // `new Foo(1)`, `Foo{1}` and `make_unique<Foo>()` all give "Foo"; `foo(1)` gives "".
        if (ts_node_is_null(value)) return {};
        const std::string_view k = kind_of(value);
        if (k == "new_expression" || k == "compound_literal_expression") return cpp_type_text(field(value, "type"), source_);
        if (k == "call_expression") {
            const TSNode function = field(value, "function");
            if (const auto made = made_type(function)) return *made;
            if (is_kind(function, "identifier") || of_kind(function, "qualified_identifier")) {
                const std::string_view text = node_text(function, source_);
                // A capitalised name called is most often a class constructed.
                const std::string_view last = text.substr(text.rfind(':') == std::string_view::npos ? 0 : text.rfind(':') + 1);
                if (!last.empty() && std::isupper(static_cast<unsigned char>(last.front())) && is_valid_utf8(text))
                    return std::string(without_std(text));
            }
        }
        return {};
    }

    // `std::make_unique<T>` and `std::make_shared<T>`: T.
    std::optional<std::string> made_type(TSNode function) const {
        // Both `make_unique<Foo>` and `std::make_unique<Foo>` are accepted; any other scope, such
        // as `other::make_unique`, is not.
        if (of_kind(function, "qualified_identifier")) {
            if (node_text(field(function, "scope"), source_) != "std") return std::nullopt;
            function = field(function, "name");
        }
        if (!of_kind(function, "template_function")) return std::nullopt;
        const std::string_view name = node_text(field(function, "name"), source_);
        if (name != "make_unique" && name != "make_shared") return std::nullopt;
        const TSNode arguments = field(function, "arguments");
        if (ts_node_is_null(arguments) || ts_node_named_child_count(arguments) == 0) return std::nullopt;
        const TSNode first = ts_node_named_child(arguments, 0);
        if (!of_kind(first, "type_descriptor")) return std::nullopt;
        // A holder argument is unwrapped here too: `make_shared<unique_ptr<Foo>>` gives "Foo".
        std::string type = cpp_type_text(field(first, "type"), source_);
        if (type.empty()) return std::nullopt;
        return type;
    }

    // A local declared with a class type: `T x;`, `T x(…)`, `T x{…}` construct it.
    void construction(TSNode declarator, const std::string& type, std::uint32_t caller) {
        // `Foo x;` records 0 arguments and `Foo x{1, 2}` records 2. `Foo x = make();` and the
        // pointer `Foo *p;` record nothing.
        const std::string_view k = kind_of(declarator);
        if (k == "identifier") {
            add_construction(type, 0, declarator, caller);
        } else if (k == "init_declarator") {
            const TSNode value = field(declarator, "value");
            // A declarator that is not a bare name, such as `*p` in `Foo *p(q)`, constructs no
            // Foo.
            if (!of_kind(field(declarator, "declarator"), "identifier")) return;
            if (of_kind(value, "argument_list") || of_kind(value, "initializer_list"))
                add_construction(type, count_arguments(value), declarator, caller);
        }
    }

    void construct(TSNode type, TSNode arguments, TSNode node, std::uint32_t caller) {
        const std::string text = cpp_type_text(type, source_);
        if (text.empty()) return;
        // `new Foo` without parentheses counts 0 arguments.
        add_construction(text, ts_node_is_null(arguments) ? 0 : count_arguments(arguments), node, caller);
    }

    void add_construction(const std::string& type, std::uint32_t arguments, TSNode node, std::uint32_t caller) {
        if (!is_valid_utf8(type)) return;
        TypedCall c;
        // The target carries the whole path, "c:ns::Foo", while the callee is its last segment,
        // "Foo".
        c.target = "c:" + type;
        const auto colons = type.rfind("::");
        c.callee = colons == std::string::npos ? type : type.substr(colons + 2);
        c.has_receiver = true;
        c.caller = caller;
        c.line = line_of(node);
        c.start_byte = ts_node_start_byte(node);
        c.arguments = arguments;
        out_.calls.push_back(std::move(c));
    }

    std::uint32_t count_arguments(TSNode arguments) const {
        std::uint32_t count = 0;
        for_each_named_child(arguments, [&](TSNode a) {
            if (!is_kind(a, "comment")) ++count;
        });
        return count;
    }

    // A function declaration or definition the symbol walk named: its record; kNoDeclaration
    // for anything else. An out-of-line member definition (`R T::m()`) belongs to its class.
    std::uint32_t declare(TSNode node, const State& state, bool prototype) {
        // The symbol walk and this walk meet on the node's start byte; a declaration with no
        // symbol starting there is not recorded.
        const auto found = symbol_at_.find(ts_node_start_byte(node));
        if (found == symbol_at_.end()) return kNoDeclaration;
        const auto function = function_declarator(field(node, "declarator"));
        if (!function) return kNoDeclaration;  // a variable
        TypedDeclaration d;
        if (cpp_) {
            // An out-of-line `void ns::T::m()` gets the owner "ns::T" from its qualified
            // declarator.
            if (const auto name = cpp_function_name(field(node, "declarator"), source_)) d.owner = name->scope;
        }
        d.name = symbols_[found->second].name;
        d.symbol = found->second;
        // A declaration without a body is a prototype, recorded as abstract.
        d.abstract = prototype;
        d.internal = is_static(node, source_);
        d.space = spaces_[state.space];
        if (cpp_) d.result = cpp_type_text(field(node, "type"), source_);
        count_parameters(field(*function, "parameters"), d);
        out_.declarations.push_back(std::move(d));
        return static_cast<std::uint32_t>(out_.declarations.size() - 1);
    }

    // A method, constructor, destructor or operator declared or defined in a class body.
    std::uint32_t declare_member(TSNode node, const State& state, bool prototype) {
        const auto found = symbol_at_.find(ts_node_start_byte(node));
        if (found == symbol_at_.end()) return kNoDeclaration;
        const auto function = function_declarator(field(node, "declarator"));
        if (!function) return kNoDeclaration;
        TypedDeclaration d;
        // The owner is the class path without its namespace, which goes into space.
        d.owner = classes_[state.cls].path;
        d.name = symbols_[found->second].name;
        d.symbol = found->second;
        d.abstract = prototype;
        d.space = spaces_[state.space];
        if (cpp_) d.result = cpp_type_text(field(node, "type"), source_);
        count_parameters(field(*function, "parameters"), d);
        out_.declarations.push_back(std::move(d));
        return static_cast<std::uint32_t>(out_.declarations.size() - 1);
    }

    // A data member: its name and type text, for calls on it.
    void field_of(TSNode node, const State& state) {
        // A data member is added to the TypedType of the enclosing class, found through the
        // class's index into out_.types.
        const std::uint32_t type = classes_[state.cls].type;
        if (type == kNoDeclaration) return;
        const std::string text = cpp_type_text(field(node, "type"), source_);
        if (text.empty() || !is_valid_utf8(text)) return;
        for_each_child_with_field(node, [&](TSNode child, const char* field_name) {
            if (!field_name || std::string_view(field_name) != "declarator") return;
            TSNode named = child;
            // Declarator wrappers are unwrapped down to the field name: `Foo *p` and `Foo a[4]`
            // give "p" and "a". Each declarator in `Foo a, b;` adds one field.
            for (int depth = 0; depth < kMaxDeclaratorDepth && !ts_node_is_null(named) &&
                                !of_kind(named, "field_identifier");
                 ++depth) {
                TSNode inner = field(named, "declarator");
                if (ts_node_is_null(inner) && ts_node_named_child_count(named) > 0)
                    inner = ts_node_named_child(named, ts_node_named_child_count(named) - 1);
                named = inner;
            }
            if (ts_node_is_null(named) || !of_kind(named, "field_identifier")) return;
            const std::string_view name = node_text(named, source_);
            // The pair is (name, type text), for example ("p", "Foo").
            if (is_valid_utf8(name)) out_.types[type].fields.emplace_back(std::string(name), text);
        });
    }

    void count_parameters(TSNode parameters, TypedDeclaration& d) const {
        // Without a parameter list the declaration's argument bounds are left unchanged.
        if (ts_node_is_null(parameters)) return;
        std::uint32_t required = 0;
        std::uint32_t optional = 0;
        bool variadic = false;
        for_each_named_child(parameters, [&](TSNode p) {
            const std::string_view k = kind_of(p);
            // `(int a, int b = 1)` gives min 1 and max 2, and `(void)` gives 0 and 0. A `...`
            // anywhere makes the max kUnknownArguments, so `(int a, ...)` gives min 1 and an
            // unbounded max.
            if (k == "parameter_declaration") {
                // `(void)` takes none.
                if (ts_node_is_null(field(p, "declarator")) && node_text(field(p, "type"), source_) == "void") return;
                ++required;
            } else if (k == "optional_parameter_declaration") {
                ++optional;
            } else if (k == "variadic_parameter" || k == "variadic_parameter_declaration") {
                variadic = true;
            }
        });
        // `...` is an unnamed child in some grammars.
        for_each_child(parameters, [&](TSNode p) {
            if (node_text(p, source_) == "...") variadic = true;
        });
        d.min_arguments = required;
        d.max_arguments = variadic ? kUnknownArguments : required + optional;
    }
    void include(TSNode node) {
        const TSNode path = field(node, "path");
        if (ts_node_is_null(path)) return;
        std::string_view text = node_text(path, source_);
        // The first and last characters are dropped whatever they are, so `"x.h"` and `<x.h>` both
        // record "x.h".
        if (text.size() < 2) return;
        text = text.substr(1, text.size() - 2);  // "x.h" or <x.h>
        if (!text.empty() && is_valid_utf8(text)) out_.qualifiers.emplace_back("#include", std::string(text));
    }

    // `#define f g` and `#define f(a) g(a, 1)`: a macro that stands for a call of the
    // function g, as ("#define:f", "g").
    void forwarding_macro(TSNode node, bool function_like) {
        const TSNode name = field(node, "name");
        const TSNode value = field(node, "value");
        if (ts_node_is_null(name) || ts_node_is_null(value)) return;
        // Worked case: for `#define f(a) g(a, 1)` the value is "g(a, 1)". The leading word is "g",
        // the rest "(a, 1)" is wrapped in parentheses, and ("#define:f", "g") is recorded.
        const std::string_view text = trim(node_text(value, source_));
        std::size_t end = 0;
        while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) ++end;
        // A value that is empty or that starts with a digit, as in `#define N 10`, forwards to
        // nothing.
        if (end == 0 || std::isdigit(static_cast<unsigned char>(text[0]))) return;
        const std::string_view rest = trim(text.substr(end));
        // A function-like macro must be a single parenthesised call, so `g(x) + 1` is rejected; an
        // object-like one must be the name alone, so `#define f g(1)` is rejected.
        if (function_like ? !(rest.starts_with("(") && rest.ends_with(")")) : !rest.empty()) return;
        const std::string_view macro = node_text(name, source_);
        const std::string_view target = text.substr(0, end);
        // Targets in capitals alone, as in `#define F G`, and a macro naming itself are skipped.
        if (!may_name_function(target) || !is_valid_utf8(macro) || macro == target) return;
        out_.qualifiers.emplace_back("#define:" + std::string(macro), std::string(target));
    }

    void using_declaration(TSNode node) {
        const std::string_view text = node_text(node, source_);
        TSNode named = ts_node_named_child_count(node) ? ts_node_named_child(node, 0) : TSNode{};
        if (ts_node_is_null(named)) return;
        const std::string_view path = node_text(named, source_);
        if (!is_valid_utf8(path)) return;
        // `using namespace a::b;` records ("using", "a::b"). `using a::b::f;` records ("f",
        // "a::b::f"), keyed by the last segment.
        if (text.starts_with("using namespace")) {
            out_.qualifiers.emplace_back("using", std::string(path));
        } else if (is_kind(named, "qualified_identifier")) {
            const auto colons = path.rfind("::");
            if (colons != std::string_view::npos && colons + 2 < path.size())
                out_.qualifiers.emplace_back(std::string(path.substr(colons + 2)), std::string(path));
        }
    }

    // The receiver of a C++ member call as its record's base (see type_facts.h).
    std::string receiver_base(TSNode argument, int depth = 0) const {
        // The result is one of the following: "this"; "n:name" for a name that is no local; a
        // local's stored text such as "t:Foo"; a base followed by ">field" for a field read or
        // ")method" for a call result; "r:f" for a free call's result; or "?" when unknown.
        if (ts_node_is_null(argument) || depth > kMaxDeclaratorDepth) return "?";
        const std::string_view k = kind_of(argument);
        if (k == "this") return "this";
        // `(x)` and `*p` read as x and p, so `(*p).m()` uses p's type.
        if (k == "parenthesized_expression" && ts_node_named_child_count(argument) == 1)
            return receiver_base(ts_node_named_child(argument, 0), depth + 1);
        if (k == "pointer_expression" && node_text(argument, source_).starts_with("*"))
            return receiver_base(field(argument, "argument"), depth + 1);
        if (k == "identifier") {
            const std::string_view name = node_text(argument, source_);
            if (!is_valid_utf8(name)) return "?";
            const auto local = locals_.find(name);
            if (local == locals_.end()) return "n:" + std::string(name);
            // A local stored with an empty text, which is every C local or a C++ local of unknown
            // type, gives "?".
            return local->second.empty() ? "?" : local->second;
        }
        if (k == "field_expression") {
            // `x.f`: a field of the receiver's class; `this->f` one of the caller's.
            const TSNode object = field(argument, "argument");
            const std::string_view name = node_text(field(argument, "field"), source_);
            if (!is_valid_utf8(name) || name.empty()) return "?";
            // `this->f` gives "n:f". With a local `Foo a`, `a.b` gives "t:Foo>b".
            if (of_kind(object, "this")) return "n:" + std::string(name);
            const std::string base = receiver_base(object, depth + 1);
            return base == "?" ? base : base + ">" + std::string(name);
        }
        if (k == "call_expression") {
            // `x.m()`: what the method returns; `f()`: what the function (or the caller's method) returns.
            const TSNode function = field(argument, "function");
            if (of_kind(function, "field_expression")) {
                const std::string_view name = node_text(field(function, "field"), source_);
                // `a.get().m()` puts the receiver of `get` before ")get". An unknown inner
                // receiver makes the whole result "?".
                const std::string base = receiver_base(field(function, "argument"), depth + 1);
                if (base == "?" || name.empty() || !is_valid_utf8(name)) return "?";
                return base + ")" + std::string(name);
            }
            if (of_kind(function, "identifier")) {
                const std::string_view name = node_text(function, source_);
                // A called local is a function pointer with no known result, so it falls through
                // to "?".
                if (is_valid_utf8(name) && !locals_.contains(name)) return "r:" + std::string(name);
            }
        }
        return "?";
    }

    void call(TSNode node, const State& state) {
        const std::uint32_t caller = state.caller;
        const TSNode function = field(node, "function");
        if (cpp_) {
            // `make_unique<Foo>(…)` is recorded as a construction of Foo, not as a call.
            if (const auto made = made_type(function)) {
                add_construction(*made, count_arguments(field(node, "arguments")), node, caller);
                return;
            }
        }
        const auto target = readable_call_target(c_call_target(node, source_));
        if (!target) return;
        const std::string_view k = kind_of(function);
        // A C++ member is found through its receiver's class, whatever its name.
        if (!(cpp_ && k == "field_expression") && is_builtin_call(builtins_, target->callee, target->receiver, "."))
            return;
        TypedCall c;
        if (k == "identifier") {
            // A function pointer the function holds: what it points to is not known here.
            if (locals_.contains(target->callee)) return;
            c.target = std::string(target->callee);
        } else if (k == "qualified_identifier") {
            // `ns::f(…)` keeps the whole qualified text as its target.
            const std::string_view text = node_text(function, source_);
            if (!is_valid_utf8(text)) return;
            c.target = std::string(text);
            c.has_receiver = true;
        } else {
            c.has_receiver = true;  // a member: left to the name cascade in C
            // With a local `Foo x`, the call `x.run()` gets the target "m:run|t:Foo". C member
            // calls and other callee forms get no target here.
            if (cpp_ && k == "field_expression") c.target = "m:" + std::string(target->callee) + "|" +
                                                            receiver_base(field(function, "argument"));
        }
        c.caller = caller;
        c.callee = std::string(target->callee);
        if (target->receiver) c.receiver = std::string(*target->receiver);
        c.line = line_of(node);
        c.start_byte = ts_node_start_byte(node);
        const TSNode arguments = field(node, "arguments");
        // A call without an argument list has no argument count set.
        if (!ts_node_is_null(arguments)) c.arguments = count_arguments(arguments);
        out_.calls.push_back(std::move(c));
    }

    // A value where a function may be handed on (an argument, the right side of an
    // assignment, an initializer): a name, or a name after `&`.
    void reference(TSNode value, std::uint32_t caller, std::string parameter) {
        if (ts_node_is_null(value)) return;
        // Only `&f` is unwrapped; a dereference `*f` hands on no function.
        if (is_kind(value, "pointer_expression")) {
            if (!node_text(value, source_).starts_with("&")) return;
            value = field(value, "argument");
            if (ts_node_is_null(value)) return;
        }
        if (!is_kind(value, "identifier")) return;
        const std::string_view name = node_text(value, source_);
        // Locals, names in capitals alone and names that are not valid UTF-8 are not taken as
        // functions.
        if (!may_name_function(name) || locals_.contains(name) || !is_valid_utf8(name)) return;
        TypedCall c;
        c.kind = TypedCallKind::Reference;
        c.caller = caller;
        c.callee = std::string(name);
        c.target = c.callee;
        // An argument carries the parameter it fills; a right-hand side or an initializer carries
        // an empty one.
        c.parameter = std::move(parameter);
        c.line = line_of(value);
        c.start_byte = ts_node_start_byte(value);
        out_.calls.push_back(std::move(c));
    }

    std::string_view source_;
    std::span<const Symbol> symbols_;
    const BuiltinSet& builtins_;
    bool cpp_;
    TypeFacts& out_;
    // Maps a symbol's start byte to its index in symbols_, which is how declare and declare_member
    // match nodes.
    SymbolStarts symbol_at_;
    std::vector<std::string> spaces_;  // the namespaces met, "a::b"; the global one first
    std::vector<ClassInfo> classes_;   // the classes met; none first
    // Text never compiled (`#if 0`): the nodes starting in [skip_from_, skip_until_).
    std::uint32_t skip_from_ = 0;
    std::uint32_t skip_until_ = 0;
    // The parameters and locals of the current function, with their class type text (C++;
    // empty when not a class or not known).
    std::unordered_map<std::string_view, std::string, BuiltinHash, std::equal_to<>> locals_;
};


}  // namespace

std::optional<CppFunctionName> cpp_function_name(TSNode declarator, std::string_view source) {
    // Worked case: for `void a::B<int>::m()` the scope parts "a" and "B" join into "a::B" and the
    // name is "m". Template arguments on scopes and on the name are dropped.
    const auto function = function_declarator(declarator);
    if (!function) return std::nullopt;
    TSNode name = field(*function, "declarator");
    CppFunctionName out;
    for (int depth = 0; depth < kMaxDeclaratorDepth && !ts_node_is_null(name); ++depth) {
        const std::string_view k = kind_of(name);
        if (k == "qualified_identifier") {
            const TSNode scope = field(name, "scope");
            const std::string_view part = of_kind(scope, "template_type") ? node_text(field(scope, "name"), source)
                                                                          : node_text(scope, source);
            if (!out.scope.empty()) out.scope += "::";
            out.scope += part;
            name = field(name, "name");
            continue;
        }
        if (k == "template_function" || k == "template_method") {
            name = field(name, "name");
            continue;
        }
        // The name is taken as written, so `~T` and `operator==` keep their marks. Any other node
        // kind, or a chain longer than the depth bound, gives nullopt.
        if (k == "identifier" || k == "field_identifier" || k == "destructor_name" || k == "operator_name" ||
            k == "type_identifier") {
            out.name = node_text(name, source);
            if (out.name.empty() || !is_valid_utf8(out.name) || !is_valid_utf8(out.scope)) return std::nullopt;
            return out;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::string_view cpp_class_name(TSNode specifier, std::string_view source) {
    // `class ns::T {` gives "T" and a specialisation `class Box<int>` gives "Box". An anonymous
    // class, or a name that is not valid UTF-8, gives an empty view.
    TSNode name = field(specifier, "name");
    if (of_kind(name, "template_type")) name = field(name, "name");
    while (of_kind(name, "qualified_identifier")) name = field(name, "name");
    if (ts_node_is_null(name) || !of_kind(name, "type_identifier")) return {};
    const std::string_view text = node_text(name, source);
    return is_valid_utf8(text) ? text : std::string_view{};
}

bool never_compiled(TSNode preproc_if, std::string_view source) {
    if (!of_kind(preproc_if, "preproc_if")) return false;
    const TSNode condition = field(preproc_if, "condition");
    // Only a literal `0` counts: `#if 0` is never compiled, while `#if (0)`, `#if 0x0` and `#if
    // FALSE` are treated as possibly compiled.
    return of_kind(condition, "number_literal") && trim(node_text(condition, source)) == "0";
}

bool reads_as_cpp(std::string_view s) {
    // A word matches only when the next character cannot continue an identifier, so "classes" is
    // not "class".
    const auto word_at = [&](std::size_t i, std::string_view w) {
        return s.compare(i, w.size(), w) == 0 && (i + w.size() >= s.size() ||
                                                  !(std::isalnum(static_cast<unsigned char>(s[i + w.size()])) ||
                                                    s[i + w.size()] == '_'));
    };
    const auto skip_space = [&](std::size_t i) {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        return i;
    };
    // Any one of these marks makes the text C++, checked outside comments, string and character
    // literals and preprocessor lines: `::`, `namespace` followed by `{` or a name, `template <`,
    // or `class Name` followed by `{`, `:` or `;`. Without any of them the result is false.
    bool line_start = true;
    for (std::size_t i = 0; i < s.size();) {
        const char c = s[i];
        if (c == '\n') {
            line_start = true;
            ++i;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        if (line_start && c == '#') {  // a preprocessor line, with its continuations
            while (i < s.size() && s[i] != '\n') i += (s[i] == '\\' && i + 1 < s.size()) ? 2 : 1;
            continue;
        }
        line_start = false;
        if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
            while (i < s.size() && s[i] != '\n') ++i;
            continue;
        }
        if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            const auto end = s.find("*/", i + 2);
            i = end == std::string_view::npos ? s.size() : end + 2;
            continue;
        }
        if (c == '"' || c == '\'') {
            ++i;
            while (i < s.size() && s[i] != c && s[i] != '\n') i += s[i] == '\\' ? 2 : 1;
            ++i;
            continue;
        }
        if (c == ':' && i + 1 < s.size() && s[i + 1] == ':') return true;
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            // A word glued to a preceding letter or digit is not taken as a keyword.
            const bool boundary = i == 0 || !(std::isalnum(static_cast<unsigned char>(s[i - 1])) || s[i - 1] == '_');
            if (boundary) {
                if (word_at(i, "namespace")) {
                    const std::size_t j = skip_space(i + 9);
                    if (j < s.size() && (s[j] == '{' || std::isalpha(static_cast<unsigned char>(s[j])) || s[j] == '_'))
                        return true;
                } else if (word_at(i, "template")) {
                    const std::size_t j = skip_space(i + 8);
                    if (j < s.size() && s[j] == '<') return true;
                } else if (word_at(i, "class")) {
                    std::size_t j = skip_space(i + 5);
                    const std::size_t name = j;
                    while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) ++j;
                    j = skip_space(j);
                    // `class {` has no name and does not count, while `class Foo;` and `class Foo
                    // : Base` do.
                    if (j > name && j < s.size() && (s[j] == '{' || s[j] == ':' || s[j] == ';')) return true;
                }
            }
            while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_')) ++i;
            continue;
        }
        ++i;
    }
    return false;
}

void extract_c_type_facts(TSNode root, std::string_view source, std::span<const Symbol> symbols,
                          const BuiltinSet& builtins, bool cpp, TypeFacts& out) {
    // Facts are appended to out's lists, while out.partial is overwritten by the run.
    CTypeWalk(source, symbols, builtins, cpp, out).run(root);
}

}  // namespace tessaron
