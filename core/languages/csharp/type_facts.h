#pragma once
// The type facts of a C# file, for typed call resolution (see languages/type_facts.h).
//
// How C# is written into the record:
// - TypeFacts::package is the file's namespace (the first one it declares; nested
//   namespaces joined by dots); empty for the global namespace.
// - TypeFacts::qualifiers are the using directives: ("", namespace) for a plain one,
//   (alias, target) for an alias, ("static", type) for a `using static`.
// - A nested type is named "Outer.Inner", as its owner's methods name their owner.
// - Collections of the base class library are written as sequences of their element
//   ("[]T"; a dictionary's element is its value), tasks as their result.
// - A name read inside a type is the base "m:OWNER:NAME": NAME as the code of OWNER sees
//   it (a member of OWNER or of its bases, else a name of the file's scope).
// - `new T(...)` calls "t:T|.T", the constructor of T; properties are declarations
//   read as attributes; an interface's methods are its type's fields.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include <tree_sitter/api.h>

#include "languages/type_facts.h"
#include "languages/mod.h"
#include "languages/walk.h"

namespace tessaron {

void extract_csharp_type_facts(TSNode root, std::string_view source, std::span<const Symbol> symbols,
                               TypeFacts& out);

// Of a generic collection of the base class library (by its name without type arguments),
// the position of the type argument its elements have; -1 for any other type.
int dotnet_element_argument(std::string_view name);
// Whether a generic type stands for its single type argument (a task, a nullable value).
bool dotnet_transparent_wrapper(std::string_view name);

// ---------------------------------------------------------------- shared by the C# and VB.NET walks

// A declaration's `name` field, when it is a readable identifier.
std::optional<std::string_view> dotnet_declared_name(TSNode node, std::string_view source);

// Every type declared inside another one, by its simple name: written with its outer
// types ("Outer.Inner"), as the resolution knows it. `is_type` tells a type declaration,
// `is_container` a node whose children may declare types; `body(type)` gives the node
// holding a type's members.
template <class IsContainer, class IsType, class Body>
void dotnet_collect_nested(TSNode container, const std::string& outer, int depth, std::string_view source,
                           std::unordered_map<std::string, std::string>& nested, const IsContainer& is_container,
                           const IsType& is_type, const Body& body) {
    if (depth > 32) return;
    for_each_named_child(container, [&](TSNode node) {
        if (is_container(node)) {
            dotnet_collect_nested(node, outer, depth + 1, source, nested, is_container, is_type, body);
            return;
        }
        if (!is_type(node)) return;
        const auto name = dotnet_declared_name(node, source);
        if (!name) return;
        std::string full = outer.empty() ? std::string(*name) : outer + "." + std::string(*name);
        if (!outer.empty()) nested.try_emplace(std::string(*name), full);
        if (const auto members = body(node)) dotnet_collect_nested(*members, full, depth + 1, source, nested, is_container, is_type, body);
    });
}

// A method, constructor or property of `owner`, added to the file's declarations with the
// symbol declared at the node; returns its index.
std::uint32_t dotnet_declare(TypeFacts& out, const SymbolStarts& symbol_at, TSNode node, std::string owner,
                             std::string name, std::string result, bool property);

// How many arguments a call may pass, from the `parameter` children of `parameters`: those
// `is_optional` tells may be left out, one `is_variadic` tells takes any number.
template <class IsVariadic, class IsOptional>
void dotnet_arity(TSNode parameters, TypedDeclaration& d, const IsVariadic& is_variadic, const IsOptional& is_optional) {
    std::uint32_t required = 0;
    std::uint32_t all = 0;
    bool variadic = false;
    for_each_named_child(parameters, [&](TSNode p) {
        if (!is_kind(p, "parameter")) return;
        ++all;
        if (is_variadic(p)) variadic = true;
        else if (!is_optional(p)) ++required;
    });
    d.min_arguments = required;
    d.max_arguments = variadic ? kUnknownArguments : all;
}

// The last part of a dotted type name, which its constructors are named by: "A.B" -> "B".
std::string dotnet_simple_name(const std::string& type);

// A call of a constructor of `type` ("Outer.Inner").
TypedCall dotnet_constructor_call(const std::string& type);

// Adds a call at `node` made in declaration `caller`, with the `argument` children of
// `arguments` counted; ahead of it, what `pass(value, parameter)` adds for each argument's
// value (a method passed as a value), the parameter being "#" + position or the name of a
// named argument. The value is null for an argument that has none.
template <class Pass>
void dotnet_push_call(TypedCall c, TSNode node, TSNode arguments, std::uint32_t caller, std::string_view source,
                      TypeFacts& out, const Pass& pass) {
    if (!is_valid_utf8(c.callee)) return;
    c.caller = caller;
    c.line = line_of(node);
    c.start_byte = ts_node_start_byte(node);
    c.arguments = 0;
    if (!ts_node_is_null(arguments)) {
        std::uint32_t position = 0;
        for_each_named_child(arguments, [&](TSNode argument) {
            if (!is_kind(argument, "argument")) return;
            const std::uint32_t at = position++;
            ++c.arguments;
            const TSNode label = field(argument, "name");
            TSNode value{};
            for_each_named_child(argument, [&](TSNode child) {
                if (!ts_node_eq(child, label)) value = child;
            });
            std::string parameter = positional_parameter(at);
            if (!ts_node_is_null(label)) parameter = std::string(node_text(label, source));
            pass(value, std::move(parameter));
        });
    }
    out.calls.push_back(std::move(c));
}

}  // namespace tessaron
