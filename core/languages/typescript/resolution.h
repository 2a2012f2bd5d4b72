#pragma once
// TypeScript and JavaScript (one analyzer over the three grammars): analyzer.cpp extracts symbols, imports and call sites; type_facts.{h,cpp} write
// a file's types, declarations and typed calls for the typed mode; resolution.{h,cpp}
// are the language's rules for the typed resolver (typed/rules.h).
//
// How the typed resolver looks up TypeScript's and JavaScript's names: modules by relative
// path, re-exports, the host's globals, constructions.

#include <memory>

#include "typed/rules.h"

namespace tessaron {

std::unique_ptr<typed::LanguageRules> make_typescript_rules(typed::Resolver& core);

}  // namespace tessaron
