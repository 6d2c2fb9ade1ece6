/*
 * Pins down the date and rounding helpers that due-point rules build on: strict parsing, the
 * stored text form, month and day arithmetic, and rounding to a tenth. Dates come in as text, are
 * computed on as Date values and go back out zero-padded. Bad stored text and results outside the
 * four-digit years must surface as RuleError, while parse_date reports bad input as an empty
 * optional.
 */
#include "app/rules/calendar.hpp"

#include <gtest/gtest.h>

#include "app/rules/signoff.hpp"

namespace hangrix::rules {
namespace {

using namespace std::chrono;

constexpr Date ymd(int y, unsigned m, unsigned d) {
    return Date{year{y}, month{m}, day{d}};
}

TEST(ParseDate, AcceptsOnlyTheStrictFormAndRealDates) {
    struct Case {
        const char* text;
        std::optional<Date> want;
    };
    // Month and day may have one or two digits but not three, and nothing may precede or follow
    // the date. Year 0000 is refused although its digits fit the pattern.
    const Case cases[] = {
        {"2024-06-15", ymd(2024, 6, 15)}, {"2024-6-5", ymd(2024, 6, 5)},
        {"2024-02-29", ymd(2024, 2, 29)}, {"2023-02-29", std::nullopt},
        {"2024-13-01", std::nullopt},     {"24-06-15", std::nullopt},
        {" 2024-06-15", std::nullopt},    {"2024-06-15 00:00:00", std::nullopt},
        {"2024/06/15", std::nullopt},     {"", std::nullopt},
        {"0000-01-01", std::nullopt},     {"2024-001-01", std::nullopt},
        {"2024-01-001", std::nullopt},    {"20a4-01-01", std::nullopt},
        {"2024-1-1x", std::nullopt},      {"9999-12-31", ymd(9999, 12, 31)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_date(c.text), c.want) << c.text;
}

TEST(StoredDate, NullAndEmptyAreUnsetAndJunkIsAnError) {
    EXPECT_EQ(stored_date(std::nullopt, "due_date"), std::nullopt);
    EXPECT_EQ(stored_date(std::string(), "due_date"), std::nullopt);
    EXPECT_EQ(stored_date(std::string("2024-01-05"), "due_date"), ymd(2024, 1, 5));
    // The exception is caught by hand because its message matters: it must name the column, so
    // that a bad stored value can be found.
    try {
        stored_date(std::string("next spring"), "due_date");
        FAIL() << "no error";
    } catch (const RuleError& e) {
        EXPECT_NE(std::string(e.what()).find("due_date"), std::string::npos);
    }
}

TEST(FormatDate, PadsToTheStoredForm) {
    EXPECT_EQ(format_date(ymd(2024, 1, 5)), "2024-01-05");
    EXPECT_EQ(format_date(ymd(987, 12, 31)), "0987-12-31");
}

TEST(MonthArithmetic, CrossesYearEndsAndFindsTheLastDay) {
    struct Case {
        year_month from;
        std::int64_t n;
        Date last_day;
    };
    // Each row adds n months to a year and month, then takes that month's last day. November 2024
    // plus 14 gives January 2026, hence 2026-01-31.
    const Case cases[] = {
        {2024y / 1, 1, ymd(2024, 2, 29)},  // leap year
        {2023y / 1, 1, ymd(2023, 2, 28)},
        {1900y / 2, 0, ymd(1900, 2, 28)},  // century, not a leap year
        {2000y / 2, 0, ymd(2000, 2, 29)},  // 400-year rule
        {2024y / 1, 12, ymd(2025, 1, 31)},
        {2024y / 3, 11, ymd(2025, 2, 28)},
        {2024y / 11, 14, ymd(2026, 1, 31)},
        {2024y / 3, -3, ymd(2023, 12, 31)},
        {2024y / 4, 0, ymd(2024, 4, 30)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(last_day_of_month(add_months(c.from, c.n)), c.last_day) << c.n;
}

TEST(MonthArithmetic, LeavingTheFourDigitYearsIsAnError) {
    EXPECT_THROW(add_months(9999y / 12, 1), RuleError);
    EXPECT_THROW(add_months(2024y / 1, 1'000'000'000'000), RuleError);
    EXPECT_THROW(add_days(ymd(1, 1, 1), -1), RuleError);
    // This count still fits in std::int64_t, so the refusal has to come from the date range and
    // not from the argument type.
    EXPECT_THROW(add_days(ymd(2024, 1, 1), 9'000'000'000'000'000'000), RuleError);
}

TEST(DayArithmetic, CountsWholeDays) {
    // The span contains 29 February 2024, so 365 days end on 14 January, one day short of the
    // anniversary.
    EXPECT_EQ(add_days(ymd(2024, 1, 15), 365), ymd(2025, 1, 14));
    EXPECT_EQ(add_days(ymd(2024, 3, 1), -1), ymd(2024, 2, 29));
    // The result is the second date minus the first, so it turns negative when the second is
    // earlier.
    EXPECT_EQ(days_between(ymd(2024, 6, 15), ymd(2024, 7, 15)), 30);
    EXPECT_EQ(days_between(ymd(2024, 6, 15), ymd(2024, 6, 14)), -1);
}

TEST(RoundTenth, RoundsTheExactBinaryValueHalvesToEven) {
    struct Case {
        double in, want;
    };
    // Results are compared exactly, so each must be the very double the literal denotes. 1334.6 -
    // 1234.56 is about 100.04 and comes out as 100.0.
    const Case cases[] = {
        {1234.56 + 100, 1334.6},
        {0.25, 0.2},  // exact half, even tenth below
        {0.75, 0.8},  // exact half, even tenth above
        {-0.25, -0.2},
        {0.35, 0.3},  // stored just below the half
        {0.45, 0.5},  // stored just above the half
        {1334.6 - 1234.56, 100.0},
        {1100.0, 1100.0},
        {-3.14159, -3.1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(round_tenth(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace hangrix::rules
