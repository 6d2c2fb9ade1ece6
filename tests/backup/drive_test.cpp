// Google Drive and OAuth against a fake Google of our own on loopback.
#include <httplib.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "backup/backup.hpp"
#include "tests/backup/test_util.hpp"
#include "tests/support/temp_dir.hpp"

namespace hangrix::backup {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::make_database;
using test::read_file;
using test::write_file;
using testsupport::TempDir;

// The fake's token endpoint accepts just this id and secret, and write_client_file hands the same
// pair to the code under test. The secret is also searched for in the log, where it must not
// appear.
constexpr const char* CLIENT_ID = "test-client.apps.googleusercontent.com";
constexpr const char* CLIENT_SECRET = "client-secret-value";
constexpr const char* FOLDER_MIME = "application/vnd.google-apps.folder";

// Computes the PKCE S256 challenge for a verifier: its SHA-256 digest in base64url without
// padding. The 32 bytes are 256 bits, which make 42 full groups of six and one partial group, so
// the result has 43 characters. The consent handler checks for that length.
std::string b64url_sha256(const std::string& s) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(s.data(), s.size(), md, &len, EVP_sha256(), nullptr);
    static const char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    unsigned bits = 0;
    int n = 0;
    for (unsigned i = 0; i < len; ++i) {
        // Up to four bits wait from earlier bytes, so n reaches at most 12 here. Bits already
        // written stay in the upper part of the word, where the mask of 63 keeps them out of the
        // output.
        bits = (bits << 8) | md[i];
        n += 8;
        while (n >= 6) {
            out += abc[(bits >> (n - 6)) & 63];
            n -= 6;
        }
    }
    // After 32 bytes four bits remain; they are shifted left by two to fill the last group.
    if (n > 0)
        out += abc[(bits << (6 - n)) & 63];
    return out;
}

// An empty parent stands for the top level of the drive. The created field is compared as text, so
// it needs the fixed-width form that stamp() gives for text order to match time order.
struct DriveFile {
    std::string id, name, mime, parent, created;
    std::string content;
};

// One resumable upload in progress. The size of data is also the offset at which the next part has
// to start, and total is the length announced when the session was opened.
struct UploadSession {
    json metadata;
    std::size_t total = 0;
    std::string data;
};

