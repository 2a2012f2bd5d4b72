#pragma once
// Unicode lower-casing: the full default lower-case mapping of every code point
// (U+0130 becomes "i" followed by U+0307; every other mapping is one code point).
// Final sigma is not treated contextually: U+03A3 always becomes U+03C3.

#include <string>
#include <string_view>

namespace tessaron {

// Appends the lower-case form of one code point to `out`.
void append_lower(char32_t c, std::u32string& out);

// The code points of UTF-8 text; each maximal invalid subsequence becomes one U+FFFD.
std::u32string decode_utf8(std::string_view text);
std::string encode_utf8(std::u32string_view text);

// Lower-cases UTF-8 text; invalid sequences become U+FFFD.
std::string to_lower_unicode(std::string_view text);
std::u32string to_lower_unicode(std::u32string_view text);

}  // namespace tessaron
