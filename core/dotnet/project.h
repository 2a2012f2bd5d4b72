#pragma once
// Reader for .NET project files (.csproj, .vbproj). It does not parse XML: elements
// and attributes are found by plain, case-sensitive substring search in the raw text,
// and text it does not recognise simply yields fewer values. It never fails.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaron {

struct ProjectFile {
    std::string name;                                                  // stem of the project file's path
    std::vector<std::string> project_references;                       // Include values, backslashes as "/"
    std::vector<std::pair<std::string, std::string>> package_references;  // (package, version or "")
    std::string root_namespace;                                        // RootNamespace element, else `name`
};

// Reads a project file's text; `path` supplies the project's name (its stem).
ProjectFile read_project(std::string_view text, std::string_view path);

// The trimmed content of the first element written exactly as "<tag>" (no attributes)
// up to the next "</tag>"; absent when not found or when the content is blank.
std::optional<std::string_view> element_text(std::string_view text, std::string_view tag);

// The raw value of the first `attribute="..."` in a tag, else of `attribute='...'`.
// A plain substring search: an attribute whose name ends with `attribute` matches too.
std::optional<std::string_view> attribute_value(std::string_view tag, std::string_view attribute);

}  // namespace tessaron
