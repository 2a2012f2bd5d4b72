#pragma once
// The type facts of a C or C++ file, for typed call resolution (see languages/type_facts.h).
//
// How C and C++ are written into the record:
// - Declarations are the functions the symbol walk names: definitions, and prototypes
//   (`abstract`, declared without a body); `internal` for `static` ones; `space` is the
//   C++ namespace around them ("a::b"). C++ methods, constructors, destructors and
//   operators (symbols of the typed mode) have `owner`: the class path as written inside
//   the namespace ("Outer::T" in the class body, "T" or "ns::T" before an out-of-line
//   definition's name), resolved from `space` outwards; `abstract` when declared without a body.
// - TypeFacts::types also carry a class's bases as written and its fields with their type
//   texts (see below).
// - TypeFacts::qualifiers are ("#include", written path) for each include directive and,
//   in C++, ("using", "a::b") for `using namespace a::b;` and (NAME, "a::b::NAME") for
//   `using a::b::NAME;`.
// - TypeFacts::types are the C++ classes and structs, named with their namespace
//   ("a::b::T"): a call of one constructs it.
// - A call's target is the called name as written ("f", "a::b::f", "::f"); empty for a
//   call on a receiver (`x.f()`, `p->f()`) in C. Calls of the function's own parameters and
//   locals (function pointers) are left out. In C++ a call on a receiver is
//   "m:NAME|BASE", BASE being "this", "t:TYPE" (a local or parameter of that type, smart
//   pointers and references read as what they hold), "n:NAME" (a field or a global),
//   "r:NAME" (what the function or the caller's method NAME returns), any of them followed
//   by steps ">FIELD" (a field of it) and ")METHOD" (what its method returns), or "?"
//   (not known); a local declared `auto` has its initializer's base. `result` is a C++
//   function's result type text; a construction (`T x(…)`, `T{…}`, `new T(…)`, `make_unique<T>(…)`)
//   is "c:TYPE". A type text is a class path as written ("T", "ns::T").
// - A type text in a record (field, base, local) has its qualifiers, `*`, `&` and
//   template arguments removed, holders (`unique_ptr<T>`, `shared_ptr<T>`,
//   `optional<T>`, ...) replaced by what they hold.
// - A function named as a value inside a function (passed, assigned, in an initializer,
//   with or without `&`) is a reference whose target is its name.
// - TypeFacts::partial: a C file whose syntax tree has errors (C++ in a .h file is parsed
//   as C), whose declarations a C++ caller does not trust.

#include <optional>
#include <span>
#include <string_view>

#include <tree_sitter/api.h>

#include "languages/mod.h"
#include "languages/type_facts.h"
#include "languages/walk.h"

namespace tessaron {

// Whether a node, possibly a missing field (null), is of a kind.
inline bool of_kind(TSNode node, std::string_view kind) { return !ts_node_is_null(node) && is_kind(node, kind); }

// The function a C++ declarator declares: its name ("m", "~T", "operator==") and the
// classes or namespaces written before it ("A::B" for `A::B::m`; template arguments dropped).
struct CppFunctionName {
    std::string_view name;
    std::string scope;
};
std::optional<CppFunctionName> cpp_function_name(TSNode declarator, std::string_view source);

// A class, struct or union specifier's name without template arguments; empty for none.
std::string_view cpp_class_name(TSNode specifier, std::string_view source);

// Whether a conditional block is `#if 0`, whose text up to its #else is never compiled.
bool never_compiled(TSNode preproc_if, std::string_view source);

// Whether a header's text holds syntax only C++ has (a namespace, a class, a template,
// `::`), comments, strings and preprocessor lines aside.
bool reads_as_cpp(std::string_view source);

// The callee and receiver of a call expression as the name cascade reads them.
std::optional<CallTarget> c_call_target(TSNode call, std::string_view source);

void extract_c_type_facts(TSNode root, std::string_view source, std::span<const Symbol> symbols,
                          const BuiltinSet& builtins, bool cpp, TypeFacts& out);

}  // namespace tessaron
