// Placeholder until the analyzers land.
#include "languages/builtins.h"
#include "languages/mod.h"

namespace tessaron {
namespace {
// Knows only the C extensions, name and builtin set. grammar() is null and each extractor returns
// an empty list, so C files give no symbols, imports or calls through it.
class CAnalyzer : public LanguageAnalyzer {
public:
    std::span<const std::string_view> extensions() const override {
        static constexpr std::string_view exts[] = {"c", "h"};
        return exts;
    }
    std::string_view language_name() const override { return "C"; }
    const TSLanguage* grammar() const override { return nullptr; }
    std::vector<Symbol> extract_symbols(TSNode, std::string_view, std::string_view) const override { return {}; }
    std::vector<ImportStatement> extract_imports(TSNode, std::string_view, std::string_view) const override { return {}; }
    std::vector<CallSite> extract_calls(TSNode, std::string_view, std::string_view) const override { return {}; }
    const BuiltinSet& builtin_calls() const override { return c_builtin_calls(); }
};
// Inherits the null grammar and the empty extractors, replacing only the extensions, the name and
// the builtin set (the C set plus C++ names).
class CppAnalyzer final : public CAnalyzer {
public:
    std::span<const std::string_view> extensions() const override {
        static constexpr std::string_view exts[] = {"cpp", "cxx", "cc", "hpp", "hxx", "hh"};
        return exts;
    }
    std::string_view language_name() const override { return "C++"; }
    const BuiltinSet& builtin_calls() const override { return cpp_builtin_calls(); }
};
}  // namespace
// Each call returns a new analyzer owned by the caller.
std::unique_ptr<LanguageAnalyzer> make_c_analyzer() { return std::make_unique<CAnalyzer>(); }
std::unique_ptr<LanguageAnalyzer> make_cpp_analyzer() { return std::make_unique<CppAnalyzer>(); }
}  // namespace tessaron
