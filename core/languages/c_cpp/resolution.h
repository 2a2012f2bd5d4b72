#pragma once
// C and C++ (one analyzer each, sharing their walks): analyzer.cpp extracts symbols, imports and call sites; type_facts.{h,cpp} write
// a file's types, declarations and typed calls for the typed mode; resolution.{h,cpp}
// are the language's rules for the typed resolver (typed/rules.h).
//
// How the typed resolver finds the function a C or C++ call reaches: by name and namespace,
// through includes, prototypes and definitions, `static` functions and macros.

#include <memory>

#include "typed/rules.h"

namespace tessaron {

std::unique_ptr<typed::LanguageRules> make_c_cpp_rules(typed::Resolver& core);

}  // namespace tessaron
