#pragma once
// Shared helpers of the fuzzing harnesses.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tessaron::fuzzing {

// Stops the run with a message when a property of the code under test does not hold;
// libFuzzer then saves the input that caused it.
inline void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}

inline std::string_view as_text(const unsigned char* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace tessaron::fuzzing
