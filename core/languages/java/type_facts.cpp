// Java's type facts for typed call resolution: the types, methods, fields, imports and
// call sites of one file, written as languages/type_facts.h describes.
#include "languages/java/type_facts.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "languages/walk.h"
#include "text.h"

namespace tessaron {
namespace {

// The declared name: the first identifier child, when it is readable text.
std::optional<std::string_view> declared_name(TSNode node, std::string_view source) {
    return readable_child_text(node, {"identifier"}, source);
}

// The grammar's field ids, looked up once: a look-up by name compares every field name.
struct JavaFields {
    // Each id is zero when the grammar has no field of that name, and child() then gives a null
    // node instead of asking tree-sitter, so a missing field reads as an absent child.
    TSFieldId alternative;
    TSFieldId arguments;
    TSFieldId array;
    TSFieldId body;
    TSFieldId consequence;
    TSFieldId constructor;
    TSFieldId element;
    TSFieldId field;
    TSFieldId interfaces;
    TSFieldId left;
    TSFieldId name;
    TSFieldId object;
    // Named op because operator is a C++ keyword; it holds the grammar's "operator" field, which
    // unary and binary expressions use.
    TSFieldId op;
    TSFieldId operand;
    TSFieldId parameters;
    TSFieldId right;
    TSFieldId superclass;
    TSFieldId type;
    TSFieldId type_parameters;
    TSFieldId value;
};

const JavaFields& java_fields() {
    // A function-local static is set up once, on first use, and that setup is thread-safe in C++11
    // and later, so every later call returns the same table without looking up names again.
    static const JavaFields ids = [] {
        const TSLanguage* java = tree_sitter_java();
        auto id = [&](std::string_view name) {
            // The name goes in with its length, so the string_view does not have to end in a
            // terminator.
            return ts_language_field_id_for_name(java, name.data(), static_cast<std::uint32_t>(name.size()));
        };
        JavaFields f{};
        f.alternative = id("alternative");
        f.arguments = id("arguments");
        f.array = id("array");
        f.body = id("body");
        f.consequence = id("consequence");
        f.constructor = id("constructor");
        f.element = id("element");
        f.field = id("field");
        f.interfaces = id("interfaces");
        f.left = id("left");
        f.name = id("name");
        f.object = id("object");
        f.op = id("operator");
        f.operand = id("operand");
        f.parameters = id("parameters");
        f.right = id("right");
        f.superclass = id("superclass");
        f.type = id("type");
        f.type_parameters = id("type_parameters");
        f.value = id("value");
        return f;
    }();
    return ids;
}

TSNode child(TSNode node, TSFieldId id) {
    // A null node or a zero id gives a null node, so calls can be chained over fields that may be
    // absent: child(child(n, body), name) on a node without a body stays null and is never passed
    // to tree-sitter.
    return ts_node_is_null(node) || id == 0 ? TSNode{} : ts_node_child_by_field_id(node, id);
}

// The kinds the typed walk looks at; any other node is passed through.
const KindSet& typed_kinds() {
    // Built once for the Java grammar. visit() tests each node against it before comparing kind
    // strings, so most nodes are passed over with one set lookup.
    static const KindSet kinds(tree_sitter_java(),
                               {"class_declaration", "interface_declaration", "enum_declaration", "record_declaration",
                                "object_creation_expression", "class_body", "method_declaration",
                                "constructor_declaration", "package_declaration", "import_declaration",
                                "formal_parameter", "catch_formal_parameter", "resource", "spread_parameter",
                                "local_variable_declaration", "enhanced_for_statement", "instanceof_expression",
                                "lambda_expression", "method_invocation", "explicit_constructor_invocation",
                                "method_reference", "field_declaration", "static_initializer", "block",
                                "enum_constant"});
    return kinds;
}

// Kind tests that take a missing node (an absent field) as no kind.
bool kind_is(TSNode node, std::string_view kind) { return !ts_node_is_null(node) && is_kind(node, kind); }
// Same as kind_is, but over several kinds; a null node matches none of them.
bool kind_among(TSNode node, std::initializer_list<std::string_view> kinds) {
    return !ts_node_is_null(node) && is_any_kind(node, kinds);
}

// Only ASCII A to Z counts. identifier() and field_access use this to read a capitalised name as a
// type, so a name that starts with any other character is treated as a value.
bool is_upper_initial(std::string_view name) { return !name.empty() && name[0] >= 'A' && name[0] <= 'Z'; }

// Every node of a kind, among the children.
template <class F>
void for_each_of_kind(TSNode node, std::string_view kind, F&& f) {
    // Only direct named children are visited, not deeper descendants.
    for_each_named_child(node, [&](TSNode child) {
        if (kind_is(child, kind)) f(child);
    });
}

// Builds the type facts of one file in a single pre-order walk. Types are named by their
// dotted path from the file's top-level type ("Outer.Inner"); a simple name of a type the
// file declares is written that way wherever the file uses it. Local bindings are kept per
// method, in source order.
class JavaTypeWalk {
public:
    // symbol_at_ maps start bytes to symbol indices. Every constructor symbol goes into
    // constructor_at_ by its start byte, but initializers() looks up only a class declaration's
    // own start, so only a constructor whose range begins there gets a declaration that way. When
    // two constructors share a start, the later index wins.
    JavaTypeWalk(std::string_view source, std::span<const Symbol> symbols, TypeFacts& out)
        : source_(source), out_(out), symbols_(symbols) {
        symbol_at_ = symbol_starts(symbols);
        // An implicit constructor starts where its class does.
        for (std::uint32_t i = 0; i < symbols.size(); ++i)
            if (symbols[i].kind == SymbolKind::Constructor && symbols[i].byte_range)
                constructor_at_.insert_or_assign(symbols[i].byte_range->first, i);
    }

