#pragma once
// A 64-bit hash of a sequence of values, fed one by one: the reuse of earlier runs' results
// keys them by such a hash of what the phases that made them read.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "incremental/fact_store.h"

namespace tessaron {

// Feeds values, each with its length or a fixed width, into blocks hashed in a chain: every
// block is hashed together with the hash of the blocks before it, which leads the buffer.
// The buffer is allocated once (the run's memory is being freed on other threads meanwhile).
class ChainHasher {
public:
    ChainHasher() {
        buffer_.reserve(2 * kBlock);
        restart();
    }
    // Starts a new chain in the same buffer.
    void restart() { put_state(0x6c7573746572696eULL); }

    void number(std::uint64_t value) {
        for (int i = 0; i < 8; ++i) buffer_.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
        flush_when_full();
    }
    void real(double value) { number(std::bit_cast<std::uint64_t>(value)); }
    void text(std::string_view value) {
        number(value.size());
        buffer_.append(value);
        flush_when_full();
    }
    void optional_text(const std::optional<std::string>& value) {
        number(value ? 1 : 0);
        if (value) text(*value);
    }
    std::uint64_t finish() { return hash_content(buffer_); }

private:
    static constexpr std::size_t kBlock = std::size_t{1} << 16;
    void put_state(std::uint64_t state) {
        buffer_.clear();
        for (int i = 0; i < 8; ++i) buffer_.push_back(static_cast<char>((state >> (8 * i)) & 0xff));
    }
    void flush_when_full() {
        if (buffer_.size() >= kBlock) put_state(hash_content(buffer_));
    }
    std::string buffer_;
};

}  // namespace tessaron
