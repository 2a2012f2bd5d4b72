/*
 * Thin wrappers over glibc and Linux calls that return freed heap memory to the system, set the
 * size from which glibc maps blocks on their own, and pre-fault a range's pages; elsewhere they do
 * nothing or return false. Reclaimer's join and detach both empty its thread list.
 */
#include "memory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace tessaron {

void return_free_memory() noexcept {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

bool map_large_blocks_apart(std::size_t threshold) noexcept {
#if defined(__GLIBC__)
    // mallopt takes an int, so zero and sizes past INT32_MAX are refused.
    if (threshold == 0 || threshold > std::size_t{INT32_MAX}) return false;
    return mallopt(M_MMAP_THRESHOLD, static_cast<int>(threshold)) == 1;
#else
    (void)threshold;
    return false;
#endif
}

void populate_for_writing(const void* data, std::size_t bytes) noexcept {
#if defined(__linux__)
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif
    const long page_size = sysconf(_SC_PAGESIZE);
    if (page_size <= 0 || bytes == 0) return;
    const auto page = static_cast<std::uintptr_t>(page_size);
    // Whole pages only: begin rounds up, end rounds down.
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) / page * page;
    if (end <= begin) return;
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);  // older systems refuse it
#else
    (void)data;
    (void)bytes;
#endif
}

void Reclaimer::join() noexcept {
    for (auto& thread : threads_)
        if (thread.joinable()) thread.join();
    threads_.clear();
}

void Reclaimer::detach() noexcept {
    for (auto& thread : threads_)
        if (thread.joinable()) thread.detach();
    threads_.clear();
}

}  // namespace tessaron
