#include "incremental/fact_store.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "config.h"
#include "incremental/fact_codec.h"
#include "incremental/sha256.h"
#include "memory.h"

namespace tessaron {

namespace {

constexpr char kMagic[8] = {'T', 'S', 'R', 'N', 'F', 'A', 'C', 'T'};

// The fewest bytes a file's entry in a cache file takes: two names, the five numbers of its
// stamp, when its walk started, its hash and whether facts follow.
constexpr std::size_t kLeastFileEntryBytes = 10;

std::string_view digest_bytes(const Sha256Digest& digest) {
    return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

// A write this close to (or after) the walk that stored a stamp may have left the
// stamp unchanged: coarse file system clocks tick once a second, some once every two.
constexpr std::int64_t kClockTickNs = 2'000'000'000;

constexpr std::uint64_t kMul1 = 0x87c37b91114253d5ULL;
constexpr std::uint64_t kMul2 = 0x4cf5ad432745937fULL;

std::uint64_t rotl(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

std::uint64_t mix_final(std::uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ULL;
    k ^= k >> 33;
    return k;
}

std::uint64_t load_le64(const unsigned char* p) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}

}  // namespace

ContentHash hash_content(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::uint64_t h1 = 0x9e3779b97f4a7c15ULL ^ n;
    std::uint64_t h2 = 0x632be59bd9b4e019ULL;
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        std::uint64_t k1 = load_le64(p + i);
        std::uint64_t k2 = load_le64(p + i + 8);
        k1 *= kMul1, k1 = rotl(k1, 31), k1 *= kMul2, h1 ^= k1;
        h1 = rotl(h1, 27) + h2, h1 = h1 * 5 + 0x52dce729;
        k2 *= kMul2, k2 = rotl(k2, 33), k2 *= kMul1, h2 ^= k2;
        h2 = rotl(h2, 31) + h1, h2 = h2 * 5 + 0x38495ab5;
    }
    std::uint64_t k1 = 0, k2 = 0;
    for (std::size_t j = n - i; j > 0; --j) {
        const std::uint64_t byte = p[i + j - 1];
        if (j > 8) k2 = (k2 << 8) | byte;
        else k1 = (k1 << 8) | byte;
    }
    k2 *= kMul2, k2 = rotl(k2, 33), k2 *= kMul1, h2 ^= k2;
    k1 *= kMul1, k1 = rotl(k1, 31), k1 *= kMul2, h1 ^= k1;
    h1 += h2, h2 += h1;
    h1 = mix_final(h1), h2 = mix_final(h2);
    return h1 + h2;
}

std::string encode_facts(const FileExtraction& facts) {
    std::string out;
    FactWriter write(out);
    write(facts);
    return out;
}

bool decode_facts(std::string_view bytes, FileExtraction& out) {
    try {
        FactReader read(bytes);
        read(out);
        return read.at_end();
    } catch (const MalformedFacts&) {
        return false;
    }
}

std::int64_t file_clock_now_ns() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

const StoredFile* FactStore::find(std::string_view disk_path) const {
    const auto found = files_.find(disk_path);
    return found == files_.end() ? nullptr : &found->second;
}

StoredFile* FactStore::find(std::string_view disk_path) {
    const auto found = files_.find(disk_path);
    return found == files_.end() ? nullptr : &found->second;
}

StoredFile& FactStore::put(std::string disk_path, StoredFile file) {
    return files_.insert_or_assign(std::move(disk_path), std::move(file)).first->second;
}

bool FactStore::unchanged(const StoredFile& stored, const FileStamp& stamp) {
    if (stamp.inode == 0 || !(stamp == stored.stamp)) return false;
    return stamp.mtime_ns < stored.walked_ns - kClockTickNs && stamp.ctime_ns < stored.walked_ns - kClockTickNs;
}

FileChanges FactStore::changes_since(const FactStore& previous) const {
    std::unordered_map<std::string_view, ContentHash, BuiltinHash, std::equal_to<>> before;
    before.reserve(previous.files_.size());
    for (const auto& [disk, file] : previous.files_) before.emplace(file.path, file.hash);
    FileChanges changes;
    std::unordered_map<std::string_view, bool, BuiltinHash, std::equal_to<>> now;
    now.reserve(files_.size());
    for (const auto& [disk, file] : files_) {
        now.emplace(file.path, true);
        const auto found = before.find(file.path);
        if (found == before.end()) changes.added.push_back(file.path);
        else if (found->second != file.hash) changes.modified.push_back(file.path);
    }
    for (const auto& [path, hash] : before)
        if (!now.contains(path)) changes.removed.emplace_back(path);
    std::sort(changes.added.begin(), changes.added.end());
    std::sort(changes.modified.begin(), changes.modified.end());
    std::sort(changes.removed.begin(), changes.removed.end());
    return changes;
}

bool FactStore::same_content_as(const FactStore& previous) const {
    if (files_.size() != previous.files_.size()) return false;
    for (const auto& [disk, file] : files_) {
        const StoredFile* before = previous.find(disk);
        if (!before || before->path != file.path || !(before->stamp == file.stamp) || before->hash != file.hash)
            return false;
        if (!file.facts != !before->facts) return false;
        if (file.facts && file.facts != before->facts && *file.facts != *before->facts) return false;
    }
    if (clustering_.has_value() != previous.clustering_.has_value()) return false;
    if (clustering_ && (clustering_->inputs != previous.clustering_->inputs ||
                        clustering_->tracing_capped != previous.clustering_->tracing_capped ||
                        clustering_->shortcut != previous.clustering_->shortcut))
        return false;
    if (calls_.has_value() != previous.calls_.has_value()) return false;
    return !calls_ || calls_->inputs == previous.calls_->inputs;
}

void FactStore::compact() {
    files_ = decltype(files_)(files_);
    if (clustering_) clustering_ = StoredClustering(*clustering_);
    if (calls_) calls_ = StoredCalls(*calls_);
    if (digest_) digest_ = GraphDigest(*digest_);
    if (parsed_files_ < kParsedFilesWorthReclaiming) return;
    // In name order, the order in which a cache file lists them: the same on every run.
    std::vector<StoredFile*> files;
    files.reserve(files_.size());
    for (auto& [name, file] : files_)
        if (file.facts) files.push_back(&file);
    std::sort(files.begin(), files.end(), [](const StoredFile* a, const StoredFile* b) { return a->path < b->path; });
    for (StoredFile* file : files) file->facts = std::make_shared<const std::string>(*file->facts);
}

std::string FactStore::serialize(std::string_view repository, std::string_view key) const {
    std::vector<const std::pair<const std::string, StoredFile>*> order;
    order.reserve(files_.size());
    for (const auto& entry : files_) order.push_back(&entry);
    std::sort(order.begin(), order.end(), [](const auto* a, const auto* b) { return a->first < b->first; });

    std::string out(kMagic, sizeof kMagic);
    FactWriter write(out);
    write(kFactFormatVersion, std::string(kEngineVersion), std::string(repository),
          static_cast<std::uint64_t>(order.size()));
    for (const auto* entry : order) {
        const StoredFile& file = entry->second;
        write(entry->first, file.path, file.stamp, file.walked_ns, file.hash, file.facts != nullptr);
        if (file.facts) write(*file.facts, file.resolution_hash);
    }
    write(clustering_, calls_, model_sizes_);
    out.append(digest_bytes(hmac_sha256(key, out)));
    return out;
}

namespace {

constexpr const char* kNotACacheFile = "not a cache file of this program";
constexpr const char* kForged = "damaged or not written by this user (its HMAC does not match the user's key)";

// Why a cache file whose body (all but the tag) begins with `head` is not one of this format,
// engine version and repository, if it is not. The header is read before the tag is checked, to
// tell a file of another version or repository from one that is damaged or forged; reading it
// makes no more room than its bytes hold.
std::optional<std::string> header_problem(std::string_view head, std::string_view repository) {
    if (head.size() < sizeof kMagic || head.substr(0, sizeof kMagic) != std::string_view(kMagic, sizeof kMagic))
        return kNotACacheFile;
    try {
        FactReader read(head.substr(sizeof kMagic));
        std::uint32_t format = 0;
        std::string engine, owner;
        read(format);
        if (format != kFactFormatVersion) return "written by another version";
        read(engine, owner);
        if (engine != kEngineVersion) return "written by another version";
        if (owner != repository) return "made for another repository";
    } catch (const MalformedFacts&) {
        return "damaged";
    }
    return std::nullopt;
}

bool read_at(int fd, char* into, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
        const ssize_t got = pread(fd, into, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        into += got, size -= static_cast<std::size_t>(got), offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

}  // namespace

std::optional<std::string> FactStore::deserialize(std::string_view bytes, std::string_view repository,
                                                  std::string_view key) {
    files_.clear();
    clustering_.reset();
    calls_.reset();
    digest_.reset();
    model_sizes_ = ModelSizes{};
    if (bytes.size() < sizeof kMagic + kCacheTagBytes) return kNotACacheFile;
    const std::string_view body = bytes.substr(0, bytes.size() - kCacheTagBytes);
    if (auto problem = header_problem(body, repository)) return problem;
    if (!same_digest(digest_bytes(hmac_sha256(key, body)), bytes.substr(body.size()))) return kForged;
    return take(body);
}

std::optional<std::string> FactStore::take(std::string_view body) {
    try {
        FactReader read(body.substr(sizeof kMagic));
        std::uint32_t format = 0;
        std::string engine, owner;
        read(format, engine, owner);
        const std::size_t count = read.count(kLeastFileEntryBytes);
        files_.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            std::string disk;
            StoredFile file;
            bool has_facts = false;
            read(disk, file.path, file.stamp, file.walked_ns, file.hash, has_facts);
            if (has_facts) {
                // Decoded (and checked) only when a run takes it.
                auto facts = std::make_shared<std::string>();
                read(*facts, file.resolution_hash);
                file.facts = std::move(facts);
            }
            if (!files_.emplace(std::move(disk), std::move(file)).second) throw MalformedFacts{};
        }
        read(clustering_, calls_, model_sizes_);
        if (!read.at_end()) throw MalformedFacts{};
        // The sizes only say how much room a run makes at once: never more than the file could
        // describe, whatever it says. Each symbol, and so each node, takes several bytes of
        // the facts, and each stored call edge at least four.
        model_sizes_.symbol_files = std::min(model_sizes_.symbol_files, body.size() / kLeastFileEntryBytes);
        for (std::size_t* size : {&model_sizes_.nodes, &model_sizes_.symbols})
            *size = std::min(*size, body.size() / 4 + 2 * files_.size());
        model_sizes_.edges = std::min(model_sizes_.edges, body.size());
    } catch (const MalformedFacts&) {
        files_.clear();
        clustering_.reset();
        calls_.reset();
        model_sizes_ = ModelSizes{};
        return "damaged";
    }
    return std::nullopt;
}

std::optional<std::string> FactStore::read_file(int fd, std::string_view repository, std::string_view key) {
    files_.clear();
    clustering_.reset();
    calls_.reset();
    digest_.reset();
    model_sizes_ = ModelSizes{};
    struct stat info {};
    if (fstat(fd, &info) != 0) return std::string("cannot be read: ") + std::strerror(errno);
    if (!S_ISREG(info.st_mode)) return "not a regular file";
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size < sizeof kMagic + kCacheTagBytes) return kNotACacheFile;
    if (size > kStreamedCacheBytes) {
        // Checked before it is held: a large file that is not an authentic cache file costs
        // a pass over it, never its size in memory.
        const std::uint64_t body_size = size - kCacheTagBytes;
        std::string chunk(static_cast<std::size_t>(std::min<std::uint64_t>(body_size, 1 << 20)), '\0');
        if (!read_at(fd, chunk.data(), chunk.size(), 0)) return "damaged";
        if (auto problem = header_problem(chunk, repository)) return problem;
        HmacSha256 mac(key);
        for (std::uint64_t at = 0; at < body_size;) {
            const auto part = static_cast<std::size_t>(std::min<std::uint64_t>(body_size - at, chunk.size()));
            if (!read_at(fd, chunk.data(), part, at)) return "damaged";
            mac.update(std::string_view(chunk.data(), part));
            at += part;
        }
        char tag[kCacheTagBytes];
        if (!read_at(fd, tag, sizeof tag, body_size)) return "damaged";
        if (!same_digest(digest_bytes(mac.finish()), std::string_view(tag, sizeof tag))) return kForged;
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (!read_at(fd, bytes.data(), bytes.size(), 0)) return "damaged";
    char extra = 0;
    if (pread(fd, &extra, 1, static_cast<off_t>(size)) > 0) return "damaged";  // grew while read
    // Authenticated already when streamed: only its owner could have changed it since, and a
    // run of this program replaces the file by another rather than writing into it.
    if (size > kStreamedCacheBytes) return take(std::string_view(bytes).substr(0, bytes.size() - kCacheTagBytes));
    return deserialize(bytes, repository, key);
}

}  // namespace tessaron
