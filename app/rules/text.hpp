#pragma once
// Internal to the rules: word splitting of UTF-8 text, code point by code point (case mapping
// and lengths are base/text.hpp's).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace hangrix::rules::text {

// Pieces between runs of white space (Unicode white space), none empty.
std::vector<std::string> split_words(std::string_view s);

}  // namespace hangrix::rules::text
