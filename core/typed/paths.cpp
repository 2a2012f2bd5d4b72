/*
 * Folds a path by walking its slash-separated segments onto a stack, skipping empty and "."
 * segments and popping one for each "..", then joining what is left with single slashes.
 */
#include "typed/paths.h"

#include <vector>

namespace tessaron::typed {

std::optional<std::string> folded_path(std::string_view path) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0; start <= path.size();) {
        const auto slash = path.find('/', start);
        const std::string_view part =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // A ".." with nothing left to pop climbs above the start: "a/../../x" pushes a, pops it,
        // then finds the stack empty and gives none, while "a/../x" gives "x".
        if (part == "..") {
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    std::string out;
    for (const std::string_view part : parts) {
        if (!out.empty()) out.push_back('/');
        out.append(part);
    }
    return out;
}


}  // namespace tessaron::typed
