// hangrix-verify DATA_DIR|ARCHIVE|DATABASE|EXPORT|URL: checks the change history of a store
// without the service (a PostgreSQL store by its postgresql:// URL); a proof export's signatures
// too. The database is opened read-only; an archive's
// database is read out of the ZIP into a private temporary file, and the chain head in the archive
// comment must match it.
#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/models/database.hpp"
#include "app/models/history.hpp"
#include "app/models/signatures.hpp"

namespace fs = std::filesystem;
using hangrix::models::Database;
namespace history = hangrix::models::history;

namespace {

constexpr const char* DATABASE_FILE = "aircraft_maintenance.db";
// Must stay the same, trailing space included, as the text the backup code writes before the entry
// count and the hash.
constexpr const char* COMMENT_PREFIX = "hangrix-history-head: ";

// Means that the check could not be carried out. main turns it into exit code 2, apart from the 1
// of a history that does not hold.
struct Fail : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Owns a folder that only the current user can enter, as mkdtemp creates it, and deletes it with
// its contents when the scope ends.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string t = (fs::temp_directory_path() / "hangrix-verify-XXXXXX").string();
        // mkdtemp replaces the X characters inside t itself, so the path may be taken from t only
        // after the call.
        if (!mkdtemp(t.data()))
            throw Fail("cannot make a temporary folder");
        path = t;
    }
    ~TempDir() {
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// The database member of an archive copied to `to`, and the archive comment.
std::string extract(const fs::path& archive, const fs::path& to) {
    int err = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &err);
    if (!za)
        throw Fail("cannot read the archive " + archive.string());
    // Closes the archive on each way out, the throws below included. Discarding never writes to
    // the file.
    struct Close {
        zip_t* za;
        ~Close() { zip_discard(za); }
    } close{za};
    int len = 0;
    const char* c = zip_get_archive_comment(za, &len, ZIP_FL_ENC_RAW);
    // The text belongs to the archive handle and comes with a length, so it is copied before the
    // handle closes.
    std::string comment = c ? std::string(c, static_cast<std::size_t>(len)) : "";
    zip_file_t* f = zip_fopen(za, DATABASE_FILE, 0);
    if (!f)
        throw Fail(std::string("the archive holds no ") + DATABASE_FILE);
    std::ofstream out(to, std::ios::binary);
    char buf[1 << 16];
    zip_int64_t n;
    // zip_fread gives 0 at the end and a negative number on an error. Both end the loop, so the
    // sign is checked afterwards, together with the state of the output file.
    while ((n = zip_fread(f, buf, sizeof buf)) > 0)
        out.write(buf, n);
    zip_fclose(f);
    if (n < 0 || !out)
        throw Fail("cannot read the database out of the archive");
    return comment;
}

