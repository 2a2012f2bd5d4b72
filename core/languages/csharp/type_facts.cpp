// The type facts of a C# file: one walk over the tree, with the nested types and the
// constraints of generic parameters known beforehand.
#include "languages/csharp/type_facts.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "languages/walk.h"
#include "text.h"

namespace tessaron {
namespace {

// UINT32_MAX marks a State or an Owner that has no enclosing type. Every use of a State's owner as
// an index into owners_ is guarded by a comparison with this value.
constexpr std::uint32_t kNoOwner = UINT32_MAX;
// Beyond 24 nested levels, expression() returns an empty value instead of recursing further.
// type_text() keeps its own limit of 16.
constexpr int kMaxExpressionDepth = 24;

// Six declaration kinds open a new Owner in visit(). collect_nested() uses the same test to find
// the types it records in nested_.
bool is_type_declaration(TSNode node) {
    return is_any_kind(node, {"class_declaration", "struct_declaration", "interface_declaration", "record_declaration",
                              "record_struct_declaration", "enum_declaration"});
}

// Covers both block namespaces and file-scoped namespaces, so namespace_of() and the package read
// work for either form.
bool is_namespace_declaration(TSNode node) {
    return is_any_kind(node, {"namespace_declaration", "file_scoped_namespace_declaration"});
}

// Looks only at the direct children that are anonymous tokens, such as "static", "this", "params"
// or "=", and never at descendants. Once a match is found, the flag makes the remaining children
// be ignored.
bool has_token(TSNode node, std::string_view token, std::string_view source) {
    bool found = false;
    for_each_child(node, [&](TSNode child) {
        if (!found && !ts_node_is_named(child) && node_text(child, source) == token) found = true;
    });
    return found;
}

// Looks like has_token(), but over the named "modifier" children, such as "abstract" on a type or
// "params" on a parameter.
bool has_modifier(TSNode node, std::string_view modifier, std::string_view source) {
    bool found = false;
    for_each_child(node, [&](TSNode child) {
        if (!found && is_kind(child, "modifier") && node_text(child, source) == modifier) found = true;
    });
    return found;
}

// Generic collections whose elements a foreach or an index gives: by the position of
// the element's type argument.
int element_argument(std::string_view name) {
    // The value is the index of the type argument that is the element. For `List<User>` it is 0,
    // giving User. For `Dictionary<string, User>` it is 1, giving User as well, so foreach and
    // indexing read a dictionary as a sequence of its values. Names not in the table give -1.
    static const std::unordered_map<std::string_view, int, BuiltinHash, std::equal_to<>> collections = {
        {"List", 0}, {"IList", 0}, {"IEnumerable", 0}, {"ICollection", 0}, {"IReadOnlyList", 0},
        {"IReadOnlyCollection", 0}, {"HashSet", 0}, {"ISet", 0}, {"IReadOnlySet", 0}, {"SortedSet", 0},
        {"Queue", 0}, {"Stack", 0}, {"LinkedList", 0}, {"Collection", 0}, {"ReadOnlyCollection", 0},
        {"ObservableCollection", 0}, {"IQueryable", 0}, {"IOrderedEnumerable", 0}, {"IAsyncEnumerable", 0},
        {"ImmutableArray", 0}, {"ImmutableList", 0}, {"IImmutableList", 0}, {"ConcurrentBag", 0},
        {"ConcurrentQueue", 0}, {"ConcurrentStack", 0}, {"BlockingCollection", 0}, {"Span", 0},
        {"ReadOnlySpan", 0}, {"Memory", 0}, {"ReadOnlyMemory", 0}, {"IEnumerator", 0},
        {"Dictionary", 1}, {"IDictionary", 1}, {"IReadOnlyDictionary", 1}, {"ConcurrentDictionary", 1},
        {"SortedDictionary", 1}, {"SortedList", 1}, {"ImmutableDictionary", 1}, {"IImmutableDictionary", 1},
        {"FrozenDictionary", 1}};
    const auto found = collections.find(name);
    return found == collections.end() ? -1 : found->second;
}

// Wrappers that stand for their single type argument: a task's awaited result, a nullable value.
bool is_transparent_wrapper(std::string_view name) {
    // generic_text() unwraps these only when there is exactly one type argument, so `Task<User>`
    // reads as "User" and `Task` alone stays "Task".
    return name == "Task" || name == "ValueTask" || name == "Nullable";
}

// Only the bare names are matched. parameter() turns method parameters of these types into
// positional "a:" values instead of type values.
bool is_delegate_type(std::string_view name) { return name == "Action" || name == "Func"; }

// Query methods of sequences: those that give the same sequence back, and those that
// give one of its elements.
enum class Query : std::uint8_t { None, Same, Element };

// Same keeps the sequence value unchanged and Element appends "|[]". With `users` read as
// "t:[]User", `users.Where(f).First()` gives "t:[]User" after Where and "t:[]User|[]" after First.
// Names not listed give None, and the call is then read as an ordinary method call.
Query query_kind(std::string_view name) {
    static const std::unordered_map<std::string_view, Query, BuiltinHash, std::equal_to<>> methods = {
        {"Where", Query::Same}, {"OrderBy", Query::Same}, {"OrderByDescending", Query::Same},
        {"ThenBy", Query::Same}, {"ThenByDescending", Query::Same}, {"Skip", Query::Same}, {"Take", Query::Same},
        {"SkipWhile", Query::Same}, {"TakeWhile", Query::Same}, {"Distinct", Query::Same},
        {"DistinctBy", Query::Same}, {"Reverse", Query::Same}, {"ToList", Query::Same}, {"ToArray", Query::Same},
        {"ToHashSet", Query::Same}, {"AsEnumerable", Query::Same}, {"AsQueryable", Query::Same},
        {"Concat", Query::Same}, {"Union", Query::Same}, {"Intersect", Query::Same}, {"Except", Query::Same},
        {"AsReadOnly", Query::Same}, {"ToListAsync", Query::Same}, {"ToArrayAsync", Query::Same},
        {"First", Query::Element}, {"FirstOrDefault", Query::Element}, {"Last", Query::Element},
        {"LastOrDefault", Query::Element}, {"Single", Query::Element}, {"SingleOrDefault", Query::Element},
        {"ElementAt", Query::Element}, {"ElementAtOrDefault", Query::Element}, {"MinBy", Query::Element},
        {"MaxBy", Query::Element}, {"FirstAsync", Query::Element},
        {"FirstOrDefaultAsync", Query::Element}, {"SingleOrDefaultAsync", Query::Element},
        {"SingleAsync", Query::Element}};
    const auto found = methods.find(name);
    return found == methods.end() ? Query::None : found->second;
}

// Holds all state for one walk: owners_ grows as types are met, while locals_ and
// method_constraints_ are reset at each member. Declarations, types and calls are appended to
// out_.
class CSharpTypeWalk {
public:
    // source_ is a view and out_ is a reference, so both must outlive the walk. symbol_starts
    // indexes the symbols by start byte, so dotnet_declare() can attach the symbol that begins
    // exactly where a declaration node begins.
    CSharpTypeWalk(std::string_view source, std::span<const Symbol> symbols, TypeFacts& out)
        : source_(source), out_(out) {
        symbol_at_ = symbol_starts(symbols);
    }

