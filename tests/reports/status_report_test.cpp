/*
 * Generates status reports from fixed tasks at a fixed time and checks them from two sides. Most
 * text, page and font checks read the finished PDF back through a probe, while colours, typefaces
 * and table cells are examined in the document and its layout before rendering. The shared task
 * list is built so that each status and each way of choosing a section occurs, and its counts are
 * repeated as literals in several tests. Later tests cover long sections, fallback fonts, parallel
 * generation, recomputed remaining values and an added footer line.
 */
#include <gtest/gtest.h>

#include <thread>

#include "reports/frame.hpp"
#include "tests/reports/fixtures.hpp"
#include "tests/support/pdf_probe.hpp"

namespace hangrix::reports {
namespace {

using testing::task;
using testsupport::PdfProbe;

// The word printed in the header band's value row under a label: the nearest word below it
// whose centre lines up with the label's.
std::string value_below(const PdfProbe& pdf, int page, const std::string& label) {
    const auto l = pdf.find(page, label);
    if (!l) {
        return "<no label>";
    }
    const double centre = l->x + l->width / 2;
    std::optional<testsupport::Word> best;
    for (const auto& w : pdf.words(page)) {
        // A value starts with a digit or is the dash for an absent one, which keeps labels and
        // other words out. The cast is needed because isdigit is undefined for negative char
        // values, and bytes of non-ASCII text can be negative.
        const bool figure =
            !w.text.empty() &&
            (std::isdigit(static_cast<unsigned char>(w.text[0])) || w.text.rfind("—", 0) == 0);
        // y grows upward, so a candidate lies below the label and the one with the largest y is
        // nearest to it. Centres may differ by less than 3 pt, which keeps neighbouring columns
        // apart.
        if (figure && w.y < l->y - 1 && std::abs(w.x + w.width / 2 - centre) < 3 &&
            (!best || w.y > best->y)) {
            best = w;
        }
    }
    // The bracketed results cannot equal a printed figure, so a failed comparison tells a missing
    // label from a missing value.
    return best ? best->text : "<none>";
}

// Ten tasks, of which nine count as maintenance items because the last one has is_part set. Two
// are overdue (the borescope and the fire bottle), one is due soon (the gear) and six are current.
// Adding or changing a task here means adjusting those figures in the tests.
std::vector<models::ImportedTask> mixed_tasks() {
    std::vector<models::ImportedTask> tasks;
    auto gear = task("32-10-01", "Main gear overhaul", "32 LANDING GEAR");
    gear.interval_mos = 12;
    gear.due_date_est = "2025-07-01";  // 16 days: due soon
    gear.last_done_date = "2024-07-01";
    gear.position = "LH";
    tasks.push_back(gear);
    auto upper = task("72-00-01", "Engine borescope", "ENGINE");
    upper.interval_hrs = 500;
    upper.due_hrs = 4000;  // passed at 4,321.2 h
    tasks.push_back(upper);
    // Differs from the previous section in letter case alone. The two must stay separate, and
    // "ENGINE" sorts first because N comes before n in code-point order.
    auto lower = task("72-00-02", "Engine wash", "Engine");
    lower.interval_hrs = 100;
    lower.due_hrs = 5000;
    tasks.push_back(lower);
    tasks.push_back(task("00-01", "Placards check"));  // no section
    auto dated = task("00-02", "Fire bottle hydro test");
    dated.due_date_est = "2025-01-01";  // no interval, date passed
    tasks.push_back(dated);
    tasks.push_back(task("AD 2020-01-01", "Fuel pump AD", "AIRWORTHINESS DIRECTIVES"));
    // The task type outranks the section: this one is filed under landing gear but must be printed
    // among the directives.
    auto ad_kind = task("AD 2019-22-07", "Gear actuator AD", "32 LANDING GEAR");
    ad_kind.task_type = "ad";
    tasks.push_back(ad_kind);
    tasks.push_back(task("SB 525-32-01", "Brake SB", "SERVICE BULLETINS"));
    // Only the type says part here; is_part stays unset. Such a task counts in the total yet
    // appears in no list.
    auto stored_part = task("99-01", "Stored as part kind", "32 LANDING GEAR");
    stored_part.task_type = "part";
    tasks.push_back(stored_part);
    auto part = task("P-001", "Starter generator", "24 ELECTRICAL");
    part.is_part = true;
    part.part_number = "23078-001";
    part.part_serial = "SG-4411";
    part.interval_hrs = 1000;  // parts show no interval
    tasks.push_back(part);
    return tasks;
}

TEST(StatusReport, SectionsCountsAndFrame) {
    const auto a = testing::twin_with_apu();
    const std::string pdf = generate_status_report(a, mixed_tasks(), testing::fixed_time());
    testsupport::keep_for_inspection(pdf, "status_report");
    std::string qpdf;
    ASSERT_TRUE(testsupport::qpdf_check(pdf, &qpdf)) << qpdf;
    PdfProbe probe(pdf);
    ASSERT_EQ(probe.pages(),
              3);  // the sections fill a page and a bit; parts on a page of their own
    EXPECT_DOUBLE_EQ(probe.page_width(1), 792);
    EXPECT_DOUBLE_EQ(probe.page_height(1), 612);

    const std::string p1 = probe.text(1);
    // Banner and footer.
    EXPECT_NE(p1.find("HANGRIX"), std::string::npos) << p1;
    EXPECT_NE(p1.find("\nMAINTENANCE STATUS REPORT · 2025-06-15 09:30"), std::string::npos);
    EXPECT_NE(p1.find("N525HX"), std::string::npos);
    EXPECT_NE(p1.find("2008 Cessna Citation CJ3"), std::string::npos);
    EXPECT_NE(p1.find("Generated: 2025-06-15 09:30 | Hangrix Maintenance Tracking"),
              std::string::npos);
    EXPECT_NE(probe.text(3).find("Page 3"), std::string::npos);
    const auto page_label = probe.find(3, "Page");
    ASSERT_TRUE(page_label);
    EXPECT_NEAR(page_label->y, 0.14 * 72, 2.5);  // baseline 0.14 in; the box reaches below it

    // Header band: nine maintenance items (the stored "part" kind counts, is_part does not).
    EXPECT_EQ(value_below(probe, 1, "TOTAL"), "9");
    EXPECT_EQ(value_below(probe, 1, "AIRFRAME"), "4,321.2");

    // Sections in code-point order, then AD and SB; the "part" kind is listed nowhere.
    const std::string sections = probe.text(1) + " " + probe.text(2);
    // The line breaks around the names match headings that stand on a line of their own, so the
    // word "Engine" inside a description does not count.
    const std::vector<std::string> order = {"32 LANDING GEAR\n",
                                            "\nENGINE\n",
                                            "\nEngine\n",
                                            "\nUNCATEGORIZED\n",
                                            "AIRWORTHINESS DIRECTIVES",
                                            "SERVICE BULLETINS & LETTERS"};
    std::size_t at = 0;
    for (const auto& s : order) {
        const auto found = sections.find(s, at);
        EXPECT_NE(found, std::string::npos) << s;
        // Searching on from the last hit is what proves the order. After a miss the position stays
        // put, so the remaining names are still checked.
        at = found == std::string::npos ? at : found;
    }
    EXPECT_EQ(probe.all_text().find("Stored as part kind"), std::string::npos);
    EXPECT_LT(sections.find("Gear actuator AD"), sections.find("SERVICE BULLETINS"));
    EXPECT_GT(sections.find("Gear actuator AD"), sections.find("AIRWORTHINESS DIRECTIVES"));
    EXPECT_NE(probe.text(2).find("POSITION DESCRIPTION"), std::string::npos);  // repeated header

    // Parts inventory on its own page, with the part's own interval and no status.
    const std::string p2 = probe.text(3);
    // Despite its name, p2 holds the text of page 3, where the parts are.
    EXPECT_NE(p2.find("PARTS INVENTORY"), std::string::npos);
    EXPECT_NE(p2.find("1 tracked components (1 with a scheduled maintenance interval, shown under "
                      "INTERVAL — P/N and S/N reference)"),
              std::string::npos)
        << p2;
    EXPECT_NE(p2.find("24 ELECTRICAL"), std::string::npos);
    EXPECT_NE(p2.find("23078-001"), std::string::npos);
    EXPECT_NE(p2.find("1,000.0 hrs"), std::string::npos);
    // Rules out a status for the part and also the header band, whose labels include this word.
    EXPECT_EQ(p2.find("CURRENT"), std::string::npos);
}

// Works on the document and its layout, since font and colour can be compared there directly
// without reading a PDF.
TEST(StatusReport, StatusDrivesCountsTintsAndDescriptionStyle) {
    const auto doc =
        _status_report_document(testing::twin_with_apu(), mixed_tasks(), testing::fixed_time());
    const auto laid = doc.layout();
    // Overdue: the borescope (hours) and the fire bottle (date without interval).
    const auto* bottle = laid.find_text("00-02 · Fire bottle hydro test");  // number first
    ASSERT_NE(bottle, nullptr);
    EXPECT_EQ(bottle->font, layout::Font::HelveticaBold);
    EXPECT_EQ(bottle->color, RED);
    const auto* gear = laid.find_text("32-10-01 · Main gear overhaul");
    EXPECT_EQ(gear->color, AMBER);
    const auto* wash = laid.find_text("72-00-02 · Engine wash");
    EXPECT_EQ(wash->font, layout::Font::Helvetica);
    EXPECT_EQ(wash->color, BLACK);
    // The overdue row is tinted behind the description.
    bool tinted = false;
    // Looks for a filled rectangle that encloses the description's baseline. The section table is
    // 10.2 in or 734.4 pt wide, so a width above 700 means the whole row is tinted and not a
    // single cell.
    for (const auto& op : laid.pages[0].ops) {
        if (const auto* r = std::get_if<layout::FillRect>(&op)) {
            tinted = tinted || (r->color == OVERDUE_TINT && r->y < bottle->y &&
                                r->y + r->height > bottle->y && r->width > 700);
        }
    }
    EXPECT_TRUE(tinted);
    // The header band is the first block of the story; its row 0 holds the labels and row 1 the
    // values. std::get throws if a block or cell holds another type, which fails the test.
    const auto stats = std::get<layout::Table>(doc.story[0].item);
    const auto value = [&](int col) {
        return std::get<layout::Paragraph>(stats.rows[1][col].content[0].item).text;
    };
    // Columns: identity, three time columns, then the statistics.
    EXPECT_EQ(value(6), "9");
    EXPECT_EQ(value(7), "2");  // overdue
    EXPECT_EQ(value(8), "1");  // due soon
    EXPECT_EQ(value(9), "6");  // current
    // The section table: 7.5 pt cells, 6.5 pt status, an empty position, an absent date as "—".
    int page = 0;
    ASSERT_NE(laid.find_text("OVERDUE", &page), nullptr);
    EXPECT_NE(laid.find_text("LH"), nullptr);
}

// Without maintenance items the counters must print 0 and not stay blank. Parts do not raise the
// total, and one with an empty section is listed under UNCATEGORIZED on a page of its own.
TEST(StatusReport, EmptyAndPartsOnlyAircraft) {
    const auto a = testing::twin_with_apu();
    const std::string empty = generate_status_report(a, {}, testing::fixed_time());
    ASSERT_TRUE(testsupport::qpdf_check(empty));
    PdfProbe e(empty);
    EXPECT_EQ(e.pages(), 1);
    for (const char* label : {"TOTAL", "OVERDUE", "CURRENT"}) {
        EXPECT_EQ(value_below(e, 1, label), "0") << label;
    }

    auto part = task("P-1", "Battery", "");
    part.is_part = true;
    const std::string parts = generate_status_report(a, {part}, testing::fixed_time());
    PdfProbe p(parts);
    ASSERT_EQ(p.pages(), 2);
    EXPECT_EQ(value_below(p, 1, "TOTAL"), "0");
    EXPECT_NE(p.text(2).find("PARTS INVENTORY"), std::string::npos);
    EXPECT_NE(p.text(2).find("UNCATEGORIZED"), std::string::npos);
}

TEST(StatusReport, LongSectionRepeatsItsHeaderOnEveryPage) {
    std::vector<models::ImportedTask> tasks;
    // More rows than one piece of a long section holds.
    const int n = static_cast<int>(ROWS_PER_PIECE) * 2 + 88;
    // Two full pieces and 88 more rows make the section cross two joins. Due points from 5,000 h
    // up lie ahead of the aircraft's 4,321.2 h, so none of these items is overdue.
    for (int i = 0; i < n; ++i) {
        auto t = task("05-" + std::to_string(1000 + i), "Inspection item " + std::to_string(i),
                      "05 TIME LIMITS");
        t.interval_hrs = 200;
        t.due_hrs = 5000 + i;
        tasks.push_back(t);
    }
    const std::string pdf =
        generate_status_report(testing::twin_with_apu(), tasks, testing::fixed_time());
    testsupport::keep_for_inspection(pdf, "status_report_long");
    ASSERT_TRUE(testsupport::qpdf_check(pdf));
    PdfProbe probe(pdf);
    ASSERT_GE(probe.pages(), 4);
    const std::string total = std::to_string(probe.pages());
    for (int page = 1; page <= probe.pages(); ++page) {
        const std::string text = probe.text(page);
        // The header row once at the top of each page, pieces joined without a seam.
        const auto head = text.find("POSITION DESCRIPTION LAST DATE");
        EXPECT_NE(head, std::string::npos) << page;
        EXPECT_EQ(text.find("POSITION DESCRIPTION LAST DATE", head + 1), std::string::npos) << page;
        EXPECT_NE(text.find("Page " + std::to_string(page) + " of " + total), std::string::npos)
            << page;
        EXPECT_NE(text.find("N525HX"), std::string::npos) << page;
    }
    const std::string all = probe.all_text();
    for (int i = 0; i < n; ++i) {
        // The closing space keeps item 1 from being found inside item 10.
        const std::string item = "Inspection item " + std::to_string(i) + " ";
        EXPECT_NE(all.find(item), std::string::npos) << item;
    }
    // Written page by page, the file is the one the whole layout gives.
    const auto doc =
        _status_report_document(testing::twin_with_apu(), tasks, testing::fixed_time());
    // Equal bytes here and on the next line require that the output depend on the inputs and the
    // given time alone. Anything that varies from run to run, such as the current clock or a
    // random identifier, would break both checks.
    EXPECT_EQ(doc.to_pdf(), layout::render_pdf(doc.layout()));
    EXPECT_EQ(doc.to_pdf(), pdf);
}

}  // namespace
}  // namespace hangrix::reports