// Reads a whole member into memory. One that cannot be opened gives nullopt, which verify_export
// uses to tell a backup from an export; one that breaks off while being read throws.
std::optional<std::string> member(zip_t* za, const char* name) {
    zip_file_t* f = zip_fopen(za, name, 0);
    if (!f)
        return std::nullopt;
    std::string out;
    char buf[1 << 16];
    zip_int64_t n;
    while ((n = zip_fread(f, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    zip_fclose(f);
    if (n < 0)
        throw Fail(std::string("cannot read ") + name + " out of the export");
    return out;
}

// Accepts only text that decodes to exactly `want` bytes: for 32 bytes, 64 hex digits. Longer text
// overruns the given capacity and fails in libsodium, shorter text fails the length comparison,
// and a character that is not a hex digit fails the decode.
std::optional<std::vector<unsigned char>> unhex(const std::string& text, std::size_t want) {
    std::vector<unsigned char> out(want);
    std::size_t len = 0;
    if (sodium_hex2bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr) !=
            0 ||
        len != want)
        return std::nullopt;
    return out;
}

// The outcome for an export. The signatures number counts those that passed, so after a mismatch
// it tells how many came before the bad one.
struct ExportResult {
    history::Verification v;
    std::int64_t signatures = 0;
};

// A proof export (history.jsonl, signatures.json, public_keys.json): the chain recomputed from
// the entries, every signature checked against its public key and the chain head it names.
// Nullopt when the archive is no export (a backup).
std::optional<ExportResult> verify_export(const fs::path& archive) {
    int err = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &err);
    if (!za)
        throw Fail("cannot read the archive " + archive.string());
    struct Close {
        zip_t* za;
        ~Close() { zip_discard(za); }
    } close{za};
    auto lines = member(za, "history.jsonl");
    if (!lines)
        return std::nullopt;
    int len = 0;
    const char* c = zip_get_archive_comment(za, &len, ZIP_FL_ENC_RAW);
    const std::string comment = c ? std::string(c, static_cast<std::size_t>(len)) : "";
    const auto signatures =
        nlohmann::json::parse(member(za, "signatures.json").value_or("[]"), nullptr, false);
    const auto keys =
        nlohmann::json::parse(member(za, "public_keys.json").value_or("[]"), nullptr, false);
    ExportResult out;
    auto& v = out.v;
    // Records a mismatch in the result instead of throwing. The checks below run only while v.ok
    // holds, so the first mismatch is the one reported.
    auto fail = [&](const char* what, const char* kind, std::optional<std::int64_t> entry,
                    std::string message) {
        v.ok = false;
        v.what = what;
        v.kind = kind;
        v.entry = entry;
        v.message = std::move(message);
    };
    // A missing key, a null and a value of another type all read as absent, so a malformed entry
    // reaches the chain checks below instead of raising an exception.
    auto opt_int = [](const nlohmann::json& j, const char* k) -> std::optional<std::int64_t> {
        auto it = j.find(k);
        if (it == j.end() || !it->is_number_integer())
            return std::nullopt;
        return it->get<std::int64_t>();
    };
    auto opt_text = [](const nlohmann::json& j, const char* k) -> std::optional<std::string> {
        auto it = j.find(k);
        if (it == j.end() || !it->is_string())
            return std::nullopt;
        return it->get<std::string>();
    };
    std::map<std::int64_t, std::string> hashes;  // seq -> hash, for the signatures' heads
    history::EntryHasher hasher;
    // The first entry must name this fixed hash as its predecessor. It also stays the head when
    // there are no entries.
    std::string last(history::GENESIS_HASH);
    std::int64_t last_seq = 0;
    std::size_t at = 0;
    while (v.ok && at < lines->size()) {
        // The last line may lack its newline. Moving `at` to end + 1 then puts it past the size
        // and ends the loop.
        std::size_t end = lines->find('\n', at);
        if (end == std::string::npos)
            end = lines->size();
        const std::string line = lines->substr(at, end - at);
        at = end + 1;
        if (line.empty())
            continue;
        // Parsing without exceptions gives a discarded value for broken text. That is no object
        // either, so one test covers both cases.
        const auto j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_object()) {
            fail("entry", "edited", last_seq + 1,
                 "entry after #" + std::to_string(last_seq) + " is not readable");
            break;
        }
        history::Entry e;
        e.seq = opt_int(j, "seq").value_or(0);
        e.at = opt_text(j, "at").value_or("");
        e.user_id = opt_int(j, "user_id");
        e.user_name = opt_text(j, "user_name");
        e.action = opt_text(j, "action").value_or("");
        e.table = opt_text(j, "table").value_or("");
        e.record_id = opt_int(j, "record_id");
        e.aircraft_id = opt_int(j, "aircraft_id");
        e.before = opt_text(j, "before");
        e.after = opt_text(j, "after");
        e.route = opt_text(j, "route");
        e.prev_hash = opt_text(j, "prev_hash").value_or("");
        e.hash = opt_text(j, "hash").value_or("");
        // Sequence numbers run from 1 without gaps. After entry 4, a 6 means that 5 was deleted,
        // while a 3 or a second 4 counts as reordered. A missing seq reads as 0 and lands in the
        // reordered case.
        if (e.seq != last_seq + 1) {
            const bool gone = e.seq > last_seq + 1;
            fail("entry", gone ? "deleted" : "reordered", gone ? last_seq + 1 : e.seq,
                 "entry #" + std::to_string(last_seq + 1) + (gone ? " deleted" : " reordered"));
            break;
        }
        // The first comparison ties the entry to the one before it, the second ties the stored
        // hash to the entry's own fields. Both are needed, as either one alone would let the other
        // kind of change through.
        if (e.prev_hash != last || hasher.hash(e) != e.hash) {
            fail("entry", "edited", e.seq, "entry #" + std::to_string(e.seq) + " edited");
            break;
        }
        // Reached only by entries that passed, so after a mismatch the head and the count describe
        // the good part before it.
        last = e.hash;
        last_seq = e.seq;
        hashes[e.seq] = e.hash;
        ++v.entries;
    }
    v.head = last;
    // Entries cut from the end leave a chain that is still consistent, and the count and head in
    // the comment reveal this. If the comment names 12 entries and 10 lines remain, the texts
    // differ.
    if (v.ok && comment != COMMENT_PREFIX + std::to_string(v.entries) + " " + v.head)
        fail("archive", "edited", std::nullopt,
             "archive comment names another chain head: " + comment);
    std::map<std::int64_t, std::string> public_keys;
    // Later keys replace earlier ones with the same id. A key without text is kept as an empty
    // string, which unhex refuses, so its signatures fail.
    if (keys.is_array())
        for (const auto& k : keys)
            if (auto id = opt_int(k, "id"))
                public_keys[*id] = opt_text(k, "public_key").value_or("");
    if (v.ok && signatures.is_array()) {
        for (const auto& s : signatures) {
            const auto id = opt_int(s, "id").value_or(0);
            // The default of -1 matches no entry, since the numbers in `hashes` start at 1; 0
            // could not serve, as it stands for the empty history.
            const auto seq = opt_int(s, "head_seq").value_or(-1);
            const auto head = opt_text(s, "head_hash").value_or("");
            const auto key = public_keys.find(opt_int(s, "key_id").value_or(0));
            // The message is rebuilt from the content and the head together, so a signature does
            // not carry over to another head.
            const auto message = hangrix::models::signatures::signed_message(
                opt_text(s, "content").value_or(""), seq, head);
            auto pk = key == public_keys.end() ? std::nullopt
                                               : unhex(key->second, crypto_sign_PUBLICKEYBYTES);
            auto sig = unhex(opt_text(s, "signature").value_or(""), crypto_sign_BYTES);
            // The order matters: both values must be present before they are dereferenced. An
            // unknown key id leaves pk empty and so counts as a bad signature.
            const bool good =
                pk && sig &&
                crypto_sign_verify_detached(sig->data(),
                                            reinterpret_cast<const unsigned char*>(message.data()),
                                            message.size(), pk->data()) == 0;
            // A signature made before the first entry has seq 0 and must name the genesis hash.
            // For others, count comes first so that the lookup does not insert an empty entry.
            const bool head_known =
                seq == 0 ? head == history::GENESIS_HASH : hashes.count(seq) && hashes[seq] == head;
            if (!good || !head_known) {
                v.ok = false;
                v.what = "signature";
                // A bad signature takes precedence: "head" is reported only when the signature
                // itself is valid but its chain head is unknown.
                v.kind = good ? "head" : "edited";
                v.record_id = id;
                v.message = "signature " + std::to_string(id) +
                            (good ? " names a chain head that is not in the history"
                                  : " does not match its content and key");
                break;
            }
            ++out.signatures;
        }
    }
    return out;
}

}  // namespace

