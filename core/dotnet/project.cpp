#include "dotnet/project.h"

#include <algorithm>

#include "text.h"

namespace tessaron {
namespace {

constexpr std::string_view kProjectReference = "<ProjectReference";
constexpr std::string_view kPackageReference = "<PackageReference";
constexpr std::string_view kPackageClose = "</PackageReference>";

std::string_view trim_space(std::string_view text) {
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && ws(text.front())) text.remove_prefix(1);
    while (!text.empty() && ws(text.back())) text.remove_suffix(1);
    return text;
}

// The last path component without its last extension; a name whose only dot leads
// (".csproj") and the components "." and ".." keep their whole text.
std::string_view path_stem(std::string_view path) {
    const auto slash = path.rfind('/');
    std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (file == "." || file == "..") return file;
    const auto dot = file.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return file;
    return file.substr(0, dot);
}

}  // namespace

std::optional<std::string_view> element_text(std::string_view text, std::string_view tag) {
    std::string open = "<";
    open.append(tag).append(">");
    std::string close = "</";
    close.append(tag).append(">");
    const auto start = text.find(open);
    if (start == std::string_view::npos) return std::nullopt;
    const auto content = start + open.size();
    const auto end = text.find(close, content);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view value = trim_space(text.substr(content, end - content));
    if (value.empty()) return std::nullopt;
    return value;
}

std::optional<std::string_view> attribute_value(std::string_view tag, std::string_view attribute) {
    for (const char quote : {'"', '\''}) {
        std::string pattern(attribute);
        pattern.push_back('=');
        pattern.push_back(quote);
        const auto at = tag.find(pattern);
        if (at == std::string_view::npos) continue;
        const auto start = at + pattern.size();
        const auto end = tag.find(quote, start);
        if (end == std::string_view::npos) continue;
        return tag.substr(start, end - start);
    }
    return std::nullopt;
}

ProjectFile read_project(std::string_view text, std::string_view path) {
    ProjectFile project;
    project.name = to_text_lossy(path_stem(path));

    for (std::size_t at = text.find(kProjectReference); at != std::string_view::npos;
         at = text.find(kProjectReference, at + kProjectReference.size())) {
        const auto gt = text.find('>', at);
        if (gt == std::string_view::npos) break;  // no later occurrence can close either
        if (auto include = attribute_value(text.substr(at, gt + 1 - at), "Include")) {
            std::string value(*include);
            std::replace(value.begin(), value.end(), '\\', '/');
            project.project_references.push_back(std::move(value));
        }
    }

    for (std::size_t at = text.find(kPackageReference); at != std::string_view::npos;
         at = text.find(kPackageReference, at + kPackageReference.size())) {
        const auto gt = text.find('>', at);
        if (gt == std::string_view::npos) break;
        const std::size_t tag_end = gt + 1;
        const std::string_view tag = text.substr(at, tag_end - at);
        const auto name = attribute_value(tag, "Include");
        if (!name || name->empty()) continue;
        std::string_view version = attribute_value(tag, "Version").value_or(std::string_view{});
        if (version.empty() && !tag.ends_with("/>")) {
            // A Version child between this start tag and its closing tag. A closing tag
            // found inside the start tag itself (in an attribute value) leaves no window.
            const auto close = text.find(kPackageClose, at);
            if (close != std::string_view::npos && close >= tag_end)
                version = element_text(text.substr(tag_end, close - tag_end), "Version").value_or(std::string_view{});
        }
        project.package_references.emplace_back(std::string(*name), std::string(version));
    }

    project.root_namespace = std::string(element_text(text, "RootNamespace").value_or(std::string_view(project.name)));
    return project;
}

}  // namespace tessaron
