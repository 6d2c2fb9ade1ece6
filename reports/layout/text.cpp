// Text wrapping: white space collapsed, words broken into lines of a given width.
#include <algorithm>

#include "base/text.hpp"
#include "reports/layout/document.hpp"
#include "reports/layout/placed.hpp"

namespace hangrix::reports::layout {

namespace {

bool is_blank(unsigned char c) {
    return c <= 0x20 || c == 0x7F;
}

}  // namespace

namespace detail {

std::string collapse_spaces(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool pending = false;
    for (char ch : text) {
        if (is_blank(static_cast<unsigned char>(ch))) {
            pending = !out.empty();
            continue;
        }
        if (pending) {
            out.push_back(' ');
            pending = false;
        }
        out.push_back(ch);
    }
    return out;
}

}  // namespace detail

using detail::EPS;

std::vector<std::string> wrap_text(std::string_view text, Font font, double size, double width,
                                   double overflow) {
    std::vector<std::string> lines;
    const std::string collapsed = detail::collapse_spaces(text);
    if (collapsed.empty()) {
        return lines;
    }
    const double space = text_width(" ", font, size);
    std::string line;
    double line_w = 0;
    // Starts a line with `word`, breaking it between characters while it is wider than a line.
    auto start_line = [&](std::string_view word, double word_w) {
        while (word_w > width + std::max(overflow, 0.0) + EPS) {
            std::size_t i = 0;
            std::size_t cut = 0;
            double w = 0;
            while (i < word.size()) {
                std::size_t next = i;
                base::next_code_point(word, next);
                const double cw = text_width(word.substr(i, next - i), font, size);
                if (cut > 0 && w + cw > width + EPS) {
                    break;
                }
                w += cw;
                cut = next;
                i = next;
            }
            if (cut >= word.size()) {
                break;
            }
            lines.emplace_back(word.substr(0, cut));
            word = word.substr(cut);
            // What is left is measured by difference: measuring it afresh after every cut would
            // take time quadratic in the length of a long word.
            word_w -= w;
            if (word_w <= width + std::max(overflow, 0.0) + EPS) {
                word_w = text_width(word, font, size);
            }
        }
        line.assign(word);
        line_w = word_w;
    };
    std::size_t pos = 0;
    while (pos < collapsed.size()) {
        std::size_t end = collapsed.find(' ', pos);
        if (end == std::string::npos) {
            end = collapsed.size();
        }
        const std::string_view word(collapsed.data() + pos, end - pos);
        const double word_w = text_width(word, font, size);
        if (line.empty()) {
            start_line(word, word_w);
        } else if (line_w + space + word_w <= width + EPS) {
            line.push_back(' ');
            line.append(word);
            line_w += space + word_w;
        } else {
            lines.push_back(std::move(line));
            line.clear();
            start_line(word, word_w);
        }
        pos = end + 1;
    }
    if (!line.empty()) {
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace hangrix::reports::layout
