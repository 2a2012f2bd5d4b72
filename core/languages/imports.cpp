/*
 * Path helpers for import resolution that work on text alone, never on the file system. parent_dir
 * and under split and join a folder and a name, while normalize_path uses replace_all to turn
 * backslashes into slashes, then folds segments on a stack and joins them back.
 */
#include "languages/imports.h"

#include <vector>

namespace tessaron {

namespace {

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

std::string_view parent_dir(std::string_view path) {
    const auto slash = path.rfind('/');
    // "a/b/c.h" gives "a/b"; a name with no slash, or whose only slash is at the start, gives
    // empty.
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string under(std::string_view dir, std::string_view rest) {
    std::string out;
    if (!dir.empty()) out.append(dir).push_back('/');
    out.append(rest);
    return out;
}

std::string replace_all(std::string_view text, char from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == from)
            out.append(to);
        else
            out.push_back(c);
    }
    return out;
}

std::string normalize_path(std::string_view path) {
    const std::string text = replace_all(path, '\\', "/");
    const bool absolute = starts_with(text, "/");
    std::vector<std::string_view> stack;
    const std::string_view view = text;
    for (std::size_t start = 0;;) {
        const auto slash = view.find('/', start);
        const std::string_view segment =
            view.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // Example: "/a/./b//../c" yields the segments "", a, ., b, "", .., c. Only the first empty
        // one is kept, as the root marker, so the join gives "/a/c".
        if (segment == ".") {
        } else if (segment.empty()) {
            if (stack.empty() && absolute) stack.push_back(segment);
        } else if (segment == "..") {
            // On an empty stack ".." is dropped, so "../a" gives "a".
            if (!stack.empty()) stack.pop_back();
        } else {
            stack.push_back(segment);
        }
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    std::string out;
    for (std::size_t i = 0; i < stack.size(); ++i) {
        if (i) out.push_back('/');
        out.append(stack[i]);
    }
    return out;
}

}  // namespace tessaron
