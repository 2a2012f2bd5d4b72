// Go: package-level declarations, import declarations and call expressions.
#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "languages/builtins.h"
#include "languages/imports.h"
#include "languages/go/resolution.h"
#include "languages/go/type_facts.h"
#include "languages/mod.h"
#include "languages/walk.h"

namespace tessaron {
namespace {

constexpr std::string_view kLanguage = "Go";

// Upper-case letters (general category Lu, Unicode 15.0) as runs of code points from
// lo to hi taking every stride-th one.
struct UpperRun {
    // Inclusive bounds: with stride 2, the members are lo, lo+2, lo+4 and so on, up to hi.
    char32_t lo, hi;
    std::uint8_t stride;
};

bool is_upper_case_letter(char32_t c) {
    static constexpr UpperRun runs[] = {
        {0x0041, 0x005A, 1}, {0x00C0, 0x00D6, 1}, {0x00D8, 0x00DE, 1}, {0x0100, 0x0136, 2},
        {0x0139, 0x0147, 2}, {0x014A, 0x0178, 2}, {0x0179, 0x017D, 2}, {0x0181, 0x0182, 1},
        {0x0184, 0x0186, 2}, {0x0187, 0x0189, 2}, {0x018A, 0x018B, 1}, {0x018E, 0x0191, 1},
        {0x0193, 0x0194, 1}, {0x0196, 0x0198, 1}, {0x019C, 0x019D, 1}, {0x019F, 0x01A0, 1},
        {0x01A2, 0x01A6, 2}, {0x01A7, 0x01A9, 2}, {0x01AC, 0x01AE, 2}, {0x01AF, 0x01B1, 2},
        {0x01B2, 0x01B3, 1}, {0x01B5, 0x01B7, 2}, {0x01B8, 0x01B8, 1}, {0x01BC, 0x01BC, 1},
        {0x01C4, 0x01C4, 1}, {0x01C7, 0x01C7, 1}, {0x01CA, 0x01CA, 1}, {0x01CD, 0x01DB, 2},
        {0x01DE, 0x01EE, 2}, {0x01F1, 0x01F1, 1}, {0x01F4, 0x01F6, 2}, {0x01F7, 0x01F8, 1},
        {0x01FA, 0x0232, 2}, {0x023A, 0x023B, 1}, {0x023D, 0x023E, 1}, {0x0241, 0x0243, 2},
        {0x0244, 0x0246, 1}, {0x0248, 0x024E, 2}, {0x0370, 0x0372, 2}, {0x0376, 0x0376, 1},
        {0x037F, 0x037F, 1}, {0x0386, 0x0388, 2}, {0x0389, 0x038A, 1}, {0x038C, 0x038E, 2},
        {0x038F, 0x0391, 2}, {0x0392, 0x03A1, 1}, {0x03A3, 0x03AB, 1}, {0x03CF, 0x03CF, 1},
        {0x03D2, 0x03D4, 1}, {0x03D8, 0x03EE, 2}, {0x03F4, 0x03F4, 1}, {0x03F7, 0x03F9, 2},
        {0x03FA, 0x03FA, 1}, {0x03FD, 0x042F, 1}, {0x0460, 0x0480, 2}, {0x048A, 0x04C0, 2},
        {0x04C1, 0x04CD, 2}, {0x04D0, 0x052E, 2}, {0x0531, 0x0556, 1}, {0x10A0, 0x10C5, 1},
        {0x10C7, 0x10C7, 1}, {0x10CD, 0x10CD, 1}, {0x13A0, 0x13F5, 1}, {0x1C90, 0x1CBA, 1},
        {0x1CBD, 0x1CBF, 1}, {0x1E00, 0x1E94, 2}, {0x1E9E, 0x1EFE, 2}, {0x1F08, 0x1F0F, 1},
        {0x1F18, 0x1F1D, 1}, {0x1F28, 0x1F2F, 1}, {0x1F38, 0x1F3F, 1}, {0x1F48, 0x1F4D, 1},
        {0x1F59, 0x1F5F, 2}, {0x1F68, 0x1F6F, 1}, {0x1FB8, 0x1FBB, 1}, {0x1FC8, 0x1FCB, 1},
        {0x1FD8, 0x1FDB, 1}, {0x1FE8, 0x1FEC, 1}, {0x1FF8, 0x1FFB, 1}, {0x2102, 0x2102, 1},
        {0x2107, 0x2107, 1}, {0x210B, 0x210D, 1}, {0x2110, 0x2112, 1}, {0x2115, 0x2115, 1},
        {0x2119, 0x211D, 1}, {0x2124, 0x212A, 2}, {0x212B, 0x212D, 1}, {0x2130, 0x2133, 1},
        {0x213E, 0x213F, 1}, {0x2145, 0x2145, 1}, {0x2183, 0x2183, 1}, {0x2C00, 0x2C2F, 1},
        {0x2C60, 0x2C62, 2}, {0x2C63, 0x2C64, 1}, {0x2C67, 0x2C6D, 2}, {0x2C6E, 0x2C70, 1},
        {0x2C72, 0x2C72, 1}, {0x2C75, 0x2C75, 1}, {0x2C7E, 0x2C80, 1}, {0x2C82, 0x2CE2, 2},
        {0x2CEB, 0x2CED, 2}, {0x2CF2, 0x2CF2, 1}, {0xA640, 0xA66C, 2}, {0xA680, 0xA69A, 2},
        {0xA722, 0xA72E, 2}, {0xA732, 0xA76E, 2}, {0xA779, 0xA77D, 2}, {0xA77E, 0xA786, 2},
        {0xA78B, 0xA78D, 2}, {0xA790, 0xA792, 2}, {0xA796, 0xA7AA, 2}, {0xA7AB, 0xA7AE, 1},
        {0xA7B0, 0xA7B4, 1}, {0xA7B6, 0xA7C4, 2}, {0xA7C5, 0xA7C7, 1}, {0xA7C9, 0xA7C9, 1},
        {0xA7D0, 0xA7D0, 1}, {0xA7D6, 0xA7D8, 2}, {0xA7F5, 0xA7F5, 1}, {0xFF21, 0xFF3A, 1},
        {0x10400, 0x10427, 1}, {0x104B0, 0x104D3, 1}, {0x10570, 0x1057A, 1}, {0x1057C, 0x1058A, 1},
        {0x1058C, 0x10592, 1}, {0x10594, 0x10595, 1}, {0x10C80, 0x10CB2, 1}, {0x118A0, 0x118BF, 1},
        {0x16E40, 0x16E5F, 1}, {0x1D400, 0x1D419, 1}, {0x1D434, 0x1D44D, 1}, {0x1D468, 0x1D481, 1},
        {0x1D49C, 0x1D49E, 2}, {0x1D49F, 0x1D49F, 1}, {0x1D4A2, 0x1D4A2, 1}, {0x1D4A5, 0x1D4A6, 1},
        {0x1D4A9, 0x1D4AC, 1}, {0x1D4AE, 0x1D4B5, 1}, {0x1D4D0, 0x1D4E9, 1}, {0x1D504, 0x1D505, 1},
        {0x1D507, 0x1D50A, 1}, {0x1D50D, 0x1D514, 1}, {0x1D516, 0x1D51C, 1}, {0x1D538, 0x1D539, 1},
        {0x1D53B, 0x1D53E, 1}, {0x1D540, 0x1D544, 1}, {0x1D546, 0x1D546, 1}, {0x1D54A, 0x1D550, 1},
        {0x1D56C, 0x1D585, 1}, {0x1D5A0, 0x1D5B9, 1}, {0x1D5D4, 0x1D5ED, 1}, {0x1D608, 0x1D621, 1},
        {0x1D63C, 0x1D655, 1}, {0x1D670, 0x1D689, 1}, {0x1D6A8, 0x1D6C0, 1}, {0x1D6E2, 0x1D6FA, 1},
        {0x1D71C, 0x1D734, 1}, {0x1D756, 0x1D76E, 1}, {0x1D790, 0x1D7A8, 1}, {0x1D7CA, 0x1D7CA, 1},
        {0x1E900, 0x1E921, 1},
    };
    // Finds the first run whose lo is above c; the run just before it is the only one that can
    // hold c, which needs the table sorted by lo. For example, 0x0101 lands on {0x0100, 0x0136, 2}
    // and is rejected because (0x0101 - 0x0100) % 2 is 1, while 0x0102 passes.
    const auto* it = std::upper_bound(std::begin(runs), std::end(runs), c,
                                      [](char32_t v, const UpperRun& r) { return v < r.lo; });
    // c lies below the first run's lo, so no run can contain it.
    if (it == std::begin(runs)) return false;
    --it;
    return c <= it->hi && (c - it->lo) % it->stride == 0;
}

// Go's export rule: the name begins with an upper-case letter. `name` is valid UTF-8.
bool is_exported_name(std::string_view name) {
    if (name.empty()) return false;
    const auto* s = reinterpret_cast<const unsigned char*>(name.data());
    char32_t c = s[0];
    std::size_t len = 1;
    if (c >= 0xF0) { c &= 0x07; len = 4; }
    else if (c >= 0xE0) { c &= 0x0F; len = 3; }
    else if (c >= 0xC0) { c &= 0x1F; len = 2; }
    // A multi-byte lead with too few bytes left in the name counts as not exported instead of
    // reading past the end.
    if (len > name.size()) return false;
    // Each continuation byte adds its low 6 bits. For example, 0xC3 0x80 gives (0x03 << 6) | 0x00
    // = 0xC0.
    for (std::size_t i = 1; i < len; ++i) c = (c << 6) | (s[i] & 0x3F);
    return is_upper_case_letter(c);
}

// The visibility and the exported flag both follow Go's capitalization rule, so a lower-case name
// is recorded as private and not exported.
void add_symbol(SymbolSink& sink, TSNode node, std::string_view name, SymbolKind kind) {
    const bool exported = is_exported_name(name);
    sink.add(node, name, kind, exported ? Visibility::Public : Visibility::Private, exported, std::nullopt);
}

// A struct_type child is checked before an interface_type child. Any other type spec, such as a
// function, map or named type, is recorded as TypeAlias.
SymbolKind type_spec_kind(TSNode type_spec) {
    if (first_child_of_kind(type_spec, "struct_type")) return SymbolKind::Struct;
    if (first_child_of_kind(type_spec, "interface_type")) return SymbolKind::Interface;
    return SymbolKind::TypeAlias;
}

// The path of an import: the content of an interpreted string literal, without quotes.
std::optional<std::string_view> import_path(TSNode literal, std::string_view source) {
    // Only double-quoted paths are read. A literal whose content is not readable yields no path,
    // and emit then skips that import.
    return readable_child_text(literal, {"interpreted_string_literal_content"}, source);
}

std::optional<CallTarget> call_target(TSNode call, std::string_view source) {
    // Child 0 of a call_expression is the expression being called.
    const TSNode function = ts_node_child(call, 0);
    if (ts_node_is_null(function)) return std::nullopt;
    if (is_kind(function, "identifier")) return CallTarget{node_text(function, source), std::nullopt};
    // For `pkg.F()` or `x.M()`, the operand and the field name are split into receiver and callee
    // by the shared helper.
    if (is_kind(function, "selector_expression"))
        return qualified_call_target(function, {"identifier", "field_identifier"}, source);
    return std::nullopt;  // a function literal called in place, an index expression, ...
}

class Analyzer final : public LanguageAnalyzer {
public:
    std::span<const std::string_view> extensions() const override {
        static constexpr std::string_view exts[] = {"go"};
        return exts;
    }
    std::string_view language_name() const override { return kLanguage; }
    const TSLanguage* grammar() const override { return tree_sitter_go(); }

