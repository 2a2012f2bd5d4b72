// The parse-only limit for the benchmark: walks the repository as the engine does, then
// for every source file reads it, parses it once and visits every node of the tree with
// one cursor, on one thread. Prints the files, bytes and nodes seen.
//
//     parse_only REPO [MAX_FILE_SIZE] [--extract]
//
// With --extract, each file's analyzer also extracts its symbols, imports and calls from
// the tree, which isolates the extractors' cost from the rest of the engine.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include <tree_sitter/api.h>

#include "config.h"
#include "context.h"
#include "phases/structure.h"

using namespace tessaron;

namespace {

// Visits every node with one cursor, reading each node's kind as any extractor must.
std::uint64_t count_nodes(TSNode root, std::uint64_t& kinds) {
    std::uint64_t nodes = 0;
    TSTreeCursor cursor = ts_tree_cursor_new(root);
    for (;;) {
        ++nodes;
        kinds += ts_node_symbol(ts_tree_cursor_current_node(&cursor));
        if (ts_tree_cursor_goto_first_child(&cursor)) continue;
        for (;;) {
            if (ts_tree_cursor_goto_next_sibling(&cursor)) break;
            if (!ts_tree_cursor_goto_parent(&cursor)) {
                ts_tree_cursor_delete(&cursor);
                return nodes;
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool extract = false;
    if (argc >= 3 && std::string_view(argv[argc - 1]) == "--extract") {
        extract = true;
        --argc;
    }
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: parse_only REPO [MAX_FILE_SIZE] [--extract]\n");
        return 2;
    }
    AnalysisConfig config;
    config.repo_path = argv[1];
    if (argc == 3) config.max_file_size = std::strtoull(argv[2], nullptr, 10);
    std::uint64_t extracted = 0;
    AnalysisContext context;
    if (auto error = run_structure_phase(config, context)) {
        std::fprintf(stderr, "parse_only: the walk failed\n");
        return 1;
    }
    std::unordered_map<const TSLanguage*, TSParser*> parsers;
    std::string bytes;
    std::uint64_t files = 0, size = 0, nodes = 0, kinds = 0;
    for (const SourceFile& source : context.files) {
        const auto& file = std::get<FileNode>(context.graph.node(source.node));
        const std::string_view extension = file_extension(file.path);
        const LanguageAnalyzer* analyzer = context.registry.analyzer_for_extension(extension);
        if (!analyzer) continue;
        const TSLanguage* language = analyzer->grammar_for_extension(extension);
        if (!language || !context.root.read(source.disk_path, config.max_file_size, bytes)) continue;
        if (bytes.size() > UINT32_MAX) continue;
        TSParser*& parser = parsers[language];
        if (!parser) {
            parser = ts_parser_new();
            ts_parser_set_language(parser, language);
        }
        TSTree* tree = ts_parser_parse_string(parser, nullptr, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        if (!tree) continue;
        ++files;
        size += bytes.size();
        const TSNode root = ts_tree_root_node(tree);
        if (extract) {
            extracted += analyzer->extract_symbols(root, bytes, file.path).size();
            extracted += analyzer->extract_imports(root, bytes, file.path).size();
            extracted += analyzer->extract_calls(root, bytes, file.path).size();
        } else {
            nodes += count_nodes(root, kinds);
        }
        ts_tree_delete(tree);
    }
    for (auto& [language, parser] : parsers) ts_parser_delete(parser);
    std::printf("files %llu bytes %llu nodes %llu (kind sum %llu)\n", static_cast<unsigned long long>(files),
                static_cast<unsigned long long>(size), static_cast<unsigned long long>(nodes),
                static_cast<unsigned long long>(kinds));
    if (extract) std::printf("records %llu\n", static_cast<unsigned long long>(extracted));
    return 0;
}
