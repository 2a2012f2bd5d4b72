#pragma once
// How TypeScript and JavaScript module specifiers name files of the repository, as the
// compiler and Node find them: relative paths (with a source ending added, ".js" standing
// for ".ts", folder index files and a folder's package.json `main`), the `baseUrl` and
// `paths` of the nearest tsconfig.json or jsconfig.json (following `extends` within the
// repository), and the repository's own packages by their package.json `name` (workspaces),
// through `exports`, `module`, `main` or `types`, preferring the sources of a build folder.
//
// Configuration files are read once per analysis, tolerantly (comments, trailing commas,
// malformed text yields nothing); only files of the walk are read, so nothing outside the
// analysed root is.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "languages/mod.h"

namespace tessaron {

// The language a script file is labelled with: JavaScript for these endings, else TypeScript.
inline std::string_view script_language_label(std::string_view path) {
    for (const std::string_view ending : {".js", ".jsx", ".mjs", ".cjs"})
        if (path.ends_with(ending)) return "JavaScript";
    return "TypeScript";
}

class ScriptModules {
public:
    // The text of a file of the walk by its repository path; none when it cannot be read.
    using Reader = std::function<std::optional<std::string>(std::string_view)>;
    // Whether a repository path is a script file the caller can link to.
    using Known = std::function<bool(std::string_view)>;

    ScriptModules() = default;
    // `paths`: the walk's file paths, in node order (the first of two namesakes wins).
    ScriptModules(std::span<const std::string> paths, const Reader& read);

    // The file a specifier written in `file` names; none for a package outside the
    // repository or a file not found.
    std::optional<std::string> resolve(std::string_view file, std::string_view specifier, const Known& known) const;

    // Whether a specifier only reaches files by a relative path (no configuration applies).
    static bool relative(std::string_view specifier);

    struct PathRule {
        std::string pattern;               // "@app/*", "~/*", "lib" (exact)
        std::vector<std::string> targets;  // repository paths with at most one '*'
    };
    struct Config {
        std::optional<std::string> base_url;  // repository path ("" for the root)
        std::vector<PathRule> paths;
    };
    struct Package {
        std::string dir;
        std::vector<std::string> entries;  // entry points in preference order, relative to dir
    };

private:
    std::optional<std::string> probe(std::string_view stem, const Known& known, int depth = 0) const;
    std::optional<std::string> from_package(const Package& package, std::string_view rest, const Known& known,
                                            int depth) const;
    const Config* governing(std::string_view file) const;

    // Folder ("" for the root) -> the config of its tsconfig.json or jsconfig.json.
    std::unordered_map<std::string, Config, BuiltinHash, std::equal_to<>> configs_;
    // Package name -> its folder and entries; folder -> its package (for a folder's `main`).
    std::unordered_map<std::string, Package, BuiltinHash, std::equal_to<>> packages_;
    std::unordered_map<std::string, Package, BuiltinHash, std::equal_to<>> package_dirs_;
};

// Tolerant reading of JSON with comments and trailing commas, as configuration files are
// written: the value at a key path of objects, as text (strings) or lists of strings.
struct LooseJson {
    enum class Type { Null, String, Array, Object, Other };
    Type type = Type::Null;
    std::string text;
    // An object's member (a type of its own: a pair of an incomplete type is not allowed in a vector).
    struct Member;
    std::vector<LooseJson> items;  // Array
    std::vector<Member> members;   // Object, in written order
    const LooseJson* get(std::string_view key) const;
};
// None when the text is not one JSON value (as far as it is read).
struct LooseJson::Member {
    std::string first;  // the key
    LooseJson second;   // the value
};
std::optional<LooseJson> parse_loose_json(std::string_view text);

}  // namespace tessaron
