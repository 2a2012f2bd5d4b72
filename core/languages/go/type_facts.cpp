// Go's type facts for typed call resolution: the types, functions, methods, package-level
// variables, imports and call sites of one file, written as languages/type_facts.h describes.
#include "languages/go/type_facts.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <iterator>
#include <unordered_map>
#include <vector>

#include "languages/builtins.h"
#include "languages/walk.h"

namespace tessaron {
namespace {

// A type as the typed resolution reads it: pointers dropped, type arguments dropped,
// slices, arrays, maps (their values) and channels as "[]" + element; function types
// "func"; literal interface and struct types "interface{}" and "struct{}".
std::string type_text(TSNode type, std::string_view source, int depth = 0) {
    if (ts_node_is_null(type) || depth > 16) return {};
    const std::string_view kind = kind_of(type);
    if (kind == "type_identifier" || kind == "identifier" || kind == "package_identifier")
        return std::string(node_text(type, source));
    if (kind == "qualified_type") {
        const TSNode package = field(type, "package");
        const TSNode name = field(type, "name");
        if (ts_node_is_null(package) || ts_node_is_null(name)) return {};
        return std::string(node_text(package, source)) + "." + std::string(node_text(name, source));
    }
    if (kind == "pointer_type" || kind == "parenthesized_type") {
        std::string inner;
        for_each_named_child(type, [&](TSNode child) {
            if (inner.empty()) inner = type_text(child, source, depth + 1);
        });
        return inner;
    }
    if (kind == "generic_type") return type_text(field(type, "type"), source, depth + 1);
    if (kind == "slice_type" || kind == "array_type" || kind == "implicit_length_array_type") {
        const std::string element = type_text(field(type, "element"), source, depth + 1);
        return element.empty() ? std::string{} : "[]" + element;
    }
    if (kind == "map_type") {
        const std::string value = type_text(field(type, "value"), source, depth + 1);
        return value.empty() ? std::string{} : "[]" + value;
    }
    if (kind == "channel_type") {
        const std::string value = type_text(field(type, "value"), source, depth + 1);
        return value.empty() ? std::string{} : "[]" + value;
    }
    if (kind == "function_type") return "func";
    if (kind == "interface_type") return "interface{}";
    if (kind == "struct_type") return "struct{}";
    return {};
}

std::string type_expression(TSNode type, std::string_view source) {
    std::string text = type_text(type, source);
    return text.empty() ? text : "t:" + text;
}

// The expressions of the declared results, one per result (a declaration naming several
// results of one type gives each of them).
std::vector<std::string> result_expressions(TSNode result, std::string_view source) {
    std::vector<std::string> out;
    if (ts_node_is_null(result)) return out;
    if (!is_kind(result, "parameter_list")) {
        out.push_back(type_expression(result, source));
        return out;
    }
    for_each_named_child(result, [&](TSNode parameter) {
        if (!is_kind(parameter, "parameter_declaration")) return;
        const std::string type = type_expression(field(parameter, "type"), source);
        std::size_t names = 0;
        for_each_child_with_field(parameter, [&](TSNode, const char* name) {
            if (name && std::string_view(name) == "name") ++names;
        });
        out.insert(out.end(), std::max<std::size_t>(names, 1), type);
    });
    return out;
}

// The expression of a declared result: the type, or the first of a result list.
std::string result_expression(TSNode result, std::string_view source) {
    std::vector<std::string> all = result_expressions(result, source);
    return all.empty() ? std::string{} : std::move(all.front());
}

// A value whose type is outside the repository and is never called as a repository
// function: a function literal, or a local nothing more is known about.
constexpr std::string_view kOpaqueValue = "t:func";

// The text of a `//go:build` line's expression, or of `// +build` lines written as one.
std::string build_constraint(TSNode root, std::string_view source) {
    std::string go_build, plus_build;
    bool done = false;
    for_each_child(root, [&](TSNode node) {
        if (done) return;
        if (!is_kind(node, "comment")) {
            done = true;  // constraints come before the package clause
            return;
        }
        std::string_view text = node_text(node, source);
        if (text.starts_with("//go:build ") || text.starts_with("//go:build\t")) {
            if (go_build.empty()) go_build = std::string(text.substr(10));
        } else if (text.starts_with("// +build ")) {
            // Space-separated options are alternatives, comma-separated terms all hold;
            // several lines all hold.
            std::string line;
            std::size_t start = 10;
            while (start < text.size()) {
                const auto end = std::min(text.find_first_of(" \t", start), text.size());
                std::string_view option = text.substr(start, end - start);
                start = end + 1;
                if (option.empty()) continue;
                std::string term;
                for (const char c : option) term += c == ',' ? std::string(" && ") : std::string(1, c);
                line += (line.empty() ? "(" : " || (") + term + ")";
            }
            if (!line.empty()) plus_build += (plus_build.empty() ? "(" : " && (") + line + ")";
        }
    });
    return go_build.empty() ? plus_build : go_build;
}

// Builds the type facts of one file in a single pre-order walk. Local bindings are kept
// per function, in source order: a use sees the binding written last before it.
class GoTypeWalk {
public:
    GoTypeWalk(std::string_view source, std::span<const Symbol> symbols, TypeFacts& out)
        : source_(source), out_(out) {
        symbol_at_ = symbol_starts(symbols);
    }

