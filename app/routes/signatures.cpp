// Electronic signatures of sign-offs, the signer's certificate on their profile, and the proof
// export of the history with the signatures and public keys.
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/models/database.hpp"
#include "app/models/history.hpp"
#include "app/models/signatures.hpp"
#include "app/models/users.hpp"
#include "app/routes/request_values.hpp"
#include "app/routes/routes.hpp"
#include "app/routes/signing.hpp"
#include "app/service/errors.hpp"
#include "app/service/passwords.hpp"
#include "base/text.hpp"

namespace hangrix::routes {

namespace {

using service::Context;
using service::Guard;
using service::HttpError;
using service::json;
using service::Reply;
using service::Request;
using service::Tx;
namespace sig = models::signatures;

// Counted in characters, while the password limit below counts bytes.
constexpr std::size_t MAX_CERTIFICATE_NUMBER = 60;
constexpr std::size_t MAX_PASSWORD_BYTES = 1024;

// Any type but "inspection" gets the return-to-service wording, so callers must have checked the
// type first, as create_signature does. The text becomes part of the signed content; signatures
// already stored keep the wording they were made with.
std::string statement_for(const std::string& record_type) {
    if (record_type == "inspection")
        return "I certify that this aircraft has been inspected in accordance with the "
               "inspection named above and was determined to be in airworthy condition.";
    return "I certify that the work described above was performed in accordance with the "
           "applicable regulations and that the aircraft is approved for return to service with "
           "respect to that work.";
}

// The shared answer of the read and the update, so a client sees the same shape after saving.
// signing_key is null while the user has no current key, as before the first signature.
json certificate_json(models::Database& db, std::int64_t user_id) {
    auto c = sig::certificate_of(db, user_id);
    auto key = sig::current_key(db, user_id);
    return {{"certificate_kind", c ? json(c->kind) : json()},
            {"certificate_number", c ? json(c->number) : json()},
            {"certificate_kinds", sig::certificate_kinds()},
            {"signing_key", key ? json(key->public_key) : json()}};
}

Reply get_certificate(Context& ctx, const Request&) {
    return Reply::json(certificate_json(ctx.database(), *ctx.user->id));
}

// Replaces kind and number together. Without a kind, a default-constructed Certificate is passed
// on and a number in the body is ignored.
Reply put_certificate(Context& ctx, const Request& req) {
    const json& body = req.json_object();
    auto kind = trimmed_text(body, "certificate_kind");
    auto number = trimmed_text(body, "certificate_number");
    sig::Certificate c;
    if (kind) {
        // The refusal below spells out the kinds by hand, so it must be changed along with
        // certificate_kinds().
        const auto& kinds = sig::certificate_kinds();
        if (std::find(kinds.begin(), kinds.end(), *kind) == kinds.end())
            throw HttpError(400,
                            "certificate_kind must be one of A&P, IA, Repairman, EASA "
                            "Part-66 B1, EASA Part-66 B2, Other");
        if (!number)
            throw HttpError(400, "certificate_number is required");
        // Counts UTF-8 lead bytes, so a letter such as "é" counts once although it takes two
        // bytes.
        if (base::lead_byte_count(*number) > MAX_CERTIFICATE_NUMBER)
            throw HttpError(400, "certificate_number must be at most 60 characters");
        c = {*kind, *number};
    }
    sig::set_certificate(ctx.database(), *ctx.user->id, c);
    return Reply::json(certificate_json(ctx.database(), *ctx.user->id));
}

// The JSON form of one signature, used for the new, the single and the listed ones. Validity is
// worked out on each call by signing::status_of and not read from a stored flag, so a later change
// to the record can show up in the next answer.
json signature_json(models::Database& db, const sig::Signature& s) {
    const auto status = signing::status_of(db, s);
    auto key = sig::key_by_id(db, s.key_id);
    json content = json::parse(s.content, nullptr, false);
    // Taken from the signed content and not from the profile, so it shows the certificate held at
    // signing even if the signer has changed it since. Without one, both certificate fields come
    // out as empty strings.
    json cert = content.is_object() && content.contains("certificate") ? content["certificate"]
                                                                       : json::object();
    return {{"id", s.id},
            {"record_type", s.record_type},
            {"record_id", s.record_id},
            {"aircraft_id", s.aircraft_id ? json(*s.aircraft_id) : json()},
            {"content", content},
            {"signer",
             {{"id", s.user_id},
              {"name", s.user_name},
              {"certificate_kind", cert.value("kind", "")},
              {"certificate_number", cert.value("number", "")}}},
            {"signed_at", s.signed_at},
            {"chain_head", {{"seq", s.head_seq}, {"hash", s.head_hash}}},
            {"key_id", s.key_id},
            {"public_key", key ? json(key->public_key) : json()},
            {"key_retired", key && key->retired_at.has_value()},
            {"signature", s.signature},
            {"valid", status.valid},
            {"status", status.text},
            {"changed_by", status.changed_by ? json(*status.changed_by) : json()},
            {"line", signing::paper_line(s, status)}};
}

// Carries the wait twice: in the message for people and in Retry-After, in seconds, for clients.
Reply too_many_tries(std::chrono::seconds wait) {
    Reply r = Reply::error(
        429, "Too many wrong passwords; try again in " + std::to_string(wait.count()) + " seconds");
    r.headers.emplace_back("Retry-After", std::to_string(wait.count()));
    return r;
}

// The signer re-enters their password; the server unlocks their key with it and signs the
// record's content together with the history's chain head, in one write.
Reply create_signature(Context& ctx, const Request& req) {
    const json& body = req.json_object();
    const std::string type = required_text(body, "record_type");
    if (!sig::is_signable(type))
        throw HttpError(400, "record_type must be task_signoff, inspection or maintenance_event");
    auto id_it = body.find("record_id");
    // A JSON number with a fraction part is refused even when it is whole, as 7.0 is, and so is
    // the text "7".
    if (id_it == body.end() || !id_it->is_number_integer())
        throw HttpError(400, "record_id must be a whole number");
    const std::int64_t record_id = id_it->get<std::int64_t>();
    const std::string password = required_text(body, "password");
    if (password.empty())
        throw HttpError(400, "password is required to sign");
    // Answered with the same words as a wrong password, before any hashing is done.
    if (password.size() > MAX_PASSWORD_BYTES)
        throw HttpError(403, "Wrong password: the record was not signed");

    auto& db = ctx.database();
    const std::int64_t user_id = *ctx.user->id;
    const std::string username = ctx.user->username.value_or("");
    // Cheap refusals first, before the slow password work.
    const auto certificate = sig::certificate_of(db, user_id);
    if (!certificate)
        throw HttpError(400, "Add your certificate kind and number to your account before signing");
    std::string record, refs;
    // This first reading just decides whether signing is possible at all; the content that gets
    // signed is read again inside the write transaction.
    if (!sig::read_record_content(db, type, record_id, record, refs))
        throw service::NotFound{};
    // value() falls back to null when the key is missing, so an absent date and a null date are
    // refused alike.
    if (json::parse(record).value("date", json()).is_null())
        throw HttpError(400, "The record has no completion date to sign");

    auto& throttle = *ctx.throttle;
    // Asked before the password is checked, so a caller who has to wait does not cost a hash
    // computation. Username and remote address are both passed, as they are when the outcome is
    // recorded below.
    if (auto wait = throttle.wait_before_try(username, req.remote_address, ctx.now))
        return too_many_tries(*wait);
    if (!service::check_password(ctx.user->password_hash.value_or(""), password)) {
        throttle.record_failure(username, req.remote_address, ctx.now);
        throw HttpError(403, "Wrong password: the record was not signed");
    }
    // Recorded as soon as the login password is right. A key that fails to open below is therefore
    // not counted as a wrong password.
    throttle.record_success(username, req.remote_address);

    // The key: the current one unlocked, or (first signature) a new pair sealed under this
    // password.
    auto key = sig::current_key(db, user_id);
    signing::SecretKey secret;
    bool fresh = false;
    if (key) {
        // The key is sealed under a password of its own record, so the login password can be right
        // and still not open it; that case gets its own message.
        auto opened = signing::unseal(*key, password);
        if (!opened)
            throw HttpError(403,
                            "Your signing key does not open with this password; ask an "
                            "administrator to reset your password");
        secret = std::move(*opened);
    } else {
        // Creates the pair in memory and hands back the secret through the pointer. It is stored
        // further down, once the write transaction is open.
        key = signing::new_sealed_key(user_id, password, &secret);
        fresh = true;
    }

    // The route is registered with Tx::None, so the handler has to open the transaction itself.
    db.begin(models::Access::Write);
    // The record may have been edited or deleted while the password was being checked. Reading it
    // again overwrites `record` and `refs`, so that what gets signed is the state inside this
    // transaction.
    if (!sig::read_record_content(db, type, record_id, record, refs))
        throw service::NotFound{};
    if (fresh) {
        // Two first signatures at once would each have made a key pair. The later one finds the
        // other's key here and stops before storing a second.
        if (sig::current_key(db, user_id))  // another request made one meanwhile
            throw HttpError(409, "Your signing key was just created elsewhere; sign again");
        sig::insert_key(db, *key);
    }
    // Read in the same transaction as the record and before the signature is stored, so the
    // signature names the point in the history at which it was made.
    const auto head = models::history::chain_head(db);
    // One stamp serves both the signed content and the signed_at column, so the two cannot differ.
    const std::string now = models::Database::now_stamp();
    // Everything the signer vouches for goes in here, certificate and statement included, because
    // the signature covers this text and later profile changes must not alter it.
    json content = {{"record", json::parse(record)},
                    {"approved_by", username},
                    {"signer_id", user_id},
                    {"certificate", {{"kind", certificate->kind}, {"number", certificate->number}}},
                    {"statement", statement_for(type)},
                    {"signed_at", now}};
    sig::Signature s;
    s.record_type = type;
    s.record_id = record_id;
    // `refs` is a JSON list of pairs, name first and id second: ["aircraft", 3] sets aircraft_id
    // to 3. Without such a pair it stays null.
    for (const auto& r : json::parse(refs))
        if (r[0] == "aircraft")
            s.aircraft_id = r[1].get<std::int64_t>();
    s.user_id = user_id;
    s.user_name = username;
    s.key_id = key->id;
    // The serialised text itself is kept, since the signature is over these exact characters;
    // parsing and dumping it again could change them and break verification.
    s.content = content.dump();
    s.refs = refs;
    s.head_seq = head.count;
    s.head_hash = head.hash;
    s.signed_at = now;
    // The message joins content, entry count and head hash, so none of the three can be changed
    // afterwards without the signature failing. The fields above must be set before this line.
    s.signature = signing::sign(secret, sig::signed_message(s.content, s.head_seq, s.head_hash));
    sig::insert_signature(db, s);
    return Reply::json(signature_json(db, s), 201);
}

Reply get_signature(Context& ctx, const Request& req) {
    auto s = sig::signature_by_id(ctx.database(), req.param(0));
    if (!s)
        throw service::NotFound{};
    return Reply::json(signature_json(ctx.database(), *s));
}

// Each filter is optional, and one that is absent or empty is passed on as nullopt. Every row
// costs a status check and a key lookup through signature_json, so a wide query is much dearer
// than the list alone.
Reply list_signatures(Context& ctx, const Request& req) {
    std::optional<std::string> type;
    if (auto t = req.query_value("record_type"); t && !t->empty())
        type = *t;
    json out = json::array();
    for (const auto& s : sig::list_signatures(ctx.database(), type, query_int(req, "record_id"),
                                              query_int(req, "aircraft_id")))
        out.push_back(signature_json(ctx.database(), s));
    return Reply::json(out);
}

// --- the proof export ---

class ZipOut {
  public:
    // Opens an archive that lives in a growing memory buffer instead of a file. The object is then
    // used in a fixed order: add the members, set the comment, call finish once.
    ZipOut() {
        zip_error_init(&error_);
        source_ = zip_source_buffer_create(nullptr, 0, 0, &error_);
        if (!source_ || !(za_ = zip_open_from_source(source_, ZIP_TRUNCATE, &error_)))
            throw std::runtime_error("cannot start the export archive");
        // The archive takes over the source when it opens and releases it on closing. The extra
        // reference keeps the buffer alive so that finish can read the bytes back.
        zip_source_keep(source_);
    }
    ~ZipOut() {
        // Still set when finish was not reached or zip_close failed; discarding then drops the
        // archive without writing it.
        if (za_)
            zip_discard(za_);
        // Releases the reference taken in the constructor, after the archive has let go of its
        // own.
        if (source_)
            zip_source_free(source_);
        zip_error_fini(&error_);
    }
    ZipOut(const ZipOut&) = delete;
    ZipOut& operator=(const ZipOut&) = delete;

