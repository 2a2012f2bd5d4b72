// The fact store: which stamps are trusted, what changed between two runs, the cache
// file's form (and its refusal of damaged or foreign bytes), and a run that takes the
// kept facts of unchanged files instead of reading them, and the reuse of the call edges
// and of the clustering when what they are made from did not change.

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <variant>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "config.h"
#include "incremental/calls_reuse.h"
#include "incremental/clustering_reuse.h"
#include "incremental/fact_codec.h"
#include "incremental/fact_store.h"
#include "incremental/sha256.h"
#include "memory.h"
#include "output.h"
#include "pipeline.h"
#include "temp_repo.h"

namespace tessaron {
namespace {

// The largest single allocation since tracking began (see largest_allocation).
std::atomic<bool> tracking_allocations{false};
// Raised by operator new while tracking_allocations is set, and reset and read by
// largest_allocation. The compare-exchange loop only ever raises it, so concurrent allocations
// never lower it.
std::atomic<std::size_t> largest_allocated{0};

}  // namespace
}  // namespace tessaron

// Replaces the global allocator for the whole test binary so allocation sizes can be observed.
// compare_exchange_weak refreshes seen when it fails, whether through a race or spuriously, so the
// loop ends once the stored value is at least size. A zero-byte request asks malloc for one byte
// so that success gives a non-null pointer, and a null from malloc becomes bad_alloc, as operator
// new requires.
void* operator new(std::size_t size) {
    if (tessaron::tracking_allocations.load(std::memory_order_relaxed)) {
        std::size_t seen = tessaron::largest_allocated.load(std::memory_order_relaxed);
        while (size > seen && !tessaron::largest_allocated.compare_exchange_weak(seen, size)) {
        }
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
// The nothrow form goes through the tracked operator new, so its allocations are counted too, and
// it turns bad_alloc into nullptr.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
// Memory from malloc must go back through free, so the sized and nothrow forms of delete are
// replaced as well.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

namespace tessaron {
namespace {

namespace fs = std::filesystem;

// Nanoseconds per second, the unit of the stamp fields and of walked_ns.
constexpr std::int64_t kSecond = 1'000'000'000;

// The key cache files are authenticated with in these tests, and the reason a file made (or
// altered) without it is refused.
constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";
// deserialize and read_file return exactly this text when a file's tag does not match the key.
constexpr std::string_view kForged = "damaged or not written by this user (its HMAC does not match the user's key)";

// The stamp is taken at 100 s and the walk at 200 s, far enough apart for the stamp to be trusted.
// The stamp fields are, in order, size, mtime, ctime, inode and device, as the next test varies
// them one by one.
StoredFile stored(std::string path, ContentHash hash, std::shared_ptr<const std::string> facts = {}) {
    StoredFile file;
    file.path = std::move(path);
    file.stamp = FileStamp{10, 100 * kSecond, 100 * kSecond, 7, 1};
    file.walked_ns = 200 * kSecond;
    file.hash = hash;
    file.facts = std::move(facts);
    return file;
}

// unchanged requires every stamp field to match. A default FileStamp, as for a file never stat'ed,
// does not match the stored one.
TEST(FactStore, TrustsOnlyEqualStampsWrittenWellBeforeTheWalk) {
    const StoredFile file = stored("a.go", 1);
    struct Case {
        const char* what;
        FileStamp stamp;
        bool trusted;
    };
    const Case cases[] = {
        {"same stamp", file.stamp, true},
        {"size", FileStamp{11, 100 * kSecond, 100 * kSecond, 7, 1}, false},
        {"mtime", FileStamp{10, 101 * kSecond, 100 * kSecond, 7, 1}, false},
        {"ctime", FileStamp{10, 100 * kSecond, 101 * kSecond, 7, 1}, false},
        {"inode", FileStamp{10, 100 * kSecond, 100 * kSecond, 8, 1}, false},
        {"device", FileStamp{10, 100 * kSecond, 100 * kSecond, 7, 2}, false},
        {"not stat'ed", FileStamp{}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(FactStore::unchanged(file, c.stamp), c.trusted) << c.what;

    // Written within a clock tick of the walk that stored it: its contents may have changed since.
    StoredFile racy = file;
    // A walk at 101 s against an mtime of 100 s falls within the tick, so an identical stamp is
    // still not trusted.
    racy.walked_ns = file.stamp.mtime_ns + kSecond;
    EXPECT_FALSE(FactStore::unchanged(racy, racy.stamp));
}

// changes_since compares by key. c keeps hash 2 and is not reported, z goes from hash 3 to 4 and
// is modified, and b is gone and is removed. Each list comes out sorted whatever order the puts
// happened in, so y, put before a, is listed after it. Against an empty store, every file is
// added.
TEST(FactStore, ChangesByDisplayPathSorted) {
    FactStore before, after;
    before.put("b", stored("b", 1));
    before.put("c", stored("c", 2));
    before.put("z", stored("z", 3));
    after.put("c", stored("c", 2));   // same contents, nothing to report
    after.put("z", stored("z", 4));   // modified
    after.put("y", stored("y", 5));   // added
    after.put("a", stored("a", 6));   // added
    const FileChanges changes = after.changes_since(before);
    EXPECT_EQ(changes.added, (std::vector<std::string>{"a", "y"}));
    EXPECT_EQ(changes.modified, (std::vector<std::string>{"z"}));
    EXPECT_EQ(changes.removed, (std::vector<std::string>{"b"}));
    EXPECT_EQ(after.changes_since(FactStore{}).added, (std::vector<std::string>{"a", "c", "y", "z"}));
}

// same_content_as ignores walked_ns and compares facts by value, not by pointer. It does see facts
// dropped, another hash, another stamp, another stored path, an added file, and a clustering or
// calls section set. Each case is checked in both directions.
TEST(FactStore, SameContentIgnoresOnlyWhenTheWalksStarted) {
    const auto facts = std::make_shared<const std::string>("facts");
    // Builds the base two-file store, then applies one change, so each case differs from the base
    // in one respect.
    const auto make = [&](auto&& change) {
        FactStore store;
        store.put("a", stored("a", 1, facts));
        store.put("b", stored("b", 2));
        change(store);
        return store;
    };
    const FactStore base = make([](FactStore&) {});
    struct Case {
        const char* what;
        std::function<void(FactStore&)> change;
        bool same;
    };
    const Case cases[] = {
        {"a later walk", [](FactStore& s) { auto f = stored("b", 2); f.walked_ns += kSecond; s.put("b", f); }, true},
        {"facts equal but not shared",
         [](FactStore& s) { s.put("a", stored("a", 1, std::make_shared<const std::string>("facts"))); }, true},
        {"other facts", [](FactStore& s) { s.put("a", stored("a", 1, std::make_shared<const std::string>("x"))); },
         false},
        {"facts dropped", [](FactStore& s) { s.put("a", stored("a", 1)); }, false},
        {"hash", [](FactStore& s) { s.put("b", stored("b", 3)); }, false},
        {"stamp", [](FactStore& s) { auto f = stored("b", 2); f.stamp.size += 1; s.put("b", f); }, false},
        {"display path", [](FactStore& s) { s.put("b", stored("B", 2)); }, false},
        {"file added", [](FactStore& s) { s.put("c", stored("c", 4)); }, false},
        {"clustering", [](FactStore& s) { s.set_clustering(StoredClustering{}); }, false},
        {"calls", [](FactStore& s) { s.set_calls(StoredCalls{}); }, false},
    };
    for (const Case& c : cases) {
        const FactStore changed = make(c.change);
        EXPECT_EQ(changed.same_content_as(base), c.same) << c.what;
        EXPECT_EQ(base.same_content_as(changed), c.same) << c.what;
    }
}

// Touches every field the facts codec carries: a symbol with every field set, including a
// parameter with an empty type, a default symbol, one import, and two calls, one with no receiver
// and start byte 17.
FileExtraction sample_facts() {
    FileExtraction extraction;
    FileExtraction* facts = &extraction;
    facts->read = true;
    facts->parsed = true;
    facts->lines = 12;
    Symbol symbol;
    symbol.id = "_pending_0";
    symbol.name = "Serve";
    symbol.kind = SymbolKind::Method;
    symbol.file = "lib/serve.go";
    symbol.line = 3;
    symbol.byte_range = std::pair<std::uint64_t, std::uint64_t>{5, 90};
    symbol.visibility = Visibility::Protected;
    symbol.exported = true;
    symbol.parent = "Server";
    symbol.language = "Go";
    symbol.parameters = std::vector<std::pair<std::string, std::string>>{{"w", "http.ResponseWriter"}, {"r", ""}};
    facts->symbols = {symbol, Symbol{}};
    facts->imports = {ImportStatement{"", "import \"net/http\"", "net/http", 1}};
    facts->calls = {CallSite{"", "Serve", "handle", std::nullopt, 4, 17}, CallSite{"", "Serve", "Write", "w", 5}};
    return extraction;
}

// The second file's key holds a byte that is not valid UTF-8, while its stored path holds a
// different, valid form, so key and path are told apart through the round trip. Clustering, calls,
// model sizes and a resolution hash are set so that every section is serialized.
FactStore sample_store() {
    FactStore store;
    store.put("lib/serve.go", stored("lib/serve.go", 42, std::make_shared<std::string>(encode_facts(sample_facts()))));
    store.put("README\xff.md", stored("README\xef\xbf\xbd.md", 43));
    store.set_clustering(StoredClustering{0xfedcba9876543210ULL,
                                          {CommunityRecord{"community_0", "serve", {"a:x", "b:y"}, 0.333, "Go"}},
                                          {ProcessRecord{"process_0", "a:x", "b:y", {"a:x", "b:y"}, "intra_community", 0.9}},
                                          true});
    store.set_calls(StoredCalls{0x0123456789abcdefULL, {StoredCall{1, 2, 3, 40}, StoredCall{7, 1, 0, 0}}});
    store.model_sizes() = ModelSizes{100, 340, 56, 7};
    store.find("lib/serve.go")->resolution_hash = 0x5555;
    return store;
}

// Compares every field of each record pairwise through std::tie. ASSERT on each size stops the
// loop before it indexes past the shorter list.
void expect_same_facts(const FileExtraction& a, const FileExtraction& b) {
    EXPECT_EQ(a.read, b.read);
    EXPECT_EQ(a.parsed, b.parsed);
    EXPECT_EQ(a.lines, b.lines);
    ASSERT_EQ(a.symbols.size(), b.symbols.size());
    for (std::size_t i = 0; i < a.symbols.size(); ++i) {
        const Symbol& x = a.symbols[i];
        const Symbol& y = b.symbols[i];
        EXPECT_EQ(std::tie(x.id, x.name, x.kind, x.file, x.line, x.byte_range, x.visibility, x.exported, x.parent,
                           x.language, x.parameters),
                  std::tie(y.id, y.name, y.kind, y.file, y.line, y.byte_range, y.visibility, y.exported, y.parent,
                           y.language, y.parameters));
    }
    ASSERT_EQ(a.imports.size(), b.imports.size());
    for (std::size_t i = 0; i < a.imports.size(); ++i)
        EXPECT_EQ(std::tie(a.imports[i].file, a.imports[i].statement, a.imports[i].module, a.imports[i].line),
                  std::tie(b.imports[i].file, b.imports[i].statement, b.imports[i].module, b.imports[i].line));
    ASSERT_EQ(a.calls.size(), b.calls.size());
    for (std::size_t i = 0; i < a.calls.size(); ++i)
        EXPECT_EQ(std::tie(a.calls[i].file, a.calls[i].caller, a.calls[i].callee, a.calls[i].receiver, a.calls[i].line,
                           a.calls[i].start_byte),
                  std::tie(b.calls[i].file, b.calls[i].caller, b.calls[i].callee, b.calls[i].receiver, b.calls[i].line,
                           b.calls[i].start_byte));
}

// serialize must give identical bytes for equal stores. deserialize returns nullopt on success and
// a reason string otherwise. Serializing the store read back reproduces the original bytes
// exactly.
TEST(FactStore, SerializedStoreReadsBackAndIsDeterministic) {
    const FactStore store = sample_store();
    const std::string bytes = store.serialize("/repo", kKey);
    EXPECT_EQ(bytes, sample_store().serialize("/repo", kKey));
    FactStore back;
    ASSERT_EQ(back.deserialize(bytes, "/repo", kKey), std::nullopt);
    ASSERT_EQ(back.size(), 2u);
    const StoredFile* file = back.find("lib/serve.go");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->path, "lib/serve.go");
    EXPECT_EQ(file->stamp, store.find("lib/serve.go")->stamp);
    EXPECT_EQ(file->walked_ns, 200 * kSecond);
    EXPECT_EQ(file->hash, 42u);
    ASSERT_NE(file->facts, nullptr);
    FileExtraction facts;
    ASSERT_TRUE(decode_facts(*file->facts, facts));
    expect_same_facts(facts, sample_facts());
    const StoredFile* other = back.find("README\xff.md");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->facts, nullptr);
    ASSERT_TRUE(back.clustering());
    const StoredClustering& clustering = *back.clustering();
    EXPECT_EQ(clustering.inputs, 0xfedcba9876543210ULL);
    EXPECT_TRUE(clustering.tracing_capped);
    ASSERT_EQ(clustering.communities.size(), 1u);
    const CommunityRecord& c = clustering.communities[0];
    EXPECT_EQ(std::tie(c.id, c.label, c.members, c.cohesion, c.primary_language),
              std::tie(store.clustering()->communities[0].id, store.clustering()->communities[0].label,
                       store.clustering()->communities[0].members, store.clustering()->communities[0].cohesion,
                       store.clustering()->communities[0].primary_language));
    ASSERT_EQ(clustering.processes.size(), 1u);
    const ProcessRecord& p = clustering.processes[0];
    const ProcessRecord& q = store.clustering()->processes[0];
    EXPECT_EQ(std::tie(p.id, p.entry, p.terminal, p.steps, p.type, p.total_confidence),
              std::tie(q.id, q.entry, q.terminal, q.steps, q.type, q.total_confidence));
    EXPECT_EQ(file->resolution_hash, 0x5555u);
    ASSERT_TRUE(back.calls());
    EXPECT_EQ(back.calls()->inputs, 0x0123456789abcdefULL);
    ASSERT_EQ(back.calls()->edges.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const StoredCall& a = back.calls()->edges[i];
        const StoredCall& b = store.calls()->edges[i];
        EXPECT_EQ(std::tie(a.from, a.to, a.grade, a.line), std::tie(b.from, b.to, b.grade, b.line));
    }
    const ModelSizes& sizes = back.model_sizes();
    EXPECT_EQ(std::tie(sizes.nodes, sizes.edges, sizes.symbols, sizes.symbol_files),
              std::make_tuple(std::size_t{100}, std::size_t{340}, std::size_t{56}, std::size_t{7}));
    EXPECT_EQ(back.serialize("/repo", kKey), bytes);

    // The sizes are only room to make: a file never makes a run reserve more than its own size.
    FactStore huge = sample_store();
    // 2^40 edges and symbols are far more than the bytes can hold, so the reader must cut both
    // down. The node count of 100 fits and is kept as written.
    huge.model_sizes().edges = std::size_t{1} << 40;
    huge.model_sizes().symbols = std::size_t{1} << 40;
    FactStore clamped;
    const std::string claimed = huge.serialize("/repo", kKey);
    ASSERT_EQ(clamped.deserialize(claimed, "/repo", kKey), std::nullopt);
    EXPECT_LE(clamped.model_sizes().edges, claimed.size());
    EXPECT_LE(clamped.model_sizes().symbols, claimed.size() / 4 + 4);  // a symbol takes a dozen bytes at least
    EXPECT_EQ(clamped.model_sizes().nodes, 100u);
}

// Laid out anew, the store holds the same files, facts, clustering and digest, in copies of its own.
TEST(FactStore, CompactionKeepsWhatTheStoreHolds) {
    for (const bool facts : {false, true}) {  // many files parsed: the facts are copied too
        FactStore store = sample_store();
        store.set_digest(GraphDigest{{1, 2}, {3}});
        // At kParsedFilesWorthReclaiming parsed files, compact copies the facts strings into new
        // allocations. One below, it keeps the same shared pointer. Either way, the serialized
        // bytes and the digest are unchanged.
        store.set_parsed_files(facts ? kParsedFilesWorthReclaiming : kParsedFilesWorthReclaiming - 1);
        const std::string bytes = store.serialize("/repo", kKey);
        const auto before = store.find("lib/serve.go")->facts;
        store.compact();
        EXPECT_EQ(store.serialize("/repo", kKey), bytes);
        EXPECT_EQ(store.digest()->symbols, (std::vector<std::uint64_t>{1, 2}));
        EXPECT_EQ(store.digest()->calls, (std::vector<std::uint64_t>{3}));
        const auto after = store.find("lib/serve.go")->facts;
        EXPECT_EQ(*after, *before);
        // Pointer equality shows whether compact copied the facts string.
        EXPECT_EQ(after == before, !facts);
    }
}

// Every strict prefix is refused, and so is the whole with one trailing byte, so the input must
// end exactly where the facts do.
TEST(FactStore, EncodedFactsDecodeOnlyWhole) {
    const std::string bytes = encode_facts(sample_facts());
    FileExtraction back;
    ASSERT_TRUE(decode_facts(bytes, back));
    expect_same_facts(back, sample_facts());
    for (std::size_t n = 0; n < bytes.size(); ++n) EXPECT_FALSE(decode_facts(bytes.substr(0, n), back)) << n;
    EXPECT_FALSE(decode_facts(bytes + '\0', back));
}

// XOR with 0x20 flips one bit of a byte, damage the read must catch wherever it falls. A refused
// read must clear the store.
TEST(FactStore, RefusesTruncatedDamagedForeignAndOtherVersions) {
    const std::string bytes = sample_store().serialize("/repo", kKey);
    FactStore store;
    // Every truncation and every single damaged byte is refused, and leaves the store empty.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        // The store is refilled each round so that a refused read is seen to empty it.
        store = sample_store();
        EXPECT_NE(store.deserialize(std::string_view(bytes).substr(0, n), "/repo", kKey), std::nullopt) << n;
        EXPECT_TRUE(store.empty());
        EXPECT_FALSE(store.clustering());
        EXPECT_FALSE(store.calls());
        EXPECT_EQ(store.model_sizes().nodes, 0u);
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::string damaged = bytes;
        damaged[i] = static_cast<char>(damaged[i] ^ 0x20);
        EXPECT_NE(store.deserialize(damaged, "/repo", kKey), std::nullopt) << i;
        EXPECT_TRUE(store.empty());
    }
    // An appended byte shifts where the tag is taken from, so the read fails as a tag mismatch.
    EXPECT_EQ(store.deserialize(bytes + "x", "/repo", kKey), kForged);
    // A matching tag for another repository path gets its own reason, not the damage one.
    EXPECT_EQ(store.deserialize(bytes, "/elsewhere", kKey), "made for another repository");
    EXPECT_EQ(store.deserialize("not a cache at all, only some text", "/repo", kKey),
              "not a cache file of this program");
    std::string other_version = bytes;
    // The magic TSRNFACT is eight bytes, so index 8 is the first byte after it.
    other_version[8] = static_cast<char>(other_version[8] + 1);  // the format version follows the magic
    EXPECT_EQ(store.deserialize(other_version, "/repo", kKey), "written by another version");
}

// Another user's cache file, even of the same repository, form and version, is not taken.
TEST(FactStore, RefusesAFileMadeWithAnotherKey) {
    const std::string bytes = sample_store().serialize("/repo", kKey);
    FactStore store;
    // The bytes are intact but the key differs, so the tag check fails and nothing is loaded. The
    // right key still reads the same bytes afterwards.
    EXPECT_EQ(store.deserialize(bytes, "/repo", "another user's key, as long as one"), kForged);
    EXPECT_TRUE(store.empty());
    EXPECT_FALSE(store.clustering());
    EXPECT_FALSE(store.calls());
    EXPECT_EQ(store.deserialize(bytes, "/repo", kKey), std::nullopt);
}

// The largest single allocation made while `action` runs.
std::size_t largest_allocation(const std::function<void()>& action) {
    // Reset before tracking starts, so only allocations made while action runs are counted.
    largest_allocated = 0;
    tracking_allocations = true;
    action();
    tracking_allocations = false;
    return largest_allocated;
}

// A cache file of `body` (after the header) with a valid tag, as only the key's owner can make.
std::string sealed(const std::function<void(FactWriter&)>& body) {
    // Writes the header that deserialize accepts: the magic, then the format version, engine
    // version and repository path, then the caller's body, then an HMAC-SHA256 over everything
    // before it, appended raw. A body can therefore carry any counts and still pass the tag check,
    // so only the reader's own bounds can refuse it.
    std::string out = "TSRNFACT";
    FactWriter write(out);
    write(kFactFormatVersion, std::string(kEngineVersion), std::string("/repo"));
    body(write);
    const Sha256Digest tag = hmac_sha256(kKey, out);
    return out.append(reinterpret_cast<const char*>(tag.data()), tag.size());
}

// Counts and lengths that the bytes after them cannot hold are refused before any room is made
// for the items: a file of a megabyte never makes the reader ask for more than a megabyte.
TEST(FactStore, CraftedCountsAreRefusedBeforeRoomIsMade) {
    // One MiB of zeros follows each crafted count, so every claimed count or length exceeds what
    // the remaining bytes could hold.
    constexpr std::uint64_t kPadding = 1 << 20;
    const std::string padding(kPadding, '\0');
    // One file record with a default stamp and no facts, so that the sections after the files can
    // be reached.
    const auto one_file = [](FactWriter& write) {
        write(std::uint64_t{1}, std::string("a"), std::string("a"), FileStamp{}, std::int64_t{0}, ContentHash{0},
              false);
    };
    struct Case {
        const char* what;
        std::function<void(FactWriter&)> body;
    };
    const Case cases[] = {
        {"as many files as bytes", [&](FactWriter& w) { w(kPadding, padding); }},
        {"files beyond any size", [&](FactWriter& w) { w(std::uint64_t{1} << 62, padding); }},
        {"facts longer than the file",
         [&](FactWriter& w) {
             // The true flag marks facts present, and a length of 2^40 follows that the padding
             // cannot hold.
             w(std::uint64_t{1}, std::string("a"), std::string("a"), FileStamp{}, std::int64_t{0}, ContentHash{0},
               true, std::uint64_t{1} << 40, padding);
         }},
        {"as many communities as bytes",
         [&](FactWriter& w) {
             one_file(w);
             // Clustering present, inputs 0, then a community count equal to the padding size.
             w(true, std::uint64_t{0}, kPadding, padding);
         }},
        {"as many call edges as bytes",
         [&](FactWriter& w) {
             one_file(w);
             // No clustering, calls present, inputs 0, then an edge count equal to the padding
             // size.
             w(false, true, std::uint64_t{0}, kPadding, padding);
         }},
    };
    for (const Case& c : cases) {
        const std::string bytes = sealed(c.body);
        FactStore store;
        std::optional<std::string> refused;
        // No single allocation during deserialize may exceed the file size. The reason must be
        // "damaged", and the store must be left empty.
        EXPECT_LE(largest_allocation([&] { refused = store.deserialize(bytes, "/repo", kKey); }), bytes.size())
            << c.what;
        EXPECT_EQ(refused, "damaged") << c.what;
        EXPECT_TRUE(store.empty()) << c.what;
    }

    // A file's facts, decoded when a run takes them, likewise.
    for (const std::uint64_t count : {kPadding, std::uint64_t{1} << 62}) {
        std::string facts;
        FactWriter write(facts);
        write(true, true, std::optional<std::uint64_t>{}, count, padding);  // read, parsed, lines, symbols
        FileExtraction out;
        bool decoded = true;
        EXPECT_LE(largest_allocation([&] { decoded = decode_facts(facts, out); }), facts.size()) << count;
        EXPECT_FALSE(decoded) << count;
    }
}

// A repository in a fresh temporary folder, removed at the end of the test.
struct TempRepo : testing::TempRepo {
    // Gives the temporary folders a prefix of their own.
    TempRepo() : testing::TempRepo("tessaron-facts") {}
};

// read_file() of the file at `path`, opened for reading.
std::optional<std::string> read_file(FactStore& store, const std::string& path) {
    // The caller closes the descriptor after read_file returns. O_CLOEXEC keeps it from being
    // inherited across exec.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    auto refused = store.read_file(fd, "/repo", kKey);
    ::close(fd);
    return refused;
}

// A file larger than the bound is authenticated in parts before it is held whole; either way a
// file reads as its bytes do.
TEST(FactStore, ReadsFilesSmallAndStreamed) {
    // The extra facts string is longer than kStreamedCacheBytes, so "large" goes through the
    // streamed read and "small" does not. Both must load into stores that serialize back byte for
    // byte.
    const TempRepo folder;
    FactStore large = sample_store();
    const std::string big_facts(kStreamedCacheBytes + 1, 'x');  // never decoded here
    large.put("big.go", stored("big.go", 44, std::make_shared<const std::string>(big_facts)));
    const std::string small_bytes = sample_store().serialize("/repo", kKey);
    const std::string large_bytes = large.serialize("/repo", kKey);
    folder.write("small", small_bytes);
    folder.write("large", large_bytes);
    for (const char* name : {"small", "large"}) {
        FactStore store;
        ASSERT_EQ(read_file(store, folder.path() + "/" + name), std::nullopt) << name;
        EXPECT_EQ(store.serialize("/repo", kKey), name == std::string("small") ? small_bytes : large_bytes) << name;
    }

    // Altered at its end, or made with another key: refused after the pass, before it is held.
    std::string altered = large_bytes;
    // This is the byte just before the tag, at the very end of the body, so the fault shows only
    // once the whole body has been hashed.
    altered[altered.size() - kCacheTagBytes - 1] ^= 1;
    folder.write("altered", altered);
    folder.write("another key", large.serialize("/repo", "another user's key, as long as one"));
    // Another repository's or another format's: told from the header alone.
    folder.write("elsewhere", large.serialize("/elsewhere", kKey));
    // All-zero bytes beyond the streaming bound fail the magic check, and so does a file holding
    // only the magic and no tag.
    folder.write("zeros", std::string(kStreamedCacheBytes + 64, '\0'));
    const std::pair<const char*, std::string> cases[] = {
        {"altered", std::string(kForged)},
        {"another key", std::string(kForged)},
        {"elsewhere", "made for another repository"},
        {"zeros", "not a cache file of this program"},
        {"missing tag", "not a cache file of this program"},
    };
    folder.write("missing tag", "TSRNFACT");
    for (const auto& [name, reason] : cases) {
        // Each refusal must also clear a store that held data before the read.
        FactStore store = sample_store();
        EXPECT_EQ(read_file(store, folder.path() + "/" + name), reason) << name;
        EXPECT_TRUE(store.empty()) << name;
    }

    // Only a regular file is read.
    int ends[2];
    // A pipe's read end is not a regular file, so read_file refuses it.
    ASSERT_EQ(::pipe(ends), 0);
    FactStore store;
    EXPECT_EQ(store.read_file(ends[0], "/repo", kKey), "not a regular file");
    ::close(ends[0]);
    ::close(ends[1]);
}

// Runs the pipeline on repo, reusing previous if it is given and filling kept if it is given.
// std::get throws bad_variant_access if the outcome holds anything other than a ResultDocument.
ResultDocument run(const std::string& repo, const FactStore* previous, FactStore* kept, unsigned threads = 1) {
    AnalysisConfig config;
    config.repo_path = repo;
    PipelineOptions options;
    options.threads = threads;
    options.previous_facts = previous;
    options.facts = kept;
    auto outcome = run_pipeline(config, nullptr, options);
    return std::get<ResultDocument>(std::move(outcome));
}

// Metadata is cleared so that documents from separate runs can be compared as JSON text.
std::string document_text(ResultDocument document) {
    document.metadata.clear();
    std::string text;
    encode_json(document, text);
    return text;
}

TEST(FactStoreRun, UnchangedFilesAreTakenFromTheStoreNotRead) {
    TempRepo repo;
    repo.write("a.py", "def first():\n    second()\n\ndef second():\n    pass\n");
    repo.write("b.py", "def other():\n    pass\n");
    repo.write("notes.txt", "text\n");
    FactStore first;
    // A run that keeps facts must produce the same document as one that keeps none.
    const std::string cold = document_text(run(repo.path(), nullptr, &first));
    EXPECT_EQ(document_text(run(repo.path(), nullptr, nullptr)), cold);
    ASSERT_EQ(first.size(), 3u);  // every file, parsed or not
    EXPECT_EQ(first.find("notes.txt")->facts, nullptr);

    // The stored stamps made trustworthy (as if the walk ran long after the writes), and the
    // facts kept for a.py replaced: a run that trusts them shows the replacement. Facts that do
    // not decode, or that name another file, are not taken: those files are parsed again.
    repo.write("c.py", "def third():\n    pass\n");
    // c.py is added and stored by a separate run. In doctored, b.py and c.py get walk times an
    // hour later, so their stamps are trusted, but they carry facts that either fail to decode or
    // belong to another file.
    FactStore stored_c;
    run(repo.path(), nullptr, &stored_c);
    FactStore doctored;
    doctored.put("c.py", *stored_c.find("c.py"));
    for (const char* name : {"b.py", "c.py"}) {
        StoredFile file = *stored_c.find(name);
        file.walked_ns += 3600 * kSecond;
        // These bytes do not decode as facts.
        if (std::string_view(name) == "b.py") file.facts = std::make_shared<std::string>("\x01\x01\xff");
        else file.facts = stored_c.find("b.py")->facts;  // b.py's facts under c.py's name
        doctored.put(name, std::move(file));
    }
    for (const char* name : {"a.py", "notes.txt"}) {
        StoredFile file = *first.find(name);
        file.walked_ns += 3600 * kSecond;
        if (std::string_view(name) == "a.py") {
            FileExtraction facts;
            ASSERT_TRUE(decode_facts(*file.facts, facts));
            // a.py's facts are cut to one symbol, renamed kept, with no calls. Its walk time is an
            // hour later, so the stamp is trusted and these facts stand in for reading the file.
            facts.symbols.resize(1);
            facts.symbols[0].name = "kept";
            facts.calls.clear();
            file.facts = std::make_shared<std::string>(encode_facts(facts));
        }
        doctored.put(name, std::move(file));
    }
    FactStore second;
    const std::string taken = document_text(run(repo.path(), &doctored, &second, 2));
    // The doctored a.py facts show through, while b.py and c.py were parsed again and show their
    // real symbols.
    EXPECT_NE(taken.find("a.py:kept"), std::string::npos);
    EXPECT_EQ(taken.find("a.py:first"), std::string::npos);
    EXPECT_NE(taken.find("\"b.py:other\""), std::string::npos);
    EXPECT_NE(taken.find("\"c.py:third\""), std::string::npos);
    // No file's contents changed, so nothing counts as modified against doctored.
    EXPECT_TRUE(second.changes_since(doctored).modified.empty());

    // A file rewritten with other contents is read and parsed again, whatever the store holds.
    repo.write("a.py", "def third():\n    pass\n");
    FactStore third;
    const std::string fresh = document_text(run(repo.path(), &doctored, &third, 2));
    // The rewrite changes a.py's stamp, so its doctored facts are not trusted and the document
    // equals a cold run. a.py is the only file reported as modified.
    EXPECT_EQ(fresh, document_text(run(repo.path(), nullptr, nullptr)));
    EXPECT_EQ(third.changes_since(doctored).modified, (std::vector<std::string>{"a.py"}));
}

TEST(FactStoreRun, TrustedFactsThatDoNotDecodeAreReadAgainWithAnyThreadCount) {
    // Many unchanged files, every other one's stored facts undecodable: whichever thread takes a
    // file first, those are read and parsed again, and the document is the cold one.
    TempRepo repo;
    // Each module's function calls the next one modulo 300, so f299 calls f0.
    constexpr int kFiles = 300;
    for (int i = 0; i < kFiles; ++i)
        repo.write("m" + std::to_string(i) + ".py", "def f" + std::to_string(i) + "():\n    f" +
                                                      std::to_string((i + 1) % kFiles) + "()\n");
    FactStore first;
    const std::string cold = document_text(run(repo.path(), nullptr, &first));
    FactStore trusted;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "m" + std::to_string(i) + ".py";
        StoredFile file = *first.find(name);
        file.walked_ns += 3600 * kSecond;
        // Odd-numbered files get facts that do not decode. The even ones keep their real facts
        // with trusted stamps.
        if (i % 2) file.facts = std::make_shared<std::string>("\x01\x01\xff");
        trusted.put(name, std::move(file));
    }
    for (const unsigned threads : {2u, 3u}) {
        FactStore kept;
        EXPECT_EQ(document_text(run(repo.path(), &trusted, &kept, threads)), cold) << threads;
        // Rereading the undecodable files must not make any of them count as modified.
        EXPECT_TRUE(kept.changes_since(first).modified.empty()) << threads;
    }
}

// Like run, but with the caller's config and the options' own thread count.
ResultDocument run_with(const AnalysisConfig& config, const FactStore* previous, FactStore* kept) {
    PipelineOptions options;
    options.previous_facts = previous;
    options.facts = kept;
    return std::get<ResultDocument>(run_pipeline(config, nullptr, options));
}

// Four functions with the calls main to helper and other, helper to leaf, and other to leaf and
// helper, the call graph the clustering and calls tests build on.
constexpr const char* kCalls =
    "def main():\n    helper()\n    other()\n\ndef helper():\n    leaf()\n\n"
    "def leaf():\n    return 1\n\ndef other():\n    leaf()\n    helper()\n";

// Replaces only the first occurrence, and returns text without one unchanged.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The clustering inputs hash must change with calls and symbol names, but not with line shifts or
// body edits that keep the calls. The rename changes the definition of leaf and the leaf() call in
// other() that comes just before helper().
TEST(ClusteringReuse, InputsFollowCallsSymbolsAndSettingsButNotLinesOrBodies) {
    TempRepo repo;
    AnalysisConfig config;
    config.repo_path = repo.path();
    struct Case {
        const char* edit;
        std::string text;
        bool same_inputs;
    };
    const std::string base = kCalls;
    const Case cases[] = {
        {"nothing", base, true},
        {"a comment line above every symbol", "# note\n" + base, true},
        {"a body edited without touching its calls", replaced(base, "return 1", "return 2 + 3"), true},
        {"a call added", base + "\ndef extra():\n    main()\n", false},
        {"a call removed", replaced(base, "    other()\n", "    pass\n"), false},
        {"a function renamed", replaced(replaced(base, "def leaf", "def leaves"), "    leaf()\n    helper", "    leaves()\n    helper"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edit);
        // Both files are rewritten each round, so before always starts from the base text. b.py
        // imports helper from a.
        repo.write("a.py", base);
        repo.write("b.py", "from a import helper\n\ndef run():\n    helper()\n");
        FactStore before;
        run_with(config, nullptr, &before);
        ASSERT_TRUE(before.clustering());
        EXPECT_FALSE(before.clustering()->communities.empty());
        EXPECT_FALSE(before.clustering()->processes.empty());

        repo.write("a.py", c.text);
        FactStore after;
        const std::string refreshed = document_text(run_with(config, &before, &after));
        ASSERT_TRUE(after.clustering());
        // Matching inputs decide reuse, and the document must equal a cold run either way.
        EXPECT_EQ(after.clustering()->inputs == before.clustering()->inputs, c.same_inputs);
        // Reused or not, the document is that of a cold run.
        EXPECT_EQ(refreshed, document_text(run_with(config, nullptr, nullptr)));
    }

    // Each setting the two phases read changes the inputs.
    FactStore plain;
    run_with(config, nullptr, &plain);
    // Unary + turns each captureless lambda into a function pointer, so all six share one element
    // type in the initializer list.
    const auto settings = {+[](AnalysisConfig& c) { c.resolution = 0.5; },
                           +[](AnalysisConfig& c) { c.max_community_size = 7; },
                           +[](AnalysisConfig& c) { c.max_processes = 3; },
                           +[](AnalysisConfig& c) { c.max_depth = 2; },
                           +[](AnalysisConfig& c) { c.max_branching = 1; },
                           +[](AnalysisConfig& c) { c.min_steps = 3; }};
    for (auto change : settings) {
        AnalysisConfig other = config;
        change(other);
        FactStore changed;
        const std::string document = document_text(run_with(other, &plain, &changed));
        EXPECT_NE(changed.clustering()->inputs, plain.clustering()->inputs);
        EXPECT_EQ(document, document_text(run_with(other, nullptr, nullptr)));
    }
}

TEST(ClusteringReuse, StoredRecordsAreAddedOnlyWhenTheInputsMatch) {
    TempRepo repo;
    repo.write("a.py", kCalls);
    AnalysisConfig config;
    config.repo_path = repo.path();
    FactStore first;
    const std::string cold = document_text(run_with(config, nullptr, &first));

    // Records kept under the same inputs are taken as they are (and kept for the next run);
    // under other inputs they are ignored.
    StoredClustering doctored = *first.clustering();
    // The doctored label and type reach the document only if the stored records are reused.
    doctored.communities.front().label = "doctored";
    doctored.processes.front().type = "doctored_type";
    FactStore previous = first;
    previous.set_clustering(doctored);
    FactStore kept;
    const std::string taken = document_text(run_with(config, &previous, &kept));
    EXPECT_NE(taken.find("\"doctored\""), std::string::npos);
    EXPECT_NE(taken.find("\"doctored_type\""), std::string::npos);
    EXPECT_EQ(kept.clustering()->communities.front().label, "doctored");

    // The run's calls inputs tell the graph is the same: the records are taken on the shortcut
    // alone, without hashing the graph; without it, on the inputs alone.
    ASSERT_NE(first.clustering()->shortcut, 0u);
    for (const bool by_shortcut : {true, false}) {
        StoredClustering half = doctored;
        (by_shortcut ? half.inputs : half.shortcut) ^= 1;
        previous.set_clustering(half);
        EXPECT_NE(document_text(run_with(config, &previous, &kept)).find("\"doctored\""), std::string::npos);
        // Either way the records are reused, and the kept shortcut is the real one from the first
        // run.
        EXPECT_EQ(kept.clustering()->shortcut, first.clustering()->shortcut);
    }

    // With both hashes flipped nothing matches, so clustering runs again: the document is cold and
    // the kept hashes are the real ones.
    doctored.inputs ^= 1;
    doctored.shortcut ^= 1;
    previous.set_clustering(doctored);
    EXPECT_EQ(document_text(run_with(config, &previous, &kept)), cold);
    EXPECT_EQ(kept.clustering()->inputs, first.clustering()->inputs);
    EXPECT_EQ(kept.clustering()->shortcut, first.clustering()->shortcut);
}

TEST(ClusteringReuse, InputsHashTheSameOnAnyNumberOfThreadsAndCoverEveryPart) {
    // Enough symbols and calls to be hashed in several parts.
    const auto graph_with = [](const std::string& last_name, double last_confidence) {
        CodeGraph g;
        constexpr NodeIndex kSymbols = 5000;
        for (NodeIndex i = 0; i < kSymbols; ++i) {
            SymbolNode s;
            s.id = "m.py:f" + std::to_string(i);
            s.name = i + 1 == kSymbols ? last_name : "f" + std::to_string(i);
            s.type = "Function";
            s.file = "m.py";
            g.add_symbol(s);
        }
        // The symbols were added after whatever nodes the graph already held, so the first
        // symbol's index is taken from the node count.
        const NodeIndex first = g.node_count() - kSymbols;
        constexpr NodeIndex kEdges = 4 * kSymbols;
        for (NodeIndex i = 0; i < kEdges; ++i)
            g.add_edge(first + i % kSymbols, first + (7 * i + 1) % kSymbols,
                       CallsEdge{"A", "same_file", i + 1 == kEdges ? last_confidence : 0.5, 1});
        return g;
    };
    const AnalysisConfig config;
    const CodeGraph g = graph_with("last", 0.5);
    const std::uint64_t one = clustering_inputs(config, g, TraceBounds{}, nullptr, 1);
    // The hash must be the same on one, two or three threads.
    for (unsigned threads : {2u, 3u}) EXPECT_EQ(clustering_inputs(config, g, TraceBounds{}, nullptr, threads), one);
    EXPECT_NE(clustering_inputs(config, graph_with("renamed", 0.5), TraceBounds{}, nullptr, 2), one);
    EXPECT_NE(clustering_inputs(config, graph_with("last", 0.75), TraceBounds{}, nullptr, 2), one);
}

// The facts' resolution hash leaves out the line count, and nothing else.
TEST(CallsReuse, ResolutionHashIgnoresOnlyTheLineCount) {
    const ContentHash base = resolution_facts_hash(encode_facts(sample_facts()));
    struct Case {
        const char* what;
        void (*change)(FileExtraction&);
        bool same;
    };
    // Only the line count, whether changed or reset, leaves the hash alone. The parsed flag, a
    // symbol's line, an import's module, a call's callee and the typed flag each change it.
    const Case cases[] = {
        {"line count", [](FileExtraction& f) { f.lines = 13; }, true},
        {"no line count", [](FileExtraction& f) { f.lines.reset(); }, true},
        {"not parsed", [](FileExtraction& f) { f.parsed = false; }, false},
        {"symbol line", [](FileExtraction& f) { f.symbols[0].line = 4; }, false},
        {"import", [](FileExtraction& f) { f.imports[0].module = "net/url"; }, false},
        {"call", [](FileExtraction& f) { f.calls[1].callee = "Flush"; }, false},
        {"typed", [](FileExtraction& f) { f.typed = true; }, false},
    };
    for (const Case& c : cases) {
        FileExtraction facts = sample_facts();
        c.change(facts);
        EXPECT_EQ(resolution_facts_hash(encode_facts(facts)) == base, c.same) << c.what;
    }
}

// main.go imports example.com/app/util: the folder util/ under this go.mod, app/util/ under a
// go.mod that declares the module example.com.
void write_module(const TempRepo& repo) {
    // util/ is removed first so that a file added or removed by an earlier case does not linger.
    // With module example.com/app, util/ is the import's target.
    fs::remove_all(fs::path(repo.path()) / "util");
    repo.write("go.mod", "module example.com/app\n\ngo 1.22\n");
    repo.write("util/util.go", "package util\n\nfunc Helper() int {\n\treturn leaf()\n}\n\nfunc leaf() int { return 1 }\n");
    // app/util/ becomes the target only when go.mod declares example.com, as the module-rename
    // case does.
    repo.write("app/util/util.go", "package util\n\nfunc Helper() int {\n\treturn 2\n}\n");
    repo.write("main.go",
               "package main\n\nimport \"example.com/app/util\"\n\nfunc main() {\n\tutil.Helper()\n\trun()\n}\n\n"
               "func run() {}\n");
    repo.write("notes.txt", "notes\n");
}

// Writes each edge as from>to:grade@line, so two edge lists can be compared as text.
std::string calls_text(const StoredCalls& calls) {
    std::string text;
    for (const StoredCall& c : calls.edges)
        text += std::to_string(c.from) + ">" + std::to_string(c.to) + ":" + std::to_string(c.grade) + "@" +
                std::to_string(c.line) + " ";
    return text;
}

// Every edit that could change a call edge resolves the calls again (the project and module
// files included); the others take the edges of the run before. Either way the document is
// that of a cold run, in both resolution modes.
TEST(CallsReuse, DocumentIsColdWhetherTheEdgesAreTakenOrResolvedAgain) {
    TempRepo repo;
    struct Case {
        const char* edit;
        std::function<void(const TempRepo&)> change;
        bool reused;
        // reused compares the calls inputs hashes. The edit to notes.txt changes the inputs but
        // not the edges, and the trailing comment changes neither.
        bool calls_change;  // the edges of a cold run differ from those before the edit
    };
    const Case cases[] = {
        {"nothing", [](const TempRepo&) {}, true, false},
        {"a comment after the last line",
         [](const TempRepo& r) {
             r.write("main.go", "package main\n\nimport \"example.com/app/util\"\n\nfunc main() {\n\tutil.Helper()\n"
                                "\trun()\n}\n\nfunc run() {}\n\n// later\n");
         },
         true, false},
        {"the module renamed in go.mod", [](const TempRepo& r) { r.write("go.mod", "module example.com\n"); }, false,
         true},
        {"a file no analyzer reads", [](const TempRepo& r) { r.write("notes.txt", "other notes\n"); }, false, false},
        {"a call added",
         [](const TempRepo& r) {
             r.write("util/util.go",
                     "package util\n\nfunc Helper() int {\n\tleaf()\n\treturn leaf()\n}\n\nfunc leaf() int { return 1 }\n");
         },
         false, true},
        {"a file added",
         [](const TempRepo& r) { r.write("util/more.go", "package util\n\nfunc More() int {\n\treturn leaf()\n}\n"); },
         false, true},
        {"a file removed", [](const TempRepo& r) { fs::remove(fs::path(r.path()) / "util" / "util.go"); }, false, true},
    };
    // Both resolution modes run the same cases, and each case starts again from write_module's
    // files.
    for (const CallResolution mode : {CallResolution::Name, CallResolution::Typed}) {
        AnalysisConfig config;
        config.repo_path = repo.path();
        config.call_resolution = mode;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.edit) + (mode == CallResolution::Typed ? " (typed)" : " (by name)"));
            write_module(repo);
            FactStore before;
            run_with(config, nullptr, &before);
            ASSERT_TRUE(before.calls());
            ASSERT_FALSE(before.calls()->edges.empty());

            c.change(repo);
            FactStore after;
            const std::string refreshed = document_text(run_with(config, &before, &after));
            ASSERT_TRUE(after.calls());
            // Matching calls inputs mean the stored edges were taken rather than resolved again.
            EXPECT_EQ(after.calls()->inputs == before.calls()->inputs, c.reused);
            EXPECT_EQ(calls_text(*after.calls()) != calls_text(*before.calls()), c.calls_change);
            EXPECT_EQ(refreshed, document_text(run_with(config, nullptr, nullptr)));
        }
    }
}

