#pragma once
// What the parsing pass extracted from each file, kept from one analysis of a repository to
// the next: a later run reads only the files whose stamp (size, times, inode) changed, and
// parses only those whose contents changed; everything else is taken from here.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "graph/code_graph.h"
#include "incremental/graph_delta.h"
#include "languages/mod.h"

namespace tessaron {

// What the parsing pass extracted from one file; a pure function of its path and contents.
struct FileExtraction {
    bool read = false;    // the file could be read
    bool parsed = false;  // its grammar parsed it
    std::optional<std::uint64_t> lines;  // counted when the text is valid UTF-8
    std::vector<Symbol> symbols;
    std::vector<ImportStatement> imports;
    std::vector<CallSite> calls;
    bool typed = false;  // extracted for the typed call resolution: `types` instead of `calls`
    TypeFacts types;
};

// What the file system says of a file when the walk meets it.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    std::uint64_t inode = 0;
    std::uint64_t device = 0;
    bool operator==(const FileStamp&) const = default;
};

using ContentHash = std::uint64_t;

// The bytes of the HMAC-SHA256 that ends a cache file.
inline constexpr std::size_t kCacheTagBytes = 32;
// A cache file larger than this is authenticated before it is read whole.
inline constexpr std::uint64_t kStreamedCacheBytes = std::uint64_t{64} << 20;

// A 64-bit hash of a file's bytes; the same bytes give the same hash on every run and machine.
ContentHash hash_content(std::string_view bytes);

// The current time on the file system's clock, in nanoseconds since the epoch.
std::int64_t file_clock_now_ns();

struct StoredFile {
    std::string path;                // display path
    FileStamp stamp;                 // taken by the walk of the run that stored it
    std::int64_t walked_ns = 0;      // when that walk started
    ContentHash hash = 0;            // of the contents that run read
    // The extraction, encoded (see fact_codec.h); null for a file no analyzer reads.
    std::shared_ptr<const std::string> facts;
    // resolution_facts_hash(*facts) once worked out (see calls_reuse.h); 0 while not known.
    ContentHash resolution_hash = 0;
};

// Paths added, modified and removed between two stores, each list sorted.
struct FileChanges {
    std::vector<std::string> added;
    std::vector<std::string> modified;
    std::vector<std::string> removed;
};

// What the communities and processes phases added to a graph whose inputs (the symbol
// nodes, the call edges and the settings those phases read) hash to `inputs`: a later
// run whose inputs hash the same adds these records instead of clustering again.
struct StoredClustering {
    std::uint64_t inputs = 0;
    std::vector<CommunityRecord> communities;  // in the order they were added
    std::vector<ProcessRecord> processes;
    bool tracing_capped = false;
    // clustering_shortcut() of the run that stored the records (see clustering_reuse.h), when it
    // hashed its calls inputs; 0 when not known.
    std::uint64_t shortcut = 0;
};

// The call edges the calls phase added to a graph whose inputs (see calls_inputs) hash to
// `inputs`: a later run whose inputs hash the same adds these edges instead of resolving again.
// An edge names its ends by node index and its grade by its place in kCallGrades (phases/call_grades.h).
struct StoredCall {
    NodeIndex from = 0;
    NodeIndex to = 0;
    std::uint8_t grade = 0;
    std::uint64_t line = 0;
};
struct StoredCalls {
    std::uint64_t inputs = 0;
    std::vector<StoredCall> edges;  // in the order they were added
};

// How large the model of the run that filled the store grew: a later run makes room for as much
// at once.
struct ModelSizes {
    std::size_t nodes = 0;
    std::size_t edges = 0;
    std::size_t symbols = 0;       // in the symbol table
    std::size_t symbol_files = 0;  // files with symbols in the symbol table
};

