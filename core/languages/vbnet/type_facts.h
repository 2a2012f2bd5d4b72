#pragma once
// The type facts of a VB.NET file, for typed call resolution (see languages/type_facts.h).
//
// VB.NET is written into the record as C# is (languages/csharp/type_facts.h), so that both go
// through the same resolution: the package is the file's first namespace, Imports are
// qualifiers ("", namespace) — and ("static", path), since an imported type's shared
// members are visible too — or (alias, target), a nested type is "Outer.Inner", a name
// read inside a type is "m:OWNER:NAME", `New T(...)` calls "t:T|.T". A module is a type
// marked `module`: its members are visible without qualification.

#include <span>
#include <string_view>

#include <tree_sitter/api.h>

#include "languages/mod.h"
#include "languages/type_facts.h"

namespace tessaron {

void extract_vbnet_type_facts(TSNode root, std::string_view source, std::span<const Symbol> symbols,
                              TypeFacts& out);

}  // namespace tessaron
