#pragma once
// Finding items of a list by a text, where the list keeps the texts and their hashes itself:
// open addressing over the items' numbers, without a copy of any text or a node per item.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessaron {

// Slots hold an item's number + 1 (0 is an empty slot); the owner keeps them at most half full
// (`crowded`, then `grow`).
class SlotIndex {
public:
    bool empty() const noexcept { return slots_.empty(); }
    std::size_t capacity() const noexcept { return slots_.size(); }

    // The slot of the item with this hash for which `same(number)` holds, or the empty slot
    // where such an item goes. The index must not be empty.
    template <class Same>
    std::size_t find(std::size_t hash, Same&& same) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
            const std::uint32_t entry = slots_[slot];
            if (entry == 0 || same(entry - 1)) return slot;
        }
    }
    bool holds(std::size_t slot) const noexcept { return slots_[slot] != 0; }
    // Asks the processor to bring in the first slot an item with this hash is looked for in,
    // for a lookup a little later.
    void prefetch(std::size_t hash) const noexcept {
        if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
    }
    std::uint32_t number(std::size_t slot) const noexcept { return slots_[slot] - 1; }
    void put(std::size_t slot, std::uint32_t number) noexcept { slots_[slot] = number + 1; }

    // Whether `count` items need more slots than the index has.
    bool crowded(std::size_t count) const noexcept { return 2 * count > slots_.size(); }
    // Doubles the slots (64 at first) and places the items 0 .. count - 1 anew, item n by
    // `hash_of(n)` (the hash `find` was given for it, or its low bits).
    template <class HashOf>
    void grow(std::size_t count, HashOf&& hash_of) {
        slots_.assign(slots_.empty() ? 64 : 2 * slots_.size(), 0);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t n = 0; n < count; ++n) {
            std::size_t slot = static_cast<std::size_t>(hash_of(n)) & mask;
            while (slots_[slot] != 0) slot = (slot + 1) & mask;
            slots_[slot] = static_cast<std::uint32_t>(n + 1);
        }
    }

private:
    std::vector<std::uint32_t> slots_;
};

}  // namespace tessaron
