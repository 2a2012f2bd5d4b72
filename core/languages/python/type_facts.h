#pragma once
// The type facts of a Python file, for typed call resolution (see languages/type_facts.h).
// Each file is a module; qualifiers are its imports (local name -> dotted module path,
// relative ones starting with dots); types come from annotations, constructions and the
// instance parameter of methods ("n:Class|()|*": an instance of the class or of one
// derived from it).

#include <span>
#include <string_view>

#include <tree_sitter/api.h>

#include "languages/mod.h"
#include "languages/type_facts.h"

namespace tessaron {

void extract_python_type_facts(TSNode root, std::string_view source, std::span<const Symbol> symbols, TypeFacts& out);

}  // namespace tessaron