    // collect_types must run before the walk: a field typed Inner may come before class Inner is
    // declared, and type_name needs the dotted path either way.
    void run(TSNode root) {
        collect_types(root, {}, 0);
        // visit returns the caller and frame it works out for a node; a node whose kind is not in
        // typed_kinds gives back its input state unchanged.
        walk_with_state(root, State{}, [&](TSNode node, State state) { return visit(node, state); });
    }

private:
    struct State {
        // An index into out_.declarations: the declaration whose calls are being collected.
        // kNoDeclaration means calls here are dropped by push().
        std::uint32_t caller = kNoDeclaration;
        std::uint32_t frame = kNoDeclaration;  // the innermost class body around the node
    };
    // A class body: a declared type, or an anonymous or local class (which declares no
    // symbol: calls in it count for the method around it).
    struct Frame {
        std::string name;   // the dotted name; an anonymous class: the type it creates
        std::string super;  // the extended class, as written in the file's terms
        // Index of the enclosing frame. type_parameter, identifier and invocation_target follow
        // this chain outward until they reach kNoDeclaration.
        std::uint32_t outer = kNoDeclaration;
        // Set for anonymous classes, for local classes and for declarations without a readable
        // name. A method found in such a frame gives kSkip, and a field found there gives an empty
        // value.
        bool anonymous = false;
        // In an interface, every field initialiser is counted for "<clinit>", whether or not it is
        // marked static.
        bool interface = false;
        // The declarations of the code run when the class is loaded and when an instance is
        // made ("<clinit>", "<init>"), where the class has one.
        std::uint32_t loaded = kNoDeclaration;
        std::uint32_t made = kNoDeclaration;
        // Names only, with overloads merged. They are used to find which enclosing class declares
        // an unqualified call.
        std::unordered_set<std::string, BuiltinHash, std::equal_to<>> methods;
        std::unordered_set<std::string, BuiltinHash, std::equal_to<>> fields;
        // A type parameter's name mapped to its bound's type name; an empty bound is read as
        // java.lang.Object by type_parameter().
        std::unordered_map<std::string, std::string, BuiltinHash, std::equal_to<>> type_parameters;
    };
    // Bounds the recursion of type_name on deeply nested type syntax; deeper parts come back
    // empty.
    static constexpr std::size_t kMaxDepth = 64;

    // The dotted names of the file's named types, by simple name (the outermost first).
    void collect_types(TSNode container, const std::string& prefix, std::size_t depth) {
        // Nesting deeper than kMaxDeclarationDepth is not recorded, which bounds the recursion.
        if (depth > kMaxDeclarationDepth) return;
        for_each_named_child(container, [&](TSNode node) {
            // The types declared after an enum's constants sit in enum_body_declarations; they
            // keep the enum's prefix, so they still get names such as "Color.Inner".
            if (kind_is(node, "enum_body_declarations")) return collect_types(node, prefix, depth + 1);
            if (!kind_among(node, {"class_declaration", "interface_declaration", "enum_declaration", "record_declaration"}))
                return;
            const auto name = readable_child_text(node, {"identifier"}, source_);
            if (!name) return;
            std::string dotted = prefix.empty() ? std::string(*name) : prefix + "." + std::string(*name);
            // try_emplace keeps the first path seen, and an outer type is recorded before its body
            // is searched. For class A { class B {} class C { class B {} } }, the simple name B
            // maps to "A.B" everywhere in the file, including inside C.
            local_types_.try_emplace(std::string(*name), dotted);
            const TSNode body = child(node, java_fields().body);
            if (!ts_node_is_null(body)) collect_types(body, dotted, depth + 1);
        });
    }

    State visit(TSNode node, State state) {
        if (!typed_kinds().contains(node)) return state;
        const std::string_view kind = kind_of(node);
        if (kind == "class_declaration" || kind == "interface_declaration" || kind == "enum_declaration" ||
            kind == "record_declaration")
            return declare_type(node, state);
        if (kind == "object_creation_expression") {
            creation(node, state);
            // The anonymous class's frame is registered before the walk goes down into its body,
            // where the class_body case below finds it again by start byte. It is named after the
            // created type, so `this` there reads as that type.
            if (const auto body = first_child_of_kind(node, "class_body"))
                anonymous_class(*body, type_name(child(node, java_fields().type), state.frame), state.frame);
            return state;
        }
        if (kind == "class_body") {
            // An anonymous class's body: the frame pushed for its creation.
            const auto found = anonymous_bodies_.find(ts_node_start_byte(node));
            // Only the frame changes; the caller is kept, so a call in an initialiser of the
            // anonymous class counts for the method that creates it.
            return found == anonymous_bodies_.end() ? state : State{state.caller, found->second};
        }
        if (kind == "method_declaration" || kind == "constructor_declaration") return declare(node, state);
        if (kind == "field_declaration" || kind == "static_initializer" || kind == "block") return initializer(node, state);
        if (kind == "enum_constant") return enum_constant(node, state);
        if (kind == "package_declaration") {
            // The package name is the identifier or scoped identifier under the declaration; if
            // there are several, the last one wins.
            for_each_named_child(node, [&](TSNode child) {
                if (kind_among(child, {"identifier", "scoped_identifier"})) out_.package = std::string(node_text(child, source_));
            });
        } else if (kind == "import_declaration") {
            import(node);
        } else if (kind == "formal_parameter" || kind == "catch_formal_parameter" || kind == "resource") {
            TSNode type = child(node, java_fields().type);
            if (ts_node_is_null(type)) {
                // A multi-catch (catch (A | B e)) has more than one named child in catch_type, so
                // its type stays null and e is bound to an empty value.
                if (const auto catch_type = first_child_of_kind(node, "catch_type"))
                    if (ts_node_named_child_count(*catch_type) == 1) type = ts_node_named_child(*catch_type, 0);
            }
            // try (var r = open()) takes r's type from its initialiser; every other parameter or
            // resource takes its declared type.
            if (kind == "resource" && is_var(type)) bind(child(node, java_fields().name), expression(child(node, java_fields().value), state));
            else bind(child(node, java_fields().name), type_expression(type, state.frame));
        } else if (kind == "spread_parameter") {
            std::string type;
            for_each_named_child(node, [&](TSNode part) {
                // The element type is the first named part that is not a modifier, an annotation
                // or the declarator. For `int... xs`, xs is bound to "t:[]int"; if no type is
                // found, the binding is empty.
                if (type.empty() && !kind_among(part, {"modifiers", "variable_declarator", "annotation", "marker_annotation"}))
                    type = type_name(part, state.frame);
                if (kind_is(part, "variable_declarator")) bind(child(part, java_fields().name), type.empty() ? type : "t:[]" + type);
            });
        } else if (kind == "local_variable_declaration") {
            const TSNode type = child(node, java_fields().type);
            const bool inferred = is_var(type);
            // With an explicit type, one value is shared by all declarators: in int a = 1, b; both
            // a and b are bound to "t:int". With var, each one is bound to its own initialiser's
            // expression.
            const std::string declared = inferred ? std::string{} : type_expression(type, state.frame);
            for_each_of_kind(node, "variable_declarator", [&](TSNode d) {
                bind(child(d, java_fields().name), inferred ? expression(child(d, java_fields().value), state) : declared);
            });
        } else if (kind == "enhanced_for_statement") {
            const TSNode type = child(node, java_fields().type);
            if (is_var(type)) {
                const std::string over = expression(child(node, java_fields().value), state);
                // "|[]" means an element of the iterated value: for (var s : names), with names
                // bound to "t:[]String", binds s to "t:[]String|[]".
                bind(child(node, java_fields().name), over.empty() ? over : over + "|[]");
            } else {
                bind(child(node, java_fields().name), type_expression(type, state.frame));
            }
        } else if (kind == "instanceof_expression") {
            // Only the pattern form (x instanceof Foo f) has a name; without one, bind() gets a
            // null node and does nothing.
            bind(child(node, java_fields().name), type_expression(child(node, java_fields().right), state.frame));
        } else if (kind == "lambda_expression") {
            // Parameters without declared types are bound to nothing known.
            const TSNode parameters = child(node, java_fields().parameters);
            // The empty binding shadows a field or earlier local of the same name, because
            // identifier() returns a local's value, even an empty one, before it looks at fields.
            // Lambda parameters with declared types arrive later as formal_parameter nodes.
            if (kind_is(parameters, "identifier")) bind(parameters, {});
            else if (kind_is(parameters, "inferred_parameters"))
                for_each_of_kind(parameters, "identifier", [&](TSNode p) { bind(p, {}); });
        } else if (kind == "method_invocation") {
            invocation(node, state);
        } else if (kind == "explicit_constructor_invocation") {
            constructor_invocation(node, state);
        } else if (kind == "method_reference") {
            const TSNode parent = ts_node_parent(node);
            // Arguments were taken with their call.
            if (!kind_is(parent, "argument_list")) reference(node, state, {});
        }
        return state;
    }

