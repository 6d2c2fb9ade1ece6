/*
 * Keeps users' certificates and signing keys and the signatures over maintenance records, and
 * tells whether a signed record still reads as it did at signing. read_record_content builds a
 * record's text and the list of rows behind it, signed_message joins content and audit head into
 * the text to sign, and insert_signature stores the outcome. check_content later builds the
 * content again through the same derive function and, if it differs, steps through the audit
 * entries to find the change. Keys and signatures are stored here, not computed or verified.
 * prepare_signature_tables must have created the tables first.
 */
#include "app/models/signatures.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "app/models/database.hpp"
#include "app/models/history.hpp"

namespace hangrix::models::signatures {

using nlohmann::json;

namespace {

Value opt(const std::optional<std::string>& v) {
    return v ? Value{*v} : Value{};
}
Value opt(const std::optional<std::int64_t>& v) {
    return v ? Value{*v} : Value{};
}
// Gives an empty text for null or another type, so it suits NOT NULL columns; where absence
// matters, opt_text_at keeps it.
std::string text_at(const Row& r, std::size_t i) {
    const auto* t = std::get_if<std::string>(&r.at(i));
    return t ? *t : std::string();
}
std::int64_t int_at(const Row& r, std::size_t i) {
    const auto* n = std::get_if<std::int64_t>(&r.at(i));
    return n ? *n : 0;
}
std::optional<std::int64_t> opt_int_at(const Row& r, std::size_t i) {
    const auto* n = std::get_if<std::int64_t>(&r.at(i));
    return n ? std::optional<std::int64_t>(*n) : std::nullopt;
}
std::optional<std::string> opt_text_at(const Row& r, std::size_t i) {
    const auto* t = std::get_if<std::string>(&r.at(i));
    return t ? std::optional<std::string>(*t) : std::nullopt;
}

// key_of reads these columns by position, so the order here and its indexes must change together:
// retired_at is the tenth column and is read at 9. The trailing space lets callers append a WHERE
// or ORDER BY clause.
constexpr const char* KEY_COLUMNS =
    "SELECT id, user_id, public_key, sealed_key, salt, nonce, opslimit, memlimit, created_at, "
    "retired_at FROM user_key ";

UserKey key_of(const Row& r) {
    UserKey k;
    k.id = int_at(r, 0);
    k.user_id = int_at(r, 1);
    k.public_key = text_at(r, 2);
    k.sealed_key = text_at(r, 3);
    k.salt = text_at(r, 4);
    k.nonce = text_at(r, 5);
    k.opslimit = int_at(r, 6);
    k.memlimit = int_at(r, 7);
    k.created_at = text_at(r, 8);
    k.retired_at = opt_text_at(r, 9);
    return k;
}

constexpr const char* SIGNATURE_COLUMNS =
    "SELECT id, record_type, record_id, aircraft_id, user_id, user_name, key_id, content, refs, "
    "head_seq, head_hash, signed_at, signature FROM signature ";

Signature signature_of(const Row& r) {
    Signature s;
    s.id = int_at(r, 0);
    s.record_type = text_at(r, 1);
    s.record_id = int_at(r, 2);
    s.aircraft_id = opt_int_at(r, 3);
    s.user_id = int_at(r, 4);
    s.user_name = text_at(r, 5);
    s.key_id = int_at(r, 6);
    s.content = text_at(r, 7);
    s.refs = text_at(r, 8);
    s.head_seq = int_at(r, 9);
    s.head_hash = text_at(r, 10);
    s.signed_at = text_at(r, 11);
    s.signature = text_at(r, 12);
    return s;
}

// A record's content at some point: an object, or null when it did not exist then.
using Lookup = std::function<json(const std::string& table, std::int64_t id)>;

// A missing key and a missing record both give null, so derive can read on through an absent
// aircraft or task and still produce all its keys.
json field(const json& row, const char* key) {
    if (!row.is_object())
        return nullptr;
    auto it = row.find(key);
    return it == row.end() ? json(nullptr) : *it;
}

std::optional<std::int64_t> id_field(const json& row, const char* key) {
    const json v = field(row, key);
    if (v.is_number_integer())
        return v.get<std::int64_t>();
    return std::nullopt;
}

// The elements of a maintenance record (what was done, when, at what total time, by whom) read
// from the records behind it. `refs` receives the records read.
json derive(const std::string& type, std::int64_t id, const Lookup& state,
            std::vector<std::pair<std::string, std::int64_t>>* refs) {
    auto read = [&](const std::string& table, std::optional<std::int64_t> rid) -> json {
        if (!rid)
            return nullptr;
        if (refs)
            refs->emplace_back(table, *rid);
        return state(table, *rid);
    };
    // The record itself comes first in refs, then its aircraft, then the task for a sign-off:
    // sign-off 12 of task 40 on aircraft 3 gives (task_signoff, 12), (aircraft, 3),
    // (imported_task, 40).
    const json row = read(type, id);
    if (!row.is_object())
        return nullptr;
    const json aircraft = read("aircraft", id_field(row, "aircraft_id"));
    // check_content compares this object with the one stored at signing, so adding, renaming or
    // dropping a key here makes earlier signatures read as changed.
    json r = {{"record_type", type},
              {"record_id", id},
              {"aircraft", field(aircraft, "tail_number")},
              {"aircraft_serial", field(aircraft, "serial_number")}};
    if (type == "task_signoff") {
        const json task = read("imported_task", id_field(row, "task_id"));
        r["work"] = {{"task_no", field(task, "task_no")},
                     {"description", field(task, "description")}};
        r["date"] = field(row, "sign_off_date");
        r["aircraft_total_time"] = field(row, "sign_off_hrs");
        r["landings"] = field(row, "sign_off_ldg");
        r["performed_by"] = field(row, "signed_off_by");
        r["notes"] = field(row, "notes");
    } else if (type == "maintenance_event") {
        r["work"] = {{"event_type", field(row, "event_type")},
                     {"description", field(row, "description")},
                     {"parts_used", field(row, "parts_used")}};
        r["date"] = field(row, "date_performed");
        r["aircraft_total_time"] = field(row, "airframe_time");
        r["performed_by"] = field(row, "performed_by");
        r["notes"] = field(row, "notes");
    } else {  // inspection
        // Any type other than the two above is read as an inspection, so a new signable type needs
        // its own branch before this one.
        r["work"] = {{"inspection_type", field(row, "inspection_type")},
                     {"description", field(row, "description")}};
        r["date"] = field(row, "last_completed_date");
        r["aircraft_total_time"] = field(row, "last_completed_hours");
        r["landings"] = field(row, "last_completed_landings");
    }
    return r;
}

json current_state(Database& db, const std::string& table, std::int64_t id) {
    auto text = history::current_record_json(db, table, id);
    if (!text)
        return nullptr;
    return json::parse(*text, nullptr, false);
}

json parsed_or_null(const std::optional<std::string>& text) {
    if (!text)
        return nullptr;
    json j = json::parse(*text, nullptr, false);
    return j.is_discarded() ? json(nullptr) : j;
}

}  // namespace

void prepare_signature_tables(Database& db) {
    // One write transaction covers all tables and indexes, so they appear together. A table that
    // already exists is left as it is: a column added to these statements does not reach it.
    db.begin(Access::Write);
    // UNIQUE on user_id limits a user to one certificate, and set_certificate depends on that
    // conflict for its insert.
    db.exec(
        "CREATE TABLE IF NOT EXISTS user_certificate (\n\tid INTEGER NOT NULL PRIMARY KEY,"
        "\n\tuser_id INTEGER NOT NULL UNIQUE,\n\tkind VARCHAR(40) NOT NULL,\n\tnumber "
        "VARCHAR(60) NOT NULL,\n\tupdated_at DATETIME\n)");
    db.exec(
        "CREATE TABLE IF NOT EXISTS user_key (\n\tid INTEGER NOT NULL PRIMARY KEY,\n\tuser_id "
        "INTEGER NOT NULL,\n\tpublic_key CHAR(64) NOT NULL,\n\tsealed_key TEXT NOT NULL,"
        "\n\tsalt CHAR(32) NOT NULL,\n\tnonce CHAR(48) NOT NULL,\n\topslimit INTEGER NOT "
        "NULL,\n\tmemlimit INTEGER NOT NULL,\n\tcreated_at DATETIME NOT NULL,\n\tretired_at "
        "DATETIME\n)");
    // The signer's name, the content and the refs are copied into the row, and there are no
    // foreign keys, so a signature stays readable after the user or the record is gone.
    db.exec(
        "CREATE TABLE IF NOT EXISTS signature (\n\tid INTEGER NOT NULL PRIMARY KEY,"
        "\n\trecord_type VARCHAR(40) NOT NULL,\n\trecord_id INTEGER NOT NULL,\n\taircraft_id "
        "INTEGER,\n\tuser_id INTEGER NOT NULL,\n\tuser_name VARCHAR(150) NOT NULL,\n\tkey_id "
        "INTEGER NOT NULL,\n\tcontent TEXT NOT NULL,\n\trefs TEXT NOT NULL,\n\thead_seq "
        "INTEGER NOT NULL,\n\thead_hash CHAR(64) NOT NULL,\n\tsigned_at DATETIME NOT NULL,"
        "\n\tsignature CHAR(128) NOT NULL\n)");
    db.exec("CREATE INDEX IF NOT EXISTS ix_user_key_user_id ON user_key (user_id)");
    db.exec("CREATE INDEX IF NOT EXISTS ix_signature_record ON signature (record_type, record_id)");
    db.exec("CREATE INDEX IF NOT EXISTS ix_signature_aircraft_id ON signature (aircraft_id)");
    db.commit();
}

const std::vector<std::string>& certificate_kinds() {
    static const std::vector<std::string> kinds = {
        "A&P", "IA", "Repairman", "EASA Part-66 B1", "EASA Part-66 B2", "Other"};
    return kinds;
}

std::optional<Certificate> certificate_of(Database& db, std::int64_t user_id) {
    auto rows =
        db.query("SELECT kind, number FROM user_certificate WHERE user_id = ?", {Value{user_id}});
    if (rows.empty())
        return std::nullopt;
    return Certificate{text_at(rows[0], 0), text_at(rows[0], 1)};
}

void set_certificate(Database& db, std::int64_t user_id, const Certificate& c) {
    if (c.kind.empty()) {
        db.exec("DELETE FROM user_certificate WHERE user_id = ?", {Value{user_id}});
        return;
    }
    const std::string now = Database::now_stamp();
    // Zero updated rows means either no certificate yet or the same one already stored. The insert
    // serves the first case; in the second it hits the unique user_id and does nothing. Saving
    // kind IA with number 123 twice thus leaves updated_at at the first save.
    if (db.exec("UPDATE user_certificate SET kind = ?, number = ?, updated_at = ? WHERE user_id "
                "= ? AND (kind != ? OR number != ?)",
                {Value{c.kind}, Value{c.number}, Value{now}, Value{user_id}, Value{c.kind},
                 Value{c.number}}) == 0)
        db.exec(
            "INSERT INTO user_certificate (user_id, kind, number, updated_at) VALUES "
            "(?, ?, ?, ?) ON CONFLICT DO NOTHING",
            {Value{user_id}, Value{c.kind}, Value{c.number}, Value{now}});
}

std::optional<UserKey> current_key(Database& db, std::int64_t user_id) {
    auto rows = db.query(std::string(KEY_COLUMNS) +
                             "WHERE user_id = ? AND retired_at IS NULL ORDER BY id DESC LIMIT 1",
                         {Value{user_id}});
    if (rows.empty())
        return std::nullopt;
    return key_of(rows[0]);
}

// Also finds retired keys, which a signature's key_id may still point to.
std::optional<UserKey> key_by_id(Database& db, std::int64_t id) {
    auto rows = db.query(std::string(KEY_COLUMNS) + "WHERE id = ?", {Value{id}});
    if (rows.empty())
        return std::nullopt;
    return key_of(rows[0]);
}

std::vector<UserKey> all_keys(Database& db) {
    std::vector<UserKey> out;
    for (auto& r : db.query(std::string(KEY_COLUMNS) + "ORDER BY id"))
        out.push_back(key_of(r));
    return out;
}

// Completes k in place: an empty created_at becomes the current time stamp, and id is the one the
// database gave. An absent retired_at is stored as null, which is what current_key looks for.
void insert_key(Database& db, UserKey& k) {
    if (k.created_at.empty())
        k.created_at = Database::now_stamp();
    db.exec(
        "INSERT INTO user_key (user_id, public_key, sealed_key, salt, nonce, opslimit, memlimit, "
        "created_at, retired_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {Value{k.user_id}, Value{k.public_key}, Value{k.sealed_key}, Value{k.salt}, Value{k.nonce},
         Value{k.opslimit}, Value{k.memlimit}, Value{k.created_at}, opt(k.retired_at)});
    k.id = db.last_insert_id();
}