    void add(const std::string& name, std::string data) {
        texts_.push_back(std::move(data));
        const auto& d = texts_.back();
        zip_source_t* src = zip_source_buffer(za_, d.data(), d.size(), 0);
        zip_int64_t i = src ? zip_file_add(za_, name.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
        if (i < 0) {
            // libzip owns the source once zip_file_add succeeds; after a failure it still belongs
            // to the caller and must be freed here.
            if (src)
                zip_source_free(src);
            throw std::runtime_error("cannot add " + name + " to the export");
        }
        zip_set_file_compression(za_, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, 0);
    }
    void comment(const std::string& text) {
        // The ZIP format stores the comment's length in 16 bits, hence the cast; the one short
        // line given by export_history is far below 65,535 bytes.
        zip_set_archive_comment(za_, text.data(), static_cast<zip_uint16_t>(text.size()));
    }
    // Closing is what makes libzip compress the members and write the archive into the buffer. The
    // buffer is then reopened as a source and copied into the string.
    std::string finish() {
        if (zip_close(za_) != 0)
            throw std::runtime_error("cannot write the export archive");
        // A successful zip_close has freed the handle, so it must be cleared or the destructor
        // would discard it a second time.
        za_ = nullptr;
        if (zip_source_open(source_) != 0)
            throw std::runtime_error("cannot read the export archive");
        // The size is found by seeking to the end and asking for the position, then going back to
        // the start to read.
        zip_source_seek(source_, 0, SEEK_END);
        const zip_int64_t size = zip_source_tell(source_);
        zip_source_seek(source_, 0, SEEK_SET);
        std::string out(static_cast<std::size_t>(size < 0 ? 0 : size), '\0');
        const zip_int64_t got = zip_source_read(source_, out.data(), out.size());
        zip_source_close(source_);
        // A short read would yield a damaged archive, so it is an error and not a shorter result.
        if (got != size)
            throw std::runtime_error("cannot read the export archive");
        return out;
    }

  private:
    zip_error_t error_;
    zip_source_t* source_ = nullptr;
    zip_t* za_ = nullptr;
    std::vector<std::string> texts_;  // kept until the archive is written
};

// Readers redo the checks from this text alone, so it has to change together with entry_json, the
// member names in export_history and the form of the signed message.
constexpr const char* EXPORT_README =
    "Hangrix record history: proof export\n"
    "=====================================\n\n"
    "history.jsonl   every history entry, one JSON object a line, in chain order\n"
    "signatures.json every electronic signature, with its signed content\n"
    "public_keys.json the signers' public keys (Ed25519, hex), earlier ones included\n\n"
    "Checking it needs no server:  hangrix-verify THIS_FILE.zip\n\n"
    "How the checks work, should you want to redo them with other tools:\n"
    "1. Chain. Entry n's canonical text is the JSON object of its fields action, after,\n"
    "   aircraft_id, at, before, record_id, route, seq, table, user_id, user_name (keys sorted,\n"
    "   no spaces; before and after embedded as the JSON they hold). Its hash is the lower-case\n"
    "   hex SHA-256 of prev_hash followed by that text; prev_hash of entry 1 is 64 zeros, of\n"
    "   every later entry the hash of the one before. The archive comment names the number of\n"
    "   entries and the last hash.\n"
    "2. Signatures. The signed bytes are \"hangrix-signature-v1\", a newline, the signature's\n"
    "   content text, a newline, then head_seq, a blank and head_hash. The signature is an\n"
    "   Ed25519 detached signature of those bytes by the public key named by key_id. Entry\n"
    "   head_seq of the history must carry head_hash: the signature was made at that point.\n"
    "3. Later changes. Any entry after head_seq on a record listed in refs that changes the\n"
    "   signed content invalidates the signature; `status` gives the service's finding.\n";

// Holds the eleven fields that the README names for the canonical text, plus prev_hash and hash.
// Leaving one out would make it impossible to recompute an entry's hash from the export.
json entry_json(const models::history::Entry& e) {
    // Absent optionals become null instead of vanishing, so every line has the same keys.
    auto opt = [](const auto& v) { return v ? json(*v) : json(); };
    return {{"seq", e.seq},
            {"at", e.at},
            {"user_id", opt(e.user_id)},
            {"user_name", opt(e.user_name)},
            {"action", e.action},
            {"table", e.table},
            {"record_id", opt(e.record_id)},
            {"aircraft_id", opt(e.aircraft_id)},
            {"before", opt(e.before)},
            {"after", opt(e.after)},
            {"route", opt(e.route)},
            {"prev_hash", e.prev_hash},
            {"hash", e.hash}};
}

// Collects three lists in memory, then packs them with the README into one archive. The history
// goes out as one object per line, so a reader can work through it without parsing it whole.
Reply export_history(Context& ctx, const Request&) {
    auto& db = ctx.database();
    std::string history;
    models::history::for_each_entry(db, [&](const models::history::Entry& e) {
        history += entry_json(e).dump();
        history += '\n';
    });
    json signatures = json::array();
    for (const auto& s : sig::list_signatures(db, std::nullopt, std::nullopt, std::nullopt)) {
        const auto st = signing::status_of(db, s);
        // Unlike signature_json, this passes `content` on as the stored text, because a checker
        // needs the exact signed characters. `status` is the finding at the moment of the export.
        signatures.push_back({{"id", s.id},
                              {"record_type", s.record_type},
                              {"record_id", s.record_id},
                              {"aircraft_id", s.aircraft_id ? json(*s.aircraft_id) : json()},
                              {"user_id", s.user_id},
                              {"user_name", s.user_name},
                              {"key_id", s.key_id},
                              {"content", s.content},
                              {"refs", s.refs},
                              {"head_seq", s.head_seq},
                              {"head_hash", s.head_hash},
                              {"signed_at", s.signed_at},
                              {"signature", s.signature},
                              {"status", st.text}});
    }
    json keys = json::array();
    for (const auto& k : sig::all_keys(db)) {
        // The username is null when the user's row cannot be found; the key is exported all the
        // same, so that user's signatures can still be matched by key_id.
        auto user = db.get<models::User>(k.user_id);
        keys.push_back({{"id", k.id},
                        {"user_id", k.user_id},
                        {"username", user && user->username ? json(*user->username) : json()},
                        {"public_key", k.public_key},
                        {"created_at", k.created_at},
                        {"retired_at", k.retired_at ? json(*k.retired_at) : json()}});
    }
    // Must describe the same state as the entries written above: a checker compares this count and
    // hash with the last line of history.jsonl.
    const auto head = models::history::chain_head(db);
    ZipOut zip;
    zip.add("README.txt", EXPORT_README);
    zip.add("history.jsonl", std::move(history));
    zip.add("signatures.json", signatures.dump(1, '\t') + "\n");
    zip.add("public_keys.json", keys.dump(1, '\t') + "\n");
    // Keep this form, prefix, count, blank and hash, in step with whatever reads it; it lets a
    // reader notice entries missing from the end, which the chain by itself would not show.
    zip.comment("hangrix-history-head: " + std::to_string(head.count) + " " + head.hash);
    Reply r = Reply::bytes(zip.finish(), "application/zip");
    const std::string stamp = models::Database::now_stamp();
    std::string name = "Hangrix_History_" + stamp.substr(0, 10) + ".zip";
    r.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + name + "\"");
    return r;
}

}  // namespace

// The handlers dereference ctx.user without a test, so the login guard is a precondition for them.
// The export covers all users' entries and is therefore limited to administrators.
void add_signature_routes(service::RouteTable& t) {
    t.push_back({"GET", "/api/auth/certificate", Guard::LoginRequired, Tx::Read, get_certificate});
    t.push_back({"PUT", "/api/auth/certificate", Guard::LoginRequired, Tx::Write, put_certificate});
    // The password work runs before the write transaction opens.
    t.push_back({"POST", "/api/signatures", Guard::LoginRequired, Tx::None, create_signature});
    t.push_back({"GET", "/api/signatures", Guard::LoginRequired, Tx::Read, list_signatures});
    t.push_back({"GET", "/api/signatures/{}", Guard::LoginRequired, Tx::Read, get_signature});
    t.push_back({"GET", "/api/audit/export", Guard::AdminRequired, Tx::Read, export_history});
}

}  // namespace hangrix::routes
