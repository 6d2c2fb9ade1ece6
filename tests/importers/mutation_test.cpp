// Seeded mutations of the fixtures (bit flips, overwritten, inserted and removed bytes,
// truncations, duplicated chunks) through every importer: each input is read or refused with
// ParseError; a crash, a hang or any other exception is a fault. The seed is fixed, so a
// failure names an input that can be made again.
#include <gtest/gtest.h>
#include <zip.h>

#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "importers/camp_report.hpp"
#include "importers/csv_report.hpp"
#include "importers/error.hpp"
#include "importers/pdf_text.hpp"
#include "importers/spreadsheet.hpp"
#include "importers/status_report.hpp"
#include "tests/importers/fixtures.hpp"

namespace hangrix::importers {
namespace {

using testing::fixture;
using testing::read_file;

// Damages strings with random edits. All randomness is drawn from rng_, so each result depends on
// every draw before it: adding, removing or moving a draw changes all later inputs for the same
// seed.
class Mutator {
  public:
    explicit Mutator(unsigned seed) : rng_(seed) {}

    // `s` is a copy, so the caller's text stays whole and every mutation starts from the undamaged
    // input, not from the previous result.
    std::string operator()(std::string s) {
        // below(4) gives 0 to 3, which makes one to four edits, each applied to the result of the
        // one before.
        for (int n = 1 + below(4); n > 0; --n) {
            switch (below(6)) {
                case 0:
                    if (!s.empty())
                        s[at(s)] ^= static_cast<char>(1u << below(8));
                    break;
                case 1:
                    if (!s.empty())
                        s[at(s)] = static_cast<char>(below(256));
                    break;
                case 2:
                    // The position may be the very end, in which case the one to eight bytes are
                    // appended.
                    s.insert(at(s), random_bytes(1 + below(8)));
                    break;
                case 3:
                    if (!s.empty())
                        s.erase(at(s), 1 + below(16));
                    break;
                case 4:
                    // Cuts to any length down to zero, so the edits that follow in the same call
                    // may meet an empty string.
                    s.resize(at(s));
                    break;
                case 5: {
                    // substr shortens the count near the end of the text. The chunk of up to 64
                    // bytes then goes in at a position drawn anew, so the copy need not sit beside
                    // its source.
                    std::string chunk = s.substr(at(s), 1 + below(64));
                    s.insert(at(s), chunk);
                    break;
                }
            }
        }
        return s;
    }

    // Gives 0 to n - 1; n must be positive, since zero would divide by zero. The standard fixes
    // the output of std::mt19937 but not how its distributions map it, so a plain remainder keeps
    // the numbers independent of the library.
    int below(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

  private:
    std::size_t at(const std::string& s) { return rng_() % (s.size() + 1); }
    std::string random_bytes(int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out.push_back(static_cast<char>(below(256)));
        return out;
    }

    std::mt19937 rng_;
};

// Runs `read` on `count` mutations of `seed_input`; only ParseError may come out of it.
template <typename Read>
void survives_mutations(const std::string& seed_input, int count, unsigned seed, Read read) {
    // One generator serves all rounds. To get mutation 57 again, the 57 before it have to be made
    // first.
    Mutator mutate(seed);
    for (int i = 0; i < count; ++i) {
        std::string input = mutate(seed_input);
        try {
            read(input);
        } catch (const ParseError&) {
        } catch (const std::exception& e) {
            // Records the failure and goes on, so one run lists every bad round. typeid on the
            // reference names the actual type thrown, not std::exception.
            ADD_FAILURE() << "mutation " << i << " (seed " << seed << "): " << typeid(e).name()
                          << ": " << e.what();
        }
    }
}

// The report's text pages joined by form feeds, and back.
std::string pdf_text(const std::string& pdf) {
    std::string text;
    for (const std::string& page : read_pdf_pages(fixture(pdf), testing::program_dir())) {
        text += page + '\f';
    }
    return text;
}

// pdf_text ends every page with a form feed, so pages a and b arrive as "a\fb\f" and come back as
// a, b and an empty last page. Mutations can add or remove form feeds, which varies the page
// breaks as well as the text.
PdfPages pages_of(const std::string& text) {
    PdfPages pages;
    std::size_t start = 0;
    for (std::size_t ff; (ff = text.find('\f', start)) != std::string::npos; start = ff + 1) {
        pages.push_back(text.substr(start, ff - start));
    }
    // Whatever follows the last form feed is a page too, so even an empty text gives one page.
    pages.push_back(text.substr(start));
    return pages;
}

std::map<std::string, std::string> zip_parts(const std::string& bytes) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves ownership of the data with the caller, so `bytes` has to outlive the archive
    // handle.
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &error);
    if (!z)
        throw std::runtime_error("cannot open the fixture workbook");
    std::map<std::string, std::string> parts;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        zip_stat_index(z, index, 0, &st);
        std::string data(st.size, '\0');
        zip_file_t* f = zip_fopen_index(z, index, 0);
        zip_fread(f, data.data(), st.size);
        zip_fclose(f);
        // The map sorts by name, so zip_of writes the parts in name order, whatever their order in
        // the fixture.
        parts[zip_get_name(z, index, 0)] = data;
    }
    // Releases the archive without writing anything back.
    zip_discard(z);
    zip_error_fini(&error);
    return parts;
}