// Replaces the sealed key with its salt, nonce and limits in one statement, so a row does not mix
// old and new values. The public key and id stay, so stored signatures keep pointing to the same
// key.
void update_sealing(Database& db, const UserKey& k) {
    db.exec(
        "UPDATE user_key SET sealed_key = ?, salt = ?, nonce = ?, opslimit = ?, memlimit = ? "
        "WHERE id = ?",
        {Value{k.sealed_key}, Value{k.salt}, Value{k.nonce}, Value{k.opslimit}, Value{k.memlimit},
         Value{k.id}});
}

// Leaves keys already retired with their first date. When a key is replaced, this must run before
// insert_key, or the new key would be retired with the old ones.
void retire_keys(Database& db, std::int64_t user_id, const std::string& at) {
    db.exec("UPDATE user_key SET retired_at = ? WHERE user_id = ? AND retired_at IS NULL",
            {Value{at}, Value{user_id}});
}

bool is_signable(const std::string& record_type) {
    return std::find(std::begin(SIGNABLE), std::end(SIGNABLE), record_type) != std::end(SIGNABLE);
}

void insert_signature(Database& db, Signature& s) {
    db.exec(
        "INSERT INTO signature (record_type, record_id, aircraft_id, user_id, user_name, key_id, "
        "content, refs, head_seq, head_hash, signed_at, signature) VALUES (?, ?, ?, ?, ?, ?, ?, "
        "?, ?, ?, ?, ?)",
        {Value{s.record_type}, Value{s.record_id}, opt(s.aircraft_id), Value{s.user_id},
         Value{s.user_name}, Value{s.key_id}, Value{s.content}, Value{s.refs}, Value{s.head_seq},
         Value{s.head_hash}, Value{s.signed_at}, Value{s.signature}});
    s.id = db.last_insert_id();
}

