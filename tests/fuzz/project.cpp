// Fuzzes the .NET project file reader. When the input holds a NUL byte, the bytes
// before it are the project file's path and the rest its text; otherwise the
// whole input is the text of "src/App/App.csproj".
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "dotnet/project.h"
#include "languages/walk.h"

using tessaron::fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = tessaron::fuzzing::as_text(data, size);
    std::string_view path = "src/App/App.csproj";
    // Only the first NUL splits the input; later NUL bytes stay in the text, so "a\0b\0c" gives
    // path "a" and text "b\0c".
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        path = text.substr(0, nul);
        text.remove_prefix(nul + 1);
    }
    const tessaron::ProjectFile project = tessaron::read_project(text, path);
    require(tessaron::is_valid_utf8(project.name), "project name is UTF-8");
    // An empty root namespace is allowed only when the project name is empty too.
    require(!project.root_namespace.empty() || project.name.empty(), "root namespace falls back to the name");
    for (const auto& reference : project.project_references) {
        require(reference.find('\\') == std::string::npos, "project references use slashes");
        // This is only a size bound: it shows a reference is no longer than the text, not that it
        // occurs in it.
        require(reference.size() <= text.size(), "project reference taken from the text");
    }
    for (const auto& [package, version] : project.package_references) {
        require(!package.empty(), "package names are not empty");
        // Name and version together must fit in the text, as they would if both were taken from
        // separate parts of it.
        require(package.size() + version.size() <= text.size(), "package taken from the text");
    }
    // The empty name probes the lookups with a degenerate tag; whatever is found must still be
    // non-empty and point into text's own bytes.
    for (std::string_view tag : {"RootNamespace", "Version", ""})
        if (const auto content = tessaron::element_text(text, tag)) {
            require(!content->empty(), "element content is not blank");
            // Comparing pointers checks that the result views text's memory rather than a copy of
            // it.
            require(content->data() >= text.data() && content->data() + content->size() <= text.data() + text.size(),
                    "element content is a slice of the text");
        }
    for (std::string_view attribute : {"Include", "Version", ""})
        if (const auto value = tessaron::attribute_value(text, attribute))
            require(value->data() >= text.data() && value->data() + value->size() <= text.data() + text.size(),
                    "attribute value is a slice of the text");
    return 0;
}
