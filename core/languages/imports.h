#pragma once
// What the imports phase offers an analyzer resolving its files' imports to files of the
// repository (LanguageAnalyzer::resolve_import), and the path helpers they share.

#include <string>
#include <string_view>
#include <vector>

namespace tessaron {

class ScriptModules;

class ImportLookup {
public:
    // Whether the walk found a file with this path.
    virtual bool known(std::string_view path) const = 0;
    // The files of the walk with this file name (their path's last component), in node
    // order; null when there is none.
    virtual const std::vector<std::string>* files_named(std::string_view name) const = 0;
    // The files of the package a Go import path names when it is a package of the
    // repository's own modules (go.mod files); null for any other import.
    virtual const std::vector<std::string>* go_package_files(std::string_view module) const = 0;
    // The files a .NET namespace import names: the files declaring the namespace, else the
    // file of the first symbol of that name, else a source file of the project owning it.
    virtual void dotnet_namespace_files(std::string_view module, std::vector<std::string>& out) = 0;
    // Typed mode only (null otherwise): how TypeScript and JavaScript specifiers name the
    // repository's files (its tsconfig and package.json files read once).
    virtual const ScriptModules* script_modules() { return nullptr; }

protected:
    ~ImportLookup() = default;
};

// The folder of a repository-relative path; empty for a file at the root.
std::string_view parent_dir(std::string_view path);
// "{dir}/{rest}", or the rest alone when there is no folder.
std::string under(std::string_view dir, std::string_view rest);
// The text with every `from` replaced by `to`.
std::string replace_all(std::string_view text, char from, std::string_view to);
// Folds "." and ".." segments and repeated slashes out of a path written with "/" or "\".
// ".." never climbs above the start, and a leading "/" is kept.
std::string normalize_path(std::string_view path);

}  // namespace tessaron