    // Nested types are collected first, so type_text() maps a simple name to "Outer.Inner" even
    // when the name is used before its declaration appears. Each visit returns the State that
    // walk_with_state carries on for that node.
    void run(TSNode root) {
        collect_nested(root);
        walk_with_state(root, State{}, [&](TSNode node, State state) { return visit(node, state); });
    }

private:
    // caller is the index in out_.declarations of the enclosing method, constructor or property,
    // or kNoDeclaration. While caller is kNoDeclaration, calls, creations, assignments, local
    // variables and references are not recorded.
    struct State {
        std::uint32_t caller = kNoDeclaration;
        std::uint32_t owner = kNoOwner;  // index into owners_
    };
    // One Owner exists per declared type, in the order the types are met. Owners are never
    // removed, so the indices held in State stay valid for the whole walk.
    struct Owner {
        std::string name;   // "Outer.Inner" for a nested type
        std::string base;   // the first base's type text: what `base` is
        std::uint32_t type = kNoOwner;  // index into out_.types
        bool interface = false;
        std::unordered_map<std::string, std::string> constraints;  // generic parameter -> type text
    };

    // Returns nullopt for a missing, non-identifier, empty or invalid UTF-8 name. Callers then
    // give the node no declaration.
    std::optional<std::string_view> declared_name(TSNode node) const { return dotnet_declared_name(node, source_); }

    // ------------------------------------------------------------ nested types

    void collect_nested(TSNode root) {
        // The three predicates say which nodes to descend through (namespaces and declaration
        // lists), which nodes are types, and how to reach a type's body. Together they let nested_
        // map each nested type's simple name to its dotted path.
        dotnet_collect_nested(
            root, {}, 0, source_, nested_,
            [](TSNode node) { return is_namespace_declaration(node) || is_kind(node, "declaration_list"); },
            [](TSNode node) { return is_type_declaration(node); },
            [](TSNode node) { return first_child_of_kind(node, "declaration_list"); });
    }

    // ------------------------------------------------------------ walk

    State visit(TSNode node, State state) {
        // Type declarations are tested first so they always return a fresh State. Parameters,
        // patterns and foreach variables are bound before the caller check, while calls, creations
        // and assignments come after it and are handled only inside a member.
        const std::string_view kind = kind_of(node);
        if (is_type_declaration(node)) return declare_type(node, state);
        if (is_namespace_declaration(node)) {
            // Only the first namespace met sets the package. namespace_of() joins the enclosing
            // namespaces, so an inner `namespace C` inside `namespace A.B` gives "A.B.C".
            if (out_.package.empty()) out_.package = namespace_of(node);
        } else if (kind == "using_directive") {
            using_directive(node);
        } else if (kind == "method_declaration") {
            return declare_method(node, state);
        } else if (kind == "constructor_declaration") {
            return declare_constructor(node, state);
        } else if (kind == "property_declaration") {
            return declare_property(node, state);
        } else if (kind == "field_declaration" || kind == "event_field_declaration") {
            declare_fields(node, state);
        } else if (kind == "constructor_initializer") {
            constructor_initializer(node, state);
        } else if (kind == "local_function_statement") {
            // Not a symbol: its calls are its enclosing member's, its name leads nowhere.
            bind(field(node, "name"), "t:void");
        } else if (kind == "parameter") {
            parameter(node, state);
        } else if (kind == "implicit_parameter") {
            // The parent of a bare `x => ...` parameter is the lambda itself. call() stores the
            // element for that lambda when it handles the enclosing invocation, so the value
            // exists only if the invocation was visited first.
            bind(node, lambda_element(ts_node_parent(node)));
        } else if (kind == "variable_declaration") {
            // Field declarations also contain a variable_declaration, but they are handled by
            // declare_fields(). Here only locals inside a member are bound.
            if (state.caller != kNoDeclaration) variables(node, state);
        } else if (kind == "foreach_statement") {
            foreach_variable(node, state);
        } else if (kind == "catch_declaration" || kind == "declaration_pattern" || kind == "declaration_expression") {
            const TSNode type = field(node, "type");
            // `var` in a pattern or an out declaration binds the name to an empty value, meaning
            // unknown, and never to the text "var".
            bind(field(node, "name"), is_kind(type, "implicit_type") ? std::string{} : type_expression(type, state));
        } else if (state.caller == kNoDeclaration) {
            // Everything below this point only matters inside a method, constructor or property.
            return state;
        } else if (kind == "invocation_expression") {
            call(node, state);
        } else if (kind == "object_creation_expression") {
            creation(node, state);
        } else if (kind == "assignment_expression") {
            assignment(node, state);
        }
        return state;
    }

