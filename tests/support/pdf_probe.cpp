/*
 * Reads finished PDFs back for tests, in two ways. PdfProbe opens the bytes in memory with poppler
 * and gives pages, words, text and fonts, with pages counted from 1 and y measured up from the
 * bottom edge. The free functions write the bytes to a temporary file and run command-line tools
 * on it, then parse or return what the tools print.
 */
#include "tests/support/pdf_probe.hpp"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-font.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "tests/support/temp_dir.hpp"

namespace hangrix::testsupport {
namespace {

std::string utf8(const poppler::ustring& s) {
    const auto bytes = s.to_utf8();
    return std::string(bytes.begin(), bytes.end());
}

// Swallows poppler's messages; the constructor installs it for the whole process, so
// poppler_warnings runs separate programs to see them.
void quiet(const std::string&, void*) {}

}  // namespace

PdfProbe::PdfProbe(const std::string& bytes) : bytes_(bytes) {
    poppler::set_debug_error_function(quiet, nullptr);
    // Loads from bytes_, the probe's own copy, because poppler reads raw data in place. That
    // buffer must stay unchanged while doc_ is in use.
    doc_.reset(poppler::document::load_from_raw_data(bytes_.data(), int(bytes_.size())));
    if (!doc_) {
        throw std::runtime_error("poppler cannot read the PDF");
    }
}

PdfProbe::~PdfProbe() = default;

int PdfProbe::pages() const {
    return doc_->pages();
}

double PdfProbe::page_width(int page) const {
    // Poppler counts pages from 0 and hands over ownership of the page it creates.
    std::unique_ptr<poppler::page> p(doc_->create_page(page - 1));
    return p->page_rect().width();
}

double PdfProbe::page_height(int page) const {
    std::unique_ptr<poppler::page> p(doc_->create_page(page - 1));
    return p->page_rect().height();
}

std::vector<Word> PdfProbe::words(int page) const {
    std::unique_ptr<poppler::page> p(doc_->create_page(page - 1));
    const double h = p->page_rect().height();
    std::vector<Word> out;
    for (const auto& box : p->text_list()) {
        const auto r = box.bbox();
        // Poppler measures y down from the top edge, so it is turned round here: on a page 792
        // high, a box at 700 with height 10 gets y = 792 − 700 − 10 = 82.
        out.push_back(Word{utf8(box.text()), r.x(), h - r.y() - r.height(), r.width(), r.height()});
    }
    return out;
}

std::string PdfProbe::text(int page) const {
    // Words on one baseline form a line; lines read from the top, words from the left.
    auto ws = words(page);
    std::sort(ws.begin(), ws.end(), [](const Word& a, const Word& b) {
        if (std::abs(a.y - b.y) > 1.0) {
            return a.y > b.y;
        }
        return a.x < b.x;
    });
    std::string out;
    double line_y = 0;
    for (std::size_t i = 0; i < ws.size(); ++i) {
        if (i > 0) {
            out.push_back(std::abs(ws[i].y - line_y) > 1.0 ? '\n' : ' ');
        }
        // line_y stays with the first word of a line and does not drift with later ones. With y
        // values of 700, 699.5 and 698.8, the third word is 1.2 from 700 and starts a new line.
        if (i == 0 || std::abs(ws[i].y - line_y) > 1.0) {
            line_y = ws[i].y;
        }
        out += ws[i].text;
    }
    return out;
}

std::string PdfProbe::all_text() const {
    std::string out;
    for (int p = 1; p <= pages(); ++p) {
        out += text(p);
        out.push_back('\n');
    }
    return out;
}

// Gives the text as poppler arranges it, without the sorting done by text().
std::string PdfProbe::raw_text(int page) const {
    std::unique_ptr<poppler::page> p(doc_->create_page(page - 1));
    const auto bytes = p->text().to_utf8();
    return std::string(bytes.begin(), bytes.end());
}

// Returns the first word equal to the text, in poppler's order and with case respected. A phrase
// of several words gives nullopt, as each word is compared on its own.
std::optional<Word> PdfProbe::find(int page, std::string_view text) const {
    for (auto& w : words(page)) {
        if (w.text == text) {
            return w;
        }
    }
    return std::nullopt;
}

std::vector<std::pair<std::string, bool>> PdfProbe::fonts() const {
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& f : doc_->fonts()) {
        out.emplace_back(f.name(), f.is_embedded());
    }
    return out;
}

