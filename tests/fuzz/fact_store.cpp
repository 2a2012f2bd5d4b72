// Fuzzes the cache file reader past its HMAC: every input becomes a cache file sealed with the
// harness's key, as only the key's owner could make it, so the counts, lengths and numbers the
// reader trusts no further than the bytes that follow them are what is fuzzed.
//
// First byte 'e' (edits): the rest is a list of edits, three bytes each, of a valid cache file of
// a sample store: two bytes pick the position of a number (a count, a length, a stamp...), one
// byte the value put there (0, 1, the bytes left around it, huge ones, the old value changed).
// First byte 'b' (body): the rest is the file's body after its magic, taken as it is.
// First byte 'f' (facts): the rest is one file's encoded facts, decoded as a run decodes them.
// Anything else is ignored.
//
// Besides the sanitizers: no input makes the reader hold more than 64 times its size at once
// (plus 16 KiB), a store read whole is written and read back with the same contents, and a
// refused file leaves the store empty.
#include <sanitizer/allocator_interface.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "config.h"
#include "incremental/fact_codec.h"
#include "incremental/fact_store.h"
#include "incremental/sha256.h"

using tessaron::fuzzing::require;

namespace {

using namespace tessaron;

constexpr std::string_view kKey = "the harness's key: 32 bytes long";
constexpr std::string_view kMagic = "TSRNFACT";

// Bytes held now and at most, counted while `counting` (the sanitizer's allocator calls the hooks).
bool counting = false;
std::size_t held = 0;
std::size_t most_held = 0;

void on_allocate(const volatile void*, std::size_t size) {
    if (!counting) return;
    held += size;
    if (held > most_held) most_held = held;
}

void on_free(const volatile void* memory) {
    if (!counting || !memory) return;
    const std::size_t size = __sanitizer_get_allocated_size(const_cast<const void*>(memory));
    held = size > held ? 0 : held - size;
}

FileExtraction sample_facts() {
    FileExtraction facts;
    facts.read = facts.parsed = true;
    facts.lines = 12;
    Symbol symbol;
    symbol.id = "_pending_0";
    symbol.name = "Serve";
    symbol.kind = SymbolKind::Method;
    symbol.file = "lib/serve.go";
    symbol.line = 3;
    symbol.byte_range = std::pair<std::uint64_t, std::uint64_t>{5, 90};
    symbol.parent = "Server";
    symbol.language = "Go";
    symbol.parameters = std::vector<std::pair<std::string, std::string>>{{"w", "http.ResponseWriter"}, {"r", ""}};
    facts.symbols = {symbol, Symbol{}};
    facts.imports = {ImportStatement{"", "import \"net/http\"", "net/http", 1}};
    facts.calls = {CallSite{"", "Serve", "handle", std::nullopt, 4, 17}, CallSite{"", "Serve", "Write", "w", 5}};
    TypedDeclaration declaration;
    declaration.owner = "Server";
    declaration.name = "Serve";
    declaration.parameter_types = {"http.ResponseWriter"};
    facts.typed = true;
    facts.types.declarations = {declaration};
    facts.types.calls = {TypedCall{}};
    return facts;
}

const std::vector<std::string>& sample_names() {
    static const std::vector<std::string> names = {"lib/serve.go", "main.go", "README.md"};
    return names;
}

std::string sample_cache() {
    FactStore store;
    for (const std::string& name : sample_names()) {
        StoredFile file;
        file.path = name;
        file.stamp = FileStamp{10, 100, 100, 7, 1};
        file.walked_ns = 200;
        file.hash = name.size();
        if (name != "README.md") file.facts = std::make_shared<const std::string>(encode_facts(sample_facts()));
        store.put(name, std::move(file));
    }
    store.set_clustering(StoredClustering{1,
                                          {CommunityRecord{"community_0", "serve", {"a:x", "b:y"}, 0.5, "Go"}},
                                          {ProcessRecord{"process_0", "a:x", "b:y", {"a:x", "b:y"}, "flow", 0.9}},
                                          false,
                                          2});
    store.set_calls(StoredCalls{3, {StoredCall{1, 2, 3, 40}, StoredCall{2, 1, 0, 0}}});
    store.model_sizes() = ModelSizes{20, 30, 4, 2};
    return store.serialize("/repo", kKey);
}

std::string sealed(std::string body) {
    const Sha256Digest tag = hmac_sha256(kKey, body);
    return body.append(reinterpret_cast<const char*>(tag.data()), tag.size());
}

void put_varint(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

// The sample's body with the number at `at` (read as a variable-length number) replaced.
std::string edited(std::string body, std::size_t at, std::uint8_t choice) {
    std::size_t end = at;
    std::uint64_t old = 0;
    for (int shift = 0; end < body.size() && shift < 64; shift += 7) {
        const auto byte = static_cast<unsigned char>(body[end++]);
        old |= std::uint64_t(byte & 0x7f) << shift;
        if (!(byte & 0x80)) break;
    }
    const std::uint64_t left = body.size() - end;
    const std::uint64_t values[] = {0,        1,        left,           left + 1,     left / 2,   left / 4,
                                    left / 10, left / 12, std::uint64_t{1} << 31, std::uint64_t{1} << 32,
                                    std::uint64_t{1} << 62, ~std::uint64_t{0}, old + 1, old - 1, old * 2, old << 8};
    std::string number;
    put_varint(number, values[choice % std::size(values)]);
    return body.replace(at, end - at, number);
}

void read_cache(std::string_view bytes, std::size_t input_size) {
    FactStore store;
    held = most_held = 0;
    counting = true;
    const auto refused = store.deserialize(bytes, "/repo", kKey);
    if (!refused) {
        // The sample's files and those of the seed made from a small repository's cache.
        static const std::string names[] = {"lib/serve.go", "main.go", "a.py"};
        for (const std::string& name : names) {
            const StoredFile* file = store.find(name);
            if (!file || !file->facts) continue;
            FileExtraction facts;
            decode_facts(*file->facts, facts);
        }
    }
    counting = false;
    require(most_held <= 64 * input_size + (16 << 10), "the reader holds no more than its bytes can describe");
    if (refused) {
        require(store.empty() && !store.clustering() && !store.calls(), "a refused file leaves the store empty");
        return;
    }
    const std::string again = store.serialize("/repo", kKey);
    FactStore back;
    require(!back.deserialize(again, "/repo", kKey), "a store read whole reads back");
    require(back.same_content_as(store), "a store read back holds what was written");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    __sanitizer_install_malloc_and_free_hooks(on_allocate, on_free);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest = tessaron::fuzzing::as_text(data + 1, size - 1);
    switch (data[0]) {
    case 'e': {
        static const std::string sample = sample_cache();
        std::string body = sample.substr(0, sample.size() - kCacheTagBytes);
        for (std::size_t i = 0; i + 3 <= rest.size(); i += 3) {
            const std::size_t pick = static_cast<unsigned char>(rest[i]) |
                                     std::size_t{static_cast<unsigned char>(rest[i + 1])} << 8;
            const std::size_t at = kMagic.size() + pick % (body.size() - kMagic.size());
            body = edited(std::move(body), at, static_cast<std::uint8_t>(rest[i + 2]));
        }
        const std::string bytes = sealed(std::move(body));
        read_cache(bytes, bytes.size());
        break;
    }
    case 'b':
        read_cache(sealed(std::string(kMagic).append(rest)), size);
        break;
    case 'f': {
        held = most_held = 0;
        counting = true;
        FileExtraction facts;
        decode_facts(rest, facts);
        counting = false;
        require(most_held <= 64 * size + (16 << 10), "decoding holds no more than the facts' bytes can describe");
        break;
    }
    default:
        break;
    }
    return 0;
}