    static bool is_var(TSNode type) { return kind_is(type, "type_identifier") && ts_node_end_byte(type) - ts_node_start_byte(type) == 3; }

    State declare_type(TSNode node, State state) {
        const auto name = readable_child_text(node, {"identifier"}, source_);
        const TSNode body = child(node, java_fields().body);
        Frame f;
        f.outer = state.frame;
        // A class inside a method or an anonymous class is local: it declares no symbol.
        const bool member = state.caller == kNoDeclaration && (state.frame == kNoDeclaration || !frames_[state.frame].anonymous);
        if (!name || !member) {
            f.anonymous = true;
        } else {
            const auto dotted = local_types_.find(*name);
            // The path from collect_types, for example "Outer.Inner"; a name it did not record
            // keeps its simple form.
            f.name = dotted == local_types_.end() ? std::string(*name) : dotted->second;
        }
        // The bounds are read in the enclosing frame's terms, because this frame is not pushed
        // until the next line.
        type_parameters(child(node, java_fields().type_parameters), f.type_parameters, state.frame);
        frames_.push_back(std::move(f));
        const auto index = static_cast<std::uint32_t>(frames_.size() - 1);
        TypedType t;
        t.name = frames_[index].name;
        if (kind_is(node, "interface_declaration")) t.shape = TypeShape::Interface;
        if (const TSNode superclass = child(node, java_fields().superclass); !ts_node_is_null(superclass)) {
            if (ts_node_named_child_count(superclass) > 0) {
                // The superclass is read in the new frame, so the class's own type parameters
                // apply. It is also stored in super, which super_type() and super(...) calls read.
                std::string base = type_name(ts_node_named_child(superclass, 0), index);
                frames_[index].super = base;
                if (!base.empty()) t.bases.push_back(std::move(base));
            }
        }
        auto listed = [&](TSNode holder) {
            if (ts_node_is_null(holder)) return;
            for_each_of_kind(holder, "type_list", [&](TSNode list) {
                for_each_named_child(list, [&](TSNode type) {
                    std::string base = type_name(type, index);
                    if (!base.empty()) t.bases.push_back(std::move(base));
                });
            });
        };
        // A class's implements list is in the interfaces field, and an interface's extends list is
        // in an extends_interfaces child; both hold a type_list, so both add to bases.
        listed(child(node, java_fields().interfaces));
        if (const auto extends = first_child_of_kind(node, "extends_interfaces")) listed(*extends);
        // An anonymous or local class takes its superclass's name, so `this` in it reads as the
        // extended type. It adds no type, field or initialiser facts, and its calls still count
        // for the current caller.
        if (frames_[index].anonymous) {
            frames_[index].name = frames_[index].super;
            if (!ts_node_is_null(body)) members(body, frames_[index]);
            return State{state.caller, index};
        }
        frames_[index].interface = kind_is(node, "interface_declaration");
        if (!ts_node_is_null(body)) {
            members(body, frames_[index]);
            // This runs before the body is walked, so the "<clinit>" and "<init>" declarations
            // exist when initializer() and enum_constant() look for them.
            initializers(node, body, index);
            auto add_field = [&](TSNode declaration) {
                // A field declaration's type is computed once and shared by all its declarators:
                // int x, y; gives two fields, both "t:int".
                const std::string value = type_expression(child(declaration, java_fields().type), index);
                for_each_of_kind(declaration, "variable_declarator", [&](TSNode d) {
                    const TSNode n = child(d, java_fields().name);
                    if (kind_is(n, "identifier")) t.fields.emplace_back(std::string(node_text(n, source_)), value);
                });
            };
            for_each_named_child(body, [&](TSNode m) {
                if (kind_is(m, "field_declaration")) add_field(m);
                else if (kind_is(m, "enum_constant")) {
                    // An enum constant is a field of the enum's own type: enum Color { RED } gives
                    // the field RED with the value "t:Color".
                    if (const auto constant = readable_child_text(m, {"identifier"}, source_))
                        t.fields.emplace_back(std::string(*constant), "t:" + t.name);
                } else if (kind_is(m, "enum_body_declarations")) {
                    for_each_of_kind(m, "field_declaration", add_field);
                }
            });
        }
        // A record's components are in its parameters field and become its fields: record
        // Point(int x, int y) gives x and y, both "t:int".
        if (const TSNode components = child(node, java_fields().parameters); !ts_node_is_null(components))
            for_each_of_kind(components, "formal_parameter", [&](TSNode p) {
                const TSNode n = child(p, java_fields().name);
                if (kind_is(n, "identifier"))
                    t.fields.emplace_back(std::string(node_text(n, source_)), type_expression(child(p, java_fields().type), index));
            });
        if (!t.name.empty()) out_.types.push_back(std::move(t));
        // The caller is reset, so nothing in a member type's body counts for a method around it
        // until declare() or an initialiser sets a new caller.
        return State{kNoDeclaration, index};
    }

    // The names of the methods and fields a class body declares.
    void members(TSNode body, Frame& f) {
        for_each_named_child(body, [&](TSNode m) {
            // Constants and members that come after an enum's constants are searched at the same
            // level.
            if (kind_is(m, "enum_body_declarations")) return members(m, f);
            if (kind_is(m, "method_declaration")) {
                if (const auto name = readable_child_text(m, {"identifier"}, source_)) f.methods.emplace(*name);
            } else if (kind_is(m, "field_declaration")) {
                for_each_of_kind(m, "variable_declarator", [&](TSNode d) {
                    const TSNode n = child(d, java_fields().name);
                    if (kind_is(n, "identifier")) f.fields.emplace(node_text(n, source_));
                });
            } else if (kind_is(m, "enum_constant")) {
                if (const auto name = readable_child_text(m, {"identifier"}, source_)) f.fields.emplace(*name);
            }
        });
    }