std::string zip_of(const std::map<std::string, std::string>& parts) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* z = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    // zip_close gives up the archive's reference to the source. This extra one keeps the finished
    // bytes readable afterwards and is returned by zip_source_free below.
    zip_source_keep(buffer);
    for (const auto& [name, data] : parts) {
        // The source only points into `parts`; libzip reads the data during zip_close, so the map
        // must stay unchanged until then. Sizes and checksums are worked out at that time as well,
        // which makes the archive consistent even around a damaged part.
        zip_int64_t index =
            zip_file_add(z, name.c_str(), zip_source_buffer(z, data.data(), data.size(), 0), 0);
        zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    zip_close(z);
    zip_source_open(buffer);
    // The position at the end is the size of the archive, needed before the string can be
    // allocated.
    zip_source_seek(buffer, 0, SEEK_END);
    std::string bytes(static_cast<std::size_t>(zip_source_tell(buffer)), '\0');
    zip_source_seek(buffer, 0, SEEK_SET);
    zip_source_read(buffer, bytes.data(), bytes.size());
    zip_source_close(buffer);
    zip_source_free(buffer);
    zip_error_fini(&error);
    return bytes;
}

TEST(Mutations, TextReportsAreReadOrRefused) {
    // The PDF is read once and only its extracted text is mutated, so the 1000 rounds exercise the
    // parsers without starting the helper program again.
    survives_mutations(pdf_text("status_report.pdf"), 1000, 11, [](const std::string& text) {
        PdfPages pages = pages_of(text);
        parse_status_report(pages);
        extract_tail_number(pages);
    });
    survives_mutations(pdf_text("camp_report.pdf"), 1000, 12, [](const std::string& text) {
        PdfPages pages = pages_of(text);
        detect_camp_report(pages);
        parse_camp_report(pages);
    });
}

TEST(Mutations, CsvIsReadOrRefused) {
    survives_mutations(read_file(fixture("maintenance_items.csv")), 1000, 13,
                       [](const std::string& csv) { parse_csv_report(csv); });
}

TEST(Mutations, WorkbooksAreReadOrRefused) {
    const std::string xlsx = read_file(fixture("items.xlsx"));
    // The archive itself (mostly refused by the zip reader) ...
    survives_mutations(xlsx, 200, 14, [](const std::string& book) { xlsx_to_csv(book); });
    // ... and its parts, one damaged at a time, in an archive that is sound.
    const auto parts = zip_parts(xlsx);
    // Each name must exist in the fixture workbook, since parts.at throws for an unknown one and
    // that would end the test.
    const char* xml[] = {"_rels/.rels",
                         "xl/workbook.xml",
                         "xl/_rels/workbook.xml.rels",
                         "xl/worksheets/sheet1.xml",
                         "xl/sharedStrings.xml",
                         "xl/styles.xml"};
    for (unsigned k = 0; k < std::size(xml); ++k) {
        // Seeds 20 to 25 give each of the six parts its own series of 60 mutations.
        survives_mutations(parts.at(xml[k]), 60, 20 + k, [&](const std::string& part) {
            // A fresh copy each round, so only one part is damaged while the others stay as they
            // were.
            auto damaged = parts;
            damaged[xml[k]] = part;
            parse_csv_report(xlsx_to_csv(zip_of(damaged)));
        });
    }
}

TEST(Mutations, XlsThroughTheHelperIsReadOrRefused) {
    // The .xls reader is not safe on damaged files: only through the helper.
    survives_mutations(read_file(fixture("items.xls")), 30, 15, [](const std::string& book) {
        spreadsheet_to_csv(book, testing::program_dir());
    });
}

}  // namespace
}  // namespace hangrix::importers
