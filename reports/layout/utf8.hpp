/*
 * Decodes UTF-8 one code point at a time, always advancing, so a loop over malformed text still
 * ends; the caller must keep the index below the text's size.
 */
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace hangrix::reports::layout::detail {

inline constexpr std::uint32_t REPLACEMENT = 0xFFFD;

// Decodes the code point at `i` and moves `i` past it; broken sequences give U+FFFD and
// consume one byte.
inline std::uint32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto c0 = static_cast<unsigned char>(s[i]);
    if (c0 < 0x80) {
        ++i;
        return c0;
    }
    // The lead byte sets the length, its payload bits and the smallest value that length may
    // encode. E2 82 AC starts with 2 and grows to 0x82, then 0x20AC.
    int len = 0;
    std::uint32_t cp = 0;
    std::uint32_t min = 0;
    if ((c0 & 0xE0) == 0xC0) {
        len = 2, cp = c0 & 0x1F, min = 0x80;
    } else if ((c0 & 0xF0) == 0xE0) {
        len = 3, cp = c0 & 0x0F, min = 0x800;
    } else if ((c0 & 0xF8) == 0xF0) {
        len = 4, cp = c0 & 0x07, min = 0x10000;
    } else {
        ++i;
        return REPLACEMENT;
    }
    if (i + len > s.size()) {
        ++i;
        return REPLACEMENT;
    }
    for (int k = 1; k < len; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) {
            ++i;
            return REPLACEMENT;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    // Rejects overlong forms such as C0 80, values past the Unicode range, and surrogates.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return REPLACEMENT;
    }
    i += len;
    return cp;
}

}  // namespace hangrix::reports::layout::detail
