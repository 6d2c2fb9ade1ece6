#pragma once
// The service's own request and reply types: handlers never see the HTTP library.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hangrix::service {

using nlohmann::json;

struct Session {
    std::optional<std::int64_t> user_id;
    std::string username;
    std::string role;
    // The user's session generation at sign-in: a sign-out everywhere or a new password moves the
    // user's generation on, and sessions of an older one are void.
    std::int64_t generation = 0;
    // Random id of this sign-in, so that signing out can void this one cookie.
    std::string sid{};
    // Unix seconds of the sign-in and of the last use. Cookies always carry both; sessions made
    // in-process (tests) may not, and then do not expire.
    std::optional<std::int64_t> issued_at{};
    std::optional<std::int64_t> last_seen{};
    bool empty() const { return !user_id; }
};

struct UploadedFile {
    std::string field;
    std::string filename;
    std::string content_type;
    std::string content;
};

// A refusal: answered as {"error": message} with the status.
struct HttpError : std::exception {
    HttpError(int s, std::string m) : status(s), message(std::move(m)) {}
    const char* what() const noexcept override { return message.c_str(); }
    int status;
    std::string message;
};

// An unknown record id: answered with the plain HTML not-found page.
struct NotFound : std::exception {
    const char* what() const noexcept override { return "not found"; }
};

class Request {
  public:
    std::string method;
    std::string path;                            // without the query string
    std::vector<std::int64_t> params;            // whole-number path parameters, in order
    std::string rest;                            // the tail matched by a {*} segment
    std::map<std::string, std::string> query;    // first value of each name
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::vector<UploadedFile> files;
    std::map<std::string, std::string> form;  // non-file fields of a multipart body
    std::string remote_address;               // the client's IP address, as text
    Session session;

    std::int64_t param(std::size_t i) const { return params.at(i); }
    std::optional<std::string> query_value(const std::string& name) const;
    std::optional<std::string> header(const std::string& lower_name) const;
    const UploadedFile* file(const std::string& field) const;

    // The body as JSON, parsed on first use: 415 when the content type is not
    // application/json, 400 when it does not parse.
    const json& json_body() const;
    // The same, and 400 unless it is an object.
    const json& json_object() const;

  private:
    mutable std::optional<json> parsed_;
};

// Where a streamed body goes, a page at a time. write() may wait while the client is slow to
// take what was written before, and throws StreamClosed once nobody takes the rest.
class BodyWriter {
  public:
    virtual void write(std::string_view bytes) = 0;

  protected:
    ~BodyWriter() = default;
};

// The client went away (or the service stops) while a body was streamed to it.
struct StreamClosed : std::exception {
    const char* what() const noexcept override { return "the answer's client is gone"; }
};

// Writes a whole body into a BodyWriter. Runs after the handler has returned, in the request's
// own unit of work (the same Database, still in its transaction); an exception before the first
// bytes reach the client answers as any refusal does, a later one cuts the connection.
using BodyStream = std::function<void(BodyWriter&)>;

struct Reply {
    enum class SessionChange { None, Set, Clear };

    int status = 200;
    std::string content_type = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    SessionChange session_change = SessionChange::None;
    Session new_session;
    // The body gzip-compressed, when it is made already (a cached answer): the adapter sends
    // it to clients that accept gzip instead of compressing the body again.
    std::shared_ptr<const std::string> gzipped{};
    // Set instead of `body` for answers too large to build whole: sent chunked as it is written.
    BodyStream stream{};
    // The streamed body's expected size, at most (0: not known).
    std::size_t stream_bytes = 0;

    // Compact JSON, sorted keys, non-ASCII as \u escapes.
    static Reply json(const nlohmann::json& value, int status = 200);
    static Reply message(const std::string& text, int status = 200);
    static Reply error(int status, const std::string& text);
    static Reply bytes(std::string data, std::string content_type);
    static Reply not_found_page();

    // Writes a streamed body into `body` (callers without a socket: tests, benchmarks).
    void gather();
};

// Request bodies nest no deeper than this: every body the service takes needs a handful of
// levels, and deeper ones only cost stack and memory.
inline constexpr int MAX_JSON_DEPTH = 64;

// Parses a request body as JSON: 400 "Request body is nested too deeply" beyond MAX_JSON_DEPTH
// levels, 400 "Request body is not valid JSON" when it does not parse.
json parse_json_body(std::string_view text);

// Compact JSON text as the service writes it.
std::string dump_json(const nlohmann::json& value);

}  // namespace hangrix::service
