#include "importers/regex.hpp"

#include <gtest/gtest.h>

namespace hangrix::importers {
namespace {

TEST(Regex, MatchesIsAnchoredAtTheStartFoundSearchesAnywhere) {
    Regex ovd(R"(\bOVD\b)");
    EXPECT_FALSE(ovd.matches("RE OVD"));
    EXPECT_TRUE(ovd.found("RE OVD"));
    EXPECT_TRUE(ovd.matches("OVD now"));
    EXPECT_FALSE(ovd.found("OVDX"));

    // A prefix match is enough for "matches"; the rest of the subject may be anything.
    Regex hrs(R"(Hrs\s*(.*))");
    auto m = hrs.match("Hrs 1,000.0 300");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->group(1), "1,000.0 300");
    EXPECT_FALSE(hrs.matches(" Hrs"));
}

TEST(Regex, ClassesAreUnicodeAware) {
    EXPECT_TRUE(Regex(R"(^\d+$)").matches("\u0661\u0662"));  // Arabic-Indic digits
    EXPECT_TRUE(Regex(R"(^a\sb$)").matches("a\u00A0b"));     // no-break space
    EXPECT_TRUE(Regex(R"(^\w+$)").matches("\u00C9t\u00E9"));
    // A word boundary sits between a letter and the triangle, not inside "Été".
    EXPECT_EQ(Regex(R"(\b\w+\b)").search("\u25BC \u00C9t\u00E9")->group(), "\u00C9t\u00E9");
    // Patterns hold literal non-ASCII characters.
    auto m = Regex("[\u2248\u2260]\\s*(\\d{2}-\\w{3}-\\d{4})").search("RE \u2260 31-Jun-2023");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->group(1), "31-Jun-2023");
}

TEST(Regex, FlagsGroupsAndReplacement) {
    EXPECT_TRUE(Regex("^eng\\s*\\d", REGEX_CASELESS).matches("ENG 2"));
    EXPECT_FALSE(Regex("^eng\\s*\\d").matches("ENG 2"));

    Regex title(R"(^(N\d+\w*)\s+STATUS REPORT)", REGEX_MULTILINE);
    EXPECT_EQ(title.search("header\nN12AB STATUS REPORT\n")->group(1), "N12AB");
    EXPECT_FALSE(Regex(R"(^(N\d+\w*)\s+STATUS REPORT)").found("header\nN12AB STATUS REPORT"));

    auto m = Regex(R"(^(a)?(b))").match("b");
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->has(1));
    EXPECT_EQ(m->group(1), "");
    EXPECT_EQ(m->group(2), "b");

    Regex cleanup(R"(\(\+?\d+\))");
    EXPECT_EQ(cleanup.replace_all("300 (+30) 1830 (+30)"), "300  1830 ");
    EXPECT_EQ(Regex("x*").find_all("ab").size(), 3u);  // empty matches still advance
    EXPECT_THROW(Regex("("), std::invalid_argument);
}

TEST(Regex, InvalidUtf8SubjectDoesNotFail) {
    Regex word(R"(\w+)");
    auto m = word.search(
        "\xFF\xFE"
        "abc");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->group(), "abc");
}

}  // namespace
}  // namespace hangrix::importers
