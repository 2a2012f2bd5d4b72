#pragma once
// The per-analysis model shared by the phases: the code graph, the symbol table,
// the namespace index, and what the parsing pass extracted from each source file.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dotnet/assembly.h"
#include "files.h"
#include "graph/code_graph.h"
#include "languages/mod.h"
#include "stop.h"

namespace tessaron {

struct SymbolTableEntry {
    std::string id;
    std::string name;
    std::string file;
    std::string kind;  // SymbolKind display word
    std::optional<std::string> language;
};

class SymbolTable {
public:
    void register_symbol(const Symbol& symbol);
    std::optional<std::string_view> lookup_in_file(std::string_view file, std::string_view name) const;
    const std::vector<SymbolTableEntry>& lookup_by_name(std::string_view name) const;

private:
    using Names = std::unordered_map<std::string, std::string, BuiltinHash, std::equal_to<>>;
    std::unordered_map<std::string, Names, BuiltinHash, std::equal_to<>> symbols_by_file_;
    std::unordered_map<std::string, std::vector<SymbolTableEntry>, BuiltinHash, std::equal_to<>> symbols_by_name_;
};

// What one parse of a source file yielded for the imports and calls phases. The
// records' own `file` members are left empty to save memory: `path` holds it.
struct FileFacts {
    std::string path;
    std::string extension;
    const LanguageAnalyzer* analyzer = nullptr;  // owned by the context's registry
    std::vector<ImportStatement> imports;
    std::vector<CallSite> calls;
};

// A file node the structure phase recorded, and the on-disk relative name it was found under.
struct SourceFile {
    NodeIndex node = 0;
    std::string disk_path;
};

// Called on the analysing thread with (files parsed so far, files to parse).
using FileProgress = std::function<void(std::uint64_t, std::uint64_t)>;

struct AnalysisContext {
    // Polled by the phases; see stop.h.
    const StopSignal* stop = nullptr;
    // Threads that parse and extract files; with a stop signal the calling thread only
    // merges their results and watches the signal, else a single thread is the calling one.
    unsigned threads = 1;
    // Optional report from the parsing pass, at most about ten times a second and at the end.
    FileProgress file_progress;
    CodeGraph graph;
    SymbolTable symbols;
    NamespaceIndex namespaces;
    // Built once per analysis; analyzers are stateless.
    LanguageRegistry registry;
    // The repository, opened by the structure phase; later reads go through it.
    RepoRoot root;
    // Every file node of the walk, in node order, with its on-disk name. Two on-disk
    // names with the same display path never merge: the first one met is kept.
    std::vector<SourceFile> files;
    // Filled by the parsing phase, in file node order: one entry per file it parsed.
    std::vector<FileFacts> parsed_files;
};

}  // namespace tessaron
