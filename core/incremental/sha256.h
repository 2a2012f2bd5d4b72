#pragma once
// SHA-256 and HMAC-SHA256: the cache files are authenticated with a key of their user's
// own, so that a file written by anyone else is never taken.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tessaron {

using Sha256Digest = std::array<unsigned char, 32>;

class Sha256 {
public:
    Sha256();
    // `portable`: without the processor's SHA instructions, whether it has them or not.
    explicit Sha256(bool portable);
    void update(std::string_view bytes);
    Sha256Digest finish();

private:
    void blocks(const unsigned char* data, std::size_t count);

    std::array<std::uint32_t, 8> state_;
    std::array<unsigned char, 64> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t length_ = 0;  // bytes hashed so far
    bool portable_ = false;
};

Sha256Digest sha256(std::string_view bytes);
// The same without the processor's SHA instructions, whether it has them or not.
Sha256Digest sha256_portable(std::string_view bytes);

// HMAC-SHA256 of `parts`, one after the other, under `key`.
class HmacSha256 {
public:
    explicit HmacSha256(std::string_view key);
    void update(std::string_view bytes) { inner_.update(bytes); }
    Sha256Digest finish();

private:
    Sha256 inner_;
    std::array<unsigned char, 64> outer_key_{};
};

Sha256Digest hmac_sha256(std::string_view key, std::string_view bytes);

// Whether two digests are equal, in a time that does not depend on where they differ.
bool same_digest(std::string_view a, std::string_view b);

}  // namespace tessaron