namespace {

// Runs a shell command on a copy of the bytes (its name replaces every {} in the command);
// its standard output, and its exit status in `status`.
std::string run_on_file(const std::string& bytes, const std::string& command,
                        int* status = nullptr) {
    testsupport::TempDir dir;
    const auto file = dir / "probe.pdf";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the command starts.
    std::ofstream(file, std::ios::binary) << bytes;
    std::string cmd = command;
    // Each pass replaces one {}, so a command may name the file more than once, as
    // poppler_warnings does.
    for (std::size_t at = cmd.find("{}"); at != std::string::npos; at = cmd.find("{}")) {
        cmd.replace(at, 2, "'" + file.string() + "'");
    }
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) {
        throw std::runtime_error("cannot run " + cmd);
    }
    std::string text;
    std::array<char, 4096> buf{};
    std::size_t n = 0;
    // Reads by byte count and not by line, since page_ink gets binary output that may contain zero
    // bytes.
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) {
        text.append(buf.data(), n);
    }
    const int st = pclose(pipe);
    if (status) {
        *status = st;
    }
    return text;
}

}  // namespace

std::vector<ListedFont> pdffonts(const std::string& bytes) {
    const std::string out = run_on_file(bytes, "pdffonts {} 2>/dev/null");
    std::vector<ListedFont> fonts;
    std::size_t line_start = 0;
    int line_no = 0;
    while (line_start < out.size()) {
        std::size_t end = out.find('\n', line_start);
        if (end == std::string::npos) {
            end = out.size();
        }
        const std::string line = out.substr(line_start, end - line_start);
        line_start = end + 1;
        if (++line_no <= 2 || line.size() < 80) {
            continue;  // the heading and its rule
        }
        // Columns: name, type, encoding, then emb sub uni as yes/no before the object ID.
        std::vector<std::string> cols;
        std::size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && line[i] == ' ') {
                ++i;
            }
            std::size_t j = line.find(' ', i);
            if (j == std::string::npos) {
                j = line.size();
            }
            if (j > i) {
                cols.push_back(line.substr(i, j - i));
            }
            i = j;
        }
        if (cols.size() < 6) {
            continue;
        }
        // Counts from the right because a type such as "Type 1" splits into two columns. In
        // "Helvetica Type 1 WinAnsi no no no 8 0" there are nine columns, and n − 5 = 4 is the
        // embedded flag.
        const std::size_t n = cols.size();
        fonts.push_back(
            ListedFont{cols[0], cols[n - 5] == "yes", cols[n - 4] == "yes", cols[n - 3] == "yes"});
    }
    return fonts;
}

// Counts the pixels darker than mid-grey (below 128 of 255) on one rendered page. When the tool
// prints nothing, the result is 0.
long page_ink(const std::string& bytes, int page, int dpi) {
    const std::string p = std::to_string(page);
    const std::string pgm = run_on_file(bytes, "pdftoppm -gray -r " + std::to_string(dpi) + " -f " +
                                                   p + " -l " + p + " {} 2>/dev/null");
    // A binary PGM: "P5", width, height, maximum, then one byte per pixel.
    std::size_t at = 0;
    int fields = 0;
    while (at < pgm.size() && fields < 4) {
        while (at < pgm.size() && std::isspace(static_cast<unsigned char>(pgm[at]))) {
            ++at;
        }
        while (at < pgm.size() && !std::isspace(static_cast<unsigned char>(pgm[at]))) {
            ++at;
        }
        ++fields;
    }
    // Exactly one whitespace byte parts the header from the pixels. Skipping more would swallow
    // pixels whose value happens to be that of a space.
    ++at;
    long dark = 0;
    for (; at < pgm.size(); ++at) {
        dark += static_cast<unsigned char>(pgm[at]) < 128;
    }
    return dark;
}

std::string poppler_warnings(const std::string& bytes) {
    // The order of the redirections matters: stderr is first sent to the pipe, then stdout is
    // thrown away. The other way round, both would be lost.
    return run_on_file(bytes, "pdftotext {} - 2>&1 >/dev/null; pdffonts {} 2>&1 >/dev/null");
}

bool qpdf_check(const std::string& bytes, std::string* output) {
    testsupport::TempDir dir;
    const auto file = dir / "check.pdf";
    std::ofstream(file, std::ios::binary) << bytes;
    const std::string cmd = "qpdf --check '" + file.string() + "' 2>&1";
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) {
        return false;
    }
    std::string text;
    std::array<char, 512> buf{};
    while (std::fgets(buf.data(), int(buf.size()), pipe)) {
        text += buf.data();
    }
    const int status = pclose(pipe);
    if (output) {
        *output = text;
    }
    // Needs both a zero exit status and qpdf's closing phrase, so a run that ends with warnings
    // fails too.
    return status == 0 && text.find("No syntax or stream encoding errors") != std::string::npos;
}

void keep_for_inspection(const std::string& bytes, const std::string& name) {
    const char* dir = std::getenv("HANGRIX_KEEP_PDF");
    // Does nothing unless the variable names a directory, so ordinary test runs leave no files
    // behind.
    if (!dir || !*dir) {
        return;
    }
    std::ofstream(std::string(dir) + "/" + name + ".pdf", std::ios::binary) << bytes;
}

}  // namespace hangrix::testsupport
