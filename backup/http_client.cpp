/*
 * Sends single HTTP requests through a reused libcurl handle and holds the URL and form helpers
 * that go with them. A request's fields become curl options, two callbacks fill the response while
 * curl runs, and the status is read at the end. Transport failures throw BackupError, whereas an
 * HTTP error status is returned like any other. The encoders and decoders work on bytes and keep
 * no state.
 */
#include "backup/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "backup/error.hpp"
#include "base/text.hpp"

namespace hangrix::backup::detail {

namespace {

// curl_global_init must have finished before other curl calls. call_once makes threads that arrive
// together wait for the first, and both the client and the URL check come through here.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// curl hands over the body in pieces, so each one is appended. Returning any count other than the
// one received would make curl abort the transfer.
size_t on_body(char* data, size_t size, size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
}

// Called once per header line, status line and closing blank line included; lines without a colon
// add nothing. "Range: bytes=0-99\r\n" is stored under "range" as "bytes=0-99". When a name
// repeats, the last value stays.
size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* headers = static_cast<std::map<std::string, std::string>*>(user);
    std::string line(data, size * n);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
        const std::string name = base::ascii_lower(line.substr(0, colon));
        std::string value = line.substr(colon + 1);
        // Blanks and tabs around the value, and the line's CRLF: not the wider trim_ascii.
        auto b = value.find_first_not_of(" \t");
        auto e = value.find_last_not_of(" \t\r\n");
        (*headers)[name] = b == std::string::npos ? "" : value.substr(b, e - b + 1);
    } else if (line.rfind("HTTP/", 0) == 0) {
        headers->clear();  // a new status line: an interim answer came before
    }
    return size * n;
}

// The URL without its query, for messages.
std::string without_query(const std::string& url) {
    return url.substr(0, url.find('?'));
}

}  // namespace

// The map holds lower-case names only, so a lookup with capitals finds nothing. The pointer lives
// as long as the response does.
const std::string* HttpResponse::header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? nullptr : &it->second;
}

struct HttpClient::Impl {
    CURL* curl = nullptr;
};

// If no handle can be had the constructor throws, the destructor does not run, and impl_ frees
// itself.
HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {
    global_init();
    impl_->curl = curl_easy_init();
    if (!impl_->curl)
        throw BackupError("Could not start the HTTP client");
}

HttpClient::~HttpClient() {
    curl_easy_cleanup(impl_->curl);
}

HttpResponse HttpClient::send(const HttpRequest& request) {
    CURL* c = impl_->curl;
    // Clears the options of the previous request, some of which point to that call's dead local
    // variables. Open connections survive a reset and can be used again.
    curl_easy_reset(c);
    HttpResponse response;
    char errbuf[CURL_ERROR_SIZE] = {0};
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    auto add_header = [&](const std::string& h) {
        // On failure append returns null and leaves the old list as it was, still owned by
        // `headers`.
        curl_slist* l = curl_slist_append(headers.get(), h.c_str());
        if (!l)
            throw BackupError("Out of memory");
        // The list grew in place: the new head owns the old one.
        (void)headers.release();
        headers.reset(l);
    };
    for (const auto& h : request.headers)
        add_header(h);
    add_header("Expect:");  // no 100-continue round trip

    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    // Limits the handle to these two schemes; curl itself knows many more, such as file.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for its timeouts, which does not work in a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    // A stalled transfer ends; a slow but moving upload of a large archive does not.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // With the limit above: less than 1 byte per second for 120 seconds ends the transfer.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 120L);
    // A redirect comes back as a plain 3xx answer, so headers and body are not carried on to an
    // address the caller did not name.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &response.headers);
    if (request.method == "GET") {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else {
        // This changes only the method word; the POST options below are what make curl send a
        // body, for PUT or PATCH as well.
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        // A DELETE without a body goes out bare, while an empty POST still announces a length of
        // zero.
        if (request.method != "DELETE" || !request.body.empty()) {
            curl_easy_setopt(c, CURLOPT_POST, 1L);
            // curl does not copy these bytes; `request` outlives the transfer, so the pointer
            // stays good.
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
            // With an explicit size the body may contain zero bytes, and the 64-bit option also
            // takes bodies over 2 GB.
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.body.size()));
        }
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        // curl fills errbuf only for some errors; the general text stands in for the others.
        std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
        throw BackupError(
            fmt::format("Could not reach {}: {}", without_query(request.url), detail));
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

// An address that cannot be parsed counts as unfit. The loopback names are compared whole, so
// "localhost.example.com" over http is refused.
bool is_safe_for_credentials(const std::string& url) {
    // Judged by curl's own parser, so the host checked is the host curl connects to.
    global_init();
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return false;
    // curl allocates the text, so it is copied and given back with curl_free. A part the address
    // lacks becomes nullopt.
    const auto part = [&](CURLUPart which) -> std::optional<std::string> {
        char* text = nullptr;
        if (curl_url_get(u.get(), which, &text, 0) != CURLUE_OK || !text)
            return std::nullopt;
        std::string out = text;
        curl_free(text);
        return out;
    };
    // Userinfo has no place in these addresses, and it is how a host is disguised.
    if (part(CURLUPART_USER) || part(CURLUPART_PASSWORD) || part(CURLUPART_OPTIONS))
        return false;
    const auto scheme = part(CURLUPART_SCHEME);
    const auto host = part(CURLUPART_HOST);
    if (!scheme || !host || host->empty())
        return false;
    if (*scheme == "https")
        return true;
    if (*scheme != "http")
        return false;
    const std::string h = base::ascii_lower(*host);
    // curl returns an IPv6 host with its brackets, hence "[::1]".
    return h == "127.0.0.1" || h == "localhost" || h == "[::1]";
}

// Works byte by byte: "a b&" becomes "a%20b%26", and a UTF-8 letter of two bytes becomes two
// escapes. The unsigned type matters, since isalnum is undefined for negative values.
std::string url_encode(const std::string& s) {
    std::string out;
    for (unsigned char ch : s) {
        if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~')
            out += static_cast<char>(ch);
        else
            out += fmt::format("%{:02X}", ch);
    }
    return out;
}

// A '%' without two hex digits after it is kept as it stands: "%41" gives "A", but "100%" and "%4"
// come out unchanged.
std::string url_decode(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && std::isxdigit((unsigned char)s[i + 1]) &&
                   std::isxdigit((unsigned char)s[i + 2])) {
            // stoi cannot throw here, as both characters were just checked to be hex digits.
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string out;
    for (const auto& [k, v] : fields) {
        if (!out.empty())
            out += '&';
        out += url_encode(k) + "=" + url_encode(v);
    }
    return out;
}

// Splits first and decodes afterwards, so an encoded "%26" inside a value does not end it.
// "a=1&&b" gives a as "1" and b as an empty text.
std::map<std::string, std::string> parse_query(const std::string& query) {
    std::map<std::string, std::string> out;
    std::size_t pos = 0;
    while (pos <= query.size()) {
        std::size_t amp = query.find('&', pos);
        if (amp == std::string::npos)
            amp = query.size();
        std::string part = query.substr(pos, amp - pos);
        if (!part.empty()) {
            std::size_t eq = part.find('=');
            std::string k = url_decode(part.substr(0, eq));
            std::string v = eq == std::string::npos ? "" : url_decode(part.substr(eq + 1));
            // emplace leaves an existing key alone: of "a=1&a=2" the first value is kept.
            out.emplace(std::move(k), std::move(v));
        }
        pos = amp + 1;
    }
    return out;
}

}  // namespace hangrix::backup::detail
