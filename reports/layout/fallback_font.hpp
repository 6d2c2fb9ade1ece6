#pragma once
// The embedded fallback faces, DejaVu Sans, Droid Sans Fallback (Chinese, Japanese) and Nanum
// Gothic (Korean):
// found on the system once per process, their metrics read from the TrueType file itself so
// that layout needs no PDF library.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace hangrix::reports::layout::detail {

class TrueTypeMetrics {
  public:
    // Throws std::runtime_error when the file is not a TrueType font we can read.
    explicit TrueTypeMetrics(std::string data);

    // Glyph index of a code point, 0 (.notdef) when the font lacks it.
    std::uint16_t glyph(std::uint32_t code_point) const;
    // Advance width of a glyph in 1/1000 em.
    double advance(std::uint16_t glyph) const;

    const std::string& data() const { return data_; }
    double units_per_em() const { return units_per_em_; }

  private:
    std::string data_;
    std::uint32_t cmap_ = 0;  // offset of the chosen cmap subtable
    std::uint16_t cmap_format_ = 0;
    std::vector<std::uint16_t> advances_;
    double units_per_em_ = 1000;
};

struct FallbackFont {
    std::filesystem::path path;
    TrueTypeMetrics metrics;
    std::string name;  // the PostScript name the PDF gives it
};

enum class Embedded { Regular, Bold, Cjk, Hangul };

// The fallback for the regular or the bold face, for Chinese and Japanese, or for Korean;
// nullptr when it is not installed (the bold face falls back to the regular one).
const FallbackFont* fallback_font(Embedded which);

}  // namespace hangrix::reports::layout::detail
