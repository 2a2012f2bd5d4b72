#pragma once
// Handing memory back to the system.

#include <cstddef>
#include <memory>
#include <new>
#include <thread>
#include <vector>

namespace tessaron {

// Returns memory that is free in the allocator's pools to the system, so that what
// is allocated next from other pools (the Python objects of the result, a large
// text) can use it instead of adding to the peak.
void return_free_memory() noexcept;

// For a process that lives on after analyses (a server): blocks of `threshold` bytes and more
// are mapped on their own and go back to the system when freed. By default the allocator raises
// that threshold once the engine frees its large blocks, and later blocks of up to 32 MiB then
// stay in its heaps, so the resting memory grows refresh after refresh. False where the
// allocator has no such setting.
bool map_large_blocks_apart(std::size_t threshold) noexcept;

// Has the system back [data, data + bytes) with memory now, as the first write to each page
// would, without changing what it holds: a thread that fills the range later meets no page
// faults. Best effort (whole pages inside the range only); safe while other threads use it.
void populate_for_writing(const void* data, std::size_t bytes) noexcept;

// After fewer files parsed than this (a refresh after an edit) there is little memory to hand
// back or to lay out anew, and doing it would cost more than it gains.
inline constexpr std::size_t kParsedFilesWorthReclaiming = 64;

// Frees what a run leaves behind on threads of their own, so that the caller can
// go on (answer a stop, build its result) meanwhile. The destructor waits.
class Reclaimer {
public:
    Reclaimer() = default;
    ~Reclaimer() { join(); }
    Reclaimer(const Reclaimer&) = delete;
    Reclaimer& operator=(const Reclaimer&) = delete;

    // Frees `owned` in the background, beside whatever was taken before (on this
    // thread when no thread can be started). The memory stays in the allocator's pools
    // for what the caller allocates next: handing it back to the system from here would
    // contend with the caller's allocations and fault it in again; the caller trims once
    // the document is built. With `trim` it is handed back all the same: for what is freed
    // while the caller writes into memory it already holds, and allocates little.
    template <class T>
    void take(std::unique_ptr<T> owned, bool trim = false) noexcept {
        try {
            threads_.emplace_back([owned = std::move(owned), trim]() mutable {
                owned.reset();
                if (trim) return_free_memory();
            });
        } catch (...) {
            // The thread did not start: its function, and what it owned, are already freed.
        }
    }
    // Waits until everything taken is freed.
    void join() noexcept;
    // Lets the freeing finish on its own; for a caller that must return at once.
    void detach() noexcept;

private:
    std::vector<std::thread> threads_;
};

// Frees a section of a result once it has been written out; a large one's memory
// goes back to the system at once (after small ones a trim costs more than it saves),
// on the reclaimer's thread when there is one. With `small_too`, a small section goes
// to the reclaimer as well (its texts are still many frees), without the trim.
template <class T>
void free_section(std::vector<T>& items, Reclaimer* reclaimer = nullptr, bool small_too = false) {
    constexpr std::size_t kLargeSectionBytes = std::size_t{16} << 20;
    const bool large = items.capacity() * sizeof(T) >= kLargeSectionBytes;
    if (reclaimer && (large || (small_too && !items.empty()))) {
        try {
            reclaimer->take(std::make_unique<std::vector<T>>(std::move(items)), /*trim=*/large);
            items = std::vector<T>();
            return;
        } catch (const std::bad_alloc&) {
            // Not even room for the hand-over (the items are still here): freed on this thread.
        }
    }
    std::vector<T>().swap(items);
    if (large) return_free_memory();
}

}  // namespace tessaron
