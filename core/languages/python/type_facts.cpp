// Python's type facts for typed call resolution: the classes, functions, module-level
// variables, imports and call sites of one file, written as languages/type_facts.h describes.
#include "languages/python/type_facts.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "languages/walk.h"

namespace tessaron {
namespace {

using Bindings = std::unordered_map<std::string, std::string, BuiltinHash, std::equal_to<>>;

// A dotted name (a.b.c) as text, when the node is one; empty otherwise.
std::string dotted_text(TSNode node, std::string_view source, int depth = 0) {
    // A plain name is its own text; the depth argument counts attribute levels already entered.
    if (is_kind(node, "identifier")) return std::string(node_text(node, source));
    // The object side is rebuilt first, so a.b.c gives "a.b" + "." + "c"; past 32 nested
    // attributes the result is empty.
    if (is_kind(node, "attribute") && depth < 32) {
        std::string object = dotted_text(field(node, "object"), source, depth + 1);
        const TSNode attribute = field(node, "attribute");
        // A part that is not a name or attribute, as in f().x or a[0].x, empties the whole result
        // rather than giving a partial path.
        if (object.empty() || ts_node_is_null(attribute)) return {};
        return object + "." + std::string(node_text(attribute, source));
    }
    return {};
}

// An annotation as the typed resolution reads it: a dotted type name, or "[]" + the
// element of a sequence, set, iterator or mapping (its values); Optional and "| None"
// dropped, quotes of forward references dropped.
std::string annotation_text(TSNode node, std::string_view source, int depth = 0) {
    // The depth cap of 8 ends recursion on deeply nested annotations with an empty result.
    if (ts_node_is_null(node) || depth > 8) return {};
    const std::string_view kind = kind_of(node);
    // Wrappers are looked through to their first named child; one with no named child gives
    // nothing.
    if (kind == "type" || kind == "parenthesized_expression") {
        return ts_node_named_child_count(node) ? annotation_text(ts_node_named_child(node, 0), source, depth + 1)
                                               : std::string{};
    }
    if (kind == "identifier" || kind == "attribute") return dotted_text(node, source);
    // A quoted forward reference loses its first and last character and is kept only if what is
    // left is letters, digits, underscores and dots: "'pkg.Node'" gives "pkg.Node", while
    // "'List[int]'" gives nothing because of the bracket.
    if (kind == "string") {
        std::string_view text = node_text(node, source);
        if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'')) text = text.substr(1, text.size() - 2);
        for (const char c : text)
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.')) return {};
        return std::string(text);
    }
    // X | None and None | X both reduce to X; a union of two other types has no single name and
    // gives nothing.
    if (kind == "binary_operator") {
        const TSNode left = field(node, "left");
        const TSNode right = field(node, "right");
        if (node_text(right, source) == "None") return annotation_text(left, source, depth + 1);
        if (node_text(left, source) == "None") return annotation_text(right, source, depth + 1);
        return {};
    }
    // A subscript takes its base from the value field and its arguments from the subscript fields;
    // a generic type takes its first named child and the children of its type_parameter list.
    if (kind == "subscript" || kind == "generic_type") {
        TSNode base = kind == "subscript" ? field(node, "value") : ts_node_named_child(node, 0);
        std::vector<TSNode> arguments;
        if (kind == "subscript") {
            for_each_child_with_field(node, [&](TSNode child, const char* name) {
                if (name && std::string_view(name) == "subscript") arguments.push_back(child);
            });
        } else if (const auto list = first_child_of_kind(node, "type_parameter")) {
            for_each_named_child(*list, [&](TSNode child) { arguments.push_back(child); });
        }
        std::string name = dotted_text(base, source);
        // Only a prefix exactly equal to "typing" is dropped: "typing.List" becomes "List", while
        // "t.List" stays as written and matches neither set below.
        if (const auto dot = name.rfind('.'); dot != std::string::npos && name.compare(0, dot, "typing") == 0)
            name = name.substr(dot + 1);
        static const BuiltinSet sequences = {"List", "list", "Sequence", "MutableSequence", "Iterable", "Iterator",
                                             "Generator", "Set", "set", "FrozenSet", "frozenset", "Deque", "deque",
                                             "Collection", "AsyncIterator", "AsyncIterable", "AsyncGenerator"};
        static const BuiltinSet mappings = {"Dict", "dict", "Mapping", "MutableMapping", "DefaultDict",
                                            "defaultdict", "OrderedDict"};
        // Optional[X] is read as X.
        if (name == "Optional" && !arguments.empty()) return annotation_text(arguments[0], source, depth + 1);
        // Each sequence level adds one "[]": List[Foo] gives "[]Foo" and List[List[Foo]] gives
        // "[][]Foo"; an element that cannot be read drops the whole annotation.
        if (sequences.contains(name) && !arguments.empty()) {
            std::string element = annotation_text(arguments[0], source, depth + 1);
            return element.empty() ? element : "[]" + element;
        }
        // A mapping is read as its values: Dict[str, Foo] gives "[]Foo"; a mapping with a single
        // argument falls through and keeps its bare name.
        if (mappings.contains(name) && arguments.size() >= 2) {
            std::string value = annotation_text(arguments[1], source, depth + 1);
            return value.empty() ? value : "[]" + value;
        }
        // These forms name no single instance type, so they give nothing.
        if (name == "Type" || name == "type" || name == "Callable" || name == "Union") return {};
        // Any other generic keeps only its base name, its arguments dropped: Foo[int] gives "Foo".
        return name;
    }
    return {};
}

