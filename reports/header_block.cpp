// The aircraft band at the top of page 1 of the landscape reports.
#include "reports/frame.hpp"

#include "base/text.hpp"

namespace hangrix::reports {

// Column 0 holds the tail number over the identity stack, then comes one column per engine or APU
// with recorded figures, then seven statistics. Widths and both rows are filled column by column
// in step, so each column needs one width, one top cell and one bottom cell. The statistics share
// whatever width the time columns leave of the 10.2 in.
Table _header_block(const ReportAircraft& a, const HeaderStats& stats) {
    // Held to 1 … 4, which is also the range engine() takes, so both loops below may pass n
    // straight through.
    const int engines = engines_shown(a);

    // Identity: tail number above a stack of identity lines.
    std::vector<std::string> lines;
    const std::string year = a.year ? std::to_string(*a.year) : "";
    // With make, model and year all missing this pushes an empty line, which the stack loop below
    // skips.
    lines.push_back(join_present({a.make, a.model, year}, "  "));
    // Trimmed first, so a serial number of blanks counts as absent and prints no bare "S/N".
    if (auto sn = std::string(base::trim_ascii(a.serial_number)); !sn.empty()) {
        lines.push_back("S/N  " + sn);
    }
    for (int n = 1; n <= engines; ++n) {
        if (auto sn = std::string(base::trim_ascii(engine(a, n).serial)); !sn.empty()) {
            const std::string label = engines > 1 ? "ENG " + std::to_string(n) : "ENG";
            lines.push_back(label + "  " + sn);
        }
    }
    if (a.has_apu) {
        if (auto sn = std::string(base::trim_ascii(a.apu_serial)); !sn.empty()) {
            lines.push_back("APU  " + sn);
        }
    }
    const auto id_style = style(Font::HelveticaBold, 8, WHITE);
    Cell identity;
    {
        Table stack;
        stack.col_widths = {2.0 * INCH};
        stack.align = Align::Left;
        stack.padding = layout::Padding{0, 0, 1, 0};
        for (const auto& l : lines) {
            if (!l.empty()) {
                stack.add_row({Cell(
                    Paragraph{fit_lines(l, Font::HelveticaBold, 8, 2.0 * INCH, 2), id_style})});
            }
        }
        // With no identity lines at all the cell stays empty rather than holding a table without
        // rows.
        if (!stack.rows.empty()) {
            identity = Cell(std::move(stack));
        }
    }

    // Component times.
    struct TimeColumn {
        std::string label, value;
    };
    std::vector<TimeColumn> times;
    auto time_value = [](const std::optional<double>& hrs, const std::optional<std::int64_t>& cyc) {
        return _fmt_hrs(hrs) + " hrs / " + _fmt_int(cyc) + " cyc";
    };
    for (int n = 1; n <= engines; ++n) {
        const auto e = engine(a, n);
        // One figure is enough for a column; an engine with neither takes no width. Engines keep
        // their own number, so with figures only for engine 2 of 2 the single column reads "ENG
        // 2".
        if (e.total_time || e.cycles) {
            times.push_back({engines > 1 ? "ENG " + std::to_string(n) : "ENGINE",
                             time_value(e.total_time, e.cycles)});
        }
    }
    if (a.has_apu && (a.apu_total_time || a.apu_cycles)) {
        times.push_back({"APU", time_value(a.apu_total_time, a.apu_cycles)});
    }

    auto label_style = style(Font::HelveticaBold, 6, WHITE, 12, Align::Centre);
    label_style.whole_words = true;
    auto date_style = style(Font::Helvetica, 7, NAVY, 12, Align::Centre);
    date_style.whole_words = true;
    const auto time_style = style(Font::HelveticaBold, 7.5, NAVY, 11, Align::Centre);
    // Figures and the words of labels print smaller rather than break.
    const auto stat = [](Color c) {
        auto s = style(Font::HelveticaBold, 9, c, 12, Align::Centre);
        s.whole_words = true;
        return s;
    };

    Table t;
    // The 7 is the number of entries in stat_cells and must change with it. With two time columns
    // each statistic gets (10.2 - 2.1 - 2.2) / 7, about 0.84 in.
    const double stat_w = (10.2 * INCH - 2.1 * INCH - 1.1 * INCH * double(times.size())) / 7;
    t.col_widths.push_back(2.1 * INCH);
    std::vector<Cell> top{
        Cell(Paragraph{fit_lines(a.tail_number, Font::HelveticaBold, 14, 2.1 * INCH - 12, 2),
                       style(Font::HelveticaBold, 14, WHITE)})};
    std::vector<Cell> bottom{std::move(identity)};
    for (const auto& tc : times) {
        t.col_widths.push_back(1.1 * INCH);
        top.emplace_back(Paragraph{tc.label, label_style});
        bottom.emplace_back(Paragraph{tc.value, time_style});
    }
    const std::pair<const char*, std::pair<std::string, ParagraphStyle>> stat_cells[] = {
        {"AIRFRAME HRS", {_fmt_hrs(stats.current_hrs), stat(NAVY)}},
        {"TOTAL LDG", {_fmt_int(stats.current_ldg), stat(NAVY)}},
        {"TOTAL TASKS", {std::to_string(stats.total), stat(NAVY)}},
        {"OVERDUE", {std::to_string(stats.overdue), stat(RED)}},
        {"DUE SOON", {std::to_string(stats.due_soon), stat(AMBER)}},
        {"CURRENT", {std::to_string(stats.current), stat(GREEN)}},
        {"DATE", {std::string(base::first_chars(stats.generated, 10)), date_style}},
    };
    for (const auto& [label, value] : stat_cells) {
        t.col_widths.push_back(stat_w);
        top.emplace_back(Paragraph{label, label_style});
        bottom.emplace_back(Paragraph{value.first, value.second});
    }
    t.add_row(std::move(top)).add_row(std::move(bottom));

    // Column 0 of the second row is set back to navy after the row's light tint, because the
    // identity lines are printed in white.
    t.background(CellRange::row(0), NAVY)
        .background(CellRange::row(1), LGRAY)
        .background(CellRange::cell(0, 1), NAVY)
        .line(LineKind::Grid, CellRange::all(), 0.5, MGRAY)
        .line(LineKind::Box, CellRange::all(), 1.5, NAVY)
        .line(LineKind::After, CellRange::col(0), 1.5, NAVY);
    if (!times.empty()) {
        // Column 0 is the identity, so the last time column has the index times.size(); the rule
        // separates the times from the statistics.
        t.line(LineKind::After, CellRange::col(int(times.size())), 1.5, NAVY);
    }
    t.pad_top(CellRange::all(), 4).pad_bottom(CellRange::all(), 4).pad_left(CellRange::all(), 6);
    // Statistics squeezed by many time columns give their figures the room of the padding.
    if (stat_w < 0.5 * INCH) {
        const int first_stat = 1 + static_cast<int>(times.size());
        t.pad_left(CellRange{first_stat, 0, -1, -1}, 2)
            .pad_right(CellRange{first_stat, 0, -1, -1}, 2);
    }
    t.valign = VAlign::Middle;
    return t;
}

// The widths add up to 10.2 in, the same as the band. The limits named in the legend are fixed
// text, so they must be kept in step with the rule in _task_status_label.
Table as_of_line(const ReportAircraft& a, std::chrono::year_month_day today) {
    Table t;
    t.col_widths = {3.9 * INCH, 2.1 * INCH, 2.6 * INCH, 1.6 * INCH};
    auto small = [](Color c, Font f = Font::HelveticaBold) { return style(f, 6.5, c, 9); };
    t.add_row({Cell(Paragraph{"As of " + _fmt_date(today) + ", measured against airframe " +
                                  _fmt_hrs(a.total_time) + " hrs and " +
                                  _fmt_int(a.total_landings) + " landings",
                              small(DGRAY, Font::Helvetica)}),
               Cell(Paragraph{"OVERDUE: past a due date, hours or landings", small(RED)}),
               Cell(Paragraph{"DUE SOON: within 90 days, 100 hrs or 50 landings", small(AMBER)}),
               Cell(Paragraph{"CURRENT: neither", small(GREEN)})});
    t.padding = layout::Padding{6, 0, 1, 1};  // in line with the paragraphs above it
    t.keep_together = true;
    return t;
}

// Statuses are matched by their exact label text, and whatever is neither "OVERDUE" nor "DUE SOON"
// counts as current, so the three counts always add up to the total: 10 tasks with 2 overdue and 3
// due soon give 5 current. An empty list gives zeros, while the airframe figures are still filled
// in.
HeaderStats header_stats(const std::vector<LabelledTask>& tasks, const ReportAircraft& aircraft,
                         const std::string& generated) {
    HeaderStats stats;
    stats.total = static_cast<std::int64_t>(tasks.size());
    for (const auto& t : tasks) {
        stats.overdue += t.status.label == "OVERDUE";
        stats.due_soon += t.status.label == "DUE SOON";
    }
    stats.current = stats.total - stats.overdue - stats.due_soon;
    stats.current_hrs = aircraft.total_time;
    stats.current_ldg = aircraft.total_landings;
    stats.generated = generated;
    return stats;
}

}  // namespace hangrix::reports
