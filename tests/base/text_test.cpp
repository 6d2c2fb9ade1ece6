/*
 * Pins down how the text helpers treat UTF-8, letter case and blanks, with most inputs written as
 * raw bytes so that broken sequences can be spelled out. The decoding tests come first and show
 * two ways over an error: decode_utf8 spans the whole broken start, while next_code_point moves a
 * single byte. The rest check replacing, counting, cutting, case mapping and trimming, each with
 * bytes that must come through unchanged.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace hangrix::base {
namespace {

TEST(Utf8, DecodesAndSpansIllFormedSequencesByTheirLongestValidStart) {
    struct Case {
        std::string bytes;
        char32_t cp;
        // Bytes the step covers: the whole sequence if it is valid, else the longest start that
        // could still have become valid, and at least one. E2 82 before Z gives 2, but E0 80 80
        // gives 1, since 80 cannot follow E0.
        std::size_t length;
        bool valid;
    };
    const Case cases[] = {
        {"A", U'A', 1, true},
        {"\xC3\xA9", U'\u00E9', 2, true},
        {"\xE2\x82\xAC", U'\u20AC', 3, true},
        {"\xF0\x9F\x98\x80", U'\U0001F600', 4, true},
        {"\xC0\xAF", REPLACEMENT_CHARACTER, 1, false},      // overlong lead
        {"\xE0\x80\x80", REPLACEMENT_CHARACTER, 1, false},  // overlong
        {"\xED\xA0\x80", REPLACEMENT_CHARACTER, 1, false},  // surrogate
        {"\xF4\x90\x80\x80", REPLACEMENT_CHARACTER, 1, false},
        {"\xF5\x80", REPLACEMENT_CHARACTER, 1, false},
        {"\x80", REPLACEMENT_CHARACTER, 1, false},
        {"\xE2\x82", REPLACEMENT_CHARACTER, 2, false},  // truncated at the end
        {"\xE2\x82Z", REPLACEMENT_CHARACTER, 2, false},
        {"\xF0\x9F\x98Z", REPLACEMENT_CHARACTER, 3, false},
    };
    for (const auto& c : cases) {
        const Utf8Step step = decode_utf8(c.bytes, 0);
        EXPECT_EQ(step.code_point, c.cp) << c.bytes;
        EXPECT_EQ(step.length, c.length) << c.bytes;
        EXPECT_EQ(step.valid, c.valid) << c.bytes;
        // Each case is either one whole sequence or starts with an error, so the validity of the
        // full string equals that of its first step.
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
    }
}

// The index goes 0, 1, 2, 3, 5. The cut-off E2 82 therefore yields two replacement characters,
// where decode_utf8 would cover both bytes in one step.
TEST(Utf8, NextCodePointMovesOneByteOverAnError) {
    const std::string s = "a\xE2\x82\xC3\xA9";
    std::size_t i = 0;
    EXPECT_EQ(next_code_point(s, i), U'a');
    EXPECT_EQ(next_code_point(s, i), REPLACEMENT_CHARACTER);
    EXPECT_EQ(i, 2u);
    EXPECT_EQ(next_code_point(s, i), REPLACEMENT_CHARACTER);
    EXPECT_EQ(next_code_point(s, i), U'\u00E9');
    EXPECT_EQ(i, s.size());
    // Both replacements count, so the total matches the four calls above.
    EXPECT_EQ(code_point_count(s), 4u);
}

TEST(Utf8, ReplacesEachIllFormedSequenceOnce) {
    // E2 82 turns into one U+FFFD and FF into another. The third is the valid EF BF BD already
    // present in the input.
    EXPECT_EQ(replace_invalid_utf8("a\xE2\x82z\xFF\xEF\xBF\xBD"),
              "a\xEF\xBF\xBDz\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(replace_invalid_utf8("caf\xC3\xA9"), "caf\xC3\xA9");
    std::string all;
    // The largest code points that fit in one, two, three and four bytes.
    for (char32_t cp : {U'\x7F', U'\u07FF', U'\uFFFF', U'\U0010FFFF'})
        append_utf8(all, cp);
    EXPECT_EQ(all, "\x7F\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF");
    EXPECT_TRUE(is_valid_utf8(all));
}

TEST(Characters, CountAndCutByLeadBytes) {
    const std::string s = "\xC3\xA9t\xC3\xA9";  // "été"
    EXPECT_EQ(lead_byte_count(s), 3u);
    EXPECT_EQ(first_chars(s, 0), "");
    EXPECT_EQ(first_chars(s, 1), "\xC3\xA9");
    EXPECT_EQ(first_chars(s, 2), "\xC3\xA9t");
    // Asking for more characters than there are gives the whole string.
    EXPECT_EQ(first_chars(s, 9), s);
    // A stray continuation byte at the start goes with the first character; elsewhere it
    // joins the character before it and counts for nothing.
    EXPECT_EQ(first_chars("\x80\x80x", 1), "\x80\x80");
    EXPECT_EQ(lead_byte_count("a\x80\x80"), 1u);
}

TEST(Case, AsciiMapsOnlyAsciiLetters) {
    EXPECT_EQ(ascii_lower("Content-TYPE \xC3\x89"), "content-type \xC3\x89");
    EXPECT_TRUE(ascii_iequal("Content-Type", "content-type"));
    EXPECT_FALSE(ascii_iequal("Content-Type", "content-typ"));
    // C3 89 and C3 A9 are the same letter in upper and lower case, yet the ASCII comparison keeps
    // them apart.
    EXPECT_FALSE(ascii_iequal("\xC3\x89", "\xC3\xA9"));
}

TEST(Case, UnicodeMapsCodePointsAndKeepsIllFormedBytes) {
    EXPECT_EQ(unicode_lower("\xC3\x89T\xC3\x89 \xCE\xA3"), "\xC3\xA9t\xC3\xA9 \xCF\x83");
    EXPECT_EQ(unicode_upper("\xC3\xA9t\xC3\xA9 \xCF\x83"), "\xC3\x89T\xC3\x89 \xCE\xA3");
    // FF and the cut-off E2 82 pass through as they are instead of becoming U+FFFD, and the Z
    // behind them is still lowered.
    EXPECT_EQ(unicode_lower("A\xFF\xE2\x82Z"), "a\xFF\xE2\x82z");
}

TEST(Trim, RemovesAsciiBlanksOnly) {
    EXPECT_EQ(trim_ascii(" \t\r\n\f\vN123AB \n"), "N123AB");
    EXPECT_EQ(trim_ascii(" \t "), "");
    EXPECT_EQ(trim_ascii(""), "");
    EXPECT_EQ(trim_ascii("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");  // no-break space stays
}

}  // namespace
}  // namespace hangrix::base
