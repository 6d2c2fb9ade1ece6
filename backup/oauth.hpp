#pragma once
// OAuth 2.0 for an installed application: the client file, stored credentials, refresh and the
// interactive consent with a loopback redirect. Credentials are secrets: nothing here logs them
// and no error text quotes them. Thread-safe: no shared state (each call works on its own).
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace hangrix::backup {

inline constexpr const char* DRIVE_SCOPE = "https://www.googleapis.com/auth/drive.file";

// Shows `url` to the user; returns false when no browser could be started.
using BrowserOpener = std::function<bool(const std::string& url)>;

// The platform's way of opening an address (xdg-open, open), started without a shell.
bool open_in_browser(const std::string& url);

// The "installed" (or "web") section of Google's client file.
struct ClientConfig {
    std::string client_id;
    std::string client_secret;
    std::string auth_uri;
    std::string token_uri;
};

// Throws BackupError when the file cannot be read or is not an OAuth client file.
ClientConfig load_client_config(const std::filesystem::path& file);

struct Credentials {
    std::string token;  // access token
    std::string refresh_token;
    std::string token_uri;
    std::string client_id;
    std::string client_secret;
    std::vector<std::string> scopes;
    std::optional<std::chrono::system_clock::time_point> expiry;

    // Expired a little before the real expiry, so a token does not lapse mid-cycle.
    bool expired(std::chrono::system_clock::time_point now) const;
    bool valid(std::chrono::system_clock::time_point now) const;
};

// nullopt when the file does not exist; throws BackupError when it is damaged.
std::optional<Credentials> load_credentials(const std::filesystem::path& token_file);

// Replaces the token file in one rename; the file is readable and writable by its owner only.
// Throws std::system_error.
void save_credentials(const std::filesystem::path& token_file, const Credentials& credentials);

// New access token from the refresh token, at the client file's token endpoint. Throws
// BackupError with Google's reason when refused.
Credentials refresh_credentials(const Credentials& credentials, const ClientConfig& client);

struct ConsentOptions {
    BrowserOpener open_browser;  // empty: open_in_browser
    std::chrono::seconds timeout{std::chrono::minutes(10)};
};

// Listens on 127.0.0.1 at a port the system chooses, opens the consent page (PKCE S256, a
// random `state`) and waits for the redirect that echoes that state, then exchanges the code.
// Answers to other requests on the port are refused and ignored. Blocks the calling thread for
// at most `timeout`. Throws BackupError.
Credentials run_consent_flow(const ClientConfig& client, const ConsentOptions& options = {});

}  // namespace hangrix::backup