// Google's token endpoint, consent page and Drive v3, as far as the backup uses them.
class FakeGoogle {
  public:
    // The port is bound before anything else, so base() is valid once the constructor returns. The
    // routes are in place before the thread starts to listen, so no request can meet a half-filled
    // table.
    FakeGoogle() {
        port_ = server_.bind_to_any_port("127.0.0.1");
        routes();
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~FakeGoogle() {
        // Stopping the server makes the listening call return; joining first would wait forever.
        server_.stop();
        thread_.join();
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }

    // Both addresses point at this server, so code that takes them from the client file talks to
    // the fake for consent and for tokens.
    void write_client_file(const fs::path& data_dir) const {
        json c = {{"installed",
                   {{"client_id", CLIENT_ID},
                    {"client_secret", CLIENT_SECRET},
                    {"auth_uri", base() + "/o/oauth2/auth"},
                    {"token_uri", base() + "/token"},
                    {"redirect_uris", {"http://localhost"}}}}};
        write_file(data_dir / CLIENT_FILE, c.dump());
    }

    // A stored authorisation, issued by this server.
    void write_token_file(const fs::path& data_dir, const std::string& token,
                          const std::string& expiry) {
        {
            // Registering the token makes the fake accept it for good: authorised() looks only at
            // membership and not at the expiry. With a past expiry, a refresh can therefore come
            // only from the client reading the date in its own file.
            std::lock_guard l(m_);
            access_tokens.insert(token);
        }
        json t = {{"token", token},
                  {"refresh_token", "refresh-1"},
                  {"token_uri", base() + "/token"},
                  {"client_id", CLIENT_ID},
                  {"client_secret", CLIENT_SECRET},
                  {"scopes", {DRIVE_SCOPE}},
                  {"expiry", expiry}};
        write_file(data_dir / TOKEN_FILE, t.dump());
    }

    void add_file(DriveFile f) {
        std::lock_guard l(m_);
        files.push_back(std::move(f));
    }

    // Returns copies made under the lock, in the order in which the files were added, so a test
    // can go through them while the server keeps running.
    std::vector<DriveFile> files_in(const std::string& parent) {
        std::lock_guard l(m_);
        std::vector<DriveFile> out;
        for (const auto& f : files)
            if (f.parent == parent)
                out.push_back(f);
        return out;
    }

    std::vector<DriveFile> folders() {
        std::lock_guard l(m_);
        std::vector<DriveFile> out;
        for (const auto& f : files)
            if (f.mime == FOLDER_MIME)
                out.push_back(f);
        return out;
    }

    // Guards the state that the handlers share, since they run on the server's threads. It is not
    // recursive and authorised() takes it too, so a handler must call authorised() before it
    // locks.
    std::mutex m_;
    std::set<std::string> access_tokens;
    // Starts with the refresh token that write_token_file stores. Clearing the set acts as a
    // revocation.
    std::set<std::string> refresh_tokens{"refresh-1"};
    std::vector<DriveFile> files;
    std::vector<std::string> list_queries;  // "q|fields|orderBy"
    // Each token request is noted by its grant type before it is checked, so refused attempts
    // count as well.
    std::vector<std::string> token_grants;
    std::vector<std::string> deleted;
    // Counts the PUT requests of upload sessions, including the refused ones.
    int chunk_puts = 0;
    bool fail_upload = false;
    bool deny_consent = false;
    // Runs at the start of every upload part, outside the lock, so it may block or change the
    // settings.
    std::function<void()> during_upload;
    // The Range header of a 308 answer; empty: what Drive sends.
    std::string range_header;
    // Kept as JSON so that a test can answer with a string, an array or a number out of range.
    // Null leaves the field out of the answer.
    json expires_in = 3599;
    std::string last_redirect_uri;

  private:
    // On failure this has already filled in the 401 answer, so the caller just returns. The 7 is
    // the length of the prefix with its space.
    bool authorised(const httplib::Request& req, httplib::Response& res) {
        const std::string h = req.get_header_value("Authorization");
        std::lock_guard l(m_);
        if (h.rfind("Bearer ", 0) == 0 && access_tokens.count(h.substr(7)))
            return true;
        res.status = 401;
        res.set_content(R"({"error":{"code":401,"message":"Invalid Credentials"}})",
                        "application/json");
        return false;
    }

    // Files, upload sessions, codes and tokens draw from one sequence, so no two share a number.
    // The caller must hold the lock. The ids are letters and digits only, which the \w+ in the
    // upload and delete routes needs.
    std::string new_id() { return "id" + std::to_string(next_id_++); }

    // Each call is one second later than the last, so a clock of 75 gives 00:01:15. The year 2030
    // puts these files after the ones the tests add with dates of their own. The caller must hold
    // the lock.
    std::string stamp() {
        char buf[40];
        std::snprintf(buf, sizeof buf, "2030-01-01T00:%02d:%02d.000Z", (clock_ / 60) % 60,
                      clock_ % 60);
        ++clock_;
        return buf;
    }

    void routes() {
        // Consent: Google checks the request and sends the browser back with a code.
        server_.Get("/o/oauth2/auth", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string redirect = req.get_param_value("redirect_uri");
            std::lock_guard l(m_);
            last_redirect_uri = redirect;
            // A challenge of 43 characters is the length of a SHA-256 in base64url. Offline access
            // is what makes Google hand out a refresh token, so a request without it is refused.
            if (req.get_param_value("client_id") != CLIENT_ID ||
                req.get_param_value("response_type") != "code" ||
                req.get_param_value("scope") != DRIVE_SCOPE ||
                req.get_param_value("code_challenge_method") != "S256" ||
                req.get_param_value("code_challenge").size() != 43 ||
                req.get_param_value("access_type") != "offline") {
                res.status = 400;
                return;
            }
            // A refusal also carries the state back, so the listener can tie it to its own
            // request.
            if (deny_consent) {
                res.set_redirect(redirect + "?error=access_denied&state=" +
                                 httplib::detail::encode_query_param(req.get_param_value("state")));
                return;
            }
            const std::string code = "code-" + new_id();
            // The challenge and the redirect address are kept with the code, because the token
            // request has to match both.
            codes_[code] = {req.get_param_value("code_challenge"), redirect};
            res.set_redirect(redirect + "?state=" +
                             httplib::detail::encode_query_param(req.get_param_value("state")) +
                             "&code=" + code + "&scope=" + DRIVE_SCOPE);
        });

        server_.Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard l(m_);
            const std::string grant = req.get_param_value("grant_type");
            token_grants.push_back(grant);
            // The helper returns nothing, so a handler can send the refusal and leave in a single
            // return statement.
            auto refuse = [&](const char* error, const char* description) {
                res.status = 400;
                res.set_content(json{{"error", error}, {"error_description", description}}.dump(),
                                "application/json");
            };
            if (req.get_param_value("client_id") != CLIENT_ID ||
                req.get_param_value("client_secret") != CLIENT_SECRET)
                return refuse("invalid_client", "Unknown client");
            json answer = {{"token_type", "Bearer"}, {"scope", DRIVE_SCOPE}};
            if (!expires_in.is_null())
                answer["expires_in"] = expires_in;
            if (grant == "authorization_code") {
                auto it = codes_.find(req.get_param_value("code"));
                if (it == codes_.end())
                    return refuse("invalid_grant", "Bad code");
                // Only the client that made the challenge knows the verifier whose hash equals it,
                // so a code taken by someone else is of no use without it.
                if (b64url_sha256(req.get_param_value("code_verifier")) != it->second.first)
                    return refuse("invalid_grant", "PKCE verification failed");
                if (req.get_param_value("redirect_uri") != it->second.second)
                    return refuse("redirect_uri_mismatch", "Bad redirect");
                // A code works once; a second exchange finds nothing and gets invalid_grant.
                codes_.erase(it);
                answer["refresh_token"] = "refresh-" + new_id();
                refresh_tokens.insert(answer["refresh_token"].get<std::string>());
            } else if (grant == "refresh_token") {
                // A refresh is answered without a new refresh token, so the client has to hold on
                // to the one it has.
                if (!refresh_tokens.count(req.get_param_value("refresh_token")))
                    return refuse("invalid_grant", "Token has been expired or revoked.");
            } else {
                return refuse("unsupported_grant_type", "");
            }
            answer["access_token"] = "access-" + new_id();
            access_tokens.insert(answer["access_token"].get<std::string>());
            res.set_content(answer.dump(), "application/json");
        });

        server_.Get("/drive/v3/files", [this](const httplib::Request& req, httplib::Response& res) {
            if (!authorised(req, res))
                return;
            std::lock_guard l(m_);
            const std::string q = req.get_param_value("q");
            // The fields and the order are only recorded here and not acted on; the upload cycle
            // test compares them with the exact text it expects.
            list_queries.push_back(q + "|" + req.get_param_value("fields") + "|" +
                                   req.get_param_value("orderBy"));
            json out = json::array();
            // Just two forms of query are understood, the search for a folder by name and the
            // listing of copies inside a folder. Anything else gets a 400, so a change in the
            // client's wording shows up as a failure.
            const std::string folder_tail =
                "' and mimeType='application/vnd.google-apps.folder' and trashed=false";
            const std::string copies_mid = "' in parents and name contains '";
            const std::string copies_tail = "' and trashed=false";
            auto ends_with = [](const std::string& a, const std::string& b) {
                return a.size() >= b.size() && a.compare(a.size() - b.size(), b.size(), b) == 0;
            };
            if (q.rfind("name='", 0) == 0 && ends_with(q, folder_tail)) {
                // Cuts the name out from between the six characters of name=' and the fixed tail,
                // which leaves Hangrix Backups for the query the tests expect.
                const std::string name = q.substr(6, q.size() - 6 - folder_tail.size());
                for (const auto& f : files)
                    if (f.mime == FOLDER_MIME && f.name == name)
                        out.push_back({{"id", f.id}, {"name", f.name}});
            } else if (q.rfind("'", 0) == 0 && q.find(copies_mid) != std::string::npos &&
                       ends_with(q, copies_tail)) {
                const auto mid = q.find(copies_mid);
                // For a query that starts with 'id1' in parents, mid is 4, the position of the
                // closing quote, and three characters from position 1 give id1.
                const std::string parent = q.substr(1, mid - 1);
                const auto from = mid + copies_mid.size();
                const std::string part = q.substr(from, q.size() - from - copies_tail.size());
                std::vector<DriveFile> hits;
                for (const auto& f : files)
                    if (f.parent == parent && f.name.find(part) != std::string::npos)
                        hits.push_back(f);
                // Newest first, the order the client asks for with createdTime desc. Pruning
                // depends on it to know which copies lie beyond the limit.
                std::sort(hits.begin(), hits.end(),
                          [](const auto& a, const auto& b) { return a.created > b.created; });
                for (const auto& f : hits)
                    out.push_back({{"id", f.id}, {"name", f.name}, {"createdTime", f.created}});
            } else {
                res.status = 400;
                return;
            }
            res.set_content(json{{"files", out}}.dump(), "application/json");
        });

        server_.Post(
            "/drive/v3/files", [this](const httplib::Request& req, httplib::Response& res) {
                if (!authorised(req, res))
                    return;
                std::lock_guard l(m_);
                const json meta = json::parse(req.body);
                // Any parent in the request is ignored and the folder is stored at the top level.
                DriveFile f{new_id(), meta.at("name"), meta.value("mimeType", ""), "", stamp(), ""};
                files.push_back(f);
                res.set_content(json{{"id", f.id}}.dump(), "application/json");
            });

        server_.Post("/upload/drive/v3/files", [this](const httplib::Request& req,
                                                      httplib::Response& res) {
            if (!authorised(req, res))
                return;
            std::lock_guard l(m_);
            // Refuses before a session exists, so no part is ever sent and no file appears. The
            // test looks for this message in the recorded error.
            if (fail_upload) {
                res.status = 403;
                res.set_content(
                    R"({"error":{"code":403,"message":"The user's Drive storage quota has been exceeded."}})",
                    "application/json");
                return;
            }
            if (req.get_param_value("uploadType") != "resumable" ||
                req.get_header_value("X-Upload-Content-Type") != "application/zip") {
                res.status = 400;
                return;
            }
            const std::string sid = new_id();
            // The announced length is kept and compared with the total that each part states. The
            // Location header then tells the client where to send the parts.
            sessions_[sid] = {json::parse(req.body),
                              std::stoul(req.get_header_value("X-Upload-Content-Length")), ""};
            res.set_header("Location", base() + "/upload/session/" + sid);
        });

        // Takes one part of an upload. No bearer token is asked for, since the session id in the
        // address identifies the upload.
        server_.Put(R"(/upload/session/(\w+))", [this](const httplib::Request& req,
                                                       httplib::Response& res) {
            std::function<void()> hook;
            {
                // The hook is copied under the lock but called without it. One test blocks inside
                // its hook until it is released, and holding the lock that long would stall the
                // other requests.
                std::lock_guard l(m_);
                hook = during_upload;
            }
            if (hook)
                hook();
            std::lock_guard l(m_);
            ++chunk_puts;
            auto it = sessions_.find(req.matches[1].str());
            if (it == sessions_.end()) {
                res.status = 404;
                return;
            }
            UploadSession& s = it->second;
            const std::string range = req.get_header_value("Content-Range");
            unsigned long first = 0, last = 0, total = 0;
            // The last byte is inclusive: a second part of 256 KiB reads 262144-524287, and 524287
            // + 1 - 262144 equals the body's 262144 bytes. The first byte must be the amount
            // already stored, so gaps, repeats and parts out of order are refused.
            if (std::sscanf(range.c_str(), "bytes %lu-%lu/%lu", &first, &last, &total) != 3 ||
                first != s.data.size() || last + 1 - first != req.body.size() || total != s.total) {
                res.status = 400;
                return;
            }
            s.data += req.body;
            // A 308 tells the client to go on, and the Range header says how much has arrived:
            // bytes=0-262143 after one part of 256 KiB. A test can put a broken value in its
            // place.
            if (s.data.size() < s.total) {
                res.status = 308;
                res.set_header("Range", range_header.empty()
                                            ? "bytes=0-" + std::to_string(s.data.size() - 1)
                                            : range_header);
                return;
            }
            // The file appears only with the last part, so an upload that breaks off leaves
            // nothing in the listing. The content is copied into f before the session is erased,
            // because s refers into it.
            DriveFile f{new_id(),          s.metadata.at("name"),
                        "application/zip", s.metadata.at("parents").at(0),
                        stamp(),           s.data};
            files.push_back(f);
            sessions_.erase(it);
            res.set_content(json{{"id", f.id}, {"name", f.name}}.dump(), "application/json");
        });

        server_.Delete(R"(/drive/v3/files/(\w+))",
                       [this](const httplib::Request& req, httplib::Response& res) {
                           if (!authorised(req, res))
                               return;
                           std::lock_guard l(m_);
                           const std::string id = req.matches[1].str();
                           auto it = std::find_if(files.begin(), files.end(),
                                                  [&](const DriveFile& f) { return f.id == id; });
                           if (it == files.end()) {
                               res.status = 404;
                               return;
                           }
                           // The name is noted before the erase, which makes the iterator invalid.
                           deleted.push_back(it->name);
                           files.erase(it);
                           res.status = 204;
                       });
    }

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    // Both counters are plain integers and are changed only by handlers that hold the lock.
    int next_id_ = 1;
    int clock_ = 0;
    std::map<std::string, std::pair<std::string, std::string>> codes_;  // challenge, redirect
    std::map<std::string, UploadSession> sessions_;
};

