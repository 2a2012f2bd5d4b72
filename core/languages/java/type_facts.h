#pragma once
// The type facts of a Java file, for typed call resolution (see languages/type_facts.h).
// Types are named by their dotted path from the file's top-level type ("Outer.Inner");
// TypeFacts::package is the package clause; qualifiers are the imports (simple name ->
// "pkg.Type", "*" -> "pkg" for one on demand, "static:NAME" -> "pkg.Type.NAME").

#include <span>
#include <string_view>

#include <tree_sitter/api.h>

#include "languages/mod.h"
#include "languages/type_facts.h"

namespace tessaron {

// Whether a member declaration carries the `static` modifier.
bool is_static_member(TSNode member, std::string_view source);

void extract_java_type_facts(TSNode root, std::string_view source, std::span<const Symbol> symbols, TypeFacts& out);

}  // namespace tessaron