    void run(TSNode root) {
        out_.build = build_constraint(root, source_);
        walk_with_state(root, kNoDeclaration, [&](TSNode node, std::uint32_t caller) { return visit(node, caller); });
    }

private:
    // A block, or a statement whose own declarations (an `if` or `for` clause, a case's
    // switch variable, a function literal's parameters) end with it.
    static bool opens_scope(std::string_view kind) {
        return kind == "block" || kind == "if_statement" || kind == "for_statement" ||
               kind == "expression_switch_statement" || kind == "type_switch_statement" ||
               kind == "select_statement" || kind == "expression_case" || kind == "type_case" ||
               kind == "default_case" || kind == "communication_case" || kind == "func_literal";
    }

    std::uint32_t visit(TSNode node, std::uint32_t caller) {
        const std::string_view kind = kind_of(node);
        reach(ts_node_start_byte(node));
        if (kind == "function_declaration" || kind == "method_declaration") return declare(node);
        if (opens_scope(kind)) scopes_.push_back(Scope{ts_node_end_byte(node), undo_.size()});
        if (kind == "package_clause") {
            for_each_named_child(node, [&](TSNode child) {
                if (is_kind(child, "package_identifier")) out_.package = std::string(node_text(child, source_));
            });
        } else if (kind == "import_spec") {
            const TSNode path = field(node, "path");
            const auto text = readable_child_text(path, {"interpreted_string_literal_content"}, source_);
            if (!text) return caller;
            const TSNode name = field(node, "name");
            out_.qualifiers.emplace_back(ts_node_is_null(name) ? std::string{} : std::string(node_text(name, source_)),
                                         std::string(*text));
        } else if (kind == "type_spec" || kind == "type_alias") {
            if (caller == kNoDeclaration) declare_type(node);
        } else if (kind == "parameter_declaration" || kind == "variadic_parameter_declaration") {
            std::string type = type_text(field(node, "type"), source_);
            if (kind == "variadic_parameter_declaration" && !type.empty()) type = "[]" + type;
            // A function parameter of a declared function is known by its position: the
            // functions passed to it are what calling it reaches.
            std::uint32_t position = type == "func" ? parameter_position(node) : kNoDeclaration;
            for_each_child_with_field(node, [&](TSNode child, const char* name) {
                if (!name || std::string_view(name) != "name") return;
                if (position != kNoDeclaration)
                    bind(child, "a:" + std::to_string(caller) + ":" + std::to_string(position++) + ":" +
                                    std::string(node_text(child, source_)));
                else
                    bind(child, type.empty() ? type : "t:" + type);
            });
        } else if (kind == "var_spec") {
            const TSNode type = field(node, "type");
            std::vector<std::string> values;
            if (const TSNode value = field(node, "value"); !ts_node_is_null(value))
                for_each_named_child(value, [&](TSNode v) { values.push_back(expression(v)); });
            std::size_t i = 0;
            for_each_child_with_field(node, [&](TSNode child, const char* name) {
                if (!name || std::string_view(name) != "name") return;
                std::string value = !ts_node_is_null(type) ? type_expression(type, source_)
                                    : i < values.size()      ? values[i]
                                    : values.size() == 1     ? values[0]
                                                             : std::string{};
                if (ts_node_is_null(type) && values.size() == 1 && i > 0)
                    value = later_value(ts_node_named_child(field(node, "value"), 0), i);
                ++i;
                if (caller == kNoDeclaration) {
                    if (!value.empty()) out_.globals.emplace_back(std::string(node_text(child, source_)), std::move(value));
                } else {
                    bind_after(child, std::move(value), ts_node_end_byte(node));
                }
            });
        } else if (kind == "short_var_declaration") {
            bind_list(field(node, "left"), field(node, "right"), false, ts_node_end_byte(node));
        } else if (kind == "range_clause") {
            bind_list(field(node, "left"), field(node, "right"), true, ts_node_end_byte(node));
        } else if (kind == "type_case" || kind == "default_case") {
            // switch v := x.(type): in a case of one type, v has that type.
            const TSNode alias = field(ts_node_parent(node), "alias");
            if (ts_node_is_null(alias) || ts_node_named_child_count(alias) != 1) return caller;
            std::vector<TSNode> types;
            for_each_child_with_field(node, [&](TSNode child, const char* name) {
                if (name && std::string_view(name) == "type") types.push_back(child);
            });
            bind(ts_node_named_child(alias, 0), types.size() == 1 ? type_expression(types[0], source_) : std::string{});
        } else if (kind == "call_expression") {
            call(node, caller);
        }
        return caller;
    }

