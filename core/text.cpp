/*
 * Checks and repairs UTF-8 and provides a few small text helpers. utf8_sequence_length tests one
 * sequence against the well-formed byte ranges. to_text_lossy walks the input with it, copying
 * each valid sequence and writing one U+FFFD for each maximal invalid subpart.
 * trim_unicode_whitespace decodes code points from both ends and expects valid input. The ASCII
 * case comparison and the line counter work on raw bytes.
 */
#include "text.h"

#include <algorithm>

namespace tessaron {

std::size_t utf8_sequence_length(std::string_view s, std::size_t i, std::size_t& invalid_len) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    const unsigned char c = p[i];
    invalid_len = 1;
    // An ASCII byte is a complete one-byte sequence.
    if (c < 0x80) return 1;
    std::size_t len;
    // lo and hi bound only the second byte. Lead bytes E0, ED, F0 and F4 narrow that range to
    // reject overlong forms, surrogates and code points above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    // C0, C1, F5 to FF and stray continuation bytes reach the final return 0 with invalid_len
    // still 1.
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) { len = 3; lo = 0xA0; }
    else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) len = 3;
    else if (c == 0xED) { len = 3; hi = 0x9F; }
    else if (c == 0xF0) { len = 4; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) { len = 4; hi = 0x8F; }
    else return 0;
    // The maximal subpart: the lead byte plus every continuation byte that still fits.
    std::size_t k = 1;
    // The end of the input also stops the scan, so a truncated sequence gives a shorter invalid
    // subpart.
    while (k < len && i + k < n) {
        const unsigned char b = p[i + k];
        // Only the second byte uses the narrowed range; later bytes must be 80 to BF.
        const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (b < l || b > h) break;
        ++k;
    }
    if (k == len) return len;
    // For example, with E0 A0 41 the loop stops at 41 with k = 2, so the caller replaces E0 A0
    // with one U+FFFD and resumes at 41. With E0 80, k stays 1 because 80 is below A0.
    invalid_len = k;
    return 0;
}

std::string to_text_lossy(std::string_view bytes) {
    std::string out;
    // The output can still outgrow this, since each replaced byte becomes three.
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t bad = 0;
        const std::size_t len = utf8_sequence_length(bytes, i, bad);
        if (len) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            // bad is at least 1, so the loop always advances.
            out.append("\xEF\xBF\xBD");
            i += bad;
        }
    }
    return out;
}

namespace {

// Decodes the code point ending at or starting at a position of valid UTF-8.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const unsigned char c = p[i];
    // The lead byte alone picks the length because the input is assumed valid. For example, C3 A9
    // gives (0x03 << 6) | 0x29 = U+00E9.
    if (c < 0x80) { len = 1; return c; }
    if (c < 0xE0) { len = 2; return (char32_t(c & 0x1F) << 6) | (p[i + 1] & 0x3F); }
    if (c < 0xF0) { len = 3; return (char32_t(c & 0x0F) << 12) | (char32_t(p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F); }
    len = 4;
    return (char32_t(c & 0x07) << 18) | (char32_t(p[i + 1] & 0x3F) << 12) | (char32_t(p[i + 2] & 0x3F) << 6) |
           (p[i + 3] & 0x3F);
}

bool is_white_space(char32_t c) {
    // These code points are the ones Unicode gives the White_Space property.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t len = 0;
        if (!is_white_space(decode_at(text, start, len))) break;
        start += len;
    }
    text.remove_prefix(start);
    while (!text.empty()) {
        // Step back over continuation bytes (10xxxxxx) to reach the lead byte of the last code
        // point.
        std::size_t begin = text.size() - 1;
        while (begin > 0 && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
        std::size_t len = 0;
        if (!is_white_space(decode_at(text, begin, len))) break;
        // Drops the whole final code point, which may be up to four bytes.
        text.remove_suffix(text.size() - begin);
    }
    return text;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        // Only A to Z are folded; bytes at or above 0x80 must match exactly.
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::uint64_t count_lines(std::string_view text) {
    const auto feeds = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
    // For example, "a\nb" gives 1 + 1 = 2, "a\n" gives 1, and "" gives 0.
    return feeds + ((!text.empty() && text.back() != '\n') ? 1 : 0);
}

}  // namespace tessaron
