#pragma once
// Internal to the rules: Unicode case mapping and word splitting of UTF-8 text, code point by
// code point. Bytes that are not valid UTF-8 pass through unchanged (ASCII letters still mapped).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace hangrix::rules::text {

std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);
// Pieces between runs of white space (Unicode white space), none empty.
std::vector<std::string> split_words(std::string_view s);
// Number of code points (an invalid byte counts as one).
std::size_t length(std::string_view s);

}  // namespace hangrix::rules::text