    std::uint32_t declare(TSNode node) {
        locals_.clear();
        scopes_.clear();
        undo_.clear();
        pending_.clear();
        const auto name = readable_child_text(node, {is_kind(node, "method_declaration") ? "field_identifier" : "identifier"},
                                              source_);
        if (!name) return kNoDeclaration;
        TypedDeclaration d;
        d.name = std::string(*name);
        std::vector<std::string> results = result_expressions(field(node, "result"), source_);
        if (!results.empty()) {
            d.result = std::move(results.front());
            d.more_results.assign(std::make_move_iterator(results.begin() + 1), std::make_move_iterator(results.end()));
        }
        if (const TSNode receiver = field(node, "receiver"); !ts_node_is_null(receiver)) {
            for_each_named_child(receiver, [&](TSNode parameter) {
                if (d.owner.empty() && is_kind(parameter, "parameter_declaration"))
                    d.owner = type_text(field(parameter, "type"), source_);
            });
        }
        if (const auto found = symbol_at_.find(ts_node_start_byte(node)); found != symbol_at_.end())
            d.symbol = found->second;
        out_.declarations.push_back(std::move(d));
        return static_cast<std::uint32_t>(out_.declarations.size() - 1);
    }

    void declare_type(TSNode declaration) {
        const auto name = readable_child_text(declaration, {"type_identifier"}, source_);
        const TSNode type = field(declaration, "type");
        if (!name || ts_node_is_null(type)) return;
        TypedType t;
        t.name = std::string(*name);
        if (is_kind(type, "struct_type")) {
            const auto list = first_child_of_kind(type, "field_declaration_list");
            if (list) for_each_named_child(*list, [&](TSNode f) {
                if (!is_kind(f, "field_declaration")) return;
                const std::string value = type_text(field(f, "type"), source_);
                bool named = false;
                for_each_child_with_field(f, [&](TSNode child, const char* fname) {
                    if (!fname || std::string_view(fname) != "name") return;
                    named = true;
                    t.fields.emplace_back(std::string(node_text(child, source_)), value.empty() ? value : "t:" + value);
                });
                if (!named && !value.empty()) {
                    // An embedded field: its members are promoted, and it is a field named
                    // after its type.
                    t.bases.push_back(value);
                    const auto dot = value.rfind('.');
                    t.fields.emplace_back(dot == std::string::npos ? value : value.substr(dot + 1), "t:" + value);
                }
            });
        } else if (is_kind(type, "interface_type")) {
            t.shape = TypeShape::Interface;
            for_each_named_child(type, [&](TSNode element) {
                if (is_kind(element, "method_elem") || is_kind(element, "method_spec")) {
                    if (const auto method = readable_child_text(element, {"field_identifier"}, source_))
                        t.fields.emplace_back(std::string(*method), result_expression(field(element, "result"), source_));
                } else if (is_kind(element, "type_elem") || is_kind(element, "constraint_elem")) {
                    // An embedded interface: a single named type.
                    if (ts_node_named_child_count(element) == 1) {
                        std::string base = type_text(ts_node_named_child(element, 0), source_);
                        if (!base.empty()) t.bases.push_back(std::move(base));
                    }
                }
            });
        } else {
            t.shape = TypeShape::Other;
            t.underlying = type_text(type, source_);
        }
        out_.types.push_back(std::move(t));
    }

    // The position of the declaration's first name among the parameters of a function or
    // method declaration; kNoDeclaration for receivers, results and function literals.
    std::uint32_t parameter_position(TSNode declaration) const {
        const TSNode list = ts_node_parent(declaration);
        const TSNode function = ts_node_parent(list);
        if (ts_node_is_null(function) ||
            (!is_kind(function, "function_declaration") && !is_kind(function, "method_declaration")) ||
            !ts_node_eq(field(function, "parameters"), list))
            return kNoDeclaration;
        std::uint32_t position = 0;
        bool done = false;
        for_each_named_child(list, [&](TSNode p) {
            if (done) return;
            if (ts_node_eq(p, declaration)) {
                done = true;
                return;
            }
            std::uint32_t names = 0;
            for_each_child_with_field(p, [&](TSNode, const char* name) {
                if (name && std::string_view(name) == "name") ++names;
            });
            position += std::max<std::uint32_t>(names, 1);
        });
        return position;
    }

