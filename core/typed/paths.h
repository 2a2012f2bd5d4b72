#pragma once
// Path and text helpers the typed resolver and the languages' rules share.

#include <optional>
#include <string>
#include <string_view>

namespace tessaron::typed {

inline bool starts_with(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }
inline bool ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

// The folder of a path written with "/"; empty for a file at the root.
inline std::string_view directory_of(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

// A path written with "/" with its "." and ".." segments and repeated slashes folded
// out; none when a ".." would climb above its start.
std::optional<std::string> folded_path(std::string_view path);

}  // namespace tessaron::typed
