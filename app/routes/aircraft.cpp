// The aircraft endpoints: the fleet list, create, detail, edit, update times and delete.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "app/models/aircraft_queries.hpp"
#include "app/models/clock_reading_queries.hpp"
#include "app/models/database.hpp"
#include "app/routes/aircraft_shared.hpp"
#include "app/routes/airworthiness.hpp"
#include "app/routes/request_values.hpp"
#include "app/routes/routes.hpp"
#include "app/rules/status.hpp"
#include "app/rules/text.hpp"
#include "base/text.hpp"

namespace hangrix::routes {

using service::Context;
using service::Guard;
using service::HttpError;
using service::json;
using service::Reply;
using service::Request;
using service::Tx;

namespace {

// The look-ups before a write and the constraint failure in store_with_statuses share this
// wording, so a client reads one message for a duplicate whichever check finds it.
constexpr const char* TAIL_TAKEN = "Tail number already exists";

// Keys PUT stores as given (tail_number is handled on its own).
const char* const DATA_KEYS[] = {"make",          "model",           "year",
                                 "serial_number", "total_time",      "total_landings",
                                 "notes",         "engine_count",    "has_apu",
                                 "eng1_serial",   "eng1_total_time", "eng1_cycles",
                                 "eng2_serial",   "eng2_total_time", "eng2_cycles",
                                 "eng3_serial",   "eng3_total_time", "eng3_cycles",
                                 "eng4_serial",   "eng4_total_time", "eng4_cycles",
                                 "apu_serial",    "apu_total_time",  "apu_cycles"};

// Keys PATCH .../times stores as given; every other key is ignored.
const char* const TIME_KEYS[] = {
    "total_time",      "total_landings",  "engine_count",   "has_apu",         "eng1_serial",
    "eng1_total_time", "eng1_cycles",     "eng2_serial",    "eng2_total_time", "eng2_cycles",
    "eng3_serial",     "eng3_total_time", "eng3_cycles",    "eng4_serial",     "eng4_total_time",
    "eng4_cycles",     "apu_serial",      "apu_total_time", "apu_cycles"};

// Tail numbers are kept in capitals; an empty one names nothing.
std::string tail_number_from(const json& value) {
    // A null counts as missing, like an absent key in create_aircraft, while a number or a list
    // gets the "must be text" answer.
    if (value.is_null())
        throw HttpError(400, "tail_number is required");
    if (!value.is_string())
        throw HttpError(400, "tail_number must be text");
    // Capitals are made before any test, so the limit and the callers' duplicate look-ups see the
    // form that is stored: "n12ab" and "N12AB" are one tail number. trimmed() serves only the
    // emptiness test, which refuses a text of nothing but spaces.
    std::string tail = base::unicode_upper(value.get<std::string>());
    if (trimmed(tail).empty())
        throw HttpError(400, "tail_number is required");
    return within_limit("tail_number", std::move(tail));
}

// Finds the task an inspection belongs to: the task whose number is the text before the first
// " - " of the type, else the lowest-id task whose number starts the type.
class TaskFinder {
  public:
    // Builds a map from task number to id and a list of the distinct number lengths, so that
    // find() needs one hash look-up per length instead of comparing a type with every task.
    // Numbers "A-1", "B-2" and "A-12" leave the lengths {3, 4}. The tasks must come in ascending
    // id order, since emplace does not replace an entry it already has.
    explicit TaskFinder(const std::vector<models::TaskNumber>& tasks) {
        for (const auto& t : tasks) {  // lowest id first: keep the first of each number
            if (lowest_.emplace(t.task_no, t.id).second)
                lengths_.push_back(t.task_no.size());
        }
        std::sort(lengths_.begin(), lengths_.end());
        // std::unique only drops equal neighbours, so the sort has to come first; find() also
        // relies on the ascending order to stop early.
        lengths_.erase(std::unique(lengths_.begin(), lengths_.end()), lengths_.end());
    }

