#include "memory.h"

#include <malloc.h>

namespace tessaron {

void return_free_memory() noexcept {
#if defined(__GLIBC__)
    malloc_trim(0);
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
