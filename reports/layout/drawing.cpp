// Drawing: the page canvas, the results' queries, and placed tables and items as draw operations.
#include <algorithm>

#include "reports/layout/document.hpp"
#include "reports/layout/placed.hpp"

namespace hangrix::reports::layout {

// The pointers refer into this document's own pages, so they dangle once it is destroyed or its
// ops are changed.
std::vector<const TextOp*> LaidOutDocument::texts(int page) const {
    std::vector<const TextOp*> out;
    // Page numbers start at 1; a number outside the document gives an empty list, and the check
    // keeps page - 1 a valid index below.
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

// Searches in page order, then drawing order. The comparison is exact and against the text as
// stored, which for canvas strings is already in visual order. When nothing matches, *page is left
// untouched.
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

// The point (x, y) is the lower-left corner, so a caller that knows the top edge has to subtract
// the height first.
void Canvas::fill_rect(double x, double y, double width, double height, Color color) {
    ops_->push_back(FillRect{x, y, width, height, color});
}
void Canvas::line(double x1, double y1, double x2, double y2, double width, Color color) {
    ops_->push_back(StrokeLine{x1, y1, x2, y2, width, color});
}
void Canvas::draw_string(double x, double y, std::string_view text, Font font, double size,
                         Color color) {
    // Reordering comes before measuring because Arabic joining replaces letters by other forms,
    // and the width must be that of the text really drawn. The two aligned variants below depend
    // on the same order.
    std::string shown = visual_order(text);
    const double w = text_width(shown, font, size);
    ops_->push_back(TextOp{x, y, std::move(shown), font, size, color, w});
}
void Canvas::draw_right_string(double x, double y, std::string_view text, Font font, double size,
                               Color color) {
    std::string shown = visual_order(text);
    const double w = text_width(shown, font, size);
    // Here x is the right end: with x = 500 and a measured width of 80 the text starts at 420.
    ops_->push_back(TextOp{x - w, y, std::move(shown), font, size, color, w});
}
void Canvas::draw_centred_string(double x, double y, std::string_view text, Font font, double size,
                                 Color color) {
    std::string shown = visual_order(text);
    const double w = text_width(shown, font, size);
    ops_->push_back(TextOp{x - w / 2, y, std::move(shown), font, size, color, w});
}

namespace detail {

// Draws the given slices of a prepared table in three passes, backgrounds, contents, then lines,
// so that later operations lie over earlier ones. Column c reaches from p.x[c] to p.x[c + 1],
// relative to x0; the slices run downwards, so y falls from one to the next.
void draw_table(const Prepared& p, double x0, const std::vector<Slice>& slices,
                std::vector<DrawOp>& ops) {
    const Table& t = *p.table;
    const int nc = p.ncols;
    // Height of a cell as drawn: spanned rows add up from the slices that follow.
    auto cell_height = [&](std::size_t si, const CellInfo& cell) {
        double h = slices[si].height;
        // A span is cut where the slices end: a cell over three rows that starts in the last slice
        // but one gets the height of two.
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
            // A position covered by a neighbour's span belongs to that neighbour, which paints the
            // whole area from its own first row and column.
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
            // Cells spanning rows stay out of the run because one rectangle has one height. Three
            // single-row cells of one colour, 50, 60 and 40 wide, become one rectangle 150 wide.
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
            // Ranges are present when the slice holds just part of a row's items: each column then
            // draws items first up to, not including, last. Such a piece starts at the top
            // whatever the cell's own alignment.
            if (!s.ranges.empty()) {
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
            // With a height of 40 and padding of 3 above and below, room is 34; content 12 high
            // moves down by 11 for Middle and 22 for Bottom. Content taller than the room keeps
            // offset 0 and runs out at the bottom, not the top.
            if (content < room) {
                offset = va == VAlign::Middle   ? (room - content) / 2
                         : va == VAlign::Bottom ? room - content
                                                : 0;
            }
            const double left = x0 + p.x[c] + cell.pad.left;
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
        // Starting at slices.size() marks that no slice has matched yet. The range names table
        // rows, while a page may hold few or none of them, so the search translates rows into
        // slice indices.
        std::size_t first = slices.size();
        std::size_t last = 0;
        for (std::size_t si = 0; si < slices.size(); ++si) {
            if (slices[si].row >= rr.r0 && slices[si].row <= rr.r1) {
                first = std::min(first, si);
                last = si;
            }
        }
        if (first == slices.size()) {
            continue;
        }
        const double xa = p.x[rr.c0];
        const double xb = p.x[rr.c1 + 1];
        // The outline closes around the rows present in these slices, so a box over a table split
        // across pages gets a top and a bottom edge on each page.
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
                    // Edge si is the top of slice si, and si == last + 1 stands for the bottom of
                    // the last one, so three slices have four edges. The code tests outer before
                    // inside, since slices[last + 1] need not exist.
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
                        // Extends the stroke over neighbouring columns until a spanning cell
                        // interrupts it. With four columns and column 1 inside a span, the strokes
                        // cover column 0 and columns 2 to 3.
                        while (e + 1 <= rr.c1 && (outer || !inside(e + 1))) {
                            ++e;
                        }
                        hline(p.x[c], p.x[e + 1], y, l);
                        c = e + 1;
                    }
                }
                // Vertical edges, left out inside cells that span columns.
                for (int b = rr.c0; b <= rr.c1 + 1; ++b) {
                    // Here b is a column boundary, not a column. The right-hand one may equal the
                    // column count, where there is no cell to ask, so outer again has to be tested
                    // before inside.
                    const bool outer = b == rr.c0 || b == rr.c1 + 1;
                    std::size_t si = first;
                    while (si <= last) {
                        auto inside = [&](std::size_t k) {
                            // The boundary lies inside a cell when the cell to its right is owned
                            // by a column further left.
                            return p.at(slices[k].row, b).owner_col < b;
                        };
                        if (!outer && inside(si)) {
                            ++si;
                            continue;
                        }
                        std::size_t e = si;
                        // Joins slices into one stroke, from the top of slice si to the bottom of
                        // slice e, broken where a column span covers the boundary.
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
    // These slices carry no item ranges, so each cell draws its full content with its own vertical
    // alignment.
    std::vector<Slice> slices;
    slices.reserve(std::size_t(p.nrows));
    double y = top;
    for (int r = 0; r < p.nrows; ++r) {
        slices.push_back(Slice{r, y, p.heights[r]});
        y -= p.heights[r];
    }
    draw_table(p, x0, slices, ops);
}

// Stacks items first up to, not including, last downwards from top, with y as the upper edge of
// the next one. Nested tables recurse through draw_whole_table and draw_table back to here, so
// tables may be nested to any depth. A kind without a branch draws nothing and just takes up its
// height.
void draw_items(const std::vector<Item>& items, int first, int last, double left, double width,
                double top, std::vector<DrawOp>& ops) {
    double y = top;
    for (int i = first; i < last; ++i) {
        const Item& it = items[i];
        if (it.kind == Item::Text) {
            const auto& s = *it.style;
            // Size comes from the item and not from the style, because a paragraph may have been
            // fitted to a smaller size; baseline and width must agree with that size.
            ops.push_back(TextOp{left + align_offset(s.align, width, it.text_width),
                                 y - baseline_offset(s, it.size), it.text, s.font, it.size, s.color,
                                 it.text_width});
        } else if (it.kind == Item::Nested) {
            const double x = left + align_offset(it.table->table->align, width, it.table->width);
            draw_whole_table(*it.table, x, y, ops);
        } else if (it.kind == Item::Rule) {
            const auto& r = *it.rule;
            // A fraction of 0.5 in a width of 200 gives a rule 100 long that starts 50 from the
            // left.
            const double w = width * r.width_fraction;
            const double x = left + (width - w) / 2;
            // A stroke is centred on its path, so going down by half the thickness puts its upper
            // edge exactly at y. The final false selects flush ends, which keep the rule from
            // growing past its computed length.
            const double mid = y - r.thickness / 2;
            ops.push_back(StrokeLine{x, mid, x + w, mid, r.thickness, r.color, false});
        }
        y -= it.height;
    }
}

}  // namespace detail

}  // namespace hangrix::reports::layout
