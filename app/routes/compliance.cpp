// AD/SB compliance records: lists per aircraft and fleet, creation, update, recording compliance
// and marking an item not applicable; and the links from sign-offs and imports.
#include <map>
#include <unordered_map>

#include "app/models/airworthiness_queries.hpp"
#include "app/models/dashboard_queries.hpp"
#include "app/models/database.hpp"
#include "app/models/record_json.hpp"
#include "app/routes/aircraft_shared.hpp"
#include "app/routes/airworthiness.hpp"
#include "app/routes/record_rows.hpp"
#include "app/routes/request_values.hpp"
#include "app/routes/tasks_common.hpp"
#include "app/rules/compliance.hpp"

namespace hangrix::routes {

using service::Context;
using service::Guard;
using service::HttpError;
using service::json;
using service::Reply;
using service::Request;
using service::Tx;

namespace {

// The keys a request may write, as the columns are named.
constexpr const char* WRITABLE[] = {
    "kind",          "number",    "revision",     "revision_date", "effective_date", "subject",
    "applicability", "status",    "method",       "na_reason",     "complied_date",  "complied_hrs",
    "complied_ldg",  "recurring", "interval_hrs", "interval_ldg",  "interval_mos",   "due_date",
    "due_hrs",       "due_ldg",   "time_source",  "notes"};

// Copies only the listed keys that the body holds; a key left out keeps the record's present
// value, which makes an update partial. aircraft_id and task_id are not on the list: the aircraft
// is fixed at creation, and callers assign the task link themselves so that check_task_link can
// follow.
void write_body(models::ComplianceRecord& r, const json& body) {
    for (const char* key : WRITABLE)
        if (auto v = body.find(key); v != body.end())
            assign_or_400(r, key, *v);
    // Pointers let the loop edit the record's own fields; a null field stays null. Status is
    // trimmed but keeps its case, so " Open " becomes "Open".
    for (auto* text : {&r.kind, &r.number, &r.status})
        if (*text)
            *text = trimmed(**text);
    // link_imported_compliance compares kinds exactly as stored, while it lowers numbers itself,
    // so the kind has to be lowered here: "AD" is kept as "ad".
    if (r.kind)
        *r.kind = tasks_common::lower(*r.kind);
    if (r.time_source)
        r.time_source = rules::normalise_time_source(r.time_source);
}

// Judges the whole record after write_body has merged the body into it, so on an update the stored
// values count as well as the sent ones.
void check(const models::ComplianceRecord& r) {
    if (auto err = rules::compliance_record_error(r))
        throw HttpError(400, *err);
}

// A task link must name a task of the same aircraft.
void check_task_link(models::Database& db, const models::ComplianceRecord& r) {
    // A record need not have a task; an empty link passes.
    if (!r.task_id)
        return;
    auto task = db.get<models::ImportedTask>(*r.task_id);
    if (!task || task->aircraft_id != r.aircraft_id)
        throw HttpError(400, "task_id names no task of this aircraft");
}

// The id comes from the body rather than the path, so an unreadable, missing or unknown aircraft
// is answered with 400 and not 404.
models::Aircraft aircraft_of_body(models::Database& db, const json& body) {
    models::Int id;
    if (auto v = body.find("aircraft_id"); v != body.end())
        if (auto err = models::assign_json(id, "aircraft_id", *v))
            throw HttpError(400, *err);
    if (!id)
        throw HttpError(400, "aircraft_id is required");
    auto a = db.get<models::Aircraft>(*id);
    if (!a)
        throw HttpError(400, "aircraft_id names no aircraft");
    return *a;
}

// Loads the aircraft afresh because the due figures are counted from its clocks. A record without
// an aircraft looks up id 0, and when nothing is found compliance_json gets a null pointer.
Reply record_reply(Context& ctx, const models::ComplianceRecord& r, int status = 200) {
    auto a = ctx.database().get<models::Aircraft>(r.aircraft_id.value_or(0));
    return Reply::json(compliance_json(r, a ? &*a : nullptr, ctx.today()), status);
}

// Aircraft, status and kind narrow the query itself. The due state is not a stored filter: it is
// worked out for each row from the aircraft's clocks and today's date, so that filter is applied
// inside the loop.
Reply list_compliance(Context& ctx, const Request& req) {
    auto& db = ctx.database();
    models::ComplianceFilter filter;
    filter.aircraft_id = query_int(req, "aircraft_id");
    filter.status = req.query_value("status").value_or("");
    filter.kind = req.query_value("kind").value_or("");
    const std::string due = req.query_value("due").value_or("");
    if (!filter.status.empty() && !rules::is_compliance_status(filter.status))
        throw HttpError(400, "status must be one of open, complied, recurring, not_applicable");
    if (!due.empty() && due != "overdue" && due != "due_soon" && due != "current")
        throw HttpError(400, "due must be one of overdue, due_soon, current");
    // An unknown aircraft is reported as not found instead of giving an empty list that would look
    // like an aircraft without records.
    if (filter.aircraft_id && !db.get<models::Aircraft>(*filter.aircraft_id))
        throw service::NotFound{};

    // Loaded once for the whole list, so that the loop needs no database lookup per row.
    const auto aircraft = models::aircraft_by_id(db);
    const auto today = ctx.today();
    JsonText out;
    out.begin_array();
    for (const auto& r : models::compliance_records(db, filter)) {
        auto it = aircraft.find(r.aircraft_id.value_or(0));
        const models::Aircraft* a = it == aircraft.end() ? nullptr : &it->second;
        const auto d =
            rules::compliance_due(r, rules::get_time_source_hrs(a, r.time_source),
                                  rules::get_time_source_cycles(a, r.time_source), today);
        const models::Text status =
            d.status ? models::Text(std::string(rules::status_word(*d.status))) : std::nullopt;
        // A row without a due status has null here, which differs from any requested word; such
        // rows appear only when no due filter is given.
        if (!due.empty() && status != due)
            continue;
        // The tail number is "?" when the record's aircraft was not found and empty when the
        // aircraft has none.
        write_record_row(
            out, r,
            {{"due_status", json_text(status)},
             {"remaining_days", json_text(d.remaining_days)},
             {"remaining_hrs", json_text(d.remaining_hrs)},
             {"remaining_ldg", json_text(d.remaining_ldg)},
             {"tail_number", json_text(models::Text(a ? a->tail_number.value_or("") : "?"))}});
    }
    out.end_array();
    return out.reply();
}

Reply get_compliance(Context& ctx, const Request& req) {
    return record_reply(ctx, ctx.get_or_404<models::ComplianceRecord>(req.param(0)));
}

Reply create_compliance(Context& ctx, const Request& req) {
    auto& db = ctx.database();
    const json& body = req.json_object();
    const auto aircraft = aircraft_of_body(db, body);
    // The defaults are set before write_body so that the body can replace them; a body with only
    // aircraft_id and a number starts as an open "ad".
    models::ComplianceRecord r;
    r.aircraft_id = aircraft.id;
    r.kind = "ad";
    r.status = "open";
    write_body(r, body);
    if (auto v = body.find("task_id"); v != body.end())
        assign_or_400(r, "task_id", *v);
    check(r);
    check_task_link(db, r);
    // An item created as open or not applicable holds no compliance date, even if one was sent:
    // status "open" with complied_date "2024-01-05" is stored without the date. This comes after
    // check, which therefore sees the date as sent.
    if (r.status == "not_applicable" || r.status == "open")
        r.complied_date.reset();
    db.insert(r);
    return record_reply(ctx, r, 201);
}

Reply update_compliance(Context& ctx, const Request& req) {
    auto& db = ctx.database();
    auto r = ctx.get_or_404<models::ComplianceRecord>(req.param(0));
    const json& body = req.json_object();
    write_body(r, body);
    if (auto v = body.find("task_id"); v != body.end())
        assign_or_400(r, "task_id", *v);
    check(r);
    check_task_link(db, r);
    r.updated_at = tasks_common::utc_stamp(ctx.now);
    db.update(r);
    return record_reply(ctx, r);
}

// The date, clocks and links of a compliance: given in the body, else those of the linked
// sign-off or event.
rules::Compliance read_compliance(models::Database& db, const models::ComplianceRecord& r,
                                  const json& body) {
    // A scratch record, used so that these values go through the same conversion as any other
    // field while the real record stays untouched until comply has accepted the whole.
    models::ComplianceRecord given;
    for (const char* key : {"complied_date", "complied_hrs", "complied_ldg", "method"})
        if (auto v = body.find(key); v != body.end())
            assign_or_400(given, key, *v);
    models::Int signoff_id, event_id;
    if (auto v = body.find("signoff_id"); v != body.end())
        if (auto err = models::assign_json(signoff_id, "signoff_id", *v))
            throw HttpError(400, *err);
    if (auto v = body.find("event_id"); v != body.end())
        if (auto err = models::assign_json(event_id, "event_id", *v))
            throw HttpError(400, *err);

    // The body wins, then the sign-off, then the event. With complied_hrs 1200 in the body and a
    // sign-off dated 2024-03-01 at 1195.5 hours and 310 landings, the result is 2024-03-01, 1200
    // hours and 310 landings.
    models::Text date = given.complied_date;
    models::Real hrs = given.complied_hrs;
    models::Int ldg = given.complied_ldg;
    if (signoff_id) {
        auto s = db.get<models::TaskSignoff>(*signoff_id);
        if (!s || s->aircraft_id != r.aircraft_id)
            throw HttpError(400, "signoff_id names no sign-off of this aircraft");
        if (!date)
            date = s->sign_off_date;
        // Testing for the key as well as the value means that a key sent without a usable figure
        // leaves the hours empty, instead of having the sign-off fill them in. The date has no
        // such exception, since it is required.
        if (!hrs && !body.contains("complied_hrs"))
            hrs = s->sign_off_hrs;
        if (!ldg && !body.contains("complied_ldg"))
            ldg = s->sign_off_ldg;
    }
    // The event fills only what the body and the sign-off left open. It supplies a date and
    // airframe hours, but no landings.
    if (event_id) {
        auto e = db.get<models::MaintenanceEvent>(*event_id);
        if (!e || e->aircraft_id != r.aircraft_id)
            throw HttpError(400, "event_id names no event of this aircraft");
        if (!date)
            date = e->date_performed;
        if (!hrs && !body.contains("complied_hrs"))
            hrs = e->airframe_time;
    }
    if (!date)
        throw HttpError(400, "complied_date is required");
    // The date may have come from the sign-off or event as well as from the body, so it is parsed
    // only after the sources are merged.
    const auto d = rules::parse_date(*date);
    if (!d)
        throw HttpError(400, "complied_date must be a date in the form YYYY-MM-DD");
    return rules::Compliance{*d, hrs, ldg, given.method, signoff_id, event_id};
}

// The work is read and tested against the record before record_compliance changes it, so a refusal
// leaves the stored item as it was.
Reply comply(Context& ctx, const Request& req) {
    auto& db = ctx.database();
    auto r = ctx.get_or_404<models::ComplianceRecord>(req.param(0));
    const auto work = read_compliance(db, r, req.json_object());
    if (auto err = rules::compliance_error(r, work))
        throw HttpError(400, *err);
    rules::record_compliance(r, work);
    r.updated_at = tasks_common::utc_stamp(ctx.now);
    db.update(r);
    return record_reply(ctx, r);
}

Reply not_applicable(Context& ctx, const Request& req) {
    auto& db = ctx.database();
    auto r = ctx.get_or_404<models::ComplianceRecord>(req.param(0));
    const json& body = req.json_object();
    const auto reason = trimmed_text(body, "reason");
    if (!reason)
        throw HttpError(400, "a reason is required to mark an item not applicable");
    r.status = "not_applicable";
    r.na_reason = reason;
    // The due limits go, since an item that does not apply has nothing to fall due. The figures of
    // an earlier compliance are left in place.
    r.due_date.reset();
    r.due_hrs.reset();
    r.due_ldg.reset();
    r.updated_at = tasks_common::utc_stamp(ctx.now);
    db.update(r);
    return record_reply(ctx, r);
}

}  // namespace

// list_compliance writes the same four due values by its own row writer, so a change to these keys
// has to be made in both places. The aircraft may be null.
json compliance_json(const models::ComplianceRecord& r, const models::Aircraft* aircraft,
                     rules::Date today) {
    json out = models::record_to_json(r);
    const auto due =
        rules::compliance_due(r, rules::get_time_source_hrs(aircraft, r.time_source),
                              rules::get_time_source_cycles(aircraft, r.time_source), today);
    out["due_status"] = due.status ? json(rules::status_word(*due.status)) : json();
    out["remaining_days"] = models::field_json(due.remaining_days);
    out["remaining_hrs"] = models::field_json(due.remaining_hrs);
    out["remaining_ldg"] = models::field_json(due.remaining_ldg);
    return out;
}

// Carries a task's sign-off or event over to the compliance record linked to that task. A task
// without an id or a linked record, or work that compliance_error refuses, ends quietly without
// changing anything, so the caller gets no sign of it.
void comply_linked_record(models::Database& db, const models::ImportedTask& task,
                          const models::Aircraft* aircraft, rules::Date date,
                          std::optional<double> hours, std::optional<std::int64_t> landings,
                          std::optional<std::int64_t> signoff_id,
                          std::optional<std::int64_t> event_id) {
    if (!task.id)
        return;
    auto r = models::compliance_record_of_task(db, *task.id);
    if (!r)
        return;
    // The sign-off's figures are the airframe's; an item on another clock reads that clock.
    if (rules::time_source_of(r->time_source) != rules::TimeSource::Airframe || !hours)
        hours = rules::get_time_source_hrs(aircraft, r->time_source);
    // Landings are decided apart from hours: for an airframe item given 1200 hours but no
    // landings, the 1200 is kept and the landings are read from the aircraft.
    if (rules::time_source_of(r->time_source) != rules::TimeSource::Airframe || !landings)
        landings = rules::get_time_source_cycles(aircraft, r->time_source);
    const rules::Compliance work{date, hours, landings, std::nullopt, signoff_id, event_id};
    if (rules::compliance_error(*r, work))
        return;  // not applicable, or no clock to count the next due point from
    rules::record_compliance(*r, work);
    // There is no request context here to take the time from, unlike in the handlers.
    r->updated_at = models::Database::now_stamp();
    db.update(*r);
}

// Gives each imported task that counts as a compliance item a record: a task already linked is
// skipped, one whose kind and number match a record is attached to it, and otherwise a new record
// is made.
void link_imported_compliance(models::Database& db, std::int64_t aircraft_id,
                              const std::vector<models::ImportedTask>& tasks) {
    models::ComplianceFilter filter;
    filter.aircraft_id = aircraft_id;
    auto records = models::compliance_records(db, filter);
    // Both maps hold positions in records, not pointers, because the push_back below may move the
    // elements.
    std::unordered_map<std::int64_t, std::size_t> by_task;
    std::map<std::pair<std::string, std::string>, std::size_t> by_number;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i].task_id)
            by_task.emplace(*records[i].task_id, i);
        // emplace keeps the first entry, so when several records share a kind and number, the
        // earliest in the query's order is the one matched.
        by_number.emplace(std::pair{records[i].kind.value_or(""),
                                    tasks_common::lower(trimmed(records[i].number.value_or("")))},
                          i);
    }
    for (const auto& t : tasks) {
        if (!t.id || by_task.count(*t.id))
            continue;
        // An empty kind marks a task that is no compliance item.
        const std::string kind = models::compliance_kind(t);
        if (kind.empty())
            continue;
        // Must be built the same way as the keys above: a task number " 2020-AB-01 " is looked up
        // as "2020-ab-01".
        const auto key = std::pair{kind, tasks_common::lower(trimmed(t.task_no.value_or("")))};
        if (auto found = by_number.find(key); found != by_number.end()) {
            auto& r = records[found->second];
            // A record already linked to a task that still exists keeps its link.
            if (r.task_id && r.task_id != t.id && db.get<models::ImportedTask>(*r.task_id))
                continue;
            r.task_id = t.id;
            db.update(r);
            by_task.emplace(*t.id, found->second);
            continue;
        }
        auto r = models::compliance_from_task(t, kind);
        db.insert(r);
        // Added to the list and both maps at once, so that a later task in the same import with
        // the same kind and number finds this record instead of creating a second.
        records.push_back(r);
        by_task.emplace(*t.id, records.size() - 1);
        by_number.emplace(key, records.size() - 1);
    }
}

// Handlers that insert or update are registered with Tx::Write, those that only read with
// Tx::Read. The "{}" in a path is the id that the handlers take as req.param(0).
void add_compliance_routes(service::RouteTable& t) {
    t.push_back({"GET", "/api/compliance", Guard::LoginRequired, Tx::Read, list_compliance});
    t.push_back({"POST", "/api/compliance", Guard::LoginRequired, Tx::Write, create_compliance});
    t.push_back({"GET", "/api/compliance/{}", Guard::LoginRequired, Tx::Read, get_compliance});
    t.push_back({"PUT", "/api/compliance/{}", Guard::LoginRequired, Tx::Write, update_compliance});
    t.push_back({"POST", "/api/compliance/{}/comply", Guard::LoginRequired, Tx::Write, comply});
    t.push_back({"POST", "/api/compliance/{}/not-applicable", Guard::LoginRequired, Tx::Write,
                 not_applicable});
}

}  // namespace hangrix::routes
