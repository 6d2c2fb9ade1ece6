/*
 * Checks three rules for imported tasks: which kind a task is, whether it is overdue, and how it
 * looks as a JSON view. The builders fill only the fields that the rule under test reads. The
 * overdue rule is first tested with the current hours and landings passed in directly, then
 * through the view, which takes them from the aircraft according to the task's time source. The
 * day is fixed, so the results do not depend on when the tests run.
 */
#include "app/rules/tasks.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace hangrix::rules {
namespace {

using namespace std::chrono;
using models::Aircraft;
using models::ImportedTask;

// A due date equal to this day is not yet overdue; 2024-06-14 is.
constexpr Date TODAY{2024y / 6 / 15};

// All three inputs can be null, so a row can tell an unset value from empty text or from false.
ImportedTask kind(models::Text task_type, models::Text section, models::Bool is_part) {
    ImportedTask t;
    t.task_type = std::move(task_type);
    t.ata_section = std::move(section);
    t.is_part = is_part;
    return t;
}

// The order of precedence matters. A stored kind beats the section, so "sb" stays "sb" under a
// directives heading, while empty text counts as unset. The section is matched in any letter case
// and beats the part flag: "Service Letters" with the flag set is still "sb". The flag only
// separates "part" from "task" when the section settles nothing.
TEST(TaskType, StoredKindThenSectionThenPartFlag) {
    struct Case {
        ImportedTask task;
        const char* want;
    };
    const Case cases[] = {
        {kind("sb", "AIRWORTHINESS DIRECTIVES", std::nullopt), "sb"},
        {kind("Custom", std::nullopt, true), "Custom"},  // any stored text wins unchanged
        {kind("", "Airworthiness Directives", std::nullopt), "ad"},
        {kind(std::nullopt, "ADDITIONAL INSPECTIONS", std::nullopt), "ad"},
        {kind(std::nullopt, "ad 2024-05-01", std::nullopt), "ad"},
        {kind(std::nullopt, "Service Letters", true), "sb"},
        {kind(std::nullopt, "MANDATORY SERVICE BULLETINS", false), "sb"},
        {kind(std::nullopt, "05 TIME LIMITS", true), "part"},
        {kind(std::nullopt, "05 TIME LIMITS", false), "task"},
        {kind(std::nullopt, std::nullopt, std::nullopt), "task"},
        {kind(std::nullopt, "LOAD ADJUSTMENT", std::nullopt), "task"},  // AD only at the start
    };
    for (const auto& c : cases)
        EXPECT_EQ(get_task_type(c.task), c.want) << c.task.ata_section.value_or("<null>");
}

// An empty hours or landings, written {} in the rows, means that the current reading is unknown,
// which is not the same as a reading of 0.
struct OverdueCase {
    const char* name;
    ImportedTask task;
    std::optional<double> hours;
    std::optional<std::int64_t> landings;
    bool want;
};

// Months and years feed the same date driver: either one above zero makes the due date count. With
// both null or both zero, a date a year in the past is not overdue.
ImportedTask calendar(models::Int mos, models::Real yrs, const char* due) {
    ImportedTask t;
    t.interval_mos = mos;
    t.interval_yrs = yrs;
    t.due_date_est = due;
    return t;
}

// The interval may be null so that a row can hold a due figure with no interval behind it: 5000
// hours against a due of 1000 is then not overdue.
ImportedTask hourly(models::Real interval, double due) {
    ImportedTask t;
    t.interval_hrs = interval;
    t.due_hrs = due;
    return t;
}

ImportedTask by_landings(models::Int interval, std::int64_t due) {
    ImportedTask t;
    t.interval_ldg = interval;
    t.due_ldg = due;
    return t;
}

// The comparison is strict: 1000.0 hours against a due of 1000 is not overdue, 1000.1 is. Zero is
// a real value for due and current figures, so a due of -1 at 0 hours is overdue, but a zero
// interval switches its driver off.
TEST(TaskOverdue, EachDriverCountsOnlyWithItsInterval) {
    const OverdueCase cases[] = {
        {"monthly, due yesterday", calendar(12, std::nullopt, "2024-06-14"), {}, {}, true},
        {"monthly, due today", calendar(12, std::nullopt, "2024-06-15"), {}, {}, false},
        {"yearly, due yesterday", calendar(std::nullopt, 2, "2024-06-14"), {}, {}, true},
        {"no interval, due a year ago",
         calendar(std::nullopt, std::nullopt, "2023-06-15"),
         {},
         {},
         false},
        {"zero intervals, due a year ago", calendar(0, 0.0, "2023-06-15"), {}, {}, false},
        {"hours equal", hourly(100, 1000), 1000.0, {}, false},
        {"hours past", hourly(100, 1000), 1000.1, {}, true},
        {"hours unknown", hourly(100, 1000), {}, {}, false},
        {"due hours 0 is known", hourly(100, 0), 5.0, {}, true},
        {"current hours 0 is known", hourly(100, -1), 0.0, {}, true},
        {"no hours interval", hourly(std::nullopt, 1000), 5000.0, {}, false},
        {"landings equal", by_landings(500, 2000), {}, 2000, false},
        {"landings past", by_landings(500, 2000), {}, 2001, true},
        {"landings unknown", by_landings(500, 2000), {}, {}, false},
        {"zero landings interval", by_landings(0, 2000), {}, 9000, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_task_overdue(c.task, TODAY, c.hours, c.landings), c.want) << c.name;
}

// Engine 1 is far behind the airframe (900 hours against 5000, 800 cycles against 4000), so a due
// figure between the two gives a different answer for each clock.
Aircraft twin() {
    Aircraft a;
    a.id = 7;
    a.total_time = 5000;
    a.total_landings = 4000;
    a.eng1_total_time = 900;
    a.eng1_cycles = 800;
    return a;
}

// On TODAY this task is not overdue for twin(): 5000.5 due hours lie just above 5000, and the due
// date is months ahead. The stored flag says the opposite, so a view that merely copied it would
// be caught.
ImportedTask stored_task() {
    ImportedTask t;
    t.id = 42;
    t.aircraft_id = 7;
    t.task_no = "24-10-01";
    t.description = "Engine oil change";
    t.ata_section = "ENGINE";
    t.is_part = false;
    t.is_mandatory = true;
    t.last_done_date = "2024-01-05";
    t.last_done_hrs = 4900.5;
    t.interval_hrs = 100;
    t.interval_mos = 12;
    t.due_date_est = "2025-01-31";
    t.due_hrs = 5000.5;
    t.remaining_hrs = 123.4;  // stored, not recomputed
    t.is_overdue = true;      // stale snapshot
    return t;
}

// The whole object is compared, so a missing or additional key fails as well as a wrong value, and
// unset fields must appear as null. Two entries are filled in although the record leaves them
// unset: task_type becomes "task" and time_source becomes "airframe".
TEST(TaskView, HasEveryKeyWithStoredValuesAndFreshOverdue) {
    const Aircraft a = twin();
    const nlohmann::json v = _task_to_dict(stored_task(), &a, 3, TODAY);
    const nlohmann::json want = {
        {"id", 42},
        {"aircraft_id", 7},
        {"task_no", "24-10-01"},
        {"description", "Engine oil change"},
        {"ata_section", "ENGINE"},
        {"position", nullptr},
        {"part_number", nullptr},
        {"part_serial", nullptr},
        {"task_type", "task"},
        {"is_part", false},
        {"is_mandatory", true},
        {"is_on_condition", nullptr},
        {"last_done_date", "2024-01-05"},
        {"last_done_hrs", 4900.5},
        {"last_done_ldg", nullptr},
        {"interval_hrs", 100.0},
        {"interval_mos", 12},
        {"interval_yrs", nullptr},
        {"interval_ldg", nullptr},
        {"due_date_est", "2025-01-31"},
        {"due_hrs", 5000.5},
        {"due_ldg", nullptr},
        {"remaining_hrs", 123.4},
        {"remaining_ldg", nullptr},
        {"is_overdue", false},
        {"child_count", 3},
        {"time_source", "airframe"},
    };
    EXPECT_EQ(v, want) << v.dump();
}

// A due of 950 is overdue by the airframe's 5000 hours but not by engine 1's 900, so the first
// check fails if the wrong clock is read. Moving engine 1 to 950.1 then flips the result.
TEST(TaskView, OverdueUsesTheClocksOfTheTasksOwnTimeSource) {
    Aircraft a = twin();
    ImportedTask t = stored_task();
    t.time_source = "eng1";
    t.due_hrs = 950;  // far below airframe hours, above engine 1's
    EXPECT_FALSE(_task_to_dict(t, &a, 0, TODAY)["is_overdue"]);
    a.eng1_total_time = 950.1;
    EXPECT_TRUE(_task_to_dict(t, &a, 0, TODAY)["is_overdue"]);

    // The hours driver is overdue by now (950.1 against 950) and would mask the landings result,
    // so its interval is removed first.
    t.interval_hrs = std::nullopt;
    t.interval_ldg = 100;
    t.due_ldg = 850;  // engine 1 cycles 800, airframe landings 4000
    EXPECT_FALSE(_task_to_dict(t, &a, 0, TODAY)["is_overdue"]);
    a.eng1_cycles = 851;
    EXPECT_TRUE(_task_to_dict(t, &a, 0, TODAY)["is_overdue"]);
    EXPECT_EQ(_task_to_dict(t, &a, 0, TODAY)["time_source"], "eng1");
}

// A due of 1 hour would be overdue for twin(), so the false result shows that the hours driver is
// skipped when there is no aircraft. The past date then counts through the 12-month interval set
// in stored_task().
TEST(TaskView, MissingAircraftLeavesOnlyTheCalendar) {
    ImportedTask t = stored_task();
    t.due_hrs = 1;
    EXPECT_FALSE(_task_to_dict(t, nullptr, 0, TODAY)["is_overdue"]);
    t.due_date_est = "2024-06-01";
    EXPECT_TRUE(_task_to_dict(t, nullptr, 0, TODAY)["is_overdue"]);
}

TEST(TaskView, UnsetDatesAreNull) {
    ImportedTask t = stored_task();
    t.last_done_date = "";
    t.due_date_est = std::nullopt;
    const Aircraft a = twin();
    // Being const, v cannot gain a key through operator[]. On a non-const object a missing key
    // would be inserted as null, and the checks below would pass without the view having written
    // it.
    const nlohmann::json v = _task_to_dict(t, &a, 0, TODAY);
    EXPECT_TRUE(v["last_done_date"].is_null());
    EXPECT_TRUE(v["due_date_est"].is_null());
}

}  // namespace
}  // namespace hangrix::rules