    // Walks up from the node and prepends each enclosing namespace's name. If any part is empty or
    // invalid UTF-8, the whole result is empty and not a partial path.
    std::string namespace_of(TSNode node) const {
        std::string name;
        for (TSNode n = node; !ts_node_is_null(n); n = ts_node_parent(n)) {
            if (!is_namespace_declaration(n)) continue;
            const std::string_view part = node_text(field(n, "name"), source_);
            if (part.empty() || !is_valid_utf8(part)) return {};
            name = name.empty() ? std::string(part) : std::string(part) + "." + name;
        }
        return name;
    }

    // Handles three forms. `using X.Y;` adds ("", "X.Y"). `using static X.Y;` adds ("static",
    // "X.Y"). `using Z = X.Y<T>;` adds ("Z", "X.Y").
    void using_directive(TSNode node) {
        const auto target = readable_child_text(node, {"identifier", "qualified_name", "generic_name"}, source_);
        if (!target) return;
        // path is used only in the non-alias case. In an alias, the first readable child may be
        // the alias itself, so the loop below finds the target after it.
        std::string path = type_text_of(*target);
        const TSNode alias = field(node, "name");
        if (!ts_node_is_null(alias)) {
            const std::string_view name = node_text(alias, source_);
            // The alias's own identifier is the first one; the target follows it.
            std::optional<std::string_view> aliased;
            bool seen_alias = false;
            for_each_named_child(node, [&](TSNode child) {
                if (ts_node_eq(child, alias)) {
                    seen_alias = true;
                    return;
                }
                if (seen_alias && !aliased && is_any_kind(child, {"identifier", "qualified_name", "generic_name"}))
                    aliased = node_text(child, source_);
            });
            // An alias without a readable target, or with invalid UTF-8, adds no qualifier at all.
            if (!aliased || !is_valid_utf8(name) || !is_valid_utf8(*aliased)) return;
            out_.qualifiers.emplace_back(std::string(name), type_text_of(*aliased));
            return;
        }
        if (!is_valid_utf8(path)) return;
        out_.qualifiers.emplace_back(has_token(node, "static", source_) ? "static" : "", std::move(path));
    }

    // "global::A.B<C>" as "A.B".
    static std::string type_text_of(std::string_view text) {
        if (const auto colons = text.rfind("::"); colons != std::string_view::npos) text.remove_prefix(colons + 2);
        std::string out;
        int angle = 0;
        for (const char c : text) {
            if (c == '<') ++angle;
            else if (c == '>') --angle;
            else if (angle == 0 && c != ' ') out.push_back(c);
        }
        return out;
    }

    // Builds the owner's dotted name from the enclosing owner, records the type's shape, bases and
    // record parameters, and returns a State whose owner is the new type and whose caller is none.
    State declare_type(TSNode node, State state) {
        const auto simple = declared_name(node);
        // A type without a readable name resets both the caller and the owner, so nothing in its
        // body is attributed to any type.
        if (!simple) return State{kNoDeclaration, kNoOwner};
        Owner owner;
        owner.name = state.owner == kNoOwner ? std::string(*simple) : owners_[state.owner].name + "." + std::string(*simple);
        owner.interface = is_kind(node, "interface_declaration");
        // A nested type inherits the outer type's generic constraints. constraints() never
        // overwrites an existing key, so a parameter already constrained by the outer type keeps
        // that constraint.
        if (state.owner != kNoOwner) owner.constraints = owners_[state.owner].constraints;
        constraints(node, owner.constraints, state);
        TypedType t;
        t.name = owner.name;
        if (owner.interface) t.shape = TypeShape::Interface;
        // An abstract class or an enum is never the type of an instance itself.
        else if (is_kind(node, "enum_declaration") || has_modifier(node, "abstract", source_)) t.shape = TypeShape::Other;
        // The owner is pushed before the bases are read, so type_text() with inner already sees
        // the type's own constraints and its own name.
        owners_.push_back(std::move(owner));
        const auto index = static_cast<std::uint32_t>(owners_.size() - 1);
        const State inner{kNoDeclaration, index};
        if (const auto bases = first_child_of_kind(node, "base_list")) {
            for_each_named_child(*bases, [&](TSNode base) {
                // A record's base may be called with the record's parameters: "B(x)".
                TSNode type = is_kind(base, "primary_constructor_base_type") ? ts_node_named_child(base, 0) : base;
                std::string text = type_text(type, inner);
                if (text.empty()) return;
                // The first base that gives text becomes what `base` resolves to, in base() and in
                // `: base(...)` initializers.
                if (t.bases.empty()) owners_[index].base = text;
                t.bases.push_back(std::move(text));
            });
        }
        // A record's positional parameters are its properties.
        if (const auto parameters = first_child_of_kind(node, "parameter_list")) {
            for_each_named_child(*parameters, [&](TSNode p) {
                if (!is_kind(p, "parameter")) return;
                const std::string_view name = node_text(field(p, "name"), source_);
                if (!name.empty() && is_valid_utf8(name)) t.fields.emplace_back(std::string(name), type_expression(field(p, "type"), inner));
            });
        }
        out_.types.push_back(std::move(t));
        owners_[index].type = static_cast<std::uint32_t>(out_.types.size() - 1);
        // Starting a type clears the locals, so names bound in an earlier member are not visible
        // here.
        locals_.clear();
        return inner;
    }

