#pragma once
// A subset of a TrueType font for embedding: only the glyphs a document uses, and the glyphs
// their composite glyphs are built from (an accented capital is often an accent placed beside a
// letter), renumbered from 0 (.notdef).
#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace hangrix::reports::layout::detail {

struct TrueTypeSubset {
    std::string file;                              // the subset font file
    std::map<std::uint16_t, std::uint16_t> glyph;  // original glyph → glyph in the subset
    // From the font's header tables, in 1/1000 em.
    double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
    double ascent = 0, descent = 0;
};

// Throws std::runtime_error when the font lacks a table a subset needs.
TrueTypeSubset subset_truetype(const std::string& font, const std::set<std::uint16_t>& glyphs);

}  // namespace hangrix::reports::layout::detail