// The "t:" prefix marks a type name; an empty annotation stays empty so callers can test for it
// and fall back to other sources.
std::string annotation_expression(TSNode node, std::string_view source) {
    std::string text = annotation_text(node, source);
    return text.empty() ? text : "t:" + text;
}

// Builds the type facts of one file in one pre-order walk. Bindings are kept per
// declaration (module-level code has its own), in source order.
class PythonTypeWalk {
public:
    // Definitions are matched to symbols by their start byte; a definition with no symbol at that
    // byte gets no declaration.
    PythonTypeWalk(std::string_view source, std::span<const Symbol> symbols, TypeFacts& out)
        : source_(source), out_(out) {
        symbol_at_ = symbol_starts(symbols);
    }

    // State travels down the walk by value, so a change made for one subtree never leaks to its
    // siblings.
    struct State {
        std::uint32_t declaration = kNoDeclaration;
        std::uint32_t type = kNoDeclaration;  // the class whose body or method this is
        bool in_class_body = false;
    };

    // The State each visit returns is the one handed on below that node.
    void run(TSNode root) {
        walk_with_state(root, State{}, [&](TSNode node, State state) { return visit(node, state); });
    }

private:
    // Definitions open a declaration or type of their own and return the state for their bodies.
    State visit(TSNode node, State state) {
        const std::string_view kind = kind_of(node);
        if (kind == "function_definition") return define(node, state);
        if (kind == "class_definition") return define_class(node, state);
        // These kinds pass the state through unchanged so that the class-body flag survives class
        // → block → definition, and class → block → expression_statement → assignment.
        if (kind == "decorated_definition" || kind == "block" || kind == "expression_statement") return state;
        // Every other node clears the class-body flag for its children, so a def under an if
        // inside a class body is not taken as a method.
        State inner = state;
        inner.in_class_body = false;
        // Imports are recorded wherever they stand, inside functions and conditionals included.
        if (kind == "import_statement" || kind == "import_from_statement") {
            import(node, kind == "import_from_statement");
        } else if (kind == "assignment") {
            assign(node, state);
        } else if (kind == "for_statement" || kind == "for_in_clause") {
            const TSNode left = field(node, "left");
            std::string over = expression(field(node, "right"), state);
            iterate(node, state, over);
            if (is_kind(left, "identifier")) bind(state, node_text(left, source_), over.empty() ? over : over + "|[]");
        } else if (kind == "with_item") {
            const TSNode value = field(node, "value");
            if (is_kind(value, "as_pattern")) {
                const auto target = first_child_of_kind(value, "as_pattern_target");
                const TSNode inner_value = ts_node_named_child(value, 0);
                if (target && ts_node_named_child_count(*target) == 1 &&
                    is_kind(ts_node_named_child(*target, 0), "identifier"))
                    bind(state, node_text(ts_node_named_child(*target, 0), source_), expression(inner_value, state));
            }
        } else if (kind == "return_statement") {
            if (state.declaration != kNoDeclaration && out_.declarations[state.declaration].result.empty() &&
                ts_node_named_child_count(node) == 1)
                out_.declarations[state.declaration].result = expression(ts_node_named_child(node, 0), state);
        } else if (kind == "call") {
            call(node, state);
        }
        // The returned state has the class-body flag cleared; a definition found below this node
        // is never a method.
        return inner;
    }

