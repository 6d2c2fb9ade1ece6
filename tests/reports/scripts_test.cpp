// Every script a record may hold prints: Latin with accents, Greek with tonos, Cyrillic,
// Chinese, Japanese and Korean, Hebrew and Arabic, emoji; long texts and identifiers stay in
// their cells.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/text.hpp"
#include "reports/frame.hpp"
#include "tests/reports/fixtures.hpp"
#include "tests/support/pdf_probe.hpp"

namespace hangrix::reports {
namespace {

using layout::INCH;
using testing::task;

constexpr const char* LATIN = "Vérification Überprüfung Ærø ǅemal";
constexpr const char* GREEK = "Έλεγχος συστήματος Ώρα";
constexpr const char* CYRILLIC = "Проверка шасси";
constexpr const char* CHINESE = "起落架检查";
constexpr const char* JAPANESE = "点検";
constexpr const char* KOREAN = "정비";
constexpr const char* HEBREW = "בדיקה";
constexpr const char* ARABIC = "فحص";
constexpr const char* EMOJI = "Check \U0001F6E0 done";

std::string long_text(int words) {
    std::string out;
    for (int i = 0; i < words; ++i) {
        out += (i ? " " : "") + std::string(i % 2 ? "corrosion" : "inspection");
    }
    return out;
}

ReportAircraft every_script_aircraft() {
    ReportAircraft a = testing::twin_with_apu();
    a.tail_number = "SX-ΈΛΑ";
    a.model = "Ил-114 起落";
    a.engine_count = 4;
    a.eng3_total_time = a.eng4_total_time = 12345.6;
    a.eng3_cycles = a.eng4_cycles = 23456;
    a.total_time = 12345.6;
    a.total_landings = 234567;
    return a;
}

std::vector<models::ImportedTask> every_script_tasks() {
    std::vector<models::ImportedTask> out;
    int n = 0;
    for (const char* text :
         {LATIN, GREEK, CYRILLIC, CHINESE, JAPANESE, KOREAN, HEBREW, ARABIC, EMOJI}) {
        auto t = task("05-" + std::to_string(10 + n++), text, "05 TIME LIMITS");
        t.interval_hrs = 100;
        t.due_hrs = 12400;
        t.is_mandatory = n % 2 == 0;
        t.is_on_condition = n % 3 == 0;
        out.push_back(std::move(t));
    }
    auto long_one = task("PART-NUMBER-0042/REV-B", long_text(400), "32 LANDING GEAR");
    long_one.position = "ZONE-121-LH/OUTBOARD";
    long_one.interval_mos = 12;
    long_one.interval_yrs = 1.5;
    long_one.interval_ldg = 1000;
    long_one.interval_hrs = 600;
    out.push_back(std::move(long_one));
    auto part = task("P-1", "Starter generator " + std::string(GREEK), "24 ELECTRICAL");
    part.is_part = true;
    part.part_number = "23078-001-SUPERLONGIDENTIFIERWITHOUTBREAKS";
    part.interval_mos = 72;
    out.push_back(std::move(part));
    return out;
}

// Each poppler word lies in the column of the section table where it begins.
void expect_words_in_their_cells(const std::string& pdf, const layout::Document& doc) {
    const auto laid = doc.layout();
    static constexpr double WIDTHS[] = {0.55, 2.70, 0.75, 0.70, 0.55, 0.95,
                                        0.75, 0.70, 0.60, 0.70, 0.60, 0.65};
    testsupport::PdfProbe probe(pdf);
    for (const auto& placed : laid.placements) {
        const auto* table = std::get_if<layout::Table>(&doc.story[placed.block].item);
        if (!table || table->col_widths.size() != 12) {
            continue;  // not a section table
        }
        std::vector<double> edges{placed.x};
        for (double w : WIDTHS) {
            edges.push_back(edges.back() + w * INCH);
        }
        for (const auto& w : probe.words(placed.page)) {
            const double mid = w.y + w.height / 2;
            if (mid > placed.top || mid < placed.top - placed.height) {
                continue;
            }
            const auto col = std::upper_bound(edges.begin(), edges.end(), w.x + 0.5) - 1;
            ASSERT_LT(col + 1, edges.end()) << w.text;
            EXPECT_LE(w.x + w.width, *(col + 1) + 0.5) << w.text << " on page " << placed.page;
        }
    }
}

TEST(EveryScript, StatusReportPrintsEveryScriptAndExtractsIt) {
    const auto doc = _status_report_document(every_script_aircraft(), every_script_tasks(),
                                             testing::fixed_time());
    const auto pdf = doc.to_pdf();
    testsupport::keep_for_inspection(pdf, "every_script_status");
    std::string qpdf;
    ASSERT_TRUE(testsupport::qpdf_check(pdf, &qpdf)) << qpdf;
    EXPECT_EQ(testsupport::poppler_warnings(pdf), "");

    testsupport::PdfProbe probe(pdf);
    std::string text;
    for (int p = 1; p <= probe.pages(); ++p) {
        text += probe.raw_text(p) + "\n";
    }
    for (const char* piece :
         {"Vérification", "Überprüfung", "Ærø", "ǅemal", "Έλεγχος", "συστήματος", "Ώρα", "Проверка",
          "шасси", CHINESE, JAPANESE, KOREAN, "SX-ΈΛΑ", "12,345.6"}) {
        EXPECT_NE(text.find(piece), std::string::npos) << piece;
    }
    // The emoji no installed face holds prints as the replacement mark.
    EXPECT_NE(text.find("Check \uFFFD done"), std::string::npos) << text;

    // The base fonts by name; the fallbacks embedded as subsets with a Unicode map.
    bool dejavu = false;
    bool droid = false;
    for (const auto& f : testsupport::pdffonts(pdf)) {
        if (f.name.rfind("Helvetica", 0) == 0 || f.name == "ZapfDingbats") {
            EXPECT_FALSE(f.embedded) << f.name;
            continue;
        }
        EXPECT_TRUE(f.embedded && f.subset && f.unicode) << f.name;
        EXPECT_EQ(f.name[6], '+') << f.name;
        dejavu = dejavu || f.name.find("DejaVuSans") != std::string::npos;
        droid = droid || f.name.find("DroidSansFallback") != std::string::npos;
    }
    EXPECT_TRUE(dejavu);
    EXPECT_TRUE(droid);

    expect_words_in_their_cells(pdf, doc);
}

TEST(EveryScript, AFallbackFaceEntersOnlyADocumentThatNeedsIt) {
    std::vector<models::ImportedTask> greek = {task("1", GREEK, "05")};
    const auto pdf = generate_status_report(testing::twin_with_apu(), greek, testing::fixed_time());
    std::vector<std::string> embedded;
    for (const auto& f : testsupport::pdffonts(pdf)) {
        if (f.embedded) {
            embedded.push_back(f.name.substr(7));
        }
    }
    EXPECT_EQ(embedded, std::vector<std::string>{"DejaVuSans"});
}

long ink_of(const std::string& text) {
    layout::Document doc;
    doc.add(layout::Paragraph{text, style(Font::Helvetica, 72, BLACK, 90)});
    return testsupport::page_ink(doc.to_pdf(), 1);
}

TEST(EveryScript, GlyphsPrintWholeAndUnknownCharactersAsAMark) {
    // Composite glyphs keep their components: a capital with tonos carries more ink than the bare
    // capital, the ligature Dž more than D.
    const long epsilon = ink_of("Ε");  // Greek capital epsilon
    EXPECT_GT(ink_of("Έ"), epsilon + 20);
    EXPECT_GT(ink_of("ǅ"), ink_of("D") * 3 / 2);
    // Chinese characters print as themselves, not as one and the same empty box.
    const long a = ink_of("起");
    const long b = ink_of("检");
    EXPECT_GT(a, 100);
    EXPECT_GT(b, 100);
    EXPECT_NE(a, b);
    EXPECT_NE(ink_of("정"), ink_of("비"));
    // A character no face holds is a visible mark, never nothing.
    EXPECT_GT(ink_of("\U0001F6E0"), 100);
}

std::vector<char32_t> code_points(std::string_view s) {
    std::vector<char32_t> out;
    std::size_t i = 0;
    while (i < s.size()) {
        out.push_back(base::next_code_point(s, i));
    }
    return out;
}

TEST(EveryScript, RightToLeftTextIsDrawnInVisualOrderWithArabicJoining) {
    layout::Document doc;
    doc.add(layout::Paragraph{HEBREW, style(Font::Helvetica, 10, BLACK)});
    doc.add(layout::Paragraph{ARABIC, style(Font::Helvetica, 10, BLACK)});
    doc.add(layout::Paragraph{std::string("05-10 ") + HEBREW, style(Font::Helvetica, 10, BLACK)});
    const auto laid = doc.layout();
    const auto texts = laid.texts(1);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0]->text, "הקידב");
    // فحص: final sad, medial hah, initial feh, drawn from the left.
    EXPECT_EQ(code_points(texts[1]->text), (std::vector<char32_t>{0xFEBA, 0xFEA4, 0xFED3}));
    // A left-to-right line keeps its order around the right-to-left run.
    EXPECT_EQ(texts[2]->text, "05-10 הקידב");
    // Drawn from an embedded face, and read back by poppler as letters.
    const auto pdf = doc.to_pdf();
    EXPECT_EQ(testsupport::poppler_warnings(pdf), "");
    EXPECT_GT(testsupport::page_ink(pdf, 1), 50);
}

TEST(EveryScript, WorkcardsOfEveryScriptTakeAPageEach) {
    auto tasks = every_script_tasks();
    tasks.pop_back();  // the part
    tasks.pop_back();  // the card longer than a page
    const models::ImportedTask parent = tasks.front();
    const std::vector<models::ImportedTask> children(tasks.begin() + 1, tasks.end());
    const auto pdf =
        generate_workcard_package(every_script_aircraft(), parent, children, testing::fixed_time());
    testsupport::keep_for_inspection(pdf, "every_script_workcards");
    ASSERT_TRUE(testsupport::qpdf_check(pdf));
    testsupport::PdfProbe probe(pdf);
    ASSERT_EQ(probe.pages(), 1 + static_cast<int>(tasks.size()));
    EXPECT_NE(probe.raw_text(3).find("Έλεγχος συστήματος Ώρα"), std::string::npos)
        << probe.raw_text(3);
    EXPECT_NE(probe.raw_text(5).find(CHINESE), std::string::npos) << probe.raw_text(5);
    for (int p = 2; p <= probe.pages(); ++p) {
        EXPECT_NE(probe.raw_text(p).find("SX-ΈΛΑ"), std::string::npos) << p;
    }
}

}  // namespace
}  // namespace hangrix::reports