    // Binds a name in the innermost open scope; the scope's end undoes it.
    void bind(TSNode name, std::string value) {
        if (!is_kind(name, "identifier")) return;
        const std::string_view text = node_text(name, source_);
        if (text == "_") return;
        const auto found = locals_.find(text);
        if (!scopes_.empty()) {
            if (found == locals_.end()) undo_.push_back(Undo{std::string(text), false, {}});
            else undo_.push_back(Undo{std::string(text), true, found->second});
        }
        if (found == locals_.end()) locals_.emplace(std::string(text), std::move(value));
        else found->second = std::move(value);
    }

    // Binds a name once the walk has passed `at` (the end of its declaration): the
    // declaration's own expressions still see what the name denoted before.
    void bind_after(TSNode name, std::string value, std::uint32_t at) {
        pending_.push_back(Pending{name, std::move(value), at});
    }

    // Brings the bindings to where the walk is: the declarations ended before `at` take
    // effect and the scopes ended before it are left, in the order of their ends.
    void reach(std::uint32_t at) {
        for (;;) {
            std::size_t first = pending_.size();
            for (std::size_t i = 0; i < pending_.size(); ++i)
                if (pending_[i].at <= at && (first == pending_.size() || pending_[i].at < pending_[first].at)) first = i;
            const bool scope_ends = !scopes_.empty() && scopes_.back().end <= at;
            if (first != pending_.size() && (!scope_ends || pending_[first].at <= scopes_.back().end)) {
                Pending p = std::move(pending_[first]);
                pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(first));
                bind(p.name, std::move(p.value));
            } else if (scope_ends) {
                const std::size_t mark = scopes_.back().undo;
                scopes_.pop_back();
                while (undo_.size() > mark) {
                    Undo& u = undo_.back();
                    if (u.had) locals_.insert_or_assign(u.name, std::move(u.value));
                    else locals_.erase(u.name);
                    undo_.pop_back();
                }
            } else {
                return;
            }
        }
    }

    // The value of result `i` (> 0) of a value giving several: a call's further results,
    // the `ok` of a map index, type assertion or receive.
    std::string later_value(TSNode value, std::size_t i) {
        if (ts_node_is_null(value)) return {};
        if (!is_kind(value, "call_expression")) return "t:bool";
        std::string function = expression(field(value, "function"));
        return function.empty() ? function : function + "|.#" + std::to_string(i);
    }

    // x, y := a, b binds pairwise; x, err := f() binds each name to its result;
    // for k, v := range e binds v to e's elements and forgets k.
    void bind_list(TSNode left, TSNode right, bool range, std::uint32_t at) {
        if (ts_node_is_null(left) || ts_node_is_null(right)) return;
        std::vector<TSNode> names;
        for_each_named_child(left, [&](TSNode n) { names.push_back(n); });
        if (range) {
            const std::string over = expression(right);
            if (names.size() == 2) {
                bind_after(names[0], {}, at);
                bind_after(names[1], over.empty() ? over : over + "|[]", at);
            } else if (names.size() == 1) {
                bind_after(names[0], {}, at);
            }
            return;
        }
        std::vector<TSNode> values;
        for_each_named_child(right, [&](TSNode n) { values.push_back(n); });
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (values.size() == names.size()) bind_after(names[i], expression(values[i]), at);
            else if (values.size() == 1) bind_after(names[i], i == 0 ? expression(values[0]) : later_value(values[0], i), at);
            else bind_after(names[i], {}, at);
        }
    }

