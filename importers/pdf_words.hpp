#pragma once
// Text lines of a PDF read in this process with poppler. Only the helper program (and the tests
// and benchmarks) link this; the service reads PDFs through read_pdf_pages().
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace hangrix::importers {

// One word as poppler places it on the page (points, y growing downward).
struct WordBox {
    std::string text;
    double x0 = 0, top = 0, x1 = 0, bottom = 0;
    bool space_after = false;
};

// The words of one page assembled into lines: words whose vertical middles lie close together
// form one line (so the columns of a table row become one line), lines from top to bottom,
// words left to right, separated by single spaces; glyphs that touch without a space stay one
// word. Control characters inside words become blanks.
std::string assemble_lines(std::vector<WordBox> words);

// Calls `page` with the text of every page in order. Throws ParseError when the file is not a
// readable PDF or is password-protected.
void for_each_pdf_page(const std::filesystem::path& pdf_path,
                       const std::function<void(const std::string& page_text)>& page);

std::vector<std::string> read_pdf_pages_in_process(const std::filesystem::path& pdf_path);

}  // namespace hangrix::importers
