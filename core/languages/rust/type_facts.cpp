/*
 * Walks a Rust syntax tree and records into TypeFacts the file's types (structs, enums, unions,
 * aliases, traits, trait impls), its functions with their result types, its top-level consts and
 * statics, its use-imports as qualifiers, and each call with a target expression. visit gets a
 * State describing the enclosing function, impl and module or trait, and returns the State for the
 * node's children. Fields such as locals_, generics_, bounds_ and owner_ are shared context that
 * each declaration resets before reading types. Types become dotted paths with wrappers and
 * references dropped, and values become strings such as "t:Point" or "n:a|.b|()".
 */
#include "languages/rust/type_facts.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <unordered_map>
#include <vector>

#include "languages/builtins.h"

namespace tessaron {
namespace {

// Recursion limit for type_text and path_text; a type nested deeper than this reads as empty.
constexpr int kMaxTypeDepth = 16;

// Types whose value stands for the one type they hold.
bool is_wrapper(std::string_view name) {
    // Compared against the last path segment of a generic type, so both Option<Foo> and
    // std::sync::Arc<Foo> read as Foo.
    static constexpr std::string_view names[] = {"Box",   "Arc",     "Rc",    "Option",     "Result",   "Pin",
                                                 "RefCell", "Cell",  "Mutex", "RwLock",     "MutexGuard", "Weak",
                                                 "RwLockReadGuard", "RwLockWriteGuard", "ManuallyDrop"};
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// Methods whose result is (or dereferences to) the value they are called on.
bool keeps_value(std::string_view name) {
    // Used by expression so that, for example, cfg.lock().unwrap() reads the same as cfg.
    static constexpr std::string_view names[] = {"unwrap", "expect", "clone", "as_ref", "as_mut", "borrow",
                                                 "borrow_mut", "lock", "read", "write", "as_deref", "as_deref_mut",
                                                 "unwrap_or_default", "upgrade", "get_mut", "get_ref", "as_pin_mut"};
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// Calls whose value is their first argument's (a wrapper built around it).
bool wraps_argument(std::string_view path) {
    // Compared against the whole callee path with dots, as type_text joins it, so Box::new(x)
    // matches "Box.new" and reads as x.
    static constexpr std::string_view names[] = {"Some", "Ok", "Box.new", "Arc.new", "Rc.new", "Pin.new",
                                                 "Box.pin", "Mutex.new", "RwLock.new", "RefCell.new", "Cell.new"};
    return std::find(std::begin(names), std::end(names), path) != std::end(names);
}

// "a.b.c" as an expression: "n:a|.b|.c".
std::string path_expression(std::string_view dotted) {
    // Returns empty rather than a bare "n:" so callers treat an unreadable path as unknown.
    if (dotted.empty()) return {};
    std::string out = "n:";
    for (const char c : dotted) {
        // Each dot becomes a member step, so "a.b.c" gives "n:a|.b|.c".
        if (c == '.') out += "|.";
        else out.push_back(c);
    }
    return out;
}

// A single-use walker: one is built per file and run once, appending to the caller's TypeFacts.
class RustTypeWalk {
public:
    // symbol_at_ maps a node's start byte to its Symbol index so that declarations can be linked
    // back to the analyzer's symbols.
    RustTypeWalk(std::string_view source, std::span<const Symbol> symbols, TypeFacts& out) : source_(source), out_(out) {
        symbol_at_ = symbol_starts(symbols);
    }

    void run(TSNode root) {
        // Each node's State comes from its parent's visit, so function, impl and nesting context
        // flow downward only.
        walk_with_state(root, State{}, [&](TSNode node, State state) { return visit(node, state); });
    }

private:
    // caller is an index into out_.declarations for the function whose body is being walked.
    struct State {
        std::uint32_t caller = kNoDeclaration;
        std::uint32_t impl = kNoDeclaration;  // index into impls_
        bool nested = false;                  // inside an inline module or a trait
    };
    // One entry per impl block, holding the generics and bounds that its methods inherit.
    struct Impl {
        std::string owner;  // the type it is written for, dotted; empty when not a repository path
        std::vector<std::string> generics;
        std::vector<std::pair<std::string, std::string>> bounds;
    };

    // Declarations are only recorded as file-level when top holds, which means not in a function
    // body, inline module or trait.
    State visit(TSNode node, State state) {
        const std::string_view kind = kind_of(node);
        const bool top = state.caller == kNoDeclaration && !state.nested;
        // A function replaces the whole State, so its body sees it as caller and no longer sees
        // the impl.
        if (kind == "function_item") return declare(node, state);
        if (kind == "impl_item") {
            state.impl = impl(node, state);
        } else if (kind == "trait_item") {
            if (top) declare_trait(node);
            state.nested = true;
            state.impl = kNoDeclaration;
        } else if (kind == "mod_item") {
            state.nested = true;
        } else if (kind == "struct_item" || kind == "enum_item" || kind == "union_item") {
            if (top) declare_struct(node);
        } else if (kind == "type_item") {
            if (top) {
                const auto name = readable_child_text(node, {"type_identifier"}, source_);
                if (name) {
                    TypedType t;
                    t.name = std::string(*name);
                    t.shape = TypeShape::Other;
                    // The alias's own type parameters are put in sight so that a parameter in its
                    // target reads as its bound or as empty.
                    clear_generics();
                    add_generics(field(node, "type_parameters"));
                    t.underlying = type_text(field(node, "type"));
                    out_.types.push_back(std::move(t));
                }
            }
        } else if (kind == "use_declaration") {
            // A top-level use starts with an empty prefix; nested use lists extend it.
            if (top) use(field(node, "argument"), {});
        } else if ((kind == "const_item" || kind == "static_item") && top) {
            const auto name = readable_child_text(node, {"identifier"}, source_);
            clear_generics();
            std::string type = type_text(field(node, "type"));
            // A const or static whose type reads empty is not recorded.
            if (name && !type.empty()) out_.globals.emplace_back(std::string(*name), "t:" + type);
        } else if (state.caller != kNoDeclaration) {
            if (kind == "parameter") {
                // Every name in the pattern is forgotten first because bind handles only a plain
                // or mut identifier; in fn f((a, b): (A, B)) both a and b become unknown rather
                // than keeping an outer binding.
                forget(field(node, "pattern"));
                bind(field(node, "pattern"), type_expression(field(node, "type")));
            } else if (kind == "let_declaration") {
                const TSNode pattern = field(node, "pattern");
                const TSNode type = field(node, "type");
                // An explicit annotation wins over the initializer: let x: Foo = make() binds x to
                // "t:Foo".
                std::string value = !ts_node_is_null(type) ? type_expression(type) : expression(field(node, "value"));
                forget(pattern);
                bind(pattern, std::move(value));
            } else if (kind == "let_condition" || kind == "match_arm" || kind == "closure_parameters") {
                // These forms bind names without a known value, so they shadow any outer local of
                // the same name as unknown.
                forget(is_kind(node, "closure_parameters") ? node : field(node, "pattern"));
            } else if (kind == "for_expression") {
                forget(field(node, "pattern"));
            } else if (kind == "call_expression") {
                // The call is attributed to the innermost named function around it.
                call(node, state.caller);
            }
        }
        return state;
    }

    // ------------------------------------------------------------ declarations

    State declare(TSNode node, State state) {
        // An unnamed function still ends the current caller, so calls inside it are not tracked.
        const auto name = readable_child_text(node, {"identifier"}, source_);
        if (!name) return State{kNoDeclaration, state.impl, state.nested};
        // Each function starts with no locals and only its own generics in sight.
        locals_.clear();
        clear_generics();
        const Impl* impl = state.impl == kNoDeclaration ? nullptr : &impls_[state.impl];
        // Only a function written directly in an impl block is the impl's method.
        const TSNode parent = ts_node_parent(node);
        // The parent chain must be declaration_list then impl_item, so only items written directly
        // in the impl body count.
        const bool method = impl && !ts_node_is_null(parent) && is_kind(parent, "declaration_list") &&
                            is_kind(ts_node_parent(parent), "impl_item");
        owner_ = method ? impl->owner : std::string{};
        // A method sees the impl's parameters and bounds first; its own are added after and shadow
        // nothing already bound.
        if (method) generics_ = impl->generics, bounds_ = impl->bounds;
        add_generics(field(node, "type_parameters"));
        add_where_bounds(node);
        TypedDeclaration d;
        d.name = std::string(*name);
        if (method) d.owner = impl->owner;
        // A declaration is local when it sits in another function, in an inline module or trait,
        // or in an impl without being its direct method.
        d.local = state.caller != kNoDeclaration || state.nested || (impl && !method);
        // A method of an impl whose type names no path cannot be found from other files, so it is
        // also marked local.
        if (method && impl->owner.empty()) d.local = true;
        d.result = type_expression(field(node, "return_type"));
        // Declarations without a matching analyzer symbol keep the default symbol.
        if (const auto found = symbol_at_.find(ts_node_start_byte(node)); found != symbol_at_.end()) d.symbol = found->second;
        out_.declarations.push_back(std::move(d));
        // self then reads as the impl's type, so self.area() becomes "t:Circle|.area|()".
        if (method && !owner_.empty()) locals_.insert_or_assign("self", "t:" + owner_);
        // The new declaration is the last pushed entry; impl is cleared so nested functions are
        // not taken as methods.
        return State{static_cast<std::uint32_t>(out_.declarations.size() - 1), kNoDeclaration, state.nested};
    }

    // Reads an impl's header and returns the impl's index in impls_, which only grows, so indices
    // stay valid for the rest of the walk.
    std::uint32_t impl(TSNode node, const State& state) {
        Impl i;
        clear_generics();
        add_generics(field(node, "type_parameters"));
        add_where_bounds(node);
        i.generics = generics_;
        i.bounds = bounds_;
        owner_.clear();
        // Impls inside functions and inline modules are for types the file's scope does not name.
        if (state.caller == kNoDeclaration && !state.nested) i.owner = type_text(field(node, "type"));
        const TSNode trait = field(node, "trait");
        if (!ts_node_is_null(trait) && state.caller == kNoDeclaration && !state.nested) {
            std::string base = type_text(trait);
            if (!base.empty()) {
                TypedType t;
                t.shape = TypeShape::Other;
                // For impl fmt::Display for Point the type is named "impl fmt.Display for Point",
                // with base "fmt.Display" and underlying "Point".
                t.name = "impl " + base + " for " + i.owner;
                t.bases.push_back(std::move(base));
                t.underlying = i.owner;
                out_.types.push_back(std::move(t));
            }
        }
        impls_.push_back(std::move(i));
        return static_cast<std::uint32_t>(impls_.size() - 1);
    }

    // Records a trait as an interface whose fields are its methods' names with their result types,
    // for both provided and required methods.
    void declare_trait(TSNode node) {
        const auto name = readable_child_text(node, {"type_identifier"}, source_);
        if (!name) return;
        TypedType t;
        t.name = std::string(*name);
        t.shape = TypeShape::Interface;
        owner_.clear();  // Self in a trait is the implementing type: not known here
        clear_generics();
        add_generics(field(node, "type_parameters"));
        if (const TSNode body = field(node, "body"); !ts_node_is_null(body)) {
            for_each_named_child(body, [&](TSNode item) {
                if (!is_kind(item, "function_item") && !is_kind(item, "function_signature_item")) return;
                const auto method = readable_child_text(item, {"identifier"}, source_);
                if (method) t.fields.emplace_back(std::string(*method), type_expression(field(item, "return_type")));
            });
        }
        out_.types.push_back(std::move(t));
    }

    // Records field names and types; owner_ is the struct itself while fields are read, so Self in
    // a field resolves to the struct's name.
    void declare_struct(TSNode node) {
        const auto name = readable_child_text(node, {"type_identifier"}, source_);
        if (!name) return;
        TypedType t;
        t.name = std::string(*name);
        owner_ = t.name;
        clear_generics();
        add_generics(field(node, "type_parameters"));
        for_each_named_child(node, [&](TSNode list) {
            if (is_kind(list, "field_declaration_list")) {
                for_each_named_child(list, [&](TSNode f) {
                    if (!is_kind(f, "field_declaration")) return;
                    const TSNode n = field(f, "name");
                    if (!ts_node_is_null(n)) t.fields.emplace_back(std::string(node_text(n, source_)), type_expression(field(f, "type")));
                });
            } else if (is_kind(list, "ordered_field_declaration_list")) {
                // Tuple fields are named by position: struct P(u8, Self) gives ("0", "t:u8") and
                // ("1", "t:P").
                std::uint32_t position = 0;
                for_each_child_with_field(list, [&](TSNode type, const char* field_name) {
                    // Only children under the "type" field become fields, so modifiers such as pub
                    // are not counted as positions.
                    if (!field_name || std::string_view(field_name) != "type") return;
                    t.fields.emplace_back(std::to_string(position++), type_expression(type));
                });
            }
        });
        owner_.clear();
        out_.types.push_back(std::move(t));
    }

    void clear_generics() {
        generics_.clear();
        bounds_.clear();
    }

    // Adds each parameter whose name is a type_identifier to generics_, along with any inline
    // bound; parameters whose name is some other node kind are skipped.
    void add_generics(TSNode parameters) {
        if (ts_node_is_null(parameters)) return;
        for_each_named_child(parameters, [&](TSNode p) {
            TSNode name = p;
            if (!is_kind(p, "type_identifier")) name = field(p, "name");
            // Falls back to the first named child when the parameter has no name field.
            if (ts_node_is_null(name) && ts_node_named_child_count(p) > 0) name = ts_node_named_child(p, 0);
            if (!ts_node_is_null(name) && is_kind(name, "type_identifier")) {
                generics_.emplace_back(node_text(name, source_));
                add_bound(node_text(name, source_), field(p, "bounds"));
            }
        });
    }

    // `where T: Trait` clauses of a function or an impl.
    void add_where_bounds(TSNode item) {
        // Only the first where clause of the item is read.
        const auto clause = first_child_of_kind(item, "where_clause");
        if (!clause) return;
        for_each_named_child(*clause, [&](TSNode predicate) {
            const TSNode left = field(predicate, "left");
            // Only predicates whose left side is a bare type name are used, so where Vec<T>: Trait
            // adds nothing.
            if (is_kind(predicate, "where_predicate") && is_kind(left, "type_identifier"))
                add_bound(node_text(left, source_), field(predicate, "bounds"));
        });
    }

    // The trait a value of a type parameter is known by: the first of its bounds that is
    // not one of the standard library's common traits (whose methods no repository
    // function implements by name), else the first.
    void add_bound(std::string_view parameter, TSNode bounds) {
        // Bounds are kept only for parameters in sight, so a where clause on an outer type name is
        // ignored.
        if (ts_node_is_null(bounds) ||
            std::find(generics_.begin(), generics_.end(), parameter) == generics_.end())
            return;
        static constexpr std::string_view kCommon[] = {
            "Clone", "Copy", "Debug", "Display", "Default", "Send", "Sync", "Sized", "Unpin", "Eq", "PartialEq",
            "Ord", "PartialOrd", "Hash", "Fn", "FnMut", "FnOnce", "Into", "From", "AsRef", "AsMut", "ToString"};
        std::string chosen, first;
        // in_sight saves the parameter list, which is put back after the bounds are read.
        const std::vector<std::string> in_sight = generics_;
        generics_.clear();  // a bound is read as written, not as a parameter's own bound
        for_each_named_child(bounds, [&](TSNode b) {
            if (!chosen.empty()) return;
            std::string text = type_text(b);
            if (text.empty()) return;
            // Compares the last segment, so std::fmt::Debug counts as the common Debug.
            const std::string_view last = std::string_view(text).substr(text.rfind('.') == std::string::npos ? 0 : text.rfind('.') + 1);
            // T: Clone + Shape + Debug chooses "Shape"; T: Clone + Debug falls back to "Clone".
            if (std::find(std::begin(kCommon), std::end(kCommon), last) == std::end(kCommon)) chosen = text;
            else if (first.empty()) first = std::move(text);
        });
        generics_ = in_sight;
        std::string bound = chosen.empty() ? std::move(first) : std::move(chosen);
        if (bound.empty()) return;
        // Inline bounds are added before where bounds in both declare and impl, so <T: A> wins
        // over where T: B.
        for (const auto& known : bounds_)
            if (known.first == parameter) return;  // the first bound written decides
        bounds_.emplace_back(std::string(parameter), std::move(bound));
    }

    // A type parameter's trait, or empty.
    std::string bound_of(std::string_view parameter) const {
        // Returns an empty string when the parameter has no recorded bound, which type_text then
        // treats as an unnamed type.
        for (const auto& known : bounds_)
            if (known.first == parameter) return known.second;
        return {};
    }

    // use a::b::{c, d as e, f::*};
    void use(TSNode node, const std::string& prefix) {
        // Records (local name, full path) pairs in out_.qualifiers: use a::b::{c, d as e, f::*}
        // gives ("c", "a::b::c"), ("e", "a::b::d") and ("*", "a::b::f").
        if (ts_node_is_null(node)) return;
        const std::string_view kind = kind_of(node);
        const auto join = [&](std::string_view tail) {
            return prefix.empty() ? std::string(tail) : prefix + "::" + std::string(tail);
        };
        if (kind == "identifier" || kind == "scoped_identifier" || kind == "crate" || kind == "self" || kind == "super") {
            const std::string_view text = node_text(node, source_);
            if (!is_valid_utf8(text)) return;
            std::string path = join(text);
            // The local name is the text after the last ':' of the path.
            std::string_view local = text.substr(text.rfind(':') == std::string_view::npos ? 0 : text.rfind(':') + 1);
            // `use a::b::{self}` names b.
            if (local == "self" && !prefix.empty()) {
                path = prefix;
                local = std::string_view(prefix).substr(prefix.rfind(':') == std::string::npos ? 0 : prefix.rfind(':') + 1);
                out_.qualifiers.emplace_back(std::string(local), std::move(path));
                return;
            }
            // A bare crate, self or super brings no name into scope.
            if (local == "crate" || local == "self" || local == "super") return;
            out_.qualifiers.emplace_back(std::string(local), std::move(path));
        } else if (kind == "use_as_clause") {
            const TSNode path = field(node, "path");
            const TSNode alias = field(node, "alias");
            if (ts_node_is_null(path) || ts_node_is_null(alias)) return;
            const std::string_view a = node_text(alias, source_);
            // use x as _ binds no name and is skipped.
            if (a != "_" && is_valid_utf8(a) && is_valid_utf8(node_text(path, source_)))
                out_.qualifiers.emplace_back(std::string(a), join(node_text(path, source_)));
        } else if (kind == "use_wildcard") {
            // The wildcard's first named child is the module path; without one nothing is
            // recorded.
            if (ts_node_named_child_count(node) == 0) return;
            const std::string_view text = node_text(ts_node_named_child(node, 0), source_);
            if (is_valid_utf8(text)) out_.qualifiers.emplace_back("*", join(text));
        } else if (kind == "scoped_use_list") {
            const TSNode path = field(node, "path");
            // Prefixes compose, so use a::{b::{c}} records c as "a::b::c".
            const std::string inner = ts_node_is_null(path) ? prefix : join(node_text(path, source_));
            if (!is_valid_utf8(inner)) return;
            use(field(node, "list"), inner);
        } else if (kind == "use_list") {
            for_each_named_child(node, [&](TSNode child) { use(child, prefix); });
        }
    }

    // ------------------------------------------------------------ types and values

    // A type as the typed resolution reads it: a dotted path, wrappers and references
    // dropped; empty for type parameters and for types that name no path.
    std::string type_text(TSNode type, int depth = 0) {
        // Examples: &mut crate::m::Foo gives "crate.m.Foo", Arc<Mutex<Foo>> gives "Foo", and
        // Vec<Foo> gives "Vec".
        if (ts_node_is_null(type) || depth > kMaxTypeDepth) return {};
        const std::string_view kind = kind_of(type);
        if (kind == "type_identifier" || kind == "identifier" || kind == "primitive_type") {
            const std::string_view text = node_text(type, source_);
            // Self reads as owner_, which is empty inside traits and impl headers.
            if (text == "Self") return owner_;
            // A type parameter reads as its bound trait, or empty when it has none.
            if (std::find(generics_.begin(), generics_.end(), text) != generics_.end()) return bound_of(text);
            return is_valid_utf8(text) ? std::string(text) : std::string{};
        }
        // Segments are joined with dots rather than "::".
        if (kind == "scoped_type_identifier" || kind == "scoped_identifier") {
            std::string path = path_text(field(type, "path"), depth + 1);
            const TSNode name = field(type, "name");
            if (path.empty() || ts_node_is_null(name)) return {};
            return path + "." + std::string(node_text(name, source_));
        }
        if (kind == "reference_type" || kind == "pointer_type") return type_text(field(type, "type"), depth + 1);
        if (kind == "dynamic_type" || kind == "abstract_type") return type_text(field(type, "trait"), depth + 1);
        if (kind == "generic_type") {
            std::string base = type_text(field(type, "type"), depth + 1);
            const std::string_view last = std::string_view(base).substr(base.rfind('.') == std::string::npos ? 0 : base.rfind('.') + 1);
            // A non-wrapper generic keeps its base and drops its arguments.
            if (!is_wrapper(last)) return base;
            std::string inner;
            const TSNode arguments = field(type, "type_arguments");
            if (!ts_node_is_null(arguments)) for_each_named_child(arguments, [&](TSNode a) {
                // Takes the first non-lifetime argument that reads non-empty, so Result<Foo, E>
                // gives "Foo".
                if (inner.empty() && !is_kind(a, "lifetime")) inner = type_text(a, depth + 1);
            });
            return inner;
        }
        // Tuples, arrays, function types and other kinds name no path and read as empty.
        return {};
    }

    // A path's qualifier: its segments with dots.
    std::string path_text(TSNode path, int depth) {
        // Unlike type_text, a type parameter used as a qualifier (T::new) gives empty, not its
        // bound.
        if (ts_node_is_null(path) || depth > kMaxTypeDepth) return {};
        const std::string_view kind = kind_of(path);
        if (kind == "identifier" || kind == "crate" || kind == "self" || kind == "super" || kind == "type_identifier") {
            const std::string_view text = node_text(path, source_);
            if (text == "Self") return owner_;
            if (std::find(generics_.begin(), generics_.end(), text) != generics_.end()) return {};
            return is_valid_utf8(text) ? std::string(text) : std::string{};
        }
        if (kind == "scoped_identifier" || kind == "scoped_type_identifier") {
            std::string qualifier = path_text(field(path, "path"), depth + 1);
            const TSNode name = field(path, "name");
            if (qualifier.empty() || ts_node_is_null(name)) return {};
            return qualifier + "." + std::string(node_text(name, source_));
        }
        if (kind == "generic_type") return path_text(field(path, "type"), depth + 1);  // Vec::<u8>::new
        return {};
    }

    // Prefixes "t:" to mark a type rather than a named value; an unreadable type stays empty.
    std::string type_expression(TSNode type) {
        std::string text = type_text(type);
        return text.empty() ? text : "t:" + text;
    }

    // Renders a value as the typed resolver reads it: "n:name" for an unknown name, a local's
    // stored value, "|.f" for a field, and "|()" for a call; depth is capped at 24.
    std::string expression(TSNode node, int depth = 0) {
        if (ts_node_is_null(node) || depth > 24) return {};
        const std::string_view kind = kind_of(node);
        if (kind == "identifier" || kind == "self") {
            const std::string_view text = node_text(node, source_);
            // Locals come first; a forgotten local maps to empty, which also blocks the "n:"
            // fallback.
            if (const auto found = locals_.find(text); found != locals_.end()) return found->second;
            // self is only known through the binding that declare adds for methods.
            if (kind == "self" || !is_valid_utf8(text)) return {};
            return "n:" + std::string(text);
        }
        // a::b::C gives "n:a|.b|.C".
        if (kind == "scoped_identifier") return path_expression(type_text(node));
        if (kind == "field_expression") {
            std::string value = expression(field(node, "value"), depth + 1);
            const TSNode member = field(node, "field");
            if (value.empty() || ts_node_is_null(member)) return {};
            return value + "|." + std::string(node_text(member, source_));
        }
        if (kind == "call_expression") {
            TSNode function = field(node, "function");
            if (is_kind(function, "generic_function")) function = field(function, "function");
            // A value-keeping method such as x.clone() or r.borrow() reads as its receiver.
            if (is_kind(function, "field_expression") && keeps_value(node_text(field(function, "field"), source_)))
                return expression(field(function, "value"), depth + 1);
            if (is_kind(function, "identifier") || is_kind(function, "scoped_identifier")) {
                const std::string path = is_kind(function, "identifier") ? std::string(node_text(function, source_))
                                                                         : type_text(function);
                // A local with the wrapper's name, such as a closure called Some, disables the
                // shortcut.
                if (wraps_argument(path) && !locals_.contains(path)) {
                    const TSNode arguments = field(node, "arguments");
                    return ts_node_named_child_count(arguments) ? expression(ts_node_named_child(arguments, 0), depth + 1)
                                                                : std::string{};
                }
            }
            // foo.bar() gives "n:foo|.bar|()", and make() gives "n:make|()".
            std::string called = expression(function, depth + 1);
            return called.empty() ? called : called + "|()";
        }
        // Point { .. } gives "t:Point".
        if (kind == "struct_expression") return type_expression(field(node, "name"));
        if (kind == "type_cast_expression") return type_expression(field(node, "type"));
        if (kind == "reference_expression") return expression(field(node, "value"), depth + 1);
        if (kind == "unary_expression" || kind == "try_expression" || kind == "await_expression" ||
            kind == "parenthesized_expression") {
            // ! and - produce a bool or number, so their operand's type is not passed through; *x,
            // x?, x.await and (x) read as x.
            if (kind == "unary_expression" && node_text(node, source_).starts_with("!")) return {};
            if (kind == "unary_expression" && node_text(node, source_).starts_with("-")) return {};
            return ts_node_named_child_count(node) ? expression(ts_node_named_child(node, 0), depth + 1) : std::string{};
        }
        return {};
    }

    // Every name a pattern binds is unknown, unless bound again below.
    void forget(TSNode pattern) {
        // Marks every identifier in the pattern as known to be unknown by storing an empty value.
        if (ts_node_is_null(pattern)) return;
        walk_preorder(pattern, [&](TSNode n) {
            if (is_kind(n, "identifier") || is_kind(n, "self")) locals_.insert_or_assign(std::string(node_text(n, source_)), std::string{});
        });
    }

    // Binds only a plain identifier or mut identifier; other patterns leave the empty values
    // forget stored.
    void bind(TSNode pattern, std::string value) {
        if (ts_node_is_null(pattern)) return;
        if (is_kind(pattern, "mut_pattern") && ts_node_named_child_count(pattern) > 0) {
            // The binding name is the last named child of a mut pattern.
            TSNode inner = ts_node_named_child(pattern, ts_node_named_child_count(pattern) - 1);
            bind(inner, std::move(value));
            return;
        }
        if (!is_kind(pattern, "identifier")) return;
        const std::string_view text = node_text(pattern, source_);
        if (text == "_") return;
        locals_.insert_or_assign(std::string(text), std::move(value));
    }

    // ------------------------------------------------------------ calls

    void call(TSNode node, std::uint32_t caller) {
        // Calls whose target cannot be read in a usable form are not recorded.
        const auto target = readable_call_target(rust_call_target(node, source_));
        if (!target) return;
        TSNode function = field(node, "function");
        // A method called on a value of known type is not taken for a built-in of its name.
        const bool method = is_kind(function, "field_expression");
        // A plain or path call that matches a built-in is dropped before anything is recorded.
        if (!method && is_builtin_call(rust_builtin_calls(), target->callee, target->receiver, "::")) return;
        TypedCall c;
        c.caller = caller;
        c.line = line_of(node);
        c.start_byte = ts_node_start_byte(node);
        c.callee = std::string(target->callee);
        if (target->receiver) c.receiver = std::string(*target->receiver);
        if (is_kind(function, "identifier")) {
            const auto local = locals_.find(c.callee);
            // A call through a local (such as a closure variable) uses that local's value;
            // otherwise it uses "n:callee".
            c.target = local == locals_.end() ? "n:" + c.callee : local->second;
        } else if (is_kind(function, "scoped_identifier")) {
            // Foo::new() gives "n:Foo|.new".
            c.target = path_expression(type_text(function));
            // Type::f() is a method or associated function, module::f() a function.
            c.has_receiver = !c.receiver.empty() && std::isupper(static_cast<unsigned char>(
                                 c.receiver[c.receiver.rfind(':') == std::string::npos ? 0 : c.receiver.rfind(':') + 1]));
        } else if (method) {
            const std::string receiver = expression(field(function, "value"));
            // When the receiver's type is unknown and the name matches a built-in, as with v.len()
            // on an untracked v, the call is dropped.
            if (receiver.empty() && is_builtin_call(rust_builtin_calls(), target->callee, target->receiver, "::")) return;
            // A method call on an unknown receiver is still kept, with an empty target.
            c.target = receiver.empty() ? receiver : receiver + "|." + c.callee;
            c.has_receiver = true;
        } else {
            // Other callee forms, such as a parenthesized closure, are not recorded.
            return;
        }
        out_.calls.push_back(std::move(c));
    }

    std::string_view source_;
    TypeFacts& out_;
    SymbolStarts symbol_at_;
    // Maps a local's name to its value expression, where empty means shadowed and unknown; the
    // transparent hash and equal_to<> allow lookups by string_view.
    std::unordered_map<std::string, std::string, BuiltinHash, std::equal_to<>> locals_;
    // Indexed by State::impl; entries are never removed during a walk.
    std::vector<Impl> impls_;
    std::string owner_;                  // what `Self` is where types are read
    std::vector<std::string> generics_;  // the type parameters in sight
    std::vector<std::pair<std::string, std::string>> bounds_;  // their traits, where known
};

}  // namespace

// Builds a fresh walker for each file and appends what it finds to out.
void extract_rust_type_facts(TSNode root, std::string_view source, std::span<const Symbol> symbols, TypeFacts& out) {
    RustTypeWalk(source, symbols, out).run(root);
}

}  // namespace tessaron