    // <T extends Bound, U>: T stands for its bound's type, U for an unknown one.
    void type_parameters(TSNode list, std::unordered_map<std::string, std::string, BuiltinHash, std::equal_to<>>& out,
                         std::uint32_t frame) {
        if (ts_node_is_null(list)) return;
        // For <T extends Comparable<T>, U>, T maps to "Comparable" and U to an empty bound. Only
        // the first named child of type_bound is read, so A & B maps to A.
        for_each_of_kind(list, "type_parameter", [&](TSNode p) {
            const auto name = readable_child_text(p, {"type_identifier"}, source_);
            if (!name) return;
            std::string bound;
            if (const auto b = first_child_of_kind(p, "type_bound"))
                if (ts_node_named_child_count(*b) > 0) bound = type_name(ts_node_named_child(*b, 0), frame);
            out.insert_or_assign(std::string(*name), std::move(bound));
        });
    }

    State declare(TSNode node, State state) {
        // A method outside any class frame gets no declaration.
        if (state.frame == kNoDeclaration) return state;
        Frame& frame = frames_[state.frame];
        const auto name = declared_name(node, source_);
        if (!name) return state;
        // The declaration has no owner and is marked local. It is written only when a symbol
        // starts exactly at this method; otherwise the current caller goes on.
        if (frame.anonymous || state.caller != kNoDeclaration) {
            // A method of an anonymous class (or an enum constant's body) has a symbol of its
            // own; one of a local class does not: its calls count for the method around it.
            const auto found = symbol_at_.find(ts_node_start_byte(node));
            if (found == symbol_at_.end()) return state;
            TypedDeclaration d;
            d.name = std::string(*name);
            d.local = true;
            d.symbol = found->second;
            out_.declarations.push_back(std::move(d));
            return State{static_cast<std::uint32_t>(out_.declarations.size() - 1), state.frame};
        }
        // Each member method starts with no locals and no method type parameters. The walk visits
        // its formal_parameter nodes afterwards, so its parameters are bound into the fresh map.
        locals_.clear();
        method_type_parameters_.clear();
        type_parameters(child(node, java_fields().type_parameters), method_type_parameters_, state.frame);
        TypedDeclaration d;
        d.owner = frame.name;
        d.name = std::string(*name);
        if (kind_is(node, "method_declaration")) {
            // Without a body: abstract, or an interface's method without a default.
            d.abstract = ts_node_is_null(child(node, java_fields().body));
            const TSNode result = child(node, java_fields().type);
            // A void method leaves result empty; any other return type is stored with the "t:"
            // prefix.
            if (!kind_is(result, "void_type")) d.result = type_expression(result, state.frame);
        }
        if (const TSNode parameters = child(node, java_fields().parameters); !ts_node_is_null(parameters)) {
            bool variadic = false;
            for_each_named_child(parameters, [&](TSNode p) {
                if (kind_is(p, "formal_parameter")) {
                    // Parameter types are stored without the "t:" prefix, in the same form as
                    // bases, so "String" and "[]int" can be compared as they are.
                    d.parameter_types.push_back(type_name(child(p, java_fields().type), state.frame));
                } else if (kind_is(p, "spread_parameter")) {
                    // T... t: an array of T.
                    variadic = true;
                    std::string element;
                    for_each_named_child(p, [&](TSNode part) {
                        if (element.empty() && !kind_among(part, {"modifiers", "variable_declarator", "annotation", "marker_annotation"}))
                            element = type_name(part, state.frame);
                    });
                    // For void f(String a, int... b), parameter_types is {"String", "[]int"},
                    // min_arguments is 1 and max_arguments is kUnknownArguments.
                    d.parameter_types.push_back(element.empty() ? element : "[]" + element);
                }
            });
            const auto count = static_cast<std::uint32_t>(d.parameter_types.size());
            // variadic is set only after a spread parameter has been pushed, so count is at least
            // one here.
            d.min_arguments = variadic ? count - 1 : count;
            d.max_arguments = variadic ? kUnknownArguments : count;
        } else {
            // A declaration without a parameters field accepts no arguments.
            d.max_arguments = 0;
        }
        // The symbol stays unset when no symbol starts at this node.
        if (const auto found = symbol_at_.find(ts_node_start_byte(node)); found != symbol_at_.end()) d.symbol = found->second;
        out_.declarations.push_back(std::move(d));
        return State{static_cast<std::uint32_t>(out_.declarations.size() - 1), state.frame};
    }

    // A named class's "<clinit>" and "<init>" (the symbols at the first of their members
    // that holds a call) and its implicit constructor, as declarations of their own.
    void initializers(TSNode node, TSNode body, std::uint32_t index) {
        auto member = [&](TSNode m) {
            // Only direct members, and members inside enum_body_declarations, that carry a symbol
            // at their own start are considered.
            const auto found = symbol_at_.find(ts_node_start_byte(m));
            if (found == symbol_at_.end() || !kind_among(m, {"field_declaration", "static_initializer", "block", "enum_constant"}))
                return;
            const std::string& name = symbols_[found->second].name;
            // The slot is chosen before the name is checked; for a name other than "<clinit>" it
            // points at made but is not written. The first member carrying each name claims its
            // slot, and later ones are skipped.
            std::uint32_t& slot = name == "<clinit>" ? frames_[index].loaded : frames_[index].made;
            if ((name != "<clinit>" && name != "<init>") || slot != kNoDeclaration) return;
            TypedDeclaration d;
            d.name = name;
            d.local = true;
            d.symbol = found->second;
            out_.declarations.push_back(std::move(d));
            slot = static_cast<std::uint32_t>(out_.declarations.size() - 1);
        };
        for_each_named_child(body, [&](TSNode m) {
            if (kind_is(m, "enum_body_declarations")) for_each_named_child(m, member);
            else member(m);
        });
        // A Constructor symbol that starts where the class starts gets an owned declaration that
        // takes no arguments.
        if (const auto implicit = constructor_at_.find(ts_node_start_byte(node)); implicit != constructor_at_.end()) {
            TypedDeclaration d;
            d.owner = frames_[index].name;
            d.name = symbols_[implicit->second].name;
            d.min_arguments = 0;
            d.max_arguments = 0;
            d.symbol = implicit->second;
            out_.declarations.push_back(std::move(d));
        }
    }