    // For "A-12 - Oil change" the text before the dash is "A-12", and a task of exactly that
    // number wins even if a task "A-1" has a lower id. Without such a match each known length is
    // tried as a prefix, and the lowest id wins, not the longest number: "A-12B" with "A-1" as id
    // 4 and "A-12" as id 9 gives 4. No match gives nullopt.
    std::optional<std::int64_t> find(const std::string& type) const {
        if (auto dash = type.find(" - "); dash != std::string::npos) {
            if (auto it = lowest_.find(trimmed(std::string_view(type).substr(0, dash)));
                it != lowest_.end())
                return it->second;
        }
        std::optional<std::int64_t> best;
        for (std::size_t len : lengths_) {
            // Lengths ascend, so once one is longer than the type no later one can fit either.
            if (len > type.size())
                break;
            auto it = lowest_.find(type.substr(0, len));
            if (it != lowest_.end() && (!best || it->second < *best))
                best = it->second;
        }
        return best;
    }

  private:
    std::unordered_map<std::string, std::int64_t> lowest_;
    std::vector<std::size_t> lengths_;
};

// The ids of an event's linked_task_ids text; whatever is no whole number is left out.
std::vector<std::int64_t> linked_ids(const models::Text& stored) {
    std::vector<std::int64_t> ids;
    if (!stored || stored->empty())
        return ids;
    // With exceptions turned off, malformed text parses to a discarded value. That is no array, so
    // the event simply has no links and the request does not fail.
    json list = json::parse(*stored, nullptr, false);
    if (!list.is_array())
        return ids;
    // is_number_integer() also holds for unsigned values, so the second test is what drops
    // 9223372036854775808 and above. 3.0 and "3" already fail the first.
    for (const auto& v : list)
        if (v.is_number_integer() &&
            !(v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t{INT64_MAX}))
            ids.push_back(v.get<std::int64_t>());  // no id is beyond 64 bits: never wrapped
    return ids;
}

std::string status_of(const models::Inspection& insp, const models::Aircraft& aircraft,
                      rules::Date today) {
    return std::string(rules::status_word(rules::inspection_status(insp, &aircraft, today)));
}

// Fleet, event counts, part counts and inspections are each fetched for all aircraft at once and
// joined here by aircraft id, so no query is made per aircraft. The output keeps the order
// list_aircraft gave.
Reply get_aircraft(Context& ctx, const Request&) {
    auto& db = ctx.database();
    const auto fleet = models::list_aircraft(db);
    const auto events = models::event_counts_by_aircraft(db);
    const auto parts = models::part_counts_by_aircraft(db);
    const auto today = ctx.today();

    // Each aircraft's worst inspection status and number of inspections, counted as the
    // inspections are stepped: none of them is kept.
    struct Inspections {
        const models::Aircraft* aircraft;
        rules::DueStatus alert = rules::DueStatus::Current;
        std::int64_t count = 0;
    };
    // The entries point into `fleet`, which is const and outlives the map, so the pointers hold
    // until the answer is built.
    std::unordered_map<std::int64_t, Inspections> by_aircraft;
    for (const auto& a : fleet)
        by_aircraft.emplace(*a.id, Inspections{&a});
    // Once an aircraft has an overdue inspection its alert is settled: the rest of its
    // inspections are counted, not read.
    Inspections* current = nullptr;
    // The two callbacks work as a pair: the first gets an inspection's aircraft id, sets `current`
    // and answers whether the record itself is wanted; the second judges that record against
    // `current`. If the first of three inspections is overdue, the count still reaches 3 but only
    // that one is judged. An aircraft without inspections stays at Current and 0.
    models::each_inspection_driver(
        db,
        [&](std::optional<std::int64_t> aircraft_id) {
            // An inspection with no aircraft id, or with one that is not in the fleet, is neither
            // counted nor judged.
            auto it = aircraft_id ? by_aircraft.find(*aircraft_id) : by_aircraft.end();
            current = it == by_aircraft.end() ? nullptr : &it->second;
            if (!current)
                return false;
            ++current->count;
            return current->alert != rules::DueStatus::Overdue;
        },
        [&](const models::Inspection& in) {
            current->alert = rules::worst(current->alert,
                                          rules::inspection_status(in, current->aircraft, today));
        });
    // An aircraft with no entry in a count map has none of the things counted, so it shows 0 and
    // not null.
    auto count = [](const models::CountById& m, std::int64_t id) {
        auto it = m.find(id);
        return it == m.end() ? std::int64_t{0} : it->second;
    };

    json out = json::array();
    for (const auto& a : fleet) {
        const std::int64_t id = *a.id;
        // at() cannot throw here, because the loop above made an entry for every aircraft of this
        // same list.
        const Inspections& in = by_aircraft.at(id);
        out.push_back({{"id", id},
                       {"tail_number", models::field_json(a.tail_number)},
                       {"make", models::field_json(a.make)},
                       {"model", models::field_json(a.model)},
                       {"year", models::field_json(a.year)},
                       {"serial_number", models::field_json(a.serial_number)},
                       {"total_time", models::field_json(a.total_time)},
                       {"notes", models::field_json(a.notes)},
                       {"alert", rules::status_word(in.alert)},
                       {"maintenance_count", count(events, id)},
                       {"inspection_count", in.count},
                       {"parts_count", count(parts, id)}});
    }
    return Reply::json(out);
}

// Besides the tail number only the six keys listed below are read; engine and APU values sent here
// are ignored and have to come through PUT or PATCH .../times.
Reply create_aircraft(Context& ctx, const Request& req) {
    const json& body = req.json_object();
    auto it = body.find("tail_number");
    if (it == body.end())
        throw HttpError(400, "tail_number is required");
    models::Aircraft a;
    a.tail_number = tail_number_from(*it);
    for (const char* key : {"make", "model", "year", "serial_number", "total_time", "notes"})
        if (auto v = body.find(key); v != body.end())
            assign_or_400(a, key, *v);
    auto& db = ctx.database();
    if (models::find_aircraft_by_tail(db, *a.tail_number))
        throw HttpError(400, TAIL_TAKEN);
    // insert() fills in a.id, which the answer below reads.
    db.insert(a);
    return Reply::json({{"id", *a.id}, {"tail_number", *a.tail_number}}, 201);
}

// Values are moved out of the records and keys emplaced: the detail of a busy aircraft holds
// thousands of them, and copying each through an initializer list doubles the work.
template <class T>
json take(std::optional<T>& v) {
    // After the move the optional still holds a value, but an emptied one when it is text. So a
    // column can be taken only once, and whatever reads the record has to run before it.
    return v ? json(std::move(*v)) : json();
}

json inspection_entry(models::Inspection& in, const models::Aircraft& aircraft,
                      const TaskFinder& tasks, const models::CountById& children,
                      rules::Date today) {
    // Finding the task and working out the status read the record, so both come before the take()
    // calls further down. With the order turned round, a moved-out inspection_type would match the
    // wrong task or none.
    auto task = tasks.find(in.inspection_type.value_or(""));
    std::int64_t child_count = 0;
    if (task)
        if (auto c = children.find(*task); c != children.end())
            child_count = c->second;
    json o = json::object();
    o.emplace("id", *in.id);
    o.emplace("status", status_of(in, aircraft, today));
    o.emplace("last_completed_date", date_json(in.last_completed_date, "last_completed_date"));
    o.emplace("due_date", date_json(in.due_date, "due_date"));
    o.emplace("time_source", rules::time_source_for_view(in.time_source));
    o.emplace("linked_task_id", task ? json(*task) : json());
    o.emplace("child_count", child_count);
    o.emplace("inspection_type", take(in.inspection_type));
    o.emplace("description", take(in.description));
    o.emplace("last_completed_hours", take(in.last_completed_hours));
    o.emplace("due_hours", take(in.due_hours));
    o.emplace("interval_days", take(in.interval_days));
    o.emplace("interval_hours", take(in.interval_hours));
    o.emplace("tolerance_days", take(in.tolerance_days));
    o.emplace("tolerance_hours", take(in.tolerance_hours));
    o.emplace("notes", take(in.notes));
    o.emplace("interval_landings", take(in.interval_landings));
    o.emplace("due_landings", take(in.due_landings));
    o.emplace("last_completed_landings", take(in.last_completed_landings));
    return o;
}

// Inspections, events, documents and linked tasks are each asked for once for the whole aircraft
// and then joined in memory, so an aircraft with thousands of events does not cost a query for
// each.
Reply get_aircraft_detail(Context& ctx, const Request& req) {
    auto& db = ctx.database();
    const auto a = ctx.get_or_404<models::Aircraft>(req.param(0));
    const std::int64_t id = *a.id;
    const auto today = ctx.today();

    json out = models::record_to_json(a);
    out.erase("created_at");
    // An unset or zero engine count is shown as 1, while a stored 2 stays 2. Only the answer is
    // changed, not the stored column.
    out["engine_count"] = a.engine_count && *a.engine_count != 0 ? *a.engine_count : 1;

    const TaskFinder tasks(models::task_numbers_of_aircraft(db, id));
    const auto children = models::child_counts_of_aircraft_tasks(db, id);
    json inspections = json::array();
    for (auto& in : models::inspections_of_aircraft(db, id))
        inspections.push_back(inspection_entry(in, a, tasks, children, today));
    out["inspections"] = std::move(inspections);

    auto events = models::events_of_aircraft(db, id);
    std::unordered_map<std::int64_t, json> documents;
    for (auto& d : models::documents_of_aircraft_events(db, id)) {
        // operator[] makes a null value for an event's first document, and that null is the sign
        // to start the array.
        auto& list = documents[*d.maintenance_event_id];
        if (list.is_null())
            list = json::array();
        json doc = json::object();
        doc.emplace("id", *d.id);
        doc.emplace("original_filename", take(d.original_filename));
        doc.emplace("filename", take(d.filename));
        list.push_back(std::move(doc));
    }
    // links[i] belongs to events[i], so both must keep the same order and length. all_links is the
    // same ids in one flat list, which lets a single task_summaries call serve all events.
    std::vector<std::vector<std::int64_t>> links;
    std::vector<std::int64_t> all_links;
    for (const auto& e : events) {
        links.push_back(linked_ids(e.linked_task_ids));
        all_links.insert(all_links.end(), links.back().begin(), links.back().end());
    }
    const auto linked = models::task_summaries(db, all_links);

    json entries = json::array();
    for (std::size_t i = 0; i < events.size(); ++i) {
        auto& e = events[i];
        json linked_tasks = json::array();
        for (std::int64_t t : links[i]) {
            // Linked tasks follow the order of the stored list, and an id without a summary is
            // left out: [7, 9] with only 9 found shows one task.
            if (auto s = linked.find(t); s != linked.end()) {
                json task = json::object();
                task.emplace("id", s->second.id);
                task.emplace("task_no", models::field_json(s->second.task_no));
                task.emplace("description", models::field_json(s->second.description));
                linked_tasks.push_back(std::move(task));
            }
        }
        auto docs = documents.find(*e.id);
        json o = json::object();
        o.emplace("id", *e.id);
        o.emplace("date_performed", date_json(e.date_performed, "date_performed"));
        o.emplace("event_type", take(e.event_type));
        o.emplace("description", take(e.description));
        o.emplace("performed_by", take(e.performed_by));
        o.emplace("airframe_time", take(e.airframe_time));
        o.emplace("parts_used", take(e.parts_used));
        o.emplace("cost", take(e.cost));
        o.emplace("notes", take(e.notes));
        o.emplace("documents", docs == documents.end() ? json::array() : std::move(docs->second));
        o.emplace("linked_tasks", std::move(linked_tasks));
        entries.push_back(std::move(o));
    }
    out["maintenance_events"] = std::move(entries);
    return Reply::json(out);
}

// Lower ranks sort first. Whatever is neither "overdue" nor "due_soon" falls to 2, and that
// includes "current".
int urgency_rank(const json& status) {
    return status == "overdue" ? 0 : status == "due_soon" ? 1 : 2;
}

// Every inspection of the fleet as the aircraft detail shows it, with its aircraft, most urgent
// first, then by due date (none last); `status` keeps only one status.
Reply get_fleet_inspections(Context& ctx, const Request& req) {
    // An empty `status` in the query means the same as none at all: no filter.
    const std::string wanted = req.query_value("status").value_or("");
    if (!wanted.empty() && wanted != "overdue" && wanted != "due_soon" && wanted != "current")
        throw HttpError(400, "status must be overdue, due_soon or current");
    auto& db = ctx.database();
    const auto today = ctx.today();
    std::vector<json> rows;
    for (const auto& a : models::list_aircraft(db)) {
        const std::int64_t id = *a.id;
        auto inspections = models::inspections_of_aircraft(db, id);
        if (inspections.empty())
            continue;
        // Task numbers and child counts only serve inspection entries, so aircraft without
        // inspections are passed over before these two queries.
        const TaskFinder tasks(models::task_numbers_of_aircraft(db, id));
        const auto children = models::child_counts_of_aircraft_tasks(db, id);
        for (auto& in : inspections) {
            json o = inspection_entry(in, a, tasks, children, today);
            if (!wanted.empty() && o["status"] != wanted)
                continue;
            o.emplace("aircraft_id", id);
            o.emplace("tail_number", models::field_json(a.tail_number));
            rows.push_back(std::move(o));
        }
    }
    // The sort is stable, so rows with equal status and due date stay in the order they were
    // gathered, aircraft by aircraft. An overdue row without a due date still comes before a
    // due_soon row that has one, because rank is compared first.
    std::stable_sort(rows.begin(), rows.end(), [](const json& x, const json& y) {
        const int rx = urgency_rank(x["status"]), ry = urgency_rank(y["status"]);
        if (rx != ry)
            return rx < ry;
        const json &dx = x["due_date"], &dy = y["due_date"];
        // Exactly one of the two has no due date here; x goes first when it is y that lacks one.
        if (dx.is_null() != dy.is_null())
            return dy.is_null();
        // date_json writes "YYYY-MM-DD", so comparing the texts orders them by time. The null test
        // must stay in front, since get_ref throws on a null; two nulls compare as equal, which
        // the sort needs for a consistent order.
        return !dx.is_null() && dx.get_ref<const std::string&>() < dy.get_ref<const std::string&>();
    });
    json out = json::array();
    for (auto& r : rows)
        out.push_back(std::move(r));
    return Reply::json(out);
}

// Stores the aircraft, then the status of each of its inspections against the new values.
void store_with_statuses(Context& ctx, const models::Aircraft& a) {
    auto& db = ctx.database();
    try {
        // A constraint failure becomes the 400 for a taken tail number; other database errors pass
        // through unchanged.
        db.update(a);
    } catch (const models::DatabaseError& e) {
        if (e.is_constraint())
            throw HttpError(400, TAIL_TAKEN);
        throw;
    }
    const auto today = ctx.today();
    // The inspections are judged against `a` as just changed, so new hours or landings can move a
    // status in the same request.
    for (const auto& in : models::inspections_of_aircraft(db, *a.id)) {
        std::string status = status_of(in, a, today);
        // Only statuses that differ are written. An inspection with no stored status compares as
        // different and so gets one.
        if (in.status != status)
            models::store_inspection_status(db, *in.id, status);
    }
}

Reply update_aircraft(Context& ctx, const Request& req) {
    auto a = ctx.get_or_404<models::Aircraft>(req.param(0));
    // This copy has to be made before any key is applied: record_clock_change is given both sides,
    // and the old readings are gone from `a` by then.
    const auto before = a;
    const json& body = req.json_object();
    auto& db = ctx.database();
    if (auto it = body.find("tail_number"); it != body.end()) {
        std::string tail = tail_number_from(*it);
        // Finding the aircraft itself is no clash, so a client may send the unchanged tail number
        // back.
        if (auto other = models::find_aircraft_by_tail(db, tail); other && *other->id != *a.id)
            throw HttpError(400, TAIL_TAKEN);
        a.tail_number = tail;
    }
    // Keys missing from the body keep their stored values, so this PUT changes only what it names.
    // A value of the wrong type throws before anything is stored.
    for (const char* key : DATA_KEYS)
        if (auto v = body.find(key); v != body.end())
            assign_or_400(a, key, *v);
    // The reading goes first: the aircraft's own change stays the newest entry of its history.
    models::record_clock_change(db, before, a, rules::format_date(ctx.today()), "edit");
    store_with_statuses(ctx, a);
    return Reply::message("Updated");
}

// The same steps as update_aircraft, but tail number, make, model, year, serial number and notes
// are out of reach here. The clock reading is again recorded before the aircraft is stored.
Reply update_aircraft_times(Context& ctx, const Request& req) {
    auto a = ctx.get_or_404<models::Aircraft>(req.param(0));
    const auto before = a;
    const json& body = req.json_object();
    for (const char* key : TIME_KEYS)
        if (auto v = body.find(key); v != body.end())
            assign_or_400(a, key, *v);
    models::record_clock_change(ctx.database(), before, a, rules::format_date(ctx.today()),
                                "times");
    store_with_statuses(ctx, a);
    return Reply::message("Times updated");
}

Reply delete_aircraft(Context& ctx, const Request& req) {
    // The role test comes before the look-up: a technician learns nothing about which ids exist.
    if (ctx.user->role.value_or("") != "admin")
        return Reply::error(403, "Admin only");
    const auto a = ctx.get_or_404<models::Aircraft>(req.param(0));
    // The release comes first because it takes the aircraft's record to send installed components
    // to stock with their times. Only then do the aircraft's records and its clock records go.
    release_aircraft_records(ctx.database(), a, ctx.today(), ctx.user->id);
    models::delete_aircraft_records(ctx.database(), *a.id);
    models::delete_aircraft_clock_records(ctx.database(), *a.id);
    return Reply::message("Deleted");
}

}  // namespace

// The handlers above neither begin nor commit a transaction, so the Tx value of each entry has to
// match what its handler does: Tx::Write for those that store or delete. The "{}" in a path is
// what req.param(0) reads. Of the reads, the fleet list and the detail are marked
// Cache::Versioned, the fleet inspections are not.
void add_aircraft_routes(service::RouteTable& t) {
    t.push_back({"GET", "/api/aircraft", Guard::LoginRequired, Tx::Read, get_aircraft,
                 service::SMALL_BODY_LIMIT, service::Cache::Versioned});
    t.push_back({"POST", "/api/aircraft", Guard::LoginRequired, Tx::Write, create_aircraft});
    t.push_back({"GET", "/api/aircraft/{}", Guard::LoginRequired, Tx::Read, get_aircraft_detail,
                 service::SMALL_BODY_LIMIT, service::Cache::Versioned});
    t.push_back({"PUT", "/api/aircraft/{}", Guard::LoginRequired, Tx::Write, update_aircraft});
    t.push_back({"PATCH", "/api/aircraft/{}/times", Guard::LoginRequired, Tx::Write,
                 update_aircraft_times});
    t.push_back({"DELETE", "/api/aircraft/{}", Guard::LoginRequired, Tx::Write, delete_aircraft});
    t.push_back(
        {"GET", "/api/fleet/inspections", Guard::LoginRequired, Tx::Read, get_fleet_inspections});
}

}  // namespace hangrix::routes
