// Number, date and interval texts, and the cutting of texts to their place.
#include "reports/frame.hpp"

#include "base/text.hpp"
#include "base/time.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace hangrix::reports {

// Walks left from the decimal point, or from the end, and puts a comma before each group of three.
// "-1234567.5" becomes "-1234,567.5", then "-1,234,567.5". Going leftwards keeps the positions
// still to visit valid after an insertion.
std::string group_thousands(std::string digits) {
    const std::size_t start = (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) ? 1 : 0;
    std::size_t end = digits.find('.');
    if (end == std::string::npos) {
        end = digits.size();
    }
    // Counting from start keeps a comma from following the sign: "-123" stays as it is, and so do
    // "inf" and "-inf".
    for (std::size_t i = end; i > start + 3; i -= 3) {
        digits.insert(i - 3, 1, ',');
    }
    return digits;
}

std::string _fmt_date(const std::optional<std::string>& value) {
    // A stored text that is no date is printed as it stands, within a short field's length.
    return value && !value->empty() ? cut_chars(*value, SHORT_FIELD_CHARS) : EM_DASH;
}

std::string _fmt_date(std::chrono::year_month_day d) {
    return base::format_date(d);
}

std::string _fmt_hrs(std::optional<double> value) {
    if (!value) {
        return EM_DASH;
    }
    // In fixed notation the largest double needs 309 digits, a point and one decimal, so 400
    // characters are enough. 1234.56 gives "1,234.6".
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, *value, std::chars_format::fixed, 1);
    return group_thousands(std::string(buf, res.ptr));
}

std::string _fmt_int(std::optional<std::int64_t> value) {
    return value ? group_thousands(std::to_string(*value)) : EM_DASH;
}

std::string _fmt_int(std::optional<double> value) {
    if (!value) {
        return EM_DASH;
    }
    // The fraction is dropped, not rounded: 1234.9 gives "1,234".
    const double t = std::trunc(*value);
    // Converting a double beyond the 64-bit range to an integer is undefined, so such values,
    // infinities and NaN are printed from the double itself. The limit lies just under 2^63, about
    // 9.22e18.
    if (!std::isfinite(t) || std::abs(t) >= 9.2e18) {
        char buf[400];
        const auto res = std::to_chars(buf, buf + sizeof buf, t, std::chars_format::fixed, 0);
        return group_thousands(std::string(buf, res.ptr));
    }
    return group_thousands(std::to_string(static_cast<std::int64_t>(t)));
}

std::string shortest_decimal(double value) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    std::string s(buf, res.ptr);
    // A whole number comes out without a point, so 12 becomes "12.0", while 0.5 and exponent forms
    // are left alone.
    if (s.find_first_of(".eEn") == std::string::npos) {  // n: inf and nan stay as they are
        s += ".0";
    }
    return s;
}

std::string cut_chars(std::string_view text, std::size_t count) {
    std::string head(base::first_chars(text, count));
    // The head is shorter than the text exactly when something was cut. The ellipsis comes on top
    // of the count.
    if (head.size() < text.size()) {
        head += ELLIPSIS;
    }
    return head;
}

namespace {

// The longest start of `text` that, followed by "…", is at most `width` points wide.
std::string cut_to_width(std::string_view text, Font font, double size, double width) {
    // Space for the ellipsis is set aside first. If the width cannot even hold that, the result is
    // the ellipsis alone.
    const double room = width - layout::text_width(ELLIPSIS, font, size);
    double used = 0;
    std::size_t end = 0;
    while (end < text.size()) {
        std::size_t next = end + 1;
        // Steps over UTF-8 continuation bytes, so a character of several bytes is measured whole
        // and never split.
        while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) {
            ++next;
        }
        used += layout::text_width(text.substr(end, next - end), font, size);
        if (used > room) {
            break;
        }
        end = next;
    }
    std::string out(text.substr(0, end));
    // Spaces before the ellipsis are dropped, so a cut after "left " reads "left…".
    while (!out.empty() && out.back() == ' ') {
        out.pop_back();
    }
    return out + ELLIPSIS;
}

}  // namespace

std::string fit_width(std::string_view text, Font font, double size, double width) {
    // No line holds more characters than this; measuring stops there.
    constexpr std::size_t MOST = 2000;
    // The length is tested first, so a very long text is never measured as a whole.
    if (text.size() <= MOST && layout::text_width(text, font, size) <= width) {
        return std::string(text);
    }
    return cut_to_width(text, font, size, width);
}

std::string fit_lines(std::string_view text, Font font, double size, double width, int lines) {
    // Enough characters for the lines asked for; whatever lies beyond is cut in any case.
    const std::size_t most = 1000 * static_cast<std::size_t>(std::max(lines, 1));
    const std::string head(base::first_chars(text, most));
    const bool cut = head.size() < text.size();
    auto wrapped = layout::wrap_text(head, font, size, width);
    // The original comes back only if nothing was cut beforehand and the wrapped text fits the
    // number of lines.
    if (!cut && wrapped.size() <= static_cast<std::size_t>(lines)) {
        return std::string(text);
    }
    // Keeps at least one line, even when fewer are asked for.
    wrapped.resize(std::min(wrapped.size(), static_cast<std::size_t>(std::max(lines, 1))));
    std::string out;
    for (std::size_t i = 0; i + 1 < wrapped.size(); ++i) {
        out += wrapped[i] + " ";
    }
    // The last kept line gets an ellipsis even if it would fit, since more text followed it.
    return out + cut_to_width(wrapped.empty() ? "" : wrapped.back(), font, size, width);
}

// Builds a text such as "100.0 hrs / 12 mo". A zero interval counts as none, and a task without
// intervals gives a dash.
std::string _interval_str(const models::ImportedTask& t) {
    std::string out;
    auto piece = [&](const std::string& p) {
        if (!out.empty()) {
            out += " / ";
        }
        out += p;
    };
    if (t.interval_hrs && *t.interval_hrs != 0) {
        piece(_fmt_hrs(t.interval_hrs) + " hrs");
    }
    if (t.interval_mos && *t.interval_mos != 0) {
        piece(std::to_string(*t.interval_mos) + " mo");
    }
    if (t.interval_yrs && *t.interval_yrs != 0) {
        piece(shortest_decimal(*t.interval_yrs) + " yrs");
    }
    if (t.interval_ldg && *t.interval_ldg != 0) {
        piece(_fmt_int(t.interval_ldg) + " ldg");
    }
    return out.empty() ? EM_DASH : out;
}

// Empty parts vanish together with their separator: "Cessna", "" and "172" joined by a space give
// "Cessna 172".
std::string join_present(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (const auto& p : parts) {
        if (p.empty()) {
            continue;
        }
        if (!out.empty()) {
            out += sep;
        }
        out += p;
    }
    return out;
}

}  // namespace hangrix::reports
