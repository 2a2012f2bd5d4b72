// Placeholder until the analyzer lands.
#include "languages/builtins.h"
#include "languages/mod.h"

namespace tessaron {
namespace {
// Claims .go files under the name Go but parses nothing: there is no grammar, and symbols, imports
// and calls come back empty for any tree.
class Analyzer final : public LanguageAnalyzer {
public:
    std::span<const std::string_view> extensions() const override {
        static constexpr std::string_view exts[] = {"go"};
        return exts;
    }
    std::string_view language_name() const override { return "Go"; }
    const TSLanguage* grammar() const override { return nullptr; }
    std::vector<Symbol> extract_symbols(TSNode, std::string_view, std::string_view) const override { return {}; }
    std::vector<ImportStatement> extract_imports(TSNode, std::string_view, std::string_view) const override { return {}; }
    std::vector<CallSite> extract_calls(TSNode, std::string_view, std::string_view) const override { return {}; }
    // The one non-empty answer is the set that go_builtin_calls() returns.
    const BuiltinSet& builtin_calls() const override { return go_builtin_calls(); }
};
}  // namespace
// Each call makes a new analyzer for the caller to own; the class has no fields.
std::unique_ptr<LanguageAnalyzer> make_go_analyzer() { return std::make_unique<Analyzer>(); }
}  // namespace tessaron
