#pragma once
// Python: analyzer.cpp extracts symbols, imports and call sites; type_facts.{h,cpp} write
// a file's types, declarations and typed calls for the typed mode; resolution.{h,cpp}
// are the language's rules for the typed resolver (typed/rules.h).
//
// How the typed resolver looks up Python's names: modules, imports and built-ins.

#include <memory>

#include "typed/rules.h"

namespace tessaron {

std::unique_ptr<typed::LanguageRules> make_python_rules(typed::Resolver& core);

}  // namespace tessaron
