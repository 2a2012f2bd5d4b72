/*
 * Computes SHA-256 over bytes given in any number of pieces, and HMAC-SHA256 on top of it.
 * Sha256::update keeps a 64-byte buffer and passes whole blocks to a block function. That function
 * is either a portable loop or, on x86-64 builds with GCC or Clang whose processor reports SHA,
 * SSSE3 and SSE4.1, one using the SHA instructions; the choice is made once per process. finish
 * pads the message, appends its bit length, reads the state out big-endian and resets the object.
 * HmacSha256 streams the message into an inner hash seeded with the key xor 0x36, and at finish
 * hashes the key xor 0x5c followed by the inner digest.
 */
#include "incremental/sha256.h"

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#define TESSARON_SHA_EXTENSIONS 1
#endif

namespace tessaron {

namespace {

// SHA-256's 64 round constants, one per round. They are aligned to 16 bytes because the
// SHA-instruction path reads four at a time with an aligned load.
alignas(16) constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// SHA-256's initial hash value; every new or reset Sha256 starts from it.
constexpr std::array<std::uint32_t, 8> kInitial = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

inline std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline std::uint32_t load_be32(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// Compresses `count` consecutive 64-byte blocks into `state` one after another, so n blocks in one
// call give the same state as n calls of one block each.
void blocks_portable(std::uint32_t* state, const unsigned char* data, std::size_t count) {
    for (; count > 0; --count, data += 64) {
        std::uint32_t w[64];
        // The first 16 schedule words are the block read as big-endian 32-bit words; the other 48
        // are derived from earlier ones.
        for (int t = 0; t < 16; ++t) w[t] = load_be32(data + 4 * t);
        for (int t = 16; t < 64; ++t) {
            const std::uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
            const std::uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        // The working variables start from the state and go through 64 rounds; adding them back
        // into the state below makes each block's output depend on the state before it.
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int t = 0; t < 64; ++t) {
            const std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[t] + w[t];
            const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
        }
        state[0] += a, state[1] += b, state[2] += c, state[3] += d;
        state[4] += e, state[5] += f, state[6] += g, state[7] += h;
    }
}

#ifdef TESSARON_SHA_EXTENSIONS
// The processor's SHA instructions, four rounds at a time.
__attribute__((target("sha,sse4.1,ssse3"))) void blocks_sha_extensions(std::uint32_t* state,
                                                                      const unsigned char* data,
                                                                      std::size_t count) {
    // A shuffle mask that reverses the bytes inside each 32-bit lane, turning the little-endian
    // loads into the big-endian words SHA-256 works on.
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // The instructions keep the state as two vectors, ABEF and CDGH, instead of A..D and E..H in
    // order. These shuffles, the alignr and the blend rearrange the eight words into that layout,
    // and the end of the function undoes it.
    __m128i dcba = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
    __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
    __m128i abef = _mm_alignr_epi8(dcba, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, dcba, 0xF0);
    for (; count > 0; --count, data += 64) {
        const __m128i abef_before = abef, cdgh_before = cdgh;
        __m128i w[4];
        // Each of the 16 groups runs four rounds. `w` is a ring of the four most recent schedule
        // vectors, so group g overwrites the slot of group g-4, which msg1 reads before it is
        // replaced.
        for (int group = 0; group < 16; ++group) {
            __m128i& words = w[group & 3];
            if (group < 4) {
                words = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * group)),
                                         byte_swap);
            } else {
                const __m128i& previous = w[(group - 1) & 3];
                __m128i next = _mm_sha256msg1_epu32(words, w[(group - 3) & 3]);
                next = _mm_add_epi32(next, _mm_alignr_epi8(previous, w[(group - 2) & 3], 4));
                words = _mm_sha256msg2_epu32(next, previous);
            }
            // Adds this group's four round constants; kRound + 4*group always falls on a 16-byte
            // boundary.
            __m128i message =
                _mm_add_epi32(words, _mm_load_si128(reinterpret_cast<const __m128i*>(kRound + 4 * group)));
            // Each rnds2 does two rounds with the low two words of `message`; the 0x0E shuffle
            // moves the upper two words down for the next two rounds.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
            message = _mm_shuffle_epi32(message, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
        }
        // Adds the state from before the block, as the portable loop does at its end.
        abef = _mm_add_epi32(abef, abef_before);
        cdgh = _mm_add_epi32(cdgh, cdgh_before);
    }
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

// Reads CPUID leaf 1 for SSSE3 (ECX bit 9) and SSE4.1 (ECX bit 19), and leaf 7 subleaf 0 for SHA
// (EBX bit 29). A leaf the processor lacks gives false, so the portable loop is used.
bool has_sha_extensions() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return ssse3 && sse41 && (b & (1u << 29));
}
#endif

using BlockFunction = void (*)(std::uint32_t*, const unsigned char*, std::size_t);

BlockFunction block_function() {
#ifdef TESSARON_SHA_EXTENSIONS
    // Decided on the first call and kept in a function-local static, whose initialisation C++ runs
    // once even when several threads call at the same time.
    static const BlockFunction chosen = has_sha_extensions() ? blocks_sha_extensions : blocks_portable;
    return chosen;
#else
    return blocks_portable;
#endif
}

}  // namespace

