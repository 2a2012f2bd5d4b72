#pragma once
// Text helpers shared by the phases: lossy UTF-8 decoding and white-space trimming.

#include <cstdint>
#include <string>
#include <string_view>

namespace tessaron {

// Replaces every maximal invalid UTF-8 subsequence by one U+FFFD (the Unicode
// recommended practice); valid text comes back unchanged.
std::string to_text_lossy(std::string_view bytes);

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not valid;
// `invalid_len` receives the length of the maximal invalid subpart to skip.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i, std::size_t& invalid_len);

// Trims Unicode white space at both ends of valid UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text);

// Compares two texts ignoring ASCII letter case (every other byte must match).
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

// Lines of a text: its line feeds, plus one for a last line without a line feed.
std::uint64_t count_lines(std::string_view text);

}  // namespace tessaron