TEST(CallsReuse, StoredEdgesAreAddedOnlyWhenTheInputsMatchAndTheyFit) {
    TempRepo repo;
    write_module(repo);
    AnalysisConfig config;
    config.repo_path = repo.path();
    FactStore first;
    const std::string cold = document_text(run_with(config, nullptr, &first));
    ASSERT_TRUE(first.calls());

    // Edges kept under the same inputs are taken as they are (and kept for the next run).
    StoredCalls doctored = *first.calls();
    doctored.edges.front().line = 4242;
    FactStore previous = first;
    previous.set_calls(doctored);
    FactStore kept;
    EXPECT_NE(document_text(run_with(config, &previous, &kept)).find("\"line\":4242"), std::string::npos);
    EXPECT_EQ(kept.calls()->edges.front().line, 4242u);

    // Under other inputs, or with an end that is no node of the graph, they are resolved again.
    const auto other_inputs = [](StoredCalls& calls) { calls.inputs ^= 1; };
    // 1 << 30 is no node index in this small graph, and grade 200 is refused as a grade. Either
    // must make the run resolve the calls again.
    const auto beyond_the_graph = [](StoredCalls& calls) { calls.edges.back().to = 1u << 30; };
    const auto unknown_grade = [](StoredCalls& calls) { calls.edges.back().grade = 200; };
    // Unary + converts the captureless lambdas to plain function pointers to match the loop
    // variable's type.
    for (void (*spoil)(StoredCalls&) : {+other_inputs, +beyond_the_graph, +unknown_grade}) {
        StoredCalls spoiled = doctored;
        spoil(spoiled);
        previous.set_calls(spoiled);
        EXPECT_EQ(document_text(run_with(config, &previous, &kept)), cold);
        // After each refusal, the kept store holds the real inputs and the edges of a cold run.
        EXPECT_EQ(kept.calls()->inputs, first.calls()->inputs);
        EXPECT_EQ(calls_text(*kept.calls()), calls_text(*first.calls()));
    }
}

}  // namespace
}  // namespace tessaron