// Exits with 0 when the history holds, 1 when a mismatch was found and 2 when the arguments are
// wrong or the check could not run. A ZIP is first tried as an export, then as a backup; the other
// targets go straight to their database.
int main(int argc, char** argv) {
    bool as_json = false;
    std::optional<fs::path> target;
    // If several targets are given, the last one counts.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--json")
            as_json = true;
        else if (a == "-h" || a == "--help") {
            std::cout
                << "usage: hangrix-verify [--json] DATA_DIR|ARCHIVE.zip|EXPORT.zip|DATABASE|URL\n";
            return 0;
        } else
            target = a;
    }
    if (!target) {
        std::cerr
            << "usage: hangrix-verify [--json] DATA_DIR|ARCHIVE.zip|EXPORT.zip|DATABASE|URL\n";
        return 2;
    }
    // The mask comes before any file is made: the extracted database, created by a plain output
    // stream, gets mode 0600 from it.
    try {
        ::umask(077);
        // Declared out here so that the folder outlives the Database opened on the file inside it.
        // An unset comment means that there was no archive, while an empty one is still compared
        // below.
        std::optional<TempDir> temp;
        std::optional<std::string> comment;
        fs::path db_file = *target;
        const bool url = hangrix::models::store_of(*target) == hangrix::models::Store::Postgres;
        // The directory test keeps a data folder whose name ends in ".zip" from being opened as an
        // archive.
        if (!url && !fs::is_directory(*target) && target->extension() == ".zip") {
            if (sodium_init() < 0)
                throw Fail("cannot start libsodium");
            // An archive without history.jsonl gives nullopt and falls through to the backup path
            // below.
            if (auto x = verify_export(*target)) {
                const auto& v = x->v;
                if (as_json) {
                    nlohmann::json j = {{"ok", v.ok},
                                        {"entries", v.entries},
                                        {"head", v.head},
                                        {"signatures", x->signatures}};
                    if (!v.ok) {
                        nlohmann::json m = {
                            {"what", v.what}, {"kind", v.kind}, {"message", v.message}};
                        if (v.entry)
                            m["entry"] = *v.entry;
                        // For an export, record_id holds the id of the signature that failed,
                        // hence the other name in the output.
                        if (v.record_id)
                            m["signature_id"] = *v.record_id;
                        j["mismatch"] = m;
                    }
                    std::cout << j.dump() << "\n";
                } else if (v.ok) {
                    std::cout << "ok: " << v.entries << " entries, chain head " << v.head << ", "
                              << x->signatures << " signatures verified\n";
                } else {
                    std::cout << "mismatch: " << v.message << "\n";
                }
                return v.ok ? 0 : 1;
            }
        }
        // A plain database file matches neither branch and keeps the target itself as db_file.
        if (fs::is_directory(*target)) {
            db_file = *target / DATABASE_FILE;
        } else if (!url && target->extension() == ".zip") {
            temp.emplace();
            db_file = temp->path / DATABASE_FILE;
            comment = extract(*target, db_file);
        }
        history::Verification v;
        if (url) {
            Database db(*target, hangrix::models::Access::Read);
            v = history::verify_history(db);
            // Ends the transaction that the reads ran in, with nothing to commit.
            db.rollback();
        } else {
            if (!fs::is_regular_file(db_file))
                throw Fail("no database at " + db_file.string());
            Database db(db_file, Database::ReadOnly{});
            v = history::verify_history(db);
        }
        // The archive comment was written from the archived database: they must agree.
        if (v.ok && comment) {
            // For 12 entries this is "hangrix-history-head: 12 " followed by the head hash. The
            // comparison is exact, so extra text in the comment also counts as a mismatch.
            const std::string want = COMMENT_PREFIX + std::to_string(v.entries) + " " + v.head;
            if (*comment != want) {
                v.ok = false;
                v.what = "archive";
                v.kind = "edited";
                // rfind with position 0 tests only the start of the text. It separates a comment
                // naming a different head from one that names none, such as an empty comment.
                v.message = comment->rfind(COMMENT_PREFIX, 0) == 0
                                ? "archive comment names another chain head: " + *comment
                                : "archive comment holds no chain head";
            }
        }
        if (as_json) {
            nlohmann::json j = {{"ok", v.ok}, {"entries", v.entries}, {"head", v.head}};
            if (!v.ok) {
                nlohmann::json m = {{"what", v.what}, {"kind", v.kind}, {"message", v.message}};
                // The optional parts appear only when they are set, so a reader of the JSON must
                // not expect them in each mismatch.
                if (v.entry)
                    m["entry"] = *v.entry;
                if (!v.table.empty())
                    m["table"] = v.table;
                if (v.record_id)
                    m["record_id"] = *v.record_id;
                j["mismatch"] = m;
            }
            std::cout << j.dump() << "\n";
        } else if (v.ok) {
            std::cout << "ok: " << v.entries << " entries, chain head " << v.head << "\n";
        } else {
            std::cout << "mismatch: " << v.message << " (" << v.entries
                      << " entries verified before it)\n";
        }
        return v.ok ? 0 : 1;
    } catch (const std::exception& e) {
        // Errors go to standard error, which leaves standard output to the result alone, as a
        // caller parsing the JSON needs.
        std::cerr << "hangrix-verify: " << e.what() << "\n";
        return 2;
    }
}