    // `where T : Base`: T's first constraint that is a type.
    void constraints(TSNode node, std::unordered_map<std::string, std::string>& out, State state) {
        for_each_named_child(node, [&](TSNode clause) {
            if (!is_kind(clause, "type_parameter_constraints_clause")) return;
            std::string parameter;
            for_each_named_child(clause, [&](TSNode child) {
                if (parameter.empty() && is_kind(child, "identifier")) {
                    parameter = std::string(node_text(child, source_));
                } else if (is_kind(child, "type_parameter_constraint") && !parameter.empty() && !out.contains(parameter)) {
                    const TSNode type = ts_node_named_child_count(child) ? ts_node_named_child(child, 0) : TSNode{};
                    if (ts_node_is_null(type)) return;
                    std::string text = type_text(type, state);
                    if (!text.empty() && text != parameter) out.emplace(parameter, std::move(text));
                }
            });
        });
    }

    // Reads owners_[state.owner], so every caller checks first that owner is not kNoOwner.
    std::uint32_t declare(TSNode node, State state, std::string name, std::string result, bool property) {
        return dotnet_declare(out_, symbol_at_, node, owners_[state.owner].name, std::move(name), std::move(result),
                              property);
    }

    // Clearing the locals and the method constraints keeps one method's parameters and `where`
    // clauses from leaking into the next. type_text() checks method constraints before the
    // owner's, so a method's T shadows the type's T.
    State declare_method(TSNode node, State state) {
        locals_.clear();
        method_constraints_.clear();
        // A method with no enclosing type, such as a top-level one, gets no declaration, and its
        // body is not attributed.
        if (state.owner == kNoOwner) return State{kNoDeclaration, state.owner};
        const auto name = declared_name(node);
        if (!name) return State{kNoDeclaration, state.owner};
        constraints(node, method_constraints_, state);
        std::string result = type_expression(field(node, "returns"), state);
        Owner& owner = owners_[state.owner];
        // An interface method has no declaration, and its body's calls are not recorded because
        // the returned caller is none.
        if (owner.interface) {
            // An interface's method is reached through the types that implement it.
            out_.types[owner.type].fields.emplace_back(std::string(*name), std::move(result));
            return State{kNoDeclaration, state.owner};
        }
        // declare() returns the declaration's index, which becomes the caller for everything in
        // the method's body.
        const std::uint32_t index = declare(node, state, std::string(*name), std::move(result), false);
        arity(node, out_.declarations[index]);
        return State{index, state.owner};
    }

    // How many arguments a call may pass: defaults may be left out, `params` takes any number.
    void arity(TSNode node, TypedDeclaration& d) const {
        dotnet_arity(
            field(node, "parameters"), d,
            [&](TSNode p) { return has_token(p, "params", source_) || has_modifier(p, "params", source_); },
            [&](TSNode p) { return first_child_of_kind(p, "equals_value_clause") || has_token(p, "=", source_); });
    }

    // A constructor is declared under the owner's simple name with an empty result. Inside
    // "Outer.Inner" its name is "Inner".
    State declare_constructor(TSNode node, State state) {
        locals_.clear();
        method_constraints_.clear();
        if (state.owner == kNoOwner) return State{kNoDeclaration, state.owner};
        const std::uint32_t index = declare(node, state, dotnet_simple_name(owners_[state.owner].name), {}, false);
        arity(node, out_.declarations[index]);
        return State{index, state.owner};
    }

    // Same reset as for methods. A property is marked as a property and has its type as its
    // result, so its accessors' bodies use it as their caller.
    State declare_property(TSNode node, State state) {
        locals_.clear();
        method_constraints_.clear();
        if (state.owner == kNoOwner) return State{kNoDeclaration, state.owner};
        const auto name = declared_name(node);
        if (!name) return State{kNoDeclaration, state.owner};
        return State{declare(node, state, std::string(*name), type_expression(field(node, "type"), state), true),
                     state.owner};
    }

    // Every declarator shares the same type value. `int a, b;` in Svc adds the fields a and b as
    // "t:int" to Svc's TypedType. Events are handled the same way.
    void declare_fields(TSNode node, State state) {
        if (state.owner == kNoOwner) return;
        const auto declaration = first_child_of_kind(node, "variable_declaration");
        if (!declaration) return;
        const std::string value = type_expression(field(*declaration, "type"), state);
        for_each_named_child(*declaration, [&](TSNode declarator) {
            if (!is_kind(declarator, "variable_declarator")) return;
            const std::string_view name = node_text(field(declarator, "name"), source_);
            if (name.empty() || !is_valid_utf8(name)) return;
            out_.types[owners_[state.owner].type].fields.emplace_back(std::string(name), value);
        });
    }

    // `: base(...)` and `: this(...)` call a constructor of the base or of the type itself.
    void constructor_initializer(TSNode node, State state) {
        if (state.caller == kNoDeclaration || state.owner == kNoOwner) return;
        const bool own = has_token(node, "this", source_);
        const std::string type = own ? owners_[state.owner].name : owners_[state.owner].base;
        if (type.empty()) return;
        push_call(dotnet_constructor_call(type), node, first_child_of_kind(node, "argument_list").value_or(TSNode{}), state);
    }