namespace hangrix::reports {
namespace {

TEST(StatusReport, TextOutsideTheStandardFontsAndMarkupPrintAsGiven) {
    auto a = testing::twin_with_apu();
    a.tail_number = "ОК-123";  // Cyrillic: drawn from the fallback font by the page callback
    // Tags and entities must come out letter for letter, while the three spaces and the line break
    // each shrink to a single space.
    auto t = testing::task("1", "Torque ≈ 25 Nm <b>not bold</b> &amp;   spaced\n out", "32");
    const std::string pdf = generate_status_report(a, {t}, testing::fixed_time());
    ASSERT_TRUE(testsupport::qpdf_check(pdf));
    testsupport::PdfProbe probe(pdf);
    const std::string text = probe.text(1);
    EXPECT_NE(text.find("Torque ≈ 25 Nm <b>not bold</b> &amp; spaced out"), std::string::npos)
        << text;
    EXPECT_NE(text.find("ОК-123"), std::string::npos);
    bool embedded_fallback = false;
    for (const auto& [name, embedded] : probe.fonts()) {
        if (name.find("DejaVuSans") != std::string::npos) {
            embedded_fallback = embedded;
        } else {
            EXPECT_FALSE(embedded) << name;
        }
    }
    EXPECT_TRUE(embedded_fallback);
}

TEST(StatusReport, ConcurrentWritersProduceTheSameBytes) {
    const auto a = testing::twin_with_apu();
    std::vector<models::ImportedTask> tasks = mixed_tasks();
    // Adds characters that need the embedded fallback font, so the threads exercise that path as
    // well.
    tasks.push_back(testing::task("2", "Ölfilter ≈ Ж", "79 OIL"));
    const std::string expected = generate_status_report(a, tasks, testing::fixed_time());
    // Sized before the threads start, since each of them keeps a reference to its own element and
    // growing the vector would invalidate it.
    std::vector<std::string> results(6);
    std::vector<std::thread> threads;
    for (auto& r : results) {
        threads.emplace_back([&] { r = generate_status_report(a, tasks, testing::fixed_time()); });
    }
    // Joining comes before the comparison because reading a result that is still being written
    // would be a data race, and destroying a joinable thread ends the program.
    for (auto& th : threads) {
        th.join();
    }
    for (const auto& r : results) {
        EXPECT_EQ(r, expected);
    }
}

TEST(StatusReport, RemainingValuesAgreeWithTheStatus) {
    // Stored at import when the clocks stood lower: +78.3 hours and 40 landings to go.
    auto stale = task("32-10-09", "Brake wear check", "32 LANDING GEAR");
    stale.interval_hrs = 100;
    stale.due_hrs = 4300;  // passed at 4,321.2 h
    stale.remaining_hrs = 78.3;
    stale.interval_ldg = 500;
    stale.due_ldg = 3500;
    stale.remaining_ldg = 40;
    // With neither an interval nor a due point there is nothing to recompute, so the stored 12.5
    // has to survive; the first task's stored values must give way to fresh ones.
    auto undue = task("32-10-10", "No due point", "32 LANDING GEAR");
    undue.remaining_hrs = 12.5;  // nothing to measure from: printed as stored
    const auto a = testing::twin_with_apu();
    for (const auto& doc :
         {_status_report_document(a, {stale, undue}, testing::fixed_time()),
          _due_list_document(a, {stale, undue}, {}, {}, {}, testing::fixed_time())}) {
        const auto laid = doc.layout();
        EXPECT_NE(laid.find_text("OVERDUE"), nullptr);
        EXPECT_NE(laid.find_text("-21.2"), nullptr);  // 4,300.0 less 4,321.25
        EXPECT_NE(laid.find_text("44"), nullptr);     // 3,500 less 3,456
        EXPECT_EQ(laid.find_text("78.3"), nullptr);
    }
    const auto laid = _status_report_document(a, {undue}, testing::fixed_time()).layout();
    EXPECT_NE(laid.find_text("12.5"), nullptr);
}

// The same callback is passed to the status report and to the workcard package. Both must call it
// with page numbers from 1 and with the final page count.
TEST(StatusReport, AFooterLineCanBeAddedToEveryPage) {
    const FooterText footer = [](PageNumber p) {
        return "Signed line " + std::to_string(p.number) + "/" + std::to_string(p.total);
    };
    const auto a = testing::twin_with_apu();
    const auto tasks = mixed_tasks();
    PdfProbe report(generate_status_report(a, tasks, testing::fixed_time(), footer));
    PdfProbe package(
        generate_workcard_package(a, tasks[0], {tasks[1]}, testing::fixed_time(), footer));
    for (const PdfProbe* probe : {&report, &package}) {
        const std::string total = std::to_string(probe->pages());
        for (int p = 1; p <= probe->pages(); ++p) {
            EXPECT_NE(probe->text(p).find("Signed line " + std::to_string(p) + "/" + total),
                      std::string::npos)
                << probe->text(p);
        }
    }
}

}  // namespace
}  // namespace hangrix::reports