    // Returns the state for the function's own parameters and body: its new declaration when one
    // was made, otherwise the outer one.
    State define(TSNode node, State state) {
        const auto found = symbol_at_.find(ts_node_start_byte(node));
        const TSNode name = field(node, "name");
        State inner = state;
        inner.in_class_body = false;
        // A method is a function directly in the body of a recorded class; a function nested in a
        // method is not one.
        const bool method = state.in_class_body && state.type != kNoDeclaration;
        if (found != symbol_at_.end() && !ts_node_is_null(name)) {
            TypedDeclaration d;
            d.name = std::string(node_text(name, source_));
            if (method) d.owner = out_.types[state.type].name;
            d.result = annotation_expression(field(node, "return_type"), source_);
            d.symbol = found->second;
            // The decorator test is a substring search of the raw decorator text, so any decorator
            // whose text contains "property" marks a property.
            d.property = method && decorator_text(node).find("property") != std::string_view::npos;
            // Local means nested in a function or method, not itself a method; only local
            // declarations are linked to an enclosing frame.
            d.local = !method && state.declaration != kNoDeclaration;
            const bool local = d.local;
            out_.declarations.push_back(std::move(d));
            // A declaration's id is its index in out_.declarations, used as the key of frames_,
            // self_ and enclosing_.
            inner.declaration = static_cast<std::uint32_t>(out_.declarations.size() - 1);
            // Creates the declaration's own frame, empty, before any parameter is bound into it.
            frames_[inner.declaration].clear();
            // A local function is bound by name in the enclosing frame as "d:" + its id, so calls
            // to it there and in nested closures reach it.
            if (local) {
                enclosing_[inner.declaration] = state.declaration;
                bind(state, node_text(name, source_), "d:" + std::to_string(inner.declaration));
            }
        }
        // Parameters: annotations and defaults; a method's first one is the instance
        // (the class for a class method, nothing for a static method).
        const std::string_view decorators = decorator_text(node);
        // first marks the instance slot; position counts only the other plain, typed and defaulted
        // parameters.
        bool first = true;
        std::uint32_t position = 0;
        for_each_named_child(field(node, "parameters"), [&](TSNode parameter) {
            const std::string_view pk = kind_of(parameter);
            TSNode pname = parameter;
            std::string value;
            // A typed default parameter is read from its annotation alone; a plain default
            // parameter from its default, evaluated in the new frame.
            if (pk == "typed_parameter" || pk == "typed_default_parameter") {
                pname = pk == "typed_parameter" ? ts_node_named_child(parameter, 0) : field(parameter, "name");
                value = annotation_expression(field(parameter, "type"), source_);
            } else if (pk == "default_parameter") {
                pname = field(parameter, "name");
                value = expression(field(parameter, "value"), inner);
            } else if (pk != "identifier") {
                first = false;
                return;
            }
            // The instance is "n:Owner" for a class method and "n:Owner|()|*" otherwise; a static
            // method has no instance, so its first parameter takes position 0.
            if (first && method && decorators.find("staticmethod") == std::string_view::npos) {
                const std::string& owner = out_.types[state.type].name;
                // The instance may be one of a derived class.
                value = decorators.find("classmethod") != std::string_view::npos ? "n:" + owner : "n:" + owner + "|()|*";
                if (inner.declaration != kNoDeclaration) self_[inner.declaration] = std::string(node_text(pname, source_));
            } else {
                // Untyped parameters are known by position and name: what is passed to them
                // at the declaration's call sites is what calling them reaches.
                if (value.empty() && is_kind(pname, "identifier") && inner.declaration != state.declaration)
                    value = "a:" + std::to_string(inner.declaration) + ":" + std::to_string(position) + ":" +
                            std::string(node_text(pname, source_));
                // Every non-instance parameter of these kinds takes a position, typed or not, so
                // positions follow the written order.
                ++position;
            }
            first = false;
            // Parameters bind in the new declaration's frame, or in the outer frame when the
            // definition had no symbol.
            if (is_kind(pname, "identifier")) bind(inner, node_text(pname, source_), std::move(value));
        });
        // Decorators are recorded only for definitions that got a declaration.
        if (inner.declaration != state.declaration) decorate(node, state, inner.declaration);
        return inner;
    }

