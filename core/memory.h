#pragma once
// Handing memory back to the system.

#include <cstddef>
#include <vector>

namespace tessaron {

// Returns memory that is free in the allocator's pools to the system, so that what
// is allocated next from other pools (the Python objects of the result, a large
// text) can use it instead of adding to the peak.
void return_free_memory() noexcept;

// Has the system back [data, data + bytes) with memory now, as the first write to each page
// would, without changing what it holds: a thread that fills the range later meets no page
// faults. Best effort (whole pages inside the range only); safe while other threads use it.
void populate_for_writing(const void* data, std::size_t bytes) noexcept;

// After fewer files parsed than this (a refresh after an edit) there is little memory to hand
// back or to lay out anew, and doing it would cost more than it gains.
inline constexpr std::size_t kParsedFilesWorthReclaiming = 64;

// Frees a section of a result once it has been written out; a large one's memory
// goes back to the system at once (after small ones a trim costs more than it saves).
template <class T>
void free_section(std::vector<T>& items) {
    constexpr std::size_t kLargeSectionBytes = std::size_t{16} << 20;
    const bool large = items.capacity() * sizeof(T) >= kLargeSectionBytes;
    std::vector<T>().swap(items);
    if (large) return_free_memory();
}

}  // namespace tessaron