// Collects the log lines of a test.
class LogCapture {
  public:
    // Adds a sink to the default logger that keeps the last 1000 lines. The logger's list of sinks
    // has no lock of its own, so create and destroy this while no other thread is logging.
    LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1000)) {
        spdlog::default_logger()->sinks().push_back(sink_);
    }
    ~LogCapture() {
        auto& sinks = spdlog::default_logger()->sinks();
        // Removes just this sink and leaves the others. Otherwise the logger would share ownership
        // of it and go on filling it in later tests.
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }
    std::string text() const {
        std::string all;
        for (const auto& line : sink_->last_formatted())
            all += line;
        return all;
    }

  private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// Far enough ahead for a stored token to stay valid throughout a test. It is in UTC and carries a
// fraction of a second, so reading it back must cope with both.
std::string in_an_hour() {
    const std::time_t t = std::time(nullptr) + 3600;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.123456Z", &tm);
    return buf;
}

// A xorshift generator with a fixed start gives the same bytes on every run. They hardly compress,
// so the archive stays about as large as the input and really needs several upload parts. The
// start must not be zero, since zero would only produce zeros.
std::string random_bytes(std::size_t n) {
    std::string s(n, '\0');
    std::uint32_t x = 2463534242u;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

class DriveTest : public ::testing::Test {
  protected:
    // Points every Drive call at the fake and leaves no token file, so a test that wants stored
    // access writes one itself.
    void SetUp() override {
        make_database(dir / "aircraft_maintenance.db");
        google.write_client_file(dir.path());
        options.api_base_url = google.base();
        // With parts of 256 KiB, an archive holding 700 KiB of random bytes takes at least three
        // requests.
        options.upload_chunk_size = 256 * 1024;
        // The default opener fails the test, so a consent request that nobody expected is noticed.
        // Tests about consent put their own in its place.
        options.open_browser = [](const std::string&) {
            ADD_FAILURE() << "no consent expected";
            return false;
        };
        options.consent_timeout = std::chrono::seconds(5);
    }

    std::vector<fs::path> local_archives() {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(dir / BACKUP_DIR))
            out.push_back(e.path());
        // Sorting the dated names gives the order in which they were made. That holds for two
        // archives of the same second too, because a dot sorts before an underscore and the plain
        // name comes ahead of the one ending in _2.
        std::sort(out.begin(), out.end());
        return out;
    }

    // Members are destroyed in reverse order, so the server has stopped before the directory its
    // hooks may write to is destroyed.
    TempDir dir;
    FakeGoogle google;
    DriveOptions options;
};

