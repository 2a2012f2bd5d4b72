#pragma once
// Handing memory back to the system.

namespace tessaron {

// Returns memory that is free in the allocator's pools to the system, so that what
// is allocated next from other pools (the Python objects of the result, a large
// text) can use it instead of adding to the peak.
void return_free_memory() noexcept;

}  // namespace tessaron
