/*
 * Lays out a workcard package in upright format: a cover with the aircraft, the parent task and a
 * contents table, then one card per task, the parent first, each on a new page. A card is appended
 * block by block to the shared story, and the positions of its blocks with blank writing space are
 * noted on the way. When the card is complete its height is measured, and blank space is given up
 * if it would not fit one page. A callback then draws the top bands, the footer notes and the page
 * numbers on the pages.
 */
#include "reports/workcard.hpp"

#include <optional>

#include "reports/frame.hpp"

#include "base/text.hpp"

namespace hangrix::reports {

namespace {

// The page width of 8.5 in less the two side margins of 0.5 in; it has to follow package_page().
// The fixed column widths of the card's tables add up to it, such as 2.0 + 3.5 + 2.0.
constexpr double CARD_WIDTH = 7.5 * INCH;

// White text, so it needs a dark row behind it; the sign-off block, with its light grey label
// rows, uses a grey style of its own.
ParagraphStyle label(Align align) {
    return style(Font::HelveticaBold, 7, WHITE, 12, align);
}

std::vector<double> inches(std::initializer_list<double> widths) {
    std::vector<double> out;
    for (double w : widths) {
        out.push_back(w * INCH);
    }
    return out;
}

std::vector<Cell> labels(std::initializer_list<const char*> texts, Align align) {
    std::vector<Cell> out;
    for (const char* t : texts) {
        out.emplace_back(Paragraph{t, label(align)});
    }
    return out;
}

// Default-constructed cells to be filled in by hand; n is the number of columns of the table.
std::vector<Cell> blanks(std::size_t n) {
    return std::vector<Cell>(n);
}

// A 0.5 pt grid inside a 1.5 pt navy box; the box is added last so that nothing covers it.
void grid(Table& t) {
    t.line(LineKind::Grid, CellRange::all(), 0.5, MGRAY);
}
void box(Table& t) {
    t.line(LineKind::Box, CellRange::all(), 1.5, NAVY);
}

// A band of figures: a navy row of labels over a grey row of values, centred in their rows.
void add_figures(std::vector<Block>& story, Table t) {
    // Expects a table of exactly two rows, labels and values, which the caller moves in. Keeping
    // it together stops a page break from parting the figures from their labels.
    t.keep_together = true;
    t.background(CellRange::row(0), NAVY).background(CellRange::row(1), LGRAY);
    t.valign = VAlign::Middle;
    t.pad_top(CellRange::all(), 5).pad_bottom(CellRange::all(), 5);
    grid(t);
    box(t);
    story.emplace_back(std::move(t));
}

// Kept with the block that follows, so the caller must push the table right after the heading.
Paragraph heading(const char* text) {
    auto s = style(Font::HelveticaBold, 9, NAVY);
    s.space_before = 2;
    s.space_after = 4;
    s.keep_with_next = true;
    return Paragraph{text, s};
}

// A missing value and an empty one both print as a dash, so a blank on the card is a place to
// write in and not lost data.
std::string or_dash(const std::optional<std::string>& v) {
    return v && !v->empty() ? cut_chars(*v, SHORT_FIELD_CHARS) : EM_DASH;
}

// Names in the one-line footers of a card and of the cover.
constexpr std::size_t FOOTER_NAME_CHARS = 60;

// The package page: US Letter upright, margins 0.5 in left, right and bottom, 0.6 in top.
layout::PageGeometry package_page() {
    // The last value is the padding inside the frame. It comes off twice in each direction: from
    // the height in card_room and from the width in fit_card.
    return layout::PageGeometry{8.5 * INCH, 11 * INCH,  0.5 * INCH, 0.5 * INCH,
                                0.6 * INCH, 0.5 * INCH, 6};
}

// The height a card may take to print on one page: the frame inside the margins.
double card_room() {
    // At 72 points to the inch this is 11 - 0.6 - 0.5 = 9.9 in, or 712.8 pt, less 2 * 6 pt of
    // padding: 700.8 pt.
    const auto g = package_page();
    return g.height - g.top - g.bottom - 2 * g.frame_padding;
}

// Blank writing space. A card gives its blank space up, in this order, before it runs onto a
// second page: first parts rows (down to two), then every blank box to its least height.
constexpr int PARTS_ROWS = 4;
// Counts the blank rows without the heading row, which is why fit_card takes one off the table's
// row count before comparing.
constexpr int PARTS_ROWS_LEAST = 2;
// An empty row is as high as its two paddings, 2 * 11 = 22 pt. fit_card relies on this when it
// subtracts the height of a removed row, so a minimum or fixed height for these rows would upset
// its sum.
constexpr double PARTS_ROW_PAD = 11;  // above and below: 22 pt rows
constexpr double PARTS_ROW_PAD_LEAST = 8;
constexpr double REFERENCE_PAD_BELOW = 12;  // under the procedure reference and parts
constexpr double REFERENCE_PAD_BELOW_LEAST = 6;
constexpr double REFERENCE_MIN_HEIGHT = 0.4 * INCH;
constexpr double REFERENCE_MIN_HEIGHT_LEAST = 0.35 * INCH;
constexpr double TIMES_ROW_PAD = 14;  // above and below: a 28 pt row
constexpr double TIMES_ROW_PAD_LEAST = 11;
constexpr double SIGNATURE_ROW = 0.45 * INCH;
constexpr double SIGNATURE_ROW_LEAST = 0.4 * INCH;
// Has no smaller variant, as there is nothing to give up: three lines with 9 pt leading and 4 pt
// of padding above and below take 35 of the 36 pt.
constexpr double STATEMENT_ROW = 0.5 * INCH;  // holds the three lines of the statement
constexpr double INSPECTOR_ROW = 0.5 * INCH;
constexpr double INSPECTOR_ROW_LEAST = 0.45 * INCH;

// Where a card's blocks of blank space are in the story.
struct BlankBlocks {
    // Indexes and not pointers, because the story may move its blocks in memory as it grows. They
    // count from the start of the whole story, not from the start of the card, and mean nothing
    // until _append_workcard has set them.
    std::size_t reference = 0, parts = 0, times = 0, inspector = 0;
    std::optional<std::size_t> sign_off;  // none when signed electronically
};

// What the card's own text cannot hide: the card it belongs to, at the top of a page it runs
// onto.
Table continuation_header(const ReportAircraft& aircraft, const std::string& task_no, int card_num,
                          int total_cards) {
    // The texts are fitted to one line in the column width less 20 pt, the 10 pt of padding on
    // either side, so a long tail or task number does not make the repeated header taller.
    Table t;
    t.col_widths = inches({2.0, 3.5, 2.0});
    t.add_row({Cell(Paragraph{
                   fit_lines(aircraft.tail_number, Font::HelveticaBold, 12, 2.0 * INCH - 20, 1),
                   style(Font::HelveticaBold, 12, WHITE)}),
               Cell(Paragraph{fit_lines(task_no, Font::HelveticaBold, 9, 3.5 * INCH - 20, 1),
                              style(Font::HelveticaBold, 9, LIGHT_BLUE, 12, Align::Centre)}),
               Cell(Paragraph{"CARD " + std::to_string(card_num) + " OF " +
                                  std::to_string(total_cards) + " (continued)",
                              style(Font::HelveticaBold, 8, WHITE, 12, Align::Right)})});
    t.background(CellRange::all(), NAVY);
    t.valign = VAlign::Middle;
    t.padding = layout::Padding{10, 10, 5, 5};
    return t;
}

// Removes blank writing space from the card that starts at story[first] until it fits one
// page, as far as the blank space goes.
void fit_card(std::vector<Block>& story, std::size_t first, const BlankBlocks& at) {
    // Measures a copy of the blocks from the card's first to the end of the story, so the card
    // must be the last thing in it. Each call copies the whole card, which is why the loop below
    // keeps the height up to date by subtraction.
    const auto height = [&] {
        const std::vector<Block> card(story.begin() + std::ptrdiff_t(first), story.end());
        return layout::stacked_height(card, CARD_WIDTH - 2 * package_page().frame_padding);
    };
    // std::get throws if the block at this index is not a table, so the noted positions must be
    // exact.
    const auto table = [&](std::size_t i) -> Table& { return std::get<Table>(story[i].item); };
    double h = height();
    auto& parts = table(at.parts);
    // The small tolerance keeps rounding from costing a row on a card that fits exactly. With the
    // heading and four blank rows the table has 5 rows: 4 > 2 and 3 > 2 allow two removals, then 2
    // > 2 stops, for a saving of at most 44 pt.
    while (h > card_room() + 1e-6 && int(parts.rows.size()) - 1 > PARTS_ROWS_LEAST) {
        parts.rows.pop_back();
        h -= 2 * PARTS_ROW_PAD;
    }
    // If removing rows was enough, or nothing had to go, the other blank boxes keep their full
    // size.
    if (h <= card_room() + 1e-6) {
        return;
    }
    // From here all remaining boxes shrink together, however small the excess, and the height is
    // not measured again. A card that is still too high runs onto a second page under its
    // continuation header.
    parts.pad_top(CellRange::rows(1, -1), PARTS_ROW_PAD_LEAST)
        .pad_bottom(CellRange::rows(1, -1), PARTS_ROW_PAD_LEAST);
    table(at.reference).pad_bottom(CellRange::row(1), REFERENCE_PAD_BELOW_LEAST);
    // The whole list is replaced, so the label row needs its 0 again, which sets no minimum for
    // it.
    table(at.reference).min_row_heights = {0, REFERENCE_MIN_HEIGHT_LEAST};
    table(at.times)
        .pad_top(CellRange::row(1), TIMES_ROW_PAD_LEAST)
        .pad_bottom(CellRange::row(1), TIMES_ROW_PAD_LEAST);
    // Row 1 is the blank row under the technician's labels. A card signed electronically has no
    // such block, so its index is unset and must not be read.
    if (at.sign_off)
        table(*at.sign_off).row_heights[1] = SIGNATURE_ROW_LEAST;
    table(at.inspector).row_heights[1] = INSPECTOR_ROW_LEAST;
}

}  // namespace

// Returns heading and width in points for each time to be written in. Widths are scaled down to
// the card but not up, so one engine without an APU gives 1.1 + 1.0 + 0.95 + 0.85 = 3.9 in and
// leaves the table narrower than the card.
std::vector<std::pair<std::string, double>> _completion_columns(const ReportAircraft& aircraft) {
    std::vector<std::pair<std::string, double>> cols = {{"AIRFRAME HRS", 1.1 * INCH},
                                                        {"AIRFRAME LDG", 1.0 * INCH}};
    const int engines = engines_shown(aircraft);
    for (int n = 1; n <= engines; ++n) {
        // A lone engine goes without a number, so its columns read "ENGINE HRS" and not "ENG 1
        // HRS".
        const std::string name = engines == 1 ? "ENGINE" : "ENG " + std::to_string(n);
        cols.emplace_back(name + " HRS", 0.95 * INCH);
        cols.emplace_back(name + " CYC", 0.85 * INCH);
    }
    if (aircraft.has_apu) {
        cols.emplace_back("APU HRS", 0.85 * INCH);
        cols.emplace_back("APU CYC", 0.75 * INCH);
    }
    double total = 0;
    for (const auto& c : cols) {
        total += c.second;
    }
    // Two engines and an APU need 2.1 + 3.6 + 1.6 = 7.3 in and fit. With three engines it is 9.1
    // in, so each width is multiplied by 7.5 / 9.1, about 0.82, and the proportions stay the same.
    if (total > CARD_WIDTH) {
        for (auto& c : cols) {
            c.second *= CARD_WIDTH / total;
        }
    }
    return cols;
}

// Appends one complete card to the story. The caller must have started a new page, since the card
// is fitted to the room of a whole one. card_num counts from 1, and parent_task is the package's
// parent even when the card is a subtask. An empty signature list gives the ink sign-off block.
void _append_workcard(std::vector<Block>& story, const models::ImportedTask& task, int card_num,
                      int total_cards, const ReportAircraft& aircraft, CardRole role,
                      const models::ImportedTask& parent_task, const std::string& generated,
                      const std::vector<std::string>& signatures) {
    const std::string task_no = task.task_no.value_or("");
    // Taken before the first push, so that fit_card later measures this card alone and not the
    // cover or the cards before it.
    const std::size_t first = story.size();
    BlankBlocks blank;
    story.emplace_back(layout::RunningHeader{std::make_shared<const Table>(continuation_header(
                                                 aircraft, task_no, card_num, total_cards)),
                                             0.08 * INCH});

    // 1. Card header.
    {
        Table t;
        t.col_widths = inches({2.0, 3.5, 2.0});
        // The width given to fit_lines is the column less the left and right padding, here 10 + 10
        // pt. Changing the padding or a column width means changing these figures too; the other
        // tables follow the same pattern.
        t.add_row({Cell(Paragraph{
                       fit_lines(aircraft.tail_number, Font::HelveticaBold, 16, 2.0 * INCH - 20, 2),
                       style(Font::HelveticaBold, 16, WHITE)}),
                   Cell(Paragraph{role == CardRole::Parent ? "\u2605 PARENT TASK" : "SUBTASK",
                                  style(Font::HelveticaBold, 9, LIGHT_BLUE, 12, Align::Centre)}),
                   Cell(Paragraph{
                       "CARD " + std::to_string(card_num) + " OF " + std::to_string(total_cards),
                       style(Font::HelveticaBold, 10, WHITE, 12, Align::Right)})});
        t.background(CellRange::all(), NAVY);
        t.valign = VAlign::Middle;
        t.padding = layout::Padding{10, 10, 8, 8};
        // Holds the header bar to the package banner, so the two cannot be split by a page break.
        t.keep_with_next = true;
        story.emplace_back(std::move(t));
    }
    // 2. Package banner.
    {
        Table t;
        t.col_widths = {CARD_WIDTH};
        // Names the parent on each card, the parent's own included, so that a loose card can be
        // put back into its package. The description is cut to 50 characters first, then number
        // and text together are fitted to two lines.
        t.add_row({Cell(Paragraph{
            fit_lines("PACKAGE: " + parent_task.task_no.value_or("") + " \u2014 " +
                          std::string(base::first_chars(parent_task.description.value_or(""), 50)),
                      Font::Helvetica, 7.5, CARD_WIDTH - 16, 2),
            style(Font::Helvetica, 7.5, LIGHT_BLUE)})});
        t.background(CellRange::all(), AD_HEADING);
        t.padding = layout::Padding{10, 6, 3, 3};
        t.keep_together = true;
        story.emplace_back(std::move(t));
    }
    story.emplace_back(Spacer{0.12 * INCH});
    // 4. Identity.
    {
        Table t;
        t.col_widths = inches({2.0, 3.5, 2.0});
        t.add_row(labels({"TASK NUMBER", "ATA SECTION", "ZONE / POSITION"}, Align::Left));
        // The position goes through or_dash before it is fitted and so shows a dash when absent,
        // while a missing task number or section leaves its cell empty. The 14 pt taken off are
        // the paddings of 8 and 6.
        t.add_row({Cell(Paragraph{fit_lines(task_no, Font::HelveticaBold, 13, 2.0 * INCH - 14, 3),
                                  style(Font::HelveticaBold, 13, ACCENT)}),
                   Cell(Paragraph{fit_lines(task.ata_section.value_or(""), Font::Helvetica, 9,
                                            3.5 * INCH - 14, 3),
                                  style(Font::Helvetica, 9, NAVY)}),
                   Cell(Paragraph{fit_lines(or_dash(task.position), Font::HelveticaBold, 10,
                                            2.0 * INCH - 14, 3),
                                  style(Font::HelveticaBold, 10, NAVY)})});
        t.background(CellRange::row(0), NAVY).background(CellRange::row(1), LGRAY);
        t.valign = VAlign::Middle;
        t.padding = layout::Padding{8, 6, 5, 5};
        t.keep_together = true;
        grid(t);
        box(t);
        story.emplace_back(std::move(t));
    }
    story.emplace_back(Spacer{0.08 * INCH});
    // 6. Description: the label repeats over the rest of a description that runs over.
    {
        Table t;
        t.col_widths = {CARD_WIDTH};
        auto desc = style(Font::Helvetica, 10, NAVY, 15);
        desc.space_after = 4;
        t.add_row(labels({"TASK DESCRIPTION"}, Align::Left));
        t.add_row(
            {Cell(Paragraph{cut_chars(task.description.value_or(""), LONG_FIELD_CHARS), desc})});
        t.background(CellRange::row(0), NAVY);
        t.repeat_rows = 1;
        t.keep_together = true;
        story.emplace_back(std::move(t));
    }
    story.emplace_back(Spacer{0.08 * INCH});
    // 8. Timing.
    {
        Table t;
        // Nine equal columns of 540 / 9 = 60 pt; the number must match the labels and values
        // below.
        t.col_widths.assign(9, CARD_WIDTH / 9);
        t.add_row(labels({"INTERVAL", "LAST DATE", "LAST HRS", "LAST LDG", "DUE DATE", "DUE HRS",
                          "DUE LDG", "REM HRS", "REM LDG"},
                         Align::Centre));
        // Colours just the three due figures; the remaining hours and landings stay navy even on
        // an overdue task. A flag that is not set counts as not overdue.
        const Color due = task.is_overdue.value_or(false) ? RED : NAVY;
        auto value = [](std::string text, Color c) {
            return Cell(
                Paragraph{std::move(text), style(Font::HelveticaBold, 10, c, 12, Align::Centre)});
        };
        // The last-done and due figures come straight from the task, whereas the remaining ones
        // are worked out with the aircraft's present totals, so they follow the aircraft and not
        // the moment the task was stored.
        t.add_row({value(_interval_str(task), ACCENT), value(_fmt_date(task.last_done_date), NAVY),
                   value(_fmt_hrs(task.last_done_hrs), NAVY),
                   value(_fmt_int(task.last_done_ldg), NAVY),
                   value(_fmt_date(task.due_date_est), due), value(_fmt_hrs(task.due_hrs), due),
                   value(_fmt_int(task.due_ldg), due),
                   value(_fmt_hrs(live_remaining_hrs(task, aircraft.total_time)), NAVY),
                   value(_fmt_int(live_remaining_ldg(task, aircraft.total_landings)), NAVY)});
        add_figures(story, std::move(t));
    }
    story.emplace_back(Spacer{0.1 * INCH});
    // 10. References.
    blank.reference = story.size();
    {
        Table t;
        t.col_widths = inches({3.5, 4.0});
        t.add_row(labels({"AMM / CMM PROCEDURE REFERENCE", "PARTS REQUIRED"}, Align::Left));
        const auto v = style(Font::Helvetica, 9, NAVY, 13);
        // On a card, part_number fills the procedure reference and part_serial the parts required;
        // each shows a dash when empty.
        t.add_row({Cell(Paragraph{or_dash(task.part_number), v}),
                   Cell(Paragraph{or_dash(task.part_serial), v})});
        t.background(CellRange::row(0), NAVY).background(CellRange::row(1), WHITE);
        t.valign = VAlign::Top;
        t.pad_top(CellRange::all(), 6).pad_bottom(CellRange::row(1), REFERENCE_PAD_BELOW);
        t.pad_left(CellRange::all(), 8);
        // A minimum and not a fixed height, so a reference that wraps over several lines can still
        // make the row grow.
        t.min_row_heights = {0, REFERENCE_MIN_HEIGHT};
        t.keep_together = true;
        grid(t);
        box(t);
        story.emplace_back(std::move(t));
    }
    story.emplace_back(Spacer{0.2 * INCH});
    // 12–13. Parts removed and installed.
    story.emplace_back(heading("PARTS REMOVED / INSTALLED"));
    // Noted after the heading has been pushed, so that it points to the table. Taken one line
    // earlier it would name the paragraph, and std::get in fit_card would throw. The same holds
    // for the times block below.
    blank.parts = story.size();
    {
        Table t;
        t.col_widths = inches({1.8, 1.8, 3.1, 0.8});
        t.add_row(
            labels({"PART NUMBER", "SERIAL NUMBER", "DESCRIPTION", "ON / OFF"}, Align::Centre));
        // Starts with the full number of blank rows; fit_card takes them off from the bottom when
        // the card is too high.
        for (int i = 0; i < PARTS_ROWS; ++i) {
            t.add_row(blanks(4));
        }
        t.background(CellRange::row(0), NAVY);
        t.row_backgrounds(CellRange::rows(1, -1), {WHITE, LGRAY});
        t.valign = VAlign::Top;
        t.pad_left(CellRange::all(), 6);
        t.pad_top(CellRange::row(0), 4).pad_bottom(CellRange::row(0), 4);
        t.pad_top(CellRange::rows(1, -1), PARTS_ROW_PAD)
            .pad_bottom(CellRange::rows(1, -1), PARTS_ROW_PAD);
        t.keep_together = true;
        grid(t);
        t.line(LineKind::Below, CellRange::all(), 0.5, MGRAY);
        box(t);
        story.emplace_back(std::move(t));
    }
    story.emplace_back(Spacer{0.1 * INCH});
    // 15–16. Times at completion.
    story.emplace_back(heading("TIMES AT COMPLETION"));
    blank.times = story.size();
    {
        Table t;
        std::vector<Cell> head;
        for (const auto& [name, width] : _completion_columns(aircraft)) {
            t.col_widths.push_back(width);
            head.emplace_back(Paragraph{name, label(Align::Centre)});
        }
        // The count is read before the heading row is moved into the table, because the vector is
        // not to be relied on afterwards. The blank row then matches however many columns this
        // aircraft has.
        const std::size_t n = head.size();
        t.add_row(std::move(head));
        t.add_row(blanks(n));
        t.background(CellRange::row(0), NAVY).background(CellRange::row(1), LGRAY);
        t.valign = VAlign::Top;
        t.pad_left(CellRange::all(), 4);
        t.pad_top(CellRange::row(0), 4).pad_bottom(CellRange::row(0), 4);
        t.pad_top(CellRange::row(1), TIMES_ROW_PAD).pad_bottom(CellRange::row(1), TIMES_ROW_PAD);
        t.keep_together = true;
        grid(t);
        box(t);
        story.emplace_back(std::move(t));
    }
    story.emplace_back(Spacer{0.1 * INCH});
    // 18–19. Sign-off.
    story.emplace_back(heading("SIGN-OFF"));
    if (!signatures.empty()) {
        // Signed electronically: the lines stand in for the ink block and stay with the rest.
        Table t;
        // One row per signature line. blank.sign_off stays unset in this branch, which tells
        // fit_card that there is no signature row to shrink.
        t.col_widths = inches({7.5});
        for (const auto& line : signatures)
            t.add_row({Cell(Paragraph{line, style(Font::HelveticaBold, 8, NAVY, 11)})});
        t.keep_together = true;
        t.keep_with_next = true;
        story.emplace_back(std::move(t));
    } else {
        // Noted right before the table is built and pushed; no other block may come in between.
        blank.sign_off = story.size();
        Table t;
        t.col_widths = inches({2.5, 3.0, 2.0});
        const auto grey_label = style(Font::HelveticaBold, 7, DGRAY, 12, Align::Centre);
        t.add_row({Cell(Paragraph{"TECHNICIAN NAME", grey_label}),
                   Cell(Paragraph{"CERT / LICENSE #", grey_label}),
                   Cell(Paragraph{"DATE PERFORMED", grey_label})});
        t.add_row(blanks(3));
        t.add_row({Cell(Paragraph{"SIGNATURE", grey_label}),
                   Cell(Paragraph{"RETURNED TO SERVICE STATEMENT", grey_label}), Cell()});
        t.add_row({Cell(),
                   Cell(Paragraph{"I certify that the work identified above was performed in "
                                  "accordance with applicable regulations and is approved for "
                                  "return to service.",
                                  style(Font::Helvetica, 6.5, DGRAY, 9)}),
                   Cell()});
        // The range reads first column, first row, last column, last row: in row 2 the statement's
        // label runs across columns 1 and 2. The empty cell added there only fills the covered
        // place.
        t.span(CellRange{1, 2, 2, 2});
        // Rows 0 and 2 take their height from their labels; rows 1 and 3 are fixed to leave room
        // for writing. fit_card changes entry 1 by its index, so a row added above it would shrink
        // the wrong one.
        t.row_heights = {std::nullopt, SIGNATURE_ROW, std::nullopt, STATEMENT_ROW};
        // The sign-off, the inspector's block and the card's footer print together.
        t.keep_together = true;
        t.keep_with_next = true;
        t.background(CellRange::row(0), LGRAY).background(CellRange::row(2), LGRAY);
        t.valign = VAlign::Top;
        t.pad_top(CellRange::all(), 4).pad_bottom(CellRange::all(), 4);
        grid(t);
        // Stronger rules above rows 1 to 3, added after the grid so that they lie over its thin
        // lines.
        t.line(LineKind::Above, CellRange::rows(1, 3), 1, NAVY);
        box(t);
        story.emplace_back(std::move(t));
    }
    story.emplace_back(Spacer{0.08 * INCH});
    // 21. Inspector.
    blank.inspector = story.size();
    {
        Table t;
        t.col_widths = inches({3.5, 2.5, 1.5});
        t.add_row(
            labels({"INSPECTOR / CERTIFYING AUTHORITY", "STAMP / CERT #", "DATE"}, Align::Left));
        t.add_row(blanks(3));
        // Row 1 is the space for name, stamp and date, and the entry that fit_card lowers to its
        // least height.
        t.row_heights = {std::nullopt, INSPECTOR_ROW};
        t.keep_together = true;
        t.keep_with_next = true;
        t.background(CellRange::row(0), NAVY);
        t.valign = VAlign::Top;
        t.pad_top(CellRange::all(), 4).pad_bottom(CellRange::all(), 4);
        grid(t);
        t.line(LineKind::Above, CellRange::row(1), 1, NAVY);
        box(t);
        story.emplace_back(std::move(t));
    }
    story.emplace_back(Spacer{0.08 * INCH});
    // 23. Card footer.
    story.emplace_back(Paragraph{"Card " + std::to_string(card_num) + "/" +
                                     std::to_string(total_cards) + "  \u00B7  " +
                                     cut_chars(aircraft.tail_number, FOOTER_NAME_CHARS) +
                                     "  \u00B7  " + cut_chars(task_no, FOOTER_NAME_CHARS) +
                                     "  \u00B7  Printed: " + generated + "  \u00B7  Hangrix",
                                 style(Font::Helvetica, 7, DGRAY, 12, Align::Centre)});
    // Has to come last: the height is right only when the footer is in the story, and nothing of
    // another card may follow yet.
    fit_card(story, first, blank);
}

// ---- The package ------------------------------------------------------------------------------

layout::Document _workcard_package_document(const ReportAircraft& aircraft,
                                            const models::ImportedTask& parent_task,
                                            const std::vector<models::ImportedTask>& children,
                                            const Generation& at, const FooterText& footer_text) {
    // Pointers into the caller's tasks, used only while the document is being built. The parent is
    // always at index 0, which the contents table and the choice of role below depend on.
    std::vector<const models::ImportedTask*> cards{&parent_task};
    for (const auto& c : children) {
        cards.push_back(&c);
    }
    // At least 1, since the parent has a card even without children. It counts cards and not
    // pages, so the cover is left out of "CARD 1 OF 3".
    const int m = static_cast<int>(cards.size());

    layout::Document doc;
    doc.page = package_page();
    auto& story = doc.story;

    // Cover: banner.
    {
        Table t;
        t.col_widths = inches({2.5, 5.0});
        t.add_row(
            {Cell(Paragraph{"HANGRIX", style(Font::HelveticaBold, 26, WHITE, 12, Align::Centre)}),
             Cell(Paragraph{"WORKCARD PACKAGE",
                            style(Font::HelveticaBold, 14, LIGHT_BLUE, 12, Align::Centre)})});
        t.background(CellRange::all(), NAVY);
        t.valign = VAlign::Middle;
        t.padding = layout::Padding{12, 6, 14, 14};
        story.emplace_back(std::move(t));
    }
    story.emplace_back(Spacer{0.3 * INCH});
    // Cover: aircraft.
    {
        Table t;
        t.col_widths = inches({2.0, 1.5, 1.4, 1.4, 1.2});
        t.add_row(labels({"AIRCRAFT", "TAIL NUMBER", "AIRFRAME HRS", "TOTAL LANDINGS", "S/N"},
                         Align::Centre));
        // A year that is not set is passed on as an empty string, so the optional is not read when
        // empty.
        const std::string ident =
            join_present({aircraft.make, aircraft.model,
                          aircraft.year ? std::to_string(*aircraft.year) : std::string()},
                         " ");
        auto value = [](std::string text, Font f, double size, Color c) {
            return Cell(Paragraph{std::move(text), style(f, size, c, 12, Align::Centre)});
        };
        t.add_row(
            {value(fit_lines(ident, Font::HelveticaBold, 11, 2.0 * INCH - 12, 2),
                   Font::HelveticaBold, 11, NAVY),
             value(fit_lines(aircraft.tail_number, Font::HelveticaBold, 16, 1.5 * INCH - 12, 2),
                   Font::HelveticaBold, 16, ACCENT),
             value(_fmt_hrs(aircraft.total_time), Font::HelveticaBold, 11, NAVY),
             value(_fmt_int(aircraft.total_landings), Font::HelveticaBold, 11, NAVY),
             value(aircraft.serial_number.empty()
                       ? EM_DASH
                       : fit_lines(aircraft.serial_number, Font::Helvetica, 9, 1.2 * INCH - 12, 2),
                   Font::Helvetica, 9, NAVY)});
        add_figures(story, std::move(t));
    }
    story.emplace_back(Spacer{0.3 * INCH});
    // Cover: the package's parent.
    {
        Table t;
        t.col_widths = inches({3.5, 4.0});
        t.add_row({Cell(Paragraph{"PACKAGE / PARENT TASK", label(Align::Left)}), Cell()});
        t.add_row({Cell(Paragraph{fit_lines(parent_task.task_no.value_or(""), Font::HelveticaBold,
                                            14, 3.5 * INCH - 14, 2),
                                  style(Font::HelveticaBold, 14, ACCENT)}),
                   Cell(Paragraph{fit_lines(parent_task.ata_section.value_or(""), Font::Helvetica,
                                            9, 4.0 * INCH - 14, 2),
                                  style(Font::Helvetica, 9, DGRAY)})});
        t.add_row({Cell(Paragraph{cut_chars(parent_task.description.value_or(""), LONG_FIELD_CHARS),
                                  style(Font::Helvetica, 10, NAVY, 14)}),
                   Cell()});
        // Rows 0 and 2 run across both columns, which gives the description the full 7.5 in, while
        // row 1 keeps number and section side by side. The empty cells added above fill the
        // covered places.
        t.span(CellRange{0, 0, 1, 0}).span(CellRange{0, 2, 1, 2});
        t.background(CellRange::row(0), NAVY).background(CellRange::rows(1, 2), LGRAY);
        t.valign = VAlign::Middle;
        t.padding = layout::Padding{8, 6, 6, 6};
        t.line(LineKind::Below, CellRange::row(0), 0.5, MGRAY);
        t.keep_together = true;
        box(t);
        story.emplace_back(std::move(t));
    }
    story.emplace_back(Spacer{0.2 * INCH});
    // Cover: contents.
    {
        auto h = style(Font::HelveticaBold, 9, NAVY);
        h.space_after = 6;
        h.keep_with_next = true;
        // Gives "1 CARD" for a parent alone and "3 CARDS" for a parent with two children.
        story.emplace_back(Paragraph{
            "PACKAGE CONTENTS  \u2014  " + std::to_string(m) + " CARD" + (m == 1 ? "" : "S"), h});
        Table t;
        t.col_widths = inches({0.5, 1.0, 3.1, 1.4, 0.9, 0.6});
        t.add_row({Cell(Paragraph{"CARD #", label(Align::Centre)}),
                   Cell(Paragraph{"TASK NO", label(Align::Centre)}),
                   Cell(Paragraph{"DESCRIPTION", label(Align::Left)}),
                   Cell(Paragraph{"ATA", label(Align::Centre)}),
                   Cell(Paragraph{"INTERVAL", label(Align::Centre)}),
                   Cell(Paragraph{"DUE", label(Align::Centre)})});
        for (int k = 0; k < m; ++k) {
            const auto& c = *cards[k];
            const bool parent = k == 0;
            const Font f = parent ? Font::HelveticaBold : Font::Helvetica;
            // The column has room for one figure: a due date that is not empty wins, otherwise the
            // due hours are shown. Due landings appear just on the card itself.
            std::string due = c.due_date_est && !c.due_date_est->empty()
                                  ? cut_chars(*c.due_date_est, SHORT_FIELD_CHARS)
                                  : _fmt_hrs(c.due_hrs);
            // The number printed here must be the one the card carries; both come from k + 1 over
            // the same list.
            t.add_row(
                {Cell(Paragraph{std::to_string(k + 1),
                                style(f, 8, parent ? ACCENT : NAVY, 12, Align::Centre)}),
                 Cell(Paragraph{(parent ? "\u2605 " : "") +
                                    cut_chars(c.task_no.value_or(""), SHORT_FIELD_CHARS),
                                style(f, 8, NAVY)}),
                 Cell(Paragraph{std::string(base::first_chars(c.description.value_or(""), 80)),
                                style(Font::Helvetica, 7.5, NAVY, 10)}),
                 Cell(Paragraph{std::string(base::first_chars(c.ata_section.value_or(""), 18)),
                                style(Font::Helvetica, 7, DGRAY)}),
                 Cell(Paragraph{_interval_str(c),
                                style(Font::Helvetica, 7.5, NAVY, 12, Align::Centre)}),
                 Cell(Paragraph{std::move(due),
                                style(Font::Helvetica, 7.5, NAVY, 12, Align::Centre)})});
        }
        // The table is not kept together, so a long package can spread its contents over several
        // pages, with the headings repeated.
        t.repeat_rows = 1;
        t.background(CellRange::row(0), NAVY);
        t.row_backgrounds(CellRange::rows(1, -1), {CONTENTS_TINT, WHITE});
        t.valign = VAlign::Middle;
        t.padding = layout::Padding{4, 6, 3, 3};
        t.line(LineKind::Grid, CellRange::all(), 0.25, MGRAY);
        story.emplace_back(std::move(t));
    }
    story.emplace_back(Spacer{0.3 * INCH});
    story.emplace_back(Paragraph{"Generated: " + at.stamp +
                                     "  |  Hangrix Maintenance Tracking  |  " +
                                     cut_chars(aircraft.tail_number, FOOTER_NAME_CHARS),
                                 style(Font::Helvetica, 7, DGRAY, 12, Align::Centre)});
    // Ends the cover, so that the first card starts on a fresh page, as fit_card takes for
    // granted.
    story.emplace_back(layout::PageBreak{});

    for (int k = 0; k < m; ++k) {
        // Signatures are passed on only when the task has an id and the map an entry for it;
        // otherwise the empty list selects the ink block. The temporary list lives until the call
        // returns, which is long enough for the reference parameter.
        _append_workcard(story, *cards[k], k + 1, m, aircraft,
                         k == 0 ? CardRole::Parent : CardRole::Subtask, parent_task, at.stamp,
                         cards[k]->id && at.signatures.count(*cards[k]->id)
                             ? at.signatures.at(*cards[k]->id)
                             : std::vector<std::string>{});
        // Breaks go between cards, so none follows the last one.
        if (k + 1 < m) {
            story.emplace_back(layout::PageBreak{});
        }
    }

    // Footer and footer_text are captured by value because the callback is called when the pages
    // are drawn, after this function has returned and its reference parameters may be gone.
    doc.on_page = [footer = at.footer, footer_text](layout::Canvas& c,
                                                    const layout::PageInfo& page) {
        // Heights count from the bottom of the page, so the two bands lie at its top edge: 0.15 in
        // of navy with 0.03 in of accent beneath it, well inside the 0.6 in margin.
        c.fill_rect(0, page.height - 0.15 * INCH, page.width, 0.15 * INCH, NAVY);
        c.fill_rect(0, page.height - 0.18 * INCH, page.width, 0.03 * INCH, ACCENT);
        draw_footer_note(c, page, footer);
        // In the bottom margin, so that a package can be checked for missing pages.
        c.draw_right_string(
            page.width - 0.5 * INCH, 0.25 * INCH,
            "Page " + std::to_string(page.number) + " of " + std::to_string(page.total),
            Font::Helvetica, 7, DGRAY);
        // The caller may pass no function at all, and calling an empty one would throw. An empty
        // result for a page draws nothing there.
        if (footer_text) {
            if (const std::string more = footer_text(PageNumber{page.number, page.total});
                !more.empty()) {
                // Shares its line with the page number. On an 8.5 in page the text may take 6.3 in
                // from the left margin, so it ends by 6.8 in and leaves 1.2 in for the number,
                // which ends at 8.0 in.
                c.draw_string(0.5 * INCH, 0.25 * INCH,
                              fit_width(more, Font::Helvetica, 7, page.width - 2.2 * INCH),
                              Font::Helvetica, 7, DGRAY);
            }
        }
    };
    return doc;
}

// The card numbers follow the order of children as given, since nothing is sorted on the way.
std::string generate_workcard_package(const ReportAircraft& aircraft,
                                      const models::ImportedTask& parent_task,
                                      const std::vector<models::ImportedTask>& children,
                                      const Generation& at, const FooterText& footer_text) {
    return _workcard_package_document(aircraft, parent_task, children, at, footer_text).to_pdf();
}

}  // namespace hangrix::reports
