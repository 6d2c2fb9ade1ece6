// The builders of the document's blocks: cells and tables.
#include "reports/layout/document.hpp"

namespace hangrix::reports::layout {

// Defined here, not in the header, because Block is still incomplete where Cell is declared and
// the vector needs its full type.
Cell::Cell(Paragraph p) {
    content.emplace_back(std::move(p));
}
Cell::Cell(Table t) {
    content.emplace_back(std::move(t));
}
Cell::Cell(std::vector<Block> blocks) : content(std::move(blocks)) {}

Table& Table::add_row(std::vector<Cell> cells) {
    rows.push_back(std::move(cells));
    return *this;
}
Table& Table::background(CellRange range, Color color) {
    fills.push_back({range, {color}});
    return *this;
}
Table& Table::row_backgrounds(CellRange range, std::vector<Color> colors) {
    // An empty list adds no command, so a fill stored here has at least one colour to cycle over.
    if (!colors.empty()) {
        fills.push_back({range, std::move(colors)});
    }
    return *this;
}
Table& Table::pad(CellRange range, Padding p) {
    // Stored as four one-sided commands, so a later pad_left overrides just the left side and
    // leaves the other three as set here.
    pad_left(range, p.left);
    pad_right(range, p.right);
    pad_top(range, p.top);
    return pad_bottom(range, p.bottom);
}
Table& Table::pad_left(CellRange range, double v) {
    // The second field is the side's bit in PadCommand::sides.
    pads.push_back({range, 1, v});
    return *this;
}
Table& Table::pad_right(CellRange range, double v) {
    pads.push_back({range, 2, v});
    return *this;
}
Table& Table::pad_top(CellRange range, double v) {
    pads.push_back({range, 4, v});
    return *this;
}
Table& Table::pad_bottom(CellRange range, double v) {
    pads.push_back({range, 8, v});
    return *this;
}
Table& Table::align_v(CellRange range, VAlign v) {
    valigns.push_back({range, v});
    return *this;
}
Table& Table::line(LineKind kind, CellRange range, double width, Color color) {
    lines.push_back({kind, range, width, color});
    return *this;
}
Table& Table::span(CellRange range) {
    spans.push_back(range);
    return *this;
}
// Sums the declared column widths alone: 100, 50 and 50 give 200, and a table without columns
// gives 0. Cell padding lies inside these widths and is not added.
double Table::width() const {
    double w = 0;
    for (double c : col_widths) {
        w += c;
    }
    return w;
}

}  // namespace hangrix::reports::layout
