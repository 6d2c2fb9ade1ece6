#pragma once
// Reads a generated PDF back for tests: words with their positions, page sizes, fonts, and
// the verdict of `qpdf --check`.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace poppler {
class document;
}

namespace hangrix::testsupport {

// A word as poppler extracts it; x and y are PDF coordinates (from the lower-left corner) of
// the word box's left and bottom edges.
struct Word {
    std::string text;
    double x, y, width, height;
};

class PdfProbe {
  public:
    explicit PdfProbe(const std::string& bytes);
    ~PdfProbe();
    PdfProbe(const PdfProbe&) = delete;
    PdfProbe& operator=(const PdfProbe&) = delete;

    int pages() const;
    double page_width(int page) const;  // pages are 1-based
    double page_height(int page) const;
    std::vector<Word> words(int page) const;
    // The page's text as lines from the top, each line's words left to right, separated by
    // single spaces.
    std::string text(int page) const;
    std::string all_text() const;
    // The page's text in poppler's own reading order (its text(), not rebuilt from words).
    std::string raw_text(int page) const;
    // The first word equal to `text` on the page.
    std::optional<Word> find(int page, std::string_view text) const;
    // Font names with whether each is embedded.
    std::vector<std::pair<std::string, bool>> fonts() const;

  private:
    std::string bytes_;
    std::unique_ptr<poppler::document> doc_;
};

// Runs `qpdf --check` on the bytes; true when qpdf finds no error.
bool qpdf_check(const std::string& bytes, std::string* output = nullptr);

// A font as `pdffonts` lists it.
struct ListedFont {
    std::string name;
    bool embedded, subset, unicode;
};
std::vector<ListedFont> pdffonts(const std::string& bytes);

// How many pixels of the page, rendered by `pdftoppm` in grey at `dpi`, are darker than
// mid-grey: a measure of the ink a page carries.
long page_ink(const std::string& bytes, int page, int dpi = 72);

// What poppler's command-line tools write to standard error on the file (warnings about broken
// fonts or maps, say); empty for a clean file.
std::string poppler_warnings(const std::string& bytes);

// Keeps a copy of the PDF in the folder that HANGRIX_KEEP_PDF names, when it is set, so that
// the pages can be looked at.
void keep_for_inspection(const std::string& bytes, const std::string& name);

}  // namespace hangrix::testsupport
