#pragma once
// Tables measured for placement, and the drawing of what is placed (internal to the layout).
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reports/layout/document.hpp"

namespace hangrix::reports::layout::detail {

inline constexpr double EPS = 1e-6;

// Runs of white space (and control characters, which have no glyph) become one space; the ends
// are trimmed.
std::string collapse_spaces(std::string_view text);

struct Prepared;

// One vertical piece of laid-out content: a line of text, empty space or a nested table.
struct Item {
    enum Kind { Space, Text, Nested, Rule } kind = Space;
    double height = 0;
    bool droppable = false;  // space before a paragraph, dropped at the top of a page
    // Text
    std::string text;
    const ParagraphStyle* style = nullptr;
    double size = 0;  // the style's size, or less where a word would not fit
    double text_width = 0;
    // Nested table
    const Prepared* table = nullptr;
    // Rule
    const HorizontalRule* rule = nullptr;
};

struct CellInfo {
    Padding pad;
    VAlign valign = VAlign::Bottom;
    std::optional<Color> bg;
    int owner_row = 0;
    int owner_col = 0;
    int colspan = 1;
    int rowspan = 1;
    std::vector<Item> items;
    double content_height = 0;

    bool owner(int r, int c) const { return owner_row == r && owner_col == c; }
};

struct Prepared {
    const Table* table = nullptr;
    int nrows = 0;
    int ncols = 0;
    std::vector<double> x;  // column left edges relative to the table, ncols + 1 entries
    std::vector<CellInfo> cells;
    std::vector<double> heights;
    std::vector<std::unique_ptr<Prepared>> nested;
    double width = 0;

    CellInfo& at(int r, int c) { return cells[std::size_t(r) * ncols + c]; }
    const CellInfo& at(int r, int c) const { return cells[std::size_t(r) * ncols + c]; }
};

struct Resolved {
    int c0, r0, c1, r1;
    bool empty() const { return c0 > c1 || r0 > r1; }
};

inline Resolved resolve(const CellRange& r, int ncols, int nrows) {
    auto fix = [](int v, int n) { return std::clamp(v < 0 ? n + v : v, -1, n); };
    Resolved out{fix(r.col0, ncols), fix(r.row0, nrows), fix(r.col1, ncols), fix(r.row1, nrows)};
    out.c0 = std::max(out.c0, 0);
    out.r0 = std::max(out.r0, 0);
    out.c1 = std::min(out.c1, ncols - 1);
    out.r1 = std::min(out.r1, nrows - 1);
    return out;
}

inline double baseline_offset(const ParagraphStyle& s, double size) {
    // Capital letters sit centred in the line box.
    return s.leading / 2 + CAP_HEIGHT * size / 2;
}

std::unique_ptr<Prepared> prepare(const Table& t);

// The items of a paragraph or a rule, one after another.
void append_paragraph_items(const Paragraph& p, double width, std::vector<Item>& items,
                            double overflow = 0);
void append_rule_items(const HorizontalRule& r, std::vector<Item>& items);

// One row (or one page's piece of a split row) of a table fragment.
struct Slice {
    Slice(int r, double t, double h, bool rep = false) : row(r), top(t), height(h), repeated(rep) {}

    int row;
    double top;
    double height;
    bool repeated = false;
    bool continued = false;
    // For pieces of a split row: the items each column shows, [first, last).
    std::vector<std::pair<int, int>> ranges;
};

void draw_table(const Prepared& p, double x0, const std::vector<Slice>& slices,
                std::vector<DrawOp>& ops);
// All rows of a table in one piece, its top-left corner at (x0, top).
void draw_whole_table(const Prepared& p, double x0, double top, std::vector<DrawOp>& ops);
void draw_items(const std::vector<Item>& items, int first, int last, double left, double width,
                double top, std::vector<DrawOp>& ops);

class PdfWriter;

// Pages written into a PDF file as they come, so that only one page's drawing is held.
class PdfStream {
  public:
    PdfStream();
    ~PdfStream();
    PdfStream(const PdfStream&) = delete;
    PdfStream& operator=(const PdfStream&) = delete;

    void page(const LaidOutPage& page, double width, double height);
    std::string finish();

  private:
    std::unique_ptr<PdfWriter> writer_;
};

inline double align_offset(Align a, double room, double used) {
    switch (a) {
        case Align::Left:
            return 0;
        case Align::Centre:
            return (room - used) / 2;
        case Align::Right:
            return room - used;
    }
    return 0;
}

}  // namespace hangrix::reports::layout::detail
