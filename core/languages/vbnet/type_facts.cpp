// The type facts of a VB.NET file: one walk over the tree, with the nested types known
// beforehand.
#include "languages/vbnet/type_facts.h"

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "languages/csharp/type_facts.h"
#include "languages/walk.h"
#include "text.h"

namespace tessaron {
namespace {

// Sentinel for State::owner and Owner::type: no enclosing type, or no entry in out_.types.
constexpr std::uint32_t kNoOwner = UINT32_MAX;
// Limit on how deep expression() recurses into nested operands; anything deeper yields the empty
// value.
constexpr int kMaxExpressionDepth = 24;

// The blocks that open a type; namespace_block is not among them and only contributes to the
// package name.
bool is_type_block(TSNode node) {
    return is_any_kind(node, {"class_block", "module_block", "structure_block", "interface_block", "enum_block"});
}

// Whether one of the node's unnamed children is the keyword `word`, in any casing.
bool has_keyword(TSNode node, std::string_view word, std::string_view source) {
    // Only unnamed children count, so `Optional` or `ParamArray` written as a keyword token of a
    // parameter matches, while an identifier with that text does not.
    bool found = false;
    for_each_child(node, [&](TSNode child) {
        if (!found && !ts_node_is_named(child) && equals_ignore_ascii_case(node_text(child, source), word)) found = true;
    });
    return found;
}

// Unlike has_keyword, every child of the `modifiers` field is compared, named or not, again
// ignoring ASCII case, so "mustinherit" matches "MustInherit".
bool has_modifier(TSNode node, std::string_view word, std::string_view source) {
    bool found = false;
    for_each_child(field(node, "modifiers"), [&](TSNode child) {
        if (!found && equals_ignore_ascii_case(node_text(child, source), word)) found = true;
    });
    return found;
}

// Walks one VB.NET tree and appends types, declarations with their arities, fields and typed calls
// to a TypeFacts. Nested type names are gathered first so any reference can be qualified, then a
// single walk carries a State down the tree. Owners, With objects and locals live in members;
// owners_ and withs_ only grow, so the indexes held in State stay valid for the whole walk.
class VbTypeWalk {
public:
    VbTypeWalk(std::string_view source, std::span<const Symbol> symbols, TypeFacts& out) : source_(source), out_(out) {
        // Symbol starts are computed once here and handed to every dotnet_declare call.
        symbol_at_ = symbol_starts(symbols);
    }

    void run(TSNode root) {
        // Must come before the walk: a type may name a nested type declared further down the file,
        // and type_text reads nested_ to qualify it.
        collect_nested(root);
        walk_with_state(root, State{}, [&](TSNode node, State state) { return visit(node, state); });
    }

private:
    // Copied down the tree; the State visit returns is what the walk carries on with, so a change
    // made at a node only reaches that node's part of the tree.
    struct State {
        // kNoDeclaration outside a method, constructor or property body; while it holds, locals,
        // calls and AddressOf references are not recorded.
        std::uint32_t caller = kNoDeclaration;
        std::uint32_t owner = kNoOwner;  // index into owners_
        std::uint32_t with = UINT32_MAX;  // index into withs_: the innermost With block's object
    };
    // One entry per named type block, in walk order.
    struct Owner {
        std::string name;  // "Outer.Inner" for a nested type
        // Only the first Inherits type of a class, structure or module; interfaces leave it empty,
        // so MyBase gives nothing there.
        std::string base;  // the Inherits type's text: what `MyBase` is
        // Stays kNoOwner until declare_type has pushed the TypedType; declare_fields checks it.
        std::uint32_t type = kNoOwner;  // index into out_.types
        bool interface = false;
    };

    std::optional<std::string_view> declared_name(TSNode node) const { return dotnet_declared_name(node, source_); }

