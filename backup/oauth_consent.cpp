// The interactive consent: the browser sent to Google with PKCE (S256) and a random state.
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <cerrno>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "backup/error.hpp"
#include "backup/oauth.hpp"
#include "backup/oauth_internal.hpp"

// Runs the browser sign-in that ends in a first set of credentials. The flow opens a loopback
// listener, builds a consent address from its port, a random state and the hash of a random
// verifier, hands that address to the browser and blocks until the listener returns the redirect's
// query. The code in that query is then traded at the token endpoint together with the verifier.
// State ties the redirect to this run, and the verifier ties the exchange to it; both live in
// local variables and vanish with the call.
extern char** environ;

namespace hangrix::backup {

namespace {

// Packs three bytes into 24 bits and emits four 6-bit letters, without '=' padding. A tail of one
// byte gives two letters and a tail of two gives three: the single byte 0xFF becomes indexes 63
// and 48, so "_w". The last two letters of the alphabet are '-' and '_', which need no escaping in
// a query.
std::string base64url(const unsigned char* data, std::size_t n) {
    static constexpr char abc[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < n because n - 2 would wrap around for an n below 2.
    for (; i + 2 < n; i += 3) {
        unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += abc[(v >> 18) & 63];
        out += abc[(v >> 12) & 63];
        out += abc[(v >> 6) & 63];
        out += abc[v & 63];
    }
    if (i + 1 == n) {
        unsigned v = data[i] << 16;
        out += abc[(v >> 18) & 63];
        out += abc[(v >> 12) & 63];
    } else if (i + 2 == n) {
        unsigned v = (data[i] << 16) | (data[i + 1] << 8);
        out += abc[(v >> 18) & 63];
        out += abc[(v >> 12) & 63];
        out += abc[(v >> 6) & 63];
    }
    return out;
}

// 32 bytes become 43 characters (ten groups of three give 40, the two left over give 3), which is
// also the shortest verifier PKCE accepts, so the array must not shrink.
std::string random_token() {
    std::array<unsigned char, 32> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw BackupError("Could not draw random bytes for the Google Drive authorisation");
    return base64url(bytes.data(), bytes.size());
}

// Hashes the verifier's text as it is later sent, not the 32 bytes behind it, since the server
// repeats this sum on the text. The buffer fits the largest digest; len says how much of it
// SHA-256 filled.
std::string s256(const std::string& verifier) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int len = 0;
    if (EVP_Digest(verifier.data(), verifier.size(), md.data(), &len, EVP_sha256(), nullptr) != 1)
        throw BackupError("Could not hash the PKCE verifier");
    return base64url(md.data(), len);
}

}  // namespace

// True means that the helper process started, not that a page appeared. The address travels as one
// argument, so its '&' and '?' need no quoting.
bool open_in_browser(const std::string& url) {
#ifdef __APPLE__
    const char* program = "open";
#else
    const char* program = "xdg-open";
#endif
    std::string prog = program;
    std::string arg = url;
    char* argv[] = {prog.data(), arg.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0)
        return false;
    // Reap the helper whenever it ends, without holding up the caller.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

Credentials run_consent_flow(const ClientConfig& client, const ConsentOptions& options) {
    // Comes first because the redirect address needs the port, and because the socket must already
    // be listening when the browser is sent back.
    detail::RedirectListener listener;
    const std::string redirect_uri = fmt::format("http://127.0.0.1:{}/", listener.port());
    const std::string state = random_token();
    const std::string verifier = random_token();
    const std::string url = client.auth_uri +
                            (client.auth_uri.find('?') == std::string::npos ? "?" : "&") +
                            detail::form_encode({{"response_type", "code"},
                                                 {"client_id", client.client_id},
                                                 {"redirect_uri", redirect_uri},
                                                 {"scope", DRIVE_SCOPE},
                                                 {"state", state},
                                                 {"code_challenge", s256(verifier)},
                                                 {"code_challenge_method", "S256"},
                                                 {"access_type", "offline"},
                                                 // A new consent always brings a refresh token,
                                                 // even when the user had granted access before.
                                                 {"prompt", "consent"}});
    // When no opener is given, the reference binds to a temporary whose life is extended to the
    // end of the function.
    const auto& opener =
        options.open_browser ? options.open_browser : BrowserOpener(open_in_browser);
    spdlog::info("Opening the Google Drive consent page in the browser");
    if (!opener(url))
        spdlog::warn("Could not open a browser; open this address to connect Google Drive: {}",
                     url);

    // The clock starts after the opener has returned, and a steady clock keeps changes of the
    // system time out of the wait.
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    const auto query = listener.wait(state, deadline);
    if (query.empty())
        throw BackupError(fmt::format(
            "Google Drive authorisation timed out: the consent was not completed within {} "
            "minutes",
            std::chrono::duration_cast<std::chrono::minutes>(options.timeout).count()));
    // Must precede the exchange: the listener returns a query holding a code or an error, so once
    // an error is ruled out, at("code") below finds its key.
    if (auto e = query.find("error"); e != query.end())
        throw BackupError(fmt::format("Google Drive authorisation was not granted ({})",
                                      e->second.substr(0, 100)));

    // The redirect address has to be the same string as in the consent request, or the server
    // rejects the code.
    const auto r =
        detail::post_token_form(client.token_uri, {{"grant_type", "authorization_code"},
                                                   {"code", query.at("code")},
                                                   {"client_id", client.client_id},
                                                   {"client_secret", client.client_secret},
                                                   {"redirect_uri", redirect_uri},
                                                   {"code_verifier", verifier}});
    if (r.status != 200)
        throw BackupError(fmt::format("Google refused the Google Drive authorisation ({})",
                                      detail::token_error(r)));
    Credentials c;
    c.token_uri = client.token_uri;
    c.client_id = client.client_id;
    c.client_secret = client.client_secret;
    // The requested scope is a default; apply_token_answer replaces it when the answer names the
    // scopes granted.
    c.scopes = {DRIVE_SCOPE};
    detail::apply_token_answer(r, c, "Google Drive authorisation failed");
    return c;
}

}  // namespace hangrix::backup