    // A field's initialiser or an initialiser block of a named class: its calls belong to
    // the class's "<clinit>" or "<init>".
    State initializer(TSNode node, State state) {
        // Only a direct member of a named class qualifies. A block inside a method already has a
        // caller and is left alone; the parent test keeps a nested block out.
        if (state.caller != kNoDeclaration || state.frame == kNoDeclaration || frames_[state.frame].anonymous) return state;
        if (!kind_among(ts_node_parent(node), {"class_body", "enum_body_declarations", "interface_body"})) return state;
        const Frame& frame = frames_[state.frame];
        // Static blocks, static fields and every field of an interface run when the class loads;
        // instance fields and bare { } blocks run when an instance is made. Example: static int n
        // = f(); counts f() for "<clinit>".
        const bool at_load = kind_is(node, "static_initializer") ||
                             (kind_is(node, "field_declaration") && (frame.interface || is_static_member(node, source_)));
        const std::uint32_t caller = at_load ? frame.loaded : frame.made;
        // Without that symbol the state is unchanged, and since the caller is still unset, push()
        // drops the calls in this member.
        if (caller == kNoDeclaration) return state;
        locals_.clear();
        method_type_parameters_.clear();
        return State{caller, state.frame};
    }

    // An enum constant: its arguments run when the enum is loaded; its body is a class of
    // its own, of the enum's type.
    State enum_constant(TSNode node, State state) {
        if (state.caller != kNoDeclaration || state.frame == kNoDeclaration || frames_[state.frame].anonymous) return state;
        // A constant's arguments count for "<clinit>". When the enum has no such declaration, the
        // caller stays unset and those calls are dropped.
        const std::uint32_t caller = frames_[state.frame].loaded;
        if (caller != kNoDeclaration) locals_.clear();
        if (const auto body = first_child_of_kind(node, "class_body"))
            anonymous_class(*body, frames_[state.frame].name, state.frame);
        return State{caller, state.frame};
    }

    // The frame of an anonymous class body (a creation's or an enum constant's) of type
    // `name`, found again by the body's position when the walk enters it.
    void anonymous_class(TSNode body, std::string name, std::uint32_t outer) {
        // super and name are both set to the created type, so `this` and `super` in the body both
        // read as that type.
        Frame f;
        f.super = name;
        f.name = std::move(name);
        f.anonymous = true;
        f.outer = outer;
        members(body, f);
        frames_.push_back(std::move(f));
        // Keyed by the body's start byte, which is how visit() finds this frame when it reaches
        // the class_body.
        anonymous_bodies_.emplace(ts_node_start_byte(body), static_cast<std::uint32_t>(frames_.size() - 1));
    }

    void import(TSNode node) {
        bool is_static = false;
        bool on_demand = false;
        std::string_view path;
        // import static java.util.Collections.sort; gives ("static:sort",
        // "java.util.Collections.sort"); import java.util.*; gives ("*", "java.util"), because the
        // asterisk is a separate child and not part of the path.
        for_each_child(node, [&](TSNode child) {
            if (kind_is(child, "static")) is_static = true;
            else if (kind_is(child, "asterisk")) on_demand = true;
            else if (kind_among(child, {"scoped_identifier", "identifier"})) path = node_text(child, source_);
        });
        // An import without a readable path, or whose text is not valid UTF-8, is left out.
        if (path.empty() || !is_valid_utf8(path)) return;
        const auto dot = path.rfind('.');
        const std::string_view last = dot == std::string_view::npos ? path : path.substr(dot + 1);
        std::string name = on_demand ? "*" : std::string(last);
        if (is_static) name = "static:" + name;
        out_.qualifiers.emplace_back(std::move(name), std::string(path));
    }

    // ------------------------------------------------------------ types and values

    // A type as the resolution reads it: dotted, without type arguments or annotations;
    // "[]T" for arrays; a type parameter stands for its bound; a primitive for itself.
    std::string type_name(TSNode type, std::uint32_t frame, std::size_t depth = 0) const {
        // Null nodes and nesting deeper than kMaxDepth give an empty name.
        if (ts_node_is_null(type) || depth > kMaxDepth) return {};
        const std::string_view kind = kind_of(type);
        if (kind == "type_identifier" || kind == "identifier") {
            const std::string_view text = node_text(type, source_);
            // A type parameter takes precedence over a file type of the same name; in <T> void f(T
            // t), T reads as java.lang.Object.
            if (const auto bound = type_parameter(text, frame)) return *bound;
            if (const auto local = local_types_.find(text); local != local_types_.end()) return local->second;
            return std::string(text);
        }
        if (kind == "scoped_type_identifier" || kind == "scoped_identifier") {
            std::string out;
            for_each_named_child(type, [&](TSNode part) {
                if (kind_among(part, {"annotation", "marker_annotation", "type_arguments"})) return;
                // Only the first piece is resolved; the rest are copied as written. If Outer maps
                // to "A.Outer", then Outer.Inner gives "A.Outer.Inner".
                std::string piece = out.empty() ? type_name(part, frame, depth + 1) : std::string(node_text(part, source_));
                if (kind_is(part, "generic_type")) piece = type_name(part, frame, depth + 1);
                if (piece.empty()) return;
                out = out.empty() ? std::move(piece) : out + "." + piece;
            });
            return out;
        }
        if (kind == "generic_type") {
            std::string out;
            for_each_named_child(type, [&](TSNode part) {
                // Type arguments are dropped: List<String> gives "List", and Map.Entry<K, V> gives
                // its scoped base.
                if (out.empty() && kind_among(part, {"type_identifier", "scoped_type_identifier"}))
                    out = type_name(part, frame, depth + 1);
            });
            return out;
        }
        if (kind == "array_type") {
            std::string element = type_name(child(type, java_fields().element), frame, depth + 1);
            // An array gives its element with "[]" in front: String[][] gives "[][]String".
            return element.empty() ? element : "[]" + element;
        }
        // A primitive by its keyword ("int", "boolean", ...): overloads are told apart by it.
        if (kind == "integral_type" || kind == "floating_point_type" || kind == "boolean_type") {
            const std::string_view text = node_text(type, source_);
            // The keyword is kept, so int and long overloads can be told apart.
            return is_primitive(text) ? std::string(text) : std::string("int");
        }
        if (kind == "annotated_type") {
            std::string out;
            for_each_named_child(type, [&](TSNode part) {
                if (out.empty() && !kind_among(part, {"annotation", "marker_annotation"})) out = type_name(part, frame, depth + 1);
            });
            return out;
        }
        // Any other type syntax, such as void or a wildcard, gives an empty name.
        return {};
    }

    std::optional<std::string> type_parameter(std::string_view name, std::uint32_t frame) const {
        // A method's own type parameters are searched first, then each enclosing frame outward; an
        // unbounded parameter gives java.lang.Object.
        if (const auto m = method_type_parameters_.find(name); m != method_type_parameters_.end())
            return m->second.empty() ? std::string(kObject) : m->second;
        for (std::uint32_t f = frame; f != kNoDeclaration; f = frames_[f].outer) {
            const auto found = frames_[f].type_parameters.find(name);
            if (found != frames_[f].type_parameters.end()) return found->second.empty() ? std::string(kObject) : found->second;
        }
        return std::nullopt;
    }

