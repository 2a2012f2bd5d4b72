#pragma once
// Rust: analyzer.cpp extracts symbols, imports and call sites; type_facts.{h,cpp} write
// a file's types, declarations and typed calls for the typed mode; resolution.{h,cpp}
// are the language's rules for the typed resolver (typed/rules.h).
//
// How the typed resolver looks up Rust's names: module files, use paths, glob imports, the
// prelude, methods of impl blocks in other files, traits' implementations.

#include <memory>

#include "typed/rules.h"

namespace tessaron {

std::unique_ptr<typed::LanguageRules> make_rust_rules(typed::Resolver& core);

}  // namespace tessaron