    // A parameter of a method or constructor with a delegate type is known by its
    // position: the methods passed to it are what calling it reaches.
    void parameter(TSNode node, State state) {
        const TSNode name = field(node, "name");
        const TSNode type = field(node, "type");
        const TSNode list = ts_node_parent(node);
        const TSNode function = ts_node_parent(list);
        // Only the first parameter of an untyped lambda list takes the element value. Later ones
        // are bound to empty, so they shadow any member of the same name.
        if (ts_node_is_null(type)) {
            // A lambda's first parameter, when the lambda is given to a query of a sequence.
            const bool first = !ts_node_is_null(list) && ts_node_named_child_count(list) &&
                               ts_node_eq(ts_node_named_child(list, 0), node);
            bind(name, first ? lambda_element(function) : std::string{});
            return;
        }
        // Only parameters inside a member's body walk qualify, and only those of methods or
        // constructors. The caller here is the method's own declaration index from
        // declare_method().
        if (state.caller != kNoDeclaration && !ts_node_is_null(function) &&
            is_any_kind(function, {"method_declaration", "constructor_declaration"})) {
            // For `Func<int, bool>` the identifier checked is "Func".
            const TSNode simple = is_kind(type, "generic_name") ? ts_node_named_child(type, 0) : type;
            if (is_kind(simple, "identifier") && is_delegate_type(node_text(simple, source_))) {
                // The position counts only the parameter nodes before this one. In `void Run(int
                // n, Func<int> f)` with declaration 3, f is bound to "a:3:1:f".
                std::uint32_t position = 0;
                bool done = false;
                for_each_named_child(list, [&](TSNode p) {
                    if (done) return;
                    if (ts_node_eq(p, node)) done = true;
                    else if (is_kind(p, "parameter")) ++position;
                });
                bind(name, "a:" + std::to_string(state.caller) + ":" + std::to_string(position) + ":" +
                               std::string(node_text(name, source_)));
                return;
            }
        }
        bind(name, type_expression(type, state));
    }

    // An initializer is first passed to reference(), so `Action a = Handler;` records Handler as a
    // method reference. Then the name is bound to the declared type, or, for `var`, to the
    // initializer's value. `var xs = new List<User>();` binds xs to "t:[]User".
    void variables(TSNode node, State state) {
        const TSNode type = field(node, "type");
        const bool implicit = is_kind(type, "implicit_type");
        const std::string declared = implicit ? std::string{} : type_expression(type, state);
        for_each_named_child(node, [&](TSNode declarator) {
            if (!is_kind(declarator, "variable_declarator")) return;
            const TSNode name = field(declarator, "name");
            TSNode value{};
            // The value is the first named child other than the name. An equals_value_clause
            // around it is then unwrapped to the initializer expression.
            for_each_named_child(declarator, [&](TSNode child) {
                if (!ts_node_eq(child, name) && ts_node_is_null(value)) value = child;
            });
            if (!ts_node_is_null(value) && is_kind(value, "equals_value_clause") && ts_node_named_child_count(value))
                value = ts_node_named_child(value, 0);
            if (!ts_node_is_null(value)) reference(value, "=", state);
            bind(name, implicit ? expression(value, state) : declared);
        });
    }

    // Only a single identifier is bound, so a deconstructing foreach binds nothing. With `var`,
    // users read as "t:[]User" makes `foreach (var u in users)` bind u to "t:[]User|[]".
    void foreach_variable(TSNode node, State state) {
        const TSNode type = field(node, "type");
        const TSNode left = field(node, "left");
        if (!is_kind(left, "identifier")) return;
        if (is_kind(type, "implicit_type")) {
            const std::string over = expression(field(node, "right"), state);
            bind(left, over.empty() ? over : over + "|[]");
        } else {
            bind(left, type_expression(type, state));
        }
    }

    // What a lambda's first parameter is, as the call it is passed to says: the element
    // of the called method's object (a sequence, for the queries that take lambdas).
    std::string lambda_element(TSNode lambda) const {
        if (ts_node_is_null(lambda) || !is_kind(lambda, "lambda_expression")) return {};
        const auto found = lambda_elements_.find(ts_node_start_byte(lambda));
        return found == lambda_elements_.end() ? std::string{} : found->second;
    }

    // Locals are keyed by their text only, so a later binding of the same name within a member
    // replaces the earlier one. Only identifiers and implicit parameters are bound.
    void bind(TSNode name, std::string value) {
        if (ts_node_is_null(name) || !is_any_kind(name, {"identifier", "implicit_parameter"})) return;
        locals_.insert_or_assign(std::string(node_text(name, source_)), std::move(value));
    }

    // ------------------------------------------------------------ types

    std::string type_expression(TSNode type, State state) {
        std::string text = type_text(type, state);
        return text.empty() ? text : "t:" + text;
    }

