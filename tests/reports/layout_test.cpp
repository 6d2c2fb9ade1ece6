/*
 * Builds small documents by hand, lays them out and compares the result with sums worked out in
 * points. A test adds blocks to a Document, calls layout(), then finds drawn text or collects the
 * placements of one block by its index, and checks positions, row heights and page numbers; one
 * test goes on to read a rendered PDF back. Positions grow upward from the foot of the page. Many
 * expected figures rest on a frame 495.6 pt high and on one-line table rows of 18 pt, so a change
 * to the helpers' defaults shifts them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "reports/layout/document.hpp"
#include "tests/support/pdf_probe.hpp"

namespace hangrix::reports::layout {
namespace {

constexpr Color NAVY = Color::hex(0x0F172A);
constexpr Color GREY = Color::hex(0xCBD5E1);

// US Letter landscape with the report margins.
PageGeometry landscape() {
    // In points the page is 792 by 612. Inside margins and padding the frame runs from x = 34.8 to
    // 757.2 and from y = 45.6 to 541.2, so it is 722.4 wide and 495.6 high.
    return PageGeometry{11 * INCH, 8.5 * INCH, 0.4 * INCH, 0.4 * INCH, 0.9 * INCH, 0.55 * INCH, 6};
}

ParagraphStyle body(double size = 10, double leading = 12) {
    ParagraphStyle s;
    s.size = size;
    s.leading = leading;
    return s;
}

Paragraph text(std::string t, ParagraphStyle s = body()) {
    return Paragraph{std::move(t), s};
}

// Labels count from zero, so row 60, column 0 reads "r60c0" and can be searched for. The first
// repeat rows are the header printed again on later pages; 0 turns that off.
Table simple_table(int rows, std::vector<double> widths, int repeat = 1) {
    Table t;
    t.col_widths = std::move(widths);
    t.repeat_rows = repeat;
    for (int r = 0; r < rows; ++r) {
        std::vector<Cell> cells;
        for (std::size_t c = 0; c < t.col_widths.size(); ++c) {
            cells.emplace_back(text("r" + std::to_string(r) + "c" + std::to_string(c)));
        }
        t.add_row(std::move(cells));
    }
    return t;
}

// The index counts blocks in the order they were added, spacers and running headers included. The
// pointers lead into d.placements, so d must outlive the result and stay unchanged.
std::vector<const Placement*> placements_of(const LaidOutDocument& d, std::size_t block) {
    std::vector<const Placement*> out;
    for (const auto& p : d.placements) {
        if (p.block == block) {
            out.push_back(&p);
        }
    }
    return out;
}

// The expected breaks follow from the widths. A third word would bring 37.76 pt to 47.2, past the
// limit of 40. In a line of 30 pt three W take 28.32 and a fourth would make 37.76, so seven W
// split as 3, 3 and 1.
TEST(WrapText, BreaksByFontMetricsAndCollapsesSpaces) {
    // "WWW" is 3 * 944 / 1000 * 10 = 28.32 pt wide in Helvetica 10; "iii" 3 * 222 = 6.66 pt.
    EXPECT_NEAR(text_width("WWW", Font::Helvetica, 10), 28.32, 1e-9);
    EXPECT_NEAR(text_width("iii", Font::Helvetica, 10), 6.66, 1e-9);
    EXPECT_NEAR(text_width("WWW", Font::HelveticaBold, 10), 28.32, 1e-9);
    // W is equally wide in both faces, so another word has to show that bold is measured with its
    // own metrics.
    EXPECT_GT(text_width("abc", Font::HelveticaBold, 10), text_width("abc", Font::Helvetica, 10));

    // A line of 40 pt holds "WWW iii" (28.32 + 2.78 + 6.66 = 37.76) but not one more word.
    EXPECT_EQ(wrap_text("  WWW \n\t iii   iii  ", Font::Helvetica, 10, 40),
              (std::vector<std::string>{"WWW iii", "iii"}));
    // A word wider than the line is broken between characters, never dropped.
    EXPECT_EQ(wrap_text("WWWWWWW", Font::Helvetica, 10, 30),
              (std::vector<std::string>{"WWW", "WWW", "W"}));
    EXPECT_TRUE(wrap_text(" \n ", Font::Helvetica, 10, 30).empty());
    // Markup-looking text is literal.
    EXPECT_EQ(wrap_text("<b>x</b> &amp;", Font::Helvetica, 10, 500),
              (std::vector<std::string>{"<b>x</b> &amp;"}));
}

TEST(Layout, ParagraphsStackFromTheFrameTopAndAlign) {
    Document doc;
    doc.page = landscape();
    ParagraphStyle first = body();
    first.space_before = 10;  // dropped: nothing above it on the page
    ParagraphStyle centred = body();
    centred.align = Align::Centre;
    centred.space_before = 10;
    ParagraphStyle right = body(8, 10);
    right.align = Align::Right;
    right.space_before = 5;
    doc.add(text("Left", first)).add(text("Mid", centred)).add(text("End", right));
    const auto laid = doc.layout();

    const double frame_left = 0.4 * INCH + 6;
    const double frame_right = 10.6 * INCH - 6;
    const double top = 7.6 * INCH - 6;
    ASSERT_EQ(laid.pages.size(), 1u);
    const auto* left = laid.find_text("Left");
    ASSERT_NE(left, nullptr);
    EXPECT_DOUBLE_EQ(left->x, frame_left);
    EXPECT_NEAR(left->y, top - (6 + CAP_HEIGHT * 5), 1e-9);  // caps centred in the 12 pt line
    const auto* mid = laid.find_text("Mid");
    EXPECT_NEAR(mid->x + mid->width / 2, (frame_left + frame_right) / 2, 1e-9);
    EXPECT_NEAR(mid->y, left->y - 12 - 10, 1e-9);  // space before is kept below other text
    const auto* end = laid.find_text("End");
    EXPECT_NEAR(end->x + end->width, frame_right, 1e-9);
    EXPECT_NEAR(laid.placements[2].top, top - 12 - 10 - 12 - 5, 1e-9);
}

// At 5 pt per x, 200 of them need 1,000 pt against a frame width of 722.4, so these words are
// broken between characters and the text runs past two pages.
TEST(Layout, LongParagraphContinuesAtTheTopOfTheNextPage) {
    Document doc;
    doc.page = landscape();  // frame 495.6 pt high: 41 lines of 12 pt
    std::string many;
    for (int i = 0; i < 60; ++i) {
        many += "line" + std::to_string(i) + " " + std::string(200, 'x') + " ";
    }
    doc.add(text(many, body(10, 12)));
    const auto laid = doc.layout();
    const auto lines = wrap_text(many, Font::Helvetica, 10, 10.2 * INCH - 12).size();
    ASSERT_GT(lines, 82u);
    // Rounds up to whole pages: 83 lines give (83 + 40) / 41 = 3, while 82 would give 2.
    const std::size_t pages = (lines + 40) / 41;
    ASSERT_EQ(laid.pages.size(), pages);
    const auto parts = placements_of(laid, 0);
    ASSERT_EQ(parts.size(), pages);
    EXPECT_EQ(parts[1]->page, 2);
    EXPECT_DOUBLE_EQ(parts[1]->top, 7.6 * INCH - 6);
    EXPECT_NEAR(parts[0]->height, 41 * 12, 1e-9);
}

TEST(Layout, TablesAreCentredBetweenTheMargins) {
    Document doc;
    doc.page = landscape();
    doc.add(simple_table(2, {2.0 * INCH, 5.15 * INCH}));  // 7.15 in
    doc.add(simple_table(1, {10.2 * INCH}));
    const auto laid = doc.layout();
    // The table leaves 10.2 - 7.15 = 3.05 in free. Half of that is 109.8 pt, and the 28.8 pt
    // margin brings it to 138.6.
    EXPECT_NEAR(laid.placements[0].x, 0.4 * INCH + (10.2 - 7.15) / 2 * INCH, 1e-9);
    EXPECT_NEAR(laid.placements[0].x, 138.6, 1e-9);
    // As wide as the margins allow: it reaches both, past the frame's 6 pt padding.
    EXPECT_NEAR(laid.placements[1].x, 0.4 * INCH, 1e-9);
    // Default padding: 6 pt left, 3 pt top and bottom, contents at the bottom.
    const auto* cell = laid.find_text("r0c0");
    EXPECT_NEAR(cell->x, 138.6 + 6, 1e-9);
    EXPECT_NEAR(laid.placements[0].rows[0].height, 12 + 6, 1e-9);
}

// The heading takes 12 pt, so page 1 holds 26 rows: the header and rows 1 to 25. Later pages hold
// the header and up to 26 more, which puts rows 26 to 51 on page 2, 52 to 77 on page 3 and 78 to
// 100 on page 4.
TEST(Layout, HeaderRowRepeatsOnEveryPageAndRowsStayInOrder) {
    Document doc;
    doc.page = landscape();
    doc.add(text("Heading"));
    doc.add(simple_table(101, {3 * INCH, 3 * INCH}));  // rows of 18 pt: 27 fit a page
    bool seen_footer = false;
    std::vector<int> numbers;
    doc.on_page = [&](Canvas& c, const PageInfo& info) {
        numbers.push_back(info.number);
        c.draw_string(30, 14, "Page " + std::to_string(info.number), Font::Helvetica, 7, NAVY);
        seen_footer = true;
    };
    const auto laid = doc.layout();
    const auto parts = placements_of(laid, 1);
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4}));
    // Runs on across the pages. It starts at 1 because row 0 is the header, and reaches 101 only
    // if rows 1 to 100 each came once and in order.
    int expected = 1;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto& rows = parts[i]->rows;
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows[0].row, 0);
        EXPECT_EQ(rows[0].repeated, i > 0);
        EXPECT_EQ(parts[i]->page, int(i) + 1);
        for (std::size_t k = 1; k < rows.size(); ++k) {
            EXPECT_EQ(rows[k].row, expected++);
            EXPECT_NEAR(rows[k].top, rows[k - 1].top - rows[k - 1].height, 1e-9);
        }
        EXPECT_GE(parts[i]->top - parts[i]->height, 0.55 * INCH + 6 - 1e-9);
    }
    EXPECT_EQ(expected, 101);
    // Continued pages begin at the top of the frame with the header.
    EXPECT_DOUBLE_EQ(parts[1]->top, 7.6 * INCH - 6);
    EXPECT_EQ(laid.texts(2).front()->text, "Page 2");  // the callback draws first, beneath
    int page = 0;
    laid.find_text("r60c0", &page);
    EXPECT_EQ(page, 3);
    EXPECT_TRUE(seen_footer);
}

// The 18 pt header would fit in the space left, but with its first row it needs 18 + 78 = 96 pt. A
// header may not stand alone at the foot of a page, so both move.
TEST(Layout, RowTallerThanTheRemainingSpaceMovesToTheNextPage) {
    Document doc;
    doc.page = landscape();
    doc.add(Spacer{430});  // leaves 65.6 pt
    Table t = simple_table(2, {1 * INCH, 1 * INCH});
    std::string tall;
    for (int i = 0; i < 6; ++i) {
        tall += "w" + std::to_string(i) + " ";
    }
    t.rows[1][0] = Cell(text(tall, body(10, 12)));  // one word a line: 6 lines, 78 pt
    // Inside the padding 20.4 pt remain. "w0" takes 12.78 pt and two such words with a space
    // 28.34, hence one word a line.
    t.col_widths = {0.45 * INCH, 1 * INCH};
    doc.add(t);
    const auto laid = doc.layout();
    const auto parts = placements_of(laid, 1);
    ASSERT_EQ(parts.size(), 1u);  // header and row stay together on page 2
    EXPECT_EQ(parts[0]->page, 2);
    ASSERT_EQ(parts[0]->rows.size(), 2u);
    EXPECT_FALSE(parts[0]->rows[0].repeated);
    EXPECT_NEAR(parts[0]->rows[1].height, 6 * 12 + 6, 1e-9);
}

// The tall row needs 70 * 12 + 6 = 846 pt, more than a whole frame, so moving it on would not
// help. Below the header page 1 has 477.6 pt, room for at most 39 lines; the rest follow under the
// repeated header.
TEST(Layout, RowTallerThanAPageIsSplitAcrossPages) {
    Document doc;
    doc.page = landscape();
    Table t = simple_table(2, {2 * INCH, 2 * INCH});
    std::string huge;
    for (int i = 0; i < 70; ++i) {
        huge += "word" + std::to_string(i) + " ";
    }
    t.rows[1][0] = Cell(text(huge, body(10, 12)));  // 35 lines of two words: 420 pt... times two
    t.col_widths = {0.8 * INCH, 2 * INCH};          // one word a line: 840 pt
    doc.add(t);
    const auto laid = doc.layout();
    const auto parts = placements_of(laid, 0);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0]->rows.size(), 2u);
    EXPECT_FALSE(parts[0]->rows[1].continued);
    EXPECT_TRUE(parts[1]->rows[0].repeated);
    EXPECT_TRUE(parts[1]->rows[1].continued);
    // Every word printed exactly once, in order, the first on page 1 and the last on page 2.
    int page = 0;
    ASSERT_NE(laid.find_text("word0", &page), nullptr);
    EXPECT_EQ(page, 1);
    ASSERT_NE(laid.find_text("word69", &page), nullptr);
    EXPECT_EQ(page, 2);
    int count = 0;
    for (int p = 1; p <= 2; ++p) {
        for (const auto* op : laid.texts(p)) {
            // A prefix test whose bool adds 0 or 1. Counting drawn lines equals counting words
            // only because the narrow column puts one word on each line.
            count += op->text.rfind("word", 0) == 0;
        }
    }
    EXPECT_EQ(count, 70);
    EXPECT_GE(parts[0]->top - parts[0]->height, 0.55 * INCH + 6 - 1e-9);
}

TEST(Layout, SpansJoinCellsAndLeaveNoGridInside) {
    Document doc;
    doc.page = landscape();
    Table t;
    t.col_widths = {100, 200};
    ParagraphStyle c = body();
    c.align = Align::Centre;
    t.add_row({Cell(text("ACROSS", c)), Cell()});
    t.add_row({Cell(text("a")), Cell(text("b"))});
    t.add_row(
        {Cell(text("tall a b c d e f g h i j k l m n o p q r s t u v w x y z a b c d e f g h i",
                   body())),
         Cell(text("x"))});
    t.add_row({Cell(), Cell(text("y"))});
    // Ranges name the column before the row: this one joins columns 0 and 1 of row 0, the next one
    // rows 2 and 3 of column 0.
    t.span(CellRange{0, 0, 1, 0});
    t.span(CellRange{0, 2, 0, 3});
    t.line(LineKind::Grid, CellRange::all(), 0.5, GREY);
    doc.add(t);
    const auto laid = doc.layout();
    const auto& pl = laid.placements[0];
    const auto* across = laid.find_text("ACROSS");
    EXPECT_NEAR(across->x + across->width / 2, pl.x + 150, 1e-9);
    // The vertical grid line at x + 100 does not cross the first row.
    const double row0_bottom = pl.rows[0].top - pl.rows[0].height;
    // A stroke with the same x at both ends, 100 pt in from the table's edge, is the line between
    // the columns. Its upper end may touch the bottom of row 0 but not pass it.
    for (const auto& op : laid.pages[0].ops) {
        if (const auto* l = std::get_if<StrokeLine>(&op);
            l && l->x1 == l->x2 && std::abs(l->x1 - (pl.x + 100)) < 1e-9) {
            EXPECT_LE(std::max(l->y1, l->y2), row0_bottom + 1e-9);
        }
    }
    // The cell spanning rows 3 and 4 gets their joint height; the last row grows to fit it.
    const auto lines =
        wrap_text("tall a b c d e f g h i j k l m n o p q r s t u v w x y z a b c d e f g h i",
                  Font::Helvetica, 10, 88);
    // Two one-line rows give 36 pt by themselves, while four lines need 54, so the span cannot fit
    // unless a row grows.
    ASSERT_GT(lines.size(), 3u);
    const double need = 12.0 * double(lines.size()) + 6;
    EXPECT_NEAR(pl.rows[2].height + pl.rows[3].height, need, 1e-9);
}

// Padding and one line use 18 of row 0's 60 pt, leaving 42 pt of slack. Top puts it all below the
// text, Middle 21 pt on either side, and the third cell, with no alignment set, sits at the
// bottom.
TEST(Layout, VerticalAlignmentAndFixedAndMinimumHeights) {
    Document doc;
    doc.page = landscape();
    Table t;
    t.col_widths = {100, 100, 100};
    t.add_row({Cell(text("top")), Cell(text("mid")), Cell(text("bot"))});
    t.add_row({Cell(), Cell(), Cell()});
    t.row_heights = {60.0};
    t.min_row_heights = {0, 40};
    t.align_v(CellRange::cell(0, 0), VAlign::Top).align_v(CellRange::cell(1, 0), VAlign::Middle);
    doc.add(t);
    const auto laid = doc.layout();
    const auto& rows = laid.placements[0].rows;
    EXPECT_NEAR(rows[0].height, 60, 1e-9);
    EXPECT_NEAR(rows[1].height, 40, 1e-9);  // an empty cell is only padding: 6 < 40
    const double top = rows[0].top;
    const double off = 6 + CAP_HEIGHT * 5;
    EXPECT_NEAR(laid.find_text("top")->y, top - 3 - off, 1e-9);
    EXPECT_NEAR(laid.find_text("mid")->y, top - 3 - (60 - 6 - 12) / 2.0 - off, 1e-9);
    EXPECT_NEAR(laid.find_text("bot")->y, top - 60 + 3 + 12 - off, 1e-9);
}

// Of the four breaks one takes effect: the first has nothing above it, the middle two act as one,
// and the last has nothing after it.
TEST(Layout, PageBreaksNeverMakeBlankPagesAndEmptyDocumentsHaveOne) {
    Document empty;
    EXPECT_EQ(empty.layout().pages.size(), 1u);

    Document doc;
    doc.add(PageBreak{}).add(text("one")).add(PageBreak{}).add(PageBreak{}).add(text("two"));
    doc.add(PageBreak{});
    const auto laid = doc.layout();
    ASSERT_EQ(laid.pages.size(), 2u);
    int page = 0;
    laid.find_text("two", &page);
    EXPECT_EQ(page, 2);
}

// The heading would leave 13.6 pt, less than one 18 pt row, so keep_with_next has to carry it to
// page 2 along with the table.
TEST(Layout, HeadingKeptWithTheTableThatFollows) {
    Document doc;
    doc.page = landscape();
    doc.add(Spacer{470});  // 25.6 pt left: room for the heading, not for its table's rows
    ParagraphStyle h = body(10, 12);
    h.keep_with_next = true;
    doc.add(text("SECTION", h));
    doc.add(simple_table(3, {100, 100}));
    const auto laid = doc.layout();
    int page = 0;
    laid.find_text("SECTION", &page);
    EXPECT_EQ(page, 2);
}

TEST(Layout, RendersAValidPdfWithStandardFontsAndFallbacksOnlyWhenNeeded) {
    Document doc;
    doc.page = landscape();
    ParagraphStyle bold = body();
    bold.font = Font::HelveticaBold;
    doc.add(text("Plain — text · 1,234.6", body())).add(text("★ PARENT TASK", bold));
    const std::string plain = doc.to_pdf();
    ASSERT_TRUE(testsupport::qpdf_check(plain));
    testsupport::PdfProbe probe(plain);
    EXPECT_EQ(probe.pages(), 1);
    EXPECT_DOUBLE_EQ(probe.page_width(1), 792);
    EXPECT_DOUBLE_EQ(probe.page_height(1), 612);
    EXPECT_NE(probe.text(1).find("Plain — text · 1,234.6"), std::string::npos);
    EXPECT_NE(probe.text(1).find("★ PARENT TASK"), std::string::npos);
    for (const auto& [name, embedded] : probe.fonts()) {
        EXPECT_FALSE(embedded) << name;
        EXPECT_EQ(name.find("DejaVu"), std::string::npos);
    }
    // Positions survive the round trip: "Plain" starts at the frame's left edge.
    const auto word = probe.find(1, "Plain");
    ASSERT_TRUE(word);
    EXPECT_NEAR(word->x, 0.4 * INCH + 6, 0.5);

    // Extends and renders the same document again, so to_pdf() must leave its blocks intact.
    doc.add(text("approx ≈ 5 Жук"));
    const std::string mixed = doc.to_pdf();
    ASSERT_TRUE(testsupport::qpdf_check(mixed));
    testsupport::PdfProbe probe2(mixed);
    EXPECT_NE(probe2.text(1).find("approx ≈ 5 Жук"), std::string::npos);
    bool dejavu = false;
    for (const auto& [name, embedded] : probe2.fonts()) {
        if (name.find("DejaVuSans") != std::string::npos) {
            dejavu = embedded;
        }
    }
    EXPECT_TRUE(dejavu);
}

TEST(Layout, BlocksKeptWholeOrWithTheirNextMoveOnUnderTheRunningHeader) {
    Document doc;
    doc.page = landscape();
    Table running = simple_table(1, {3 * INCH}, 0);
    running.rows[0][0] = Cell(text("CONTINUED"));
    // The header is block 0, which makes pair block 2, first block 3 and second block 5 in the
    // checks below. It holds a copy of running, so later changes to running would not reach the
    // document.
    doc.add(RunningHeader{std::make_shared<const Table>(running), 4});
    doc.add(Spacer{400});  // leaves 95.6 pt
    // A label row and its value row (36 pt) fit here.
    Table pair = simple_table(2, {2 * INCH}, 0);
    pair.keep_together = true;
    doc.add(pair);
    // Two blocks of 54 pt that belong together, with a spacer between: both go on.
    Table first = simple_table(3, {2 * INCH}, 0);
    first.keep_together = true;
    // Alone this table would fit, as 95.6 - 36 leaves 59.6 pt for its 54. Tied to second across
    // the spacer it needs 54 + 6 + 54 = 114, so it moves.
    first.keep_with_next = true;
    doc.add(first);
    doc.add(Spacer{6});
    Table second = simple_table(3, {2 * INCH}, 0);
    second.keep_together = true;
    doc.add(second);
    // A break starts the next page without the running header.
    doc.add(PageBreak{});
    doc.add(text("fresh"));
    const auto laid = doc.layout();
    ASSERT_EQ(laid.pages.size(), 3u);
    EXPECT_EQ(placements_of(laid, 2).at(0)->page, 1);
    EXPECT_EQ(placements_of(laid, 3).at(0)->page, 2);
    EXPECT_EQ(placements_of(laid, 5).at(0)->page, 2);
    // Page 2 begins with the continuation header, the moved block right beneath it.
    int page = 0;
    const auto* header = laid.find_text("CONTINUED", &page);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(page, 2);
    const double frame_top = 8.5 * INCH - 0.9 * INCH - 6;
    EXPECT_NEAR(placements_of(laid, 3).at(0)->top, frame_top - 18 - 4, 1e-9);
    // Page 3 came from a page break: no header there.
    for (const auto* t : laid.texts(3)) {
        EXPECT_NE(t->text, "CONTINUED");
    }
    // The decoration knows the page count.
    Document counted;
    counted.add(text("a"));
    counted.add(PageBreak{});
    counted.add(text("b"));
    std::vector<std::string> seen;
    // Page 1 already reports a total of 2, so the callback can run only once the page count is
    // settled.
    counted.on_page = [&](Canvas&, const PageInfo& p) {
        seen.push_back(std::to_string(p.number) + "/" + std::to_string(p.total));
    };
    counted.layout();
    EXPECT_EQ(seen, (std::vector<std::string>{"1/2", "2/2"}));
}

}  // namespace
}  // namespace hangrix::reports::layout
