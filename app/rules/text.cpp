#include "app/rules/text.hpp"

#include <utf8proc.h>

#include <cstdint>

namespace hangrix::rules::text {
namespace {

// Calls f(code point or -1, bytes) for each code point; -1 marks a byte that is not valid UTF-8.
template <class F>
void each_code_point(std::string_view s, F&& f) {
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
    auto left = static_cast<utf8proc_ssize_t>(s.size());
    while (left > 0) {
        utf8proc_int32_t cp = -1;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        if (n <= 0) {
            n = 1;
            cp = -1;
        }
        f(cp, std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)));
        p += n;
        left -= n;
    }
}

// White space as Python's str.split() sees it: bidirectional class WS, B or S, or category Zs.
bool is_space(utf8proc_int32_t cp) {
    if (cp < 0)
        return false;
    const utf8proc_property_t* prop = utf8proc_get_property(cp);
    return prop->bidi_class == UTF8PROC_BIDI_CLASS_WS ||
           prop->bidi_class == UTF8PROC_BIDI_CLASS_B || prop->bidi_class == UTF8PROC_BIDI_CLASS_S ||
           prop->category == UTF8PROC_CATEGORY_ZS;
}

}  // namespace

std::vector<std::string> split_words(std::string_view s) {
    std::vector<std::string> words;
    std::string current;
    each_code_point(s, [&](utf8proc_int32_t cp, std::string_view bytes) {
        if (is_space(cp)) {
            if (!current.empty())
                words.push_back(std::move(current));
            current.clear();
        } else {
            current.append(bytes);
        }
    });
    if (!current.empty())
        words.push_back(std::move(current));
    return words;
}

}  // namespace hangrix::rules::text