std::optional<Signature> signature_by_id(Database& db, std::int64_t id) {
    auto rows = db.query(std::string(SIGNATURE_COLUMNS) + "WHERE id = ?", {Value{id}});
    if (rows.empty())
        return std::nullopt;
    return signature_of(rows[0]);
}

std::vector<Signature> list_signatures(Database& db, const std::optional<std::string>& record_type,
                                       std::optional<std::int64_t> record_id,
                                       std::optional<std::int64_t> aircraft_id) {
    std::string where;
    std::vector<Value> params;
    // Condition and value are added together, so the question marks and params keep the same
    // order. Type inspection with aircraft 3 gives "WHERE record_type = ? AND aircraft_id = ?";
    // with no filter the whole table is listed.
    auto add = [&](const char* cond, Value v) {
        where += where.empty() ? "WHERE " : " AND ";
        where += cond;
        params.push_back(std::move(v));
    };
    if (record_type)
        add("record_type = ?", Value{*record_type});
    if (record_id)
        add("record_id = ?", Value{*record_id});
    if (aircraft_id)
        add("aircraft_id = ?", Value{*aircraft_id});
    std::vector<Signature> out;
    for (auto& r : db.query(std::string(SIGNATURE_COLUMNS) + where + " ORDER BY id", params))
        out.push_back(signature_of(r));
    return out;
}

