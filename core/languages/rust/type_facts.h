#pragma once
// The type facts of a Rust file, for typed call resolution (see languages/type_facts.h).
//
// How Rust is written into the record:
// - Each file is a module of its own; paths are written with dots ("crate.a.T") and start
//   with a name of the file's scope, an imported name, or `crate`, `super`, `self`.
// - TypeFacts::qualifiers are the use declarations: (local name, "a::b::Name"); a glob
//   import is ("*", "a::b").
// - A method's owner is the type its impl block is written for (a path with dots when
//   written as one); `Self` is written as that type. Functions of inline modules and
//   nested functions are local: not names of the file's scope.
// - An `impl Trait for T` block is the type "impl Trait for T" of shape Other, its base
//   the trait and its underlying type T; a trait is an interface whose fields are its
//   methods with the expression of their result.
// - References, smart pointers and wrappers (`&T`, `Box<T>`, `Arc<T>`, `Rc<T>`,
//   `Option<T>`, `Result<T, E>`, `Pin<T>`, cells and locks) are written as T; `?`,
//   `.await`, `.unwrap()`, `.clone()` and the like keep their operand's value.
// - Macro invocations are not calls.

#include <optional>
#include <span>
#include <string_view>

#include <tree_sitter/api.h>

#include "languages/mod.h"
#include "languages/type_facts.h"
#include "languages/walk.h"

namespace tessaron {

// The callee and receiver of a call expression as the name cascade reads them.
std::optional<CallTarget> rust_call_target(TSNode call, std::string_view source);

void extract_rust_type_facts(TSNode root, std::string_view source, std::span<const Symbol> symbols, TypeFacts& out);

}  // namespace tessaron