    // A type as the resolution reads it: "A.B.T", "[]T"; empty when it says nothing.
    std::string type_text(TSNode type, State state, int depth = 0) {
        if (ts_node_is_null(type) || depth > 16) return {};
        const std::string_view kind = kind_of(type);
        if (kind == "identifier") {
            const std::string_view name = node_text(type, source_);
            if (!is_valid_utf8(name)) return {};
            if (const auto c = method_constraints_.find(std::string(name)); c != method_constraints_.end()) return c->second;
            if (state.owner != kNoOwner) {
                const auto& owner_constraints = owners_[state.owner].constraints;
                if (const auto c = owner_constraints.find(std::string(name)); c != owner_constraints.end()) return c->second;
            }
            if (const auto n = nested_.find(std::string(name)); n != nested_.end()) return n->second;
            return std::string(name);
        }
        // Keywords such as int or string are kept as written.
        if (kind == "predefined_type") return std::string(node_text(type, source_));
        // Wrappers are read through to the inner type, so `User?` and `ref User` both give "User".
        if (kind == "nullable_type" || kind == "ref_type" || kind == "scoped_type") {
            const TSNode inner = field(type, "type");
            return type_text(ts_node_is_null(inner) ? ts_node_named_child(type, 0) : inner, state, depth + 1);
        }
        // Each array rank adds a "[]" prefix: `User[]` gives "[]User" and `int[][]` gives
        // "[][]int".
        if (kind == "array_type") {
            std::string element = type_text(field(type, "type"), state, depth + 1);
            return element.empty() ? element : "[]" + element;
        }
        // Only the name after `::` is kept, as in type_text_of().
        if (kind == "alias_qualified_name") return type_text(field(type, "name"), state, depth + 1);
        // If the last part is generic and generic_text() changed it (a collection, a wrapper or a
        // nested type), that result replaces the qualifier, so
        // `System.Collections.Generic.List<User>` gives "[]User". Otherwise the qualifier's text
        // is joined with the bare last name, and `A.B<C>` gives "A.B".
        if (kind == "qualified_name") {
            const TSNode name = field(type, "name");
            if (is_kind(name, "generic_name")) {
                std::string generic = generic_text(name, state, depth);
                if (generic.starts_with("[]") || generic != node_text(ts_node_named_child(name, 0), source_)) return generic;
            }
            std::string qualifier = type_text(field(type, "qualifier"), state, depth + 1);
            const std::string_view last = is_kind(name, "generic_name") ? node_text(ts_node_named_child(name, 0), source_)
                                                                        : node_text(name, source_);
            // An unreadable qualifier or name makes the whole qualified type unknown, not a
            // partial path.
            if (qualifier.empty() || last.empty() || !is_valid_utf8(last)) return {};
            return qualifier + "." + std::string(last);
        }
        if (kind == "generic_name") return generic_text(type, state, depth);
        return {};
    }

    // A generic type: a collection as a sequence of its element, a task as its result,
    // any other by its name.
    std::string generic_text(TSNode type, State state, int depth) {
        const TSNode id = ts_node_named_child(type, 0);
        const std::string_view name = node_text(id, source_);
        if (name.empty() || !is_valid_utf8(name)) return {};
        std::vector<TSNode> arguments;
        if (const auto list = first_child_of_kind(type, "type_argument_list"))
            for_each_named_child(*list, [&](TSNode a) { arguments.push_back(a); });
        const int element = element_argument(name);
        if (element >= 0 && static_cast<std::size_t>(element) < arguments.size()) {
            std::string text = type_text(arguments[static_cast<std::size_t>(element)], state, depth + 1);
            return text.empty() ? text : "[]" + text;
        }
        if (is_transparent_wrapper(name) && arguments.size() == 1) return type_text(arguments[0], state, depth + 1);
        if (const auto n = nested_.find(std::string(name)); n != nested_.end()) return n->second;
        return std::string(name);
    }

    // ------------------------------------------------------------ expressions

    std::string expression(TSNode node, State state, int depth = 0) {
        if (ts_node_is_null(node) || depth > kMaxExpressionDepth) return {};
        const std::string_view kind = kind_of(node);
        if (kind == "identifier") return name_expression(node_text(node, source_), state);
        if (kind == "generic_name") return name_expression(node_text(ts_node_named_child(node, 0), source_), state);
        if (kind == "this" || kind == "this_expression") return self(state);
        if (kind == "base" || kind == "base_expression") return base(state);
        if (kind == "member_access_expression") {
            const TSNode object = field(node, "expression");
            const std::string_view name = member_name(field(node, "name"));
            if (name.empty()) return {};
            std::string operand = operand_expression(object, state, depth);
            return operand.empty() ? operand : operand + "|." + std::string(name);
        }
        // These read binding_, which an enclosing conditional access sets. `a?.B` gives a's value
        // followed by "|.B", and `a?[0]` gives a's value followed by "|[]".
        if (kind == "member_binding_expression") {
            const std::string_view name = member_name(field(node, "name"));
            return binding_.empty() || name.empty() ? std::string{} : binding_ + "|." + std::string(name);
        }
        if (kind == "element_binding_expression") return binding_.empty() ? binding_ : binding_ + "|[]";
        // binding_ is saved and restored around the bound part, the last named child, so an inner
        // `?.` never leaves its object visible to the outer one or to siblings.
        if (kind == "conditional_access_expression") {
            std::string saved = std::move(binding_);
            binding_ = expression(field(node, "condition"), state, depth + 1);
            std::string out;
            const auto count = ts_node_named_child_count(node);
            if (count >= 2) out = expression(ts_node_named_child(node, count - 1), state, depth + 1);
            binding_ = std::move(saved);
            return out;
        }
        if (kind == "invocation_expression") {
            const TSNode function = field(node, "function");
            // `nameof(x)` is a string unless a local named nameof exists, in which case it is read
            // as an ordinary call.
            if (is_kind(function, "identifier") && node_text(function, source_) == "nameof" && !locals_.contains("nameof"))
                return "t:string";
            if (is_kind(function, "member_access_expression")) {
                const Query query = query_kind(member_name(field(function, "name")));
                if (query != Query::None) {
                    std::string over = operand_expression(field(function, "expression"), state, depth + 1);
                    // A Same query returns the sequence's own value. An Element query appends
                    // "|[]". When the receiver is unknown, both give empty.
                    return over.empty() || query == Query::Same ? over : over + "|[]";
                }
            }
            std::string called = expression(function, state, depth + 1);
            return called.empty() ? called : called + "|()";
        }
        if (kind == "object_creation_expression") return type_expression(field(node, "type"), state);
        if (kind == "cast_expression") return type_expression(field(node, "type"), state);
        if (kind == "as_expression") return type_expression(field(node, "right"), state);
        if (kind == "element_access_expression") {
            std::string operand = expression(field(node, "expression"), state, depth + 1);
            return operand.empty() ? operand : operand + "|[]";
        }
        // Each of these gives its first named child's value. `await t` reads as t itself because
        // Task types are already unwrapped in type_text().
        if (kind == "await_expression" || kind == "parenthesized_expression" || kind == "postfix_unary_expression") {
            return ts_node_named_child_count(node) ? expression(ts_node_named_child(node, 0), state, depth + 1)
                                                   : std::string{};
        }
        if (kind == "qualified_name") {
            std::string qualifier = expression(field(node, "qualifier"), state, depth + 1);
            const std::string_view name = member_name(field(node, "name"));
            return qualifier.empty() || name.empty() ? std::string{} : qualifier + "|." + std::string(name);
        }
        // Used where a keyword type is an expression's object, as in `int.Parse`, which gives
        // "t:int" followed by "|.Parse".
        if (kind == "predefined_type") return "t:" + std::string(node_text(node, source_));
        if (kind == "string_literal" || kind == "verbatim_string_literal" || kind == "raw_string_literal" ||
            kind == "interpolated_string_expression")
            return "t:string";
        return {};
    }

