// The aircraft status record: the owner's record of total times, life-limited parts, overhaul
// times, inspection status and AD compliance, in the landscape frame of the status report.
#include "reports/status_record.hpp"

#include "reports/frame.hpp"

namespace hangrix::reports {

namespace {

// Lays out a ready-made status record as a landscape PDF. No status is worked out here: each item
// brings its own status word, which is tallied for the header and turned into a label, a colour
// and a row tint. Each tabular section collects rows of cells, with a matching list of status
// words where it has them, and passes both to one shared table builder. Blocks go into the story
// in printing order, and the page frame is applied last, before the document is turned into bytes.
struct Column {
    const char* header;
    double width;  // inches
};

// Maps the record's lower-case status words to the labels and colours the status report uses. Any
// other word, the empty one included, shows as a grey dash, so an item without a status does not
// pass for a current one.
StatusLabel label_of(const std::string& status) {
    if (status == "overdue")
        return {"OVERDUE", RED};
    if (status == "due_soon")
        return {"DUE SOON", AMBER};
    if (status == "current")
        return {"CURRENT", GREEN};
    return {EM_DASH, DGRAY};
}

// For short fields: an empty one prints a dash, so a blank cell is not mistaken for a printing
// fault, and a long one is cut to the short-field limit.
std::string text_or_dash(const std::string& s) {
    return s.empty() ? std::string(EM_DASH) : cut_chars(s, SHORT_FIELD_CHARS);
}

// Must be followed by another block, since the heading is tied to whatever comes next. The name is
// printed uncut, unlike the section names of the status report.
void heading(std::vector<Block>& story, const std::string& name, Color color = NAVY) {
    auto h = style(Font::HelveticaBold, 10, color, 12);
    h.space_before = 10;
    h.space_after = 4;
    h.keep_with_next = true;
    story.emplace_back(Paragraph{name, h});
}

// A table in the status report's style; `statuses` gives each body row's status word for its
// tint (empty: none).
void add_table(std::vector<Block>& story, const std::vector<Column>& columns,
               std::vector<std::vector<Cell>> rows, const std::vector<std::string>& statuses,
               const std::string& empty_text) {
    // Without rows the section prints its note in place of a table, so the heading still has
    // something under it and the reader sees that nothing was recorded.
    if (rows.empty()) {
        auto note = style(Font::Helvetica, 8, DGRAY);
        note.space_after = 6;
        story.emplace_back(Paragraph{empty_text, note});
        return;
    }
    Table t;
    const auto head_style = style(Font::HelveticaBold, 6.5, WHITE, 12, Align::Centre);
    std::vector<Cell> header;
    // Widths and header cells are filled in the same pass, so they cannot get out of step. The
    // caller must still give each row one cell for each column, in the same order.
    for (const auto& c : columns) {
        t.col_widths.push_back(c.width * INCH);
        header.emplace_back(Paragraph{c.header, head_style});
    }
    t.rows.reserve(rows.size() + 1);
    t.add_row(std::move(header));
    // The rows were passed by value, so their cells can be moved into the table instead of copied.
    for (auto& r : rows)
        t.add_row(std::move(r));
    t.repeat_rows = 1;
    t.padding = layout::Padding{3, 3, 3, 3};
    t.valign = VAlign::Middle;
    t.background(CellRange::row(0), NAVY);
    t.row_backgrounds(CellRange::rows(1, -1), {WHITE, LGRAY});
    // Status i belongs to body row i, which is table row i + 1 because the header takes row 0. The
    // list may be empty, which leaves the stripes alone, but it must not be longer than the rows.
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        const int r = static_cast<int>(i) + 1;
        if (statuses[i] == "overdue")
            t.background(CellRange::row(r), OVERDUE_TINT);
        else if (statuses[i] == "due_soon")
            t.background(CellRange::row(r), DUE_SOON_TINT);
    }
    t.line(LineKind::Grid, CellRange::all(), 0.25, STATUS_GRID);
    t.line(LineKind::Below, CellRange::all(), 0.25, MGRAY);
    story.emplace_back(std::move(t));
    story.emplace_back(layout::Spacer{0.12 * INCH});
}

// Uses the same label and colour mapping for every table, so a status word looks alike in all
// sections.
Cell status_cell(const std::string& status) {
    const auto l = label_of(status);
    return Paragraph{l.label, style(Font::HelveticaBold, 6.5, l.color, 12, Align::Centre)};
}

// "100.0 hrs / 1,000 cyc / 12 mo", the pieces that are set.
std::string limit_text(std::optional<double> hrs, std::optional<std::int64_t> cycles,
                       std::optional<std::int64_t> mos, const char* cycle_unit = " cyc") {
    std::vector<std::string> parts;
    // Tests whether a value is present, not whether it is nonzero, so a stored 0 is still printed.
    // With 100 hours, no cycles and 12 months the text is "100.0 hrs / 12 mo"; with nothing set it
    // is a dash.
    if (hrs)
        parts.push_back(_fmt_hrs(hrs) + " hrs");
    if (cycles)
        parts.push_back(_fmt_int(cycles) + cycle_unit);
    if (mos)
        parts.push_back(std::to_string(*mos) + " mo");
    return parts.empty() ? std::string(EM_DASH) : join_present(parts, " / ");
}

// The counterpart of limit_text for what is left. Its calendar part is a count of days, where a
// limit is given in months.
std::string remaining_text(const StatusRecordLimit& l) {
    std::vector<std::string> parts;
    if (l.remaining_hrs)
        parts.push_back(_fmt_hrs(l.remaining_hrs) + " hrs");
    if (l.remaining_cycles)
        parts.push_back(_fmt_int(l.remaining_cycles) + " cyc");
    if (l.remaining_days)
        parts.push_back(_fmt_int(l.remaining_days) + " days");
    return parts.empty() ? std::string(EM_DASH) : join_present(parts, " / ");
}

// Serves both the life-limited parts and the overhaul times, which differ only in title, two
// column headers, the items and the note for an empty list.
void limits_section(std::vector<Block>& story, const Styles& s, const std::string& name,
                    const char* limit_header, const char* accumulated_header,
                    const std::vector<StatusRecordLimit>& limits, const std::string& empty) {
    heading(story, name);
    // The widths add up to 10.2 inches, as they do in the other tables of this record, so the
    // sections line up down the page. Widening one column means narrowing another.
    const std::vector<Column> cols = {
        {"DESCRIPTION", 2.05}, {"P/N", 1.05},        {"S/N", 1.05},
        {"POSITION", 0.6},     {limit_header, 1.35}, {accumulated_header, 1.15},
        {"REMAINING", 1.3},    {"LIMIT DATE", 0.75}, {"STATUS", 0.9}};
    std::vector<std::vector<Cell>> rows;
    std::vector<std::string> statuses;
    rows.reserve(limits.size());
    for (const auto& l : limits) {
        // The cells follow the order of the columns above. The accumulated figure goes through
        // limit_text as well, with no months, because an item carries only hours and cycles for
        // it.
        rows.push_back({Paragraph{cut_chars(l.description, LONG_FIELD_CHARS), s.cell},
                        Paragraph{text_or_dash(l.part_number), s.center},
                        Paragraph{text_or_dash(l.serial_number), s.center},
                        Paragraph{cut_chars(l.position, SHORT_FIELD_CHARS), s.center},
                        Paragraph{limit_text(l.limit_hrs, l.limit_cycles, l.limit_mos), s.center},
                        Paragraph{limit_text(l.hours, l.cycles, std::nullopt), s.center},
                        Paragraph{remaining_text(l), s.center},
                        Paragraph{_fmt_date(l.limit_date), s.center}, status_cell(l.status)});
        // Added in the same pass as the row, so that both lists keep the same length and order for
        // the tinting.
        statuses.push_back(l.status);
    }
    add_table(story, cols, std::move(rows), statuses, empty);
}

// Anything that is not one of the three known words, an empty one included, reads as OPEN, so an
// unclear entry is not shown as complied with.
std::string compliance_word(const std::string& status) {
    if (status == "complied")
        return "COMPLIED";
    if (status == "recurring")
        return "RECURRING";
    if (status == "not_applicable")
        return "N/A";
    return "OPEN";
}

// Serves airworthiness directives and the other items alike. The pointers are read only while the
// rows are built, so they need to stay valid just for this call.
void directives_section(std::vector<Block>& story, const Styles& s, const std::string& name,
                        Color color, const std::vector<const StatusRecordAd*>& items,
                        const std::string& empty) {
    heading(story, name, color);
    // There are two separate status columns: STATUS says how the directive was complied with,
    // while DUE carries the coloured label for how close it is. The row tint follows the second.
    const std::vector<Column> cols = {{"NUMBER", 1.0},
                                      {"REV / DATE", 0.85},
                                      {"SUBJECT", 1.9},
                                      {"STATUS", 0.7},
                                      {"METHOD OF COMPLIANCE", 2.0},
                                      {"COMPLIED", 0.8},
                                      {"RECURRING", 0.9},
                                      {"NEXT DUE", 1.15},
                                      {"DUE", 0.9}};
    std::vector<std::vector<Cell>> rows;
    std::vector<std::string> statuses;
    rows.reserve(items.size());
    for (const auto* a : items) {
        const std::string rev = join_present({a->revision, a->revision_date}, " / ");
        // Date and hours of compliance share one cell. Each is added only when present, and the
        // cell shows a dash when neither is.
        std::vector<std::string> complied;
        if (!a->complied_date.empty())
            complied.push_back(a->complied_date);
        if (a->complied_hrs)
            complied.push_back(_fmt_hrs(a->complied_hrs) + " hrs");
        // Up to three due points share the NEXT DUE cell, in the order date, hours, landings.
        std::vector<std::string> due;
        if (!a->due_date.empty())
            due.push_back(a->due_date);
        if (a->due_hrs)
            due.push_back(_fmt_hrs(a->due_hrs) + " hrs");
        if (a->due_ldg)
            due.push_back(_fmt_int(a->due_ldg) + " ldg");
        // Decided by the presence of an interval, not by the compliance word, so the interval is
        // printed whatever the STATUS column says. Landings take the cycles place of limit_text,
        // with their own unit: 500 landings and 12 months give "500 ldg / 12 mo".
        const bool recurring = a->interval_hrs || a->interval_ldg || a->interval_mos;
        rows.push_back(
            {Paragraph{text_or_dash(a->number), s.cellb}, Paragraph{text_or_dash(rev), s.center},
             Paragraph{cut_chars(a->subject, LONG_FIELD_CHARS), s.cell},
             Paragraph{compliance_word(a->compliance_status), s.center},
             Paragraph{cut_chars(a->method, LONG_FIELD_CHARS), s.cell},
             Paragraph{complied.empty() ? std::string(EM_DASH) : join_present(complied, " / "),
                       s.center},
             Paragraph{recurring
                           ? limit_text(a->interval_hrs, a->interval_ldg, a->interval_mos, " ldg")
                           : std::string(EM_DASH),
                       s.center},
             Paragraph{due.empty() ? std::string(EM_DASH) : join_present(due, " / "), s.center},
             status_cell(a->status)});
        statuses.push_back(a->status);
    }
    add_table(story, cols, std::move(rows), statuses, empty);
}

}  // namespace

