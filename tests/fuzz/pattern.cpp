// Fuzzes the pattern engine: the input's first line is the pattern, the rest the
// text searched. A pattern of ASCII letters and digits only must match exactly
// where the text contains it.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "graph/pattern.h"

using tessaron::fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = tessaron::fuzzing::as_text(data, size);
    const auto newline = input.find('\n');
    const std::string_view pattern = input.substr(0, newline);
    const std::string_view text = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
    const auto compiled = tessaron::Pattern::compile(pattern);
    if (!compiled) return 0;
    const bool found = compiled->search(text);
    const bool literal = std::all_of(pattern.begin(), pattern.end(),
                                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
    if (literal) require(found == (text.find(pattern) != std::string_view::npos), "a literal pattern finds itself");
    return 0;
}
