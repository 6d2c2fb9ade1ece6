// Placement: tables measured, and paragraphs, tables, spacers and rules poured into pages.
#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <unordered_map>

#include "reports/layout/document.hpp"
#include "reports/layout/placed.hpp"

namespace hangrix::reports::layout {

namespace detail {

namespace {

// Empty space of `height` points, when there is any.
void append_space(std::vector<Item>& items, double height, bool droppable = false) {
    // A height of zero or less adds no item, so callers can pass style gaps through without
    // checking them first.
    if (height > 0) {
        Item sp;
        sp.height = height;
        sp.droppable = droppable;
        items.push_back(std::move(sp));
    }
}

}  // namespace

// Produces a droppable gap, one Text item per wrapped line, then a gap that is not droppable. The
// items point at `p.style`, so the paragraph must outlive them; the line text itself is held in
// the item.
void append_paragraph_items(const Paragraph& p, double width, std::vector<Item>& items,
                            double overflow) {
    const auto& s = p.style;
    append_space(items, s.space_before, true);
    // A word too wide for its place prints smaller rather than broken.
    // A figure kept whole keeps its padding too.
    const double room = s.whole_words ? width : width + std::max(overflow, 0.0);
    // The lower bound handed over is 4 points, or the style's own size where that is already
    // smaller, so the bound cannot exceed the size asked for.
    const double size =
        fitting_size(p.text, s.font, s.size, room, std::min(s.size, 4.0), s.whole_words);
    for (auto& line : wrap_text(p.text, s.font, size, width, overflow)) {
        Item it;
        it.kind = Item::Text;
        // The line keeps the style's full leading even when the text was shrunk to fit, so line
        // spacing does not change with `size`.
        it.height = s.leading;
        it.text = visual_order(line);
        // Width is measured on the reordered string at the reduced size, because that is the
        // string and size drawn later; alignment relies on the two agreeing.
        it.text_width = text_width(it.text, s.font, size);
        it.style = &s;
        it.size = size;
        items.push_back(std::move(it));
    }
    append_space(items, s.space_after);
}

// The gap before a rule is an ordinary space, not a droppable one as for paragraphs. The Rule item
// points at `r`, which must outlive the items.
void append_rule_items(const HorizontalRule& r, std::vector<Item>& items) {
    append_space(items, r.space_before);
    Item it;
    it.kind = Item::Rule;
    it.height = r.thickness;
    it.rule = &r;
    items.push_back(std::move(it));
    append_space(items, r.space_after);
}

namespace {

double total_height(const Prepared& p) {
    double h = 0;
    for (double v : p.heights) {
        h += v;
    }
    return h;
}

// Turns a cell's blocks into items stacked top to bottom. Paragraphs, tables, spacers and rules
// are handled; other kinds of block add nothing to a cell.
void cell_items(const std::vector<Block>& content, double width, const Padding& pad,
                Prepared& owner, std::vector<Item>& items) {
    for (const auto& b : content) {
        if (const auto* para = std::get_if<Paragraph>(&b.item)) {
            // A word that fits the cell but not its padded width may use the padding on the
            // side(s) its alignment pushes it to, rather than be broken.
            const Align a = para->style.align;
            // With 6 points of padding on the left and 4 on the right, left-aligned text may run
            // over by 4, right-aligned by 6, and centred by 2 * 4 = 8, since centred text spreads
            // equally to both sides and the narrower padding sets the limit.
            const double overflow = a == Align::Left    ? pad.right
                                    : a == Align::Right ? pad.left
                                                        : 2 * std::min(pad.left, pad.right);
            append_paragraph_items(*para, width, items, overflow);
        } else if (const auto* tab = std::get_if<Table>(&b.item)) {
            // The nested table is measured recursively and owned by the enclosing table, while the
            // item keeps a bare pointer. The pointer stays good when `nested` grows, because only
            // the unique_ptr moves, not the Prepared it owns.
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

}  // namespace

// Measures a table from the outside in: column edges, cell attributes, spans, contents, then row
// heights. Spans must be settled before contents, since a cell's wrapping width depends on its
// colspan. The result points into `t` and its paragraphs, so `t` must outlive it.
std::unique_ptr<Prepared> prepare(const Table& t) {
    auto p = std::make_unique<Prepared>();
    p->table = &t;
    p->ncols = static_cast<int>(t.col_widths.size());
    p->nrows = static_cast<int>(t.rows.size());
    const int nc = p->ncols;
    const int nr = p->nrows;
    p->x.assign(std::size_t(nc) + 1, 0);
    for (int c = 0; c < nc; ++c) {
        // Running sum of widths: columns of 50, 30 and 20 give edges 0, 50, 80 and 100, so the
        // width of a run of columns is the difference of two edges.
        p->x[c + 1] = p->x[c] + t.col_widths[c];
    }
    p->width = p->x[nc];
    CellInfo defaults;
    defaults.pad = t.padding;
    defaults.valign = t.valign;
    p->cells.assign(std::size_t(nr) * nc, defaults);
    for (int r = 0; r < nr; ++r) {
        // Too many cells is an error, but a row may have fewer than the table has columns; its
        // absent cells stay empty and still take fills and padding.
        if (static_cast<int>(t.rows[r].size()) > nc) {
            throw std::invalid_argument("table row has more cells than the table has columns");
        }
        for (int c = 0; c < nc; ++c) {
            // Each cell starts as its own owner; the spans below redirect the cells they cover.
            p->at(r, c).owner_row = r;
            p->at(r, c).owner_col = c;
        }
    }
    // Ranges may count from the end: with 4 columns, a `col1` of -1 resolves to 3. A range wholly
    // outside the table resolves to an empty one and is skipped. Where ranges overlap, the later
    // entry wins.
    for (const auto& f : t.fills) {
        const auto rr = resolve(f.range, nc, nr);
        for (int r = rr.r0; !rr.empty() && r <= rr.r1; ++r) {
            // Colours cycle from the first row of the range, not of the table: with two colours
            // and a range starting at row 2, rows 2, 3 and 4 get the first, second and first
            // again.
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
                // `sides` is a bit mask, so one entry can set several sides: 5 is 1 + 4 and
                // changes left and top. Sides not named keep the value they had from the table or
                // an earlier entry.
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
    // The top-left cell of a span becomes the owner of all cells in it. A range of a single cell
    // is no span and is passed over.
    for (const auto& sp : t.spans) {
        const auto rr = resolve(sp, nc, nr);
        if (rr.empty() || (rr.c0 == rr.c1 && rr.r0 == rr.r1)) {
            continue;
        }
        for (int r = rr.r0; r <= rr.r1; ++r) {
            for (int c = rr.c0; c <= rr.c1; ++c) {
                p->at(r, c).owner_row = rr.r0;
                p->at(r, c).owner_col = rr.c0;
            }
        }
        // The extent is recorded on the owner alone. Covered cells keep a span of 1, so code that
        // reads `colspan` or `rowspan` has to check `owner` first.
        p->at(rr.r0, rr.c0).colspan = rr.c1 - rr.c0 + 1;
        p->at(rr.r0, rr.c0).rowspan = rr.r1 - rr.r0 + 1;
    }
    // Contents, then natural row heights.
    p->heights.assign(std::size_t(nr), 0);
    for (int r = 0; r < nr; ++r) {
        for (int c = 0; c < nc; ++c) {
            auto& cell = p->at(r, c);
            // Content given for a cell that a span covers is not laid out; the owner's content
            // fills the whole span.
            if (!cell.owner(r, c)) {
                continue;
            }
            // The width runs from the cell's left edge to the right edge of its last spanned
            // column, less padding. With edges 0, 50 and 80, a colspan of 2 and 4 points on both
            // sides, 80 - 0 - 4 - 4 leaves 72.
            const double inner = p->x[c + cell.colspan] - p->x[c] - cell.pad.left - cell.pad.right;
            if (c < static_cast<int>(t.rows[r].size())) {
                cell_items(t.rows[r][c].content, inner, cell.pad, *p, cell.items);
            }
            for (const auto& it : cell.items) {
                cell.content_height += it.height;
            }
            // A cell spanning rows is left out here, as charging its whole height to the first row
            // would make that row too tall. It is settled once all rows have a height.
            if (cell.rowspan == 1) {
                p->heights[r] =
                    std::max(p->heights[r], cell.content_height + cell.pad.top + cell.pad.bottom);
            }
        }
        // The minimum can raise a row and the fixed height then replaces whatever was found, even
        // when the content is taller. The order matters: a fixed height overrides the minimum too.
        if (r < static_cast<int>(t.min_row_heights.size())) {
            p->heights[r] = std::max(p->heights[r], t.min_row_heights[r]);
        }
        if (r < static_cast<int>(t.row_heights.size()) && t.row_heights[r]) {
            p->heights[r] = *t.row_heights[r];
        }
    }
    // A cell spanning rows stretches the last of them when it needs more room.
    for (int r = 0; r < nr; ++r) {
        // Rows of 20 and 20 under a spanning cell that needs 55 become 20 and 35. Working
        // downwards lets a later span count what an earlier one already added. A last row of fixed
        // height is not stretched.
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
            const bool fixed = last < static_cast<int>(t.row_heights.size()) && t.row_heights[last];
            if (need > have && !fixed) {
                p->heights[last] += need - have;
            }
        }
    }
    return p;
}

}  // namespace detail

namespace {

using namespace detail;

// Pours the story into pages.
// Where finished pages go when they are not kept: each is handed over as soon as it is full.
using PageSink = std::function<void(LaidOutPage&&)>;

// Keeps a cursor, `y_`, that starts at the top of the frame and falls towards `bottom_` as blocks
// are placed; y grows upwards on the page. The place_ methods decide whether a block fits, call
// new_page when it does not, then draw and lower the cursor. Without a sink, pages gather in
// `out_` and are decorated at the end. With one, they leave in flush, and with `total` 0 the same
// decisions are made but nothing is drawn.
class Flow {
  public:
    // With a sink, pages leave as they are finished, decorated for `total` pages (no decoration
    // when `total` is 0), and no placements are kept.
    explicit Flow(const Document& doc, PageSink sink = {}, int total = 0)
        : doc_(doc), sink_(std::move(sink)), total_(total) {
        // The frame is the page less its margins and the padding inside them: a height of 842 with
        // a top margin of 40 and padding of 6 puts `top_` at 796.
        const auto& g = doc.page;
        out_.page_width = g.width;
        out_.page_height = g.height;
        left_ = g.left + g.frame_padding;
        right_ = g.width - g.right - g.frame_padding;
        top_ = g.height - g.top - g.frame_padding;
        bottom_ = g.bottom + g.frame_padding;
    }

    // Walks the story once, passing on each block's index so that placements can be traced back to
    // it. The result is moved out of `out_`, so a Flow is good for one run; with a sink the pages
    // have gone there and the returned document holds none.
    LaidOutDocument run() {
        const auto& story = doc_.story;
        for (std::size_t i = 0; i < story.size(); ++i) {
            const auto& b = story[i];
            if (const auto* p = std::get_if<Paragraph>(&b.item)) {
                place_paragraph(*p, i);
            } else if (std::holds_alternative<Table>(b.item)) {
                place_table(i);
            } else if (const auto* t = std::get_if<TablePieces>(&b.item)) {
                for (std::size_t k = 0; k < t->count; ++k) {
                    // place_prepared opens no first page itself, so one must exist before it runs.
                    ensure_page();
                    // Pieces are built and dropped one at a time to keep a long table out of
                    // memory. `piece` has to be a named local, because the prepared table points
                    // into it until it is placed.
                    const Table piece = t->piece(k);
                    place_prepared(*prepare(piece), i, k > 0);
                }
            } else if (const auto* s = std::get_if<Spacer>(&b.item)) {
                place_space(s->height);
            } else if (const auto* r = std::get_if<HorizontalRule>(&b.item)) {
                place_rule(*r, i);
            } else if (const auto* h = std::get_if<RunningHeader>(&b.item)) {
                // Replaces the running header for pages begun later by overflow; the current page
                // is left as it is. A block without a table switches the header off.
                running_ = h->table ? prepare(*h->table) : nullptr;
                running_gap_ = h->gap;
            } else {
                // A page break is only noted here, and ensure_page acts on it when more content
                // comes. So a break at the end of the story adds no blank page, several in a row
                // act as one, and a break at the top of a page does nothing.
                if (page_ > 0 && !fresh()) {
                    break_pending_ = true;
                }
            }
        }
        // A story that places nothing still yields one blank page.
        if (page_ == 0) {
            new_page(false);
        }
        // With a sink, new_page has handed over all pages but the last, which is still here.
        // Without one, decoration had to wait until now for the page count.
        if (sink_) {
            flush();
        } else {
            decorate();
        }
        return std::move(out_);
    }

  private:
    const Document& doc_;
    LaidOutDocument out_;
    double left_, right_, top_, bottom_;
    double y_ = 0;
    double page_top_ = 0;  // where this page's flowing content began
    // Number of the current page, from 1; 0 means none has begun. It is counted apart from
    // `out_.pages`, which is emptied as pages go to a sink.
    int page_ = 0;
    bool break_pending_ = false;
    // Tables already measured, by story index. Looking ahead and placing both need the same table,
    // and this saves measuring it twice. References handed out stay valid when the map grows,
    // since the tables are held by pointer.
    std::unordered_map<std::size_t, std::unique_ptr<Prepared>> tables_;
    std::unique_ptr<Prepared> running_;
    double running_gap_ = 0;
    PageSink sink_;
    int total_ = 0;

    double frame_width() const { return right_ - left_; }
    // Only counting pages: nothing is drawn.
    bool counting() const { return sink_ && total_ == 0; }
    // Room on a page that begins by running over, below its continuation header.
    double frame_height() const {
        return top_ - bottom_ - (running_ ? total_rows_height(*running_) + running_gap_ : 0);
    }
    double remaining() const { return y_ - bottom_; }
    // True while nothing has taken up room on this page. `page_top_` lies below a continuation
    // header, so a page holding just that header still counts as fresh. Many checks use this to
    // avoid leaving a page for another with no more room.
    bool fresh() const { return y_ >= page_top_ - EPS; }
    std::vector<DrawOp>& ops() { return out_.pages.back().ops; }

    static double total_rows_height(const Prepared& p) {
        double h = 0;
        for (double v : p.heights) {
            h += v;
        }
        return h;
    }

    // `continued`: the page begins because the content before it ran over.
    void new_page(bool continued = true) {
        // The old page must go before `page_` is raised, because flush numbers the page by it.
        if (sink_ && !out_.pages.empty()) {
            flush();
        }
        out_.pages.emplace_back();
        ++page_;
        y_ = top_;
        break_pending_ = false;
        // Pages begun by overflow get the running header; the first page and those after an
        // explicit break do not.
        if (continued && running_) {
            if (!counting()) {
                draw_whole_table(*running_, table_x(*running_), y_, ops());
            }
            // The cursor moves even when the header was not drawn, so that the counting pass
            // breaks pages at the same places as the drawing pass.
            y_ -= total_rows_height(*running_) + running_gap_;
        }
        page_top_ = y_;
    }

    void ensure_page() {
        if (page_ == 0 || break_pending_) {
            new_page(false);
        }
    }

    // The page decoration, once the page count is known, beneath each page's content.
    void decorate() {
        const int total = static_cast<int>(out_.pages.size());
        for (int n = 1; n <= total; ++n) {
            decorate(out_.pages[std::size_t(n - 1)], n, total);
        }
    }
    void decorate(LaidOutPage& page, int number, int total) const {
        if (!doc_.on_page || total == 0) {
            return;
        }
        // Decoration is collected in a list of its own and put in front of the page's operations,
        // so that it is painted first and the content lies over it.
        std::vector<DrawOp> deco;
        Canvas canvas(deco);
        doc_.on_page(canvas, PageInfo{out_.page_width, out_.page_height, number, total});
        page.ops.insert(page.ops.begin(), std::make_move_iterator(deco.begin()),
                        std::make_move_iterator(deco.end()));
    }

    // Hands the page being finished over to the sink.
    void flush() {
        // `page_` serves as the number because `out_.pages` holds a single page in this mode.
        // Clearing the placements also invalidates pointers into them, which place_paragraph has
        // to allow for after new_page.
        decorate(out_.pages.back(), page_, total_);
        sink_(std::move(out_.pages.back()));
        out_.pages.clear();
        out_.placements.clear();
    }

    void place_space(double h) {
        ensure_page();
        // Space that does not fit ends at the bottom of the frame; the rest is dropped, not
        // carried over to the next page.
        y_ = std::max(y_ - h, bottom_);
    }

    // The block at `index` must be a Table, or std::get throws. It is measured on first use and
    // then taken from the cache.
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
    // Splits the rows from `from` on into half-open ranges that no row span crosses. `end` grows
    // while the rows are being scanned, so chained spans join up: with a rowspan of 2 in row 0 and
    // another in row 1, `end` goes from 1 to 2 to 3 and the group is [0, 3).
    static std::vector<std::pair<int, int>> row_groups(const Prepared& p, int from) {
        std::vector<std::pair<int, int>> groups;
        int r = from;
        while (r < p.nrows) {
            int end = r + 1;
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
        if (index >= doc_.story.size()) {
            return 0;
        }
        const auto& b = doc_.story[index].item;
        if (const auto* p = std::get_if<Paragraph>(&b)) {
            const bool has_text = !collapse_spaces(p->text).empty();
            return p->style.space_before + (has_text ? p->style.leading : 0);
        }
        if (std::holds_alternative<Table>(b)) {
            const auto& p = table(index);
            const double whole = total_rows_height(p);
            // A table kept together counts in full only if a page can hold it. A taller one will
            // be broken anyway, so its first rows are enough.
            if (p.table->keep_together && whole <= frame_height() + EPS) {
                return whole;
            }
            const int hdr = header_rows(p);
            const auto groups = row_groups(p, hdr);
            double h = sum_heights(p, 0, hdr);
            if (!groups.empty()) {
                h += sum_heights(p, groups[0].first, groups[0].second);
            }
            // Capped at a page's room, so that an oversized first group does not ask for more than
            // any page begun by overflow could give.
            return std::min(h, frame_height());
        }
        // The first piece is built and measured just for this and then dropped; the cache holds
        // plain Table blocks, not pieces.
        if (const auto* t = std::get_if<TablePieces>(&b); t && t->count > 0) {
            const Table first = t->piece(0);
            const auto p = prepare(first);
            const int hdr = header_rows(*p);
            const auto groups = row_groups(*p, hdr);
            double h = sum_heights(*p, 0, hdr);
            if (!groups.empty()) {
                h += sum_heights(*p, groups[0].first, groups[0].second);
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

    // Height of what must follow on the same page: the start of the block at `index`, and all
    // of it with the next one's start when it keeps with its successor. Spacers count with the
    // block after them.
    double chain_height(std::size_t index) {
        if (index >= doc_.story.size()) {
            return 0;
        }
        const auto& b = doc_.story[index].item;
        if (const auto* s = std::get_if<Spacer>(&b)) {
            return s->height + chain_height(index + 1);
        }
        // A running header takes no room where it stands in the story, so the chain looks past it.
        if (std::holds_alternative<RunningHeader>(b)) {
            return chain_height(index + 1);
        }
        if (const auto* p = std::get_if<Paragraph>(&b); p && p->style.keep_with_next) {
            // The paragraph is wrapped at the full frame width, as place_paragraph will do,
            // because its height depends on the number of lines.
            std::vector<Item> items;
            append_paragraph_items(*p, frame_width(), items);
            double h = 0;
            for (const auto& it : items) {
                h += it.height;
            }
            return h + chain_height(index + 1);
        }
        if (const auto* t = std::get_if<Table>(&b); t && t->keep_with_next) {
            return total_rows_height(table(index)) + chain_height(index + 1);
        }
        return leading_height(index);
    }

    // Places a paragraph line by line, so it may run over several pages. Each page it touches gets
    // its own Placement, which covers the lines and leaves out the gaps before and after them.
    void place_paragraph(const Paragraph& p, std::size_t index) {
        ensure_page();
        std::vector<Item> items;
        append_paragraph_items(p, frame_width(), items);
        if (p.style.keep_with_next && !fresh()) {
            double h = 0;
            for (const auto& it : items) {
                h += it.height;
            }
            const double need = h + chain_height(index + 1);
            // Moves on only if the chain lacks room here and would fit on a page of its own. A
            // chain too tall for any page starts where it is, since moving it would gain nothing.
            if (need > remaining() + EPS && need <= frame_height() + EPS) {
                new_page();
            }
        }
        Placement* placed = nullptr;
        for (const auto& it : items) {
            if (it.droppable && fresh()) {
                continue;
            }
            if (it.kind != Item::Text) {
                y_ = std::max(y_ - it.height, bottom_);
                continue;
            }
            // A fresh page takes the line whatever its height, because another page would offer no
            // more room.
            if (it.height > remaining() + EPS && !fresh()) {
                new_page();
                // The next line must open a Placement for the new page. The old pointer may also
                // be dangling, as new_page empties the placements when pages go to a sink.
                placed = nullptr;
            }
            if (!placed) {
                out_.placements.push_back(Placement{index, page_, left_, y_, frame_width(), 0, {}});
                placed = &out_.placements.back();
            }
            const auto& s = *it.style;
            if (!counting()) {
                // The cursor marks the top of the line, while text is drawn from its baseline,
                // hence the offset downwards.
                ops().push_back(TextOp{left_ + align_offset(s.align, frame_width(), it.text_width),
                                       y_ - baseline_offset(s, it.size), it.text, s.font, it.size,
                                       s.color, it.text_width});
            }
            y_ -= it.height;
            placed->height = placed->top - y_;
        }
    }

    void place_rule(const HorizontalRule& r, std::size_t index) {
        ensure_page();
        const double h = r.space_before + r.thickness + r.space_after;
        // Only the gap before and the rule itself need to fit. The gap after it may be cut off by
        // the bottom of the frame and does not push the rule to the next page.
        if (r.space_before + r.thickness > remaining() + EPS && !fresh()) {
            new_page();
        }
        std::vector<Item> items;
        append_rule_items(r, items);
        out_.placements.push_back(Placement{index, page_, left_, y_, frame_width(), h, {}});
        if (!counting()) {
            draw_items(items, 0, static_cast<int>(items.size()), left_, frame_width(), y_, ops());
        }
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
        // Centred between the page margins: on a page 600 wide with margins of 50, a table of 300
        // starts at 50 + (500 - 300) / 2 = 150. A table wider than that space sticks out equally
        // on both sides.
        return g.left + (g.width - g.left - g.right - p.width) / 2;
    }

    void place_table(std::size_t index) {
        ensure_page();
        place_prepared(table(index), index, false);
    }

    // `continuing`: the table goes on from the piece before it, whose header stands on this
    // page already.
    void place_prepared(const Prepared& p, std::size_t index, bool continuing) {
        if (!continuing && !fresh()) {
            // A block kept whole, or kept with what follows, moves on when it cannot stay whole
            // here but can on a page of its own.
            const double whole = total_rows_height(p);
            // Zero means no wish to move. If the table and what follows it cannot share a page,
            // the wish to keep them together is given up, but `keep_together` still holds for the
            // table alone.
            double need = 0;
            if (p.table->keep_together && whole <= frame_height() + EPS) {
                need = whole;
            }
            if (p.table->keep_with_next) {
                const double chained = whole + chain_height(index + 1);
                if (chained <= frame_height() + EPS) {
                    need = chained;
                }
            }
            if (need > remaining() + EPS) {
                new_page();
            }
        }
        const double x0 = table_x(p);
        const int hdr = header_rows(p);
        const double hdr_h = sum_heights(p, 0, hdr);
        const auto groups = row_groups(p, hdr);

        std::size_t g = 0;
        // `header_printed` marks later headers as repeated, while `header_here` says that this
        // page already shows one. A continuing piece starts with both set, so its header is left
        // out until the table reaches a new page.
        bool header_printed = continuing;
        bool header_here = continuing;
        // A row too tall for any page is printed in pieces; `next` is, per column, the first
        // item still to print.
        bool splitting = false;
        // Tells the first piece of a split row from the ones after it, which are marked as
        // continued.
        bool split_started = false;
        std::vector<int> next;
        do {
            std::vector<Slice> slices;
            // A working cursor. `y_` stays at the top of the fragment until the slices are drawn,
            // because the Placement needs both ends.
            double y = y_;
            auto add_header = [&] {
                for (int r = 0; r < hdr; ++r) {
                    slices.push_back(Slice{r, y, p.heights[r], header_printed});
                    y -= p.heights[r];
                }
            };
            auto add_rows = [&](int r0, int r1) {
                // The header is added together with the first rows, not ahead of them, so that it
                // is not left alone at the foot of a page when no row fits below it.
                if (slices.empty() && !header_here) {
                    add_header();
                }
                for (int r = r0; r < r1; ++r) {
                    slices.push_back(Slice{r, y, p.heights[r]});
                    y -= p.heights[r];
                }
            };
            if (groups.empty()) {  // a table of header rows only
                // With no body rows the loop below does nothing, so this case checks the room and
                // adds the header itself.
                if (hdr_h > remaining() + EPS && !fresh()) {
                    new_page();
                    y = y_;
                }
                add_header();
            }
            while (g < groups.size()) {
                const auto [r0, r1] = groups[g];
                const bool at_top = slices.empty() && fresh();
                // Until the page has its header, room for it is set aside: 100 points left and a
                // header of 20 give the first group 80. Afterwards `y` already lies below the
                // header and nothing more is taken off.
                const double avail = y - bottom_ - (slices.empty() && !header_here ? hdr_h : 0);
                if (!splitting) {
                    const double gh = sum_heights(p, r0, r1);
                    if (gh <= avail + EPS) {
                        add_rows(r0, r1);
                        ++g;
                        continue;
                    }
                    // Decides between moving and splitting. A group that fits a page below its
                    // header moves there whole. Just a single row without a fixed height may be
                    // split; rows tied by a span, or of fixed height, stay in one piece.
                    const bool fits_fresh = gh <= frame_height() - hdr_h + EPS;
                    const bool splittable = r1 - r0 == 1 && !fixed_height(p, r0);
                    if (fits_fresh || !splittable) {
                        // At the top of a page the group must be placed even if it is too tall.
                        // Moving it on would lead to the same position again and the loop would
                        // not end.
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
                Slice piece = split_piece(p, r0, next, avail, at_top);
                bool progress = false;
                for (int c = 0; c < p.ncols; ++c) {
                    progress = progress || piece.ranges[c].second > next[c];
                }
                // No column could take another item in this room, so nothing is added and the rest
                // of the row waits for the next page.
                if (!progress) {
                    break;
                }
                if (slices.empty() && !header_here) {
                    add_header();
                }
                piece.top = y;
                piece.continued = split_started;
                split_started = true;
                for (int c = 0; c < p.ncols; ++c) {
                    // Columns covered by a span report the range [0, 0); taking the larger value
                    // keeps their entry from going backwards.
                    next[c] = std::max(next[c], piece.ranges[c].second);
                }
                y -= piece.height;
                slices.push_back(std::move(piece));
                // Once all columns are used up, the next group may follow on this same page below
                // the last piece. Otherwise the page is full for this row and the outer loop goes
                // on to the next one.
                if (row_done(p, r0, next)) {
                    splitting = false;
                    ++g;
                    continue;
                }
                break;
            }
            if (!slices.empty()) {
                // Drawing is skipped when counting, but the cursor and the flags below still
                // change, so that both passes agree on the pages.
                if (!counting()) {
                    draw_table(p, x0, slices, ops());
                }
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
            if (g < groups.size()) {
                new_page();
                // The new page has no header of this table yet, so the next rows bring it along,
                // for a continuing piece as well.
                header_here = false;
            }
        } while (g < groups.size());
    }

    // Below this much room a row too tall for a page starts on the next page instead.
    static constexpr double MIN_SPLIT_ROOM = 24;

    // The list of heights may be shorter than the table; rows beyond its end, like those with no
    // value, have no fixed height.
    static bool fixed_height(const Prepared& p, int r) {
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
            const double room = avail - cell.pad.top - cell.pad.bottom;
            // `force` lets through the first item alone, however tall; the ones after it must fit.
            while (i < n && (used + cell.items[i].height <= room + EPS || (force && i == start))) {
                used += cell.items[i].height;
                ++i;
            }
            s.ranges[c] = {start, i};
            // Padding is counted on every piece, even for a cell with no items left, so all pieces
            // of the row keep the same inset.
            height = std::max(height, used + cell.pad.top + cell.pad.bottom);
        }
        s.height = height;
        return s;
    }

    // Cells covered by a span do not count, since they hold no items of their own to print.
    static bool row_done(const Prepared& p, int r, const std::vector<int>& next) {
        for (int c = 0; c < p.ncols; ++c) {
            const auto& cell = p.at(r, c);
            if (cell.owner(r, c) && next[c] < static_cast<int>(cell.items.size())) {
                return false;
            }
        }
        return true;
    }
};

}  // namespace

// Height of the blocks stacked in one endless column. No pages are involved: the space before a
// first paragraph is counted although a page top would drop it, and page breaks and running
// headers add nothing.
double stacked_height(const std::vector<Block>& blocks, double frame_width) {
    double h = 0;
    for (const auto& b : blocks) {
        std::vector<detail::Item> items;
        if (const auto* p = std::get_if<Paragraph>(&b.item)) {
            detail::append_paragraph_items(*p, frame_width, items);
        } else if (const auto* t = std::get_if<Table>(&b.item)) {
            h += detail::total_height(*detail::prepare(*t));
        } else if (const auto* tp = std::get_if<TablePieces>(&b.item)) {
            for (std::size_t k = 0; k < tp->count; ++k) {
                const Table piece = tp->piece(k);
                const auto p = detail::prepare(piece);
                const int hdr = std::clamp(piece.repeat_rows, 0, p->nrows);
                h += detail::total_height(*p);
                // Pieces after the first repeat the header rows, which a continuing table does not
                // print again on the same page. With a header of 20, pieces of 120 and 100 add up
                // to 120 + (100 - 20) = 200.
                for (int r = 0; k > 0 && r < hdr; ++r) {
                    h -= p->heights[r];
                }
            }
        } else if (const auto* s = std::get_if<Spacer>(&b.item)) {
            h += s->height;
        } else if (const auto* r = std::get_if<HorizontalRule>(&b.item)) {
            detail::append_rule_items(*r, items);
        }
        for (const auto& it : items) {
            h += it.height;
        }
    }
    return h;
}

// Without a sink, all pages and placements are kept in the result.
LaidOutDocument Document::layout() const {
    return Flow(*this).run();
}

// A story without table pieces is laid out whole and then rendered. With pieces it is laid out
// twice, page by page, so that the full drawing is not held in memory.
std::string Document::to_pdf() const {
    const bool long_tables = std::any_of(story.begin(), story.end(), [](const Block& b) {
        return std::holds_alternative<TablePieces>(b.item);
    });
    if (!long_tables) {
        return render_pdf(layout());
    }
    // Page by page: a first pass counts the pages that the decoration names.
    int total = 0;
    // With a total of 0 this pass draws and decorates nothing. The count holds for the second pass
    // only if `piece(k)` gives the same table on each call, as both passes build the pieces anew.
    Flow(*this, [&](LaidOutPage&&) { ++total; }).run();
    detail::PdfStream pdf;
    // Each page is written as soon as it is full and then released; `finish` must come after the
    // run, which hands over the last page at its very end.
    Flow(
        *this, [&](LaidOutPage&& p) { pdf.page(p, page.width, page.height); }, total)
        .run();
    return pdf.finish();
}

}  // namespace hangrix::reports::layout