    std::string type_expression(TSNode type, std::uint32_t frame) const {
        std::string text = type_name(type, frame);
        // An empty name, or one that is not valid UTF-8, gives an empty value; anything else gets
        // the "t:" prefix.
        return text.empty() || !is_valid_utf8(text) ? std::string{} : "t:" + text;
    }

    // The type `this` has in a frame, and the one `super` has.
    std::string this_type(std::uint32_t frame) const {
        // An anonymous frame carries the type it creates or extends, so `this` reads as that type.
        // An unnamed local frame gives an empty value.
        if (frame == kNoDeclaration || frames_[frame].name.empty()) return {};
        return "t:" + frames_[frame].name;
    }
    std::string super_type(std::uint32_t frame) const {
        if (frame == kNoDeclaration) return {};
        // A class with no extends clause has java.lang.Object as its super.
        return "t:" + (frames_[frame].super.empty() ? std::string(kObject) : frames_[frame].super);
    }

    void bind(TSNode name, std::string value) {
        // Only identifier names are bound; a null or other node leaves locals_ as it is.
        if (!kind_is(name, "identifier")) return;
        locals_.insert_or_assign(std::string(node_text(name, source_)), std::move(value));
    }

    // A name used without a qualifier: a local, a field of a class around it, a type, or a
    // field inherited by the innermost class.
    std::string identifier(std::string_view text, std::uint32_t frame) const {
        // A local, even one bound to an empty value, hides fields and types of the same name.
        if (const auto found = locals_.find(text); found != locals_.end()) return found->second;
        for (std::uint32_t f = frame; f != kNoDeclaration; f = frames_[f].outer) {
            if (!frames_[f].fields.contains(text)) continue;
            if (frames_[f].anonymous || frames_[f].name.empty()) return {};
            // In class A with a field count, `count` gives "t:A|.count". A matching field in an
            // anonymous frame gives an empty value instead.
            return "t:" + frames_[f].name + "|." + std::string(text);
        }
        // An unbound capitalised name is read as a type: "n:" followed by its dotted path when the
        // file declares it, or by the text as written when it does not.
        if (is_upper_initial(text)) {
            if (const auto local = local_types_.find(text); local != local_types_.end()) return "n:" + local->second;
            return "n:" + std::string(text);
        }
        const std::string self = this_type(frame);
        // Any other name is read as a field of `this`, which may be inherited: "t:A|.x". Outside
        // every frame it falls back to "n:x".
        return self.empty() ? "n:" + std::string(text) : self + "|." + std::string(text);
    }

    std::string expression(TSNode node, State state, int depth = 0) {
        // Deep expression chains stop at 24 levels and give an empty value.
        if (ts_node_is_null(node) || depth > 24) return {};
        const std::string_view kind = kind_of(node);
        if (kind == "identifier") {
            const std::string_view text = node_text(node, source_);
            return is_valid_utf8(text) ? identifier(text, state.frame) : std::string{};
        }
        if (kind == "this") return this_type(state.frame);
        if (kind == "super") return super_type(state.frame);
        if (kind == "field_access") {
            const TSNode object = child(node, java_fields().object);
            const TSNode member = child(node, java_fields().field);
            if (kind_is(member, "this")) {
                // Outer.this
                std::string type = type_name(object, state.frame);
                return type.empty() ? type : "t:" + type;
            }
            std::string operand = expression(object, state, depth + 1);
            if (operand.empty() || ts_node_is_null(member)) return {};
            const std::string_view name = node_text(member, source_);
            // Outer.Inner names a nested type.
            if (operand.starts_with("n:") && operand.find('|') == std::string::npos && is_upper_initial(name))
                return operand + "." + std::string(name);
            return operand + "|." + std::string(name);
        }
        if (kind == "method_invocation") {
            // A method's result, its overload told by the number of arguments: ".name#N".
            std::string called = invocation_target(node, state);
            if (called.empty()) return called;
            const auto bar = called.rfind('|');
            // Only a member call gets an argument count. With list bound to "t:List", list.get(0)
            // gives "t:List|.get#1|()". A static import target such as "n:static:max" has no "|."
            // and gives "n:static:max|()".
            if (bar != std::string::npos && called.compare(bar, 2, "|.") == 0) {
                called.push_back('#');
                called += std::to_string(argument_count(child(node, java_fields().arguments)));
            }
            return called + "|()";
        }
        if (kind == "object_creation_expression") return type_expression(child(node, java_fields().type), state.frame);
        if (kind == "array_creation_expression") {
            std::string type = type_name(child(node, java_fields().type), state.frame);
            return type.empty() ? type : "t:[]" + type;
        }
        if (kind == "cast_expression") return type_expression(child(node, java_fields().type), state.frame);
        if (kind == "array_access") {
            std::string operand = expression(child(node, java_fields().array), state, depth + 1);
            return operand.empty() ? operand : operand + "|[]";
        }
        if (kind == "parenthesized_expression") {
            std::string inner;
            for_each_named_child(node, [&](TSNode child) {
                if (inner.empty()) inner = expression(child, state, depth + 1);
            });
            return inner;
        }
        if (kind == "string_literal") return "t:" + std::string(kString);
        if (kind_among(node, {"decimal_integer_literal", "hex_integer_literal", "octal_integer_literal",
                              "binary_integer_literal"})) {
            const std::string_view text = node_text(node, source_);
            // An integer literal ending in L or l is long; any other is int. 10L gives "t:long".
            return !text.empty() && (text.back() == 'L' || text.back() == 'l') ? "t:long" : "t:int";
        }
        if (kind_among(node, {"decimal_floating_point_literal", "hex_floating_point_literal"})) {
            const std::string_view text = node_text(node, source_);
            // A floating literal ending in F or f is float; any other is double.
            return !text.empty() && (text.back() == 'F' || text.back() == 'f') ? "t:float" : "t:double";
        }
        if (kind == "character_literal") return "t:char";
        if (kind == "true" || kind == "false") return "t:boolean";
        if (kind == "class_literal") return "t:java.lang.Class";
        return {};
    }