    void collect_nested(TSNode root) {
        // The first lambda picks namespace blocks and attribute-wrapped type_declaration nodes as
        // containers to look through, the second picks the type blocks whose names enter nested_.
        dotnet_collect_nested(
            root, {}, 0, source_, nested_,
            [](TSNode node) { return is_any_kind(node, {"namespace_block", "type_declaration"}); },
            [](TSNode node) { return is_type_block(node); }, [](TSNode node) { return std::optional<TSNode>(node); });
    }

    // ------------------------------------------------------------ walk

    State visit(TSNode node, State state) {
        const std::string_view kind = kind_of(node);
        // Type blocks are handled before everything else and return a fresh State, so With blocks
        // and callers from outside never reach their members.
        if (is_type_block(node)) return declare_type(node, state);
        if (kind == "namespace_block") {
            // Only the first namespace block decides the package; later or sibling namespaces
            // leave it as it is.
            if (out_.package.empty()) out_.package = namespace_of(node);
        } else if (kind == "imports_statement") {
            imports(node);
        } else if (kind == "method_declaration") {
            return declare_method(node, state);
        } else if (kind == "constructor_declaration") {
            return declare_constructor(node, state);
        } else if (kind == "property_declaration") {
            return declare_property(node, state);
        } else if (kind == "field_declaration") {
            declare_fields(node, state);
        } else if (kind == "parameter") {
            // Parameters come before the caller check but declarators drops them when there is no
            // caller, so parameters of interface members bind nothing.
            declarators(node, state, false);
        } else if (state.caller == kNoDeclaration) {
            return state;
        } else if (kind == "dim_statement" || kind == "using_statement") {
            declarators(node, state, true);
        } else if (kind == "for_each_statement") {
            for_each_variable(node, state);
        } else if (kind == "catch_block") {
            const TSNode type = field(node, "type");
            // `Catch ex As T` binds ex to "t:T"; a Catch with no type binds nothing, leaving any
            // earlier binding of the name in place.
            if (!ts_node_is_null(type)) bind(field(node, "exception"), type_expression(type, state));
        } else if (kind == "with_statement") {
            // The With target is evaluated once here; member accesses without an object inside the
            // block read it through state.with, and an inner With replaces it only for its own
            // part of the tree.
            withs_.push_back(expression(field(node, "target"), state));
            state.with = static_cast<std::uint32_t>(withs_.size() - 1);
        } else if (kind == "invocation") {
            call(node, state);
        } else if (kind == "new_expression") {
            creation(node, state);
        } else if (kind == "unary_expression") {
            // AddressOf outside an argument list: stored or subscribed (AddHandler).
            const TSNode parent = ts_node_parent(node);
            // AddressOf inside an argument is reported by push_call with the argument's parameter
            // instead; here the parameter is "=".
            if (!ts_node_is_null(parent) && !is_kind(parent, "argument")) address_of(node, "=", state);
        }
        return state;
    }

    std::string namespace_of(TSNode node) const {
        std::string name;
        // Climbs from the node to the root, putting each enclosing namespace's name in front:
        // `Namespace A` holding `Namespace B.C` gives "A.B.C". One empty or invalid part empties
        // the whole name.
        for (TSNode n = node; !ts_node_is_null(n); n = ts_node_parent(n)) {
            if (!is_kind(n, "namespace_block")) continue;
            std::string part = type_text_of(node_text(field(n, "name"), source_));
            if (part.empty() || !is_valid_utf8(part)) return {};
            // A namespace written from the root is not under the project's.
            if (part.starts_with("Global.")) part.erase(0, 7);
            name = name.empty() ? part : part + "." + name;
        }
        return name;
    }