TEST_F(DriveTest, CycleUploadsIntoOneFolderCreatedOnFirstUse) {
    google.write_token_file(dir.path(), "access-stored", in_an_hour());
    write_file(dir / "uploads/scan.pdf", random_bytes(700 * 1024));  // several upload parts
    // The schedule saved from the interface while the upload runs must survive the cycle.
    google.during_upload = [this] {
        update_config(dir.path(), [](Settings& s) {
            s["enabled"] = true;
            s["hour"] = 5;
        });
    };
    LogCapture log;

    const BackupResult first = run_backup(dir.path(), options);
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_TRUE(test::glob_match(first.message, "Backed up to Google Drive at ####-##-## ##:##"))
        << first.message;
    // The second cycle has to find the folder made by the first, which is why one folder with two
    // copies is expected.
    const BackupResult second = run_backup(dir.path(), options);
    ASSERT_TRUE(second.ok) << second.error;

    const auto folders = google.folders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0].name, "Hangrix Backups");
    EXPECT_EQ(folders[0].parent, "");
    const auto copies = google.files_in(folders[0].id);
    const auto locals = local_archives();
    ASSERT_EQ(copies.size(), 2u);
    ASSERT_EQ(locals.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(copies[i].name, locals[i].filename().string());
        EXPECT_EQ(copies[i].content, read_file(locals[i]));
    }
    // Each of the two archives holds more than 700 KiB, so it fills two parts of 256 KiB and needs
    // a third, which makes six in all.
    EXPECT_GE(google.chunk_puts, 6);

    const std::string folder_q =
        "name='Hangrix Backups' and mimeType='application/vnd.google-apps.folder' and "
        "trashed=false|files(id, name)|";
    const std::string copies_q = "'" + folders[0].id +
                                 "' in parents and name contains 'Hangrix_backup_' and "
                                 "trashed=false|files(id, name, createdTime)|createdTime desc";
    // Each cycle looks up the folder and then lists the copies for pruning, in that order.
    EXPECT_EQ(google.list_queries,
              (std::vector<std::string>{folder_q, copies_q, folder_q, copies_q}));

    const Settings s = load_config(dir.path());
    EXPECT_EQ(s["last_status"], "ok");
    EXPECT_EQ(s["enabled"], true);
    EXPECT_EQ(s["hour"], 5);

    const std::string lines = log.text();
    EXPECT_NE(lines.find("Created Drive folder 'Hangrix Backups' (id=" + folders[0].id + ")"),
              std::string::npos);
    EXPECT_NE(lines.find("Uploaded to Drive: " + copies[0].name + " (id=" + copies[0].id + ")"),
              std::string::npos);
    // A second search starting just past the first hit must find nothing, which shows that the
    // folder was created once.
    EXPECT_EQ(lines.find("Created Drive folder", lines.find("Created Drive folder") + 1),
              std::string::npos);
    EXPECT_EQ(lines.find("access-stored"), std::string::npos);
    EXPECT_EQ(lines.find(CLIENT_SECRET), std::string::npos);
}