    // Decorators are calls made where the definition runs: the innermost one receives the
    // function, each outer one what the one below it returned. The function passed on is
    // a flow, not a reference of the enclosing code.
    void decorate(TSNode definition, const State& state, std::uint32_t declaration) {
        // Only a definition whose parent is a decorated_definition has decorators.
        const TSNode parent = ts_node_parent(definition);
        if (ts_node_is_null(parent) || !is_kind(parent, "decorated_definition")) return;
        std::vector<TSNode> decorators;
        for_each_named_child(parent, [&](TSNode child) {
            // A decorator entry is kept only when it holds exactly one named child, its
            // expression.
            if (is_kind(child, "decorator") && ts_node_named_child_count(child) == 1)
                decorators.push_back(ts_node_named_child(child, 0));
        });
        // The first value passed on is the function itself, as "d:" + its id.
        std::string passed = "d:" + std::to_string(declaration);
        // Decorators are applied from the last written upward: for @a @b def f of declaration 3, b
        // receives "d:3" and a receives b's result, "n:b|()" when b is unbound.
        for (auto it = decorators.rbegin(); it != decorators.rend(); ++it) {
            const TSNode decorator = *it;
            TypedCall c;
            c.caller = state.declaration;
            c.line = line_of(decorator);
            c.start_byte = ts_node_start_byte(decorator);
            c.target = expression(decorator, state);
            // A decorator whose value cannot be read ends the chain: it and every decorator above
            // it are not recorded.
            if (c.target.empty()) return;
            if (is_kind(decorator, "identifier")) {
                c.callee = std::string(node_text(decorator, source_));
            } else if (is_kind(decorator, "attribute")) {
                const TSNode object = field(decorator, "object");
                c.callee = std::string(node_text(field(decorator, "attribute"), source_));
                c.has_receiver = true;
                if (is_kind(object, "identifier")) c.receiver = std::string(node_text(object, source_));
                // A property's accessors are not calls of the repository's code.
                if (c.callee == "setter" || c.callee == "getter" || c.callee == "deleter") return;
            }
            // A decorator that is itself a call (@make(x)) gives no name to fall back on.
            if (!is_valid_utf8(c.callee) || !is_valid_utf8(c.receiver)) return;
            // The value passed reaches the decorator's first argument "#0" as a nameless
            // reference; then the decorator's result becomes the value passed to the next one up.
            out_.calls.push_back(typed_reference({}, passed, state.declaration, c.line, "#0"));
            passed = c.target + "|()";
            out_.calls.push_back(std::move(c));
        }
    }

    // The raw text from the start of the decorated_definition to the def or class keyword, i.e.
    // every decorator line; empty when there are none.
    std::string_view decorator_text(TSNode definition) {
        const TSNode parent = ts_node_parent(definition);
        if (ts_node_is_null(parent) || !is_kind(parent, "decorated_definition")) return {};
        const std::uint32_t start = ts_node_start_byte(parent);
        return source_.substr(start, ts_node_start_byte(definition) - start);
    }

