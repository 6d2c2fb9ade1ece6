#pragma once
// Text measuring and font selection. Text is UTF-8. Characters of the WinAnsi set are drawn in
// the standard (not embedded) Helvetica faces; the black star U+2605 in the standard
// ZapfDingbats face; anything else in an embedded subset of DejaVu Sans, or, for what DejaVu
// lacks, of Droid Sans Fallback (Chinese, Japanese) or Nanum Gothic (Korean), so that a fallback
// face only enters documents that hold such characters. A character no face holds prints as the
// replacement mark U+FFFD.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hangrix::reports::layout {

enum class Font : std::uint8_t { Helvetica, HelveticaBold };

// The PDF font a piece of text is drawn with.
enum class Face : std::uint8_t {
    Helvetica,
    HelveticaBold,
    ZapfDingbats,
    Fallback,
    FallbackBold,
    Cjk,
    Hangul
};
inline constexpr std::size_t FACE_COUNT = 7;

// A stretch of text in one face. `bytes` is in the face's encoding: WinAnsi for Helvetica, the
// glyph codes for ZapfDingbats, UTF-8 for the embedded faces. `width` is in 1/1000 of the size.
struct Run {
    Face face;
    std::string bytes;
    double width = 0;
};

// Splits text into runs. A character that no face holds prints as U+FFFD; without any fallback
// font on this system, as "?", so that nothing disappears without a trace.
std::vector<Run> text_runs(std::string_view utf8, Font font);

// Width of the text in points at the given size. Thread-safe.
double text_width(std::string_view utf8, Font font, double size);

// Whether the text needs an embedded fallback font.
bool needs_fallback(std::string_view utf8);

// Right-to-left text (Hebrew, Arabic) in the order it is drawn, with Arabic letters in their
// joining forms; other text unchanged. One line at a time.
std::string visual_order(std::string_view utf8);

// Height of capital letters as a fraction of the size (both Helvetica faces).
inline constexpr double CAP_HEIGHT = 0.718;

}  // namespace hangrix::reports::layout
