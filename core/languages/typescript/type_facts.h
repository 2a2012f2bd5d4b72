#pragma once
// The type facts of a TypeScript or JavaScript file, for typed call resolution (see
// languages/type_facts.h). Each file is a module; qualifiers are its imports: local name ->
// "MODULE" (a namespace import) or "MODULE#NAME" (one exported name), and "*" -> "MODULE"
// for a module re-exported whole.

#include <optional>
#include <span>
#include <string_view>

#include <tree_sitter/api.h>

#include "languages/mod.h"
#include "languages/type_facts.h"
#include "languages/walk.h"

namespace tessaron {

// The `parameter` of a typed call that is a JSX element (<X/>), which only the file's own
// names and imports resolve.
inline constexpr std::string_view kJsxElement = "<jsx>";

// The callee and receiver of a call or object creation as the name cascade reads them.
std::optional<CallTarget> typescript_call_target(TSNode call, std::string_view source);

void extract_typescript_type_facts(TSNode root, std::string_view source, std::span<const Symbol> symbols,
                                   TypeFacts& out);

}  // namespace tessaron