    std::string expression(TSNode node, int depth = 0) {
        if (ts_node_is_null(node) || depth > 24) return {};
        const std::string_view kind = kind_of(node);
        if (kind == "identifier") {
            const std::string_view text = node_text(node, source_);
            if (const auto found = locals_.find(text); found != locals_.end()) return found->second;
            return "n:" + std::string(text);
        }
        if (kind == "selector_expression") {
            std::string operand = expression(field(node, "operand"), depth + 1);
            const TSNode member = field(node, "field");
            if (operand.empty() || ts_node_is_null(member)) return {};
            return operand + "|." + std::string(node_text(member, source_));
        }
        if (kind == "call_expression") {
            const TSNode function = field(node, "function");
            if (is_kind(function, "identifier") && !locals_.contains(node_text(function, source_))) {
                const std::string_view name = node_text(function, source_);
                if (name == "new" || name == "make") {
                    const TSNode arguments = field(node, "arguments");
                    return ts_node_named_child_count(arguments) ? type_expression(ts_node_named_child(arguments, 0), source_)
                                                                : std::string{};
                }
            }
            std::string called = expression(function, depth + 1);
            return called.empty() ? called : called + "|()";
        }
        if (kind == "func_literal") return std::string(kOpaqueValue);
        if (kind == "composite_literal") return type_expression(field(node, "type"), source_);
        if (kind == "type_assertion_expression") return type_expression(field(node, "type"), source_);
        if (kind == "unary_expression") {
            const std::string_view op = node_text(field(node, "operator"), source_);
            std::string operand = expression(field(node, "operand"), depth + 1);
            if (op == "&" || op == "*") return operand;
            if (op == "<-" && !operand.empty()) return operand + "|[]";
            return {};
        }
        if (kind == "index_expression") {
            std::string operand = expression(field(node, "operand"), depth + 1);
            return operand.empty() ? operand : operand + "|[]";
        }
        if (kind == "slice_expression") return expression(field(node, "operand"), depth + 1);
        if (kind == "parenthesized_expression") {
            std::string inner;
            for_each_named_child(node, [&](TSNode child) {
                if (inner.empty()) inner = expression(child, depth + 1);
            });
            return inner;
        }
        return {};
    }

    void call(TSNode node, std::uint32_t caller) {
        const TSNode function = field(node, "function");
        TypedCall c;
        c.caller = caller;
        c.line = line_of(node);
        c.start_byte = ts_node_start_byte(node);
        if (is_kind(function, "identifier")) {
            const std::string_view name = node_text(function, source_);
            const auto local = locals_.find(name);
            if (local == locals_.end() && go_builtin_calls().contains(name)) return;
            c.callee = std::string(name);
            // A local is never a package's function, even when nothing more is known of it.
            c.target = local == locals_.end() ? "n:" + c.callee
                       : local->second.empty() ? std::string(kOpaqueValue)
                                               : local->second;
        } else if (is_kind(function, "selector_expression")) {
            const TSNode operand = field(function, "operand");
            const TSNode member = field(function, "field");
            if (ts_node_is_null(member)) return;
            c.callee = std::string(node_text(member, source_));
            const std::string receiver = expression(operand);
            c.target = receiver.empty() ? receiver : receiver + "|." + c.callee;
            c.has_receiver = true;
            if (is_kind(operand, "identifier") || is_kind(operand, "field_identifier"))
                c.receiver = std::string(node_text(operand, source_));
        } else {
            return;
        }
        if (!is_valid_utf8(c.callee) || !is_valid_utf8(c.receiver)) return;
        references(field(node, "arguments"), caller);
        out_.calls.push_back(std::move(c));
    }

    // Functions and method values passed as arguments.
    void references(TSNode arguments, std::uint32_t caller) {
        std::uint32_t position = 0;
        for_each_named_child(arguments, [&](TSNode argument) {
            const std::uint32_t at = position++;
            std::string_view name;
            if (is_kind(argument, "identifier")) name = node_text(argument, source_);
            else if (is_kind(argument, "selector_expression")) name = node_text(field(argument, "field"), source_);
            else return;
            if (!is_valid_utf8(name)) return;
            std::string target = expression(argument);
            if (target.empty()) return;
            out_.calls.push_back(
                typed_reference(std::string(name), std::move(target), caller, line_of(argument), positional_parameter(at)));
        });
    }

    struct Scope {
        std::uint32_t end;  // the byte it ends at
        std::size_t undo;   // the size of undo_ when it opened
    };
    struct Undo {
        std::string name;
        bool had;           // the name was bound before, to `value`
        std::string value;
    };
    struct Pending {
        TSNode name;
        std::string value;
        std::uint32_t at;
    };

    std::string_view source_;
    TypeFacts& out_;
    SymbolStarts symbol_at_;
    std::unordered_map<std::string, std::string, BuiltinHash, std::equal_to<>> locals_;
    std::vector<Scope> scopes_;     // the open scopes of the current declaration, innermost last
    std::vector<Undo> undo_;        // what the open scopes' bindings replaced
    std::vector<Pending> pending_;  // bindings waiting for the end of their declaration
};

}  // namespace

void extract_go_type_facts(TSNode root, std::string_view source, std::span<const Symbol> symbols, TypeFacts& out) {
    GoTypeWalk(source, symbols, out).run(root);
}

}  // namespace tessaron