    State define_class(TSNode node, State state) {
        State inner = state;
        const auto found = symbol_at_.find(ts_node_start_byte(node));
        const TSNode name = field(node, "name");
        // A class without a symbol or a name records no type and clears the class-body flag, so
        // its defs are read as plain functions.
        if (found == symbol_at_.end() || ts_node_is_null(name)) {
            inner.in_class_body = false;
            return inner;
        }
        TypedType t;
        t.name = std::string(node_text(name, source_));
        // Only dotted bases are kept; keyword arguments such as metaclass=M and subscripted bases
        // give empty text and are dropped.
        for_each_named_child(field(node, "superclasses"), [&](TSNode base) {
            std::string text = dotted_text(base, source_);
            if (!text.empty()) t.bases.push_back(std::move(text));
        });
        out_.types.push_back(std::move(t));
        // The type's index becomes the state's type while the declaration stays the outer one, so
        // class-body bindings land in the enclosing frame.
        inner.type = static_cast<std::uint32_t>(out_.types.size() - 1);
        inner.in_class_body = true;
        return inner;
    }

    void import(TSNode node, bool from) {
        std::string module;
        // A from-import without a module_name field records nothing.
        if (from) {
            const TSNode m = field(node, "module_name");
            if (ts_node_is_null(m)) return;
            module = std::string(node_text(m, source_));
        }
        // Only children in the "name" field are imported names.
        for_each_child_with_field(node, [&](TSNode child, const char* fname) {
            if (!fname || std::string_view(fname) != "name") return;
            std::string path;
            std::string local;
            // An alias binds the alias to the full dotted name: import a.b as c gives c → "a.b".
            if (is_kind(child, "aliased_import")) {
                path = std::string(node_text(field(child, "name"), source_));
                local = std::string(node_text(field(child, "alias"), source_));
            } else {
                path = std::string(node_text(child, source_));
                // import a.b.c binds only "a", to the path "a"; a from-import binds each name
                // under its own text.
                local = from ? path : path.substr(0, path.find('.'));
                if (!from) path = local;
            }
            // A relative module already ends in a dot: from .. import x gives "..x", from . import
            // x gives ".x", from pkg import x gives "pkg.x".
            if (from) path = module.ends_with(".") ? module + path : module + "." + path;
            if (!local.empty() && is_valid_utf8(local) && is_valid_utf8(path))
                out_.qualifiers.emplace_back(std::move(local), std::move(path));
        });
    }

    // Records fields, module globals and frame bindings from one assignment.
    void assign(TSNode node, const State& state) {
        const TSNode left = field(node, "left");
        const TSNode type = field(node, "type");
        const TSNode right = field(node, "right");
        // An annotation wins over the assigned value; the value is read only when the annotation
        // gives nothing.
        std::string value = !ts_node_is_null(type) ? annotation_expression(type, source_) : std::string{};
        if (value.empty()) value = expression(right, state);
        if (is_kind(left, "identifier")) {
            const std::string_view name = node_text(left, source_);
            // In a class body the field is kept even with an empty value, since its name alone is
            // known.
            if (state.in_class_body && state.type != kNoDeclaration) {
                out_.types[state.type].fields.emplace_back(std::string(name), value);
            } else if (state.declaration == kNoDeclaration && !value.empty()) {
                out_.globals.emplace_back(std::string(name), value);
            }
            // An empty value is bound too, so a later use of the name reads as unknown instead of
            // falling back to its "n:" form.
            bind(state, name, std::move(value));
        } else if (is_kind(left, "attribute") && state.declaration != kNoDeclaration && state.type != kNoDeclaration) {
            // self.x = ... in a method: a field of the class.
            const TSNode object = field(left, "object");
            const auto self = self_.find(state.declaration);
            if (self != self_.end() && is_kind(object, "identifier") && node_text(object, source_) == self->second &&
                !value.empty())
                out_.types[state.type].fields.emplace_back(std::string(node_text(field(left, "attribute"), source_)),
                                                           std::move(value));
        }
    }