TEST_F(DriveTest, PruningKeepsTheThirtyNewestCopiesAndNothingElse) {
    google.write_token_file(dir.path(), "access-stored", in_an_hour());
    DriveService service = _get_drive_service(dir.path(), options);
    const std::string folder = _get_or_create_folder(service, DRIVE_FOLDER_NAME);
    // The oldest copy by creation time bears the latest date in its name, so pruning by name would
    // remove the wrong file.
    google.add_file({"oldest", "Hangrix_backup_2099-12-31_00-00-00.zip", "application/zip", folder,
                     "2020-01-01T00:00:00.000Z", ""});
    for (int i = 0; i < 30; ++i) {
        char created[40];
        // Thirty copies from 1 to 30 January 2021, all newer than the one above, bring the folder
        // to 31 and so one over the limit.
        std::snprintf(created, sizeof created, "2021-01-%02dT00:00:00.000Z", i + 1);
        google.add_file({"c" + std::to_string(i),
                         "Hangrix_backup_2021-" + std::to_string(i) + ".zip", "application/zip",
                         folder, created, ""});
    }
    // The notes are older than any copy in the folder but lack the archive prefix, and the next
    // file has the prefix but lies in another folder. Neither may be deleted.
    google.add_file({"notes", "notes.txt", "text/plain", folder, "2019-01-01T00:00:00.000Z", ""});
    google.add_file({"elsewhere", "Hangrix_backup_x.zip", "application/zip", "other-folder",
                     "2018-01-01T00:00:00.000Z", ""});

    _prune_drive_backups(service, folder);
    EXPECT_EQ(google.deleted, std::vector<std::string>{"Hangrix_backup_2099-12-31_00-00-00.zip"});
    EXPECT_EQ(google.files_in(folder).size(), 31u);  // 30 copies and the notes
    EXPECT_EQ(google.files_in("other-folder").size(), 1u);

    // With thirty copies left a second run has nothing to remove, so the count of deletions stays
    // at one.
    _prune_drive_backups(service, folder);
    EXPECT_EQ(google.deleted.size(), 1u);
}

TEST_F(DriveTest, FailedUploadIsRecordedAndPrunesNothing) {
    google.write_token_file(dir.path(), "access-stored", in_an_hour());
    // With 31 archives already there, one over the limit, any local pruning after the failed
    // upload would lower the count checked at the end.
    for (int i = 0; i < 31; ++i)
        write_file(dir / "backups" /
                       ("Hangrix_backup_2020-01-01_00-00-" + std::string(i < 10 ? "0" : "") +
                        std::to_string(i) + ".zip"),
                   "zip");
    save_config(dir.path(), [] {
        Settings s = default_config();
        s["last_backup"] = "2024-01-09T03:00:00";
        return s;
    }());
    google.fail_upload = true;

    const BackupResult r = run_backup(dir.path(), options);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("The user's Drive storage quota has been exceeded."), std::string::npos)
        << r.error;
    const Settings s = load_config(dir.path());
    EXPECT_EQ(s["last_status"], "error");
    EXPECT_EQ(s["last_error"], r.error);
    EXPECT_EQ(s["last_backup"], "2024-01-09T03:00:00");
    EXPECT_EQ(local_archives().size(), 32u);  // the new archive stays, nothing pruned
}

