/*
 * Maps symbol kinds and visibilities to display words, builds the registry that finds a language
 * analyzer by file extension, groups languages into call families, and takes the extension from a
 * path. The registry constructor fills analyzers_ first and only then indexes by_extension_, so
 * every index stored there points into the finished vector.
 */
#include "languages/mod.h"

namespace tessaron {

std::string_view display(SymbolKind kind) {
    // Indexing by the enum value relies on these 22 words following SymbolKind's declaration order
    // exactly.
    static constexpr std::array<std::string_view, 22> words = {
        "Class",    "Function", "Method",    "Interface", "Struct", "Enum",     "Namespace", "Property",
        "Constructor", "Module", "Record",   "Delegate",  "TypeAlias", "Constant", "Variable", "Trait",
        "Impl",     "Macro",    "Template",  "Typedef",   "Annotation", "Static"};
    return words[static_cast<std::size_t>(kind)];
}

std::string_view display(Visibility visibility) {
    static constexpr std::array<std::string_view, 6> words = {"public", "private", "internal",
                                                              "protected", "friend", "unknown"};
    return words[static_cast<std::size_t>(visibility)];
}

// The extension is ignored, so every extension gets the analyzer's single grammar.
const TSLanguage* LanguageAnalyzer::grammar_for_extension(std::string_view) const { return grammar(); }

bool LanguageAnalyzer::is_enabled() const { return true; }

LanguageRegistry::LanguageRegistry() {
    analyzers_.push_back(make_csharp_analyzer());
    analyzers_.push_back(make_typescript_analyzer());
    analyzers_.push_back(make_python_analyzer());
    analyzers_.push_back(make_java_analyzer());
    analyzers_.push_back(make_go_analyzer());
    analyzers_.push_back(make_rust_analyzer());
    analyzers_.push_back(make_c_analyzer());
    analyzers_.push_back(make_cpp_analyzer());
    analyzers_.push_back(make_vbnet_analyzer());
    // Disabled analyzers are skipped, so their extensions stay unmapped unless another analyzer
    // claims them; with insert_or_assign, the analyzer pushed later wins a shared extension.
    for (std::size_t i = 0; i < analyzers_.size(); ++i) {
        if (!analyzers_[i]->is_enabled()) continue;
        for (auto ext : analyzers_[i]->extensions()) by_extension_.insert_or_assign(std::string(ext), i);
    }
}

const LanguageAnalyzer* LanguageRegistry::analyzer_for_extension(std::string_view extension) const {
    auto it = by_extension_.find(extension);
    return it == by_extension_.end() ? nullptr : analyzers_[it->second].get();
}

CallFamily call_family(std::string_view language) {
    struct Entry {
        std::string_view language;
        CallFamily family;
    };
    static constexpr Entry families[] = {
        {"C", 1},      {"C++", 1},    {"TypeScript", 2}, {"JavaScript", 2}, {"C#", 3},
        {"VB.NET", 3}, {"Python", 4}, {"Go", 5},         {"Java", 6},       {"Rust", 7},
    };
    // The match is exact and case-sensitive, so "c++" or "Kotlin" falls through to kAnyFamily.
    for (const auto& e : families)
        if (e.language == language) return e.family;
    return kAnyFamily;
}

std::string_view file_extension(std::string_view path) {
    const auto slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == "..") return {};
    // For "src/a.b.cpp" the last dot gives "cpp"; ".gitignore" has its only dot at 0 and
    // "Makefile" has none, so both return empty.
    const auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

}  // namespace tessaron
