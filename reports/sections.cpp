// The task sections of the landscape reports: split by kind, one table each.
#include <algorithm>
#include <memory>
#include <span>

#include "reports/frame.hpp"

namespace hangrix::reports {

// Turns task records into the section tables of a landscape report. Each record is first paired
// with its status and remaining values, the pairs are then split by kind, and each kind is
// rendered as a heading, a table and a gap. A pair points at its task record instead of copying
// it. Long sections build their rows only when a piece is asked for, so the task records must stay
// alive and in place until the document has been rendered.
LabelledTask labelled(const models::ImportedTask& task, std::optional<double> current_hrs,
                      std::optional<std::int64_t> current_ldg, std::chrono::year_month_day today) {
    return {&task, _task_status_label(task, current_hrs, current_ldg, today),
            live_remaining_hrs(task, current_hrs), live_remaining_ldg(task, current_ldg)};
}

// Keeps the incoming order within each list. Tasks of kind "part" match no branch and are left out
// of all three lists.
TasksByKind split_by_kind(const std::vector<LabelledTask>& tasks) {
    TasksByKind out;
    for (const auto& t : tasks) {
        const std::string kind = _get_task_type(*t.task);
        if (kind == "task")
            out.regular.push_back(t);
        else if (kind == "ad")
            out.ads.push_back(t);
        else if (kind == "sb")
            out.sbs.push_back(t);
    }
    return out;
}

namespace {

// The section table of tasks[first, last): the header row, then one row per task.
Table section_table(const std::vector<LabelledTask>& all, std::size_t first, std::size_t last,
                    const Styles& styles, Color grid_color) {
    // A view, not a copy; first and last must satisfy first <= last <= all.size().
    const auto tasks = std::span(all).subspan(first, last - first);
    static constexpr const char* HEADERS[] = {"POSITION", "DESCRIPTION", "LAST DATE", "LAST HRS",
                                              "LAST LDG", "INTERVAL",    "DUE DATE",  "DUE HRS",
                                              "DUE LDG",  "REM HRS",     "REM LDG",   "STATUS"};
    // In inches, 10.2 in total. The entries pair by position with HEADERS and with the twelve
    // cells built for each task below, so a new column needs a change in all three places.
    static constexpr double WIDTHS[] = {0.55, 2.70, 0.75, 0.70, 0.55, 0.95,
                                        0.75, 0.70, 0.60, 0.70, 0.60, 0.65};
    Table t;
    for (double w : WIDTHS) {
        t.col_widths.push_back(w * INCH);
    }
    const auto head_style = style(Font::HelveticaBold, 6.5, WHITE, 12, Align::Centre);
    std::vector<Cell> header;
    for (const char* h : HEADERS) {
        header.emplace_back(Paragraph{h, head_style});
    }
    t.rows.reserve(tasks.size() + 1);
    t.add_row(std::move(header));
    // Row numbers and colours are held back until the stripes have been set, so that the tint is
    // the later background given to its row.
    std::vector<std::pair<int, Color>> tints;
    for (const auto& [task, status, remaining_hrs, remaining_ldg] : tasks) {
        const auto& tk = *task;
        // The description takes its style from the status, so an urgent item stands out there as
        // well as in the status column.
        const ParagraphStyle& desc = status.label == "OVERDUE"    ? styles.ovd
                                     : status.label == "DUE SOON" ? styles.warn
                                                                  : styles.cell;
        std::vector<Cell> row;
        row.reserve(12);
        row.emplace_back(
            Paragraph{cut_chars(tk.position.value_or(""), SHORT_FIELD_CHARS), styles.center});
        // The task number leads its description.
        std::string described = cut_chars(tk.description.value_or(""), LONG_FIELD_CHARS);
        // Number and description are cut separately, so a long number does not use up the room of
        // the description. Number "A-12" with description "Inspect seal" gives "A-12 · Inspect
        // seal"; with no description the separator is dropped too.
        if (tk.task_no && !tk.task_no->empty()) {
            described = cut_chars(*tk.task_no, SHORT_FIELD_CHARS) +
                        (described.empty() ? "" : " \u00B7 " + described);
        }
        row.emplace_back(Paragraph{std::move(described), desc});
        row.emplace_back(Paragraph{_fmt_date(tk.last_done_date), styles.center});
        row.emplace_back(Paragraph{_fmt_hrs(tk.last_done_hrs), styles.center});
        row.emplace_back(Paragraph{_fmt_int(tk.last_done_ldg), styles.center});
        row.emplace_back(Paragraph{_interval_str(tk), styles.center});
        row.emplace_back(Paragraph{_fmt_date(tk.due_date_est), styles.center});
        row.emplace_back(Paragraph{_fmt_hrs(tk.due_hrs), styles.center});
        row.emplace_back(Paragraph{_fmt_int(tk.due_ldg), styles.center});
        row.emplace_back(Paragraph{_fmt_hrs(remaining_hrs), styles.center});
        row.emplace_back(Paragraph{_fmt_int(remaining_ldg), styles.center});
        // The status, with the flags that tell how the item is to be worked under it.
        std::vector<Block> status_cell;
        status_cell.emplace_back(Paragraph{
            status.label, style(Font::HelveticaBold, 6.5, status.color, 12, Align::Centre)});
        const auto flag = style(Font::Helvetica, 5.5, DGRAY, 7, Align::Centre);
        // An absent flag counts as not set, and both flags can appear under one status.
        if (tk.is_mandatory.value_or(false)) {
            status_cell.emplace_back(Paragraph{"MANDATORY", flag});
        }
        if (tk.is_on_condition.value_or(false)) {
            status_cell.emplace_back(Paragraph{"ON CONDITION", flag});
        }
        row.emplace_back(Cell(std::move(status_cell)));
        // Read before the row is added, so it is the index this row is about to get. The header
        // holds index 0, so the first task gets 1.
        const int r = static_cast<int>(t.rows.size());
        if (status.label == "OVERDUE") {
            tints.emplace_back(r, OVERDUE_TINT);
        } else if (status.label == "DUE SOON") {
            tints.emplace_back(r, DUE_SOON_TINT);
        }
        t.add_row(std::move(row));
    }
    // Row 0, the header, is the one to repeat when the table runs over a page.
    t.repeat_rows = 1;
    t.padding = layout::Padding{3, 3, 3, 3};
    t.valign = VAlign::Middle;
    t.background(CellRange::row(0), NAVY);
    t.row_backgrounds(CellRange::rows(1, -1), {WHITE, LGRAY});
    for (const auto& [r, tint] : tints) {
        t.background(CellRange::row(r), tint);
    }
    t.line(LineKind::Grid, CellRange::all(), 0.25, grid_color);
    t.line(LineKind::Below, CellRange::all(), 0.25, MGRAY);
    return t;
}

}  // namespace

void _render_section(std::vector<Block>& story, const std::string& name, Color heading_color,
                     const std::vector<LabelledTask>& tasks, const Styles& styles,
                     Color grid_color) {
    // An empty section leaves nothing behind, not even its heading.
    if (tasks.empty()) {
        return;
    }
    auto heading = style(Font::HelveticaBold, 10, heading_color, 12);
    heading.space_before = 10;
    heading.space_after = 4;
    // Keeps the heading from being stranded at the foot of a page while its table starts on the
    // next.
    heading.keep_with_next = true;
    story.emplace_back(Paragraph{cut_chars(name, SHORT_FIELD_CHARS), heading});
    if (tasks.size() <= ROWS_PER_PIECE) {
        story.emplace_back(section_table(tasks, 0, tasks.size(), styles, grid_color));
    } else {
        // A long section is made a piece at a time as it is laid out, so that a document of
        // any length holds the rows of one piece only.
        auto list = std::make_shared<const std::vector<LabelledTask>>(tasks);
        // Rounds the number of pieces up: if a piece held 100 rows, 250 tasks would give (250 +
        // 99) / 100 = 3.
        story.emplace_back(layout::TablePieces{
            (tasks.size() + ROWS_PER_PIECE - 1) / ROWS_PER_PIECE,
            [list, styles, grid_color](std::size_t k) {
                const std::size_t first = k * ROWS_PER_PIECE;
                // The last piece may be short, so its end is held to the list's size: in that
                // example piece 2 covers tasks 200 to 249.
                return section_table(*list, first, std::min(list->size(), first + ROWS_PER_PIECE),
                                     styles, grid_color);
            }});
    }
    story.emplace_back(layout::Spacer{0.12 * INCH});
}

}  // namespace hangrix::reports