// The stored files of one repository, by on-disk relative name.
class FactStore {
public:
    const StoredFile* find(std::string_view disk_path) const;
    StoredFile* find(std::string_view disk_path);
    StoredFile& put(std::string disk_path, StoredFile file);
    void reserve(std::size_t files) { files_.reserve(files); }
    std::size_t size() const { return files_.size(); }
    bool empty() const { return files_.empty(); }
    // Calls `visit(file)` for every stored file, in no particular order.
    template <class Visit>
    void for_each_file(Visit&& visit) const {
        for (const auto& entry : files_) visit(entry.second);
    }

    // Whether a file whose walk gave `stamp` still has the stored contents, without
    // reading it: the stamps are equal, and the file was last written well before
    // the stored walk (a write within the same clock tick as that walk would leave
    // the stamp as it was).
    static bool unchanged(const StoredFile& stored, const FileStamp& stamp);

    // The clustering of the run that filled the store, when it ran both phases (or took
    // them from the store before).
    const std::optional<StoredClustering>& clustering() const { return clustering_; }
    void set_clustering(StoredClustering clustering) { clustering_ = std::move(clustering); }

    // The call edges of the run that filled the store, when it resolved them (or took them
    // from the store before).
    const std::optional<StoredCalls>& calls() const { return calls_; }
    void set_calls(StoredCalls calls) { calls_ = std::move(calls); }

    // The symbols and calls of the run that filled the store, when it was asked to keep them
    // (held in memory only: a cache file does not carry them).
    const std::optional<GraphDigest>& digest() const { return digest_; }
    void set_digest(GraphDigest digest) { digest_ = std::move(digest); }

    // The sizes of the model of the run that filled the store.
    const ModelSizes& model_sizes() const { return model_sizes_; }
    ModelSizes& model_sizes() { return model_sizes_; }

    // Copies what the store holds anew. A run allocates it among its model's records; once the
    // model is freed it would keep much of that memory from going back to the system, scattered
    // as it is. The files' encoded facts are copied (one after the other) only after many files
    // parsed: the others are those of an earlier store, laid out already.
    void compact();
    // How many files the run that filled the store read and parsed itself.
    std::size_t parsed_files() const { return parsed_files_; }
    void set_parsed_files(std::size_t count) { parsed_files_ = count; }

    // What changed from `previous` to this store, by display path.
    FileChanges changes_since(const FactStore& previous) const;
    // Whether a cache file of this store would hold what one of `previous` holds, but for when
    // the files' walks started: the same files with the same stamps, hashes and facts, and the
    // same clustering and calls. A run that changed nothing need not write its cache again.
    bool same_content_as(const FactStore& previous) const;

    // The store as bytes, files in byte order of their names, then the clustering, the calls and
    // the model's sizes, for a cache file: format version, engine version and `repository`
    // ahead, at the end an HMAC-SHA256 of all before it under `key` (kCacheTagBytes).
    std::string serialize(std::string_view repository, std::string_view key) const;
    // Replaces the store by what `bytes` holds. Nothing is taken from bytes that are
    // truncated, damaged, of another format or engine version, of another repository, or
    // whose HMAC under `key` does not match (made with another key, or altered): the store is
    // left empty and the reason returned. No count in the bytes makes room for more items than
    // the bytes left could hold.
    std::optional<std::string> deserialize(std::string_view bytes, std::string_view repository,
                                           std::string_view key);
    // deserialize() of the regular file open at `fd`, read whole. One larger than
    // kStreamedCacheBytes is authenticated in a pass that holds a part of it at a time before
    // it is held whole.
    std::optional<std::string> read_file(int fd, std::string_view repository, std::string_view key);

private:
    // Takes what the body of an authenticated cache file (all but its tag) holds.
    std::optional<std::string> take(std::string_view body);

    std::unordered_map<std::string, StoredFile, BuiltinHash, std::equal_to<>> files_;
    std::optional<StoredClustering> clustering_;
    std::optional<StoredCalls> calls_;
    std::optional<GraphDigest> digest_;
    ModelSizes model_sizes_;
    std::size_t parsed_files_ = 0;
};

}  // namespace tessaron