TEST_F(DriveTest, ExpiredTokenIsRefreshedAndStoredForTheOwnerOnly) {
    // An expiry in the past makes the client renew the token before its first Drive call. The file
    // is then opened up to 0644, so finding 0600 later shows that storing the new token narrows
    // the mode again.
    google.write_token_file(dir.path(), "access-old", "2020-01-01T00:00:00Z");
    ::chmod((dir / TOKEN_FILE).c_str(), 0644);
    const BackupResult r = run_backup(dir.path(), options);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(google.token_grants, std::vector<std::string>{"refresh_token"});

    const json stored = json::parse(read_file(dir / TOKEN_FILE));
    EXPECT_NE(stored["token"], "access-old");
    // The fake's answer to a refresh has no refresh token, so this one must have been carried over
    // from the old file.
    EXPECT_EQ(stored["refresh_token"], "refresh-1");
    struct stat st {};
    ASSERT_EQ(::stat((dir / TOKEN_FILE).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The renewed token is used as is next time.
    ASSERT_TRUE(run_backup(dir.path(), options).ok);
    // The renewed token is good for 3599 seconds, so the second cycle adds no grant.
    EXPECT_EQ(google.token_grants.size(), 1u);
}

TEST_F(DriveTest, RevokedRefreshTokenFailsAndLeavesTheTokenFile) {
    google.write_token_file(dir.path(), "access-old", "2020-01-01T00:00:00Z");
    // With no valid refresh token left, the renewal is refused as invalid_grant. The fixture's
    // opener would also fail the test if the client turned to the browser for a new consent.
    google.refresh_tokens.clear();
    const std::string before = read_file(dir / TOKEN_FILE);
    try {
        authorize_drive(dir.path(), options);
        FAIL() << "authorised with a revoked token";
    } catch (const BackupError& e) {
        EXPECT_NE(std::string(e.what()).find("invalid_grant: Token has been expired or revoked."),
                  std::string::npos)
            << e.what();
        // The error text may reach the settings and the interface, so it must not carry the token
        // itself.
        EXPECT_EQ(std::string(e.what()).find("refresh-1"), std::string::npos);
    }
    EXPECT_EQ(read_file(dir / TOKEN_FILE), before);
    const BackupResult r = run_backup(dir.path(), options);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(load_config(dir.path())["last_status"], "error");
}

TEST_F(DriveTest, MissingClientFileIsAnErrorForAuthorisationOnly) {
    fs::remove(dir / CLIENT_FILE);
    try {
        authorize_drive(dir.path(), options);
        FAIL();
    } catch (const BackupError& e) {
        EXPECT_EQ(std::string(e.what()), MISSING_CLIENT_FILE);
    }
    // Without a client file a cycle still succeeds with a local archive, although a token file
    // could not have helped it. The empty list of queries confirms that Drive was not contacted.
    const BackupResult r = run_backup(dir.path(), options);
    EXPECT_TRUE(r.ok);
    EXPECT_NE(r.message.find("(Drive not configured)"), std::string::npos);
    EXPECT_TRUE(google.list_queries.empty());
}

// However many ask while a cycle runs, that one cycle is all that runs: every caller joins it.
TEST_F(DriveTest, CyclesAskedForWhileOneRunsJoinIt) {
    google.write_token_file(dir.path(), "access-stored", in_an_hour());
    std::mutex m;
    std::condition_variable cv;
    bool uploading = false, release = false;
    // Holds the cycle in the middle of its upload: it reports that the upload has begun and then
    // waits for release. It refers to local variables, so it is taken away again before the test
    // ends.
    google.during_upload = [&] {
        std::unique_lock l(m);
        uploading = true;
        cv.notify_all();
        cv.wait(l, [&] { return release; });
    };
    ASSERT_EQ(start_backup_thread(dir.path(), options), BackupStart::Started);
    {
        std::unique_lock l(m);
        // Waiting with a condition covers the case where the upload began before this line was
        // reached.
        cv.wait(l, [&] { return uploading; });
    }
    EXPECT_TRUE(backup_running(dir.path()));

    std::atomic<int> started{0}, asking{0};
    std::vector<std::thread> starters, joiners;
    for (int i = 0; i < 200; ++i)
        starters.emplace_back([&] {
            // None of the 200 may report Started, since the first cycle is still held.
            if (start_backup_thread(dir.path(), options) == BackupStart::Started)
                ++started;
        });
    for (auto& t : starters)
        t.join();  // every one answered while the cycle was held
    std::vector<BackupResult> joined(20);
    for (std::size_t i = 0; i < joined.size(); ++i)
        joiners.emplace_back([&, i] {
            ++asking;
            joined[i] = run_backup(dir.path(), options);
        });
    // The counter rises just before the call, so this shows that all twenty threads are about to
    // ask. The pause after it gives them time to get into the wait.
    while (asking < static_cast<int>(joined.size()))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // into their wait
    {
        // Changing the flag under the mutex keeps the hook from missing the wake-up between its
        // check and its wait.
        std::lock_guard l(m);
        release = true;
    }
    cv.notify_all();
    for (auto& t : joiners)
        t.join();
    google.during_upload = nullptr;

    EXPECT_EQ(started, 0);
    for (const auto& r : joined) {
        EXPECT_TRUE(r.ok) << r.error;
        // The joiners share one result, so their messages agree. One copy on Drive and one local
        // archive then show that no second cycle ran.
        EXPECT_EQ(r.message, joined[0].message);
    }
    EXPECT_EQ(google.files_in(google.folders().at(0).id).size(), 1u);
    EXPECT_EQ(local_archives().size(), 1u);
    EXPECT_FALSE(backup_running(dir.path()));
}

TEST_F(DriveTest, CredentialsAreNeverSentToAPlainHttpAddressElsewhere) {
    google.write_token_file(dir.path(), "access-stored", in_an_hour());
    DriveOptions remote = options;
    remote.api_base_url = "http://drive.example.com";
    // The address is neither https nor loopback, so the call must be refused even though the
    // stored token is still valid.
    EXPECT_THROW(authorize_drive(dir.path(), remote), BackupError);

    json client = json::parse(read_file(dir / CLIENT_FILE));
    // Here the Drive address is fine and the one for tokens is not. The cycle must fail before it
    // sends any Drive query.
    client["installed"]["token_uri"] = "http://oauth.example.com/token";
    write_file(dir / CLIENT_FILE, client.dump());
    const BackupResult r = run_backup(dir.path(), options);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("must give https addresses"), std::string::npos) << r.error;
    EXPECT_TRUE(google.list_queries.empty());
}

TEST_F(DriveTest, UnreadableUploadProgressFailsTheCycleWithAClearError) {
    google.write_token_file(dir.path(), "access-stored", in_an_hour());
    write_file(dir / "uploads/scan.pdf", random_bytes(700 * 1024));  // several upload parts
    // The cases cover a missing end, trailing letters, a number too long to parse, a wrong start,
    // a missing prefix and stray signs. 18446744073709551615 is the largest 64-bit value, so
    // adding one to get the next offset would wrap to 0.
    for (const char* range :
         {"bytes=0-", "bytes=0-12x", "bytes=0-99999999999999999999999",
          "bytes=0-18446744073709551615", "bytes=5-10", "junk", "bytes=0--1", "bytes=0-+5"}) {
        // The value is sent after any part that does not complete the upload, so the archive has
        // to be larger than one part for the client to see it.
        google.range_header = range;
        const BackupResult r = run_backup(dir.path(), options);
        EXPECT_FALSE(r.ok) << range;
        EXPECT_EQ(r.error, "Google Drive upload failed: unreadable progress report") << range;
        EXPECT_EQ(load_config(dir.path())["last_status"], "error");
    }
    // With the normal header back the next cycle succeeds, so the failures have left nothing
    // behind that blocks it.
    google.range_header.clear();
    EXPECT_TRUE(run_backup(dir.path(), options).ok);
}

TEST_F(DriveTest, TokenLifetimeIsBoundedWhateverGoogleAnswers) {
    using std::chrono::system_clock;
    // The limits leave a few seconds for the test's own running time. Huge values are held to one
    // day, 86400 seconds, and negative ones count as expired now. A number in a string is read as
    // a number, while text, an overflowing string, an array or a missing field stores no expiry.
    struct Case {
        json expires_in;
        long long min_seconds, max_seconds;  // of the stored expiry from now; -1: none stored
    } cases[] = {
        {3599, 3590, 3600},
        {"3600", 3590, 3601},
        {1e300, 86390, 86401},
        {json::number_integer_t(9223372036854775807LL), 86390, 86401},
        {json::number_unsigned_t(18446744073709551615ULL), 86390, 86401},
        {-1e300, -5, 1},
        {-60, -5, 1},
        {"soon", -1, -1},
        {"1e999", -1, -1},
        {json::array({1}), -1, -1},
        {nullptr, -1, -1},  // missing
    };
    for (const auto& c : cases) {
        // Writing an expired token again for each case forces a new refresh, so the lifetime under
        // test is really used.
        google.write_token_file(dir.path(), "access-old", "2020-01-01T00:00:00Z");
        google.expires_in = c.expires_in;
        ASSERT_NO_THROW(authorize_drive(dir.path(), options)) << c.expires_in.dump();
        const json stored = json::parse(read_file(dir / TOKEN_FILE));
        if (c.min_seconds == -1) {
            EXPECT_TRUE(stored["expiry"].is_null()) << c.expires_in.dump();
            continue;
        }
        // Parsing stops after the seconds, so a fraction or zone behind them is ignored. The
        // fields are zeroed first because strptime sets only those it reads, and timegm takes them
        // as UTC.
        std::tm tm{};
        ASSERT_TRUE(strptime(stored["expiry"].get<std::string>().c_str(), "%Y-%m-%dT%H:%M:%S", &tm))
            << stored.dump();
        const long long left = static_cast<long long>(timegm(&tm) - std::time(nullptr));
        EXPECT_GE(left, c.min_seconds) << c.expires_in.dump();
        EXPECT_LE(left, c.max_seconds) << c.expires_in.dump();
    }
}

// Stands in for the user's browser: follows the consent address to Google and Google's
// redirect back to the loopback listener, after a stranger tried a forged answer first.
struct TestBrowser {
    std::thread thread;
    // Written by the browser thread and read by the test, hence atomic. Zero means that no answer
    // came.
    std::atomic<int> forged_status{0};
    std::atomic<int> final_status{0};
    std::string redirect;

    // Returns at once and follows the address on a thread of its own, because the caller has yet
    // to wait for the answer on its listener. The opener points at this object, so the object must
    // outlive its use.
    BrowserOpener opener() {
        return [this](const std::string& url) {
            thread = std::thread([this, url] { follow(url); });
            return true;
        };
    }
    // A test that leaves early still joins the thread here; destroying it while joinable would end
    // the process.
    ~TestBrowser() {
        if (thread.joinable())
            thread.join();
    }

    static std::pair<int, std::string> split(const std::string& url) {
        const std::string prefix = "http://127.0.0.1:";
        if (url.rfind(prefix, 0) != 0)
            return {0, ""};
        const auto slash = url.find('/', prefix.size());
        if (slash == std::string::npos)
            return {0, ""};
        return {std::stoi(url.substr(prefix.size(), slash - prefix.size())), url.substr(slash)};
    }

    void follow(const std::string& url) {
        auto [port, path] = split(url);
        httplib::Client google("127.0.0.1", port);
        // The address is already encoded; encoding it again would change the state and the
        // redirect address.
        google.set_url_encode(false);
        auto consent = google.Get(path.c_str());
        // The client does not follow redirects by itself, so the 302 arrives here and its Location
        // can be used for the requests that come before the genuine answer.
        if (!consent || consent->status != 302)
            return;
        redirect = consent->get_header_value("Location");
        auto [lport, lpath] = split(redirect);
        httplib::Client app("127.0.0.1", lport);
        app.set_url_encode(false);
        // The wrong state comes first, so the listener has to refuse it and go on waiting for the
        // genuine answer.
        if (auto forged = app.Get("/?state=guessed&code=forged"))
            forged_status = forged->status;
        // Browsers ask for an icon on their own. Such a request must not end the wait; its status
        // is not checked.
        if (auto other = app.Get("/favicon.ico"))
            (void)other;
        if (auto back = app.Get(lpath.c_str()))
            final_status = back->status;
    }
};

TEST_F(DriveTest, ConsentThroughTheBrowserStoresTheAuthorisation) {
    TestBrowser browser;
    options.open_browser = browser.opener();
    authorize_drive(dir.path(), options);
    // The authorisation can finish before the browser thread has stored the last status, so the
    // thread is joined before the results are read.
    if (browser.thread.joinable())
        browser.thread.join();

    EXPECT_EQ(browser.forged_status, 400);
    EXPECT_EQ(browser.final_status, 200);
    // The prefix up to the port is 17 characters long, so the first slash after it must be the
    // last character: the redirect address has a port but no further path.
    EXPECT_TRUE(test::glob_match(google.last_redirect_uri, "http://127.0.0.1:*/") &&
                google.last_redirect_uri.find('/', 17) == google.last_redirect_uri.size() - 1)
        << google.last_redirect_uri;
    EXPECT_EQ(google.token_grants, std::vector<std::string>{"authorization_code"});
    EXPECT_TRUE(token_present(dir.path()));
    const json stored = json::parse(read_file(dir / TOKEN_FILE));
    EXPECT_EQ(stored["refresh_token"].get<std::string>().rfind("refresh-", 0), 0u);
    struct stat st {};
    ASSERT_EQ(::stat((dir / TOKEN_FILE).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A later cycle uses the stored authorisation without asking again.
    options.open_browser = [](const std::string&) {
        ADD_FAILURE() << "asked again";
        return false;
    };
    const BackupResult r = run_backup(dir.path(), options);
    EXPECT_TRUE(r.ok) << r.error;
    // The token from the consent is still valid, so the cycle asks for neither a new code nor a
    // refresh, and the single grant remains.
    EXPECT_EQ(google.token_grants.size(), 1u);
}

TEST_F(DriveTest, RefusedOrUnansweredConsentStoresNothing) {
    {
        google.deny_consent = true;
        // The inner block ends the browser, and joins its thread, before the second half. The
        // opener still points at it after that, so it is replaced before the next call.
        TestBrowser browser;
        options.open_browser = browser.opener();
        try {
            authorize_drive(dir.path(), options);
            FAIL();
        } catch (const BackupError& e) {
            EXPECT_NE(std::string(e.what()).find("not granted (access_denied)"), std::string::npos)
                << e.what();
        }
        EXPECT_FALSE(token_present(dir.path()));
    }
    options.open_browser = [](const std::string&) { return true; };  // the user walks away
    // The opener claims success but nobody visits the address, so only the timeout can end the
    // wait. One second keeps the test short.
    options.consent_timeout = std::chrono::seconds(1);
    try {
        authorize_drive(dir.path(), options);
        FAIL();
    } catch (const BackupError& e) {
        EXPECT_NE(std::string(e.what()).find("timed out"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(token_present(dir.path()));
}

}  // namespace
}  // namespace hangrix::backup
