/*
 * Checks the pieces the reports share: number and date formats, the status and task kind rules,
 * the header block, the page banner and footer, and the text wrapping beneath them. Rules are
 * tested through tables of cases that call one function each. Layout is tested by reading cell
 * texts through row_texts(), or by drawing into a list of operations and looking up the placed
 * text. Positions are in points, measured from the lower left corner of the page.
 */
#include <gtest/gtest.h>

#include "reports/frame.hpp"
#include "tests/reports/fixtures.hpp"

namespace hangrix::reports {
namespace {

using namespace std::chrono_literals;
using layout::INCH;
using testing::task;

TEST(Formats, DatesHoursAndWholeNumbers) {
    EXPECT_EQ(_fmt_date(std::nullopt), "—");
    EXPECT_EQ(_fmt_date(std::string()), "—");
    EXPECT_EQ(_fmt_date(std::string("2025-01-31")), "2025-01-31");
    EXPECT_EQ(_fmt_date(2025y / 3 / 4), "2025-03-04");

    // 0.25 is an exact tie and goes to the even digit, 0.2. 0.35 is stored slightly below its
    // written value and gives 0.3. Rounding comes before grouping, so 999.96 gains its comma as
    // 1,000.0.
    const std::pair<std::optional<double>, const char*> hours[] = {
        {std::nullopt, "—"},   {0.0, "0.0"},        {1234.56, "1,234.6"},
        {-12.34, "-12.3"},     {999.96, "1,000.0"}, {1234567.0, "1,234,567.0"},
        {0.25, "0.2"},         {0.35, "0.3"},  // correctly rounded from the binary value
        {-1234.5, "-1,234.5"}, {100.0, "100.0"},
    };
    for (const auto& [value, text] : hours) {
        EXPECT_EQ(_fmt_hrs(value), text) << value.value_or(-1);
    }
    // Fractions are cut off towards zero, not rounded: 1234.9 gives 1,234 and -1234.9 gives
    // -1,234.
    EXPECT_EQ(_fmt_int(std::optional<double>(1234.9)), "1,234");
    EXPECT_EQ(_fmt_int(std::optional<double>(-1234.9)), "-1,234");
    EXPECT_EQ(_fmt_int(std::optional<std::int64_t>(12345)), "12,345");
    // The minus sign does not count as a digit, so three digits get no comma.
    EXPECT_EQ(_fmt_int(std::optional<std::int64_t>(-999)), "-999");
    EXPECT_EQ(_fmt_int(std::optional<std::int64_t>()), "—");
    EXPECT_EQ(_fmt_int(std::optional<double>()), "—");
}

TEST(Formats, IntervalPiecesInOrder) {
    auto t = task("1", "x");
    EXPECT_EQ(_interval_str(t), "—");
    t.interval_hrs = 100;
    t.interval_mos = 12;
    EXPECT_EQ(_interval_str(t), "100.0 hrs / 12 mo");
    // A fresh task drops the months set above.
    t = task("1", "x");
    t.interval_hrs = 50;
    t.interval_ldg = 1000;
    EXPECT_EQ(_interval_str(t), "50.0 hrs / 1,000 ldg");
    t = task("1", "x");
    t.interval_yrs = 1;
    EXPECT_EQ(_interval_str(t), "1.0 yrs");
    t.interval_yrs = 0.5;
    t.interval_mos = 0;  // zero pieces are left out
    // The nearest binary value to 1500.05 lies just below it, so it prints as 1,500.0.
    t.interval_hrs = 1500.05;
    EXPECT_EQ(_interval_str(t), "1,500.0 hrs / 0.5 yrs");
    // Years print as many decimals as they need but at least one: 1.0, 0.5, 2.25.
    t.interval_yrs = 2.25;
    t.interval_ldg = 0;
    EXPECT_EQ(_interval_str(t), "1,500.0 hrs / 2.25 yrs");
}

struct StatusCase {
    const char* name;
    models::ImportedTask task;
    // Left empty, hrs or ldg means that the aircraft's clock is unknown, which is different from
    // zero.
    std::optional<double> hrs;
    std::optional<std::int64_t> ldg;
    const char* label;
};

// This helper and the two after it set an interval along with the due point, because a due point
// on its own kind of clock drives the status through that interval.
models::ImportedTask calendar(const char* due) {
    auto t = task("c", "calendar");
    t.interval_mos = 12;
    t.due_date_est = due;
    return t;
}
models::ImportedTask hours(double due) {
    auto t = task("h", "hours");
    t.interval_hrs = 100;
    t.due_hrs = due;
    return t;
}
models::ImportedTask landings(std::int64_t due) {
    auto t = task("l", "landings");
    t.interval_ldg = 500;
    t.due_ldg = due;
    return t;
}

TEST(StatusRule, DriversAndMargins) {
    // Today is 2025-06-15; 90 days on is 2025-09-13.
    auto no_interval_past = task("n", "x");
    // With no interval of any kind the due date is still looked at, and yesterday counts as
    // overdue.
    no_interval_past.due_date_est = "2025-06-14";
    auto flagged = task("f", "x");
    // The stored flag is not consulted: the case below expects CURRENT.
    flagged.is_overdue = true;
    // By hours, 2000 - 1950 leaves 50, which is only due soon, while the date is long past. The
    // more urgent of the two must win.
    auto hours_and_calendar = hours(2000);
    hours_and_calendar.interval_mos = 6;
    hours_and_calendar.due_date_est = "2025-01-01";
    auto hours_interval_without_due = task("h", "x");
    hours_interval_without_due.interval_hrs = 100;
    // Zero is a real due point, not a missing one: 0 - 10 is ten hours past.
    auto zero_due = hours(0);
    auto date_without_calendar_interval = hours(5000);
    date_without_calendar_interval.due_date_est = "2020-01-01";  // ignored: no calendar interval
    // The margins are 90 days, 100 hours and 50 landings, and each includes its end: 50 landings
    // left is DUE SOON and 51 is CURRENT. Exactly nothing left is still DUE SOON; OVERDUE starts
    // below zero. A clock that is unknown or a date that cannot be read gives no urgency.
    const StatusCase cases[] = {
        {"due today", calendar("2025-06-15"), {}, {}, "DUE SOON"},
        {"90 days ahead", calendar("2025-09-13"), {}, {}, "DUE SOON"},
        {"91 days ahead", calendar("2025-09-14"), {}, {}, "CURRENT"},
        {"yesterday", calendar("2025-06-14"), {}, {}, "OVERDUE"},
        {"unreadable date", calendar("soon"), {}, {}, "CURRENT"},
        {"remaining exactly 100 h", hours(1000), 900.0, {}, "DUE SOON"},
        {"remaining 0 h", hours(1000), 1000.0, {}, "DUE SOON"},
        {"past by 0.1 h", hours(1000), 1000.1, {}, "OVERDUE"},
        {"remaining 100.1 h", hours(1000.1), 900.0, {}, "CURRENT"},
        {"no airframe hours", hours(1000), {}, {}, "CURRENT"},
        {"due hours 0 count", zero_due, 10.0, {}, "OVERDUE"},
        {"interval without due", hours_interval_without_due, 10.0, {}, "CURRENT"},
        {"remaining 50 ldg", landings(1050), {}, 1000, "DUE SOON"},
        {"remaining 51 ldg", landings(1051), {}, 1000, "CURRENT"},
        {"past landings", landings(999), {}, 1000, "OVERDUE"},
        {"no interval, date passed", no_interval_past, {}, {}, "OVERDUE"},
        {"no interval, no date, flag set", flagged, {}, {}, "CURRENT"},
        {"overdue wins", hours_and_calendar, 1950.0, {}, "OVERDUE"},
        {"date needs a calendar interval", date_without_calendar_interval, 10.0, {}, "CURRENT"},
    };
    for (const auto& c : cases) {
        const auto s = _task_status_label(c.task, c.hrs, c.ldg, 2025y / 6 / 15);
        EXPECT_EQ(s.label, c.label) << c.name;
        // The colour has to follow the label in every case, so it is derived from the label
        // instead of being listed.
        EXPECT_EQ(s.color, s.label == "OVERDUE" ? RED : s.label == "DUE SOON" ? AMBER : GREEN);
    }
}

TEST(TaskKindRule, StoredKindOrSection) {
    struct Case {
        std::optional<std::string> kind;
        std::optional<std::string> ata;
        const char* expected;
    };
    // The four stored kinds that count are ad, sb, part and task; with any other value, or none,
    // the section decides. Its letter case does not matter. "ADF RECEIVER" gives ad and "LOAD"
    // gives task, so the letters AD count at the start of the section and not at its end.
    const Case cases[] = {
        {"inspection", "AD NOTES", "ad"},  // a stored kind outside the four is ignored
        {"ad", "32 LANDING GEAR", "ad"},
        {"part", "", "part"},
        {"task", "AIRWORTHINESS DIRECTIVES", "task"},
        {std::nullopt, "airworthiness directives", "ad"},
        {std::nullopt, "ADF RECEIVER", "ad"},
        {std::nullopt, "Service Bulletins", "sb"},
        {std::nullopt, "SERVICE LETTERS", "sb"},
        {"AD", "32 LANDING GEAR", "task"},  // stored kinds are compared exactly
        {std::nullopt, std::nullopt, "task"},
        {"", "LOAD", "task"},
    };
    for (const auto& c : cases) {
        auto t = task("1", "x");
        t.task_type = c.kind;
        t.ata_section = c.ata;
        EXPECT_EQ(_get_task_type(t), c.expected)
            << c.kind.value_or("-") << " " << c.ata.value_or("-");
    }
}

// Gives one string per cell, so a comparison also checks the number of columns. An empty cell
// reads as "" and a nested table as "<table>"; only the first block of a cell is looked at.
std::vector<std::string> row_texts(const layout::Table& t, int row) {
    std::vector<std::string> out;
    for (const auto& cell : t.rows[row]) {
        if (cell.content.empty()) {
            out.emplace_back();
        } else if (const auto* p = std::get_if<layout::Paragraph>(&cell.content[0].item)) {
            out.push_back(p->text);
        } else {
            out.emplace_back("<table>");
        }
    }
    return out;
}

TEST(HeaderBlock, ColumnsFollowEnginesAndApu) {
    // The first four numbers are total, overdue, due soon and current, followed by airframe hours
    // and landings.
    HeaderStats stats{10, 2, 3, 5, 4321.25, 3456, "2025-06-15 09:30"};
    auto a = testing::twin_with_apu();
    auto t = _header_block(a, stats);
    EXPECT_NEAR(t.width(), 10.2 * INCH, 1e-9);
    EXPECT_EQ(row_texts(t, 0), (std::vector<std::string>{
                                   "N525HX", "ENG 1", "ENG 2", "APU", "AIRFRAME HRS", "TOTAL LDG",
                                   "TOTAL TASKS", "OVERDUE", "DUE SOON", "CURRENT", "DATE"}));
    // 4321.25 is an exact tie and prints as 4,321.2. The date column takes just the day from the
    // time stamp.
    EXPECT_EQ(row_texts(t, 1),
              (std::vector<std::string>{"<table>", "4,100.5 hrs / 3,300 cyc",
                                        "4,099.0 hrs / 3,298 cyc", "812.4 hrs / 1,900 cyc",
                                        "4,321.2", "3,456", "10", "2", "3", "5", "2025-06-15"}));
    // Column 4 is the first statistic, after identity, two engines and APU. Identity takes 2.1
    // inches and the three clock columns 1.1 each, and the seven statistics share what is left of
    // 10.2.
    EXPECT_NEAR(t.col_widths[4], (10.2 - 2.1 - 3.3) / 7 * INCH, 1e-9);
    // The identity cell holds a table of its own with one line per row, which is why the row above
    // reads "<table>" there.
    const auto& stack = std::get<layout::Table>(t.rows[1][0].content[0].item);
    std::vector<std::string> lines;
    for (int r = 0; r < int(stack.rows.size()); ++r) {
        lines.push_back(row_texts(stack, r)[0]);
    }
    EXPECT_EQ(lines,
              (std::vector<std::string>{"Cessna  Citation CJ3  2008", "S/N  525B-0123",
                                        "ENG 1  PCE-DD0101", "ENG 2  PCE-DD0102", "APU  APU-77"}));

    // One engine: "ENGINE" column, "ENG" line; count 0 reads as 1; at most four engines.
    ReportAircraft single;
    single.tail_number = "N1";
    single.engine_count = 0;
    single.eng1_serial = "E-1";
    single.eng1_total_time = 10;
    single.eng2_total_time = 99;  // beyond the engine count: not shown
    t = _header_block(single, HeaderStats{});
    EXPECT_EQ(row_texts(t, 0)[1], "ENGINE");
    // Hours without cycles still print, with a dash for the missing figure.
    EXPECT_EQ(row_texts(t, 1)[1], "10.0 hrs / — cyc");
    EXPECT_EQ(row_texts(t, 1)[2], "—");  // absent airframe hours
    // One identity column, one engine and seven statistics.
    EXPECT_EQ(t.col_widths.size(), 9u);
    const auto& one = std::get<layout::Table>(t.rows[1][0].content[0].item);
    EXPECT_EQ(row_texts(one, 0)[0], "ENG  E-1");

    ReportAircraft six = testing::twin_with_apu();
    six.engine_count = 6;
    six.eng3_total_time = six.eng4_total_time = 1;
    t = _header_block(six, HeaderStats{});
    EXPECT_EQ(t.col_widths.size(), 1u + 5u + 7u);  // four engines and the APU
    // Five clock columns take 5.5 inches, so 10.2 - 2.1 - 5.5 leaves 2.6 for the seven statistics.
    EXPECT_NEAR(t.col_widths.back(), 2.6 / 7 * INCH, 1e-9);

    // No identity lines leave the cell empty.
    ReportAircraft bare;
    bare.tail_number = "N0";
    t = _header_block(bare, HeaderStats{});
    EXPECT_TRUE(t.rows[1][0].content.empty());
}

TEST(PageFrame, BannerAndFooterPositions) {
    std::vector<layout::DrawOp> ops;
    layout::Canvas canvas(ops);
    auto a = testing::twin_with_apu();
    a.year.reset();
    // 792 by 612 points is a landscape Letter page; the last two numbers are the page and the page
    // count.
    _header_footer(canvas, layout::PageInfo{792, 612, 3, 5}, "MAINTENANCE STATUS REPORT", a,
                   "2025-06-15 09:30");
    layout::LaidOutDocument d;
    // The page gets a copy of the operations, so this has to come after the drawing.
    d.pages.push_back({ops});
    const auto* brand = d.find_text("HANGRIX");
    ASSERT_NE(brand, nullptr);
    // 28.8 points is the 0.4 inch side margin; 792 less two of them is the 10.2 inch width of the
    // header block.
    EXPECT_NEAR(brand->x, 28.8, 1e-9);
    EXPECT_NEAR(brand->y, 612 - 0.48 * INCH, 1e-9);
    const auto* tail = d.find_text("N525HX");
    // Tail number and model line are set flush right, so the end of the text is checked and not
    // its start.
    EXPECT_NEAR(tail->x + tail->width, 792 - 28.8, 1e-9);
    const auto* model = d.find_text("Cessna Citation CJ3");  // no year, no gap
    ASSERT_NE(model, nullptr);
    EXPECT_NEAR(model->x + model->width, 792 - 28.8, 1e-9);
    const auto* page = d.find_text("Page 3 of 5");
    ASSERT_NE(page, nullptr);
    EXPECT_NEAR(page->y, 0.14 * INCH, 1e-9);
    EXPECT_NE(d.find_text("Generated: 2025-06-15 09:30  |  Hangrix Maintenance Tracking"), nullptr);
    // The banner must be the first operation, because whatever is drawn later lies on top of it.
    // Its 54 points are 0.75 inch.
    const auto& banner = std::get<layout::FillRect>(ops[0]);
    EXPECT_NEAR(banner.y, 612 - 54, 1e-9);
    EXPECT_NEAR(banner.height, 54, 1e-9);
    EXPECT_EQ(banner.color, NAVY);
}

}  // namespace
}  // namespace hangrix::reports

