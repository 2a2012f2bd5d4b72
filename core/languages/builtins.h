#pragma once
// The built-in call names each analyzer drops before a call becomes a call site.

#include "languages/mod.h"

namespace tessaron {

const BuiltinSet& java_builtin_calls();
const BuiltinSet& csharp_builtin_calls();
const BuiltinSet& python_builtin_calls();
const BuiltinSet& typescript_builtin_calls();
const BuiltinSet& go_builtin_calls();
const BuiltinSet& rust_builtin_calls();
const BuiltinSet& c_builtin_calls();
const BuiltinSet& vbnet_builtin_calls();
const BuiltinSet& cpp_builtin_calls();  // the C set plus the C++ names

}  // namespace tessaron