    // Only the root's direct children are visited, so only package-level declarations become
    // symbols; var declarations add none.
    std::vector<Symbol> extract_symbols(TSNode root, std::string_view source, std::string_view path) const override {
        SymbolSink sink(path, kLanguage);
        for_each_child(root, [&](TSNode node) {
            if (is_kind(node, "function_declaration")) {
                if (const auto name = readable_child_text(node, {"identifier"}, source))
                    add_symbol(sink, node, *name, SymbolKind::Function);
            } else if (is_kind(node, "method_declaration")) {
                // Methods are not linked to their receiver type.
                if (const auto name = readable_child_text(node, {"field_identifier"}, source))
                    add_symbol(sink, node, *name, SymbolKind::Method);
            } else if (is_kind(node, "type_declaration")) {
                // Each spec of a grouped `type ( ... )` declaration is handled on its own, and its
                // symbol is anchored at the spec node instead of the declaration.
                for_each_child(node, [&](TSNode type_spec) {
                    if (!is_kind(type_spec, "type_spec")) return;  // type A = B declares no symbol
                    if (const auto name = readable_child_text(type_spec, {"type_identifier"}, source))
                        add_symbol(sink, type_spec, *name, type_spec_kind(type_spec));
                });
            } else if (is_kind(node, "const_declaration")) {
                // Each spec of a grouped `const ( ... )` block yields at most one symbol.
                for_each_child(node, [&](TSNode const_spec_node) {
                    if (!is_kind(const_spec_node, "const_spec")) return;
                    // Of several names in one constant declaration only the first declares a symbol.
                    if (const auto name = readable_child_text(const_spec_node, {"identifier"}, source))
                        add_symbol(sink, const_spec_node, *name, SymbolKind::Constant);
                });
            }
        });
        return sink.take();
    }

