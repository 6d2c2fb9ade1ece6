/*
 * Talks to the Drive REST interface and builds the cycle's Drive steps on it. _get_drive_service
 * turns stored, refreshed or newly granted credentials into a DriveService; the folder, upload and
 * pruning steps then use that service in this order, as the latter two need the folder's id.
 * Requests pass through one HTTP client held by the service, and an unexpected status or answer
 * becomes a BackupError whose text names the operation. The access token is attached to requests
 * under the base address, and to upload parts only when they go to the same origin.
 */
#include "backup/drive.hpp"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "backup/error.hpp"
#include "backup/http_client.hpp"

namespace hangrix::backup {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Used both to search for the folder and to create it, so a folder made by one cycle is found by
// the next.
constexpr const char* FOLDER_MIME = "application/vnd.google-apps.folder";

// Drive's query language quotes with ' and escapes with a backslash.
std::string quote_literal(const std::string& s) {
    // For example, O'Neil becomes 'O\'Neil'. Without the escape the quote would end the literal
    // early and the rest would be read as query syntax.
    std::string out = "'";
    for (char c : s) {
        if (c == '\\' || c == '\'')
            out += '\\';
        out += c;
    }
    return out + "'";
}

// The byte count a resumable upload's "Range: bytes=0-N" reports (N + 1); nullopt for anything
// else.
std::optional<std::uintmax_t> bytes_held(std::string_view range) {
    // "bytes=0-262143" gives 262144, as the end of the range is inclusive. A range that does not
    // start at 0 is refused, because the upload can only continue from an unbroken beginning.
    constexpr std::string_view prefix = "bytes=0-";
    if (range.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    const std::string_view digits = range.substr(prefix.size());
    std::uintmax_t last = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), last);
    // The end check refuses trailing text such as "10/20", and the largest value is refused
    // because adding 1 would wrap it to 0.
    if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size() ||
        last == std::numeric_limits<std::uintmax_t>::max())
        return std::nullopt;
    return last + 1;
}

// "scheme://host[:port]" of an address.
std::string origin_of(const std::string& url) {
    auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos)
        return url;
    // The search starts after "://" so that its slashes are not taken for the path. With no path,
    // find gives npos and substr keeps the whole address. The results are compared as text, so an
    // address with an explicit ":443" differs from one without it.
    auto path = url.find('/', scheme_end + 3);
    return url.substr(0, path);
}

// Understands both {"error": {"message": "..."}} and {"error": "..."}. Parsing is done without
// exceptions, so a body that is not JSON, such as a proxy's HTML page, still yields a message with
// the operation and status.
std::string drive_error(const char* operation, const detail::HttpResponse& r) {
    std::string message;
    json j = json::parse(r.body, nullptr, false);
    if (j.is_object()) {
        auto e = j.find("error");
        if (e != j.end() && e->is_object()) {
            auto m = e->find("message");
            if (m != e->end() && m->is_string())
                message = m->get<std::string>();
        } else if (e != j.end() && e->is_string()) {
            message = e->get<std::string>();
        }
    }
    if (message.size() > 300)
        message.resize(300);
    return message.empty()
               ? fmt::format("Google Drive {} failed (HTTP {})", operation, r.status)
               : fmt::format("Google Drive {} failed (HTTP {}): {}", operation, r.status, message);
}

// Arrays and bare values are refused as well, so callers can look up keys in the result straight
// away.
json parse_answer(const char* operation, const detail::HttpResponse& r) {
    json j = json::parse(r.body, nullptr, false);
    if (!j.is_object())
        throw BackupError(
            fmt::format("Google Drive {} failed: the answer was not JSON", operation));
    return j;
}

std::string id_of(const char* operation, const json& j) {
    auto it = j.find("id");
    if (it == j.end() || !it->is_string())
        throw BackupError(fmt::format("Google Drive {} failed: the answer held no id", operation));
    return it->get<std::string>();
}

}  // namespace

std::string drive_api_base_url(const DriveOptions& options) {
    std::string base = options.api_base_url;
    if (base.empty()) {
        // A variable that is set but empty counts as unset.
        const char* env = std::getenv("HANGRIX_GOOGLE_API_URL");
        base = env && *env ? env : DEFAULT_GOOGLE_API_URL;
    }
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    // Checked on the final value, so an address from the environment has to pass just as one from
    // the options does.
    if (!detail::is_safe_for_credentials(base))
        throw BackupError(fmt::format(
            "The Google API address {} is not an https address; access tokens are not sent there",
            base));
    return base;
}

// Kept out of the header so that users of DriveService need not include the HTTP client.
struct DriveService::Impl {
    Credentials credentials;
    std::string base;
    std::size_t chunk;
    detail::HttpClient http;

    // The service never renews the token; _get_drive_service sees to that before constructing it.
    std::string auth() const { return "Authorization: Bearer " + credentials.token; }

    // Adds the token unconditionally, so it is meant for addresses built from base. Upload parts
    // go through http.send instead, because the server chooses their address.
    detail::HttpResponse call(std::string method, std::string url, std::string body = {},
                              std::vector<std::string> headers = {}) {
        detail::HttpRequest req;
        req.method = std::move(method);
        req.url = std::move(url);
        req.body = std::move(body);
        req.headers = std::move(headers);
        req.headers.push_back(auth());
        return http.send(req);
    }
};

