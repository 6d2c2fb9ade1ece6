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

namespace {

// Where a word may break: after a "/" or a "-" that has something before and after it.
bool break_after(std::string_view word, std::size_t i) {
    return (word[i] == '/' || word[i] == '-') && i > 0 && i + 1 < word.size();
}

// The pieces of a word between its break points, each with the separator that ends it.
template <class F>
void for_each_piece(std::string_view word, F&& f) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (break_after(word, i)) {
            f(word.substr(start, i + 1 - start));
            start = i + 1;
        }
    }
    f(word.substr(start));
}

}  // namespace

double fitting_size(std::string_view text, Font font, double size, double width, double min_size,
                    bool whole_words) {
    const double room = width + EPS;
    if (text_width(text, font, size) <= room) {
        return size;
    }
    // The widest piece that may not be broken decides.
    double widest = 0;
    std::size_t pos = 0;
    const std::string collapsed = detail::collapse_spaces(text);
    while (pos < collapsed.size()) {
        std::size_t end = collapsed.find(' ', pos);
        if (end == std::string::npos) {
            end = collapsed.size();
        }
        const std::string_view word(collapsed.data() + pos, end - pos);
        const double w = text_width(word, font, size);
        if (whole_words) {
            widest = std::max(widest, w);
        } else if (w > width) {
            for_each_piece(word, [&](std::string_view piece) {
                widest = std::max(widest, text_width(piece, font, size));
            });
        }
        pos = end + 1;
    }
    if (widest <= room) {
        return size;
    }
    return std::max(min_size, size * width / widest * (1 - 1e-9));
}

std::vector<std::string> wrap_text(std::string_view text, Font font, double size, double width,
                                   double overflow) {
    std::vector<std::string> lines;
    const std::string collapsed = detail::collapse_spaces(text);
    if (collapsed.empty()) {
        return lines;
    }
    const double space = text_width(" ", font, size);
    const double room = width + std::max(overflow, 0.0) + EPS;
    std::string line;
    double line_w = 0;
    // A piece wider than any line: broken between characters, the last resort.
    auto break_characters = [&](std::string_view piece, double piece_w) {
        while (piece_w > room) {
            std::size_t i = 0;
            std::size_t cut = 0;
            double w = 0;
            while (i < piece.size()) {
                std::size_t next = i;
                base::next_code_point(piece, next);
                const double cw = text_width(piece.substr(i, next - i), font, size);
                if (cut > 0 && w + cw > width + EPS) {
                    break;
                }
                w += cw;
                cut = next;
                i = next;
            }
            if (cut >= piece.size()) {
                break;
            }
            lines.emplace_back(piece.substr(0, cut));
            piece = piece.substr(cut);
            // What is left is measured by difference: measuring it afresh after every cut would
            // take time quadratic in the length of a long piece.
            piece_w -= w;
            if (piece_w <= room) {
                piece_w = text_width(piece, font, size);
            }
        }
        line.assign(piece);
        line_w = piece_w;
    };
    // Starts a line with `word`; a word wider than a line is broken after its "/" and "-".
    auto start_line = [&](std::string_view word, double word_w) {
        if (word_w <= room) {
            line.assign(word);
            line_w = word_w;
            return;
        }
        for_each_piece(word, [&](std::string_view piece) {
            const double w = text_width(piece, font, size);
            if (line.empty()) {
                break_characters(piece, w);
            } else if (line_w + w <= width + EPS) {
                line.append(piece);
                line_w += w;
            } else {
                lines.push_back(std::move(line));
                line.clear();
                break_characters(piece, w);
            }
        });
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
