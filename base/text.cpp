/*
 * Decodes, encodes, checks, measures and case-maps UTF-8 held in plain byte strings, without
 * shared state. decode_utf8 holds the rules for well-formed sequences, and the validating,
 * replacing, counting and Unicode case functions step through text with it. They differ in how far
 * they move past an ill-formed sequence. The ASCII helpers, lead_byte_count and first_chars look
 * at bytes alone and do not validate.
 */
#include "base/text.hpp"

#include <utf8proc.h>

#include <algorithm>

namespace hangrix::base {
namespace {

bool continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Maps one code point to one code point, but the byte length may change: the three-byte Kelvin
// sign U+212A lowers to the single byte "k". The reserved size is therefore only a hint.
template <class Map>
std::string map_case(std::string_view s, Map map) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(map(b)));
            ++i;
            continue;
        }
        const Utf8Step step = decode_utf8(s, i);
        if (step.valid) {
            append_utf8(out,
                        static_cast<char32_t>(map(static_cast<utf8proc_int32_t>(step.code_point))));
            i += step.length;
        } else {
            // Copies one bad byte and tries again at the next, so ill-formed input survives byte
            // for byte.
            out.push_back(s[i]);
            ++i;
        }
    }
    return out;
}

}  // namespace

Utf8Step decode_utf8(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b = byte(i);
    if (b < 0x80)
        return {b, 1, true};
    std::size_t need = 0;
    // Allowed range of the second byte. Some lead bytes narrow it below, which rules out overlong
    // forms, surrogates and values beyond Unicode before any further byte is read.
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp = 0;
    // C0 and C1 are left out because they could only encode values below 0x80, which have a
    // one-byte form.
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        cp = b & 0x0F;
        if (b == 0xE0)
            lo = 0xA0;  // overlong
        if (b == 0xED)
            hi = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        cp = b & 0x07;
        if (b == 0xF0)
            lo = 0x90;  // overlong
        if (b == 0xF4)
            hi = 0x8F;  // beyond U+10FFFF
    } else {
        return {REPLACEMENT_CHARACTER, 1, false};
    }
    // On failure `k` counts the good bytes before the bad one, which is left for the next step: E2
    // 82 41 fails at k = 2, so "A" is still read as itself.
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size())
            return {REPLACEMENT_CHARACTER, k, false};
        const unsigned char c = byte(i + k);
        if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF))
            return {REPLACEMENT_CHARACTER, k, false};
        // Each continuation byte adds six bits. E2 82 AC starts at 2, becomes 130, then 8364,
        // which is U+20AC.
        cp = (cp << 6) | (c & 0x3F);
    }
    return {cp, need + 1, true};
}

char32_t next_code_point(std::string_view s, std::size_t& i) {
    const Utf8Step step = decode_utf8(s, i);
    // Moves a single byte on error, unlike replace_invalid_utf8: E2 82 41 gives three characters
    // here but one replacement and "A" there.
    i += step.valid ? step.length : 1;
    return step.code_point;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // U+20AC splits into 2, 2 and 0x2C, giving the bytes E2 82 AC.
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const Utf8Step step = decode_utf8(s, i);
        if (!step.valid)
            return false;
        i += step.length;
    }
    return true;
}

std::string replace_invalid_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const Utf8Step step = decode_utf8(s, i);
        if (step.valid)
            out.append(s.substr(i, step.length));
        else
            append_utf8(out, REPLACEMENT_CHARACTER);
        // For an ill-formed sequence the length covers its whole usable start, so a truncated
        // character yields one U+FFFD, not one per byte.
        i += step.length;
    }
    return out;
}

std::size_t code_point_count(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n)
        next_code_point(s, i);
    return n;
}

std::size_t lead_byte_count(std::string_view s) {
    std::size_t n = 0;
    for (char c : s)
        n += !continuation(static_cast<unsigned char>(c));
    return n;
}

// The cut falls between characters, so valid text stays valid. A stray continuation byte at the
// very start still counts as a character. With count 1, "€5" gives the three bytes of the euro
// sign.
std::string_view first_chars(std::string_view s, std::size_t count) {
    std::size_t i = 0;
    for (; i < s.size() && count > 0; --count) {
        ++i;
        while (i < s.size() && continuation(static_cast<unsigned char>(s[i])))
            ++i;
    }
    return s.substr(0, i);
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + ('a' - 'A'));
    return out;
}

// Bytes outside A-Z and a-z must match exactly, so accented letters that differ in case are
// unequal.
bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    const auto low = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
    };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (low(a[i]) != low(b[i]))
            return false;
    return true;
}

std::string unicode_lower(std::string_view s) {
    // Plain ASCII lowers as ascii_lower does, without a table lookup per character.
    if (std::all_of(s.begin(), s.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return ascii_lower(s);
    return map_case(s, utf8proc_tolower);
}

std::string unicode_upper(std::string_view s) {
    return map_case(s, utf8proc_toupper);
}

// The result is a view into the caller's text and must not outlive it. For "  ab " the first and
// last non-blanks are at 2 and 3, giving length 2.
std::string_view trim_ascii(std::string_view s) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

}  // namespace hangrix::base
