#pragma once
// A small HTTPS client over libcurl for the Google calls (internal). Not thread-safe: one
// client per thread.
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace hangrix::backup::detail {

struct HttpResponse {
    long status = 0;
    std::string body;
    std::map<std::string, std::string> headers;  // names in lower case

    const std::string* header(const std::string& lower_name) const;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    std::string body;
};

class HttpClient {
  public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends one request; any status is a result. Throws BackupError when no answer came.
    HttpResponse send(const HttpRequest& request);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// True for an https address, or an http one on this machine's loopback interface: the only
// places a credential may be sent.
bool is_safe_for_credentials(const std::string& url);

// Percent-encoding of everything but the unreserved characters.
std::string url_encode(const std::string& s);
std::string url_decode(const std::string& s);  // also turns '+' into a blank
// "a=1&b=2" from pairs, each encoded.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);
// The pairs of a query string or form body.
std::map<std::string, std::string> parse_query(const std::string& query);

}  // namespace hangrix::backup::detail
