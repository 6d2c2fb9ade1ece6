// Right-to-left text in drawing order, through GNU FriBidi: the Unicode bidirectional algorithm
// and Arabic joining (letters replaced by their presentation forms).
#include <fribidi.h>

#include <vector>

#include "base/text.hpp"
#include "reports/layout/font.hpp"

namespace hangrix::reports::layout {

namespace {

// Whether the text may hold a right-to-left character: Hebrew, Arabic, Syriac, Thaana, N'Ko
// (U+0590 … U+08FF) or the presentation forms (U+FB1D … U+FEFF). Bytes are enough to tell.
bool may_be_rtl(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0xD6 && c <= 0xDF) {
            return true;
        }
        if (i + 1 < s.size()) {
            const auto n = static_cast<unsigned char>(s[i + 1]);
            if ((c == 0xE0 && n >= 0xA0 && n <= 0xA3) || (c == 0xEF && n >= 0xAC && n <= 0xBB)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

std::string visual_order(std::string_view utf8) {
    if (!may_be_rtl(utf8)) {
        return std::string(utf8);
    }
    std::vector<FriBidiChar> logical;
    logical.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        logical.push_back(base::next_code_point(utf8, i));
    }
    std::vector<FriBidiChar> visual(logical.size() + 1);
    // The documents read left to right; a right-to-left run is reversed within them.
    FriBidiParType base_dir = FRIBIDI_PAR_LTR;
    if (fribidi_log2vis(logical.data(), static_cast<FriBidiStrIndex>(logical.size()), &base_dir,
                        visual.data(), nullptr, nullptr, nullptr) == 0) {
        return std::string(utf8);
    }
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t k = 0; k < logical.size(); ++k) {
        // Joining leaves some characters without a form of their own (lam-alef ligatures).
        if (visual[k] != 0xFEFF && visual[k] != 0) {
            base::append_utf8(out, static_cast<char32_t>(visual[k]));
        }
    }
    return out;
}

}  // namespace hangrix::reports::layout