DriveService::DriveService(Credentials credentials, std::string api_base_url,
                           std::size_t upload_chunk_size)
    : impl_(std::make_unique<Impl>()) {
    impl_->credentials = std::move(credentials);
    impl_->base = std::move(api_base_url);
    // Drive accepts parts in multiples of 256 KiB only.
    constexpr std::size_t quantum = 256 * 1024;
    // Rounds down to a multiple, but never below one quantum: 1,000,000 bytes gives 3 * 262144 =
    // 786432, while 100 gives 0 and is raised to 262144.
    impl_->chunk = std::max<std::size_t>(quantum, upload_chunk_size / quantum * quantum);
}

// Defaulted here because unique_ptr needs the complete Impl to delete it. After a move the source
// holds no Impl, so it may only be assigned to or destroyed.
DriveService::~DriveService() = default;
DriveService::DriveService(DriveService&&) noexcept = default;
DriveService& DriveService::operator=(DriveService&&) noexcept = default;

const std::string& DriveService::api_base_url() const {
    return impl_->base;
}

json DriveService::files_list(const std::string& q, const std::string& fields,
                              const std::string& order_by) {
    std::vector<std::pair<std::string, std::string>> params = {{"q", q}, {"fields", fields}};
    if (!order_by.empty())
        params.emplace_back("orderBy", order_by);
    params.emplace_back("alt", "json");
    auto r = impl_->call("GET", impl_->base + "/drive/v3/files?" + detail::form_encode(params));
    if (r.status != 200)
        throw BackupError(drive_error("list", r));
    return parse_answer("list", r);
}

// The fields argument picks what the answer contains; it must include "id" when the caller passes
// the answer to id_of.
json DriveService::files_create(const json& metadata, const std::string& fields) {
    auto r = impl_->call("POST",
                         impl_->base + "/drive/v3/files?" +
                             detail::form_encode({{"fields", fields}, {"alt", "json"}}),
                         metadata.dump(), {"Content-Type: application/json; charset=UTF-8"});
    if (r.status != 200)
        throw BackupError(drive_error("create", r));
    return parse_answer("create", r);
}

// Works in two phases: a POST announces metadata, type and size and yields a session address, then
// PUT requests send the content there in parts until Drive answers with the finished file.
json DriveService::files_create_media(const json& metadata, const fs::path& media,
                                      const std::string& mime_type, const std::string& fields) {
    // The size is announced once and used for every part, so the file must not change until the
    // upload ends.
    const std::uintmax_t total = fs::file_size(media);
    auto start = impl_->call(
        "POST",
        impl_->base + "/upload/drive/v3/files?" +
            detail::form_encode({{"uploadType", "resumable"}, {"fields", fields}, {"alt", "json"}}),
        metadata.dump(),
        {"Content-Type: application/json; charset=UTF-8", "X-Upload-Content-Type: " + mime_type,
         fmt::format("X-Upload-Content-Length: {}", total)});
    if (start.status != 200)
        throw BackupError(drive_error("upload", start));
    const std::string* session = start.header("location");
    if (!session || session->empty())
        throw BackupError("Google Drive upload failed: no upload address was given");
    const std::string session_url = *session;
    // The bearer token goes only where the API lives.
    const bool same_origin = origin_of(session_url) == origin_of(impl_->base);

    std::ifstream in(media, std::ios::binary);
    if (!in)
        throw BackupError(fmt::format("Could not read {}", media.string()));
    // Counts the bytes Drive has confirmed, not those sent.
    std::uintmax_t offset = 0;
    int stalled = 0;
    for (;;) {
        // With 8 MiB parts, a 20 MiB file goes out as 8, 8 and 4 MiB. The size is 0 for an empty
        // file, or when Drive holds everything but has not yet answered with the file.
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uintmax_t>(impl_->chunk, total - offset));
        std::string part(n, '\0');
        in.clear();
        // Drive may keep less than it was sent, so each part is read from the confirmed offset: if
        // 8 MiB went out and "bytes=0-4194303" comes back, the next part starts at 4194304.
        in.seekg(static_cast<std::streamoff>(offset));
        if (n > 0 && !in.read(part.data(), static_cast<std::streamsize>(n)))
            throw BackupError(fmt::format("Could not read {}", media.string()));
        detail::HttpRequest req;
        req.method = "PUT";
        req.url = session_url;
        req.body = std::move(part);
        req.headers = {
            "Content-Type: " + mime_type,
            n == 0 ? fmt::format("Content-Range: bytes */{}", total)
                   : fmt::format("Content-Range: bytes {}-{}/{}", offset, offset + n - 1, total)};
        if (same_origin)
            req.headers.push_back(impl_->auth());
        auto r = impl_->http.send(req);
        if (r.status == 200 || r.status == 201)
            return parse_answer("upload", r);
        // In this protocol 308 means that the upload is not complete yet, not that the address has
        // moved.
        if (r.status != 308)
            throw BackupError(drive_error("upload", r));
        // "Range: bytes=0-N" tells what Drive holds; without it Drive holds nothing.
        std::uintmax_t next = 0;
        if (const std::string* range = r.header("range")) {
            const auto held = bytes_held(*range);
            if (!held)
                throw BackupError("Google Drive upload failed: unreadable progress report");
            next = *held;
        }
        // Keeps offset at or below total; otherwise total - offset would wrap to a huge number on
        // the next turn.
        if (next > total)
            throw BackupError("Google Drive upload failed: unexpected progress");
        // Any advance resets the count, so slow uploads go on, while three answers in a row
        // without an advance end the loop.
        stalled = next > offset ? 0 : stalled + 1;
        if (stalled >= 3)
            throw BackupError("Google Drive upload failed: no progress was made");
        offset = next;
    }
}

