/*
 * Looks up request data, reads JSON bodies and builds replies. A body passes the content type
 * check, the nesting check and then the parser, each refusing with an HttpError, and the parsed
 * value is kept in the request. Going out, message and error wrap their text and pass through
 * Reply::json to dump_json, so they share one output format.
 */
#include "app/service/http.hpp"

namespace hangrix::service {

std::optional<std::string> Request::query_value(const std::string& name) const {
    auto it = query.find(name);
    if (it == query.end())
        return std::nullopt;
    return it->second;
}

std::optional<std::string> Request::header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    if (it == headers.end())
        return std::nullopt;
    return it->second;
}

// The first file of that field wins. The pointer leads into `files`, so it holds only while that
// vector is unchanged.
const UploadedFile* Request::file(const std::string& field) const {
    for (const auto& f : files)
        if (f.field == field)
            return &f;
    return nullptr;
}

const json& Request::json_body() const {
    // Filled only by a successful parse, so a refused body is refused again on the next call.
    if (parsed_)
        return *parsed_;
    std::string type = header("content-type").value_or("");
    auto semi = type.find(';');
    // Without a semicolon `semi` is npos and the whole value is taken. "Application/JSON ;
    // charset=utf-8" ends up as "application/json" after the trimming and lowering below.
    std::string mime = type.substr(0, semi);
    while (!mime.empty() && mime.back() == ' ')
        mime.pop_back();
    for (auto& c : mime)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    bool is_json =
        mime == "application/json" || (mime.rfind("application/", 0) == 0 && mime.size() > 5 &&
                                       mime.compare(mime.size() - 5, 5, "+json") == 0);
    if (!is_json)
        throw HttpError(415, "Request body must be JSON (Content-Type: application/json)");
    parsed_ = parse_json_body(body);
    return *parsed_;
}

const json& Request::json_object() const {
    const json& j = json_body();
    if (!j.is_object())
        throw HttpError(400, "Request body must be a JSON object");
    return j;
}

namespace {

// Bracket depth outside strings, checked before parsing so that no deep structure is ever built.
bool nested_deeper_than(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Steps over the escaped character, so an escaped quote does not end the string and
            // expose its brackets to the count.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // With a limit of 64, the 64th open bracket passes and the 65th refuses. Mismatched
            // pairs are left to the parser.
            if (++depth > limit)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

}  // namespace

json parse_json_body(std::string_view text) {
    if (nested_deeper_than(text, MAX_JSON_DEPTH))
        throw HttpError(400, "Request body is nested too deeply");
    try {
        return json::parse(text);
    } catch (const std::exception&) {
        throw HttpError(400, "Request body is not valid JSON");
    }
}

std::string dump_json(const nlohmann::json& value) {
    // Invalid UTF-8 becomes the replacement character; the library's default handler would throw
    // instead.
    return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

Reply Reply::json(const nlohmann::json& value, int status) {
    Reply r;
    r.status = status;
    r.body = dump_json(value);
    return r;
}

Reply Reply::message(const std::string& text, int status) {
    return json(nlohmann::json{{"message", text}}, status);
}

Reply Reply::error(int status, const std::string& text) {
    return json(nlohmann::json{{"error", text}}, status);
}

Reply Reply::bytes(std::string data, std::string content_type) {
    Reply r;
    r.body = std::move(data);
    r.content_type = std::move(content_type);
    return r;
}

void Reply::gather() {
    if (!stream)
        return;
    struct Whole final : BodyWriter {
        explicit Whole(std::string& to) : to(to) {}
        void write(std::string_view bytes) override { to.append(bytes); }
        std::string& to;
    } whole(body);
    // Detached before it runs, so a second gather() does nothing. A moved-from std::function has
    // no specified state, hence the explicit null.
    BodyStream s = std::move(stream);
    stream = nullptr;
    s(whole);
}

Reply Reply::not_found_page() {
    Reply r;
    r.status = 404;
    r.content_type = "text/html; charset=utf-8";
    r.body =
        "<!doctype html>\n<html lang=en>\n<title>404 Not Found</title>\n<h1>Not Found</h1>\n"
        "<p>The requested URL was not found on this server.</p>\n";
    return r;
}

}  // namespace hangrix::service
