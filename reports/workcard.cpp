#include "reports/workcard.hpp"

#include "reports/frame.hpp"

#include "base/text.hpp"

namespace hangrix::reports {

namespace {

constexpr double CARD_WIDTH = 7.5 * INCH;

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
    t.background(CellRange::row(0), NAVY).background(CellRange::row(1), LGRAY);
    t.valign = VAlign::Middle;
    t.pad_top(CellRange::all(), 5).pad_bottom(CellRange::all(), 5);
    grid(t);
    box(t);
    story.emplace_back(std::move(t));
}

Paragraph heading(const char* text) {
    auto s = style(Font::HelveticaBold, 9, NAVY);
    s.space_before = 2;
    s.space_after = 4;
    s.keep_with_next = true;
    return Paragraph{text, s};
}

std::string or_dash(const std::optional<std::string>& v) {
    return v && !v->empty() ? cut_chars(*v, SHORT_FIELD_CHARS) : EM_DASH;
}

// Names in the one-line footers of a card and of the cover.
constexpr std::size_t FOOTER_NAME_CHARS = 60;

}  // namespace

std::vector<std::pair<std::string, double>> _completion_columns(const ReportAircraft& aircraft) {
    std::vector<std::pair<std::string, double>> cols = {{"AIRFRAME HRS", 1.1 * INCH},
                                                        {"AIRFRAME LDG", 1.0 * INCH}};
    const int engines = engines_shown(aircraft);
    for (int n = 1; n <= engines; ++n) {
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
    if (total > CARD_WIDTH) {
        for (auto& c : cols) {
            c.second *= CARD_WIDTH / total;
        }
    }
    return cols;
}

void _append_workcard(std::vector<Block>& story, const models::ImportedTask& task, int card_num,
                      int total_cards, const ReportAircraft& aircraft, CardRole role,
                      const models::ImportedTask& parent_task, const std::string& generated) {
    const std::string task_no = task.task_no.value_or("");

    // 1. Card header.
    {
        Table t;
        t.col_widths = inches({2.0, 3.5, 2.0});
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
        story.emplace_back(std::move(t));
    }
    // 2. Package banner.
    {
        Table t;
        t.col_widths = {CARD_WIDTH};
        t.add_row({Cell(Paragraph{
            fit_lines("PACKAGE: " + parent_task.task_no.value_or("") + " \u2014 " +
                          std::string(base::first_chars(parent_task.description.value_or(""), 50)),
                      Font::Helvetica, 7.5, CARD_WIDTH - 16, 2),
            style(Font::Helvetica, 7.5, LIGHT_BLUE)})});
        t.background(CellRange::all(), AD_HEADING);
        t.padding = layout::Padding{10, 6, 3, 3};
        story.emplace_back(std::move(t));
    }
    story.emplace_back(Spacer{0.12 * INCH});
    // 4. Identity.
    {
        Table t;
        t.col_widths = inches({2.0, 3.5, 2.0});
        t.add_row(labels({"TASK NUMBER", "ATA SECTION", "ZONE / POSITION"}, Align::Left));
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
        grid(t);
        box(t);
        story.emplace_back(std::move(t));
    }
    story.emplace_back(Spacer{0.08 * INCH});
    // 6. Description.
    {
        Table t;
        t.col_widths = {CARD_WIDTH};
        auto desc = style(Font::Helvetica, 10, NAVY, 15);
        desc.space_after = 4;
        t.add_row(labels({"TASK DESCRIPTION"}, Align::Left));
        t.add_row(
            {Cell(Paragraph{cut_chars(task.description.value_or(""), LONG_FIELD_CHARS), desc})});
        t.background(CellRange::row(0), NAVY);
        story.emplace_back(std::move(t));
    }
    story.emplace_back(Spacer{0.08 * INCH});
    // 8. Timing.
    {
        Table t;
        t.col_widths.assign(9, CARD_WIDTH / 9);
        t.add_row(labels({"INTERVAL", "LAST DATE", "LAST HRS", "LAST LDG", "DUE DATE", "DUE HRS",
                          "DUE LDG", "REM HRS", "REM LDG"},
                         Align::Centre));
        const Color due = task.is_overdue.value_or(false) ? RED : NAVY;
        auto value = [](std::string text, Color c) {
            return Cell(
                Paragraph{std::move(text), style(Font::HelveticaBold, 10, c, 12, Align::Centre)});
        };
        t.add_row({value(_interval_str(task), ACCENT), value(_fmt_date(task.last_done_date), NAVY),
                   value(_fmt_hrs(task.last_done_hrs), NAVY),
                   value(_fmt_int(task.last_done_ldg), NAVY),
                   value(_fmt_date(task.due_date_est), due), value(_fmt_hrs(task.due_hrs), due),
                   value(_fmt_int(task.due_ldg), due), value(_fmt_hrs(task.remaining_hrs), NAVY),
                   value(_fmt_int(task.remaining_ldg), NAVY)});
        add_figures(story, std::move(t));
    }
    story.emplace_back(Spacer{0.1 * INCH});
    // 10. References.
    {
        Table t;
        t.col_widths = inches({3.5, 4.0});
        t.add_row(labels({"AMM / CMM PROCEDURE REFERENCE", "PARTS REQUIRED"}, Align::Left));
        const auto v = style(Font::Helvetica, 9, NAVY, 13);
        t.add_row({Cell(Paragraph{or_dash(task.part_number), v}),
                   Cell(Paragraph{or_dash(task.part_serial), v})});
        t.background(CellRange::row(0), NAVY).background(CellRange::row(1), WHITE);
        t.valign = VAlign::Top;
        t.pad_top(CellRange::all(), 6).pad_bottom(CellRange::row(1), 24);
        t.pad_left(CellRange::all(), 8);
        t.min_row_heights = {0, 0.5 * INCH};
        grid(t);
        box(t);
        story.emplace_back(std::move(t));
    }
    story.emplace_back(Spacer{0.2 * INCH});
    // 12–13. Parts removed and installed.
    story.emplace_back(heading("PARTS REMOVED / INSTALLED"));
    {
        Table t;
        t.col_widths = inches({1.8, 1.8, 3.1, 0.8});
        t.add_row(
            labels({"PART NUMBER", "SERIAL NUMBER", "DESCRIPTION", "ON / OFF"}, Align::Centre));
        for (int i = 0; i < 4; ++i) {
            t.add_row(blanks(4));
        }
        t.background(CellRange::row(0), NAVY);
        t.row_backgrounds(CellRange::rows(1, -1), {WHITE, LGRAY});
        t.valign = VAlign::Top;
        t.pad_left(CellRange::all(), 6);
        t.pad_top(CellRange::row(0), 4).pad_bottom(CellRange::row(0), 4);
        t.pad_top(CellRange::rows(1, -1), 14).pad_bottom(CellRange::rows(1, -1), 14);
        grid(t);
        t.line(LineKind::Below, CellRange::all(), 0.5, MGRAY);
        box(t);
        story.emplace_back(std::move(t));
    }
    story.emplace_back(Spacer{0.1 * INCH});
    // 15–16. Times at completion.
    story.emplace_back(heading("TIMES AT COMPLETION"));
    {
        Table t;
        std::vector<Cell> head;
        for (const auto& [name, width] : _completion_columns(aircraft)) {
            t.col_widths.push_back(width);
            head.emplace_back(Paragraph{name, label(Align::Centre)});
        }
        const std::size_t n = head.size();
        t.add_row(std::move(head));
        t.add_row(blanks(n));
        t.background(CellRange::row(0), NAVY).background(CellRange::row(1), LGRAY);
        t.valign = VAlign::Top;
        t.pad_left(CellRange::all(), 4);
        t.pad_top(CellRange::row(0), 4).pad_bottom(CellRange::row(0), 4);
        t.pad_top(CellRange::row(1), 22).pad_bottom(CellRange::row(1), 22);
        grid(t);
        box(t);
        story.emplace_back(std::move(t));
    }
    story.emplace_back(Spacer{0.1 * INCH});
    // 18–19. Sign-off.
    story.emplace_back(heading("SIGN-OFF"));
    {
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
        t.span(CellRange{1, 2, 2, 2});
        t.row_heights = {std::nullopt, 0.55 * INCH, std::nullopt, 0.55 * INCH};
        t.background(CellRange::row(0), LGRAY).background(CellRange::row(2), LGRAY);
        t.valign = VAlign::Top;
        t.pad_top(CellRange::all(), 4).pad_bottom(CellRange::all(), 4);
        grid(t);
        t.line(LineKind::Above, CellRange::rows(1, 3), 1, NAVY);
        box(t);
        story.emplace_back(std::move(t));
    }
    story.emplace_back(Spacer{0.08 * INCH});
    // 21. Inspector.
    {
        Table t;
        t.col_widths = inches({3.5, 2.5, 1.5});
        t.add_row(
            labels({"INSPECTOR / CERTIFYING AUTHORITY", "STAMP / CERT #", "DATE"}, Align::Left));
        t.add_row(blanks(3));
        t.row_heights = {std::nullopt, 0.55 * INCH};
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
}

// ---- The package ------------------------------------------------------------------------------

layout::Document _workcard_package_document(const ReportAircraft& aircraft,
                                            const models::ImportedTask& parent_task,
                                            const std::vector<models::ImportedTask>& children,
                                            const Generation& at) {
    std::vector<const models::ImportedTask*> cards{&parent_task};
    for (const auto& c : children) {
        cards.push_back(&c);
    }
    const int m = static_cast<int>(cards.size());

    layout::Document doc;
    doc.page = layout::PageGeometry{8.5 * INCH, 11 * INCH,  0.5 * INCH, 0.5 * INCH,
                                    0.6 * INCH, 0.5 * INCH, 6};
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
        t.span(CellRange{0, 0, 1, 0}).span(CellRange{0, 2, 1, 2});
        t.background(CellRange::row(0), NAVY).background(CellRange::rows(1, 2), LGRAY);
        t.valign = VAlign::Middle;
        t.padding = layout::Padding{8, 6, 6, 6};
        t.line(LineKind::Below, CellRange::row(0), 0.5, MGRAY);
        box(t);
        story.emplace_back(std::move(t));
    }
    story.emplace_back(Spacer{0.2 * INCH});
    // Cover: contents.
    {
        auto h = style(Font::HelveticaBold, 9, NAVY);
        h.space_after = 6;
        h.keep_with_next = true;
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
            std::string due = c.due_date_est && !c.due_date_est->empty()
                                  ? cut_chars(*c.due_date_est, SHORT_FIELD_CHARS)
                                  : _fmt_hrs(c.due_hrs);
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
    story.emplace_back(layout::PageBreak{});

    for (int k = 0; k < m; ++k) {
        _append_workcard(story, *cards[k], k + 1, m, aircraft,
                         k == 0 ? CardRole::Parent : CardRole::Subtask, parent_task, at.stamp);
        if (k + 1 < m) {
            story.emplace_back(layout::PageBreak{});
        }
    }

    doc.on_page = [footer = at.footer](layout::Canvas& c, const layout::PageInfo& page) {
        c.fill_rect(0, page.height - 0.15 * INCH, page.width, 0.15 * INCH, NAVY);
        c.fill_rect(0, page.height - 0.18 * INCH, page.width, 0.03 * INCH, ACCENT);
        draw_footer_note(c, page, footer);
    };
    return doc;
}

std::string generate_workcard_package(const ReportAircraft& aircraft,
                                      const models::ImportedTask& parent_task,
                                      const std::vector<models::ImportedTask>& children,
                                      const Generation& at) {
    return _workcard_package_document(aircraft, parent_task, children, at).to_pdf();
}

}  // namespace hangrix::reports