void DriveService::files_delete(const std::string& file_id) {
    auto r = impl_->call("DELETE", impl_->base + "/drive/v3/files/" + detail::url_encode(file_id));
    if (r.status != 204 && r.status != 200)
        throw BackupError(drive_error("delete", r));
}

DriveService _get_drive_service(const fs::path& data_dir, const DriveOptions& options) {
    const fs::path client_path = data_dir / CLIENT_FILE;
    std::error_code ec;
    if (!fs::exists(client_path, ec))
        throw BackupError(MISSING_CLIENT_FILE);
    // Loaded even if the stored token turns out to be usable; both refreshing and consent need it.
    const ClientConfig client = load_client_config(client_path);
    const fs::path token_path = data_dir / TOKEN_FILE;
    std::optional<Credentials> creds = load_credentials(token_path);
    // One reading of the clock serves both checks, so the credentials cannot expire between them.
    const auto now = std::chrono::system_clock::now();
    if (!creds || !creds->valid(now)) {
        // Refreshing needs no user, so it is preferred whenever a refresh token exists and the
        // access token is expired or empty. An exception from the refresh leaves this function;
        // consent is not tried then.
        if (creds && !creds->refresh_token.empty() &&
            (creds->expired(now) || creds->token.empty())) {
            creds = refresh_credentials(*creds, client);
        } else {
            creds = run_consent_flow(client, {options.open_browser, options.consent_timeout});
        }
        // Saved before the base address is checked below, so a bad address does not cost the user
        // a consent already given.
        save_credentials(token_path, *creds);
    }
    return DriveService(std::move(*creds), drive_api_base_url(options), options.upload_chunk_size);
}

void authorize_drive(const fs::path& data_dir, const DriveOptions& options) {
    (void)_get_drive_service(data_dir, options);
}

// Searching first keeps repeated cycles in one folder. If several match, the first listed is used;
// a folder in the trash does not match, so a new one is made.
std::string _get_or_create_folder(DriveService& service, const std::string& folder_name) {
    const json found = service.files_list(fmt::format("name={} and mimeType='{}' and trashed=false",
                                                      quote_literal(folder_name), FOLDER_MIME),
                                          "files(id, name)");
    auto files = found.find("files");
    if (files != found.end() && files->is_array() && !files->empty())
        return id_of("list", files->front());
    const json created =
        service.files_create({{"name", folder_name}, {"mimeType", FOLDER_MIME}}, "id");
    std::string id = id_of("create", created);
    spdlog::info("Created Drive folder '{}' (id={})", folder_name, id);
    return id;
}

std::string _upload_to_drive(DriveService& service, const fs::path& archive,
                             const std::string& folder_id) {
    // Only the file name is sent, not the local path. _prune_drive_backups later finds the archive
    // by this name and parent.
    const json metadata = {{"name", archive.filename().string()},
                           {"parents", json::array({folder_id})}};
    const json file = service.files_create_media(metadata, archive, "application/zip", "id, name");
    // The id is required, while a missing name merely leaves a blank in the log.
    std::string id = id_of("upload", file);
    auto name = file.find("name");
    spdlog::info("Uploaded to Drive: {} (id={})",
                 name != file.end() && name->is_string() ? name->get<std::string>() : "", id);
    return id;
}

// The listing is asked for newest first, so the entries from index keep onwards are the oldest:
// with keep 7 and 9 files, indices 7 and 8 are deleted. With keep files or fewer, the loop does
// not run.
void _prune_drive_backups(DriveService& service, const std::string& folder_id, std::size_t keep) {
    const json listed =
        service.files_list(fmt::format("{} in parents and name contains '{}' and trashed=false",
                                       quote_literal(folder_id), ARCHIVE_PREFIX),
                           "files(id, name, createdTime)", "createdTime desc");
    auto files = listed.find("files");
    if (files == listed.end() || !files->is_array())
        return;
    for (std::size_t i = keep; i < files->size(); ++i) {
        const json& f = (*files)[i];
        // A refused deletion throws and ends the pruning, so the remaining old files stay until a
        // later call.
        service.files_delete(id_of("list", f));
        auto name = f.find("name");
        spdlog::info("Pruned old Drive backup: {}",
                     name != f.end() && name->is_string() ? name->get<std::string>() : "");
    }
}

}  // namespace hangrix::backup
