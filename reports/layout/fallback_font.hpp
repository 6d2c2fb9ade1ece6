#pragma once
// The DejaVu Sans fallback: found on the system once per process, its metrics read from the
// TrueType file itself so that layout needs no PDF library.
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
};

// The fallback for the regular or the bold face; nullptr when no DejaVu Sans is installed.
const FallbackFont* fallback_font(bool bold);

}  // namespace hangrix::reports::layout::detail