// Signatures cover this exact text, so any change to the prefix, the line breaks or the order
// makes existing ones fail to verify. Content C with head 42 and hash ab gives the prefix line, a
// line C and a last line "42 ab" with no line break after it.
std::string signed_message(const std::string& content, std::int64_t head_seq,
                           const std::string& head_hash) {
    return "hangrix-signature-v1\n" + content + "\n" + std::to_string(head_seq) + " " + head_hash;
}

bool read_record_content(Database& db, const std::string& record_type, std::int64_t record_id,
                         std::string& record, std::string& refs) {
    std::vector<std::pair<std::string, std::int64_t>> read;
    const json r = derive(
        record_type, record_id,
        [&](const std::string& t, std::int64_t id) { return current_state(db, t, id); }, &read);
    if (r.is_null())
        return false;
    record = r.dump();
    json list = json::array();
    // Gives a two-element array such as ["aircraft",3], the shape that check_content expects.
    for (auto& [t, id] : read)
        list.push_back({t, id});
    refs = list.dump();
    return true;
}

ContentCheck check_content(Database& db, const Signature& s) {
    ContentCheck out;
    // Sequence and hash must match in the same audit row. A head of 0 has no row to look up and
    // must carry the genesis hash instead.
    if (s.head_seq > 0)
        out.head_known = db.count("SELECT COUNT(*) FROM audit WHERE seq = ? AND hash = ?",
                                  {Value{s.head_seq}, Value{s.head_hash}}) > 0;
    else
        out.head_known = s.head_hash == history::GENESIS_HASH;
    const json content = json::parse(s.content, nullptr, false);
    const json signed_record =
        content.is_object() && content.contains("record") ? content["record"] : json(nullptr);

    // The entries that touched the signed records after signing, per record and together.
    std::map<std::pair<std::string, std::int64_t>, std::vector<history::Entry>> later;
    // These point into the lists of `later`, so the lists must be complete before this is filled
    // and stay unchanged after.
    std::vector<const history::Entry*> all;
    const json refs = json::parse(s.refs, nullptr, false);
    if (refs.is_array())
        for (const auto& r : refs) {
            if (!r.is_array() || r.size() != 2 || !r[0].is_string() || !r[1].is_number_integer())
                continue;
            auto key = std::make_pair(r[0].get<std::string>(), r[1].get<std::int64_t>());
            // A record listed twice is read once; otherwise its entries would be appended again.
            if (later.count(key))
                continue;
            auto& list = later[key];
            for (auto& e : history::record_history(db, key.first, key.second))
                if (e.seq > s.head_seq)
                    list.push_back(std::move(e));
        }
    for (auto& [key, list] : later)
        for (const auto& e : list)
            all.push_back(&e);
    // Entries were gathered record by record; the search below needs them in one order by seq to
    // find the earliest change.
    std::sort(all.begin(), all.end(),
              [](const history::Entry* a, const history::Entry* b) { return a->seq < b->seq; });

    // A record as it was right after entry `at` (0: as signed): its first later entry's
    // before, the last one's after up to `at`, or, untouched since signing, what it is now.
    auto state_at = [&](std::int64_t at) {
        // `at` is copied because this lookup outlives the call to state_at. With head 10 and task
        // entries 12 and 15, at 11 the task is the before of 12, at 12 the after of 12 and at 20
        // the after of 15. This needs record_history to list entries in rising seq.
        return [&, at](const std::string& t, std::int64_t id) -> json {
            auto it = later.find({t, id});
            if (it == later.end() || it->second.empty())
                return current_state(db, t, id);
            const auto& list = it->second;
            if (at < list.front().seq)
                return parsed_or_null(list.front().before);
            const history::Entry* last = nullptr;
            for (const auto& e : list)
                if (e.seq <= at)
                    last = &e;
            return parsed_or_null(last->after);
        };
    };
    const json now = derive(
        s.record_type, s.record_id,
        [&](const std::string& t, std::int64_t id) { return current_state(db, t, id); }, nullptr);
    // Only the derived content counts: a change to a column that derive does not read, or one that
    // was later undone, still passes.
    if (now == signed_record)
        return out;
    out.unchanged = false;
    // Signed at head 10, with entry 12 changing a column that derive does not read and entry 14
    // changing the description, the search passes 12 and reports 14. If no entry yields a
    // difference, changed_by keeps its default while unchanged is false.
    for (const auto* e : all) {
        if (derive(s.record_type, s.record_id, state_at(e->seq), nullptr) != signed_record) {
            out.changed_by = e->seq;
            break;
        }
    }
    return out;
}

}  // namespace hangrix::models::signatures