    // Later bindings of a name replace earlier ones; the module frame is the one keyed by
    // kNoDeclaration.
    void bind(const State& state, std::string_view name, std::string value) {
        frames_[state.declaration].insert_or_assign(std::string(name), std::move(value));
    }

    // A name's binding in the declaration, then in the functions around it (closures),
    // then at module level.
    const std::string* binding(const State& state, std::string_view name) const {
        // A frame without an enclosing_ entry, such as a method's, goes straight to the module
        // frame, so names of a class body are not seen inside its methods.
        std::uint32_t frame = state.declaration;
        // The hop cap of 64 ends the climb even if enclosing_ links were to form a loop.
        for (int hops = 0; hops < 64; ++hops) {
            const auto f = frames_.find(frame);
            if (f != frames_.end())
                if (const auto b = f->second.find(name); b != f->second.end()) return &b->second;
            // The module frame is checked last, then the search stops.
            if (frame == kNoDeclaration) break;
            const auto outer = enclosing_.find(frame);
            frame = outer == enclosing_.end() ? kNoDeclaration : outer->second;
        }
        return nullptr;
    }

    // Turns an expression into a step string that the typed resolution reads; empty means unknown,
    // and 24 levels of nesting is the limit.
    std::string expression(TSNode node, const State& state, int depth = 0) {
        if (ts_node_is_null(node) || depth > 24) return {};
        const std::string_view kind = kind_of(node);
        if (kind == "identifier") {
            const std::string_view text = node_text(node, source_);
            if (const std::string* b = binding(state, text)) return *b;
            // An unbound name stays a name, e.g. "n:print", left for resolution to look up.
            return "n:" + std::string(text);
        }
        if (kind == "attribute") {
            std::string object = expression(field(node, "object"), state, depth + 1);
            const TSNode attribute = field(node, "attribute");
            if (object.empty() || ts_node_is_null(attribute)) return {};
            // Each attribute appends "|." and its name: obj bound to "t:Foo" makes obj.bar
            // "t:Foo|.bar".
            return object + "|." + std::string(node_text(attribute, source_));
        }
        if (kind == "call") {
            const TSNode function = field(node, "function");
            // super() with super not rebound is read as the first base of the enclosing class;
            // outside a class, or for a class without bases, it is unknown.
            if (is_kind(function, "identifier") && node_text(function, source_) == "super" && !binding(state, "super")) {
                if (state.type == kNoDeclaration || out_.types[state.type].bases.empty()) return {};
                return "t:" + out_.types[state.type].bases.front();
            }
            std::string called = expression(function, state, depth + 1);
            // A call appends "|()": f() with f unbound gives "n:f|()".
            return called.empty() ? called : called + "|()";
        }
        if (kind == "subscript") {
            std::string value = expression(field(node, "value"), state, depth + 1);
            // Indexing appends "|[]", the element step that sequence annotations also produce.
            return value.empty() ? value : value + "|[]";
        }
        if (kind == "await" || kind == "parenthesized_expression") {
            return ts_node_named_child_count(node) ? expression(ts_node_named_child(node, 0), state, depth + 1)
                                                   : std::string{};
        }
        // Literals become fixed type names; floats are read as "t:int" as well.
        if (kind == "string" || kind == "concatenated_string") return "t:str";
        if (kind == "integer" || kind == "float") return "t:int";
        if (kind == "list" || kind == "list_comprehension") return "t:list";
        if (kind == "dictionary" || kind == "dictionary_comprehension") return "t:dict";
        if (kind == "set" || kind == "set_comprehension") return "t:set";
        if (kind == "tuple") return "t:tuple";
        // Anything else, lambdas and operators included, is unknown.
        return {};
    }

