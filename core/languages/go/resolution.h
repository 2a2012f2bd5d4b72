#pragma once
// Go: analyzer.cpp extracts symbols, imports and call sites; type_facts.{h,cpp} write
// a file's types, declarations and typed calls for the typed mode; resolution.{h,cpp}
// are the language's rules for the typed resolver (typed/rules.h).
//
// How the typed resolver looks up Go's names: packages by folder, imports by path,
// interfaces satisfied by their methods.

#include <memory>

#include "typed/rules.h"

namespace tessaron {

std::unique_ptr<typed::LanguageRules> make_go_rules(typed::Resolver& core);

}  // namespace tessaron