    // What a call passes, for the choice among overloads: the value's expression, and
    // where that says nothing, what the form of the argument tells of its type: "t:null",
    // "t:->" (a lambda or method reference), a comparison's boolean, a concatenation's String,
    // arithmetic's promoted primitive.
    std::string argument_expression(TSNode node, State state, int depth = 0) {
        if (ts_node_is_null(node) || depth > 24) return {};
        const std::string_view kind = kind_of(node);
        // null and functional forms get their own markers, because expression() would give an
        // empty value for them.
        if (kind == "null_literal") return "t:null";
        if (kind == "lambda_expression" || kind == "method_reference") return "t:->";
        if (kind == "parenthesized_expression" && ts_node_named_child_count(node) == 1)
            return argument_expression(ts_node_named_child(node, 0), state, depth + 1);
        if (kind == "ternary_expression") {
            const std::string then = argument_expression(child(node, java_fields().consequence), state, depth + 1);
            const std::string other = argument_expression(child(node, java_fields().alternative), state, depth + 1);
            // When both branches agree, or one of them is null, the other branch's value is used:
            // c ? "a" : null gives "t:java.lang.String". Branches that differ give an empty value.
            if (then == other || other == "t:null") return then;
            return then == "t:null" ? other : std::string{};
        }
        if (kind == "unary_expression") {
            const TSNode op = child(node, java_fields().op);
            if (!ts_node_is_null(op) && node_text(op, source_) == "!") return "t:boolean";
            // Any unary operator other than ! promotes its operand: -s with s bound to "t:short"
            // gives "t:int", and "t:long" stays "t:long".
            return promoted(argument_expression(child(node, java_fields().operand), state, depth + 1), "t:int");
        }
        if (kind == "instanceof_expression") return "t:boolean";
        if (kind == "binary_expression") {
            const TSNode op = child(node, java_fields().op);
            const std::string_view o = ts_node_is_null(op) ? std::string_view{} : node_text(op, source_);
            // Comparisons and logical operators always give boolean, whatever their operands are.
            if (o == "==" || o == "!=" || o == "<" || o == ">" || o == "<=" || o == ">=" || o == "&&" || o == "||")
                return "t:boolean";
            const std::string left = argument_expression(child(node, java_fields().left), state, depth + 1);
            const std::string right = argument_expression(child(node, java_fields().right), state, depth + 1);
            // A + with a String on either side is a concatenation: "n=" + 1 gives
            // "t:java.lang.String".
            if (o == "+" && (left == kStringValue || right == kStringValue)) return std::string(kStringValue);
            // A shift takes the promoted type of its left operand only; the right operand does not
            // count.
            if (o == "<<" || o == ">>" || o == ">>>") return promoted(left, "t:int");
            if (left.empty() || right.empty()) return {};
            // The wider of the two primitives, at least int.
            static constexpr std::string_view order[] = {"t:double", "t:float", "t:long"};
            // The first wide type found, checked in the order double, float, long, wins when both
            // sides are numeric: int + long gives "t:long", float * double gives "t:double", and
            // long + boolean gives an empty value.
            for (const std::string_view wide : order)
                if (left == wide || right == wide) return is_numeric_value(left) && is_numeric_value(right) ? std::string(wide) : std::string{};
            // &, | and ^ on two booleans give boolean; on two numbers they fall through to int.
            if (left == "t:boolean" && right == "t:boolean" && (o == "&" || o == "|" || o == "^")) return "t:boolean";
            // The remaining numeric pairs promote to int: char + char gives "t:int".
            return is_numeric_value(left) && is_numeric_value(right) ? "t:int" : std::string{};
        }
        // Any other form is evaluated as an ordinary value, at the same depth.
        return expression(node, state, depth);
    }

    // A unary operation's or shift's result: int for the narrow primitives, else the operand's own.
    static std::string promoted(const std::string& operand, std::string_view narrow) {
        // long, float and double keep their own type; any other numeric value becomes `narrow`,
        // and a non-numeric value becomes empty.
        if (operand == "t:long" || operand == "t:float" || operand == "t:double") return operand;
        return is_numeric_value(operand) ? std::string(narrow) : std::string{};
    }
    static bool is_numeric_value(std::string_view v) {
        return v == "t:int" || v == "t:long" || v == "t:float" || v == "t:double" || v == "t:char" || v == "t:short" ||
               v == "t:byte";
    }
    static bool is_primitive(std::string_view t) {
        return t == "int" || t == "long" || t == "float" || t == "double" || t == "char" || t == "short" || t == "byte" ||
               t == "boolean";
    }

    // ------------------------------------------------------------ calls

    // The target of a method invocation: on its object, or on the class around it that
    // declares the method, else the innermost one (an inherited method), else a static import.
    std::string invocation_target(TSNode node, State state) {
        const TSNode name = child(node, java_fields().name);
        const TSNode object = child(node, java_fields().object);
        const std::string_view callee = node_text(name, source_);
        if (!ts_node_is_null(object)) {
            // A receiver with an unknown type gives an empty target.
            std::string receiver = expression(object, state);
            return receiver.empty() ? receiver : receiver + "|." + std::string(callee);
        }
        for (std::uint32_t f = state.frame; f != kNoDeclaration; f = frames_[f].outer) {
            if (!frames_[f].methods.contains(callee)) continue;
            // A method declared by an anonymous or local class gets kSkip, so push() records no
            // call for it.
            if (frames_[f].anonymous) return std::string(kSkip);
            return "t:" + frames_[f].name + "|." + std::string(callee);
        }
        if (std::any_of(out_.qualifiers.begin(), out_.qualifiers.end(), [&](const auto& q) {
                // This matches only a single static import of exactly this name: "static:" is 7
                // bytes, so for max the entry must be "static:max". An on-demand "static:*" entry
                // does not match.
                return q.first.size() == callee.size() + 7 && q.first.starts_with("static:") && q.first.ends_with(callee);
            }))
            return "n:static:" + std::string(callee);
        const std::string self = this_type(state.frame);
        // Otherwise the method is taken as one inherited by the innermost class; outside every
        // frame, the target is empty.
        return self.empty() ? self : self + "|." + std::string(callee);
    }

    static std::uint32_t argument_count(TSNode arguments) {
        // Without an argument list the count is unknown. Comments inside the list are not counted,
        // and the cap keeps a real count from ever equalling kUnknownArguments.
        if (ts_node_is_null(arguments)) return kUnknownArguments;
        const std::uint32_t n = ts_node_named_child_count(arguments);
        std::uint32_t count = 0;
        for (std::uint32_t i = 0; i < n; ++i)
            if (!kind_among(ts_node_named_child(arguments, i), {"line_comment", "block_comment"})) ++count;
        return std::min<std::uint32_t>(count, kUnknownArguments - 1);
    }

