#include "languages/c_cpp/type_facts.h"

#include <cctype>
#include <string>
#include <unordered_set>
#include <vector>

#include "languages/builtins.h"

namespace tessaron {
namespace {

constexpr int kMaxDeclaratorDepth = 16;

// The function declarator inside a declarator (`*f(void)`, `&f()`), if it declares a function.
std::optional<TSNode> function_declarator(TSNode declarator, int depth = 0) {
    if (ts_node_is_null(declarator) || depth > kMaxDeclaratorDepth) return std::nullopt;
    const std::string_view k = kind_of(declarator);
    if (k == "function_declarator") return declarator;
    if (k == "pointer_declarator" || k == "reference_declarator" || k == "attributed_declarator") {
        TSNode inner = field(declarator, "declarator");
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
    if (k == "init_declarator" || k == "pointer_declarator" || k == "array_declarator" ||
        k == "function_declarator" || k == "attributed_declarator") {
        return declared_name(field(declarator, "declarator"), source, depth + 1);
    }
    if (k == "parenthesized_declarator" || k == "reference_declarator") {
        std::optional<std::string_view> found;
        for_each_named_child(declarator, [&](TSNode child) {
            if (!found) found = declared_name(child, source, depth + 1);
        });
        return found;
    }
    return std::nullopt;
}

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
    for (const char c : name)
        if (c >= 'a' && c <= 'z') return true;
    return false;
}

class CTypeWalk {
public:
    CTypeWalk(std::string_view source, std::span<const Symbol> symbols, const BuiltinSet& builtins, bool cpp,
              TypeFacts& out)
        : source_(source), symbols_(symbols), builtins_(builtins), cpp_(cpp), out_(out) {
        symbol_at_ = symbol_starts(symbols);
        spaces_.emplace_back();
    }

    void run(TSNode root) {
        out_.partial = !cpp_ && ts_node_has_error(root);
        walk_with_state(root, State{}, [&](TSNode node, State state) { return visit(node, state); });
    }

private:
    struct State {
        std::uint32_t caller = kNoDeclaration;
        std::uint32_t space = 0;     // index into spaces_
        bool in_function = false;    // inside a function body, whether or not it is a symbol's
    };

