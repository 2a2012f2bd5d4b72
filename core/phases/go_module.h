#pragma once
// Reading the module path out of a go.mod file.

#include <optional>
#include <string>
#include <string_view>

namespace tessaron {

// The module path that a go.mod text (valid UTF-8) declares, if any.
std::optional<std::string> go_module_of(std::string_view text);

}  // namespace tessaron
