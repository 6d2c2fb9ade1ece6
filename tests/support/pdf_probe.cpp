#include "tests/support/pdf_probe.hpp"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-font.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <array>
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

void quiet(const std::string&, void*) {}

}  // namespace

PdfProbe::PdfProbe(const std::string& bytes) : bytes_(bytes) {
    poppler::set_debug_error_function(quiet, nullptr);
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

std::string PdfProbe::raw_text(int page) const {
    std::unique_ptr<poppler::page> p(doc_->create_page(page - 1));
    const auto bytes = p->text().to_utf8();
    return std::string(bytes.begin(), bytes.end());
}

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
    return status == 0 && text.find("No syntax or stream encoding errors") != std::string::npos;
}

void keep_for_inspection(const std::string& bytes, const std::string& name) {
    const char* dir = std::getenv("HANGRIX_KEEP_PDF");
    if (!dir || !*dir) {
        return;
    }
    std::ofstream(std::string(dir) + "/" + name + ".pdf", std::ios::binary) << bytes;
}

}  // namespace hangrix::testsupport
