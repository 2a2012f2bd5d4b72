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

// The first occurrence of a needle at or after a position, for positions that never
// decrease: an earlier answer is reused while it still lies ahead, so a run of queries
// scans the text about once.
class ForwardFinder {
public:
    ForwardFinder(std::string_view text, std::string_view needle) : text_(text), needle_(needle) {}
    std::size_t next(std::size_t from) {
        if (!searched_ || from > found_ || from < from_) {
            found_ = text_.find(needle_, from);
            from_ = from;
            searched_ = true;
        }
        return found_;
    }
    std::size_t size() const { return needle_.size(); }

private:
    std::string_view text_;
    std::string_view needle_;
    std::size_t from_ = 0;
    std::size_t found_ = 0;
    bool searched_ = false;
};

// attribute_value over the tag text[at, end), for tags met in text order.
class TagAttribute {
public:
    TagAttribute(std::string_view text, std::string_view attribute)
        : text_(text), double_pattern_(std::string(attribute) + "=\""), single_pattern_(std::string(attribute) + "='"),
          double_(text, double_pattern_), single_(text, single_pattern_), double_quote_(text, "\""),
          single_quote_(text, "'") {}
    TagAttribute(const TagAttribute&) = delete;  // the finders view the patterns held here
    TagAttribute& operator=(const TagAttribute&) = delete;
    std::optional<std::string_view> value(std::size_t at, std::size_t end) {
        if (auto v = quoted(double_, double_quote_, at, end)) return v;
        return quoted(single_, single_quote_, at, end);
    }

private:
    std::optional<std::string_view> quoted(ForwardFinder& pattern, ForwardFinder& quote, std::size_t at,
                                           std::size_t end) {
        const auto p = pattern.next(at);
        if (p == std::string_view::npos || p + pattern.size() > end) return std::nullopt;
        const auto start = p + pattern.size();
        const auto close = quote.next(start);
        if (close == std::string_view::npos || close >= end) return std::nullopt;
        return text_.substr(start, close - start);
    }

    std::string_view text_;
    std::string double_pattern_;
    std::string single_pattern_;
    ForwardFinder double_;
    ForwardFinder single_;
    ForwardFinder double_quote_;
    ForwardFinder single_quote_;
};

// element_text(text[from, to), "Version") for windows met in text order; the trimmed
// value of the last element found is remembered, as overlapping windows share it.
class VersionElement {
public:
    explicit VersionElement(std::string_view text) : text_(text), open_(text, "<Version>"), close_(text, "</Version>") {}
    std::optional<std::string_view> value(std::size_t from, std::size_t to) {
        const auto open = open_.next(from);
        if (open == std::string_view::npos || open + open_.size() > to) return std::nullopt;
        const auto content = open + open_.size();
        const auto end = close_.next(content);
        if (end == std::string_view::npos || end + close_.size() > to) return std::nullopt;
        if (content != last_content_ || end != last_end_) {
            last_content_ = content;
            last_end_ = end;
            const std::string_view trimmed = trim_space(text_.substr(content, end - content));
            last_ = trimmed.empty() ? std::nullopt : std::optional<std::string_view>(trimmed);
        }
        return last_;
    }

private:
    std::string_view text_;
    ForwardFinder open_;
    ForwardFinder close_;
    std::size_t last_content_ = std::string_view::npos;
    std::size_t last_end_ = std::string_view::npos;
    std::optional<std::string_view> last_;
};

// Whether two views into `text` share a byte.
bool overlap(std::string_view text, std::string_view a, std::string_view b) {
    const std::size_t a_at = static_cast<std::size_t>(a.data() - text.data());
    const std::size_t b_at = static_cast<std::size_t>(b.data() - text.data());
    return a_at < b_at + b.size() && b_at < a_at + a.size();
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

    // Every search below moves forward only, so a file full of unclosed or overlapping
    // tags is still read in time linear in its size.
    {
        ForwardFinder tag_end(text, ">");
        TagAttribute include(text, "Include");
        for (std::size_t at = text.find(kProjectReference); at != std::string_view::npos;
             at = text.find(kProjectReference, at + kProjectReference.size())) {
            const auto gt = tag_end.next(at);
            if (gt == std::string_view::npos) break;  // no later occurrence can close either
            if (auto value_text = include.value(at, gt + 1)) {
                std::string value(*value_text);
                std::replace(value.begin(), value.end(), '\\', '/');
                project.project_references.push_back(std::move(value));
            }
        }
    }

    ForwardFinder tag_close(text, ">");
    ForwardFinder package_close(text, kPackageClose);
    TagAttribute include(text, "Include");
    TagAttribute version_attribute(text, "Version");
    VersionElement version_element(text);
    for (std::size_t at = text.find(kPackageReference); at != std::string_view::npos;
         at = text.find(kPackageReference, at + kPackageReference.size())) {
        const auto gt = tag_close.next(at);
        if (gt == std::string_view::npos) break;
        const std::size_t tag_end = gt + 1;
        const std::string_view tag = text.substr(at, tag_end - at);
        const auto name = include.value(at, tag_end);
        if (!name || name->empty()) continue;
        std::string_view version = version_attribute.value(at, tag_end).value_or(std::string_view{});
        // A Version attribute written inside the Include value (or holding it) is no
        // attribute of this element.
        if (!version.empty() && overlap(text, *name, version)) version = {};
        if (version.empty() && !tag.ends_with("/>")) {
            // A Version child between this start tag and its closing tag. A closing tag
            // found inside the start tag itself (in an attribute value) leaves no window.
            const auto close = package_close.next(at);
            if (close != std::string_view::npos && close >= tag_end)
                version = version_element.value(tag_end, close).value_or(std::string_view{});
        }
        project.package_references.emplace_back(std::string(*name), std::string(version));
    }

    project.root_namespace = std::string(element_text(text, "RootNamespace").value_or(std::string_view(project.name)));
    return project;
}

}  // namespace tessaron
