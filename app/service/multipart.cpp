/*
 * Parses a multipart form body in one forward pass over the text in memory. The boundary comes
 * from the content type header; each turn of the main loop then reads one part's headers, finds
 * the delimiter that ends its content, and stores the part as a file or a form field. Content is
 * copied only once its end is known. Structural errors end in a 400, and parts stored before the
 * error stay in the caller's containers.
 */
#include "app/service/multipart.hpp"

#include <cctype>
#include <optional>

namespace hangrix::service {

namespace {

constexpr std::size_t MAX_PARTS = 1000;

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    // The casts matter: std::tolower is undefined for negative char values, which bytes above 127
    // can be.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// The value of parameter `name` in a header value such as `form-data; name="a"; filename="b"`.
std::optional<std::string> parameter(std::string_view value, std::string_view name) {
    // Skips the leading value, such as form-data, so a header without a semicolon has no
    // parameters.
    std::size_t pos = value.find(';');
    while (pos != std::string_view::npos && pos < value.size()) {
        ++pos;
        while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t'))
            ++pos;
        const std::size_t eq = value.find('=', pos);
        if (eq == std::string_view::npos)
            return std::nullopt;
        const std::string_view key = trim(value.substr(pos, eq - pos));
        std::size_t i = eq + 1;
        std::string v;
        if (i < value.size() && value[i] == '"') {
            ++i;
            while (i < value.size() && value[i] != '"') {
                // A backslash makes the next character literal, so "a\"b" yields a"b.
                if (value[i] == '\\' && i + 1 < value.size())
                    ++i;
                v += value[i++];
            }
            if (i >= value.size())
                return std::nullopt;  // unterminated quote
            ++i;
        } else {
            while (i < value.size() && value[i] != ';')
                v += value[i++];
            v = std::string(trim(v));
        }
        if (iequals(key, name))
            return v;
        // The search resumes after the value, so a semicolon inside quotes, as in filename="a;b",
        // does not split it.
        pos = value.find(';', i);
    }
    return std::nullopt;
}

// The next delimiter line at or after `from`: "\r\n--boundary" followed by "--" or by optional
// blanks and a line break. Other text that merely starts like one is content.
std::size_t next_delimiter_at(std::string_view body, const std::string& delimiter,
                              std::size_t from) {
    for (std::size_t at = body.find(delimiter, from); at != std::string_view::npos;
         at = body.find(delimiter, at + 1)) {
        // With boundary X, a content line --XY matches the search text but fails both checks
        // below, so the scan moves on. The index is at most body.size(), where substr gives an
        // empty view instead of throwing.
        std::size_t i = at + delimiter.size();
        if (body.substr(i, 2) == "--")
            return at;
        while (i < body.size() && (body[i] == ' ' || body[i] == '\t'))
            ++i;
        if (body.substr(i, 2) == "\r\n")
            return at;
    }
    return std::string_view::npos;
}

[[noreturn]] void malformed() {
    throw HttpError(400, "Request body is not valid multipart form data");
}

}  // namespace

bool is_multipart(std::string_view content_type) {
    // Without a semicolon find gives npos and the whole string is compared.
    const std::string_view t = trim(content_type.substr(0, content_type.find(';')));
    return iequals(t, "multipart/form-data");
}

void parse_multipart(std::string_view body, std::string_view content_type,
                     std::vector<UploadedFile>& files, std::map<std::string, std::string>& form) {
    const auto boundary = parameter(content_type, "boundary");
    if (!boundary || boundary->empty() || boundary->size() > 200)
        malformed();
    const std::string delimiter = "--" + *boundary;
    // The line break before a delimiter belongs to the delimiter, so it is not part of the
    // content.
    const std::string next_delimiter = "\r\n" + delimiter;

    // The first delimiter may open the body, so it is searched without a leading line break. Text
    // before it is skipped.
    std::size_t pos = body.find(delimiter);
    if (pos == std::string_view::npos)
        malformed();
    pos += delimiter.size();
    // At the top of each turn pos is just past a delimiter, where either the closing dashes or a
    // new part follows.
    for (std::size_t parts = 0;; ++parts) {
        if (body.substr(pos, 2) == "--")
            return;  // the closing delimiter
        // Tested after the closing dashes, so exactly 1000 parts pass and one more is refused.
        // Parts without a name count too.
        if (parts == MAX_PARTS)
            malformed();
        // Transport padding after the delimiter, then the line break.
        while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t'))
            ++pos;
        if (body.substr(pos, 2) != "\r\n")
            malformed();
        pos += 2;
        const std::size_t head_end = body.find("\r\n\r\n", pos);
        if (head_end == std::string_view::npos)
            malformed();
        UploadedFile part;
        bool named = false, has_filename = false;
        // The view leaves out the blank line, so the loop ends after the last header line.
        std::string_view head = body.substr(pos, head_end - pos);
        while (!head.empty()) {
            const std::size_t eol = head.find("\r\n");
            const std::string_view line = head.substr(0, eol);
            head = eol == std::string_view::npos ? std::string_view{} : head.substr(eol + 2);
            const std::size_t colon = line.find(':');
            // Each header line needs its own colon; a continuation line without one is refused.
            if (colon == std::string_view::npos)
                malformed();
            const std::string_view name = trim(line.substr(0, colon));
            const std::string_view value = trim(line.substr(colon + 1));
            if (iequals(name, "content-disposition")) {
                if (auto n = parameter(value, "name")) {
                    part.field = *n;
                    named = true;
                }
                if (auto f = parameter(value, "filename")) {
                    part.filename = *f;
                    has_filename = true;
                }
            } else if (iequals(name, "content-type")) {
                part.content_type = std::string(value);
            }
        }
        const std::size_t content_start = head_end + 4;
        // A part must be followed by another delimiter, so a body cut off before the closing one
        // is refused.
        const std::size_t content_end = next_delimiter_at(body, next_delimiter, content_start);
        if (content_end == std::string_view::npos)
            malformed();
        // A part without a name is passed over, but its structure has been checked all the same.
        if (named) {
            std::string content(body.substr(content_start, content_end - content_start));
            // Browsers send filename="" for a file input left empty; such a part becomes a form
            // field.
            if (has_filename && !part.filename.empty()) {
                part.content = std::move(content);
                files.push_back(std::move(part));
            } else {
                // emplace keeps the first value when a field name repeats, while files with the
                // same field name are all kept.
                form.emplace(part.field, std::move(content));
            }
        }
        pos = content_end + next_delimiter.size();
    }
}

}  // namespace hangrix::service
