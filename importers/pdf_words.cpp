/*
 * Turns the word boxes that poppler finds into lines of text, page by page. for_each_pdf_page
 * opens the document, gathers the boxes of one page and passes the text made by assemble_lines to
 * its callback before it goes on to the next, so it never holds the whole document's text;
 * read_pdf_pages_in_process collects the pages for callers that want them all.
 */
#include "importers/pdf_words.hpp"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <algorithm>
#include <memory>

#include "importers/error.hpp"

namespace hangrix::importers {
namespace {

// Poppler would otherwise print its complaints to stderr, which the service takes as the error
// message when the helper fails.
void quiet(const std::string&, void*) {}

std::string utf8(const poppler::ustring& text) {
    poppler::byte_array bytes = text.to_utf8();
    return std::string(bytes.begin(), bytes.end());
}

bool blank(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ' '; });
}

}  // namespace

std::string assemble_lines(std::vector<WordBox> words) {
    for (WordBox& w : words) {
        for (char& c : w.text) {
            // A line feed inside a word would split the line; other controls carry no text.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                c = ' ';
            }
        }
    }
    // This runs after the control characters became blanks, so a word made only of them goes too,
    // as does an empty one.
    std::erase_if(words, [](const WordBox& w) { return blank(w.text); });
    auto middle = [](const WordBox& w) { return (w.top + w.bottom) / 2; };
    std::stable_sort(words.begin(), words.end(),
                     [&](const WordBox& a, const WordBox& b) { return middle(a) < middle(b); });

    std::string out;
    std::size_t i = 0;
    while (i < words.size()) {
        // A line takes every word whose middle lies within half a word height of the middle of
        // its first word: cells of one table row differ in size a little, rows by a whole line.
        const WordBox& first = words[i];
        // The floor of one point leaves a box without height some tolerance.
        double first_height = std::max(first.bottom - first.top, 1.0);
        std::size_t end = i + 1;
        while (end < words.size()) {
            double height = std::max(words[end].bottom - words[end].top, 1.0);
            // With a first word 10 high and its middle at 100, a word 8 high joins up to a middle
            // of 104. Measuring from the first word, not the previous one, keeps a slow drift from
            // chaining rows together.
            if (middle(words[end]) - middle(first) > 0.5 * std::min(first_height, height)) {
                break;
            }
            ++end;
        }
        // From here on `first` may refer to a different word, since the sort moves the elements.
        std::stable_sort(words.begin() + i, words.begin() + end,
                         [](const WordBox& a, const WordBox& b) { return a.x0 < b.x0; });
        if (!out.empty()) {
            out.push_back('\n');
        }
        for (std::size_t k = i; k < end; ++k) {
            if (k > i) {
                const WordBox& prev = words[k - 1];
                double height = std::max(prev.bottom - prev.top, 1.0);
                // After a word 10 high, a gap under 1.5 joins the two; overlapping boxes give a
                // negative gap and join as well.
                bool touching = !prev.space_after && words[k].x0 - prev.x1 < 0.15 * height;
                if (!touching) {
                    out.push_back(' ');
                }
            }
            out.append(words[k].text);
        }
        i = end;
    }
    return out;
}

void for_each_pdf_page(const std::filesystem::path& pdf_path,
                       const std::function<void(const std::string& page_text)>& page) {
    poppler::set_debug_error_function(quiet, nullptr);
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(pdf_path.string()));
    if (!doc) {
        throw ParseError("The file is not a readable PDF");
    }
    if (doc->is_locked()) {
        throw ParseError("The PDF is password-protected");
    }
    int count = doc->pages();
    for (int index = 0; index < count; ++index) {
        std::unique_ptr<poppler::page> p(doc->create_page(index));
        if (!p) {
            // A page that cannot be opened still counts as an empty one, so positions keep
            // matching the document's pages.
            page(std::string());
            continue;
        }
        std::vector<WordBox> words;
        for (const poppler::text_box& box : p->text_list()) {
            poppler::rectf r = box.bbox();
            words.push_back(WordBox{utf8(box.text()), r.left(), r.top(), r.right(), r.bottom(),
                                    box.has_space_after()});
        }
        page(assemble_lines(std::move(words)));
    }
}

std::vector<std::string> read_pdf_pages_in_process(const std::filesystem::path& pdf_path) {
    std::vector<std::string> pages;
    for_each_pdf_page(pdf_path, [&](const std::string& text) { pages.push_back(text); });
    return pages;
}

}  // namespace hangrix::importers
