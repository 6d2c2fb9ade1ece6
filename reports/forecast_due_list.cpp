/*
 * Turns forecast rows that are already worked out into a landscape PDF with a header band and one
 * table. The rows are counted by status for the header, then drawn in the order given, without
 * sorting or filtering. Status texts are matched the same way in the counts and in the coloured
 * labels, so the two agree. The page frame is added once the content is complete.
 */
#include "reports/forecast_due_list.hpp"

#include "reports/frame.hpp"

namespace hangrix::reports {

namespace {

// A status that is neither "overdue" nor "due_soon" becomes CURRENT, which matches how the counts
// below treat it.
StatusLabel label_of(const std::string& status) {
    if (status == "overdue")
        return {"OVERDUE", RED};
    if (status == "due_soon")
        return {"DUE SOON", AMBER};
    return {"CURRENT", GREEN};
}

}  // namespace

std::string generate_forecast_due_list(const ReportAircraft& aircraft,
                                       const std::vector<ForecastRow>& rows, int days,
                                       const Generation& at) {
    const Styles styles = _styles();
    HeaderStats stats;
    stats.total = static_cast<std::int64_t>(rows.size());
    for (const auto& r : rows) {
        // Each comparison adds 0 or 1. The three cases exclude each other and leave no gap, so the
        // three counts add up to the total.
        stats.overdue += r.status == "overdue";
        stats.due_soon += r.status == "due_soon";
        stats.current += r.status != "overdue" && r.status != "due_soon";
    }
    stats.current_hrs = aircraft.total_time;
    stats.current_ldg = aircraft.total_landings;
    stats.generated = at.stamp;

    const std::string window = "Projected within " + std::to_string(days) + " days";
    layout::Document doc;
    doc.page = landscape_page();
    doc.add(_header_block(aircraft, stats));
    doc.add(Spacer{0.06 * INCH});
    doc.add(Paragraph{
        "Window: " + window + "  |  dates by hours and landings are projected from utilisation",
        style(Font::Helvetica, 7.5, DGRAY)});
    doc.add(Spacer{0.15 * INCH});
    if (rows.empty()) {
        doc.add(Paragraph{"No maintenance items are projected within the window.", styles.h2});
    } else {
        const auto head = style(Font::HelveticaBold, 7.5, WHITE, 9);
        Table t;
        // The six widths add up to 10.2 inches, the same total the header block fills, so both
        // tables line up at their edges.
        t.col_widths = {1.3 * INCH, 2.1 * INCH, 0.85 * INCH, 0.7 * INCH, 0.75 * INCH, 4.5 * INCH};
        // The heading row is drawn again at the top when the table runs on to another page.
        t.repeat_rows = 1;
        t.valign = VAlign::Top;
        t.add_row({Paragraph{"ITEM", head}, Paragraph{"DESCRIPTION", head},
                   Paragraph{"PROJECTED", head}, Paragraph{"DRIVER", head},
                   Paragraph{"STATUS", head}, Paragraph{"WHY THIS DATE", head}});
        for (const auto& r : rows) {
            const StatusLabel s = label_of(r.status);
            // A copy is coloured here, because styles.cellb itself is still used for the item
            // column.
            auto status_style = styles.cellb;
            status_style.color = s.color;
            t.add_row(
                {Paragraph{cut_chars(r.item, SHORT_FIELD_CHARS), styles.cellb},
                 Paragraph{cut_chars(r.description, LONG_FIELD_CHARS), styles.cell},
                 Paragraph{r.projected_date.empty() ? EM_DASH : r.projected_date, styles.cell},
                 Paragraph{r.driver, styles.cell}, Paragraph{s.label, status_style},
                 Paragraph{cut_chars(r.explanation, LONG_FIELD_CHARS), styles.cell}});
        }
        t.background(CellRange::row(0), NAVY);
        // Striping starts at row 1 so that it does not cover the navy heading, whose text is
        // white.
        if (rows.size() > 0)
            t.row_backgrounds(CellRange::rows(1, -1), {WHITE, LGRAY});
        t.line(LineKind::Grid, CellRange::all(), 0.4, MGRAY);
        doc.add(std::move(t));
    }
    // Shares the window text with the line above the table, so title and body name the same number
    // of days.
    frame_pages(doc, "DUE LIST BY PROJECTED DATE  \u00B7  " + window, aircraft, at.stamp);
    return doc.to_pdf();
}

}  // namespace hangrix::reports
