#pragma once
// The per-analysis model shared by the phases: the code graph, the symbol table,
// the namespace index, and what the parsing pass extracted from each source file.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "dotnet/assembly.h"
#include "files.h"
#include "graph/code_graph.h"
#include "incremental/fact_store.h"
#include "languages/mod.h"
#include "slot_index.h"
#include "stop.h"

namespace tessaron {

class ScriptModules;

using SymbolFileId = std::uint32_t;
using SymbolNameId = std::uint32_t;

// The texts view what the symbol table holds: they live as long as the table.
struct SymbolTableEntry {
    std::string_view id;
    std::string_view name;
    std::string_view file;
    std::string_view kind;  // SymbolKind display word
    std::optional<std::string_view> language;
    SymbolFileId file_id = 0;
    SymbolNameId name_id = 0;
    std::uint32_t serial = 0;  // registration order over the whole table, from 0
    // The declaration's bytes in its file, [start_byte, end_byte); empty when not known.
    std::uint32_t start_byte = 0;
    std::uint32_t end_byte = 0;
    // The first index after this entry's among its name's entries whose file differs (see
    // SymbolTable::skip_file); UINT32_MAX when none is known yet.
    std::uint32_t next_other = UINT32_MAX;
    bool member_function = false;  // Symbol::member_function
};

// A map from 64-bit keys to 32-bit values in one array (open addressing): no allocation per key.
class PairIndex {
public:
    void reserve(std::size_t keys);
    void insert_or_assign(std::uint64_t key, std::uint32_t value);
    const std::uint32_t* find(std::uint64_t key) const;

private:
    static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
    std::size_t slot_of(std::uint64_t key) const;
    void grow(std::size_t capacity);
    std::vector<std::pair<std::uint64_t, std::uint32_t>> slots_;
    std::size_t size_ = 0;
};

// Every registered symbol, by file and name and by name alone. File paths and names are
// interned: the id lookups below hash the text once, later lookups use small integers.
class SymbolTable {
public:
    SymbolTable() = default;
    // Entries view the table's own texts: a table moves, but is never copied.
    SymbolTable(SymbolTable&&) = default;
    SymbolTable& operator=(SymbolTable&&) = default;
    SymbolTable(const SymbolTable&) = delete;
    SymbolTable& operator=(const SymbolTable&) = delete;

    // Makes room for about this many symbols, of this many files.
    void reserve(std::size_t symbols, std::size_t files);
    void register_symbol(const Symbol& symbol) { register_symbol(symbol, name_hash(symbol.name)); }
    // The same with the hash of the symbol's name (name_hash).
    void register_symbol(const Symbol& symbol, std::size_t name_hash);
    static std::size_t name_hash(std::string_view name) noexcept { return std::hash<std::string_view>{}(name); }
    // Prepares the lookup of a name with this hash soon after (see SlotIndex::prefetch).
    void prefetch_name(std::size_t hash) const noexcept { name_index_.prefetch(hash); }
    std::optional<std::string_view> lookup_in_file(std::string_view file, std::string_view name) const;
    const std::vector<SymbolTableEntry>& lookup_by_name(std::string_view name) const;

    std::optional<SymbolFileId> file_id(std::string_view file) const;
    std::optional<SymbolNameId> name_id(std::string_view name) const;
    std::size_t file_count() const { return file_ids_.size(); }
    std::size_t symbol_count() const { return serials_; }
    std::size_t name_count() const { return names_.size(); }
    // The symbol of that name in that file registered last; null when none.
    const SymbolTableEntry* in_file(SymbolFileId file, SymbolNameId name) const;
    // The symbols of a name in registration order.
    const std::vector<SymbolTableEntry>& named(SymbolNameId name) const { return names_[name].entries; }
    // The first index at or after `index` among named(name) whose file is not `file`
    // (named(name).size() when none). Constant time while a file's symbols are registered
    // together, as the parsing pass does.
    std::size_t skip_file(SymbolNameId name, std::size_t index, SymbolFileId file) const;

private:
    struct Named {
        std::vector<SymbolTableEntry> entries;
        std::uint32_t run_start = 0;  // first index of the trailing run of one file
        std::string_view text;        // among the table's texts
        std::size_t hash = 0;
    };
    static std::uint64_t key(SymbolFileId file, SymbolNameId name) { return (std::uint64_t{file} << 32) | name; }
    // A copy of `text` among the table's texts.
    std::string_view keep(std::string_view text);

