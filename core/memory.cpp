#include "memory.h"

#include <malloc.h>

namespace tessaron {

void return_free_memory() noexcept {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace tessaron
