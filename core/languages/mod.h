#pragma once
// The language analyzer interface, the per-file records analyzers return, and
// the registry that finds an analyzer by file extension.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <tree_sitter/api.h>

#include "languages/type_facts.h"

namespace tessaron {

class ImportLookup;

namespace typed {
class LanguageRules;
class Resolver;
}  // namespace typed

// Makes the rules the typed resolver follows for a language's files (typed/rules.h).
using ResolutionRulesFactory = std::unique_ptr<typed::LanguageRules> (*)(typed::Resolver&);

enum class SymbolKind : std::uint8_t {
    Class, Function, Method, Interface, Struct, Enum, Namespace, Property, Constructor, Module, Record,
    Delegate, TypeAlias, Constant, Variable, Trait, Impl, Macro, Template, Typedef, Annotation, Static
};

enum class Visibility : std::uint8_t { Public, Private, Internal, Protected, Friend, Unknown };

std::string_view display(SymbolKind kind);
std::string_view display(Visibility visibility);

struct Symbol {
    std::string id;  // "_pending_{n}" from the analyzer, final id from the parsing phase
    std::string name;
    SymbolKind kind = SymbolKind::Function;
    std::string file;
    std::uint64_t line = 0;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> byte_range;  // start_byte, end_byte
    Visibility visibility = Visibility::Public;
    bool exported = false;
    std::optional<std::string> parent;
    std::optional<std::string> language;
    std::optional<std::vector<std::pair<std::string, std::string>>> parameters;
    // A function declared in a type's body where the language calls it a function (a Rust
    // impl's): a method to the typed mode's name fallback.
    bool member_function = false;
};

struct ImportStatement {
    std::string file;
    std::string statement;
    std::string module;
    std::uint64_t line = 0;
};

struct CallSite {
    std::string file;
    std::string caller;
    std::string callee;
    std::optional<std::string> receiver;
    std::uint64_t line = 0;
    // Where the call node starts in the file; kNoByte when not known.
    static constexpr std::uint32_t kNoByte = UINT32_MAX;
    std::uint32_t start_byte = kNoByte;
};

// Hash set of built-in call names that accepts string_view probes.
struct BuiltinHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using BuiltinSet = std::unordered_set<std::string, BuiltinHash, std::equal_to<>>;

class LanguageAnalyzer {
public:
    virtual ~LanguageAnalyzer() = default;
    virtual std::span<const std::string_view> extensions() const = 0;
    virtual std::string_view language_name() const = 0;
    // Null when the grammar is not available: the file is then skipped by the language phases.
    virtual const TSLanguage* grammar() const = 0;
    virtual std::vector<Symbol> extract_symbols(TSNode root, std::string_view source,
                                                std::string_view path) const = 0;
    virtual std::vector<ImportStatement> extract_imports(TSNode root, std::string_view source,
                                                         std::string_view path) const = 0;
    virtual std::vector<CallSite> extract_calls(TSNode root, std::string_view source,
                                                std::string_view path) const = 0;
    virtual const BuiltinSet& builtin_calls() const = 0;
    // Whether a bare name also calls a method of the enclosing type (an implicit `this`).
    virtual bool calls_members_by_bare_name() const { return false; }
    // The repository files one of a file's imports names, appended to `out` in the order
    // they are linked (see languages/imports.h); none by default.
    virtual void resolve_import(ImportLookup& /*lookup*/, std::string_view /*file*/, const ImportStatement& /*import*/,
                                std::vector<std::string>& /*out*/) const {}
    // Typed call resolution: whether this analyzer describes its files' types. When it
    // does, the calls of extract_type_facts replace those of extract_calls in that mode.
    virtual bool has_type_facts() const { return false; }
    // `symbols` are the file's symbols as extract_symbols returned them.
    virtual void extract_type_facts(TSNode /*root*/, std::string_view /*source*/, std::span<const Symbol> /*symbols*/,
                                    TypeFacts& /*out*/) const {}
    // Typed mode only, before extract_type_facts: symbols the typed resolution gives
    // beyond those of extract_symbols (functions local to other functions), appended.
    virtual void extract_local_symbols(TSNode /*root*/, std::string_view /*source*/, std::string_view /*path*/,
                                       std::vector<Symbol>& /*symbols*/) const {}
    // Typed mode: how the typed resolver looks up this language's names, types and
    // overloads. Analyzers returning one factory share one set of rules (and their names);
    // null for the defaults of typed/rules.h.
    virtual ResolutionRulesFactory resolution_rules() const { return nullptr; }
    virtual const TSLanguage* grammar_for_extension(std::string_view extension) const;
    // Typed mode: the grammar a file is parsed with, which may depend on what it holds (a
    // header written in one of two dialects); by default the extension's.
    virtual const TSLanguage* typed_grammar(std::string_view extension, std::string_view /*source*/) const {
        return grammar_for_extension(extension);
    }
    virtual bool is_enabled() const;
};

class LanguageRegistry {
public:
    LanguageRegistry();
    // The analyzer for an extension (without the dot), exact and case-sensitive; null when none.
    const LanguageAnalyzer* analyzer_for_extension(std::string_view extension) const;
    std::span<const std::unique_ptr<LanguageAnalyzer>> analyzers() const { return analyzers_; }

private:
    std::vector<std::unique_ptr<LanguageAnalyzer>> analyzers_;
    std::unordered_map<std::string, std::size_t, BuiltinHash, std::equal_to<>> by_extension_;
};

// Languages whose code calls each other's functions directly by name share a call family:
// C with C++, TypeScript with JavaScript, C# with VB.NET (one runtime); every other language
// is a family of its own. kAnyFamily for a language none of the analyzers labels symbols with.
using CallFamily = std::uint8_t;
inline constexpr CallFamily kAnyFamily = 0;
CallFamily call_family(std::string_view language);

// The extension of a path's final component: the text after its last dot; empty
// when the name has no dot, when its only dot is the first character, or for "..".
std::string_view file_extension(std::string_view path);

// The nine analyzers, each defined in its own unit.
std::unique_ptr<LanguageAnalyzer> make_csharp_analyzer();
std::unique_ptr<LanguageAnalyzer> make_typescript_analyzer();
std::unique_ptr<LanguageAnalyzer> make_python_analyzer();
std::unique_ptr<LanguageAnalyzer> make_java_analyzer();
std::unique_ptr<LanguageAnalyzer> make_go_analyzer();
std::unique_ptr<LanguageAnalyzer> make_rust_analyzer();
std::unique_ptr<LanguageAnalyzer> make_c_analyzer();
std::unique_ptr<LanguageAnalyzer> make_cpp_analyzer();
std::unique_ptr<LanguageAnalyzer> make_vbnet_analyzer();

}  // namespace tessaron

// Grammar entry points, linked in statically.
extern "C" {
const TSLanguage* tree_sitter_c(void);
const TSLanguage* tree_sitter_cpp(void);
const TSLanguage* tree_sitter_c_sharp(void);
const TSLanguage* tree_sitter_go(void);
const TSLanguage* tree_sitter_java(void);
const TSLanguage* tree_sitter_javascript(void);
const TSLanguage* tree_sitter_python(void);
const TSLanguage* tree_sitter_rust(void);
const TSLanguage* tree_sitter_typescript(void);
const TSLanguage* tree_sitter_tsx(void);
}
