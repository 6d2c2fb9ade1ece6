/*
 * Builds workcard packages from a few fixture tasks and checks them on two levels: the laid-out
 * document, whose tables, text ops and placements are read directly, and the PDF, read back
 * through poppler and qpdf. The layout level shows which page a text begins on and its colour,
 * while the PDF level shows what a reader program sees. Most tests share one aircraft, parent task
 * and set of children, so the expected strings and row numbers follow from those helpers. Page
 * numbers count from 1, and the cover comes ahead of the cards, with the parent as card 1.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "reports/frame.hpp"
#include "reports/workcard.hpp"
#include "tests/reports/fixtures.hpp"
#include "tests/support/pdf_probe.hpp"

namespace hangrix::reports {
namespace {

using layout::INCH;
using testing::task;

ReportAircraft workcard_aircraft() {
    ReportAircraft a = testing::twin_with_apu();
    return a;
}

models::ImportedTask parent() {
    // The description is longer than each cut under test (50 characters in the card banner, 80 on
    // the cover), so a whole print can be told from a shortened one.
    auto p = task("05-20-00",
                  "Phase 3 inspection package covering the airframe, engines and the "
                  "landing gear, with the corrosion programme tasks due this year",
                  "05 TIME LIMITS / MAINTENANCE CHECKS");
    p.interval_mos = 12;
    p.due_date_est = "2025-09-30";
    p.position = "ZONE 100";
    return p;
}

// The children cover the three due cases of the contents table: the first has hours but no date,
// the second has nothing, and the third has a date as well as hours and landings. Their order
// fixes the row numbers used below.
std::vector<models::ImportedTask> three_children() {
    auto a = task("32-11-01", "Main gear trunnion lubrication", "32 LANDING GEAR");
    a.due_hrs = 1250.0;
    a.interval_hrs = 300;
    auto b = task("27-50-01", "Flap actuator inspection", "27 FLIGHT CONTROLS");
    auto c = task("71-00-02", "Engine mount bolts torque check", "71 POWERPLANT");
    c.is_overdue = true;
    c.due_date_est = "2025-05-01";
    c.due_hrs = 4000;
    c.due_ldg = 3000;
    return {a, b, c};
}

// Reads the first block of a cell and gives "" for a cell without content. A first block that is
// not a Paragraph makes std::get throw, which fails the test.
std::string cell_text(const layout::Table& t, int r, int c) {
    const auto& content = t.rows[r][c].content;
    return content.empty() ? "" : std::get<layout::Paragraph>(content[0].item).text;
}

TEST(Workcard, PackageOfFourCardsReadsBack) {
    const auto pdf = generate_workcard_package(workcard_aircraft(), parent(), three_children(),
                                               testing::fixed_time());
    testsupport::keep_for_inspection(pdf, "workcards");
    std::string qpdf;
    // An ASSERT, since reading back a broken file would only add confusing failures; the qpdf
    // output is printed with it.
    ASSERT_TRUE(testsupport::qpdf_check(pdf, &qpdf)) << qpdf;
    testsupport::PdfProbe probe(pdf);
    // The cover, then four cards of a page each.
    ASSERT_EQ(probe.pages(), 5);
    // US Letter in points: 8.5 × 72 = 612 and 11 × 72 = 792.
    EXPECT_DOUBLE_EQ(probe.page_width(1), 612);
    EXPECT_DOUBLE_EQ(probe.page_height(1), 792);

    const std::string cover = probe.text(1);
    EXPECT_NE(cover.find("HANGRIX"), std::string::npos) << cover;
    EXPECT_NE(cover.find("WORKCARD PACKAGE"), std::string::npos);
    EXPECT_NE(cover.find("PACKAGE CONTENTS — 4 CARDS"), std::string::npos);
    // These go through find, which compares whole words, so each entry must come out of the PDF as
    // a single word without spaces.
    for (const char* word : {"Cessna", "2008", "N525HX", "4,321.2", "3,456", "525B-0123"}) {
        EXPECT_TRUE(probe.find(1, word)) << word;
    }
    EXPECT_NE(cover.find("★ 05-20-00"), std::string::npos);  // the star marks the parent's row
    EXPECT_NE(cover.find("1,250.0"), std::string::npos);     // due hours stand in for a date
    EXPECT_NE(cover.find("Generated: 2025-06-15 09:30 | Hangrix Maintenance Tracking | N525HX"),
              std::string::npos);

    const std::string card1 = probe.text(2);
    EXPECT_NE(card1.find("★ PARENT TASK"), std::string::npos) << card1;
    EXPECT_NE(card1.find("CARD 1 OF 4"), std::string::npos);
    const std::string card2 = probe.text(3);
    EXPECT_NE(card2.find("SUBTASK"), std::string::npos);
    EXPECT_NE(card2.find("CARD 2 OF 4"), std::string::npos);
    EXPECT_EQ(card2.find("★"), std::string::npos);
    // The banner names the parent, description cut to 50 characters.
    EXPECT_NE(card2.find("PACKAGE: 05-20-00 — Phase 3 inspection package covering the airframe,"),
              std::string::npos);
    // The comma after "airframe" is character 49 and the space after it is character 50, so
    // "engines" must be gone.
    EXPECT_EQ(card2.find("airframe, engines"), std::string::npos);
    EXPECT_NE(card2.find("Card 2/4 · N525HX · 32-11-01 · Printed: 2025-06-15 09:30 · Hangrix"),
              std::string::npos);
    EXPECT_NE(card2.find("ENG 1 HRS ENG 1 CYC ENG 2 HRS ENG 2 CYC APU HRS APU CYC"),
              std::string::npos);

    // "CARD 2 OF 4" sits right-aligned in the header, 0.5 in + 10 pt padding from the edge.
    const auto of = probe.find(3, "4");
    // The match is on the whole word, so "2/4" in the card footer does not count as "4".
    ASSERT_TRUE(of);
    // The right edge is x plus width: 612 − 36 − 10 = 566 points, give or take 1.5.
    EXPECT_NEAR(of->x + of->width, 612 - 0.5 * INCH - 10, 1.5);
    // Each page numbered in the bottom margin, out of the package's pages.
    for (int p = 1; p <= probe.pages(); ++p) {
        const std::string label = "Page " + std::to_string(p) + " of 5";
        EXPECT_NE(probe.text(p).find(label), std::string::npos) << probe.text(p);
        // Case matters: the "OF" in "CARD 1 OF 4" is no match for the "of" in the page label. y
        // counts up from the bottom edge, so a value under half an inch lies in the bottom margin.
        const auto of = probe.find(p, "of");
        ASSERT_TRUE(of);
        EXPECT_LT(of->y, 0.5 * INCH);
    }
    // The star comes from ZapfDingbats; nothing is embedded.
    bool zapf = false;
    for (const auto& [name, embedded] : probe.fonts()) {
        EXPECT_FALSE(embedded) << name;
        zapf = zapf || name == "ZapfDingbats";
    }
    EXPECT_TRUE(zapf);
}

TEST(Workcard, CoverContentsRowsAndSingleCard) {
    auto doc = _workcard_package_document(workcard_aircraft(), parent(), three_children(),
                                          testing::fixed_time());
    // The contents table is reached by its position in the story, so a block added or removed
    // ahead of it on the cover means changing this index. std::get throws if another kind of block
    // sits there.
    const auto& contents = std::get<layout::Table>(doc.story[7].item);
    // Row 0 is the heading, row 1 the parent and rows 2 to 4 the children in the order given.
    ASSERT_EQ(contents.rows.size(), 5u);
    EXPECT_EQ(cell_text(contents, 1, 1), "★ 05-20-00");
    EXPECT_EQ(cell_text(contents, 2, 1), "32-11-01");
    // size() counts bytes, which equal characters here because the description is plain ASCII.
    EXPECT_EQ(cell_text(contents, 1, 2).size(), 80u);            // cut on the cover only
    EXPECT_EQ(cell_text(contents, 1, 3), "05 TIME LIMITS / M");  // 18 characters
    // The due column in its three cases: hours when there is no date, a dash when nothing is due,
    // and the date in preference to the third child's 4000 hours and 3000 landings.
    EXPECT_EQ(cell_text(contents, 2, 5), "1,250.0");
    EXPECT_EQ(cell_text(contents, 3, 5), "—");
    EXPECT_EQ(cell_text(contents, 4, 5), "2025-05-01");
    ASSERT_EQ(contents.fills.size(), 2u);
    EXPECT_EQ(contents.fills[1].colors, (std::vector<Color>{CONTENTS_TINT, WHITE}));
    const auto laid = doc.layout();
    // On its card the description prints whole, over two lines.
    std::string card_text;
    // Page 2 is card 1, after a one-page cover. Wrapped lines are separate text ops, so they are
    // joined with spaces before a sentence that crosses a line break is searched for.
    for (const auto* t : laid.texts(2)) {
        card_text += t->text + " ";
    }
    EXPECT_NE(card_text.find("Phase 3 inspection package covering the airframe, engines and the "
                             "landing gear, with the corrosion programme tasks due this year"),
              std::string::npos)
        << card_text;

    // One card: "1 CARD", card 1 of 1 marked as the parent's, an absent serial shows "—".
    ReportAircraft bare;
    bare.tail_number = "N1";
    auto lone = task("01", "Lone task");
    const auto single = generate_workcard_package(bare, lone, {}, testing::fixed_time());
    ASSERT_TRUE(testsupport::qpdf_check(single));
    testsupport::PdfProbe probe(single);
    ASSERT_EQ(probe.pages(), 2);
    // The newline matters: it makes "CARD" the end of the line, so a plural "1 CARDS" would fail.
    EXPECT_NE(probe.text(1).find("PACKAGE CONTENTS — 1 CARD\n"), std::string::npos)
        << probe.text(1);
    int dashes = 0;  // airframe hours, landings and serial
    for (const auto& w : probe.words(1)) {
        dashes += w.text == "—";
    }
    EXPECT_GE(dashes, 3);
    EXPECT_NE(probe.text(2).find("★ PARENT TASK"), std::string::npos);
    EXPECT_NE(probe.text(2).find("CARD 1 OF 1"), std::string::npos);
    // With a single engine the headings carry no engine number, unlike the "ENG 1 HRS" of the
    // twin.
    EXPECT_NE(probe.text(2).find("ENGINE HRS ENGINE CYC"), std::string::npos);
}

TEST(Workcard, TimesAtCompletionColumns) {
    ReportAircraft a = workcard_aircraft();  // twin with APU: 7.3 in, centred, unscaled
    // Two leading columns (1.1 + 1.0), then 0.95 + 0.85 for each engine and 0.85 + 0.75 for the
    // APU: 2.1 + 3.6 + 1.6 = 7.3 in.
    auto cols = _completion_columns(a);
    std::vector<double> widths;
    for (const auto& c : cols) {
        widths.push_back(c.second / INCH);
    }
    const std::vector<double> twin = {1.1, 1.0, 0.95, 0.85, 0.95, 0.85, 0.85, 0.75};
    ASSERT_EQ(widths.size(), twin.size());
    for (std::size_t i = 0; i < twin.size(); ++i) {
        EXPECT_NEAR(widths[i], twin[i], 1e-9);
    }
    // Three engines without an APU come to 2.1 + 3 × 1.8 = 7.5 in, exactly the width between
    // half-inch side margins.
    a.engine_count = 3;
    a.has_apu = false;
    double sum = 0;
    for (const auto& c : _completion_columns(a)) {
        sum += c.second;
    }
    EXPECT_NEAR(sum, 7.5 * INCH, 1e-9);
    // Four engines with an APU would need 2.1 + 7.2 + 1.6 = 10.9 in, so the columns shrink by
    // 7.5/10.9 and the first goes from 1.1 to about 0.757 in.
    a.engine_count = 4;
    a.has_apu = true;
    cols = _completion_columns(a);
    ASSERT_EQ(cols.size(), 12u);
    EXPECT_NEAR(cols[0].second, 1.1 * INCH * 7.5 / 10.9, 1e-9);
    sum = 0;
    for (const auto& c : cols) {
        sum += c.second;
    }
    EXPECT_NEAR(sum, 7.5 * INCH, 1e-9);
    a.engine_count = 1;
    // Index 2 is the first engine column, after the two leading ones.
    EXPECT_EQ(_completion_columns(a)[2].first, "ENGINE HRS");

    // The 7.3 in block is centred on the card.
    std::vector<layout::Block> story;
    const auto t = parent();
    _append_workcard(story, t, 1, 1, workcard_aircraft(), CardRole::Parent, t, "stamp");
    layout::Document doc;
    doc.page = layout::PageGeometry{8.5 * INCH, 11 * INCH,  0.5 * INCH, 0.5 * INCH,
                                    0.6 * INCH, 0.5 * INCH, 6};
    doc.story = story;
    const auto laid = doc.layout();
    bool found = false;
    for (const auto& p : laid.placements) {
        // The block is recognised by its width alone. Without the found flag, a layout in which
        // nothing is 7.3 in wide would pass without checking a position.
        if (std::abs(p.width - 7.3 * INCH) < 1e-9) {
            // The spare width is 7.5 − 7.3 = 0.2 in, so half of it, 0.1 in, lies to the left of
            // the block.
            EXPECT_NEAR(p.x, 0.5 * INCH + 0.1 * INCH, 1e-9);
            found = true;
        }
    }
    EXPECT_TRUE(found);
}

// Date and flag are set against each other: 2030 with the flag must print red, and 2020 without it
// navy. Code that worked out overdue from the date would fail both cases.
TEST(Workcard, DueColoursFollowTheStoredFlagAndEmptyFieldsShowDashes) {
    auto flagged = task("1", "Flagged but current by the rule", "05");
    flagged.is_overdue = true;
    flagged.interval_mos = 12;
    flagged.due_date_est = "2030-01-01";
    auto unflagged = task("2", "Unflagged but past due", "05");
    unflagged.interval_mos = 12;
    unflagged.due_date_est = "2020-01-01";
    for (const auto& [t, colour] : {std::pair{flagged, RED}, std::pair{unflagged, NAVY}}) {
        std::vector<layout::Block> story;
        _append_workcard(story, t, 1, 1, workcard_aircraft(), CardRole::Subtask, t, "stamp");
        layout::Document doc;
        doc.story = story;
        const auto laid = doc.layout();
        const auto* due = laid.find_text(*t.due_date_est);
        // Stops here when the date was not printed, because the next line reads through the
        // pointer.
        ASSERT_NE(due, nullptr);
        EXPECT_EQ(due->color, colour) << *t.task_no;
        // Empty position, part number and serial show dashes.
        int dashes = 0;
        for (const auto* op : laid.texts(1)) {
            dashes += op->text == "—";
        }
        EXPECT_GE(dashes, 3 + 5);  // position, two references, and the empty timing values
    }
}

TEST(Workcard, ManyChildrenContinueTheContentsOnASecondCoverPage) {
    std::vector<models::ImportedTask> children;
    for (int i = 0; i < 40; ++i) {
        children.push_back(task("C-" + std::to_string(i), "Child task " + std::to_string(i)));
    }
    const auto doc =
        _workcard_package_document(workcard_aircraft(), parent(), children, testing::fixed_time());
    const auto laid = doc.layout();
    // Pages count from 1, so a starting value of 0 cannot be taken for a real page.
    int last_row_page = 0;
    int first_card_page = 0;
    laid.find_text("C-39", &last_row_page);
    // Forty children and the parent make 41 cards.
    laid.find_text("CARD 1 OF 41", &first_card_page);
    ASSERT_GT(first_card_page, 0);
    EXPECT_EQ(last_row_page, 2);
    EXPECT_EQ(first_card_page, 3);
    // Every page, the cover's included, carries the navy band at the top edge.
    for (const auto& page : laid.pages) {
        // Relies on the band being the first op drawn on the page, which also puts it beneath
        // whatever is drawn later. An empty page makes at() throw, and another kind of op makes
        // std::get throw.
        const auto& band = std::get<layout::FillRect>(page.ops.at(0));
        EXPECT_EQ(band.color, NAVY);
        EXPECT_NEAR(band.y, 11 * INCH - 0.15 * INCH, 1e-9);
    }
}

// The pages whose text ops begin with `prefix`, in page order.
std::vector<int> pages_with(const layout::LaidOutDocument& laid, std::string_view prefix) {
    std::vector<int> pages;
    for (int p = 1; p <= static_cast<int>(laid.pages.size()); ++p) {
        for (const auto* t : laid.texts(p)) {
            // rfind with position 0 tries only the start of the text, so this is a prefix test. A
            // label in the middle of an op is not found.
            if (t->text.rfind(prefix, 0) == 0) {
                pages.push_back(p);
                // Lists a page once however many of its ops match, so callers can compare the
                // result with an exact list of pages.
                break;
            }
        }
    }
    return pages;
}

// Makes n words, with "lubricate" at every third place from the first: words(4) is "lubricate
// inspect inspect lubricate". Zero gives an empty string.
std::string words(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += (i ? " " : "") + std::string(i % 3 ? "inspect" : "lubricate");
    }
    return out;
}

TEST(Workcard, OrdinaryCardsPrintOnOnePageWithTheirSignOffWhole) {
    // Descriptions of one to six lines and intervals that wrap.
    const ReportAircraft a = workcard_aircraft();
    std::vector<models::ImportedTask> children;
    for (int i = 0; i < 41; ++i) {
        // Word counts spread from 8 to 67 without repeating: i = 0 gives 8, i = 1 gives 21, i = 5
        // gives 8 + 65 % 60 = 13, and i = 23 gives the longest, 67.
        auto c = task("32-" + std::to_string(10 + i), words(8 + (i * 13) % 60), "32 LANDING GEAR");
        c.interval_hrs = 300;
        c.interval_mos = 12;
        c.part_number = "AMM 32-11-00-200-801";
        children.push_back(std::move(c));
    }
    const auto doc = _workcard_package_document(a, parent(), children, testing::fixed_time());
    const auto laid = doc.layout();
    const auto pdf = doc.to_pdf();
    testsupport::keep_for_inspection(pdf, "workcards_42");
    const int m = 42;
    // The pages before card 1 are the cover's. at(0) throws when card 1 is not found, so a missing
    // card cannot give a wrong count.
    const int cover_pages = pages_with(laid, "CARD 1 OF 42").at(0) - 1;
    EXPECT_GE(cover_pages, 2);  // the contents run onto a second page
    ASSERT_EQ(static_cast<int>(laid.pages.size()), cover_pages + m);
    for (int k = 1; k <= m; ++k) {
        const int page = cover_pages + k;
        const std::string card = std::to_string(k);
        // The text after the number keeps "CARD 1" from matching cards 10 to 19. A continuation
        // header would begin the same way and add a second page, so equality also proves that the
        // card did not spill over.
        EXPECT_EQ(pages_with(laid, "CARD " + card + " OF 42"), std::vector<int>{page});
        EXPECT_EQ(pages_with(laid, "Card " + card + "/42"), std::vector<int>{page});
    }
    for (const char* label : {"TECHNICIAN NAME", "SIGNATURE", "I certify", "INSPECTOR / CERT"}) {
        EXPECT_EQ(pages_with(laid, label).size(), std::size_t(m)) << label;
    }
    // The PDF reads the same: cover pages and one page per card.
    testsupport::PdfProbe probe(pdf);
    EXPECT_EQ(probe.pages(), cover_pages + m);
}

TEST(Workcard, ACardLongerThanAPageContinuesUnderItsNameAndKeepsItsBlocksWhole) {
    // 900 words come to 7,799 characters, far more than a page of this layout holds.
    auto long_one = task("27-50-01/A", words(900), "27 FLIGHT CONTROLS");
    const std::vector<models::ImportedTask> children = {long_one, task("27-50-02", "Short one")};
    const auto doc =
        _workcard_package_document(workcard_aircraft(), parent(), children, testing::fixed_time());
    const auto laid = doc.layout();
    testsupport::keep_for_inspection(doc.to_pdf(), "workcard_long");
    // Card 2 begins on page 3 and runs onto page 4 and perhaps 5; each page it runs onto names
    // the tail, the task and the card.
    const auto continued = pages_with(laid, "CARD 2 OF 3 (continued)");
    ASSERT_FALSE(continued.empty());
    // The cover is page 1, the parent's card page 2 and card 2 starts on page 3, so its first
    // continuation is page 4.
    EXPECT_EQ(continued.front(), 4);
    for (int page : continued) {
        const auto texts = laid.texts(page);
        std::vector<std::string> head;
        for (const auto* t : texts) {
            // Takes the ops that sit more than 9.8 in above the bottom edge, that is, in the top
            // 1.2 in of the page. The searches below need an op whose whole text is the tail or
            // task number.
            if (t->y > 11 * INCH - 1.2 * INCH) {
                head.push_back(t->text);
            }
        }
        EXPECT_NE(std::find(head.begin(), head.end(), "N525HX"), head.end()) << page;
        EXPECT_NE(std::find(head.begin(), head.end(), "27-50-01/A"), head.end()) << page;
    }
    // The description's label comes again above its rest.
    EXPECT_EQ(pages_with(laid, "TASK DESCRIPTION").at(2), continued.front());
    // Sign-off rows, inspector block and card footer share one page.
    const auto sign = pages_with(laid, "TECHNICIAN NAME");
    const auto statement = pages_with(laid, "I certify");
    const auto inspector = pages_with(laid, "INSPECTOR / CERT");
    const auto footer = pages_with(laid, "Card 2/3");
    // One match means the card footer is printed on a single page of card 2, not on each page it
    // covers.
    ASSERT_EQ(footer.size(), 1u);
    // Index 0 belongs to card 1, so index 1 is the sign-off of card 2.
    EXPECT_EQ(sign.at(1), footer[0]);
    EXPECT_EQ(statement.at(1), footer[0]);
    EXPECT_EQ(inspector.at(1), footer[0]);
    // Card 3 starts on a page of its own, without a continuation header.
    const auto card3 = pages_with(laid, "CARD 3 OF 3");
    EXPECT_EQ(card3, std::vector<int>{footer[0] + 1});
}

}  // namespace
}  // namespace hangrix::reports
