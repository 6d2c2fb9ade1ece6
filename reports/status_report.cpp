/*
 * Builds the landscape maintenance status report and turns it into PDF bytes. One pass over the
 * tasks separates the parts, kept as pointers, from the other tasks, which are labelled against
 * the aircraft's hours and landings and the report date. The labelled tasks give the header its
 * statistics and are then split into regular tasks, ADs and SBs. The story takes them in that
 * order, followed by the parts inventory on a new page and the electronic signatures, and the page
 * frame is set once the story is complete.
 */
#include <algorithm>
#include <map>
#include <memory>

#include "reports/frame.hpp"

namespace hangrix::reports {

namespace {

// Tasks by ATA section; std::map orders the names by their UTF-8 bytes, which is code-point
// order, so "ENGINE" comes before "Engine".
const models::ImportedTask& task_of(const models::ImportedTask* t) {
    // The two overloads let by_section group bare pointers and labelled tasks with the same code.
    // The pointer must not be null.
    return *t;
}
const models::ImportedTask& task_of(const LabelledTask& t) {
    return *t.task;
}

// Items are copied into their group in the order given, so the input order survives within a
// section while the map orders the sections. For parts only the pointer is copied, not the task.
template <class T>
std::map<std::string, std::vector<T>> by_section(const std::vector<T>& items) {
    std::map<std::string, std::vector<T>> groups;
    for (const auto& item : items) {
        const auto& section = task_of(item).ata_section;
        // A missing section and an empty one share a single group, so no table ends up under a
        // blank heading.
        groups[section && !section->empty() ? *section : "UNCATEGORIZED"].push_back(item);
    }
    return groups;
}

void parts_section(const std::vector<const models::ImportedTask*>& parts, std::vector<Block>& story,
                   const Styles& styles) {
    // Returning before the page break keeps a report without parts from ending in an empty
    // inventory page.
    if (parts.empty()) {
        return;
    }
    story.emplace_back(layout::PageBreak{});
    auto title = style(Font::HelveticaBold, 13, NAVY);
    title.space_after = 8;
    story.emplace_back(Paragraph{"PARTS INVENTORY", title});
    story.emplace_back(layout::HorizontalRule{2, ACCENT, 1, 10, 1.0});
    auto note = style(Font::Helvetica, 8, DGRAY);
    note.space_after = 12;
    // The note agrees with the parts: an interval a part has is listed with it.
    std::size_t with_interval = 0;
    for (const auto* p : parts) {
        // The comparison counts as 0 or 1. A part has an interval when its text is anything but
        // the dash, which is the same text the INTERVAL column prints, so note and table cannot
        // disagree.
        with_interval += _interval_str(*p) != EM_DASH;
    }
    const std::string n = std::to_string(parts.size());
    story.emplace_back(Paragraph{
        with_interval == 0
            ? n + " tracked components  (no scheduled maintenance interval \u2014 P/N and S/N "
                  "reference only)"
            : n + " tracked components  (" + std::to_string(with_interval) +
                  " with a scheduled maintenance interval, shown under INTERVAL \u2014 P/N and "
                  "S/N reference)",
        note});

    // Static, so that the table lambda can use both arrays without capturing them, even when it is
    // called after this function has returned. Headers, widths and the cells of each row must keep
    // the same order and number.
    static constexpr const char* HEADERS[] = {"ITEM CODE",   "POSITION",      "DESCRIPTION",
                                              "PART NUMBER", "SERIAL NUMBER", "INTERVAL"};
    static constexpr double WIDTHS[] = {0.85, 0.70, 2.60, 1.50, 1.50, 0.95};
    const auto head_style = style(Font::HelveticaBold, 6.5, WHITE, 12, Align::Centre);
    const auto pn_style = style(Font::Helvetica, 7.5, PART_NUMBER, 10);
    // The table of group[first, last).
    const auto table = [head_style, pn_style, styles](
                           const std::vector<const models::ImportedTask*>& group, std::size_t first,
                           std::size_t last) {
        // Row 0 holds the headings and part i goes to row i - first + 1, so every piece of a long
        // group is a complete table with its own heading row.
        Table t;
        for (double w : WIDTHS) {
            t.col_widths.push_back(w * INCH);
        }
        std::vector<Cell> header;
        for (const char* h : HEADERS) {
            header.emplace_back(Paragraph{h, head_style});
        }
        t.add_row(std::move(header));
        for (std::size_t i = first; i < last; ++i) {
            const auto* p = group[i];
            const auto short_field = [](const models::Text& v) {
                return cut_chars(v.value_or(""), SHORT_FIELD_CHARS);
            };
            t.add_row({Cell(Paragraph{short_field(p->task_no), styles.cellb}),
                       Cell(Paragraph{short_field(p->position), styles.center}),
                       Cell(Paragraph{cut_chars(p->description.value_or(""), LONG_FIELD_CHARS),
                                      styles.cell}),
                       Cell(Paragraph{short_field(p->part_number), pn_style}),
                       Cell(Paragraph{short_field(p->part_serial), styles.cell}),
                       Cell(Paragraph{_interval_str(*p), styles.center})});
        }
        t.repeat_rows = 1;
        t.padding = layout::Padding{4, 4, 3, 3};
        t.valign = layout::VAlign::Middle;
        t.background(CellRange::row(0), NAVY);
        t.row_backgrounds(CellRange::rows(1, -1), {WHITE, LGRAY});
        t.line(LineKind::Grid, CellRange::all(), 0.25, MGRAY);
        t.line(LineKind::Below, CellRange::all(), 0.25, MGRAY);
        return t;
    };
    // The reference is not const because a long group is moved out of the map below.
    for (auto& [name, group] : by_section(parts)) {
        story.emplace_back(Paragraph{cut_chars(name, SHORT_FIELD_CHARS), styles.h2});
        if (group.size() <= ROWS_PER_PIECE) {
            story.emplace_back(table(group, 0, group.size()));
        } else {
            // The callback may run after the map is gone, so it owns the list through a shared
            // pointer; copying the callback does not copy the list. The table lambda holds its
            // styles by value for the same reason.
            auto list =
                std::make_shared<const std::vector<const models::ImportedTask*>>(std::move(group));
            // The division rounds up. If ROWS_PER_PIECE were 100, a group of 250 would give (250 +
            // 99) / 100 = 3 pieces, and the last would cover rows 200 to 250, cut short by the min
            // below.
            story.emplace_back(layout::TablePieces{
                (list->size() + ROWS_PER_PIECE - 1) / ROWS_PER_PIECE, [list, table](std::size_t k) {
                    const std::size_t first = k * ROWS_PER_PIECE;
                    return table(*list, first, std::min(list->size(), first + ROWS_PER_PIECE));
                }});
        }
        story.emplace_back(layout::Spacer{0.1 * INCH});
    }
}

}  // namespace

// The pieces of a long parts group keep pointers into tasks, so the caller must keep that vector
// alive and unchanged until the returned document has been rendered.
layout::Document _status_report_document(const ReportAircraft& aircraft,
                                         const std::vector<models::ImportedTask>& tasks,
                                         const Generation& at, const FooterText& footer_text) {
    const Styles styles = _styles();
    const auto current_hrs = aircraft.total_time;
    const auto current_ldg = aircraft.total_landings;

    std::vector<LabelledTask> items;
    std::vector<const models::ImportedTask*> parts;
    for (const auto& t : tasks) {
        // A task whose part flag is not set counts as maintenance work and not as a part.
        if (t.is_part.value_or(false)) {
            parts.push_back(&t);
        } else {
            items.push_back(labelled(t, current_hrs, current_ldg, at.today));
        }
    }

    const HeaderStats stats = header_stats(items, aircraft, at.stamp);

    layout::Document doc;
    doc.page = landscape_page();
    doc.story.reserve(64);
    doc.add(_header_block(aircraft, stats));
    doc.add(layout::Spacer{0.06 * INCH});
    doc.add(as_of_line(aircraft, at.today));
    doc.add(layout::Spacer{0.12 * INCH});

    // Regular tasks get one table per ATA section, whereas the ADs and the SBs each form a single
    // table whatever their section.
    const auto [regular, ads, sbs] = split_by_kind(items);
    for (const auto& [name, group] : by_section(regular)) {
        _render_section(doc.story, name, NAVY, group, styles, STATUS_GRID);
    }
    _render_section(doc.story, "AIRWORTHINESS DIRECTIVES", AD_HEADING, ads, styles, STATUS_GRID);
    _render_section(doc.story, "SERVICE BULLETINS & LETTERS", SB_HEADING, sbs, styles, STATUS_GRID);
    parts_section(parts, doc.story, styles);
    if (!at.signatures.empty()) {
        doc.add(layout::Spacer{0.18 * INCH});
        doc.add(Paragraph{"ELECTRONIC SIGNATURES", styles.h2});
        // Lines follow the order of the tasks, parts included, not that of the signature map. A
        // task without an id takes the end iterator and is skipped like one without signatures.
        for (const auto& t : tasks)
            if (auto it = t.id ? at.signatures.find(*t.id) : at.signatures.end();
                it != at.signatures.end())
                for (const auto& line : it->second)
                    doc.add(Paragraph{t.task_no.value_or("") + ": " + line, styles.cell});
    }

    frame_pages(doc, "MAINTENANCE STATUS REPORT  \u00B7  " + at.stamp, aircraft, at.stamp,
                at.footer, footer_text);
    return doc;
}

std::string generate_status_report(const ReportAircraft& aircraft,
                                   const std::vector<models::ImportedTask>& tasks,
                                   const Generation& at, const FooterText& footer_text) {
    // Rendering happens within this call, while the tasks that the document points to are still
    // alive.
    return _status_report_document(aircraft, tasks, at, footer_text).to_pdf();
}

}  // namespace hangrix::reports
