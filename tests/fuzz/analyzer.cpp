// Fuzzes one language analyzer: the input is a source file, parsed with the
// analyzer's grammar, then handed to the three extraction operations. Built once
// per language; TESSARON_FUZZ_ANALYZER names the factory. For analyzers with
// several grammars (TypeScript, TSX, JavaScript) the first input byte picks the
// file extension (byte modulo the number of extensions) and the rest is the source.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <tree_sitter/api.h>

#include "check.h"
#include "languages/mod.h"
#include "languages/walk.h"

using tessaron::fuzzing::require;

namespace {

// Creates the parser in a default member initializer and deletes it on every return path from the
// fuzz entry.
struct Parser {
    TSParser* parser = ts_parser_new();
    ~Parser() { ts_parser_delete(parser); }
};

// The pointer may be null, since a parse can fail, so the destructor checks it before deleting.
struct Tree {
    TSTree* tree;
    ~Tree() {
        if (tree) ts_tree_delete(tree);
    }
};

bool text_ok(std::string_view text) { return tessaron::is_valid_utf8(text); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Static, so the analyzer is built once and reused by every fuzz input. TESSARON_FUZZ_ANALYZER
    // names the factory chosen at build time.
    static const std::unique_ptr<tessaron::LanguageAnalyzer> analyzer = tessaron::TESSARON_FUZZ_ANALYZER();
    // A fixed path lets each extracted record's file be compared against it.
    static const std::string path = "src/fuzzed";
    std::string_view source = tessaron::fuzzing::as_text(data, size);
    const auto extensions = analyzer->extensions();
    std::string_view extension = extensions.front();
    // Only a second extension mapping to a different grammar spends a selector byte. For example,
    // with three extensions a first byte of 65 picks extensions[65 % 3], which is the third.
    // Otherwise the whole input is source.
    if (extensions.size() > 1 && analyzer->grammar_for_extension(extensions[1]) != analyzer->grammar()) {
        // Empty input cannot supply a selector byte.
        if (source.empty()) return 0;
        extension = extensions[static_cast<std::uint8_t>(source.front()) % extensions.size()];
        source.remove_prefix(1);
    }

    Parser parser;
    require(ts_parser_set_language(parser.parser, analyzer->grammar_for_extension(extension)), "grammar loads");
    // The tree-sitter API takes a 32-bit length.
    Tree tree{ts_parser_parse_string(parser.parser, nullptr, source.data(), static_cast<std::uint32_t>(source.size()))};
    if (!tree.tree) return 0;
    const TSNode root = ts_tree_root_node(tree.tree);

    // One line plus one per newline, so "a\nb" has 2 lines and "a\n" also counts 2.
    std::uint64_t lines = 1;
    for (char c : source) lines += c == '\n';

    for (const auto& symbol : analyzer->extract_symbols(root, source, path)) {
        require(symbol.file == path, "symbol file is the path given");
        require(symbol.line >= 1 && symbol.line <= lines, "symbol line within the file");
        require(text_ok(symbol.name), "symbol name is UTF-8");
        require(!symbol.parent || text_ok(*symbol.parent), "symbol parent is UTF-8");
        // The byte range is optional. When it is present it must satisfy first <= second <=
        // source.size().
        if (symbol.byte_range)
            require(symbol.byte_range->first <= symbol.byte_range->second && symbol.byte_range->second <= source.size(),
                    "symbol byte range within the file");
        if (symbol.parameters)
            for (const auto& [name, type] : *symbol.parameters)
                require(text_ok(name) && text_ok(type), "parameter texts are UTF-8");
    }
    for (const auto& import : analyzer->extract_imports(root, source, path)) {
        require(import.file == path, "import file is the path given");
        require(import.line >= 1 && import.line <= lines, "import line within the file");
        require(text_ok(import.statement) && text_ok(import.module), "import texts are UTF-8");
    }
    for (const auto& call : analyzer->extract_calls(root, source, path)) {
        require(call.file == path, "call file is the path given");
        require(call.line >= 1 && call.line <= lines, "call line within the file");
        require(text_ok(call.callee) && text_ok(call.caller), "call names are UTF-8");
        require(!call.receiver || text_ok(*call.receiver), "call receiver is UTF-8");
    }
    return 0;
}
