#pragma once
// Java: analyzer.cpp extracts symbols, imports and call sites; type_facts.{h,cpp} write
// a file's types, declarations and typed calls for the typed mode; resolution.{h,cpp}
// are the language's rules for the typed resolver (typed/rules.h).
//
// How the typed resolver looks up Java's names: packages, single-type, on-demand and static
// imports, nested types, fields before methods, overloads by argument count and types.

#include <memory>

#include "typed/rules.h"

namespace tessaron {

std::unique_ptr<typed::LanguageRules> make_java_rules(typed::Resolver& core);

}  // namespace tessaron
