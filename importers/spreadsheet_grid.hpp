#pragma once
// Cells read from a sheet and laid out as the CSV grid: what the .xlsx and .xls readers share
// (internal to the importers).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "importers/error.hpp"

namespace hangrix::importers {

// A number as decimal text: whole numbers without a fraction (100), others shortest (12.5).
std::string number_text(double v);

struct Cell {
    std::uint64_t row, col;
    std::string text;
};

// The cell text gathered so far, refused once it passes what the CSV may hold: a string shared
// by many cells would otherwise grow far beyond its part.
struct TextBudget {
    std::uint64_t left;
    void take(std::size_t bytes) {
        if (bytes > left) {
            throw ParseError("The workbook holds more text than an import can take");
        }
        left -= bytes;
    }
};

// The cells as CSV rows from the first row to the last used one, each across the used columns;
// refused when that grid passes `max_cells`. Sorts `cells` and moves their text out.
std::string write_grid(std::vector<Cell>& cells, std::uint64_t max_cells);

}  // namespace hangrix::importers