Sha256::Sha256() : state_(kInitial) {}

Sha256::Sha256(bool portable) : state_(kInitial), portable_(portable) {}

// With `portable_` set, the SHA-instruction path is never taken.
void Sha256::blocks(const unsigned char* data, std::size_t count) {
    (portable_ ? blocks_portable : block_function())(state_.data(), data, count);
}

void Sha256::update(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size();
    length_ += n;
    // Tops up a partly filled buffer first; if the new bytes still do not complete it, nothing is
    // compressed yet. Example: with 10 bytes buffered and 100 arriving, 54 fill the block, it is
    // compressed, and 46 remain.
    if (buffered_ > 0) {
        const std::size_t take = std::min(n, buffer_.size() - buffered_);
        std::memcpy(buffer_.data() + buffered_, p, take);
        buffered_ += take, p += take, n -= take;
        if (buffered_ < buffer_.size()) return;
        blocks(buffer_.data(), 1);
        buffered_ = 0;
    }
    // Whole blocks are compressed straight from the caller's bytes without copying; the remainder
    // (46 in the example) is buffered.
    if (n >= 64) {
        blocks(p, n / 64);
        p += n / 64 * 64;
        n %= 64;
    }
    if (n > 0) std::memcpy(buffer_.data(), p, n);
    buffered_ = n;
}

Sha256Digest Sha256::finish() {
    // Taken before padding, since the two update calls below also add to length_.
    const std::uint64_t bits = length_ * 8;
    static constexpr unsigned char kPadding[64] = {0x80};
    // Pads with 0x80 and zeros so that the buffered bytes plus the padding leave exactly 8 bytes
    // before a block boundary. With 0 buffered this is 1 + 119 % 64 = 56 bytes; with 55 buffered,
    // 1 byte; with 56 buffered, 64 bytes, which spill into a second block.
    update(std::string_view(reinterpret_cast<const char*>(kPadding), 1 + (119 - buffered_) % 64));
    unsigned char length[8];
    // The message length in bits, big-endian; this update completes the final block, so the buffer
    // is empty afterwards.
    for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    update(std::string_view(reinterpret_cast<const char*>(length), 8));
    Sha256Digest digest;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<unsigned char>(state_[i] >> (24 - 8 * j));
    *this = Sha256(portable_);
    return digest;
}

Sha256Digest sha256(std::string_view bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hash.finish();
}

Sha256Digest sha256_portable(std::string_view bytes) {
    Sha256 hash(true);
    hash.update(bytes);
    return hash.finish();
}

// A key longer than one 64-byte block is replaced by its SHA-256 digest. A shorter key is
// zero-padded, since `block` starts all zero.
HmacSha256::HmacSha256(std::string_view key) {
    std::array<unsigned char, 64> block{};
    if (key.size() > block.size()) {
        const Sha256Digest short_key = sha256(key);
        std::memcpy(block.data(), short_key.data(), short_key.size());
    } else {
        std::memcpy(block.data(), key.data(), key.size());
    }
    std::array<unsigned char, 64> inner_key;
    for (std::size_t i = 0; i < block.size(); ++i) {
        inner_key[i] = block[i] ^ 0x36;
        outer_key_[i] = block[i] ^ 0x5c;
    }
    // The inner hash is seeded with the inner key now, so that update can stream the message into
    // it; the outer key is kept for finish.
    inner_.update(std::string_view(reinterpret_cast<const char*>(inner_key.data()), inner_key.size()));
}

// The outer hash covers the 64-byte outer key block followed by the 32-byte inner digest.
Sha256Digest HmacSha256::finish() {
    const Sha256Digest inner = inner_.finish();
    Sha256 outer;
    outer.update(std::string_view(reinterpret_cast<const char*>(outer_key_.data()), outer_key_.size()));
    outer.update(std::string_view(reinterpret_cast<const char*>(inner.data()), inner.size()));
    return outer.finish();
}

Sha256Digest hmac_sha256(std::string_view key, std::string_view bytes) {
    HmacSha256 mac(key);
    mac.update(bytes);
    return mac.finish();
}

// Lengths are compared first and may return early. For equal lengths every byte is visited, ORing
// the XOR of each pair, so the loop never stops at the first difference.
bool same_digest(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

}  // namespace tessaron
