/*
 * Checks which tasks the due list selects, how it orders and groups them, and how it words its
 * window. Most tests build tasks with due_hours() or due_date(), pass them through run(), and
 * compare the flattened Listed that listed() reads out of the document's blocks. The clocks are
 * fixed at 1,200 hours, 3,000 landings and 2025-06-15, so each due point has a known distance. The
 * last test goes on to the PDF itself.
 */
#include <gtest/gtest.h>

#include "reports/frame.hpp"
#include "tests/reports/fixtures.hpp"
#include "tests/support/pdf_probe.hpp"

namespace hangrix::reports {
namespace {

using namespace std::chrono_literals;
using testing::task;

struct Listed {
    std::vector<std::string> sections;
    std::vector<std::string> rows;  // "description STATUS" in printed order
    std::string window;
    // The seven statistics of the header block, in printed order; index 2 is the total and index 3
    // the overdue count.
    std::vector<std::string> header_values;
};

// Walks the blocks in printed order and relies on the header block being the first table. The
// vectors therefore keep the order a reader would see.
Listed listed(const layout::Document& doc) {
    Listed out;
    for (const auto& b : doc.story) {
        if (const auto* p = std::get_if<layout::Paragraph>(&b.item)) {
            // rfind with position 0 is a "starts with" test. The prefix is 8 characters long,
            // which is what substr(8) cuts off.
            if (p->text.rfind("Window: ", 0) == 0) {
                out.window = p->text.substr(8);
            } else {
                // Every other top-level paragraph lands here, so the "No maintenance items"
                // message shows up as a section too.
                out.sections.push_back(p->text);
            }
        } else if (const auto* t = std::get_if<layout::Table>(&b.item)) {
            // An empty cell reads as an empty string; a cell that starts with something other than
            // a paragraph makes std::get throw and fails the test.
            auto text = [&](int r, int c) {
                const auto& content = t->rows[r][c].content;
                return content.empty() ? std::string()
                                       : std::get<layout::Paragraph>(content[0].item).text;
            };
            // Still being empty marks the first table, the header block, which is read once and
            // then skipped as a task list.
            if (out.header_values.empty()) {
                // Counted from the right because the engine and APU columns vary. A twin with APU
                // has 11 columns, so c runs from 4 to 10.
                for (int c = int(t->col_widths.size()) - 7; c < int(t->col_widths.size()); ++c) {
                    out.header_values.push_back(text(1, c));
                }
                continue;
            }
            // Row 0 holds the column headings. Tables without exactly 12 columns are not task
            // lists and add nothing.
            for (int r = 1; r < int(t->rows.size()) && t->col_widths.size() == 12; ++r) {
                // The description without the task number that leads it.
                std::string described = text(r, 1);
                // The separator is four bytes in UTF-8, as the middle dot takes two. In "past ·
                // past" it is found at 4, and substr(8) leaves "past".
                if (const auto dot = described.find(" \u00B7 "); dot != std::string::npos) {
                    described = described.substr(dot + 4);
                }
                out.rows.push_back(described + " " + text(r, 11));
            }
        }
    }
    return out;
}

// Round clocks make the distances easy to read: a task due at 1250 has 50 hours left.
ReportAircraft at_1200() {
    ReportAircraft a = testing::twin_with_apu();
    a.total_time = 1200.0;
    a.total_landings = 3000;
    return a;
}

// The name serves as both task number and description. Without the interval the due hours can
// still put a task inside a window, but no longer drive its status.
models::ImportedTask due_hours(const char* name, double due, bool with_interval = true) {
    auto t = task(name, name, "05 TIME LIMITS");
    if (with_interval) {
        t.interval_hrs = 600;
    }
    t.due_hrs = due;
    return t;
}

models::ImportedTask due_date(const char* name, const char* date) {
    auto t = task(name, name, "05 TIME LIMITS");
    // The calendar interval is what makes the due date count towards the status.
    t.interval_mos = 24;
    t.due_date_est = date;
    return t;
}

Listed run(const std::vector<models::ImportedTask>& tasks,
           std::optional<std::chrono::year_month_day> before, std::optional<double> hrs,
           std::optional<std::int64_t> ldg, ReportAircraft a = at_1200()) {
    return listed(_due_list_document(a, tasks, before, hrs, ldg, testing::fixed_time()));
}

TEST(DueList, WithoutAWindowOnlyOverdueItems) {
    // 1100 is 100 hours past. 1250 is due soon but not overdue, so it stays out when no window is
    // given.
    const std::vector<models::ImportedTask> tasks = {
        due_hours("past", 1100), due_hours("soon", 1250), due_date("later", "2026-06-01")};
    const auto l = run(tasks, {}, {}, {});
    EXPECT_EQ(l.window, "All overdue items");
    EXPECT_EQ(l.rows, (std::vector<std::string>{"past OVERDUE"}));
    EXPECT_EQ(l.sections, (std::vector<std::string>{"MAINTENANCE TASKS"}));
}

TEST(DueList, WindowsSelectByDuePointsAlone) {
    auto no_interval = due_hours("no hours interval", 1240, false);
    const std::vector<models::ImportedTask> tasks = {
        due_hours("at 1250.0", 1250.0), due_hours("at 1250.1", 1250.1), no_interval,
        due_date("on the cut-off", "2025-07-31"), due_date("after the cut-off", "2025-08-01")};
    // The window ends at 1200 + 50 = 1250 and includes that point, so 1250.1 is out. The task at
    // 1240 is selected although its status is CURRENT.
    auto l = run(tasks, {}, 50.0, {});
    EXPECT_EQ(l.window, "Within 50 hrs  (current: 1,200.0 hrs)");
    EXPECT_EQ(l.rows,
              (std::vector<std::string>{"at 1250.0 DUE SOON", "no hours interval CURRENT"}));

    // The cut-off date; the two dated tasks are due soon by the calendar, one stays outside.
    l = run(tasks, 2025y / 7 / 31, {}, {});
    EXPECT_EQ(l.window, "Due on or before 2025-07-31");
    // The tasks with only due hours are absent, since no hours window was given and none is
    // overdue.
    EXPECT_EQ(l.rows, (std::vector<std::string>{"on the cut-off DUE SOON"}));

    // Landings, and all three pieces joined.
    auto ldg = task("ldg", "ldg", "05");
    ldg.due_ldg = 3999;
    // 3999 lies within 3000 + 1000. The task has no due date or hours, so matching one window is
    // enough. 12345.5 prints as 12,346 and 2.5 below as 2, because halves round to the even
    // number.
    l = run({ldg}, 2025y / 1 / 1, 12345.5, 1000);
    EXPECT_EQ(l.window,
              "Due on or before 2025-01-01  |  Within 12,346 hrs  (current: 1,200.0 hrs)  |  "
              "Within 1,000 landings  (current: 3,000 ldg)");
    EXPECT_EQ(l.rows, (std::vector<std::string>{"ldg CURRENT"}));
    EXPECT_EQ(run({}, {}, 2.5, {}).window, "Within 2 hrs  (current: 1,200.0 hrs)");
}

TEST(DueList, ZeroCurrentHoursApplyTheWindowButDoNotNameIt) {
    ReportAircraft fresh = at_1200();
    fresh.total_time = 0.0;
    const std::vector<models::ImportedTask> tasks = {due_hours("at 100", 100, false),
                                                     due_hours("at 101", 101, false)};
    const auto l = run(tasks, {}, 100.0, {}, fresh);
    EXPECT_EQ(l.window, "All overdue items");
    // The window reaches from 0 to 100 and includes its end, although the text above reads as if
    // there were none.
    EXPECT_EQ(l.rows, (std::vector<std::string>{"at 100 CURRENT"}));
    // A zero window is applied too.
    EXPECT_EQ(run({due_hours("at 1200", 1200, false)}, {}, 0.0, {}).rows,
              (std::vector<std::string>{"at 1200 CURRENT"}));
}

TEST(DueList, OrderedByUrgencyThenDateThenHours) {
    auto soon_undated_low = due_hours("soon undated 1210", 1210);
    auto soon_undated_zero = task("soon undated 0", "soon undated 0", "05");
    soon_undated_zero.interval_mos = 6;
    soon_undated_zero.due_date_est = "2025-08-01";  // dated: sorts among the dated ones
    auto soon_zero_hours = due_hours("soon zero hours", 0);
    // With an hours interval, due hours of 0 would make this task 1,200 hours overdue. It has 10
    // landings left instead.
    soon_zero_hours.interval_hrs.reset();
    soon_zero_hours.interval_ldg = 100;
    soon_zero_hours.due_ldg = 3010;  // due soon by landings; due hours 0 sorts as absent
    auto overdue_late = due_date("overdue late", "2025-06-01");
    auto overdue_early = due_date("overdue early", "2025-01-01");
    auto soon_early = due_date("soon early", "2025-07-01");
    auto current_a = due_hours("current a", 1500);
    auto current_b = due_hours("current b", 1500);
    // Shuffled on purpose, except that "current a" comes before "current b": the two tie on every
    // sort key and must keep their input order.
    const std::vector<models::ImportedTask> tasks = {
        current_a,  soon_zero_hours, overdue_late,      soon_undated_low,
        soon_early, current_b,       soon_undated_zero, overdue_early};
    // The windows reach 2025-12-31, 2,200 hours and 4,000 landings, wide enough to take in all
    // eight tasks.
    const auto l = run(tasks, 2025y / 12 / 31, 1000.0, 1000);
    EXPECT_EQ(l.rows, (std::vector<std::string>{
                          "overdue early OVERDUE", "overdue late OVERDUE", "soon early DUE SOON",
                          "soon undated 0 DUE SOON", "soon undated 1210 DUE SOON",
                          "soon zero hours DUE SOON", "current a CURRENT", "current b CURRENT"}));
}

TEST(DueList, NothingSelectedAndKindsOutsideTheSections) {
    auto l = run({due_date("later", "2026-06-01")}, {}, {}, {});
    EXPECT_TRUE(l.rows.empty());
    EXPECT_EQ(
        l.sections,
        (std::vector<std::string>{"No maintenance items are due within the specified window."}));
    EXPECT_EQ(l.header_values[2], "0");  // total

    auto part_kind = due_hours("part kind", 1100);
    part_kind.task_type = "part";
    auto ad = due_hours("ad item", 1100);
    // task() leaves the stored kind unset, so the section decides that this is a directive.
    ad.ata_section = "AD NOTES";
    auto sb = due_hours("sb item", 1100);
    sb.ata_section = "SERVICE BULLETINS";
    // The bulletin is passed first but printed second: the sections have a fixed order.
    l = run({sb, part_kind, ad}, {}, {}, {});
    EXPECT_EQ(l.sections, (std::vector<std::string>{"AIRWORTHINESS DIRECTIVES",
                                                    "SERVICE BULLETINS & LETTERS"}));
    EXPECT_EQ(l.rows, (std::vector<std::string>{"ad item OVERDUE", "sb item OVERDUE"}));
    EXPECT_EQ(l.header_values[2], "3");  // the "part" kind still counts
    EXPECT_EQ(l.header_values[3], "3");
}

TEST(DueList, PdfCarriesWindowTitleAndMgrayGrid) {
    const std::vector<models::ImportedTask> tasks = {due_hours("Gear retract test", 1100),
                                                     due_hours("Cabin filter", 1250)};
    const auto doc = _due_list_document(at_1200(), tasks, {}, 100.0, {}, testing::fixed_time());
    // Picks the task table by its position in the story, so adding or removing a block ahead of it
    // means changing this index.
    const auto& table = std::get<layout::Table>(doc.story[6].item);
    EXPECT_EQ(table.lines[0].color, MGRAY);
    EXPECT_EQ(table.lines[0].kind, layout::LineKind::Grid);

    const std::string pdf = doc.to_pdf();
    testsupport::keep_for_inspection(pdf, "due_list");
    // The file has to pass qpdf before the probe reads it.
    ASSERT_TRUE(testsupport::qpdf_check(pdf));
    testsupport::PdfProbe probe(pdf);
    ASSERT_EQ(probe.pages(), 1);
    const std::string text = probe.text(1);
    // The text read back has single spaces where the title and window were laid out with double
    // ones.
    EXPECT_NE(text.find("MAINTENANCE DUE LIST · Within 100 hrs (current: 1,200.0 hrs)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Window: Within 100 hrs (current: 1,200.0 hrs)"), std::string::npos);
    // The overdue task is printed ahead of the one due soon.
    EXPECT_LT(text.find("Gear retract test"), text.find("Cabin filter"));
    EXPECT_NE(text.find("Page 1 of 1"), std::string::npos);
}

}  // namespace
}  // namespace hangrix::reports
