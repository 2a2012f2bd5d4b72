#pragma once
// The type facts of a C or C++ file, for typed call resolution (see languages/type_facts.h).
//
// How C and C++ are written into the record:
// - Declarations are the functions the symbol walk names: definitions, and prototypes
//   (`abstract`, declared without a body); `internal` for `static` ones; `space` is the
//   C++ namespace around them ("a::b"). Methods are not symbols and are not listed.
// - TypeFacts::qualifiers are ("#include", written path) for each include directive and,
//   in C++, ("using", "a::b") for `using namespace a::b;` and (NAME, "a::b::NAME") for
//   `using a::b::NAME;`.
// - TypeFacts::types are the C++ classes and structs, named with their namespace
//   ("a::b::T"): a call of one constructs it.
// - A call's target is the called name as written ("f", "a::b::f", "::f"); empty for a
//   call on a receiver (`x.f()`, `p->f()`). Calls of the function's own parameters and
//   locals (function pointers) are left out.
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

// The callee and receiver of a call expression as the name cascade reads them.
std::optional<CallTarget> c_call_target(TSNode call, std::string_view source);

void extract_c_type_facts(TSNode root, std::string_view source, std::span<const Symbol> symbols,
                          const BuiltinSet& builtins, bool cpp, TypeFacts& out);

}  // namespace tessaron
