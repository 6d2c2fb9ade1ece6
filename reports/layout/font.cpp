/*
 * Chooses a PDF face for each character of a UTF-8 text and adds up the widths. A code point is
 * tried as WinAnsi first, then as the black star, then in the embedded faces, and ends as "?" when
 * pick_embedded has no face to offer. text_runs and text_width walk this same chain, so the width
 * that layout reckons with matches the width of the runs; a change to the order or the widths in
 * one must be made in the other. needs_fallback asks only whether the first two steps fail.
 */
#include "reports/layout/font.hpp"

#include <array>
#include <atomic>
#include <cstdio>
#include <optional>

#include "base/text.hpp"
#include "reports/layout/fallback_font.hpp"

namespace hangrix::reports::layout {
namespace {

// Advance widths in 1/1000 em of the WinAnsi codes 32 … 255.
constexpr std::array<std::uint16_t, 224> HELVETICA = {
    278,  278, 355, 556, 556,  889, 667, 191, 333, 333, 389, 584,  278, 333,  278,  278,  556, 556,
    556,  556, 556, 556, 556,  556, 556, 556, 278, 278, 584, 584,  584, 556,  1015, 667,  667, 722,
    722,  667, 611, 778, 722,  278, 500, 667, 556, 833, 722, 778,  667, 778,  722,  667,  611, 722,
    667,  944, 667, 667, 611,  278, 278, 278, 469, 556, 333, 556,  556, 500,  556,  556,  278, 556,
    556,  222, 222, 500, 222,  833, 556, 556, 556, 556, 333, 500,  278, 556,  500,  722,  500, 500,
    500,  334, 260, 334, 584,  278, 556, 278, 222, 556, 333, 1000, 556, 556,  333,  1000, 667, 333,
    1000, 278, 611, 278, 278,  222, 222, 333, 333, 350, 556, 1000, 333, 1000, 500,  333,  944, 278,
    500,  667, 278, 333, 556,  556, 556, 556, 260, 556, 333, 737,  370, 556,  584,  278,  737, 333,
    400,  584, 333, 333, 333,  556, 537, 278, 333, 333, 365, 556,  834, 834,  834,  611,  667, 667,
    667,  667, 667, 667, 1000, 722, 667, 667, 667, 667, 278, 278,  278, 278,  722,  722,  778, 778,
    778,  778, 778, 584, 778,  722, 722, 722, 722, 667, 667, 611,  556, 556,  556,  556,  556, 556,
    889,  500, 556, 556, 556,  556, 278, 278, 278, 278, 556, 556,  556, 556,  556,  556,  556, 584,
    611,  556, 556, 556, 556,  500, 556, 500,
};
// Advance widths in 1/1000 em of the WinAnsi codes 32 … 255.
constexpr std::array<std::uint16_t, 224> HELVETICA_BOLD = {
    278,  333, 474, 556, 556,  889, 722, 238, 333, 333, 389, 584,  278, 333,  278, 278,  556, 556,
    556,  556, 556, 556, 556,  556, 556, 556, 333, 333, 584, 584,  584, 611,  975, 722,  722, 722,
    722,  667, 611, 778, 722,  278, 556, 722, 611, 833, 722, 778,  667, 778,  722, 667,  611, 722,
    667,  944, 667, 667, 611,  333, 278, 333, 584, 556, 333, 556,  611, 556,  611, 556,  333, 611,
    611,  278, 278, 556, 278,  889, 611, 611, 611, 611, 389, 556,  333, 611,  556, 778,  556, 556,
    500,  389, 280, 389, 584,  278, 556, 278, 278, 556, 500, 1000, 556, 556,  333, 1000, 667, 333,
    1000, 278, 611, 278, 278,  278, 278, 500, 500, 350, 556, 1000, 333, 1000, 556, 333,  944, 278,
    500,  667, 278, 333, 556,  556, 556, 556, 280, 556, 333, 737,  370, 556,  584, 278,  737, 333,
    400,  584, 333, 333, 333,  611, 556, 278, 333, 333, 365, 556,  834, 834,  834, 611,  722, 722,
    722,  722, 722, 722, 1000, 722, 667, 667, 667, 667, 278, 278,  278, 278,  722, 722,  778, 778,
    778,  778, 778, 584, 778,  722, 722, 722, 722, 667, 667, 611,  556, 556,  556, 556,  556, 556,
    889,  556, 556, 556, 556,  556, 278, 278, 278, 278, 611, 611,  611, 611,  611, 611,  611, 584,
    611,  611, 611, 611, 611,  556, 611, 556,
};

// ZapfDingbats "a35", the black star, sits at code 0x48.
constexpr std::uint32_t STAR = 0x2605;
constexpr char STAR_CODE = 0x48;
// In 1/1000 em like the Helvetica tables, so that it can be added to the same sum.
constexpr double STAR_WIDTH = 816;

// Unicode code points of the WinAnsi codes 0x80 … 0x9F (0 where the code is unused).
constexpr std::array<std::uint16_t, 32> WINANSI_80 = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The WinAnsi code of a code point, or 0 when the set lacks it.
unsigned char winansi(std::uint32_t cp) {
    // ASCII and the upper half of Latin-1 have the same number in WinAnsi as in Unicode. The codes
    // 0x80 … 0x9F go through the table below: the euro sign U+20AC is entry 0 and becomes 0x80.
    if ((cp >= 0x20 && cp < 0x7F) || (cp >= 0xA0 && cp <= 0xFF)) {
        return static_cast<unsigned char>(cp);
    }
    if (cp < 0x20) {
        return ' ';  // control characters have no glyph; they stand for white space
    }
    // The unused entries hold 0, but code point 0 cannot match them, because it was returned as a
    // space above. Without that earlier test a NUL would come out as code 0x81.
    for (std::size_t i = 0; i < WINANSI_80.size(); ++i) {
        if (WINANSI_80[i] == cp) {
            return static_cast<unsigned char>(0x80 + i);
        }
    }
    return 0;
}

// The tables begin at code 32, hence the shift: "A" is code 65, entry 33, which is 667 wide in
// Helvetica and 722 in bold. A code below 32 would index before the array and gets the width of a
// space instead.
double winansi_width(unsigned char code, Font font) {
    const auto& t = font == Font::HelveticaBold ? HELVETICA_BOLD : HELVETICA;
    return code >= 32 ? t[code - 32] : t[0];
}

Face main_face(Font font) {
    return font == Font::HelveticaBold ? Face::HelveticaBold : Face::Helvetica;
}

// A warning, once per process, when no fallback font is installed.
void warn_missing() {
    static std::atomic<bool> warned{false};
    // exchange sets the flag and returns its old value in one step, so when several threads arrive
    // together only the first of them prints.
    if (!warned.exchange(true)) {
        std::fprintf(stderr,
                     "hangrix: DejaVu Sans not found; characters outside the standard PDF fonts "
                     "print as '?'\n");
    }
}

constexpr std::uint32_t REPLACEMENT = 0xFFFD;

// Where a code point outside WinAnsi and the star is drawn.
struct Pick {
    Face face;
    std::uint32_t cp;  // the code point drawn: the one asked for, or U+FFFD
    double width;
};

// Empty when the regular or bold fallback is not installed; the callers then use "?". Otherwise
// there is a pick for any code point: its glyph in that face, else in the Cjk or Hangul face, else
// U+FFFD.
std::optional<Pick> pick_embedded(std::uint32_t cp, Font font) {
    const bool bold = font == Font::HelveticaBold;
    const auto* fb =
        detail::fallback_font(bold ? detail::Embedded::Bold : detail::Embedded::Regular);
    if (!fb) {
        return std::nullopt;
    }
    const Face own = bold ? Face::FallbackBold : Face::Fallback;
    // Glyph 0 means that the face lacks the character, so the plain truth test is the whole
    // lookup.
    if (const auto g = fb->metrics.glyph(cp)) {
        return Pick{own, cp, fb->metrics.advance(g)};
    }
    // Hangul syllables first to the Korean face: the Chinese one has only a few of them.
    const bool hangul = (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0x1100 && cp <= 0x11FF) ||
                        (cp >= 0x3130 && cp <= 0x318F);
    // The second face is still tried when the first lacks the character, and a face that is not
    // installed is passed over.
    for (const auto& [which, face] :
         hangul ? std::array{std::pair{detail::Embedded::Hangul, Face::Hangul},
                             std::pair{detail::Embedded::Cjk, Face::Cjk}}
                : std::array{std::pair{detail::Embedded::Cjk, Face::Cjk},
                             std::pair{detail::Embedded::Hangul, Face::Hangul}}) {
        if (const auto* f = detail::fallback_font(which)) {
            if (const auto g = f->metrics.glyph(cp)) {
                return Pick{face, cp, f->metrics.advance(g)};
            }
        }
    }
    // The width belongs to the mark that is drawn, not to the character asked for. A face without
    // U+FFFD yields glyph 0 here, and so the advance of .notdef.
    return Pick{own, REPLACEMENT, fb->metrics.advance(fb->metrics.glyph(REPLACEMENT))};
}

}  // namespace

std::vector<Run> text_runs(std::string_view utf8, Font font) {
    std::vector<Run> runs;
    // Continues the last run while the face stays the same, otherwise opens a new one: "a★★b"
    // gives three runs. The reference points into the vector and holds only until the next call,
    // which may move the runs.
    auto run_for = [&](Face face) -> Run& {
        if (runs.empty() || runs.back().face != face) {
            runs.push_back(Run{face, {}, 0});
        }
        return runs.back();
    };
    std::size_t i = 0;
    while (i < utf8.size()) {
        // Decoding moves i past the character, so start and i enclose its source bytes, which an
        // embedded face takes over unchanged.
        const std::size_t start = i;
        const std::uint32_t cp = base::next_code_point(utf8, i);
        if (const unsigned char code = winansi(cp)) {
            Run& r = run_for(main_face(font));
            r.bytes.push_back(static_cast<char>(code));
            r.width += winansi_width(code, font);
        } else if (cp == STAR) {
            Run& r = run_for(Face::ZapfDingbats);
            r.bytes.push_back(STAR_CODE);
            r.width += STAR_WIDTH;
        } else if (const auto p = pick_embedded(cp, font)) {
            Run& r = run_for(p->face);
            // Broken UTF-8 and characters no face holds print as the replacement mark.
            if (p->cp == REPLACEMENT) {
                // The source bytes may stand for another character or for none, so U+FFFD is
                // written out in UTF-8 instead of copying them.
                r.bytes += "\xEF\xBF\xBD";
            } else {
                r.bytes.append(utf8.substr(start, i - start));
            }
            r.width += p->width;
        } else {
            warn_missing();
            Run& r = run_for(main_face(font));
            r.bytes.push_back('?');
            r.width += winansi_width('?', font);
        }
    }
    return runs;
}

double text_width(std::string_view utf8, Font font, double size) {
    const auto& t = font == Font::HelveticaBold ? HELVETICA_BOLD : HELVETICA;
    double units = 0;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        // In UTF-8 a byte in this range is a whole character, since the bytes of longer sequences
        // are 0x80 or more. Its WinAnsi code is the byte itself, so the table gives the same width
        // as the path below.
        if (c >= 0x20 && c < 0x7F) {  // the common case, without decoding
            units += t[c - 32];
            ++i;
            continue;
        }
        const std::uint32_t cp = base::next_code_point(utf8, i);
        if (const unsigned char code = winansi(cp)) {
            units += winansi_width(code, font);
        } else if (cp == STAR) {
            units += STAR_WIDTH;
        } else if (const auto p = pick_embedded(cp, font)) {
            units += p->width;
        } else {
            units += winansi_width('?', font);
        }
    }
    // "AB" in Helvetica is 667 + 667 = 1334 units, which at size 10 makes 13.34 points.
    return units * size / 1000.0;
}

bool needs_fallback(std::string_view utf8) {
    std::size_t i = 0;
    while (i < utf8.size()) {
        const std::uint32_t cp = base::next_code_point(utf8, i);
        // Control characters below 0x20 count as WinAnsi spaces and so ask for no fallback font.
        if (!winansi(cp) && cp != STAR) {
            return true;
        }
    }
    return false;
}

}  // namespace hangrix::reports::layout
