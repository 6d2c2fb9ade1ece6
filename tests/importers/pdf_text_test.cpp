/*
 * Tests how the text of a PDF becomes pages of lines, first from bare word boxes, then from
 * fixture files. A file is read either in this process or by a helper program looked up in a given
 * directory, and both ways have to give the same pages. The helper's answer travels as framed
 * text, which the last test encodes and decodes directly. StandIn puts a short shell script in the
 * helper's place, so that a hang, a crash, a flood of output or a garbled answer can be produced
 * on demand.
 */
#include "importers/pdf_text.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>

#include "importers/error.hpp"
#include "importers/pdf_words.hpp"
#include "tests/importers/fixtures.hpp"

namespace hangrix::importers {
namespace {

using testing::fixture;
using testing::StandIn;

// Splits at each newline and keeps empty lines, so "a\n" gives "a" and "" and an empty page gives
// one empty line. The loop runs while start is at most the size, because a final newline leaves
// start exactly at the end and that last empty line still has to be added.
std::vector<std::string> lines_of(const std::string& page) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= page.size()) {
        std::size_t end = page.find('\n', start);
        lines.push_back(
            page.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

TEST(PdfText, WordBoxesBecomeLinesTopToBottom) {
    // Two table rows of three columns given out of order; the middle column is set larger and
    // so sits a little higher, like a bold cell in a row of regular ones.
    std::vector<WordBox> words = {
        {"row2", 10, 30, 30, 38, true},      {"RE", 200, 30.5, 212, 38.5, true},
        {"TITLE", 60, 8.5, 120, 20.5, true}, {"05-10-00", 10, 10, 50, 18, true},
        {"RE", 200, 10, 212, 18, true},      {"PHASE", 60, 29, 90, 39, true},
        {"\u25BC", 10, 50, 16, 58, false},   {"05", 16.2, 50, 26, 58, true},
        {"a\nb", 10, 70, 20, 78, true},      {"   ", 40, 70, 50, 78, true},
    };
    // The triangle's box has false as its last value and joins "05" without a space, while words
    // marked true are followed by one. A newline inside a word turns into a space, and the blank
    // word leaves no trace, not even a trailing space after "a b".
    EXPECT_EQ(assemble_lines(words), "05-10-00 TITLE RE\nrow2 PHASE RE\n\u25BC05\na b");
    EXPECT_EQ(assemble_lines({}), "");
}

TEST(PdfText, TableColumnsOfARealReportFormOneLine) {
    PdfPages pages = read_pdf_pages_in_process(fixture("status_report.pdf"));
    ASSERT_EQ(pages.size(), 2u);
    auto first = lines_of(pages[0]);
    ASSERT_GE(first.size(), 12u);
    EXPECT_EQ(first[0], "N123AB STATUS REPORT");
    EXPECT_EQ(first[3], "Airframe 560XL Citation 5123 01-Apr-2023 1,234.5 Hrs 2,345 Ldg");
    EXPECT_EQ(first[8], "\u25BC 05 - TIME LIMITS/MAINTENANCE CHECKS");
    EXPECT_EQ(first[9], "05-10-00 PHASE 1 INSPECTION (-) Mandatory RE \u2248 15-Jun-2023 OVD");
    EXPECT_EQ(first[10], "1 A/F 01-Apr-2022 Mos 12 01-Apr-2023");
    // Searched for in the whole page instead of at a fixed index, so extra lines above it do not
    // matter.
    EXPECT_NE(
        pages[0].find("32-10-00 MAIN GEAR INSPECT \u2013 REPLACE BUSHINGS (\u2013) Optional RE "
                      "\u2260 31-Jun-2023"),
        std::string::npos);
    // Also shows that page text has no trailing newline, since lines_of would then end with an
    // empty line.
    EXPECT_EQ(lines_of(pages[1]).back(), "2/2");

    // The helper gives exactly what the library reads in-process.
    EXPECT_EQ(read_pdf_pages(fixture("status_report.pdf"), testing::program_dir()), pages);
}

TEST(PdfText, HelperRefusesFilesThatAreNoPdf) {
    // Wrong content, a file cut short and a missing file all have to end in the same message.
    for (const char* name : {"maintenance_items.csv", "truncated.pdf", "no-such-file.pdf"}) {
        try {
            read_pdf_pages(fixture(name), testing::program_dir());
            ADD_FAILURE() << name << " was read";
        } catch (const ParseError& e) {
            EXPECT_STREQ(e.what(), "The file is not a readable PDF") << name;
        }
    }
}

TEST(PdfText, CallsRunSideBySide) {
    auto expected = read_pdf_pages(fixture("camp_report.pdf"), testing::program_dir());
    std::vector<std::future<PdfPages>> runs;
    for (int i = 0; i < 4; ++i) {
        // std::launch::async forces a thread for each run; the default policy may defer the call
        // until get() and so run them one after another.
        runs.push_back(std::async(std::launch::async, [] {
            return read_pdf_pages(fixture("camp_report.pdf"), testing::program_dir());
        }));
    }
    for (auto& run : runs) {
        // get() rethrows what a run threw, so a failed read also fails the test.
        EXPECT_EQ(run.get(), expected);
    }
}

TEST(PdfText, HelperLimitsTurnIntoParseErrors) {
    PdfTextLimits tight;
    // The endless loop burns CPU, so the one-second CPU limit ends it long before the 20 seconds
    // of wall time.
    tight.cpu_time = std::chrono::seconds(1);
    tight.wall_time = std::chrono::seconds(20);
    EXPECT_EQ(StandIn("while :; do :; done").failure(tight), "Reading the PDF took too long");

    PdfTextLimits short_wait;
    // A sleeping process uses almost no CPU time, so here the wall clock has to end it.
    short_wait.wall_time = std::chrono::seconds(1);
    EXPECT_EQ(StandIn("exec /bin/sleep 30").failure(short_wait), "Reading the PDF took too long");

    PdfTextLimits small_output;
    // The command prints without end, so the reader must stop at 1 MiB instead of waiting for it
    // to exit.
    small_output.max_output_bytes = 1 << 20;
    EXPECT_EQ(StandIn("exec /usr/bin/yes").failure(small_output),
              "The PDF holds more text than an import can take");

    // What the helper writes to stderr before a failing exit becomes the error text as it stands.
    EXPECT_EQ(StandIn("echo 'Broken xref table' >&2; exit 2").failure(), "Broken xref table");
    EXPECT_EQ(StandIn("echo hello").failure(), "The PDF reader gave an unreadable answer");
    // Announces 5 bytes but sends two, so a valid start alone is not enough.
    EXPECT_EQ(StandIn("printf 'HANGRIX-PDFTEXT 1\\n5\\nab'").failure(),
              "The PDF reader gave an unreadable answer");
    EXPECT_EQ(StandIn("kill -SEGV $$").failure(),
              "The file could not be read as a PDF; it may be damaged. Open it and save or "
              "print it as a new PDF, then import that file.");
    // The helper gets no environment from the service (which holds its secret key).
    EXPECT_EQ(StandIn("[ -z \"$SECRET_KEY$HOME\" ] && echo clean >&2; exit 2").failure(), "clean");

    // A directory without the helper must also surface as a ParseError, though the PDF itself is
    // fine.
    testsupport::TempDir empty;
    EXPECT_THROW(read_pdf_pages(fixture("status_report.pdf"), empty.path()), ParseError);
}

TEST(PdfText, HelperMemoryIsBounded) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the memory limit is off in sanitizer builds";
#endif
    PdfTextLimits limits;
    limits.memory_bytes = 64u << 20;
    limits.cpu_time = std::chrono::seconds(10);
    // Doubling a string until allocation fails: without the limit this would run into the CPU
    // limit instead.
    std::string failure = StandIn("x=0123456789; while :; do x=\"$x$x\"; done").failure(limits);
    // The wording is left open, as a shell that runs out of memory may end in more than one way.
    EXPECT_NE(failure, "no failure");
    EXPECT_NE(failure, "Reading the PDF took too long");

    // The real helper sets the limit it is given before it reads the file (it reads this one in
    // about 20 MiB).
    PdfTextLimits tiny;
    tiny.memory_bytes = 8u << 20;
    EXPECT_THROW(read_pdf_pages(fixture("status_report.pdf"), testing::program_dir(), tiny),
                 ParseError);
}

TEST(PdfText, OutputFormatRoundTrips) {
    // A newline inside a page, an empty page and multi-byte characters would each be lost or
    // misplaced if pages were told apart by line breaks.
    PdfPages pages = {"a\nb", "", "\u25BC 05 - X"};
    std::string out(PDFTEXT_HEADER);
    for (const auto& p : pages)
        out += encode_pdf_page(p);
    out += PDFTEXT_END;
    EXPECT_EQ(decode_pdf_pages(out), pages);
    // Only the last byte of the end marker is gone; the pages are complete, yet the answer has to
    // count as cut off.
    EXPECT_THROW(decode_pdf_pages(out.substr(0, out.size() - 1)), ParseError);
    // The length has more digits than a 64-bit integer can hold (20 at most), so it has to be
    // refused instead of wrapping round to a small number.
    EXPECT_THROW(decode_pdf_pages(std::string(PDFTEXT_HEADER) + "99999999999999999999999\n"),
                 ParseError);
}

}  // namespace
}  // namespace hangrix::importers
