// The change history: reading it, and verifying the chain and the records against it.
#include <nlohmann/json.hpp>

#include "app/models/history.hpp"
#include "app/routes/request_values.hpp"
#include "app/routes/routes.hpp"
#include "app/service/errors.hpp"

namespace hangrix::routes {

namespace {

using service::Context;
using service::Guard;
using service::HttpError;
using service::json;
using service::Reply;
using service::Request;
using service::Tx;

// Upper bound for the limit parameter: get_history lowers a larger request to this figure, so
// limit=5000 reads at most 1000 entries.
constexpr std::int64_t MAX_LIMIT = 1000;

// Secrets stay in the store (the chain hashes them) but are never shown.
bool hidden_field(const std::string& key) {
    // The test for "sealed" matches anywhere in the key, so a new column with that word in its
    // name is hidden without a change here. A secret stored under another name has to be added.
    return key == "password_hash" || key.find("sealed") != std::string::npos;
}

// The stored text becomes JSON for comparing and showing. No text gives null, and text that does
// not parse comes back as a plain string: the false argument turns parse exceptions off, so one
// unreadable entry cannot fail the whole listing.
json parsed(const std::optional<std::string>& text) {
    if (!text)
        return nullptr;
    auto j = json::parse(*text, nullptr, false);
    return j.is_discarded() ? json(*text) : j;
}

// Takes its argument by value, so the caller's unmasked copy stays usable for comparing. A null
// secret stays null, which lets a reader tell "not set" from "hidden".
json masked(json j) {
    if (j.is_object())
        for (auto& [k, v] : j.items())
            if (hidden_field(k) && !v.is_null())
                v = "(hidden)";
    return j;
}

json entry_view(const models::history::Entry& e) {
    // The unmasked a and b are kept beside the masked copies because the comparison below needs
    // the real values. Once masked, an old and a new password hash would both read "(hidden)" and
    // the change would disappear from the list.
    const json b = parsed(e.before), a = parsed(e.after);
    json before = masked(b), after = masked(a);
    json changes = json::array();
    if (e.action == "update" && b.is_object() && a.is_object()) {
        for (auto& [k, v] : a.items()) {
            // The contains test must come first: b is const, and looking up a missing key with []
            // on a const json object is undefined. A field that is new in the after record counts
            // as changed from null.
            const json was = b.contains(k) ? b[k] : json(nullptr);
            if (was != v)
                changes.push_back({{"field", k},
                                   {"from", hidden_field(k) ? json("(hidden)") : was},
                                   {"to", hidden_field(k) ? json("(hidden)") : v}});
        }
    }
    if (e.action == "baseline") {  // the digests say nothing to a reader; the counts do
        json counts = json::object();
        // Each table's object of ids is reduced to its size, so a table holding 120 ids is shown
        // as 120 under "records". A value that is no object counts as 0.
        if (after.is_object())
            for (auto& [t, ids] : after.items())
                counts[t] = ids.is_object() ? ids.size() : 0;
        after = {{"records", counts}};
    }
    return {{"seq", e.seq},
            {"at", e.at},
            {"user_id", e.user_id ? json(*e.user_id) : json(nullptr)},
            {"user_name", e.user_name ? json(*e.user_name) : json(nullptr)},
            {"action", e.action},
            {"table", e.table},
            {"record_id", e.record_id ? json(*e.record_id) : json(nullptr)},
            {"aircraft_id", e.aircraft_id ? json(*e.aircraft_id) : json(nullptr)},
            {"route", e.route ? json(*e.route) : json(nullptr)},
            {"hash", e.hash},
            {"before", before},
            {"after", after},
            {"changes", changes}};
}

Reply get_history(Context& ctx, const Request& req) {
    models::history::Filter f;
    if (auto t = req.query_value("table"); t && !t->empty())
        f.table = *t;
    f.record_id = query_int(req, "record_id");
    f.aircraft_id = query_int(req, "aircraft_id");
    f.user_id = query_int(req, "user_id");
    if (auto s = req.query_value("since"); s && !s->empty())
        f.since = *s;
    // Without a limit parameter the Filter's own default stands; a limit of 0 or less answers 400.
    if (auto n = query_int(req, "limit")) {
        if (*n < 1)
            throw HttpError{400, "limit must be at least 1"};
        f.limit = std::min(*n, MAX_LIMIT);
    }
    // No user, or a user without a role, counts as no administrator.
    const bool admin = ctx.user && ctx.user->role.value_or("") == "admin";
    // Accounts and settings are the administrators' business.
    if (!admin && f.table && (*f.table == "user" || *f.table == "app_setting"))
        throw HttpError{403, "Admin access required"};
    json out = json::array();
    // A listing without a table filter passes the 403 check above, so entries of the restricted
    // tables, and those whose table is "*", are dropped here for other users.
    for (const auto& e : models::history::list_history(ctx.database(), f)) {
        if (!admin && (e.table == "user" || e.table == "app_setting" || e.table == "*"))
            continue;
        out.push_back(entry_view(e));
    }
    return Reply::json(out);
}

json verification_json(const models::history::Verification& v) {
    json j = {{"ok", v.ok}, {"entries", v.entries}, {"head", v.head}};
    if (!v.ok) {
        json m = {{"what", v.what}, {"kind", v.kind}, {"message", v.message}};
        // The position of the mismatch is given only as far as the verification knows it; unknown
        // parts are left out instead of being sent as null.
        if (v.entry)
            m["entry"] = *v.entry;
        if (!v.table.empty())
            m["table"] = v.table;
        if (v.record_id)
            m["record_id"] = *v.record_id;
        j["mismatch"] = m;
    }
    return j;
}

Reply verify(Context& ctx, const Request&) {
    return Reply::json(verification_json(models::history::verify_history(ctx.database())));
}

}  // namespace

void add_history_routes(service::RouteTable& t) {
    // Reading needs only a login, so get_history itself decides what other users may see. The
    // verification is closed to them by its guard and does no check of its own.
    t.push_back({"GET", "/api/audit", Guard::LoginRequired, Tx::Read, get_history});
    t.push_back({"GET", "/api/audit/verify", Guard::AdminRequired, Tx::Read, verify});
}

}  // namespace hangrix::routes
