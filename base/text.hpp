#pragma once
// Text helpers every layer shares: UTF-8 decoding, case mapping, trimming, cutting to a length.
#include <cstddef>
#include <string>
#include <string_view>

namespace hangrix::base {

inline constexpr char32_t REPLACEMENT_CHARACTER = U'\uFFFD';

// One step of UTF-8 decoding. An ill-formed sequence is not `valid`, has code point U+FFFD and
// spans its longest start that could still begin a well-formed sequence (at least one byte),
// the way WHATWG and Python replace errors.
struct Utf8Step {
    char32_t code_point;
    std::size_t length;
    bool valid;
};

// The code point that starts at byte `i` of `s` (i < s.size()).
Utf8Step decode_utf8(std::string_view s, std::size_t i);

// The code point at `i`, moving `i` past it; an ill-formed sequence gives U+FFFD and moves one
// byte, so every stray byte stands for one character.
char32_t next_code_point(std::string_view s, std::size_t& i);

// `cp` (a Unicode scalar value) appended as UTF-8.
void append_utf8(std::string& out, char32_t cp);

bool is_valid_utf8(std::string_view s);

// `s` with each ill-formed sequence (as decode_utf8 spans it) replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view s);

// Number of code points as next_code_point steps through them (a stray byte counts one).
std::size_t code_point_count(std::string_view s);

// Number of bytes that are not UTF-8 continuation bytes (10xxxxxx): the character count of
// valid text without decoding it, for length limits.
std::size_t lead_byte_count(std::string_view s);

// The first `count` characters of `s`: each character is one byte with the continuation bytes
// that follow it.
std::string_view first_chars(std::string_view s, std::size_t count);

// Only A-Z mapped; every other byte unchanged.
std::string ascii_lower(std::string_view s);
// a and b equal when A-Z and a-z are taken as the same.
bool ascii_iequal(std::string_view a, std::string_view b);

// Unicode simple case mapping of each code point; ill-formed bytes pass through unchanged.
std::string unicode_lower(std::string_view s);
std::string unicode_upper(std::string_view s);

// `s` without ASCII blanks (space, \t, \n, \r, \f, \v) at either end.
std::string_view trim_ascii(std::string_view s);

}  // namespace hangrix::base
