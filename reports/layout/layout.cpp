/*
 * Lays out a document's story on pages and records the result as draw operations. Flow::run walks
 * the blocks in order, moving y_ down and opening pages as they fill; y is measured upwards from
 * the foot of the page. Text goes through wrap_text into Items, and a table through prepare(),
 * which settles cell styles, spans and row heights before anything is drawn. place_table then cuts
 * the prepared rows into Slices for each page, which draw_table paints. Items and Prepared hold
 * pointers into the Document, so it must stay unchanged until the layout ends.
 */
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <unordered_map>

#include "reports/layout/document.hpp"
#include "reports/layout/utf8.hpp"

namespace hangrix::reports::layout {

// ---- Blocks and tables --------------------------------------------------------------------

Cell::Cell(Paragraph p) {
    content.emplace_back(std::move(p));
}
Cell::Cell(Table t) {
    content.emplace_back(std::move(t));
}
Cell::Cell(std::vector<Block> blocks) : content(std::move(blocks)) {}

// The length of the row is not checked here. prepare() leaves the missing cells of a short row
// blank and throws on a row with more cells than there are columns.
Table& Table::add_row(std::vector<Cell> cells) {
    rows.push_back(std::move(cells));
    return *this;
}
// Stored as a list of one colour, so that prepare() treats plain and alternating backgrounds
// alike. Where ranges overlap, the one added last wins.
Table& Table::background(CellRange range, Color color) {
    fills.push_back({range, {color}});
    return *this;
}
Table& Table::row_backgrounds(CellRange range, std::vector<Color> colors) {
    // prepare() picks the colour by the row number modulo the size of the list, so an empty list
    // must not get in.
    if (!colors.empty()) {
        fills.push_back({range, std::move(colors)});
    }
    return *this;
}
Table& Table::pad(CellRange range, Padding p) {
    pad_left(range, p.left);
    pad_right(range, p.right);
    pad_top(range, p.top);
    return pad_bottom(range, p.bottom);
}
// The second field is a bit mask of sides that prepare() tests: 1 left, 2 right, 4 top, 8 bottom.
// Entries are applied in the order added, so a later one replaces an earlier one for the same
// side.
Table& Table::pad_left(CellRange range, double v) {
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
// Lines are painted in the order added, after backgrounds and contents, so a later line covers an
// earlier one where they cross.
Table& Table::line(LineKind kind, CellRange range, double width, Color color) {
    lines.push_back({kind, range, width, color});
    return *this;
}
// Kept as given, because rows may still be added; negative indices are resolved against the final
// size in prepare().
Table& Table::span(CellRange range) {
    spans.push_back(range);
    return *this;
}
double Table::width() const {
    double w = 0;
    for (double c : col_widths) {
        w += c;
    }
    return w;
}

// ---- Results and the page canvas ------------------------------------------------------------

std::vector<const TextOp*> LaidOutDocument::texts(int page) const {
    // Pages count from 1, and a number out of range gives an empty list. The pointers lead into
    // the page's operations and hold only as long as those are left alone.
    std::vector<const TextOp*> out;
    if (page < 1 || page > static_cast<int>(pages.size())) {
        return out;
    }
    for (const auto& op : pages[page - 1].ops) {
        if (const auto* t = std::get_if<TextOp>(&op)) {
            out.push_back(t);
        }
    }
    return out;
}

// Compares with the whole text of one operation. A wrapped paragraph has one operation per line,
// so a phrase that runs over a line break is not found. `page` is left untouched when there is no
// match.
const TextOp* LaidOutDocument::find_text(std::string_view text, int* page) const {
    for (std::size_t p = 0; p < pages.size(); ++p) {
        for (const auto& op : pages[p].ops) {
            if (const auto* t = std::get_if<TextOp>(&op); t && t->text == text) {
                if (page) {
                    *page = static_cast<int>(p) + 1;
                }
                return t;
            }
        }
    }
    return nullptr;
}

// (x, y) is the lower left corner: draw_table passes the top of a cell minus its height.
void Canvas::fill_rect(double x, double y, double width, double height, Color color) {
    ops_->push_back(FillRect{x, y, width, height, color});
}
void Canvas::line(double x1, double y1, double x2, double y2, double width, Color color) {
    ops_->push_back(StrokeLine{x1, y1, x2, y2, width, color});
}
void Canvas::draw_string(double x, double y, std::string_view text, Font font, double size,
                         Color color) {
    const double w = text_width(text, font, size);
    ops_->push_back(TextOp{x, y, std::string(text), font, size, color, w});
}
void Canvas::draw_right_string(double x, double y, std::string_view text, Font font, double size,
                               Color color) {
    // x is where the text ends. A string 30 points wide set at x = 200 starts at 170;
    // draw_centred_string would start it at 185.
    const double w = text_width(text, font, size);
    ops_->push_back(TextOp{x - w, y, std::string(text), font, size, color, w});
}
void Canvas::draw_centred_string(double x, double y, std::string_view text, Font font, double size,
                                 Color color) {
    const double w = text_width(text, font, size);
    ops_->push_back(TextOp{x - w / 2, y, std::string(text), font, size, color, w});
}

// ---- Text -------------------------------------------------------------------------------------

namespace {

// Slack for comparing sums of doubles. Without it, content that fills its space exactly could be
// turned away because of a rounding error.
constexpr double EPS = 1e-6;

// Looks at single bytes, which is sound for UTF-8: the bytes of a longer sequence are 0x80 or more
// and are not taken for blanks.
bool is_blank(unsigned char c) {
    return c <= 0x20 || c == 0x7F;
}

// Runs of white space (and control characters, which have no glyph) become one space; the ends
// are trimmed.
std::string collapse_spaces(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool pending = false;
    for (char ch : text) {
        if (is_blank(static_cast<unsigned char>(ch))) {
            // A space is only noted here and written when another character follows, which drops
            // blanks at the end; the test for empty output drops those at the start. "  a \t b "
            // becomes "a b".
            pending = !out.empty();
            continue;
        }
        if (pending) {
            out.push_back(' ');
            pending = false;
        }
        out.push_back(ch);
    }
    return out;
}

}  // namespace

// Fills each line with as many words as fit. Blank text gives no lines at all. `overflow` helps
// only a word that starts a line: with width 100 and overflow 4, a word of 103 stays whole and
// sticks out, while one of 105 is cut into pieces of at most 100, unless a single character is
// wider.
std::vector<std::string> wrap_text(std::string_view text, Font font, double size, double width,
                                   double overflow) {
    std::vector<std::string> lines;
    const std::string collapsed = collapse_spaces(text);
    if (collapsed.empty()) {
        return lines;
    }
    const double space = text_width(" ", font, size);
    std::string line;
    double line_w = 0;
    // Starts a line with `word`, breaking it between characters while it is wider than a line.
    auto start_line = [&](std::string_view word, double word_w) {
        while (word_w > width + std::max(overflow, 0.0) + EPS) {
            std::size_t i = 0;
            std::size_t cut = 0;
            double w = 0;
            while (i < word.size()) {
                std::size_t next = i;
                detail::next_code_point(word, next);
                const double cw = text_width(word.substr(i, next - i), font, size);
                // The test on cut lets the first character through even when it is wider than the
                // line, so each pass takes at least one character off the word and the loop comes
                // to an end.
                if (cut > 0 && w + cw > width + EPS) {
                    break;
                }
                w += cw;
                cut = next;
                i = next;
            }
            // The whole rest has been taken, as with a single character wider than the line. It
            // becomes the current line rather than leaving an empty word behind.
            if (cut >= word.size()) {
                break;
            }
            lines.emplace_back(word.substr(0, cut));
            word = word.substr(cut);
            // What is left is measured by difference: measuring it afresh after every cut would
            // take time quadratic in the length of a long word.
            word_w -= w;
            // Once the rest seems to fit it is measured properly, so that the errors of repeated
            // subtraction do not pass into line_w. The loop then tests the new figure.
            if (word_w <= width + std::max(overflow, 0.0) + EPS) {
                word_w = text_width(word, font, size);
            }
        }
        line.assign(word);
        line_w = word_w;
    };
    std::size_t pos = 0;
    while (pos < collapsed.size()) {
        std::size_t end = collapsed.find(' ', pos);
        if (end == std::string::npos) {
            end = collapsed.size();
        }
        // A view into `collapsed`, which outlives the loop. Single spaces and trimmed ends mean
        // that no word here is empty.
        const std::string_view word(collapsed.data() + pos, end - pos);
        const double word_w = text_width(word, font, size);
        if (line.empty()) {
            start_line(word, word_w);
        } else if (line_w + space + word_w <= width + EPS) {
            // `overflow` plays no part in joining words: a line that already sticks out takes no
            // further word.
            line.push_back(' ');
            line.append(word);
            line_w += space + word_w;
        } else {
            lines.push_back(std::move(line));
            // A moved-from string has no definite content, so it is cleared before the next line
            // is begun.
            line.clear();
            start_line(word, word_w);
        }
        pos = end + 1;
    }
    if (!line.empty()) {
        lines.push_back(std::move(line));
    }
    return lines;
}

// ---- Layout -----------------------------------------------------------------------------------

namespace {

struct Prepared;

// One vertical piece of laid-out content: a line of text, empty space or a nested table.
struct Item {
    enum Kind { Space, Text, Nested, Rule } kind = Space;
    double height = 0;
    bool droppable = false;  // space before a paragraph, dropped at the top of a page
    // Text
    std::string text;
    // Points into the Paragraph of the document, as `rule` points to its block; `table` points
    // into Prepared::nested.
    const ParagraphStyle* style = nullptr;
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
    // A cell covered by a span names the span's top left cell as its owner; other cells own
    // themselves. Only owners get items and are drawn, and only their colspan and rowspan count.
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
    // Held by pointer so that the nested tables stay in place when the vector grows, since
    // Item::table refers to them.
    std::vector<std::unique_ptr<Prepared>> nested;
    double width = 0;

    // Cells lie row after row: with 3 columns, row 2, column 1 is entry 7.
    CellInfo& at(int r, int c) { return cells[std::size_t(r) * ncols + c]; }
    const CellInfo& at(int r, int c) const { return cells[std::size_t(r) * ncols + c]; }
};

struct Resolved {
    // First and last column and row, both inclusive.
    int c0, r0, c1, r1;
    bool empty() const { return c0 > c1 || r0 > r1; }
};

// Negative indices count from the end, so -1 is the last row or column. Clamping to -1 … n rather
// than 0 … n - 1 keeps a range that lies wholly outside empty: with 3 columns, 5 … 7 becomes 3 … 3
// and then 3 … 2. A range that is partly outside is trimmed to the table.
Resolved resolve(const CellRange& r, int ncols, int nrows) {
    auto fix = [](int v, int n) { return std::clamp(v < 0 ? n + v : v, -1, n); };
    Resolved out{fix(r.col0, ncols), fix(r.row0, nrows), fix(r.col1, ncols), fix(r.row1, nrows)};
    out.c0 = std::max(out.c0, 0);
    out.r0 = std::max(out.r0, 0);
    out.c1 = std::min(out.c1, ncols - 1);
    out.r1 = std::min(out.r1, nrows - 1);
    return out;
}

double baseline_offset(const ParagraphStyle& s) {
    // Capital letters sit centred in the line box.
    return s.leading / 2 + CAP_HEIGHT * s.size / 2;
}

// Declared ahead because cell_items() and prepare() call each other for tables inside cells.
std::unique_ptr<Prepared> prepare(const Table& t);

// Only the space before the paragraph is marked droppable. Blank text yields no lines but keeps
// both spaces. The items refer to p.style, so the paragraph must outlive them.
void append_paragraph_items(const Paragraph& p, double width, std::vector<Item>& items,
                            double overflow = 0) {
    const auto& s = p.style;
    if (s.space_before > 0) {
        Item sp;
        sp.height = s.space_before;
        sp.droppable = true;
        items.push_back(std::move(sp));
    }
    for (auto& line : wrap_text(p.text, s.font, s.size, width, overflow)) {
        Item it;
        it.kind = Item::Text;
        it.height = s.leading;
        // Measured before the next statement moves the string away.
        it.text_width = text_width(line, s.font, s.size);
        it.text = std::move(line);
        it.style = &s;
        items.push_back(std::move(it));
    }
    if (s.space_after > 0) {
        Item sp;
        sp.height = s.space_after;
        items.push_back(std::move(sp));
    }
}

// Unlike a paragraph's, the space before a rule is not droppable and stays at the top of a page.
// place_rule() adds up the same three heights, so the two must agree.
void append_rule_items(const HorizontalRule& r, std::vector<Item>& items) {
    if (r.space_before > 0) {
        Item sp;
        sp.height = r.space_before;
        items.push_back(std::move(sp));
    }
    Item it;
    it.kind = Item::Rule;
    it.height = r.thickness;
    it.rule = &r;
    items.push_back(std::move(it));
    if (r.space_after > 0) {
        Item sp;
        sp.height = r.space_after;
        items.push_back(std::move(sp));
    }
}

double total_height(const Prepared& p) {
    double h = 0;
    for (double v : p.heights) {
        h += v;
    }
    return h;
}

// `width` is the room inside the padding. Blocks of other kinds than the four tested here, such as
// a page break, add nothing to a cell.
void cell_items(const std::vector<Block>& content, double width, const Padding& pad,
                Prepared& owner, std::vector<Item>& items) {
    for (const auto& b : content) {
        if (const auto* para = std::get_if<Paragraph>(&b.item)) {
            // A word that fits the cell but not its padded width may use the padding on the
            // side(s) its alignment pushes it to, rather than be broken.
            const Align a = para->style.align;
            // With 6 on the left and 4 on the right, left-aligned text may run 4 over and
            // right-aligned text 6. Centred text spills equally to both sides, so it gets twice
            // the smaller one, 8.
            const double overflow = a == Align::Left    ? pad.right
                                    : a == Align::Right ? pad.left
                                                        : 2 * std::min(pad.left, pad.right);
            append_paragraph_items(*para, width, items, overflow);
        } else if (const auto* tab = std::get_if<Table>(&b.item)) {
            // A nested table becomes a single item with its full height, so it is moved or drawn
            // as a whole and is not split between pages.
            owner.nested.push_back(prepare(*tab));
            Item it;
            it.kind = Item::Nested;
            it.table = owner.nested.back().get();
            it.height = total_height(*it.table);
            items.push_back(std::move(it));
        } else if (const auto* sp = std::get_if<Spacer>(&b.item)) {
            Item it;
            it.height = sp->height;
            items.push_back(std::move(it));
        } else if (const auto* rule = std::get_if<HorizontalRule>(&b.item)) {
            append_rule_items(*rule, items);
        }
    }
}

// The order of the steps matters: padding and spans come before the contents, because they decide
// the width that text is wrapped to, and natural row heights come before the stretching for cells
// that span rows. Throws std::invalid_argument when a row is too long, also for a nested table.
std::unique_ptr<Prepared> prepare(const Table& t) {
    auto p = std::make_unique<Prepared>();
    p->table = &t;
    p->ncols = static_cast<int>(t.col_widths.size());
    p->nrows = static_cast<int>(t.rows.size());
    const int nc = p->ncols;
    const int nr = p->nrows;
    p->x.assign(std::size_t(nc) + 1, 0);
    for (int c = 0; c < nc; ++c) {
        p->x[c + 1] = p->x[c] + t.col_widths[c];
    }
    p->width = p->x[nc];
    CellInfo defaults;
    defaults.pad = t.padding;
    defaults.valign = t.valign;
    p->cells.assign(std::size_t(nr) * nc, defaults);
    for (int r = 0; r < nr; ++r) {
        if (static_cast<int>(t.rows[r].size()) > nc) {
            throw std::invalid_argument("table row has more cells than the table has columns");
        }
        for (int c = 0; c < nc; ++c) {
            p->at(r, c).owner_row = r;
            p->at(r, c).owner_col = c;
        }
    }
    for (const auto& f : t.fills) {
        const auto rr = resolve(f.range, nc, nr);
        for (int r = rr.r0; !rr.empty() && r <= rr.r1; ++r) {
            // Colours are counted from the first row of the range, not of the table. With two
            // colours on rows 1 … 4, rows 1 and 3 take the first and rows 2 and 4 the second.
            const Color col = f.colors[std::size_t(r - rr.r0) % f.colors.size()];
            for (int c = rr.c0; c <= rr.c1; ++c) {
                p->at(r, c).bg = col;
            }
        }
    }
    for (const auto& pc : t.pads) {
        const auto rr = resolve(pc.range, nc, nr);
        for (int r = rr.r0; !rr.empty() && r <= rr.r1; ++r) {
            for (int c = rr.c0; c <= rr.c1; ++c) {
                auto& pad = p->at(r, c).pad;
                if (pc.sides & 1) {
                    pad.left = pc.value;
                }
                if (pc.sides & 2) {
                    pad.right = pc.value;
                }
                if (pc.sides & 4) {
                    pad.top = pc.value;
                }
                if (pc.sides & 8) {
                    pad.bottom = pc.value;
                }
            }
        }
    }
    for (const auto& vc : t.valigns) {
        const auto rr = resolve(vc.range, nc, nr);
        for (int r = rr.r0; !rr.empty() && r <= rr.r1; ++r) {
            for (int c = rr.c0; c <= rr.c1; ++c) {
                p->at(r, c).valign = vc.valign;
            }
        }
    }
    for (const auto& sp : t.spans) {
        const auto rr = resolve(sp, nc, nr);
        // A span outside the table or over a single cell changes nothing.
        if (rr.empty() || (rr.c0 == rr.c1 && rr.r0 == rr.r1)) {
            continue;
        }
        for (int r = rr.r0; r <= rr.r1; ++r) {
            for (int c = rr.c0; c <= rr.c1; ++c) {
                p->at(r, c).owner_row = rr.r0;
                p->at(r, c).owner_col = rr.c0;
            }
        }
        // Taken from the trimmed range, so a span cannot reach beyond the table, and the column
        // edge looked up at c + colspan exists.
        p->at(rr.r0, rr.c0).colspan = rr.c1 - rr.c0 + 1;
        p->at(rr.r0, rr.c0).rowspan = rr.r1 - rr.r0 + 1;
    }
    // Contents, then natural row heights.
    p->heights.assign(std::size_t(nr), 0);
    for (int r = 0; r < nr; ++r) {
        for (int c = 0; c < nc; ++c) {
            auto& cell = p->at(r, c);
            if (!cell.owner(r, c)) {
                // Whatever the document puts into a covered cell is dropped here.
                continue;
            }
            // Columns of 60 and 40 joined by a span, with 6 of padding on each side, leave 100 -
            // 12 = 88 for the content.
            const double inner = p->x[c + cell.colspan] - p->x[c] - cell.pad.left - cell.pad.right;
            if (c < static_cast<int>(t.rows[r].size())) {
                cell_items(t.rows[r][c].content, inner, cell.pad, *p, cell.items);
            }
            for (const auto& it : cell.items) {
                cell.content_height += it.height;
            }
            // The height of a cell that spans rows cannot be charged to one row yet; the second
            // pass below deals with it.
            if (cell.rowspan == 1) {
                p->heights[r] =
                    std::max(p->heights[r], cell.content_height + cell.pad.top + cell.pad.bottom);
            }
        }
        if (r < static_cast<int>(t.min_row_heights.size())) {
            p->heights[r] = std::max(p->heights[r], t.min_row_heights[r]);
        }
        // Comes last so that a fixed height overrides both the content and the minimum, even when
        // the content is taller.
        if (r < static_cast<int>(t.row_heights.size()) && t.row_heights[r]) {
            p->heights[r] = *t.row_heights[r];
        }
    }
    // A cell spanning rows stretches the last of them when it needs more room.
    for (int r = 0; r < nr; ++r) {
        for (int c = 0; c < nc; ++c) {
            const auto& cell = p->at(r, c);
            if (!cell.owner(r, c) || cell.rowspan == 1) {
                continue;
            }
            const int last = r + cell.rowspan - 1;
            double have = 0;
            for (int k = r; k <= last; ++k) {
                have += p->heights[k];
            }
            const double need = cell.content_height + cell.pad.top + cell.pad.bottom;
            // A fixed last row is left as it is, and the content may then be taller than the cell.
            // Otherwise, with two rows of 10 and a need of 26, the last row grows to 16. Cells
            // further on already see the grown height.
            const bool fixed = last < static_cast<int>(t.row_heights.size()) && t.row_heights[last];
            if (need > have && !fixed) {
                p->heights[last] += need - have;
            }
        }
    }
    return p;
}

// One row (or one page's piece of a split row) of a table fragment.
struct Slice {
    Slice(int r, double t, double h, bool rep = false) : row(r), top(t), height(h), repeated(rep) {}

    int row;
    double top;
    double height;
    // Marks a header row that was already printed in an earlier fragment of the table.
    bool repeated = false;
    // Marks a piece of a split row that follows an earlier piece.
    bool continued = false;
    // For pieces of a split row: the items each column shows, [first, last).
    std::vector<std::pair<int, int>> ranges;
};

// Declared ahead because a cell can hold a table: draw_table() and draw_items() reach each other
// through draw_whole_table().
void draw_items(const std::vector<Item>& items, int first, int last, double left, double width,
                double top, std::vector<DrawOp>& ops);

// Paints in three passes over the slices, backgrounds, contents and lines, so that the fill of one
// cell cannot cover the text or the border of another. The slices must run from top to bottom
// without gaps.
void draw_table(const Prepared& p, double x0, const std::vector<Slice>& slices,
                std::vector<DrawOp>& ops) {
    const Table& t = *p.table;
    const int nc = p.ncols;
    // Height of a cell as drawn: spanned rows add up from the slices that follow.
    auto cell_height = [&](std::size_t si, const CellInfo& cell) {
        double h = slices[si].height;
        // Relies on the spanned rows standing directly below one another, which row_groups()
        // ensures for body rows by keeping them on one page.
        for (int k = 1; k < cell.rowspan && si + k < slices.size(); ++k) {
            h += slices[si + k].height;
        }
        return h;
    };
    // Backgrounds; neighbouring cells of one colour share a rectangle.
    for (std::size_t si = 0; si < slices.size(); ++si) {
        const Slice& s = slices[si];
        int c = 0;
        while (c < nc) {
            const auto& cell = p.at(s.row, c);
            if (!cell.owner(s.row, c)) {
                c += 1;
                continue;
            }
            const int end_col = c + cell.colspan;
            if (!cell.bg) {
                c = end_col;
                continue;
            }
            int run_end = end_col;
            // Only cells of a single row are joined, because a cell that spans rows is taller and
            // needs a rectangle of its own. The run also ends at a covered cell, at another colour
            // and at a cell without one.
            if (cell.rowspan == 1) {
                while (run_end < nc) {
                    const auto& next = p.at(s.row, run_end);
                    if (!next.owner(s.row, run_end) || next.rowspan != 1 || next.bg != cell.bg) {
                        break;
                    }
                    run_end += next.colspan;
                }
            }
            const double h = cell_height(si, cell);
            ops.push_back(FillRect{x0 + p.x[c], s.top - h, p.x[run_end] - p.x[c], h, *cell.bg});
            c = run_end;
        }
    }
    // Contents.
    for (std::size_t si = 0; si < slices.size(); ++si) {
        const Slice& s = slices[si];
        for (int c = 0; c < nc; ++c) {
            const auto& cell = p.at(s.row, c);
            if (!cell.owner(s.row, c) || cell.items.empty()) {
                continue;
            }
            int first = 0;
            int last = static_cast<int>(cell.items.size());
            VAlign va = cell.valign;
            if (!s.ranges.empty()) {
                // A piece of a split row shows only its share of the items, and from the top,
                // since middle or bottom alignment is meant for the content as a whole.
                first = s.ranges[c].first;
                last = s.ranges[c].second;
                va = VAlign::Top;
            }
            double content = 0;
            for (int i = first; i < last; ++i) {
                content += cell.items[i].height;
            }
            const double h = cell_height(si, cell);
            const double room = h - cell.pad.top - cell.pad.bottom;
            double offset = 0;
            // A cell 40 high with padding 3 above and below has 34 of room. Content of 12 is moved
            // down by 11 for Middle and by 22 for Bottom. Content taller than the room starts at
            // the top padding and runs on downwards.
            if (content < room) {
                offset = va == VAlign::Middle   ? (room - content) / 2
                         : va == VAlign::Bottom ? room - content
                                                : 0;
            }
            const double left = x0 + p.x[c] + cell.pad.left;
            // Must be the same width that prepare() wrapped the text to, or right-aligned and
            // centred lines would be out of place.
            const double width = p.x[c + cell.colspan] - p.x[c] - cell.pad.left - cell.pad.right;
            draw_items(cell.items, first, last, left, width, s.top - cell.pad.top - offset, ops);
        }
    }
    // Lines, in the order given.
    auto hline = [&](double xa, double xb, double y, const Table::Line& l) {
        ops.push_back(StrokeLine{x0 + xa, y, x0 + xb, y, l.width, l.color});
    };
    auto vline = [&](double x, double ya, double yb, const Table::Line& l) {
        ops.push_back(StrokeLine{x0 + x, ya, x0 + x, yb, l.width, l.color});
    };
    for (const auto& l : t.lines) {
        const auto rr = resolve(l.range, nc, p.nrows);
        if (rr.empty()) {
            continue;
        }
        std::size_t first = slices.size();
        std::size_t last = 0;
        // Finds the part of the line's range that is in this fragment. Rows are matched by number,
        // so a repeated header gets its lines again, and a box round rows on two pages is closed
        // on each of them.
        for (std::size_t si = 0; si < slices.size(); ++si) {
            if (slices[si].row >= rr.r0 && slices[si].row <= rr.r1) {
                first = std::min(first, si);
                last = si;
            }
        }
        // `first` still has its starting value, so none of the rows in the range are in this
        // fragment.
        if (first == slices.size()) {
            continue;
        }
        const double xa = p.x[rr.c0];
        // The right edge of column c1; x has one entry more than there are columns, so this holds
        // for the last column too.
        const double xb = p.x[rr.c1 + 1];
        const double top = slices[first].top;
        const double bottom = slices[last].top - slices[last].height;
        switch (l.kind) {
            case LineKind::Box:
                hline(xa, xb, top, l);
                hline(xa, xb, bottom, l);
                vline(xa, top, bottom, l);
                vline(xb, top, bottom, l);
                break;
            case LineKind::Above:
            case LineKind::Below:
                // Above, Below, Before and After run straight across joined cells. Only Grid looks
                // at spans.
                for (std::size_t si = first; si <= last; ++si) {
                    const double y = l.kind == LineKind::Above ? slices[si].top
                                                               : slices[si].top - slices[si].height;
                    hline(xa, xb, y, l);
                }
                break;
            case LineKind::Before:
            case LineKind::After:
                for (int c = rr.c0; c <= rr.c1; ++c) {
                    vline(p.x[l.kind == LineKind::Before ? c : c + 1], top, bottom, l);
                }
                break;
            case LineKind::Grid: {
                // Horizontal edges, left out inside cells that span rows.
                for (std::size_t si = first; si <= last + 1; ++si) {
                    // One more edge than there are slices. At last + 1 there may be no slice to
                    // look at, so `outer` must be tested before inside() is called.
                    const bool outer = si == first || si == last + 1;
                    const double y = si <= last ? slices[si].top : bottom;
                    int c = rr.c0;
                    while (c <= rr.c1) {
                        auto inside = [&](int col) {
                            const int r = slices[si].row;
                            return p.at(r, col).owner_row < r && !slices[si].repeated &&
                                   !slices[si].continued;
                        };
                        if (!outer && inside(c)) {
                            ++c;
                            continue;
                        }
                        int e = c;
                        // Neighbouring stretches are joined into one stroke as far as the edge is
                        // to be drawn.
                        while (e + 1 <= rr.c1 && (outer || !inside(e + 1))) {
                            ++e;
                        }
                        hline(p.x[c], p.x[e + 1], y, l);
                        c = e + 1;
                    }
                }
                // Vertical edges, left out inside cells that span columns.
                for (int b = rr.c0; b <= rr.c1 + 1; ++b) {
                    // The edge right of the last column may have no cell behind it, so here too
                    // `outer` is tested before inside(). With columns 0 and 1 joined, the cell at
                    // b = 1 has owner column 0, which is less than 1, and the edge is left out.
                    const bool outer = b == rr.c0 || b == rr.c1 + 1;
                    std::size_t si = first;
                    while (si <= last) {
                        auto inside = [&](std::size_t k) {
                            return p.at(slices[k].row, b).owner_col < b;
                        };
                        if (!outer && inside(si)) {
                            ++si;
                            continue;
                        }
                        std::size_t e = si;
                        while (e + 1 <= last && (outer || !inside(e + 1))) {
                            ++e;
                        }
                        vline(p.x[b], slices[si].top, slices[e].top - slices[e].height, l);
                        si = e + 1;
                    }
                }
                break;
            }
        }
    }
}

// All rows of a table in one piece, its top-left corner at (x0, top).
void draw_whole_table(const Prepared& p, double x0, double top, std::vector<DrawOp>& ops) {
    std::vector<Slice> slices;
    slices.reserve(std::size_t(p.nrows));
    double y = top;
    for (int r = 0; r < p.nrows; ++r) {
        slices.push_back(Slice{r, y, p.heights[r]});
        y -= p.heights[r];
    }
    draw_table(p, x0, slices, ops);
}

// Negative when the content is wider than the room, which is how an overflowing word spreads into
// the padding: 108 in a room of 100 gives -4 when centred and -8 when set right.
double align_offset(Align a, double room, double used) {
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

void draw_items(const std::vector<Item>& items, int first, int last, double left, double width,
                double top, std::vector<DrawOp>& ops) {
    double y = top;
    // Draws the items first … last - 1 from the top down. A Space matches none of the branches and
    // only lowers y.
    for (int i = first; i < last; ++i) {
        const Item& it = items[i];
        if (it.kind == Item::Text) {
            const auto& s = *it.style;
            ops.push_back(TextOp{left + align_offset(s.align, width, it.text_width),
                                 y - baseline_offset(s), it.text, s.font, s.size, s.color,
                                 it.text_width});
        } else if (it.kind == Item::Nested) {
            // The table is aligned within the cell by its own setting, not by that of the cell's
            // paragraphs.
            const double x = left + align_offset(it.table->table->align, width, it.table->width);
            draw_whole_table(*it.table, x, y, ops);
        } else if (it.kind == Item::Rule) {
            const auto& r = *it.rule;
            const double w = width * r.width_fraction;
            const double x = left + (width - w) / 2;
            // A stroke is centred on its path, so the path runs half the thickness below the top:
            // a rule 2 thick at y = 500 is stroked at 499 and covers 500 to 498.
            const double mid = y - r.thickness / 2;
            ops.push_back(StrokeLine{x, mid, x + w, mid, r.thickness, r.color, false});
        }
        y -= it.height;
    }
}

// Pours the story into pages.
class Flow {
  public:
    // Works out the frame that content may fill. On a page 800 high with a top margin of 50 and a
    // frame padding of 6, top_ is 744. Only a reference to the document is kept.
    explicit Flow(const Document& doc) : doc_(doc) {
        const auto& g = doc.page;
        out_.page_width = g.width;
        out_.page_height = g.height;
        left_ = g.left + g.frame_padding;
        right_ = g.width - g.right - g.frame_padding;
        top_ = g.height - g.top - g.frame_padding;
        bottom_ = g.bottom + g.frame_padding;
    }

    // The result is moved out at the end, so a Flow serves for a single run.
    LaidOutDocument run() {
        const auto& story = doc_.story;
        for (std::size_t i = 0; i < story.size(); ++i) {
            const auto& b = story[i];
            if (const auto* p = std::get_if<Paragraph>(&b.item)) {
                place_paragraph(*p, i);
            } else if (std::holds_alternative<Table>(b.item)) {
                place_table(i);
            } else if (const auto* s = std::get_if<Spacer>(&b.item)) {
                place_space(s->height);
            } else if (const auto* r = std::get_if<HorizontalRule>(&b.item)) {
                place_rule(*r, i);
            } else {
                // The break is only noted and carried out when the next block asks for a page. A
                // break at the end of the story therefore leaves no empty page, several in a row
                // count as one, and one at the top of a page has no effect.
                if (page_ > 0 && !fresh()) {
                    break_pending_ = true;
                }
            }
        }
        // An empty story still gives one page, with whatever on_page draws on it.
        if (page_ == 0) {
            new_page();
        }
        return std::move(out_);
    }

  private:
    const Document& doc_;
    LaidOutDocument out_;
    double left_, right_, top_, bottom_;
    // Upper edge of the space still free on the current page.
    double y_ = 0;
    int page_ = 0;
    bool break_pending_ = false;
    // Prepared tables by their place in the story. leading_height() may need a table before
    // place_table() gets to it, and this saves wrapping its text twice.
    std::unordered_map<std::size_t, std::unique_ptr<Prepared>> tables_;

    double frame_width() const { return right_ - left_; }
    double frame_height() const { return top_ - bottom_; }
    double remaining() const { return y_ - bottom_; }
    // True while no content has taken up height on the page. What on_page draws does not count,
    // since it leaves y_ alone.
    bool fresh() const { return y_ >= top_ - EPS; }
    std::vector<DrawOp>& ops() { return out_.pages.back().ops; }

    void new_page() {
        out_.pages.emplace_back();
        ++page_;
        y_ = top_;
        break_pending_ = false;
        if (doc_.on_page) {
            // Runs before any content is placed, so the page's own drawing lies beneath the text.
            // The page number is already raised and starts at 1.
            Canvas canvas(ops());
            doc_.on_page(canvas, PageInfo{out_.page_width, out_.page_height, page_});
        }
    }

    void ensure_page() {
        if (page_ == 0 || break_pending_) {
            new_page();
        }
    }

    void place_space(double h) {
        ensure_page();
        // Space stops at the foot of the page and is not carried over: of 30 points with 10 left,
        // the other 20 are lost.
        y_ = std::max(y_ - h, bottom_);
    }

    const Prepared& table(std::size_t index) {
        auto& slot = tables_[index];
        if (!slot) {
            slot = prepare(std::get<Table>(doc_.story[index].item));
        }
        return *slot;
    }

    // Header rows, then groups of body rows that spans tie together.
    static int header_rows(const Prepared& p) {
        return std::clamp(p.table->repeat_rows, 0, p.nrows);
    }
    // Returns half-open ranges [first, end) of rows that must stay on one page.
    static std::vector<std::pair<int, int>> row_groups(const Prepared& p, int from) {
        std::vector<std::pair<int, int>> groups;
        int r = from;
        while (r < p.nrows) {
            int end = r + 1;
            // `end` can grow while the loop runs, so chains of spans are followed: if a cell in
            // row 2 covers rows 2 and 3 and another in row 3 covers 3 and 4, the group is [2, 5).
            for (int k = r; k < end; ++k) {
                for (int c = 0; c < p.ncols; ++c) {
                    const auto& cell = p.at(k, c);
                    if (cell.owner(k, c)) {
                        end = std::max(end, std::min(p.nrows, k + cell.rowspan));
                    }
                }
            }
            groups.emplace_back(r, end);
            r = end;
        }
        return groups;
    }

    double sum_heights(const Prepared& p, int r0, int r1) const {
        double h = 0;
        for (int r = r0; r < r1; ++r) {
            h += p.heights[r];
        }
        return h;
    }

    // Height of the first piece of a block that cannot be separated from what precedes it.
    double leading_height(std::size_t index) {
        // A block at the end of the story has nothing after it to stay with.
        if (index >= doc_.story.size()) {
            return 0;
        }
        const auto& b = doc_.story[index].item;
        if (const auto* p = std::get_if<Paragraph>(&b)) {
            const bool has_text = !collapse_spaces(p->text).empty();
            // One line is enough to hold on to the block before; the rest of the paragraph may go
            // on to another page.
            return p->style.space_before + (has_text ? p->style.leading : 0);
        }
        if (std::holds_alternative<Table>(b)) {
            const auto& p = table(index);
            const int hdr = header_rows(p);
            const auto groups = row_groups(p, hdr);
            double h = sum_heights(p, 0, hdr);
            if (!groups.empty()) {
                // A table counts with its header and first group of rows, so that a heading is not
                // left above a header alone.
                h += sum_heights(p, groups[0].first, groups[0].second);
            }
            return std::min(h, frame_height());
        }
        if (const auto* s = std::get_if<Spacer>(&b)) {
            return s->height;
        }
        if (const auto* r = std::get_if<HorizontalRule>(&b)) {
            return r->space_before + r->thickness + r->space_after;
        }
        return 0;
    }

    void place_paragraph(const Paragraph& p, std::size_t index) {
        ensure_page();
        std::vector<Item> items;
        append_paragraph_items(p, frame_width(), items);
        // With 30 points left, a heading of 20 followed by a first line of 14 needs 34 and moves
        // to a new page. At the top of a page nothing would be gained by moving, so the test is
        // skipped.
        if (p.style.keep_with_next && !fresh()) {
            double h = 0;
            for (const auto& it : items) {
                h += it.height;
            }
            if (h + leading_height(index + 1) > remaining() + EPS) {
                new_page();
            }
        }
        // The Placement of the part on the current page. It points into out_.placements and is
        // reset at a page change, so that each page gets its own entry; nothing else is added to
        // that list in between.
        Placement* placed = nullptr;
        for (const auto& it : items) {
            if (it.droppable && fresh()) {
                continue;
            }
            if (it.kind != Item::Text) {
                y_ = std::max(y_ - it.height, bottom_);
                continue;
            }
            // Lines move to the next page whole. On a fresh page a line is printed even when it is
            // too tall, since another page has no more room.
            if (it.height > remaining() + EPS && !fresh()) {
                new_page();
                placed = nullptr;
            }
            if (!placed) {
                out_.placements.push_back(Placement{index, page_, left_, y_, frame_width(), 0, {}});
                placed = &out_.placements.back();
            }
            const auto& s = *it.style;
            ops().push_back(TextOp{left_ + align_offset(s.align, frame_width(), it.text_width),
                                   y_ - baseline_offset(s), it.text, s.font, s.size, s.color,
                                   it.text_width});
            y_ -= it.height;
            // Set after each line, so the recorded height ends with the last line and leaves out
            // the space after the paragraph.
            placed->height = placed->top - y_;
        }
    }

    void place_rule(const HorizontalRule& r, std::size_t index) {
        ensure_page();
        const double h = r.space_before + r.thickness + r.space_after;
        // The space after the rule is not counted, as it may be cut off at the foot of the page.
        if (r.space_before + r.thickness > remaining() + EPS && !fresh()) {
            new_page();
        }
        std::vector<Item> items;
        append_rule_items(r, items);
        out_.placements.push_back(Placement{index, page_, left_, y_, frame_width(), h, {}});
        draw_items(items, 0, static_cast<int>(items.size()), left_, frame_width(), y_, ops());
        y_ = std::max(y_ - h, bottom_);
    }

    double table_x(const Prepared& p) const {
        const auto& g = doc_.page;
        switch (p.table->align) {
            case Align::Left:
                return left_;
            case Align::Right:
                return right_ - p.width;
            case Align::Centre:
                break;
        }
        // A centred table wider than the space between the margins sticks out equally on both
        // sides: on a page of 600 with margins of 50, one of 400 starts at 100 and one of 520 at
        // 40.
        return g.left + (g.width - g.left - g.right - p.width) / 2;
    }

    void place_table(std::size_t index) {
        ensure_page();
        const Prepared& p = table(index);
        const double x0 = table_x(p);
        const int hdr = header_rows(p);
        const double hdr_h = sum_heights(p, 0, hdr);
        const auto groups = row_groups(p, hdr);

        std::size_t g = 0;
        // Set once a fragment has been drawn; header rows after that are marked as repeated.
        bool header_printed = false;
        // A row too tall for any page is printed in pieces; `next` is, per column, the first
        // item still to print.
        bool splitting = false;
        bool split_started = false;
        std::vector<int> next;
        // Each turn fills the rest of one page: it gathers slices, draws them with draw_table()
        // and records one Placement.
        do {
            std::vector<Slice> slices;
            // y runs ahead while slices are gathered; y_ stays at the top of the fragment, where
            // the Placement needs it, until the fragment has been drawn.
            double y = y_;
            auto add_header = [&] {
                for (int r = 0; r < hdr; ++r) {
                    slices.push_back(Slice{r, y, p.heights[r], header_printed});
                    y -= p.heights[r];
                }
            };
            auto add_rows = [&](int r0, int r1) {
                // The header is added only together with the first body rows, so it does not stand
                // alone at the foot of a page.
                if (slices.empty()) {
                    add_header();
                }
                for (int r = r0; r < r1; ++r) {
                    slices.push_back(Slice{r, y, p.heights[r]});
                    y -= p.heights[r];
                }
            };
            if (groups.empty()) {  // a table of header rows only
                if (hdr_h > remaining() + EPS && !fresh()) {
                    new_page();
                    y = y_;
                }
                add_header();
            }
            while (g < groups.size()) {
                const auto [r0, r1] = groups[g];
                const bool at_top = slices.empty() && fresh();
                // Until the header is in the fragment its height has to be set aside. With 100
                // left and a header of 20, the first group may take 80.
                const double avail = y - bottom_ - (slices.empty() ? hdr_h : 0);
                if (!splitting) {
                    const double gh = sum_heights(p, r0, r1);
                    if (gh <= avail + EPS) {
                        add_rows(r0, r1);
                        ++g;
                        continue;
                    }
                    // A group that fits a page of its own waits for the next one instead of being
                    // split. Only a single row without a fixed height, too tall for a whole page
                    // beside the header, goes on to be cut.
                    const bool fits_fresh = gh <= frame_height() - hdr_h + EPS;
                    const bool splittable = r1 - r0 == 1 && !fixed_height(p, r0);
                    if (fits_fresh || !splittable) {
                        if (!at_top) {
                            break;  // on to the next page
                        }
                        add_rows(r0, r1);  // taller than any page and indivisible: as it is
                        ++g;
                        continue;
                    }
                    if (!at_top && avail < MIN_SPLIT_ROOM) {
                        break;
                    }
                    splitting = true;
                    split_started = false;
                    next.assign(std::size_t(p.ncols), 0);
                }
                // Only an untouched page forces an item into each column. Below other content a
                // piece may stay empty, and the row then waits for the next page.
                Slice piece = split_piece(p, r0, next, avail, at_top);
                bool progress = false;
                for (int c = 0; c < p.ncols; ++c) {
                    progress = progress || piece.ranges[c].second > next[c];
                }
                if (!progress) {
                    break;
                }
                if (slices.empty()) {
                    add_header();
                }
                // split_piece() knows only heights; the position is filled in here, after the
                // header has moved y.
                piece.top = y;
                piece.continued = split_started;
                split_started = true;
                for (int c = 0; c < p.ncols; ++c) {
                    next[c] = std::max(next[c], piece.ranges[c].second);
                }
                y -= piece.height;
                slices.push_back(std::move(piece));
                // When the last items are out, the next group follows on the same page right below
                // the piece. Otherwise the page is used up, and `next` remembers where each column
                // goes on.
                if (row_done(p, r0, next)) {
                    splitting = false;
                    ++g;
                    continue;
                }
                break;
            }
            // Empty when not even the first group fitted. Nothing is recorded then, and the header
            // on the next page still counts as printed for the first time.
            if (!slices.empty()) {
                draw_table(p, x0, slices, ops());
                std::vector<RowSlice> rows;
                rows.reserve(slices.size());
                for (const auto& sl : slices) {
                    rows.push_back(RowSlice{sl.row, sl.top, sl.height, sl.repeated, sl.continued});
                }
                out_.placements.push_back(
                    Placement{index, page_, x0, y_, p.width, y_ - y, std::move(rows)});
                y_ = y;
                header_printed = true;
            }
            // A new page is opened only while rows remain, so the block after the table can
            // continue below it.
            if (g < groups.size()) {
                new_page();
            }
        } while (g < groups.size());
    }

    // Below this much room a row too tall for a page starts on the next page instead.
    static constexpr double MIN_SPLIT_ROOM = 24;

    static bool fixed_height(const Prepared& p, int r) {
        // The list may be shorter than the table or have empty entries; both mean that the height
        // follows from the content. Such a row can be cut, because a piece takes its height from
        // its items.
        const auto& fixed = p.table->row_heights;
        return r < static_cast<int>(fixed.size()) && fixed[r].has_value();
    }

    // The next piece of row r that fits `avail` points, starting at the items `next` names.
    // With `force` every column prints at least one item, so that a fresh page makes progress.
    static Slice split_piece(const Prepared& p, int r, const std::vector<int>& next, double avail,
                             bool force) {
        Slice s{r, 0, 0};
        s.ranges.assign(std::size_t(p.ncols), {0, 0});
        double height = 0;
        for (int c = 0; c < p.ncols; ++c) {
            const auto& cell = p.at(r, c);
            if (!cell.owner(r, c)) {
                continue;
            }
            const int n = static_cast<int>(cell.items.size());
            const int start = next[c];
            int i = start;
            double used = 0;
            // Each piece has the full padding above and below. With 100 available and padding 4
            // and 4, the room is 92: seven lines of 12 fit, the piece is 84 + 8 = 92 high, and the
            // column goes on at item 7.
            const double room = avail - cell.pad.top - cell.pad.bottom;
            // `force` lets only the first item pass unchecked; the ones after it must fit.
            while (i < n && (used + cell.items[i].height <= room + EPS || (force && i == start))) {
                used += cell.items[i].height;
                ++i;
            }
            // Columns advance independently, so a short one may be finished pages before a long
            // one; its range is then empty.
            s.ranges[c] = {start, i};
            height = std::max(height, used + cell.pad.top + cell.pad.bottom);
        }
        s.height = height;
        return s;
    }

    static bool row_done(const Prepared& p, int r, const std::vector<int>& next) {
        for (int c = 0; c < p.ncols; ++c) {
            const auto& cell = p.at(r, c);
            // Covered cells have no items and stay at 0 in `next`, so only owners are asked.
            if (cell.owner(r, c) && next[c] < static_cast<int>(cell.items.size())) {
                return false;
            }
        }
        return true;
    }
};

}  // namespace

LaidOutDocument Document::layout() const {
    // The Flow and its prepared tables live only for this call, so each call, also one from
    // to_pdf(), lays the document out anew.
    return Flow(*this).run();
}

std::string Document::to_pdf() const {
    return render_pdf(layout());
}

}  // namespace hangrix::reports::layout
