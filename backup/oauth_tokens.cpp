// The client file, the stored credentials, and the token endpoint's requests and answers.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backup/error.hpp"
#include "backup/files.hpp"
#include "backup/local_time.hpp"
#include "backup/oauth.hpp"
#include "backup/oauth_internal.hpp"
#include "base/time.hpp"

namespace hangrix::backup {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::system_clock;

namespace {

// Turns JSON from three sources, the client file, the token file and the token endpoint, into
// ClientConfig and Credentials, and writes Credentials back. Parsing is done without exceptions,
// and string_field makes a missing field and one of the wrong type look alike, as empty text; the
// loaders then decide which gaps are errors. Consent and refresh both pass their answers through
// apply_token_answer, so token, expiry and scopes are updated by the same rules. Refreshing saves
// nothing itself: the caller must store the result with save_credentials.
constexpr auto EXPIRY_MARGIN = std::chrono::minutes(5);

std::string string_field(const json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Must stay in a form parse_expiry can read, or a saved token file would be reported as damaged on
// the next load.
std::string format_expiry(Clock::time_point t) {
    return base::format_utc(t, "%Y-%m-%dT%H:%M:%SZ");
}

// The trailing 'Z' is dropped because the parser expects a time without a zone.
std::optional<Clock::time_point> parse_expiry(std::string text) {
    if (!text.empty() && text.back() == 'Z')
        text.pop_back();
    auto micros = detail::parse_iso_local_naive(text);  // stored in UTC: naive is exact
    if (!micros)
        return std::nullopt;
    return Clock::time_point(
        std::chrono::duration_cast<Clock::duration>(std::chrono::microseconds(*micros)));
}

// The token's lifetime from "expires_in" (a number, or text holding one), kept within a day:
// a longer or negative claim is cut to the bound, so a token is never trusted for long past
// what a server meant. nullopt when there is no readable value.
std::optional<long long> lifetime_seconds(const json& answer) {
    constexpr double MAX_LIFETIME = 24 * 60 * 60;
    auto it = answer.find("expires_in");
    if (it == answer.end())
        return std::nullopt;
    double v = 0;
    if (it->is_number()) {
        v = it->get<double>();
    } else if (it->is_string()) {
        const std::string& s = it->get_ref<const std::string&>();
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        // The whole text must be a number: "3600" is accepted, while "3600s" is refused because
        // parsing stops before the 's'.
        if (s.empty() || ec != std::errc{} || end != s.data() + s.size())
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    // Text such as "nan" parses successfully and would pass through clamp unchanged, and
    // converting it to an integer is undefined. Infinity needs no check, as clamp cuts it to
    // 86,400.
    if (std::isnan(v))
        return std::nullopt;
    // The fraction is dropped: 3599.7 gives 3599, and -5 gives 0.
    return static_cast<long long>(std::clamp(v, 0.0, MAX_LIFETIME));
}

}  // namespace

namespace detail {

// A body that is not JSON, such as a proxy's HTML page, gives just "HTTP 502" or the like. The
// description is cut to 300 bytes to keep the error message short.
std::string token_error(const HttpResponse& r) {
    json j = json::parse(r.body, nullptr, false);
    std::string error = j.is_object() ? string_field(j, "error") : "";
    std::string description = j.is_object() ? string_field(j, "error_description") : "";
    if (error.empty())
        return fmt::format("HTTP {}", r.status);
    if (description.size() > 300)
        description.resize(300);
    return description.empty() ? error : error + ": " + description;
}

// Checks for an access token before touching c, so a useless answer leaves the credentials as they
// were.
void apply_token_answer(const HttpResponse& r, Credentials& c, const char* what) {
    json j = json::parse(r.body, nullptr, false);
    if (!j.is_object() || string_field(j, "access_token").empty())
        throw BackupError(fmt::format("{}: Google's answer held no access token", what));
    c.token = string_field(j, "access_token");
    // A refresh answer often carries no new refresh token; the old one is then kept, since losing
    // it would force a new consent.
    if (auto rt = string_field(j, "refresh_token"); !rt.empty())
        c.refresh_token = rt;
    // Counted from the local clock at the moment the answer is applied. Without a readable
    // lifetime the previous token's expiry is cleared, as it says nothing about the new token.
    if (auto seconds = lifetime_seconds(j))
        c.expiry = Clock::now() + std::chrono::seconds(*seconds);
    else
        c.expiry.reset();
    if (auto scope = string_field(j, "scope"); !scope.empty()) {
        c.scopes.clear();
        std::size_t pos = 0;
        // Splits at spaces and skips empty pieces: "a  b" gives "a" and "b", the second space
        // being found at pos itself. After the last piece, pos ends one past the size, which stops
        // the loop.
        while (pos < scope.size()) {
            std::size_t sp = scope.find(' ', pos);
            if (sp == std::string::npos)
                sp = scope.size();
            if (sp > pos)
                c.scopes.push_back(scope.substr(pos, sp - pos));
            pos = sp + 1;
        }
    }
}

HttpResponse post_token_form(const std::string& token_uri,
                             const std::vector<std::pair<std::string, std::string>>& fields) {
    HttpClient http;
    HttpRequest req;
    req.method = "POST";
    req.url = token_uri;
    req.headers = {"Content-Type: application/x-www-form-urlencoded"};
    req.body = form_encode(fields);
    return http.send(req);
}

}  // namespace detail

// With an expiry at 12:00 this turns true at 11:55. A token without a known expiry does not count
// as expired, so a refusal by the server is then the first sign of its end.
bool Credentials::expired(Clock::time_point now) const {
    return expiry && now >= *expiry - EXPIRY_MARGIN;
}

bool Credentials::valid(Clock::time_point now) const {
    return !token.empty() && !expired(now);
}

// Read failures arrive as std::system_error and are rethrown as BackupError, so callers handle one
// type for both an unreadable and an unsuitable file.
ClientConfig load_client_config(const fs::path& file) {
    std::string text;
    try {
        text = detail::read_file(file);
    } catch (const std::system_error& e) {
        throw BackupError(e.what());
    }
    const std::string bad = fmt::format(
        "The Google Drive client file {} is not an OAuth client file for a desktop application",
        file.filename().string());
    json j = json::parse(text, nullptr, false);
    if (!j.is_object())
        throw BackupError(bad);
    const json* section = nullptr;
    // "installed" wins when the file has both sections; a section that is not an object is passed
    // over.
    for (const char* key : {"installed", "web"}) {
        auto it = j.find(key);
        if (it != j.end() && it->is_object()) {
            section = &*it;
            break;
        }
    }
    if (!section)
        throw BackupError(bad);
    // Filled by position, so the order must follow the fields of ClientConfig. An empty
    // client_secret is let through, unlike the other three.
    ClientConfig c{string_field(*section, "client_id"), string_field(*section, "client_secret"),
                   string_field(*section, "auth_uri"), string_field(*section, "token_uri")};
    // The consent address goes to another program and the token address receives the secrets:
    // both must be https (or this machine).
    if (c.client_id.empty() || c.auth_uri.empty() || c.token_uri.empty())
        throw BackupError(bad);
    if (!detail::is_safe_for_credentials(c.auth_uri) ||
        !detail::is_safe_for_credentials(c.token_uri))
        throw BackupError(fmt::format(
            "The Google Drive client file {} must give https addresses for auth_uri and token_uri",
            file.filename().string()));
    return c;
}

std::optional<Credentials> load_credentials(const fs::path& token_file) {
    std::error_code ec;
    if (!fs::exists(token_file, ec))
        return std::nullopt;
    const std::string bad = fmt::format(
        "The stored Google Drive authorisation {} is damaged; remove it and connect Google Drive "
        "again",
        token_file.filename().string());
    std::string text;
    try {
        text = detail::read_file(token_file);
    } catch (const std::system_error& e) {
        throw BackupError(e.what());
    }
    json j = json::parse(text, nullptr, false);
    if (!j.is_object())
        throw BackupError(bad);
    Credentials c;
    c.token = string_field(j, "token");
    c.refresh_token = string_field(j, "refresh_token");
    c.token_uri = string_field(j, "token_uri");
    c.client_id = string_field(j, "client_id");
    c.client_secret = string_field(j, "client_secret");
    // Entries that are not strings are skipped, and a missing list leaves the scopes empty;
    // neither counts as damage.
    if (auto it = j.find("scopes"); it != j.end() && it->is_array())
        for (const auto& s : *it)
            if (s.is_string())
                c.scopes.push_back(s.get<std::string>());
    // A null or missing expiry means "unknown" and is accepted, but text that does not parse is
    // treated as damage; dropping it silently would make the token look unexpiring.
    if (auto e = string_field(j, "expiry"); !e.empty()) {
        c.expiry = parse_expiry(e);
        if (!c.expiry)
            throw BackupError(bad);
    }
    return c;
}

// An absent refresh token or expiry is written as null, which load_credentials reads back as
// absent.
void save_credentials(const fs::path& token_file, const Credentials& c) {
    json j = json::object();
    j["token"] = c.token;
    j["refresh_token"] = c.refresh_token.empty() ? json(nullptr) : json(c.refresh_token);
    j["token_uri"] = c.token_uri;
    j["client_id"] = c.client_id;
    j["client_secret"] = c.client_secret;
    j["scopes"] = c.scopes;
    j["expiry"] = c.expiry ? json(format_expiry(*c.expiry)) : json(nullptr);
    detail::write_file_atomically(token_file, j.dump(2), 0600, true);
}

// Works on a copy, so the old credentials stay usable if the request fails. The stored client id
// and secret take precedence over the client file, because a refresh token is bound to the client
// it was issued to; the file fills in what is missing.
Credentials refresh_credentials(const Credentials& old, const ClientConfig& client) {
    Credentials c = old;
    if (c.client_id.empty())
        c.client_id = client.client_id;
    if (c.client_secret.empty())
        c.client_secret = client.client_secret;
    // Unlike the id and secret, the address comes from the client file even when one is stored, so
    // the secrets go to the endpoint that load_client_config checked.
    c.token_uri = client.token_uri;
    const auto r = detail::post_token_form(c.token_uri, {{"grant_type", "refresh_token"},
                                                         {"refresh_token", c.refresh_token},
                                                         {"client_id", c.client_id},
                                                         {"client_secret", c.client_secret}});
    if (r.status != 200)
        throw BackupError(fmt::format(
            "Google Drive authorisation could not be renewed ({}). Remove gdrive_token.json from "
            "the data folder and connect Google Drive again.",
            detail::token_error(r)));
    detail::apply_token_answer(r, c, "Google Drive authorisation could not be renewed");
    return c;
}

}  // namespace hangrix::backup