// Reads only the time stamp from the generation data for its own text; today's date is not
// consulted, because the statuses arrive already decided. The record has to be complete before the
// call.
std::string generate_status_record(const ReportAircraft& aircraft, const StatusRecord& record,
                                   const Generation& at) {
    const Styles s = _styles();
    HeaderStats stats;
    // Items without a status are left out of the total as well. Each item that is counted raises
    // the total and exactly one of the other three, so the header's figures add up.
    auto count = [&](const std::string& status) {
        if (status.empty())
            return;
        ++stats.total;
        if (status == "overdue")
            ++stats.overdue;
        else if (status == "due_soon")
            ++stats.due_soon;
        else
            ++stats.current;
    };
    // The tally has to be finished before the header block is built, as the header is the first
    // thing in the document. The clocks carry no status and are not counted.
    for (const auto& l : record.life_limited)
        count(l.status);
    for (const auto& l : record.overhaul)
        count(l.status);
    for (const auto& i : record.inspections)
        count(i.status);
    for (const auto& a : record.directives)
        count(a.status);
    stats.current_hrs = aircraft.total_time;
    stats.current_ldg = aircraft.total_landings;
    stats.generated = at.stamp;

    layout::Document doc;
    doc.page = landscape_page();
    doc.add(_header_block(aircraft, stats));
    doc.add(layout::Spacer{0.12 * INCH});
    auto as_of = style(Font::HelveticaBold, 9, NAVY);
    as_of.space_after = 2;
    // The as-of text comes from the record and is separate from the generation stamp, which is
    // when the document was made.
    doc.add(Paragraph{"STATUS AS OF " + record.as_of, as_of});
    auto note = style(Font::Helvetica, 7, DGRAY);
    doc.add(
        Paragraph{"Maintenance records per 14 CFR 91.417(a)(2): total time in service, "
                  "life-limited parts, overhaul times, inspection status and "
                  "airworthiness directive status, from the aircraft's records.",
                  note});

    heading(doc.story, "TOTAL TIME IN SERVICE");
    {
        std::vector<std::vector<Cell>> rows;
        // The clocks are listed in the order the record gives them, with a dash for a missing
        // serial number.
        for (const auto& c : record.clocks)
            rows.push_back({Paragraph{c.item, s.cellb}, Paragraph{text_or_dash(c.serial), s.center},
                            Paragraph{_fmt_hrs(c.hours), s.center},
                            Paragraph{_fmt_int(c.cycles), s.center}});
        // Clocks have no status, so the status list is empty and no row is tinted.
        add_table(doc.story,
                  {{"ITEM", 2.6},
                   {"SERIAL NUMBER", 2.6},
                   {"TOTAL HOURS", 2.5},
                   {"CYCLES / LANDINGS", 2.5}},
                  std::move(rows), {}, "No clocks recorded.");
    }
    limits_section(doc.story, s, "LIFE-LIMITED PARTS", "LIFE LIMIT", "SINCE NEW",
                   record.life_limited, "No life-limited parts recorded.");
    limits_section(doc.story, s, "OVERHAUL TIMES", "OVERHAUL INTERVAL", "SINCE OVERHAUL",
                   record.overhaul, "No items with an overhaul time recorded.");

    heading(doc.story, "INSPECTION STATUS");
    {
        std::vector<std::vector<Cell>> rows;
        std::vector<std::string> statuses;
        for (const auto& i : record.inspections) {
            // Days and hours since the last inspection share one cell. If only the hours are known
            // they stand alone, and if neither is known the cell shows a dash.
            std::vector<std::string> since;
            if (i.since_days)
                since.push_back(_fmt_int(i.since_days) + " days");
            if (i.since_hours)
                since.push_back(_fmt_hrs(i.since_hours) + " hrs");
            // Eight cells, in the order of the eight columns passed to add_table below.
            rows.push_back(
                {Paragraph{cut_chars(i.name, LONG_FIELD_CHARS), s.cell},
                 Paragraph{_fmt_date(i.last_done), s.center},
                 Paragraph{_fmt_hrs(i.last_hours), s.center},
                 Paragraph{since.empty() ? std::string(EM_DASH) : join_present(since, " / "),
                           s.center},
                 Paragraph{_fmt_date(i.due_date), s.center},
                 Paragraph{_fmt_hrs(i.due_hours), s.center},
                 Paragraph{_fmt_int(i.due_landings), s.center}, status_cell(i.status)});
            statuses.push_back(i.status);
        }
        add_table(doc.story,
                  {{"INSPECTION", 2.4},
                   {"LAST DONE", 1.0},
                   {"LAST HRS", 1.0},
                   {"SINCE LAST", 1.2},
                   {"NEXT DUE DATE", 1.1},
                   {"NEXT DUE HRS", 1.1},
                   {"NEXT DUE LDG", 1.1},
                   {"STATUS", 1.3}},
                  std::move(rows), statuses, "No inspections recorded.");
    }

    // These point into the record, which is held by const reference and not changed here, so they
    // stay valid until the sections have been built.
    std::vector<const StatusRecordAd*> ads, others;
    // Everything whose kind is not exactly "ad" goes to the second list, so no directive is
    // dropped for having an unknown kind.
    for (const auto& a : record.directives)
        (a.kind == "ad" ? ads : others).push_back(&a);
    // Printed even when there are none, so that the record says so outright.
    directives_section(doc.story, s, "AIRWORTHINESS DIRECTIVES", AD_HEADING, ads,
                       "No airworthiness directives recorded.");
    // This section is left out altogether when it has no items, which is why its empty-list note
    // can be blank.
    if (!others.empty())
        directives_section(doc.story, s, "SERVICE BULLETINS & OTHER ITEMS", SB_HEADING, others, "");

    heading(doc.story, "CERTIFICATION");
    {
        auto line_style = style(Font::Helvetica, 8, BLACK, 12);
        // A form of two rows, each with a label, a field, a label and a field. Name and
        // certificate are filled in from the record; the signature and date fields stay blank to
        // be completed by hand.
        std::vector<std::vector<Cell>> rows = {
            {Paragraph{"Prepared by (name):", s.cellb},
             Paragraph{cut_chars(record.prepared_by, SHORT_FIELD_CHARS), line_style},
             Paragraph{"Certificate type and number:", s.cellb},
             Paragraph{cut_chars(record.certificate, SHORT_FIELD_CHARS), line_style}},
            {Paragraph{"Signature:", s.cellb}, Paragraph{"", s.cell}, Paragraph{"Date:", s.cellb},
             Paragraph{"", line_style}}};
        Table t;
        // One width for each of the four cells, again 10.2 inches in total.
        t.col_widths = {1.6 * INCH, 3.5 * INCH, 1.8 * INCH, 3.3 * INCH};
        for (auto& r : rows)
            t.add_row(std::move(r));
        // One entry for each of the two rows. The blank cells would otherwise leave little height
        // to write in.
        t.min_row_heights = {26, 26};
        t.padding = layout::Padding{4, 4, 4, 4};
        // Only columns 1 and 3, the fields, get a line to write on; the labels in columns 0 and 2
        // have none.
        t.line(LineKind::Below, CellRange::col(1), 0.5, NAVY);
        t.line(LineKind::Below, CellRange::col(3), 0.5, NAVY);
        doc.add(std::move(t));
    }

    // Comes after all the content and before the bytes are made. It gets the same stamp as the
    // header block, so the whole document shows one time.
    frame_pages(doc, "AIRCRAFT STATUS RECORD  \u00B7  " + at.stamp, aircraft, at.stamp);
    return doc.to_pdf();
}

}  // namespace hangrix::reports
