/*
 * Runs sample strings through the text readers and compares each result with an exact expected
 * value. Input that does not fit the grammar as a whole must give std::nullopt, not a partial
 * value. The tests share no state, so their order does not matter.
 */
#include "importers/text.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace hangrix::importers::text {
namespace {

TEST(Text, NumbersReadLikeDecimalLiterals) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    // An underscore counts only between two digits: "1_000" is 1000, while "_1" and "1__0" are
    // refused. The two ends of the range differ: "1E-400" underflows to 0.0, but "1e400" has no
    // finite double and gives nullopt.
    const Case cases[] = {
        {"12.5", 12.5},       {" -3 ", -3}, {"+4", 4},     {"1_000", 1000},
        {".5", 0.5},          {"5.", 5},    {"1e3", 1000}, {"1E-400", 0.0},
        {"\u0661\u0662", 12}, {"", {}},     {"1.2.3", {}}, {"1,234", {}},
        {"nan", {}},          {"inf", {}},  {"1e400", {}}, {"1__0", {}},
        {"_1", {}},           {"1e", {}},   {"-", {}},     {"12 hrs", {}},
        {"\u00BD", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_number(c.text), c.value) << c.text;
    }
    EXPECT_EQ(parse_whole("2,345"), std::nullopt);
    EXPECT_EQ(parse_whole(" 2345 "), 2345);
    EXPECT_EQ(parse_whole("99999999999999999999"), std::nullopt);
    EXPECT_EQ(truncate_whole(-2.9), -2);
    EXPECT_EQ(truncate_whole(1e300), std::nullopt);
}

TEST(Text, DatesReadWholeTextInOneFormat) {
    using enum DateFormat;
    struct Case {
        const char* text;
        DateFormat format;
        std::optional<std::string> iso;
    };
    // Day and month may have one digit and are padded in the result, while a two-digit year is
    // refused. The calendar counts too: 29 February passes in 2024, not in 2023.
    const Case cases[] = {
        {"2023-04-01", YearMonthDay, "2023-04-01"},
        {"2023-4-1", YearMonthDay, "2023-04-01"},
        {"4/1/2023", MonthDayYear, "2023-04-01"},
        {"01-Apr-2023", DayMonthNameYear, "2023-04-01"},
        {"1-APR-2023", DayMonthNameYear, "2023-04-01"},
        {"29-Feb-2024", DayMonthNameYear, "2024-02-29"},
        {"29-Feb-2023", DayMonthNameYear, std::nullopt},
        {"31-Jun-2023", DayMonthNameYear, std::nullopt},
        {"2023-04-01 00:00:00", YearMonthDay, std::nullopt},
        {"01-Apr-23", DayMonthNameYear, std::nullopt},
        {"0000-01-01", YearMonthDay, std::nullopt},
        {"13/1/2023", MonthDayYear, std::nullopt},
        {"01-Avr-2023", DayMonthNameYear, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_date(c.text, c.format), c.iso) << c.text;
    }
}

TEST(Text, WhiteSpaceAndLinesAreUnicodeAware) {
    EXPECT_EQ(strip("\u3000 a b\t\u00A0"), "a b");
    EXPECT_EQ(split(" a\u2003b  c "), (std::vector<std::string_view>{"a", "b", "c"}));
    // "\r\n" is one break, not two, and a break at the very end adds no empty last line.
    EXPECT_EQ(split_lines("a\r\nb\rc\nd\ve\ff\x1cg\x1dh\x1ei\u0085j\u2028k\u2029l\r\n"),
              (std::vector<std::string_view>{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k",
                                             "l"}));
    EXPECT_EQ(split_lines("a\n\nb"), (std::vector<std::string_view>{"a", "", "b"}));
    EXPECT_EQ(to_lower("NOT Applicable \u00C9"), "not applicable \u00E9");
}

}  // namespace
}  // namespace hangrix::importers::text