namespace hangrix::reports {
namespace {

TEST(RemainingValues, MeasuredFromTheDuePointAndTheCurrentClock) {
    models::ImportedTask t;
    // These values differ from what the due points give at the later clocks, -100.0 and -56, so
    // the checks can tell a stored value from a computed one.
    t.remaining_hrs = 78.3;  // stored at import, when the clocks stood lower
    t.remaining_ldg = 40;
    EXPECT_EQ(live_remaining_hrs(t, 4321.7), 78.3);  // no due point: the stored value
    EXPECT_EQ(live_remaining_ldg(t, 3456), 40);
    t.due_hrs = 4400.0;
    t.due_ldg = 3400;
    // 4400.0 - 4321.7 is not exact in binary, and the comparison here allows no tolerance.
    EXPECT_EQ(live_remaining_hrs(t, 4321.7), 78.3);  // rounded, not 78.30000000000018
    EXPECT_EQ(live_remaining_hrs(t, 4500.0), -100.0);
    EXPECT_EQ(live_remaining_ldg(t, 3456), -56);
    // Once there is a due point, the stored value is not used as a substitute for a missing clock.
    EXPECT_EQ(live_remaining_hrs(t, std::nullopt), std::nullopt);  // nothing to measure from
    EXPECT_EQ(live_remaining_ldg(t, std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace hangrix::reports

namespace hangrix::reports {
namespace {

TEST(HeaderBlock, FiguresOfFourEnginesAndAnApuShrinkRatherThanBreak) {
    ReportAircraft a = testing::twin_with_apu();
    a.engine_count = 4;
    a.eng3_total_time = a.eng4_total_time = 12345.6;
    a.eng3_cycles = a.eng4_cycles = 23456;
    // Long figures on purpose: with four engines and an APU each statistic column is only 2.6 / 7
    // inch wide, about 27 points.
    HeaderStats stats{12345, 1234, 2345, 8766, 12345.6, 234567, "2025-06-15 09:30"};
    layout::Document doc;
    doc.page = landscape_page();
    doc.add(_header_block(a, stats));
    const auto laid = doc.layout();
    std::vector<std::string> texts;
    // The header block is the only block added, so its placement is the first, and its box bounds
    // every text on the page.
    const auto& placed = laid.placements.at(0);
    for (const auto* t : laid.texts(1)) {
        texts.push_back(t->text);
        EXPECT_GE(t->x, placed.x - 1e-6) << t->text;
        EXPECT_LE(t->x + t->width, placed.x + placed.width + 1e-6) << t->text;
    }
    // The heading words are looked for one by one because they may wrap at spaces. The figures
    // have to be found in one piece.
    for (const char* whole : {"12,345.6", "234,567", "OVERDUE", "AIRFRAME", "HRS", "TOTAL", "TASKS",
                              "12345", "CURRENT", "2025-06-15"}) {
        EXPECT_NE(std::find(texts.begin(), texts.end(), whole), texts.end())
            << whole << " in " << ::testing::PrintToString(texts);
    }
    // Each number keeps its cell: the statistics are one line each.
    for (const auto& t : texts) {
        // "12," and "OVE" are what would be left on a line if a figure or a heading were broken
        // inside.
        EXPECT_NE(t, "12,") << t;
        EXPECT_NE(t, "OVE") << t;
    }
    // A figure that cannot fit its column prints smaller than the others.
    EXPECT_LT(laid.find_text("234,567")->size, 9);
}

TEST(WrapTextSeparators, IdentifiersBreakOnlyAfterTheirSeparators) {
    using layout::wrap_text;
    // Hyphens end a line and stay on it. The slash in the last piece is left alone because
    // "0042/REV-B" fits in 60 points as a whole.
    EXPECT_EQ(wrap_text("PART-NUMBER-0042/REV-B", Font::Helvetica, 10, 60),
              (std::vector<std::string>{"PART-", "NUMBER-", "0042/REV-B"}));
    // A word that fits no line goes to a line of its own before it is broken.
    EXPECT_EQ(wrap_text("AMM 32-11-00-200-801", Font::Helvetica, 10, 70),
              (std::vector<std::string>{"AMM", "32-11-00-200-", "801"}));
    // Only a piece without separators that is wider than the line is broken between characters.
    EXPECT_EQ(wrap_text("WWWWWWW", Font::Helvetica, 10, 30),
              (std::vector<std::string>{"WWW", "WWW", "W"}));
    // At size 9 the figure is about 35 points wide. It must shrink until its width is exactly the
    // 20 points available, which is a size of about 5.1.
    EXPECT_NEAR(layout::fitting_size("12,345.6", Font::HelveticaBold, 9, 20, 4) *
                    layout::text_width("12,345.6", Font::HelveticaBold, 1),
                20, 1e-6);
    // With spaces the text can wrap, and its widest word, "345", fits in 20 points at size 9, so
    // nothing shrinks.
    EXPECT_EQ(layout::fitting_size("12 345 6", Font::HelveticaBold, 9, 20, 4), 9);
}

TEST(PageFrame, ALongTitleKeepsLeftOfTheModelLine) {
    const auto a = testing::twin_with_apu();
    // One piece is the plain title, three is a list with several windows, and twelve is far longer
    // than one line can hold.
    for (int pieces : {1, 3, 12}) {
        std::string title = "MAINTENANCE DUE LIST  \u00B7  Due on or before 2025-12-31";
        for (int i = 1; i < pieces; ++i) {
            title += "  |  Within 1,000 hrs  (current: 4,321.2 hrs)";
        }
        std::vector<layout::DrawOp> ops;
        layout::Canvas canvas(ops);
        _header_footer(canvas, layout::PageInfo{792, 612, 1, 1}, title, a, "2025-06-15 09:30");
        layout::LaidOutDocument d;
        d.pages.push_back({ops});
        const auto* model = d.find_text("2008 Cessna Citation CJ3");
        ASSERT_NE(model, nullptr);
        std::string shown;
        for (const auto* t : d.texts(1)) {
            // Title and model line share this colour, so the model line is left out by its pointer
            // and what remains is the title.
            if (t->color == LIGHT_BLUE && t != model) {
                EXPECT_LT(t->x + t->width, model->x) << t->text;
                // The title may shrink to make room, but not below 7 points.
                EXPECT_GE(t->size, 7) << t->text;
                EXPECT_GT(t->y, 612 - 0.75 * INCH) << t->text;  // inside the banner
                shown += t->text + " ";
            }
        }
        // However much of a long title is left out, its beginning has to be shown. This also fails
        // when no title was drawn, since rfind then finds nothing.
        EXPECT_EQ(shown.rfind("MAINTENANCE DUE LIST", 0), 0u) << shown;
    }
}

}  // namespace
}  // namespace hangrix::reports