    State visit(TSNode node, State state) {
        const std::string_view kind = kind_of(node);
        if (kind == "function_definition") {
            state.in_function = true;
            state.caller = declare(node, state, false);
            locals_.clear();
            return state;
        }
        if (!state.in_function) {
            if (kind == "declaration") {
                declare(node, state, true);
            } else if (kind == "preproc_include") {
                include(node);
            } else if (!cpp_ && (kind == "preproc_def" || kind == "preproc_function_def")) {
                forwarding_macro(node, kind == "preproc_function_def");
            } else if (cpp_ && kind == "namespace_definition") {
                // Only named namespaces hold symbols.
                const auto id = first_child_of_kind(node, "namespace_identifier");
                if (!id) return state;
                const std::string& outer = spaces_[state.space];
                const std::string_view name = node_text(*id, source_);
                spaces_.push_back(outer.empty() ? std::string(name) : outer + "::" + std::string(name));
                state.space = static_cast<std::uint32_t>(spaces_.size() - 1);
            } else if (cpp_ && kind == "using_declaration") {
                using_declaration(node);
            } else if (cpp_ && (kind == "class_specifier" || kind == "struct_specifier")) {
                const TSNode name = field(node, "name");
                if (!ts_node_is_null(name) && is_kind(name, "type_identifier") && !ts_node_is_null(field(node, "body"))) {
                    TypedType t;
                    const std::string& space = spaces_[state.space];
                    t.name = space.empty() ? std::string(node_text(name, source_))
                                           : space + "::" + std::string(node_text(name, source_));
                    out_.types.push_back(std::move(t));
                }
            }
            return state;
        }
        if (state.caller == kNoDeclaration) return state;
        if (kind == "parameter_declaration" || kind == "optional_parameter_declaration" || kind == "declaration") {
            for_each_child_with_field(node, [&](TSNode child, const char* field_name) {
                if (!field_name || std::string_view(field_name) != "declarator") return;
                if (const auto name = declared_name(child, source_)) locals_.emplace(*name);
            });
        } else if (kind == "call_expression") {
            call(node, state.caller);
        } else if (kind == "argument_list") {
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

    // A function declaration or definition the symbol walk named: its record; kNoDeclaration
    // for anything else.
    std::uint32_t declare(TSNode node, const State& state, bool prototype) {
        const auto found = symbol_at_.find(ts_node_start_byte(node));
        if (found == symbol_at_.end()) return kNoDeclaration;
        const auto function = function_declarator(field(node, "declarator"));
        if (!function) return kNoDeclaration;  // a variable
        TypedDeclaration d;
        d.name = symbols_[found->second].name;
        d.symbol = found->second;
        d.abstract = prototype;
        d.internal = is_static(node, source_);
        d.space = spaces_[state.space];
        count_parameters(field(*function, "parameters"), d);
        out_.declarations.push_back(std::move(d));
        return static_cast<std::uint32_t>(out_.declarations.size() - 1);
    }

    void count_parameters(TSNode parameters, TypedDeclaration& d) const {
        if (ts_node_is_null(parameters)) return;
        std::uint32_t required = 0;
        std::uint32_t optional = 0;
        bool variadic = false;
        for_each_named_child(parameters, [&](TSNode p) {
            const std::string_view k = kind_of(p);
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
        const std::string_view text = trim(node_text(value, source_));
        std::size_t end = 0;
        while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) ++end;
        if (end == 0 || std::isdigit(static_cast<unsigned char>(text[0]))) return;
        const std::string_view rest = trim(text.substr(end));
        if (function_like ? !(rest.starts_with("(") && rest.ends_with(")")) : !rest.empty()) return;
        const std::string_view macro = node_text(name, source_);
        const std::string_view target = text.substr(0, end);
        if (!may_name_function(target) || !is_valid_utf8(macro) || macro == target) return;
        out_.qualifiers.emplace_back("#define:" + std::string(macro), std::string(target));
    }

    void using_declaration(TSNode node) {
        const std::string_view text = node_text(node, source_);
        TSNode named = ts_node_named_child_count(node) ? ts_node_named_child(node, 0) : TSNode{};
        if (ts_node_is_null(named)) return;
        const std::string_view path = node_text(named, source_);
        if (!is_valid_utf8(path)) return;
        if (text.starts_with("using namespace")) {
            out_.qualifiers.emplace_back("using", std::string(path));
        } else if (is_kind(named, "qualified_identifier")) {
            const auto colons = path.rfind("::");
            if (colons != std::string_view::npos && colons + 2 < path.size())
                out_.qualifiers.emplace_back(std::string(path.substr(colons + 2)), std::string(path));
        }
    }

    void call(TSNode node, std::uint32_t caller) {
        const auto target = readable_call_target(c_call_target(node, source_));
        if (!target) return;
        if (is_builtin_call(builtins_, target->callee, target->receiver, ".")) return;
        const TSNode function = field(node, "function");
        const std::string_view k = kind_of(function);
        TypedCall c;
        if (k == "identifier") {
            // A function pointer the function holds: what it points to is not known here.
            if (locals_.contains(target->callee)) return;
            c.target = std::string(target->callee);
        } else if (k == "qualified_identifier") {
            const std::string_view text = node_text(function, source_);
            if (!is_valid_utf8(text)) return;
            c.target = std::string(text);
            c.has_receiver = true;
        } else {
            c.has_receiver = true;  // a member: left to the name cascade
        }
        c.caller = caller;
        c.callee = std::string(target->callee);
        if (target->receiver) c.receiver = std::string(*target->receiver);
        c.line = line_of(node);
        c.start_byte = ts_node_start_byte(node);
        const TSNode arguments = field(node, "arguments");
        if (!ts_node_is_null(arguments)) {
            std::uint32_t count = 0;
            for_each_named_child(arguments, [&](TSNode a) {
                if (!is_kind(a, "comment")) ++count;
            });
            c.arguments = count;
        }
        out_.calls.push_back(std::move(c));
    }

    // A value where a function may be handed on (an argument, the right side of an
    // assignment, an initializer): a name, or a name after `&`.
    void reference(TSNode value, std::uint32_t caller, std::string parameter) {
        if (ts_node_is_null(value)) return;
        if (is_kind(value, "pointer_expression")) {
            if (!node_text(value, source_).starts_with("&")) return;
            value = field(value, "argument");
            if (ts_node_is_null(value)) return;
        }
        if (!is_kind(value, "identifier")) return;
        const std::string_view name = node_text(value, source_);
        if (!may_name_function(name) || locals_.contains(name) || !is_valid_utf8(name)) return;
        TypedCall c;
        c.kind = TypedCallKind::Reference;
        c.caller = caller;
        c.callee = std::string(name);
        c.target = c.callee;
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
    SymbolStarts symbol_at_;
    std::vector<std::string> spaces_;  // the namespaces met, "a::b"; the global one first
    // The parameters and locals of the current function.
    std::unordered_set<std::string_view, BuiltinHash, std::equal_to<>> locals_;
};

}  // namespace

void extract_c_type_facts(TSNode root, std::string_view source, std::span<const Symbol> symbols,
                          const BuiltinSet& builtins, bool cpp, TypeFacts& out) {
    CTypeWalk(source, symbols, builtins, cpp, out).run(root);
}

}  // namespace tessaron