    // The object of a member access: `this`, `base` and predefined types are tokens there.
    std::string operand_expression(TSNode object, State state, int depth) {
        if (ts_node_is_null(object)) return {};
        if (!ts_node_is_named(object)) {
            const std::string_view token = node_text(object, source_);
            if (token == "this") return self(state);
            if (token == "base") return base(state);
            return {};
        }
        return expression(object, state, depth + 1);
    }

    // Returns an identifier's text, after unwrapping a generic name. Any other kind, or invalid
    // UTF-8, gives an empty view.
    std::string_view member_name(TSNode name) const {
        if (ts_node_is_null(name)) return {};
        if (is_kind(name, "generic_name")) name = ts_node_named_child(name, 0);
        if (!is_kind(name, "identifier")) return {};
        const std::string_view text = node_text(name, source_);
        return is_valid_utf8(text) ? text : std::string_view{};
    }

    // Locals win. Outside a type, a name reads as "n:name". Inside Outer.Inner, an unbound `count`
    // reads as "m:Outer.Inner:count".
    std::string name_expression(std::string_view name, State state) const {
        if (name.empty() || !is_valid_utf8(name)) return {};
        if (const auto local = locals_.find(name); local != locals_.end()) return local->second;
        if (state.owner == kNoOwner) return "n:" + std::string(name);
        return "m:" + owners_[state.owner].name + ":" + std::string(name);
    }

    // Both give empty outside a type. base() also gives empty when the owner has no base.
    std::string self(State state) const { return state.owner == kNoOwner ? std::string{} : "t:" + owners_[state.owner].name; }
    std::string base(State state) const {
        return state.owner == kNoOwner || owners_[state.owner].base.empty() ? std::string{}
                                                                             : "t:" + owners_[state.owner].base;
    }

    // ------------------------------------------------------------ calls

    void call(TSNode node, State state) {
        TSNode function = field(node, "function");
        TypedCall c;
        std::string saved = std::move(binding_);
        if (is_kind(function, "conditional_access_expression")) {
            binding_ = expression(field(function, "condition"), state);
            const auto count = ts_node_named_child_count(function);
            function = count >= 2 ? ts_node_named_child(function, count - 1) : TSNode{};
        }
        const std::string_view kind = ts_node_is_null(function) ? std::string_view{} : kind_of(function);
        if (kind == "identifier" || kind == "generic_name") {
            const std::string_view name = member_name(function);
            // nameof is skipped unless a local shadows it.
            if (name.empty() || (name == "nameof" && !locals_.contains(name))) {
                binding_ = std::move(saved);
                return;
            }
            c.callee = std::string(name);
            c.target = name_expression(name, state);
        } else if (kind == "member_access_expression" || kind == "member_binding_expression" || kind == "qualified_name") {
            const std::string_view name = member_name(field(function, "name"));
            if (name.empty()) {
                binding_ = std::move(saved);
                return;
            }
            c.callee = std::string(name);
            // The target is the whole member expression. Inside Svc, `repo.Save(x)` gives
            // "m:Svc:repo|.Save", with receiver "repo". receiver is set only when the object is a
            // plain identifier.
            c.target = expression(function, state);
            c.has_receiver = true;
            const TSNode object = kind == "member_access_expression" ? field(function, "expression")
                                  : kind == "qualified_name"          ? field(function, "qualifier")
                                                                      : TSNode{};
            if (!ts_node_is_null(object) && is_kind(object, "identifier")) {
                const std::string_view receiver = node_text(object, source_);
                if (is_valid_utf8(receiver)) c.receiver = std::string(receiver);
            }
        } else {
            binding_ = std::move(saved);
            return;
        }
        binding_ = std::move(saved);
        const TSNode arguments = field(node, "arguments");
        if (c.has_receiver && !c.target.empty()) {
            // The receiver's element, for the lambdas among the arguments.
            const std::string element = c.target.substr(0, c.target.size() - c.callee.size() - 2) + "|[]";
            for_each_named_child(arguments, [&](TSNode argument) {
                for_each_named_child(argument, [&](TSNode value) {
                    if (is_kind(value, "lambda_expression")) lambda_elements_.insert_or_assign(ts_node_start_byte(value), element);
                });
            });
        }
        push_call(std::move(c), node, arguments, state);
    }

