#include "phases/parsing.h"

#include <unordered_map>
#include <unordered_set>

#include "files.h"
#include "languages/walk.h"
#include "text.h"

namespace tessaron {

namespace {

// One parser per language for the whole pass, made when the language is first met.
class Parsers {
public:
    Parsers() = default;
    ~Parsers() {
        for (auto& [language, parser] : parsers_) ts_parser_delete(parser);
    }
    Parsers(const Parsers&) = delete;
    Parsers& operator=(const Parsers&) = delete;
    TSTree* parse(const TSLanguage* language, std::string_view source) {
        if (!language || source.size() > UINT32_MAX) return nullptr;
        auto it = parsers_.find(language);
        if (it == parsers_.end()) {
            TSParser* parser = ts_parser_new();
            if (!ts_parser_set_language(parser, language)) {
                ts_parser_delete(parser);
                return nullptr;
            }
            it = parsers_.emplace(language, parser).first;
        }
        return ts_parser_parse_string(it->second, nullptr, source.data(), static_cast<std::uint32_t>(source.size()));
    }

private:
    std::unordered_map<const TSLanguage*, TSParser*> parsers_;
};

struct TreeGuard {
    TSTree* tree;
    ~TreeGuard() {
        if (tree) ts_tree_delete(tree);
    }
};

}  // namespace

PhaseResult run_parsing_phase(const AnalysisConfig& config, AnalysisContext& context) {
    CodeGraph& graph = context.graph;
    std::unordered_set<std::string> seen_ids;
    Parsers parsers;
    std::string bytes;

    for (const SourceFile& source : context.files) {
        const FileNode file = std::get<FileNode>(graph.node(source.node));
        const std::string_view extension = file_extension(file.path);
        const LanguageAnalyzer* analyzer = context.registry.analyzer_for_extension(extension);
        if (!analyzer) continue;
        // A file that vanished, turned unreadable or grew past the size limit since the walk is skipped.
        if (!context.root.read(source.disk_path, config.max_file_size, bytes)) continue;
        if (is_valid_utf8(bytes)) graph.set_file_lines(source.node, count_lines(bytes));
        TreeGuard tree{parsers.parse(analyzer->grammar_for_extension(extension), bytes)};
        if (!tree.tree) continue;
        const TSNode root = ts_tree_root_node(tree.tree);

        std::vector<Symbol> found = analyzer->extract_symbols(root, bytes, file.path);
        for (Symbol& symbol : found) {
            std::string base = file.path;
            base.push_back(':');
            if (symbol.parent) base.append(*symbol.parent).push_back('.');
            base.append(symbol.name);
            std::string candidate = base;
            for (std::uint64_t n = 1; seen_ids.contains(candidate); ++n) candidate = base + "_" + std::to_string(n);
            seen_ids.insert(candidate);
            symbol.id = std::move(candidate);
        }
        for (const Symbol& symbol : found) {
            graph.add_symbol(SymbolNode{symbol.id, symbol.name, std::string(display(symbol.kind)), symbol.file,
                                        std::string(display(symbol.visibility)), symbol.parent, symbol.language,
                                        symbol.parameters, symbol.line, symbol.exported});
            context.symbols.register_symbol(symbol);
            if (symbol.kind == SymbolKind::Namespace) context.namespaces.record_declaration(symbol.name, symbol.file);
        }

        // Imports and call sites are extracted from the same tree and kept for the later phases.
        FileFacts facts{file.path, std::string(extension), analyzer,
                        analyzer->extract_imports(root, bytes, file.path),
                        analyzer->extract_calls(root, bytes, file.path)};
        for (auto& i : facts.imports) std::string().swap(i.file);
        for (auto& c : facts.calls) std::string().swap(c.file);
        facts.imports.shrink_to_fit();
        facts.calls.shrink_to_fit();
        context.parsed_files.push_back(std::move(facts));
    }
    return std::nullopt;
}

}  // namespace tessaron
