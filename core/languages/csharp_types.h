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

#include <span>
#include <string_view>

#include <tree_sitter/api.h>

#include "languages/type_facts.h"
#include "languages/mod.h"

namespace tessaron {

void extract_csharp_type_facts(TSNode root, std::string_view source, std::span<const Symbol> symbols,
                               TypeFacts& out);

// Of a generic collection of the base class library (by its name without type arguments),
// the position of the type argument its elements have; -1 for any other type.
int dotnet_element_argument(std::string_view name);
// Whether a generic type stands for its single type argument (a task, a nullable value).
bool dotnet_transparent_wrapper(std::string_view name);

}  // namespace tessaron