    std::vector<ImportStatement> extract_imports(TSNode root, std::string_view source,
                                                 std::string_view path) const override {
        std::vector<ImportStatement> out;
        // The statement is rebuilt from the path, so aliased and blank imports read as plain ones.
        auto emit = [&](TSNode literal, TSNode at) {
            const auto module = import_path(literal, source);
            if (!module) return;
            ImportStatement s;
            s.file = std::string(path);
            // This exact `import "path"` form is what GoRules::index_declarations strips back to
            // the path, so the two must stay in step.
            s.statement = "import \"" + std::string(*module) + "\"";
            s.module = std::string(*module);
            s.line = line_of(at);
            out.push_back(std::move(s));
        };
        auto add_import_spec = [&](TSNode node) {
            if (const auto literal = first_child_of_kind(node, "interpreted_string_literal")) emit(*literal, node);
        };
        // Only package-level import declarations are read. A declaration holds a single spec, a
        // bare literal, or a parenthesized spec list, and each is handled here.
        for_each_child(root, [&](TSNode node) {
            if (!is_kind(node, "import_declaration")) return;
            for_each_child(node, [&](TSNode child) {
                if (is_kind(child, "import_spec")) {
                    add_import_spec(child);
                } else if (is_kind(child, "interpreted_string_literal")) {
                    emit(child, child);
                } else if (is_kind(child, "import_spec_list")) {
                    for_each_child(child, [&](TSNode inner) {
                        if (is_kind(inner, "import_spec")) add_import_spec(inner);
                    });
                }
            });
        });
        return out;
    }

