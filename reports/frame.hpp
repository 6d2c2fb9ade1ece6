#pragma once
// What the three writers share: palette, paragraph styles, number and date formats, the
// reports' own status and task-kind rules, the landscape page frame and the header block
// (aircraft.cpp, styles.cpp, formats.cpp, rules.cpp, page_frame.cpp, header_block.cpp,
// sections.cpp).
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/records.hpp"
#include "reports/layout/document.hpp"
#include "reports/reports.hpp"

namespace hangrix::reports {

// The layout names every writer uses.
using layout::Align;
using layout::Block;
using layout::Cell;
using layout::CellRange;
using layout::Color;
using layout::Font;
using layout::INCH;
using layout::LineKind;
using layout::Paragraph;
using layout::ParagraphStyle;
using layout::Spacer;
using layout::Table;
using layout::VAlign;

inline constexpr Color NAVY = Color::hex(0x0F172A);
inline constexpr Color ACCENT = Color::hex(0x2563EB);
inline constexpr Color RED = Color::hex(0xDC2626);
inline constexpr Color AMBER = Color::hex(0xD97706);
inline constexpr Color GREEN = Color::hex(0x16A34A);
inline constexpr Color LGRAY = Color::hex(0xF1F5F9);
inline constexpr Color MGRAY = Color::hex(0xCBD5E1);
inline constexpr Color DGRAY = Color::hex(0x475569);
inline constexpr Color WHITE = Color::hex(0xFFFFFF);
inline constexpr Color BLACK = Color::hex(0x000000);

// Colours of single reports.
inline constexpr Color LIGHT_BLUE = Color::hex(0x93C5FD);   // sub-texts on navy
inline constexpr Color STATUS_GRID = Color::hex(0x334155);  // status report grid
inline constexpr Color OVERDUE_TINT = Color::hex(0xFEF2F2);
inline constexpr Color DUE_SOON_TINT = Color::hex(0xFFFBEB);
inline constexpr Color AD_HEADING = Color::hex(0x1E3A5F);  // also the package banner
inline constexpr Color SB_HEADING = Color::hex(0x1A3A2A);
inline constexpr Color PART_NUMBER = Color::hex(0x1E40AF);
inline constexpr Color CONTENTS_TINT = Color::hex(0xE8F0FE);

inline constexpr const char* EM_DASH = "\u2014";

struct Styles {
    layout::ParagraphStyle h2, cell, cellb, ovd, warn, center;
};

// A fresh style sheet for one document.
Styles _styles();

// A paragraph style: font, size, colour, line spacing (12 unless given), alignment.
layout::ParagraphStyle style(layout::Font font, double size, Color color, double leading = 12,
                             layout::Align align = layout::Align::Left);

// "—" when absent or empty; a stored date text as it is.
std::string _fmt_date(const std::optional<std::string>& value);
std::string _fmt_date(std::chrono::year_month_day date);
// One decimal, correctly rounded, with thousands separators: 1234.56 → "1,234.6".
std::string _fmt_hrs(std::optional<double> value);
// Truncated toward zero, with thousands separators: 1234.9 → "1,234".
std::string _fmt_int(std::optional<double> value);
std::string _fmt_int(std::optional<std::int64_t> value);
// "100.0 hrs / 12 mo / 1.0 yrs / 1,000 ldg", the pieces that are set; "—" with none.
std::string _interval_str(const models::ImportedTask& task);

// The shortest decimal text that reads back as the same double, always with a decimal point.
std::string shortest_decimal(double value);
// Thousands separators in a run of digits with an optional sign.
std::string group_thousands(std::string digits);
// The non-empty parts joined by `sep`.
std::string join_present(const std::vector<std::string>& parts, std::string_view sep);

// Stored texts are cut to what their place can show, so that no text of an old database (where
// any length could be stored) can stretch a document without end. A cut text ends in "…",
// which the standard fonts hold (WinAnsi 0x85).
inline constexpr const char* ELLIPSIS = "\u2026";
// Identifying fields (numbers, positions, sections) in cells that grow with their text: as long
// as a request may store them, so only such old texts are ever cut.
inline constexpr std::size_t SHORT_FIELD_CHARS = 200;
// Descriptions, which may run over pages.
inline constexpr std::size_t LONG_FIELD_CHARS = 10000;
// The first `count` characters of text, "…" in place of the rest.
std::string cut_chars(std::string_view text, std::size_t count);
// Text as a paragraph shows it in at most `lines` lines of `width` points: unchanged when it
// fits, else the words of those lines with the last one ending in "…".
std::string fit_lines(std::string_view text, layout::Font font, double size, double width,
                      int lines);
// Text drawn on one line (spaces as given): unchanged when it fits in `width` points, else cut
// to fit with "…".
std::string fit_width(std::string_view text, layout::Font font, double size, double width);

struct StatusLabel {
    std::string label;  // "OVERDUE", "DUE SOON" or "CURRENT"
    Color color;
    friend bool operator==(const StatusLabel&, const StatusLabel&) = default;
};

// The reports' status rule: each driver with an interval tested against the airframe figures
// passed in; a due date alone, without any interval, still counts. `today` is the local date.
StatusLabel _task_status_label(const models::ImportedTask& task, std::optional<double> current_hrs,
                               std::optional<std::int64_t> current_ldg,
                               std::chrono::year_month_day today);

// The reports' task-kind rule: "ad", "sb", "task" or "part".
std::string _get_task_type(const models::ImportedTask& task);

// The date a stored text starts with, "YYYY-MM-DD" (two-digit month and day); nullopt when it
// does not start with one. Unlike base::parse_strict_date, text after the date is allowed and
// "2024-1-5" is not a date: this is how the reports have always read stored due dates.
std::optional<std::chrono::year_month_day> parse_date(std::string_view text);

// The landscape report page: US Letter across, margins 0.4 in left and right, 0.9 in top,
// 0.55 in bottom.
layout::PageGeometry landscape_page();

// Banner and footer of a landscape report page ("Page n of m" at the right of the footer).
void _header_footer(layout::Canvas& canvas, const layout::PageInfo& doc, const std::string& title,
                    const ReportAircraft& aircraft, const std::string& generated,
                    const FooterText& extra = {});
// Draws that banner and footer on every page of `doc`.
void frame_pages(layout::Document& doc, std::string title, const ReportAircraft& aircraft,
                 std::string generated, std::string footer = {}, FooterText footer_text = {});
// `footer` in small print centred at the foot of a page (nothing when empty).
void draw_footer_note(layout::Canvas& canvas, const layout::PageInfo& doc,
                      const std::string& footer);

// The line under the header band: the date and the airframe figures the statuses were measured
// against, and what each status colour means.
layout::Table as_of_line(const ReportAircraft& aircraft, std::chrono::year_month_day today);

struct HeaderStats {
    std::int64_t total = 0;
    std::int64_t overdue = 0;
    std::int64_t due_soon = 0;
    std::int64_t current = 0;
    std::optional<double> current_hrs;
    std::optional<std::int64_t> current_ldg;
    std::string generated;
};

// The aircraft band at the top of page 1 of the landscape reports, 10.2 in wide.
layout::Table _header_block(const ReportAircraft& aircraft, const HeaderStats& stats);

// A task with its status and what is left to its due points, as the landscape sections list
// it.
struct LabelledTask {
    const models::ImportedTask* task;
    StatusLabel status;
    std::optional<double> remaining_hrs;
    std::optional<std::int64_t> remaining_ldg;
};

// The task measured against the airframe's current hours and landings.
LabelledTask labelled(const models::ImportedTask& task, std::optional<double> current_hrs,
                      std::optional<std::int64_t> current_ldg, std::chrono::year_month_day today);

// The header figures of the tasks listed: their counts by status, the aircraft's airframe
// hours and landings, and the generation stamp.
HeaderStats header_stats(const std::vector<LabelledTask>& tasks, const ReportAircraft& aircraft,
                         const std::string& generated);

// Tasks split by kind, in the order given; parts go in none of the three.
struct TasksByKind {
    std::vector<LabelledTask> regular;
    std::vector<LabelledTask> ads;
    std::vector<LabelledTask> sbs;
};
TasksByKind split_by_kind(const std::vector<LabelledTask>& tasks);

// Sections longer than this are laid out a piece of this many rows at a time (an even number,
// so that the rows' alternating colours carry on across pieces).
inline constexpr std::size_t ROWS_PER_PIECE = 256;

// One section of the landscape reports: heading, then the task table with its header row
// repeated on every page. Nothing is added for an empty list. A long section refers to the
// tasks, which must outlive the document.
void _render_section(std::vector<layout::Block>& story, const std::string& name,
                     Color heading_color, const std::vector<LabelledTask>& tasks,
                     const Styles& styles, Color grid_color);

// Engine n (1 … 4) of the aircraft.
struct EngineFigures {
    const std::string& serial;
    const std::optional<double>& total_time;
    const std::optional<std::int64_t>& cycles;
};
EngineFigures engine(const ReportAircraft& aircraft, int n);
// min(engine_count, 4), with an absent or non-positive count read as 1.
int engines_shown(const ReportAircraft& aircraft);

// The writers' documents before drawing, for callers that want the layout itself.
layout::Document _status_report_document(const ReportAircraft& aircraft,
                                         const std::vector<models::ImportedTask>& tasks,
                                         const Generation& at, const FooterText& footer_text = {});
layout::Document _due_list_document(const ReportAircraft& aircraft,
                                    const std::vector<models::ImportedTask>& tasks,
                                    std::optional<std::chrono::year_month_day> due_before_date,
                                    std::optional<double> due_within_hrs,
                                    std::optional<std::int64_t> due_within_ldg,
                                    const Generation& at, const FooterText& footer_text = {});
layout::Document _workcard_package_document(const ReportAircraft& aircraft,
                                            const models::ImportedTask& parent_task,
                                            const std::vector<models::ImportedTask>& children,
                                            const Generation& at,
                                            const FooterText& footer_text = {});

}  // namespace hangrix::reports