    // File paths and languages: the map's keys, which never move, are what entries view.
    std::unordered_map<std::string, SymbolFileId, BuiltinHash, std::equal_to<>> file_ids_;
    std::unordered_set<std::string, BuiltinHash, std::equal_to<>> languages_;
    std::vector<Named> names_;
    // Names by their text, over names_.
    SlotIndex name_index_;
    std::size_t name_slot(std::string_view name, std::size_t hash) const;
    void grow_names();
    // (file, name) -> index in names_[name].entries of the last symbol registered.
    PairIndex in_file_;
    // The symbol ids, one after the other in blocks that never move.
    std::vector<std::unique_ptr<char[]>> text_blocks_;
    char* text_free_ = nullptr;
    std::size_t text_left_ = 0;
    std::uint32_t serials_ = 0;
    std::string_view last_file_;  // the file of the symbol registered last, and its id
    SymbolFileId last_file_id_ = 0;
    std::optional<std::string_view> last_language_;  // the language of the symbol registered last
};

// What one parse of a source file yielded for the imports and calls phases. The
// records' own `file` members are left empty to save memory: `path` holds it.
struct FileFacts {
    std::string path;
    std::string extension;
    const LanguageAnalyzer* analyzer = nullptr;  // owned by the context's registry
    std::vector<ImportStatement> imports;
    std::vector<CallSite> calls;
    // Typed call resolution only (empty otherwise): what the file declares about types,
    // and the graph nodes of the file's symbols in extraction order (not kept across runs).
    TypeFacts types;
    std::vector<NodeIndex> symbol_nodes;
};

// A file node the structure phase recorded, and the on-disk relative name it was found under.
struct SourceFile {
    NodeIndex node = 0;
    std::string disk_path;
    FileStamp stamp;  // all zero when the walk could not stat it
};

// Called on the analysing thread with (files parsed so far, files to parse).
using FileProgress = std::function<void(std::uint64_t, std::uint64_t)>;

struct AnalysisContext {
    // Polled by the phases; see stop.h.
    const StopSignal* stop = nullptr;
    // Set by the processes phase when its work bounds cut the tracing short.
    bool tracing_capped = false;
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
    // The repository, opened by the structure phase; later reads go through it by
    // on-disk names, never following a link.
    RepoRoot root;
    // Contents read in place of the disk's (see SourceOverlay); may be null.
    const SourceOverlay* overlay = nullptr;
    // Every file node of the walk, in node order, with its on-disk name. Two on-disk
    // names with the same display path never merge: the first one met is kept.
    std::vector<SourceFile> files;
    // Filled by the parsing phase, in file node order: one entry per file it parsed.
    std::vector<FileFacts> parsed_files;
    // When facts are kept across runs: what an earlier run kept (may be null), and the
    // store the parsing phase fills with every file of this run.
    const FactStore* previous_facts = nullptr;
    FactStore* facts = nullptr;
    // When facts are kept: each walked file's entry in `facts` (in the order of `files`), set
    // as the parsing phase stores it; null for a file it did not store.
    std::vector<StoredFile*> stored_files;
    // When facts are kept across runs: the hash of what the communities and processes
    // phases read, the graph's size before them, and the records of an earlier run with
    // the same inputs (then added instead of running the phases).
    std::optional<std::uint64_t> clustering_inputs;
    // calls_inputs() of the run, when the calls phase hashed them, and the clustering shortcut
    // worked out from them (see clustering_shortcut).
    std::optional<std::uint64_t> calls_inputs;
    // The graph's node and edge counts before a calls phase that resolved the calls, for
    // keeping its edges once they are reported (see keep_resolved_calls).
    std::optional<std::pair<std::size_t, std::size_t>> resolved_calls_from;
    std::optional<std::uint64_t> clustering_shortcut;
    std::size_t clustering_first_node = 0;
    std::size_t clustering_first_edge = 0;
    const StoredClustering* reused_clustering = nullptr;
    // What a resolution phase is done with but need not free itself: freed with the symbol
    // table and the parsed files, after the calls are reported (in the background when the
    // run has a reclaimer).
    std::vector<std::shared_ptr<void>> resolution_leftovers;
    // Typed mode: how TypeScript and JavaScript specifiers name files, as the imports phase
    // read it, for the typed resolution.
    std::shared_ptr<const ScriptModules> script_modules;
    // Typed mode: the call sites of each file whose calls are resolved, by path (for the
    // coverage figures of the document's stats).
    std::unordered_map<std::string, std::uint64_t> call_sites;
    // When the structure phase started its walk (file system clock).
    std::int64_t walk_started_ns = 0;
};

}  // namespace tessaron