    std::vector<CallSite> extract_calls(TSNode root, std::string_view source, std::string_view path) const override {
        const BuiltinSet& builtins = go_builtin_calls();
        std::vector<CallSite> out;
        // Function literals do not decide: calls in a closure belong to the enclosing function.
        auto decide = [&](TSNode node) {
            std::string_view name_kind;
            if (is_kind(node, "function_declaration")) name_kind = "identifier";
            else if (is_kind(node, "method_declaration")) name_kind = "field_identifier";
            else return CallerDecision::inherit();
            const auto name = readable_child_text(node, {name_kind}, source);
            // A declaration whose name cannot be read sends its calls to the module instead of
            // dropping them.
            return name ? CallerDecision::named(*name) : CallerDecision::module();
        };
        // call_kinds_ gives the walk the only node kinds that decide and visit look at.
        walk_with_caller(root, decide, [&](TSNode node, std::string_view caller) {
            if (!is_kind(node, "call_expression")) return;
            const auto t = readable_call_target(call_target(node, source));
            // Calls with unreadable targets and calls to Go built-ins are dropped. The receiver
            // and callee are matched with "." as the separator.
            if (!t || is_builtin_call(builtins, t->callee, t->receiver, ".")) return;
            out.push_back(make_call_site(path, caller, *t, node));
        }, call_kinds_.of(root));
        return out;
    }

    const BuiltinSet& builtin_calls() const override { return go_builtin_calls(); }
    // A package's files, listed once for all its importers.
    void resolve_import(ImportLookup& lookup, std::string_view /*file*/, const ImportStatement& import,
                        std::vector<std::string>& out) const override {
        if (const std::vector<std::string>* files = lookup.go_package_files(import.module))
            out.insert(out.end(), files->begin(), files->end());
    }

    bool has_type_facts() const override { return true; }
    // The typed resolution for Go is done by GoRules in go/resolution.cpp, which also reads the
    // import statements written by extract_imports.
    ResolutionRulesFactory resolution_rules() const override { return &make_go_rules; }
    void extract_type_facts(TSNode root, std::string_view source, std::span<const Symbol> symbols,
                            TypeFacts& out) const override {
        extract_go_type_facts(root, source, symbols, out);
    }

private:
    // The kinds the call walk's decide and visit look at.
    const GrammarKinds call_kinds_{{tree_sitter_go()},
                                   {"function_declaration", "method_declaration", "call_expression"}};
};

}  // namespace

// Each call returns a new analyzer, whose only state is the fixed call_kinds_ table.
std::unique_ptr<LanguageAnalyzer> make_go_analyzer() { return std::make_unique<Analyzer>(); }

}  // namespace tessaron