    // "A . B(Of C)" as "A.B".
    static std::string type_text_of(std::string_view text) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '(') break;
            if (c != ' ' && c != '\t') out.push_back(c);
        }
        return out;
    }

    void imports(TSNode node) {
        std::optional<std::string_view> alias;
        // An identifier before the namespace is an alias and is used by the next namespace only:
        // `Imports X = A.B` gives ("X", "A.B"), while `Imports A.B` gives ("", "A.B") and
        // ("static", "A.B").
        for_each_child_with_field(node, [&](TSNode child, const char* field_name) {
            if (field_name && std::string_view(field_name) == "namespace") {
                const std::string path = type_text_of(node_text(child, source_));
                if (path.empty() || !is_valid_utf8(path)) return;
                if (alias) {
                    out_.qualifiers.emplace_back(std::string(*alias), path);
                    alias.reset();
                    return;
                }
                out_.qualifiers.emplace_back("", path);
                // An imported type's shared members are visible too.
                out_.qualifiers.emplace_back("static", path);
            } else if (is_kind(child, "identifier") && is_valid_utf8(node_text(child, source_))) {
                alias = node_text(child, source_);
            }
        });
    }

    State declare_type(TSNode node, State state) {
        const auto simple = declared_name(node);
        // An unnamed type yields no owner, so its members are not declared and calls inside are
        // not recorded.
        if (!simple) return State{kNoDeclaration, kNoOwner, state.with};
        Owner owner;
        // Nested names are built from the enclosing owner: Inner declared in Outer becomes
        // "Outer.Inner".
        owner.name = state.owner == kNoOwner ? std::string(*simple) : owners_[state.owner].name + "." + std::string(*simple);
        owner.interface = is_kind(node, "interface_block");
        TypedType t;
        t.name = owner.name;
        // Interfaces, enums, modules and MustInherit types get their own shapes; other classes and
        // structures keep TypedType's default shape.
        if (owner.interface) t.shape = TypeShape::Interface;
        else if (is_any_kind(node, {"enum_block", "module_block"}) || has_modifier(node, "MustInherit", source_))
            t.shape = TypeShape::Other;
        // Marks modules so resolution can make their members visible without qualification to
        // files of their namespace or importing it.
        t.module = is_kind(node, "module_block");
        owners_.push_back(std::move(owner));
        const auto index = static_cast<std::uint32_t>(owners_.size() - 1);
        // Members of the type start with no caller and no With object; it is also the state the
        // type's clauses are read with.
        const State inner{kNoDeclaration, index, UINT32_MAX};
        for_each_named_child(node, [&](TSNode clause) {
            // Every Inherits and Implements type goes into bases; owners_[index] is used because
            // `owner` was moved into the vector above.
            if (!is_any_kind(clause, {"inherits_clause", "implements_clause"})) return;
            const bool inherits = is_kind(clause, "inherits_clause");
            for_each_named_child(clause, [&](TSNode type) {
                std::string text = type_text(type, inner);
                if (text.empty()) return;
                if (inherits && owners_[index].base.empty() && !owners_[index].interface) owners_[index].base = text;
                t.bases.push_back(std::move(text));
            });
        });
        out_.types.push_back(std::move(t));
        // Recorded only now, after the push, since the index is the TypedType's position in
        // out_.types.
        owners_[index].type = static_cast<std::uint32_t>(out_.types.size() - 1);
        return inner;
    }

    // With how many arguments a call may pass: Optional ones may be left out, a ParamArray takes any number.
    std::uint32_t declare(TSNode node, State state, std::string name, std::string result, bool property) {
        // Needs state.owner to be a valid index; every caller returns before this when it is
        // kNoOwner.
        const std::uint32_t index =
            dotnet_declare(out_, symbol_at_, node, owners_[state.owner].name, std::move(name), std::move(result), property);
        dotnet_arity(
            field(node, "parameters"), out_.declarations[index],
            [&](TSNode p) { return has_keyword(p, "ParamArray", source_); },
            [&](TSNode p) { return has_keyword(p, "Optional", source_); });
        return index;
    }

    std::string result_of(TSNode node, State state) {
        const TSNode clause = field(node, "return_type");
        // A Sub has no return_type field and so gets the empty result.
        return ts_node_is_null(clause) ? std::string{} : clause_expression(clause, state);
    }

    State declare_method(TSNode node, State state) {
        // Locals belong to one body: clearing here keeps a previous member's variables from
        // leaking into this one.
        locals_.clear();
        if (state.owner == kNoOwner) return State{kNoDeclaration, state.owner, UINT32_MAX};
        const auto name = declared_name(node);
        if (!name) return State{kNoDeclaration, state.owner, UINT32_MAX};
        std::string result = result_of(node, state);
        const Owner& owner = owners_[state.owner];
        // Interface members become fields of the interface type with their result and get no
        // caller, so their parameters and anything inside are skipped.
        if (owner.interface) {
            out_.types[owner.type].fields.emplace_back(std::string(*name), std::move(result));
            return State{kNoDeclaration, state.owner, UINT32_MAX};
        }
        return State{declare(node, state, std::string(*name), std::move(result), false), state.owner, UINT32_MAX};
    }

    State declare_constructor(TSNode node, State state) {
        locals_.clear();
        if (state.owner == kNoOwner) return State{kNoDeclaration, state.owner, UINT32_MAX};
        // A constructor is declared under the owner's name as reduced by dotnet_simple_name, with
        // no result.
        return State{declare(node, state, dotnet_simple_name(owners_[state.owner].name), {}, false), state.owner,
                     UINT32_MAX};
    }

    State declare_property(TSNode node, State state) {
        locals_.clear();
        if (state.owner == kNoOwner) return State{kNoDeclaration, state.owner, UINT32_MAX};
        const auto name = declared_name(node);
        if (!name) return State{kNoDeclaration, state.owner, UINT32_MAX};
        std::string result;
        // The property's type comes from its first As clause child rather than a field.
        if (const auto clause = first_child_of_kind(node, "as_clause")) result = clause_expression(*clause, state);
        const Owner& owner = owners_[state.owner];
        if (owner.interface) {
            out_.types[owner.type].fields.emplace_back(std::string(*name), std::move(result));
            return State{kNoDeclaration, state.owner, UINT32_MAX};
        }
        return State{declare(node, state, std::string(*name), std::move(result), true), state.owner, UINT32_MAX};
    }

    // The names a declaration introduces with the expression of each one's value: in
    // `Dim a, b As T` both are T; `Dim c = e` is what e is; `Dim d() As T` an array of T.
    std::vector<std::pair<TSNode, std::string>> declared_values(TSNode node, State state) {
        struct Pending {
            TSNode name;
            bool array = false;
            std::string value;
            bool typed = false;
        };
        std::vector<Pending> pending;
        std::size_t untyped_from = 0;
        // Gives the As clause's value to every name since the last typed one, so in `Dim a, b As
        // T` both get "t:T". An array name turns "t:T" into "t:[]T" by replacing the "t:" prefix.
        const auto give_type = [&](std::string value) {
            for (std::size_t i = untyped_from; i < pending.size(); ++i) {
                pending[i].value = pending[i].array && !value.empty() ? "t:[]" + value.substr(2) : value;
                pending[i].typed = true;
            }
            untyped_from = pending.size();
        };
        const auto visit_child = [&](TSNode child, const char* field_name) {
            const std::string_view f = field_name ? std::string_view(field_name) : std::string_view{};
            // `resource` is the field name Using statements give their variable.
            if ((f == "name" || f == "resource") && is_kind(child, "identifier")) {
                pending.push_back(Pending{child, false, {}, false});
            } else if (is_kind(child, "array_rank_specifier") && !pending.empty()) {
                pending.back().array = true;
            } else if (is_kind(child, "as_clause")) {
                give_type(clause_expression(child, state));
            } else if ((f == "initializer" || f == "value") && !pending.empty()) {
                // An As clause comes before the initializer, so in `Dim x As T = e` x keeps T.
                // Moving untyped_from on means `Dim c = e, d As T` gives c the value of e and d
                // the type T.
                if (!pending.back().typed) {
                    pending.back().value = expression(child, state);
                    pending.back().typed = true;
                }
                untyped_from = pending.size();
            }
        };
        for_each_child_with_field(node, [&](TSNode child, const char* field_name) {
            // Declarators are flattened, so names, As clauses and initializers are read in source
            // order whether or not they are wrapped.
            if (is_kind(child, "variable_declarator")) {
                for_each_child_with_field(child, visit_child);
                return;
            }
            visit_child(child, field_name);
        });
        std::vector<std::pair<TSNode, std::string>> out;
        for (Pending& p : pending) out.emplace_back(p.name, std::move(p.value));
        return out;
    }

    void declare_fields(TSNode node, State state) {
        // Fields belong to the enclosing type; outside a recorded type they are dropped.
        if (state.owner == kNoOwner || owners_[state.owner].type == kNoOwner) return;
        for (auto& [name, value] : declared_values(node, state)) {
            const std::string_view text = node_text(name, source_);
            if (text.empty() || !is_valid_utf8(text)) continue;
            out_.types[owners_[state.owner].type].fields.emplace_back(std::string(text), std::move(value));
        }
    }

    void declarators(TSNode node, State state, bool local) {
        // Dim and Using reach here only inside a body, since visit checks the caller first;
        // parameters are checked here instead.
        if (!local && state.caller == kNoDeclaration) return;
        for (auto& [name, value] : declared_values(node, state)) bind(name, std::move(value));
    }

    void for_each_variable(TSNode node, State state) {
        const TSNode variable = field(node, "variable");
        if (!is_kind(variable, "identifier")) return;
        // `For Each x As T In xs` binds x to T.
        if (const auto clause = first_child_of_kind(node, "as_clause")) {
            bind(variable, clause_expression(*clause, state));
            return;
        }
        // Without As, a loop variable declared earlier with Dim keeps that binding.
        if (locals_.contains(node_text(variable, source_))) return;
        const std::string over = expression(field(node, "collection"), state);
        // Otherwise x is an element of the collection: with xs valued "t:[]Foo", x becomes
        // "t:[]Foo|[]".
        bind(variable, over.empty() ? over : over + "|[]");
    }

    void bind(TSNode name, std::string value) {
        if (ts_node_is_null(name) || !is_kind(name, "identifier")) return;
        const std::string_view text = node_text(name, source_);
        if (!is_valid_utf8(text)) return;
        // A later declaration of the same name in the body overwrites the earlier one; locals are
        // not scoped to blocks.
        locals_.insert_or_assign(std::string(text), std::move(value));
    }

    // ------------------------------------------------------------ types

    // `As T` or `As New T(...)`.
    std::string clause_expression(TSNode clause, State state) {
        const TSNode type = field(clause, "type");
        if (!ts_node_is_null(type)) return type_expression(type, state);
        if (const auto creation = first_child_of_kind(clause, "new_expression")) return expression(*creation, state);
        return {};
    }

    std::string type_expression(TSNode type, State state) {
        std::string text = type_text(type, state);
        // The "t:" prefix marks a value that is a type, as opposed to the "m:", "n:" and "|" forms
        // expression builds.
        return text.empty() ? text : "t:" + text;
    }

    std::string type_text(TSNode type, State state, int depth = 0) {
        // Depth over 16 yields the empty text.
        if (ts_node_is_null(type) || depth > 16) return {};
        const std::string_view kind = kind_of(type);
        if (kind == "type") {
            return ts_node_named_child_count(type) ? type_text(ts_node_named_child(type, 0), state, depth + 1)
                                                   : std::string{};
        }
        if (kind == "identifier") {
            const std::string_view name = node_text(type, source_);
            if (!is_valid_utf8(name)) return {};
            // A simple name of a nested type becomes its qualified name, e.g. Inner ->
            // "Outer.Inner"; other identifiers stay as written.
            if (const auto n = nested_.find(std::string(name)); n != nested_.end()) return n->second;
            return std::string(name);
        }
        if (kind == "primitive_type") return std::string(node_text(type, source_));
        if (kind == "namespace_name") {
            std::string text = type_text_of(node_text(type, source_));
            // Spaces and type arguments are removed, and "Global." is stripped so the name is not
            // under the project's namespace.
            if (text.starts_with("Global.")) text.erase(0, 7);
            return is_valid_utf8(text) ? text : std::string{};
        }
        if (kind == "array_type") {
            std::string element = type_text(ts_node_named_child(type, 0), state, depth + 1);
            // `Integer()` becomes "[]Integer".
            return element.empty() ? element : "[]" + element;
        }
        if (kind == "generic_type") {
            const std::string name = type_text(ts_node_named_child(type, 0), state, depth + 1);
            if (name.empty()) return name;
            std::vector<TSNode> arguments;
            if (const auto list = first_child_of_kind(type, "type_argument_list"))
                for_each_named_child(*list, [&](TSNode a) { arguments.push_back(a); });
            const auto dot = name.rfind('.');
            const std::string_view simple = dot == std::string::npos ? std::string_view(name) : std::string_view(name).substr(dot + 1);
            // The check uses the name after its last dot, so "System.Collections.Generic.List" is
            // looked up as "List".
            const int element = dotnet_element_argument(simple);
            // When dotnet_element_argument picks an argument that exists, the type reads as an
            // array of that argument; a transparent wrapper with one argument reads as the
            // argument itself.
            if (element >= 0 && static_cast<std::size_t>(element) < arguments.size()) {
                std::string text = type_text(arguments[static_cast<std::size_t>(element)], state, depth + 1);
                return text.empty() ? text : "[]" + text;
            }
            if (dotnet_transparent_wrapper(simple) && arguments.size() == 1) return type_text(arguments[0], state, depth + 1);
            return name;
        }
        return {};
    }

    // ------------------------------------------------------------ expressions

    std::string expression(TSNode node, State state, int depth = 0) {
        // Values are strings: "t:" a type, "m:Owner:name" or "n:name" a bare name, a local's
        // stored value, with "|.member", "|()" and "|[]" appended per step; empty means unknown.
        if (ts_node_is_null(node) || depth > kMaxExpressionDepth) return {};
        const std::string_view kind = kind_of(node);
        if (kind == "identifier") return name_expression(node_text(node, source_), state);
        if (kind == "member_access") {
            const std::string_view name = member_name(field(node, "member"));
            if (name.empty()) return {};
            const TSNode object = field(node, "object");
            // `.Count` with no object reads the innermost With object, and is unknown outside a
            // With block.
            std::string operand = ts_node_is_null(object) ? with_object(state) : expression(object, state, depth + 1);
            return operand.empty() ? operand : operand + "|." + std::string(name);
        }
        if (kind == "invocation") {
            std::string called = expression(field(node, "target"), state, depth + 1);
            // With local a valued "t:Foo", `a.B()` gives "t:Foo|.B|()".
            return called.empty() ? called : called + "|()";
        }
        if (kind == "new_expression") {
            const TSNode type = field(node, "type");
            return ts_node_is_null(type) ? std::string{} : type_expression(type, state);
        }
        if (kind == "parenthesized_expression") {
            return ts_node_named_child_count(node) ? expression(ts_node_named_child(node, 0), state, depth + 1)
                                                   : std::string{};
        }
        if (kind == "unary_expression") {
            // Only Await passes its operand's value through; Not, negation and AddressOf give
            // nothing.
            if (!operator_is(node, "Await")) return {};
            return expression(operand_of(node), state, depth + 1);
        }
        if (kind == "expression") {
            // CType(x, T), DirectCast(x, T), TryCast(x, T): a value of T.
            const auto count = ts_node_named_child_count(node);
            const std::string_view text = node_text(node, source_);
            // The cast keyword is matched by prefix ignoring ASCII case, and the type must be the
            // last named child.
            const bool cast = text.size() > 5 && (equals_ignore_ascii_case(text.substr(0, 5), "CType") ||
                                                  (text.size() > 10 && equals_ignore_ascii_case(text.substr(0, 10), "DirectCast")) ||
                                                  (text.size() > 7 && equals_ignore_ascii_case(text.substr(0, 7), "TryCast")));
            if (cast && count >= 2 && is_kind(ts_node_named_child(node, count - 1), "type"))
                return type_expression(ts_node_named_child(node, count - 1), state);
            return {};
        }
        if (kind == "literal") {
            const TSNode inner = ts_node_named_child_count(node) ? ts_node_named_child(node, 0) : TSNode{};
            if (!ts_node_is_null(inner) && is_any_kind(inner, {"string_literal", "interpolated_string_literal"}))
                return "t:String";
            return {};
        }
        return {};
    }

    // Whether a unary expression's operator is the keyword `word`: the grammar keeps the
    // keyword as part of the node's text but not as a child of it.
    bool operator_is(TSNode node, std::string_view word) const {
        const std::string_view text = node_text(node, source_);
        if (text.size() <= word.size() || !equals_ignore_ascii_case(text.substr(0, word.size()), word)) return false;
        // The keyword must be followed by a non-identifier character: "AddressOf M" and "Await(x)"
        // match, "AwaitTask" does not.
        const char next = text[word.size()];
        return !std::isalnum(static_cast<unsigned char>(next)) && next != '_';
    }

    // A unary expression's operand: its last named child.
    static TSNode operand_of(TSNode node) {
        const auto count = ts_node_named_child_count(node);
        return count ? ts_node_named_child(node, count - 1) : TSNode{};
    }

    std::string_view member_name(TSNode name) const {
        if (ts_node_is_null(name) || !is_kind(name, "identifier")) return {};
        const std::string_view text = node_text(name, source_);
        return is_valid_utf8(text) ? text : std::string_view{};
    }

    std::string name_expression(std::string_view name, State state) const {
        if (name.empty() || !is_valid_utf8(name)) return {};
        // Locals win over everything else; the lookup compares text exactly, using the map's
        // heterogeneous lookup.
        if (const auto local = locals_.find(name); local != locals_.end()) return local->second;
        // Me and MyClass are the owning type.
        if (equals_ignore_ascii_case(name, "Me") || equals_ignore_ascii_case(name, "MyClass")) return self(state);
        if (equals_ignore_ascii_case(name, "MyBase")) {
            return state.owner == kNoOwner || owners_[state.owner].base.empty() ? std::string{}
                                                                                 : "t:" + owners_[state.owner].base;
        }
        if (state.owner == kNoOwner) return "n:" + std::string(name);
        // A name that is no local is left to resolution as a member of the owner: Foo in
        // Outer.Inner gives "m:Outer.Inner:Foo".
        return "m:" + owners_[state.owner].name + ":" + std::string(name);
    }

    std::string self(State state) const { return state.owner == kNoOwner ? std::string{} : "t:" + owners_[state.owner].name; }

    // Empty when no With block encloses the node.
    std::string with_object(State state) const { return state.with == UINT32_MAX ? std::string{} : withs_[state.with]; }

    // ------------------------------------------------------------ calls

    void call(TSNode node, State state) {
        const TSNode target = field(node, "target");
        const TSNode arguments = field(node, "arguments");
        TypedCall c;
        if (is_kind(target, "identifier")) {
            const std::string_view name = member_name(target);
            if (name.empty()) return;
            c.callee = std::string(name);
            // A bare call like `Foo()` has no receiver and is read as a name in the current type's
            // context.
            c.target = name_expression(name, state);
        } else if (is_kind(target, "member_access")) {
            const std::string_view name = member_name(field(target, "member"));
            if (name.empty()) return;
            c.callee = std::string(name);
            c.target = expression(target, state);
            c.has_receiver = true;
            // MyBase.New(...), Me.New(...): a constructor of the base or of the type itself.
            if (equals_ignore_ascii_case(name, "New")) {
                std::string type = expression(field(target, "object"), state);
                if (!type.starts_with("t:")) return;
                type.erase(0, 2);
                c = dotnet_constructor_call(type);
            }
            const TSNode object = field(target, "object");
            if (!ts_node_is_null(object) && is_kind(object, "identifier")) {
                const std::string_view receiver = node_text(object, source_);
                // The receiver is the object's own text only when it is a plain identifier, e.g.
                // "list" in list.Add; it is set after the New replacement too.
                if (is_valid_utf8(receiver)) c.receiver = std::string(receiver);
            }
        } else {
            // Other targets, such as an invocation of an invocation's result, are not recorded.
            return;
        }
        push_call(std::move(c), node, arguments, state);
    }

    void creation(TSNode node, State state) {
        std::string type = type_text(field(node, "type"), state);
        // Array creations and unreadable types are skipped; `New T(...)` becomes a constructor
        // call of T.
        if (type.empty() || type.starts_with("[]")) return;
        push_call(dotnet_constructor_call(type), node, first_child_of_kind(node, "argument_list").value_or(TSNode{}),
                  state);
    }

    void push_call(TypedCall c, TSNode node, TSNode arguments, State state) {
        // For each argument value dotnet_push_call passes the parameter it fills; AddressOf
        // arguments are recorded as references with that parameter.
        dotnet_push_call(std::move(c), node, arguments, state.caller, source_, out_, [&](TSNode value, std::string parameter) {
            if (!ts_node_is_null(value) && is_kind(value, "unary_expression")) address_of(value, std::move(parameter), state);
        });
    }

    // `AddressOf M`: a method named as a value, an edge when it is one of the repository's.
    void address_of(TSNode node, std::string parameter, State state) {
        // References are only recorded inside a body, and only for AddressOf.
        if (state.caller == kNoDeclaration || !operator_is(node, "AddressOf")) return;
        const TSNode value = operand_of(node);
        std::string_view name;
        if (is_kind(value, "identifier")) name = member_name(value);
        else if (is_kind(value, "member_access")) name = member_name(field(value, "member"));
        if (name.empty()) return;
        std::string target = expression(value, state);
        if (target.empty()) return;
        // Recorded with the operand's line and start byte, named by the operand's last identifier
        // and typed by its expression.
        out_.calls.push_back(typed_reference(std::string(name), std::move(target), state.caller, line_of(value),
                                             std::move(parameter), ts_node_start_byte(value)));
    }

    // The walk reads this text until run returns; it must outlive the walker.
    std::string_view source_;
    TypeFacts& out_;
    SymbolStarts symbol_at_;
    // Keyed by simple name only: one entry per simple name.
    std::unordered_map<std::string, std::string> nested_;  // simple name -> "Outer.Inner"
    std::vector<Owner> owners_;
    // Never popped, so a State's index stays valid after its With block ends.
    std::vector<std::string> withs_;  // the objects of the With blocks seen
    // Cleared at the start of each method, constructor and property.
    std::unordered_map<std::string, std::string, BuiltinHash, std::equal_to<>> locals_;
};

}  // namespace

void extract_vbnet_type_facts(TSNode root, std::string_view source, std::span<const Symbol> symbols,
                              TypeFacts& out) {
    // A one-shot walker per file; it appends to out and sets out.package only when it is still
    // empty.
    VbTypeWalk(source, symbols, out).run(root);
}

}  // namespace tessaron
