/*
 * Checks the life cycle of a compliance record: whether the record is valid, whether a piece of
 * work may be recorded on it, what recording changes, and how urgent the next due point is.
 * compliance_error is the gate to pass before record_compliance, which writes the work into the
 * record and derives the next due points from its intervals. compliance_due then measures those
 * points against the current hours, landings and date. A record without intervals is a one-time
 * item and ends as complied; one with an interval becomes recurring.
 */
#include "app/rules/compliance.hpp"

#include <gtest/gtest.h>

namespace hangrix::rules {
namespace {

using namespace std::chrono;
using models::ComplianceRecord;

// The current date is an argument of the rules, so a fixed one keeps the day counts below stable.
constexpr Date TODAY{2024y / 6 / 15};

// Builds an open item with the required fields filled in. The arguments alone decide whether it
// repeats: with none given it is a one-time item.
ComplianceRecord ad(models::Real hrs = {}, models::Int ldg = {}, models::Int mos = {}) {
    ComplianceRecord r;
    r.id = 1;
    r.aircraft_id = 3;
    r.kind = "ad";
    r.number = "2024-01-05";
    r.status = "open";
    r.interval_hrs = hrs;
    r.interval_ldg = ldg;
    r.interval_mos = mos;
    return r;
}

TEST(ComplianceRules, RecurringNextDueByEachInterval) {
    struct Case {
        models::Real hrs;
        models::Int ldg;
        models::Int mos;
        Date done;
        std::optional<double> at_hrs;
        std::optional<std::int64_t> at_ldg;
        models::Text due_date;
        models::Real due_hrs;
        models::Int due_ldg;
    };
    // A due point is the value at the work plus the interval: 1234.56 + 100 = 1334.56, stored as
    // 1334.6, and 2000 + 500 = 2500 landings. A driver without an interval must stay unset.
    // Calendar due dates keep the day of the work and do not move to the month's end unless the
    // month is too short.
    const Case cases[] = {
        // Months: the same day, or the month's last day when the month is shorter.
        {{}, {}, 12, 2024y / 1 / 15, {}, {}, "2025-01-15", {}, {}},
        {{}, {}, 1, 2024y / 1 / 31, {}, {}, "2024-02-29", {}, {}},
        {{}, {}, 11, 2024y / 3 / 31, {}, {}, "2025-02-28", {}, {}},
        // Hours to the tenth, landings as whole counts.
        {100.0, {}, {}, 2024y / 1 / 15, 1234.56, {}, {}, 1334.6, {}},
        {{}, 500, {}, 2024y / 1 / 15, {}, 2000, {}, {}, 2500},
        // Every interval at once: each driver has its own next due point.
        {50.0, 100, 6, 2024y / 1 / 15, 900.0, 1500, "2024-07-15", 950.0, 1600},
    };
    for (const auto& c : cases) {
        auto r = ad(c.hrs, c.ldg, c.mos);
        const Compliance work{c.done, c.at_hrs, c.at_ldg, std::string("Inspected per para (g)")};
        // ASSERT stops the test here, since recording work that was refused would make the checks
        // below meaningless.
        ASSERT_EQ(compliance_error(r, work), std::nullopt);
        record_compliance(r, work);
        EXPECT_EQ(r.status, "recurring");
        EXPECT_EQ(r.due_date, c.due_date) << format_date(c.done);
        EXPECT_EQ(r.due_hrs, c.due_hrs);
        EXPECT_EQ(r.due_ldg, c.due_ldg);
        EXPECT_EQ(r.complied_date, format_date(c.done));
        EXPECT_EQ(r.method, "Inspected per para (g)");
    }
}

TEST(ComplianceRules, OneTimeItemIsCompliedAndHasNoNextDue) {
    auto r = ad();
    r.due_date = "2024-07-01";  // the compliance deadline
    // The positional values are date, hours, landings, method, sign-off id and event id. The old
    // deadline must be cleared, or the finished item would go on showing as due.
    record_compliance(r, {2024y / 6 / 1, 1000.0, 2000, std::nullopt, 7, 9});
    EXPECT_EQ(r.status, "complied");
    EXPECT_EQ(r.due_date, std::nullopt);
    EXPECT_EQ(r.signoff_id, 7);
    EXPECT_EQ(r.event_id, 9);
    // A complied item has no status at all, which differs from being current.
    EXPECT_EQ(compliance_due(r, 1000.0, 2000, TODAY).status, std::nullopt);
}

TEST(ComplianceRules, RecordErrors) {
    struct Case {
        const char* status;
        models::Text reason;
        models::Text complied;
        models::Int mos;
        std::optional<std::string> error;
    };
    // A blank reason counts as missing. A complied item needs its date, and a recurring one also
    // needs at least one interval, so the two recurring rows differ in the months alone.
    const Case cases[] = {
        {"open", {}, {}, {}, std::nullopt},
        {"not_applicable", {}, {}, {}, "a reason is required to mark an item not applicable"},
        {"not_applicable", "  ", {}, {}, "a reason is required to mark an item not applicable"},
        {"not_applicable", "S/N outside the effectivity", {}, {}, std::nullopt},
        {"complied", {}, {}, {}, "complied_date is required for a complied item"},
        {"complied", {}, "2024-01-01", {}, std::nullopt},
        {"recurring",
         {},
         "2024-01-01",
         {},
         "a recurring item needs an interval in hours, landings or months"},
        {"recurring", {}, "2024-01-01", 12, std::nullopt},
        {"closed", {}, {}, {}, "status must be one of open, complied, recurring, not_applicable"},
    };
    for (const auto& c : cases) {
        auto r = ad({}, {}, c.mos);
        r.status = c.status;
        r.na_reason = c.reason;
        r.complied_date = c.complied;
        EXPECT_EQ(compliance_record_error(r), c.error) << c.status;
    }
    auto r = ad();
    r.kind = "letter";
    EXPECT_EQ(compliance_record_error(r), "kind must be one of ad, sb, other");
    // Starting from a fresh record leaves the blank number as the one fault, so the message cannot
    // come from the kind set before.
    r = ad();
    r.number = " ";
    EXPECT_EQ(compliance_record_error(r), "number is required");
}

// An interval in hours or landings can only be carried forward from a reading taken at the work.
// The second call gives hours but no landings, which is not enough for an item repeating by
// landings.
TEST(ComplianceRules, ComplianceNeedsTheClocksOfItsIntervals) {
    EXPECT_EQ(compliance_error(ad(100.0), {TODAY}),
              "hours are required: the item repeats by hours");
    EXPECT_EQ(compliance_error(ad({}, 50), {TODAY, 10.0}),
              "landings are required: the item repeats by landings");
    auto na = ad();
    na.status = "not_applicable";
    EXPECT_EQ(compliance_error(na, {TODAY}), "the item is marked not applicable");
}

TEST(ComplianceRules, DueStatusOfRecurringItems) {
    struct Case {
        models::Text due_date;
        models::Real due_hrs;
        models::Int due_ldg;
        std::optional<DueStatus> status;
    };
    // Against 1000 hours and 2000 landings on 2024-06-15.
    const Case cases[] = {
        {"2024-07-15", {}, {}, DueStatus::DueSoon},  // 30 days
        {"2024-07-16", {}, {}, DueStatus::Current},
        {"2024-06-15", {}, {}, DueStatus::DueSoon},  // due today
        {"2024-06-14", {}, {}, DueStatus::Overdue},
        {{}, 1025.0, {}, DueStatus::DueSoon},
        {{}, 1025.1, {}, DueStatus::Current},
        {{}, 999.9, {}, DueStatus::Overdue},
        {{}, {}, 2050, DueStatus::DueSoon},
        {{}, {}, 1999, DueStatus::Overdue},
        {"2025-01-01", 999.0, 3000, DueStatus::Overdue},  // the most urgent driver wins
        {{}, {}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = ad(100.0);
        r.status = "recurring";
        r.due_date = c.due_date;
        r.due_hrs = c.due_hrs;
        r.due_ldg = c.due_ldg;
        EXPECT_EQ(compliance_due(r, 1000.0, 2000, TODAY).status, c.status)
            << c.due_date.value_or("") << " " << c.due_hrs.value_or(0) << " "
            << c.due_ldg.value_or(0);
    }
    auto r = ad(100.0);
    r.status = "recurring";
    r.due_hrs = 1100.0;
    const auto due = compliance_due(r, std::nullopt, std::nullopt, TODAY);
    EXPECT_EQ(due.status, std::nullopt);  // no clock: the hours driver cannot apply
    // With a clock reading of 1040 the same record has 1100 - 1040 = 60 hours left.
    EXPECT_EQ(compliance_due(r, 1040.0, std::nullopt, TODAY).remaining_hrs, 60.0);
}

}  // namespace
}  // namespace hangrix::rules
