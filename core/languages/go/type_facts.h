#pragma once
// The type facts of a Go file, for typed call resolution (see languages/type_facts.h).
// TypeFacts::package is the package clause; qualifiers are the imports (local name, or
// empty for the package's own, -> import path). Pointers and type arguments are dropped
// from types; slices, arrays, maps and channels are "[]" + their element's type.

#include <span>
#include <string_view>

#include <tree_sitter/api.h>

#include "languages/mod.h"
#include "languages/type_facts.h"

namespace tessaron {

void extract_go_type_facts(TSNode root, std::string_view source, std::span<const Symbol> symbols, TypeFacts& out);

}  // namespace tessaron