    void push(TypedCall c, TSNode node, TSNode arguments, State state) {
        // Calls made where there is no caller, and calls marked kSkip, are dropped, as are calls
        // whose text is not valid UTF-8.
        if (state.caller == kNoDeclaration || c.target == kSkip) return;
        if (!is_valid_utf8(c.callee) || !is_valid_utf8(c.receiver) || !is_valid_utf8(c.target)) return;
        c.caller = state.caller;
        c.line = line_of(node);
        c.start_byte = ts_node_start_byte(node);
        c.arguments = argument_count(arguments);
        // Method references passed along come right before the call they are passed to.
        if (!ts_node_is_null(arguments)) {
            std::uint32_t position = 0;
            for_each_named_child(arguments, [&](TSNode argument) {
                if (kind_among(argument, {"line_comment", "block_comment"})) return;
                const std::uint32_t at = position++;
                // One value is recorded per argument, in order; a value that is not valid UTF-8
                // becomes an empty entry, so positions stay aligned.
                std::string value = argument_expression(argument, state);
                c.argument_values.push_back(is_valid_utf8(value) ? std::move(value) : std::string{});
                if (!kind_is(argument, "method_reference")) return;
                std::string parameter(1, '#');
                parameter += std::to_string(at);
                reference(argument, state, std::move(parameter));
            });
        }
        out_.calls.push_back(std::move(c));
    }

    void invocation(TSNode node, State state) {
        const TSNode name = child(node, java_fields().name);
        if (ts_node_is_null(name)) return;
        TypedCall c;
        c.callee = std::string(node_text(name, source_));
        c.target = invocation_target(node, state);
        const TSNode object = child(node, java_fields().object);
        c.has_receiver = !ts_node_is_null(object);
        // this.items.add(x) records the receiver "items" and items.add(x) records "items"; other
        // receivers leave the text empty but still set has_receiver.
        if (kind_is(object, "identifier")) c.receiver = std::string(node_text(object, source_));
        else if (kind_is(object, "field_access")) c.receiver = std::string(node_text(child(object, java_fields().field), source_));
        push(std::move(c), node, child(node, java_fields().arguments), state);
    }

    // new T(...): T's constructor. An anonymous class's creation is left out.
    void creation(TSNode node, State state) {
        // An anonymous class's creation records no call; its body gets a frame instead.
        if (first_child_of_kind(node, "class_body")) return;
        const std::string type = type_name(child(node, java_fields().type), state.frame);
        if (type.empty() || type.starts_with("[]")) return;
        TypedCall c;
        // The callee is the last segment of the dotted type: new A.Inner() gives callee "Inner"
        // and target "n:A.Inner".
        c.callee = type.substr(type.rfind('.') == std::string::npos ? 0 : type.rfind('.') + 1);
        c.target = "n:" + type;
        push(std::move(c), node, child(node, java_fields().arguments), state);
    }

    // this(...) and super(...) in a constructor.
    void constructor_invocation(TSNode node, State state) {
        const TSNode which = child(node, java_fields().constructor);
        if (state.frame == kNoDeclaration) return;
        const Frame& frame = frames_[state.frame];
        // this(...) targets the class's own name and super(...) its extended class. A class
        // without an extends clause has an empty super, so super() records no call.
        const std::string type = kind_is(which, "this") ? frame.name : frame.super;
        if (type.empty()) return;
        TypedCall c;
        c.callee = type.substr(type.rfind('.') == std::string::npos ? 0 : type.rfind('.') + 1);
        c.target = "n:" + type;
        push(std::move(c), node, child(node, java_fields().arguments), state);
    }

    // T::m, this::m, x::m, T::new: a reference to the method or constructor.
    void reference(TSNode node, State state, std::string parameter) {
        if (state.caller == kNoDeclaration || ts_node_named_child_count(node) == 0) return;
        const TSNode owner = ts_node_named_child(node, 0);
        std::string_view member;
        bool constructor = false;
        for_each_child(node, [&](TSNode child) {
            // The member is the identifier after the owner; `new` marks a constructor reference
            // such as Foo::new.
            if (kind_is(child, "identifier") && !ts_node_eq(child, owner)) member = node_text(child, source_);
            else if (kind_is(child, "new")) constructor = true;
        });
        if (member.empty() && !constructor) return;
        std::string target;
        if (kind_among(owner, {"type_identifier", "scoped_type_identifier", "generic_type"})) {
            const std::string type = type_name(owner, state.frame);
            if (!type.empty()) target = "n:" + type;
        } else {
            target = expression(owner, state);
        }
        // A constructor reference must name a type; an owner read as a value cannot be
        // constructed.
        if (target.empty() || (constructor && !target.starts_with("n:"))) return;
        TypedCall r = typed_reference(
            constructor ? std::string(target.substr(target.rfind('.') == std::string::npos ? 2 : target.rfind('.') + 1))
                        : std::string(member),
            constructor ? target : target + "|." + std::string(member), state.caller, line_of(node), std::move(parameter),
            ts_node_start_byte(node));
        if (is_valid_utf8(r.callee) && is_valid_utf8(r.target)) out_.calls.push_back(std::move(r));
    }

    static constexpr std::string_view kObject = "java.lang.Object";
    static constexpr std::string_view kString = "java.lang.String";
    static constexpr std::string_view kStringValue = "t:java.lang.String";
    // A call no edge is drawn for: a method of an anonymous or local class.
    static constexpr std::string_view kSkip = "-";

    std::string_view source_;
    TypeFacts& out_;
    std::span<const Symbol> symbols_;
    // Symbol indices by start byte, used to tie declarations and initialisers to their symbols.
    SymbolStarts symbol_at_;
    std::unordered_map<std::uint64_t, std::uint32_t> constructor_at_;  // constructors by start
    std::unordered_map<std::string, std::string, BuiltinHash, std::equal_to<>> local_types_;
    std::vector<Frame> frames_;
    // Keyed by the class_body's start byte; entries are added by anonymous_class() and read when
    // visit() reaches that body.
    std::unordered_map<std::uint32_t, std::uint32_t> anonymous_bodies_;  // body start -> frame
    // One flat map per method or initialiser, cleared when a new one starts; a later binding of a
    // name replaces an earlier one, in source order.
    std::unordered_map<std::string, std::string, BuiltinHash, std::equal_to<>> locals_;
    // The current method's type parameters, searched before any frame's; cleared with locals_.
    std::unordered_map<std::string, std::string, BuiltinHash, std::equal_to<>> method_type_parameters_;
};
}  // namespace

bool is_static_member(TSNode member, std::string_view source) {
    bool found = false;
    for_each_child(member, [&](TSNode child) {
        if (!kind_is(child, "modifiers")) return;
        for_each_child(child, [&](TSNode m) {
            // Only leaf children of modifiers are compared, so annotations, which have children,
            // are never read as a modifier.
            if (ts_node_child_count(m) == 0 && node_text(m, source) == "static") found = true;
        });
    });
    return found;
}

void extract_java_type_facts(TSNode root, std::string_view source, std::span<const Symbol> symbols, TypeFacts& out) {
    // A fresh walk is made for each file; it writes the file's package and adds its types,
    // declarations, imports and calls to `out`.
    JavaTypeWalk(source, symbols, out).run(root);
}

}  // namespace tessaron