    // Types that read as sequences, arrays or the listed collections, record no constructor call.
    // `new List<User>()` gives "[]User" and is skipped.
    void creation(TSNode node, State state) {
        std::string type = type_text(field(node, "type"), state);
        if (type.empty() || type.starts_with("[]")) return;
        push_call(dotnet_constructor_call(type), node, field(node, "arguments"), state);
    }

    // `x.Event += Handler` subscribes a method; `x.Callback = Handler` stores one.
    void assignment(TSNode node, State state) {
        const std::string_view op = node_text(field(node, "operator"), source_);
        if (op != "+=" && op != "=") return;
        reference(field(node, "right"), "=", state);
    }

    // dotnet_push_call receives a callback that passes argument values to reference() with the
    // same State, so method groups passed as arguments become references of this caller.
    void push_call(TypedCall c, TSNode node, TSNode arguments, State state) {
        dotnet_push_call(std::move(c), node, arguments, state.caller, source_, out_,
                         [&](TSNode value, std::string parameter) { reference(value, std::move(parameter), state); });
    }

    // A method named as a value: an edge when it is one of the repository's.
    void reference(TSNode value, std::string parameter, State state) {
        if (ts_node_is_null(value) || state.caller == kNoDeclaration) return;
        std::string_view name;
        if (is_kind(value, "identifier")) name = node_text(value, source_);
        else if (is_kind(value, "member_access_expression")) name = member_name(field(value, "name"));
        else return;
        if (name.empty() || !is_valid_utf8(name)) return;
        std::string target = expression(value, state);
        if (target.empty()) return;
        out_.calls.push_back(typed_reference(std::string(name), std::move(target), state.caller, line_of(value),
                                             std::move(parameter), ts_node_start_byte(value)));
    }

    // source_ is a view into the caller's text, and out_ is the caller's result. Both must outlive
    // the walk.
    std::string_view source_;
    TypeFacts& out_;
    SymbolStarts symbol_at_;
    // Filled once, by collect_nested(), before visit() first runs.
    std::unordered_map<std::string, std::string> nested_;  // simple name -> "Outer.Inner"
    // Appended in the order types are met and never shrunk. State.owner values index into it.
    std::vector<Owner> owners_;
    // Cleared at the start of each method, constructor and property. type_text() checks these
    // before the owner's constraints.
    std::unordered_map<std::string, std::string> method_constraints_;
    // Heterogeneous lookup lets name_expression() search by a string_view. Cleared at each type,
    // method, constructor and property.
    std::unordered_map<std::string, std::string, BuiltinHash, std::equal_to<>> locals_;
    std::string binding_;  // the object of the innermost `?.` being read
    // Entries are never removed. A lambda's start byte is unique within the source, so keys cannot
    // collide.
    std::unordered_map<std::uint32_t, std::string> lambda_elements_;  // lambda's start byte -> its parameter's value
};

}  // namespace

// Appends this file's declarations, types, qualifiers and calls to out, and sets its package if
// none was set.
void extract_csharp_type_facts(TSNode root, std::string_view source, std::span<const Symbol> symbols,
                               TypeFacts& out) {
    CSharpTypeWalk(source, symbols, out).run(root);
}

// Exposes the element-argument table.
int dotnet_element_argument(std::string_view name) { return element_argument(name); }

// The view points into source, so it is valid only as long as source is. It is empty only through
// nullopt, never as an empty string.
std::optional<std::string_view> dotnet_declared_name(TSNode node, std::string_view source) {
    const TSNode name = field(node, "name");
    if (ts_node_is_null(name) || !is_kind(name, "identifier")) return std::nullopt;
    const std::string_view text = node_text(name, source);
    if (text.empty() || !is_valid_utf8(text)) return std::nullopt;
    return text;
}

// The symbol is attached only when one starts at exactly the node's start byte, otherwise it is
// left unset. Returns the new declaration's index in out.declarations.
std::uint32_t dotnet_declare(TypeFacts& out, const SymbolStarts& symbol_at, TSNode node, std::string owner,
                             std::string name, std::string result, bool property) {
    TypedDeclaration d;
    d.owner = std::move(owner);
    d.name = std::move(name);
    d.result = std::move(result);
    d.property = property;
    if (const auto found = symbol_at.find(ts_node_start_byte(node)); found != symbol_at.end()) d.symbol = found->second;
    out.declarations.push_back(std::move(d));
    return static_cast<std::uint32_t>(out.declarations.size() - 1);
}

// "Outer.Inner" gives "Inner". A name without a dot is returned whole.
std::string dotnet_simple_name(const std::string& type) {
    const auto dot = type.rfind('.');
    return dot == std::string::npos ? type : type.substr(dot + 1);
}

// "A.B" gives callee "B" and target "t:A.B|.B", which reads as the type's member named after
// itself.
TypedCall dotnet_constructor_call(const std::string& type) {
    TypedCall c;
    c.callee = dotnet_simple_name(type);
    c.target = "t:" + type + "|." + c.callee;
    return c;
}
// Exposes the wrapper test.
bool dotnet_transparent_wrapper(std::string_view name) { return is_transparent_wrapper(name); }

}  // namespace tessaron