    // A loop over a value calls its __iter__ and the result's __next__; these calls have
    // no name, so nothing is linked when the value's type is unknown.
    void iterate(TSNode node, const State& state, const std::string& over) {
        // Module-level loops and loops over unknown values add no calls.
        if (over.empty() || state.declaration == kNoDeclaration) return;
        // Each loop adds two nameless calls: over "n:xs" they target "n:xs|.__iter__" and
        // "n:xs|.__iter__|()|.__next__".
        for (const char* steps : {"|.__iter__", "|.__iter__|()|.__next__"}) {
            TypedCall c;
            c.target = over + steps;
            c.has_receiver = true;
            c.caller = state.declaration;
            c.line = line_of(node);
            c.start_byte = ts_node_start_byte(node);
            out_.calls.push_back(std::move(c));
        }
    }

    void call(TSNode node, const State& state) {
        const TSNode function = field(node, "function");
        TypedCall c;
        c.caller = state.declaration;
        c.line = line_of(node);
        c.start_byte = ts_node_start_byte(node);
        if (is_kind(function, "identifier")) {
            c.callee = std::string(node_text(function, source_));
            const std::string* b = binding(state, c.callee);
            // A plain callee targets its binding, else its "n:" name.
            c.target = b ? *b : "n:" + c.callee;
        } else if (is_kind(function, "attribute")) {
            const TSNode object = field(function, "object");
            c.callee = std::string(node_text(field(function, "attribute"), source_));
            const std::string receiver = expression(object, state);
            // A method call targets the receiver's value plus "|." and the method; an unknown
            // receiver leaves the target empty while the call is still recorded by name.
            c.target = receiver.empty() ? receiver : receiver + "|." + c.callee;
            c.has_receiver = true;
            // The receiver text is kept only when the object is a plain name.
            if (is_kind(object, "identifier")) c.receiver = std::string(node_text(object, source_));
        } else {
            return;
        }
        // The check comes before the arguments, so a dropped call records no argument references.
        if (c.callee.empty() || !is_valid_utf8(c.callee) || !is_valid_utf8(c.receiver)) return;
        // Functions and methods passed as arguments, by position or keyword.
        std::uint32_t position = 0;
        // Keyword arguments are matched by keyword; only positional ones advance the position.
        for_each_named_child(field(node, "arguments"), [&](TSNode argument) {
            std::string parameter;
            if (is_kind(argument, "keyword_argument")) {
                parameter = std::string(node_text(field(argument, "name"), source_));
                argument = field(argument, "value");
            } else {
                parameter = positional_parameter(position++);
            }
            // A call passed as an argument is recorded as a nameless reference to its result.
            if (is_kind(argument, "call")) {
                // What a call returns, passed on: a flow without a reference of its own.
                std::string target = expression(argument, state);
                if (target.empty()) return;
                out_.calls.push_back(
                    typed_reference({}, std::move(target), state.declaration, line_of(argument), std::move(parameter)));
                return;
            }
            // Literals, lambdas and other argument forms are skipped, though a positional one has
            // already used up its position.
            if (!is_kind(argument, "identifier") && !is_kind(argument, "attribute")) return;
            std::string target = expression(argument, state);
            // An attribute argument is named by its last segment only: obj.handler gives
            // "handler".
            const std::string_view name = is_kind(argument, "identifier") ? node_text(argument, source_)
                                                                           : node_text(field(argument, "attribute"), source_);
            if (target.empty() || !is_valid_utf8(name)) return;
            out_.calls.push_back(typed_reference(std::string(name), std::move(target), state.declaration,
                                                 line_of(argument), std::move(parameter)));
        });
        // The call itself is recorded after the references of its arguments.
        out_.calls.push_back(std::move(c));
    }

    std::string_view source_;
    TypeFacts& out_;
    SymbolStarts symbol_at_;
    // Bindings per declaration id; the kNoDeclaration entry is module level.
    std::unordered_map<std::uint32_t, Bindings> frames_;
    std::unordered_map<std::uint32_t, std::string> self_;  // a method's instance parameter
    std::unordered_map<std::uint32_t, std::uint32_t> enclosing_;  // a local function's enclosing declaration
};

}  // namespace

// One walk per file; facts are appended to out.
void extract_python_type_facts(TSNode root, std::string_view source, std::span<const Symbol> symbols, TypeFacts& out) {
    PythonTypeWalk(source, symbols, out).run(root);
}

}  // namespace tessaron
