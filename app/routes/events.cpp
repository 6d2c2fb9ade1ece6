// Maintenance events, inspections and documents. Logging an event signs off the tasks linked to
// it and the inspections matching its type; an inspection edit with `_recalculate` is the
// inspection's own sign-off.
#include <unordered_map>

#include "app/models/aircraft_queries.hpp"
#include "app/models/clock_reading_queries.hpp"
#include "app/models/database.hpp"
#include "app/models/event_queries.hpp"
#include "app/models/task_queries.hpp"
#include "app/routes/aircraft_shared.hpp"
#include "app/routes/airworthiness.hpp"
#include "app/routes/events_documents.hpp"
#include "app/routes/request_values.hpp"
#include "app/routes/routes.hpp"
#include "app/rules/signoff.hpp"
#include "app/rules/status.hpp"

namespace hangrix::routes {

using service::Context;
using service::Guard;
using service::HttpError;
using service::json;
using service::Reply;
using service::Request;
using service::Tx;

namespace {

// Handles the write requests for maintenance events and inspections. A handler loads the row its
// path names, copies recognised JSON keys onto a model through checking helpers, and only then
// starts storing, so a refused value stops the request before its first write. Logging an event
// moves the aircraft's clocks and then passes one Signoff value to the linked tasks and the
// matching inspections. Signing off an inspection runs the other way: it works out the next due
// points and status, then creates an event from the inspection. The route table at the end ties
// these handlers, and the document ones, to their paths.
bool non_zero(const models::Int& v) {
    return v && *v != 0;
}
// An unset value and a stored zero both give false, so an interval of 0 moves no due point and a
// tolerance of 0 behaves like none.
bool non_zero(const models::Real& v) {
    return v && *v != 0;
}

// A required date key: 400 when missing, null or not of the strict form.
rules::Date required_date(const json& body, const std::string& key) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null())
        throw HttpError(400, key + " is required");
    // A value that is not a string becomes nullopt without being parsed, so a number such as
    // 20240131 gets the same 400 as badly formed text.
    auto d = it->is_string() ? rules::parse_date(it->get<std::string>()) : std::nullopt;
    if (!d)
        throw HttpError(400, key + " must be a date in the form YYYY-MM-DD");
    return *d;
}

// linked_task_ids: absent or null is none; otherwise a list of whole numbers.
std::vector<std::int64_t> requested_task_ids(const json& body) {
    std::vector<std::int64_t> ids;
    auto it = body.find("linked_task_ids");
    if (it == body.end() || it->is_null())
        return ids;
    if (!it->is_array())
        throw HttpError(400, "linked_task_ids must be a list of task ids");
    for (const auto& v : *it) {
        // Declared inside the loop so that each element starts from an empty id. The `!id` test
        // refuses an element that converts without an error yet leaves no number, which makes the
        // dereference below valid.
        models::Int id;
        if (models::assign_json(id, "linked_task_ids", v) || !id)
            throw HttpError(400, "linked_task_ids must be a list of task ids");
        // Order and repeats are kept as sent.
        ids.push_back(*id);
    }
    return ids;
}

// As the store keeps it: "[12, 15]".
models::Text linked_ids_text(const std::vector<std::int64_t>& ids) {
    // An empty list is stored as null, not as "[]", so a missing key, a null and an empty list all
    // leave the same value on the event.
    if (ids.empty())
        return std::nullopt;
    std::string out = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i)
            out += ", ";
        out += std::to_string(ids[i]);
    }
    return out + "]";
}

// Everything taken from the request is checked on in-memory models first. The writes then follow
// in a fixed order: event, aircraft, clock record, tasks with their linked records, inspections.
Reply create_event(Context& ctx, const Request& req) {
    auto aircraft = ctx.get_or_404<models::Aircraft>(req.param(0));
    const json& body = req.json_object();
    auto& db = ctx.database();
    // Read once, so the future-date check and both sign-offs work from the same day.
    const auto today = ctx.today();

    models::MaintenanceEvent e;
    e.aircraft_id = aircraft.id;
    e.event_type = within_limit("event_type", required_text(body, "event_type"));
    e.description = within_limit("description", required_text(body, "description"));
    const rules::Date date = required_date(body, "date_performed");
    refuse_future_completion("date_performed", date, today);
    e.date_performed = rules::format_date(date);
    for (const char* key : {"performed_by", "airframe_time", "parts_used", "cost", "notes"})
        if (auto v = body.find(key); v != body.end())
            assign_or_400(e, key, *v);
    const auto task_ids = requested_task_ids(body);
    // The whole requested list is stored, including ids that turn out not to belong to this
    // aircraft.
    e.linked_task_ids = linked_ids_text(task_ids);
    e.created_by = ctx.user->id;

    // The clocks move first, so that remaining values and statuses count from them.
    const auto before = aircraft;
    // Changes only the local copy; `before` keeps the old readings so that record_clock_change can
    // compare the two.
    write_clock_keys(aircraft, body, ClockKeys::All);
    // The hours are the event's own airframe_time and stay unset when the request omits it.
    // landing_count is read straight from the body, as the event does not keep it.
    const rules::Signoff signoff{date, e.airframe_time, optional_whole(body, "landing_count")};
    // Must come before the clock record and the linked task records, since both refer to the event
    // by e.id.
    db.insert(e);
    db.update(aircraft);
    models::record_clock_change(db, before, aircraft, *e.date_performed, "event", e.id);

    // Only this aircraft's tasks are signed off; other ids stay in the list and do nothing.
    auto tasks = models::tasks_of_aircraft_among(db, *aircraft.id, task_ids);
    // Holds pointers into `tasks`, so that vector must not grow or be reordered while the map is
    // in use.
    std::unordered_map<std::int64_t, models::ImportedTask*> by_id;
    for (auto& t : tasks)
        by_id[*t.id] = &t;
    for (std::int64_t id : task_ids)
        if (auto it = by_id.find(id); it != by_id.end())
            rules::_apply_signoff_to_task(*it->second, signoff, &aircraft, today);
    for (const auto& t : tasks) {
        // Runs as a second pass, once the sign-offs are finished, so the linked record is written
        // from the task's final state.
        db.update(t);
        comply_linked_record(db, t, &aircraft, date, signoff.hours, signoff.landings, std::nullopt,
                             e.id);
    }

    // Only the matching inspections are read into records; the event changes no other.
    const rules::EventTypeMatcher matcher(*e.event_type);
    // An inspection without a type is matched as empty text.
    auto inspections = models::aircraft_inspections_where(
        db, *aircraft.id,
        [&](const models::Text& type) { return matcher.matches(type.value_or("")); });
    // A copy from before the sign-off, compared by index below: inspections[i] and stored[i] must
    // stay the same row, so neither vector may be reordered.
    const auto stored = inspections;
    // A matching inspection the event leaves as it was is not written again.
    for (std::size_t i :
         rules::_apply_signoff_to_inspection(inspections, &aircraft, *e.event_type, signoff, today))
        if (!models::same_values(inspections[i], stored[i]))
            db.update(inspections[i]);
    return Reply::json({{"id", *e.id}}, 201);
}

// Edits the event and its aircraft's clocks only. It applies no sign-off to tasks or inspections,
// and a linked_task_ids key in the body is ignored.
Reply update_event(Context& ctx, const Request& req) {
    auto e = ctx.get_or_404<models::MaintenanceEvent>(req.param(0));
    const json& body = req.json_object();
    auto& db = ctx.database();
    for (const char* key : {"event_type", "description", "performed_by", "airframe_time",
                            "parts_used", "cost", "notes"})
        if (auto v = body.find(key); v != body.end())
            assign_or_400(e, key, *v);
    // Tests for the key, not for a value: leaving it out keeps the stored date, while an explicit
    // null reaches required_date and is refused with 400.
    if (body.contains("date_performed")) {
        const rules::Date date = required_date(body, "date_performed");
        refuse_future_completion("date_performed", date, ctx.today());
        e.date_performed = rules::format_date(date);
    }

    // The clocks go to the event's aircraft; landing_count is kept only there.
    auto aircraft = db.get<models::Aircraft>(e.aircraft_id.value_or(0));
    // A throwaway target for when no aircraft is found: the clock keys still go through the same
    // checks, but the result is not stored.
    models::Aircraft unchecked;
    const auto before = aircraft;
    write_clock_keys(aircraft ? *aircraft : unchecked, body, ClockKeys::All);
    db.update(e);
    if (aircraft) {
        db.update(*aircraft);
        models::record_clock_change(db, *before, *aircraft, e.date_performed.value_or(""), "event",
                                    e.id);
    }
    return Reply::message("Updated");
}

Reply delete_event(Context& ctx, const Request& req) {
    const auto e = ctx.get_or_404<models::MaintenanceEvent>(req.param(0));
    models::delete_event_records(ctx.database(), *e.id);
    return Reply::message("Deleted");
}

bool is_date_key(const std::string& key) {
    return key == "last_completed_date" || key == "due_date";
}

// An inspection key as given; for the two dates an empty text clears like null.
void assign_inspection_key(models::Inspection& in, const std::string& key, const json& value) {
    // Without this branch the empty text would go on to assign_or_400 as if it were a date.
    if (is_date_key(key) && value.is_string() && value.get<std::string>().empty()) {
        (key == "due_date" ? in.due_date : in.last_completed_date).reset();
        return;
    }
    assign_or_400(in, key, value);
}

// A completion date the request sets must not lie in the future; a stored one is left alone.
void refuse_future_inspection_completion(const models::Inspection& in, const json& body,
                                         rules::Date today) {
    if (!body.contains("last_completed_date"))
        return;
    // Reads the model, not the body, so callers must assign the request's keys first. A date the
    // request has just cleared leaves nothing to compare.
    if (const auto done = rules::stored_date(in.last_completed_date, "last_completed_date"))
        refuse_future_completion("last_completed_date", *done, today);
}

// Due points are stored as sent; intervals given here are only kept, and take effect when a later
// edit signs the inspection off.
Reply create_inspection(Context& ctx, const Request& req) {
    const auto aircraft = ctx.get_or_404<models::Aircraft>(req.param(0));
    const json& body = req.json_object();
    models::Inspection in;
    in.aircraft_id = aircraft.id;
    in.inspection_type = within_limit("inspection_type", required_text(body, "inspection_type"));
    for (const char* key :
         {"description", "last_completed_date", "last_completed_hours", "due_date", "due_hours",
          "interval_days", "interval_hours", "tolerance_days", "tolerance_hours", "notes"})
        if (auto v = body.find(key); v != body.end())
            assign_inspection_key(in, key, *v);
    refuse_future_inspection_completion(in, body, ctx.today());
    ctx.database().insert(in);
    return Reply::json({{"id", *in.id}}, 201);
}

// The keys an edit may change. aircraft_id and status are left out on purpose of the rule that an
// inspection stays with its aircraft and its status is set by the sign-off.
const char* const INSPECTION_KEYS[] = {"inspection_type",
                                       "description",
                                       "time_source",
                                       "last_completed_hours",
                                       "last_completed_landings",
                                       "due_hours",
                                       "due_landings",
                                       "interval_days",
                                       "interval_hours",
                                       "interval_landings",
                                       "tolerance_days",
                                       "tolerance_hours",
                                       "notes",
                                       "last_completed_date",
                                       "due_date"};

// The next due points from the last completion. A completion late by no more than the
// tolerance keeps the old schedule; an early one, or one later than the tolerance, restarts it.
void recalculate_due_points(models::Inspection& in) {
    // Days, hours and landings are handled independently. Each needs a non-zero interval and a
    // last completion; without both, that due point keeps its present value.
    const auto done = rules::stored_date(in.last_completed_date, "last_completed_date");
    if (non_zero(in.interval_days) && done) {
        rules::Date anchor = *done;
        const auto due = rules::stored_date(in.due_date, "due_date");
        if (due && non_zero(in.tolerance_days)) {
            const std::int64_t late = rules::days_between(*due, *done);
            // With due date 2024-03-10, tolerance 5 and interval 30, completion on 13 March is 3
            // days late, so counting starts from 10 March and gives 9 April. Completion on 16
            // March is 6 days late and gives 15 April.
            if (late > 0 && late <= *in.tolerance_days)
                anchor = *due;
        }
        // Replaces the old due date, which the lateness test above still needed.
        in.due_date = rules::format_date(rules::add_days(anchor, *in.interval_days));
    }
    if (non_zero(in.interval_hours) && in.last_completed_hours) {
        double anchor = *in.last_completed_hours;
        if (in.due_hours && non_zero(in.tolerance_hours)) {
            const double over = *in.last_completed_hours - *in.due_hours;
            // Due at 100.0 with tolerance 10 and interval 50: done at 106 gives 150, done at 112
            // gives 162, and done early at 95 gives 145.
            if (over > 0 && over <= *in.tolerance_hours)
                anchor = *in.due_hours;
        }
        // Rounding to a tenth keeps binary fraction noise from the addition out of the stored
        // value.
        in.due_hours = rules::round_tenth(anchor + *in.interval_hours);
    }
    if (non_zero(in.interval_landings) && in.last_completed_landings) {
        std::int64_t next = 0;
        // Landings have no tolerance, so the count starts from the actual completion: 2400 plus
        // 500 gives 2900. The builtin reports overflow, where a plain signed addition would be
        // undefined behaviour.
        if (__builtin_add_overflow(*in.last_completed_landings, *in.interval_landings, &next))
            throw HttpError(400, "due_landings out of range");
        in.due_landings = next;
    }
}

// Request text trimmed; nullopt when that leaves nothing.
models::Text trimmed_or_null(const json& body, const std::string& key) {
    auto v = optional_text(body, key);
    if (!v)
        return std::nullopt;
    std::string t = trimmed(*v);
    if (t.empty())
        return std::nullopt;
    // The limit is applied after trimming, so surrounding blanks do not count towards the length.
    return within_limit(key, std::move(t));
}

Reply update_inspection(Context& ctx, const Request& req) {
    auto in = ctx.get_or_404<models::Inspection>(req.param(0));
    const json& body = req.json_object();
    auto& db = ctx.database();
    for (const char* key : INSPECTION_KEYS)
        if (auto v = body.find(key); v != body.end())
            assign_inspection_key(in, key, *v);
    refuse_future_inspection_completion(in, body, ctx.today());

    bool recalculate = false;
    // Null counts as absent, but 1 or the text "true" is refused, not read as a yes.
    if (auto r = body.find("_recalculate"); r != body.end() && !r->is_null()) {
        if (!r->is_boolean())
            throw HttpError(400, "_recalculate must be true or false");
        recalculate = r->get<bool>();
    }
    if (recalculate) {
        // The signed-off event needs a date: refuse before anything is stored.
        if (!in.last_completed_date)
            throw HttpError(400, "last_completed_date is required to sign off the inspection");
        // Needs the request's keys already assigned: a due date sent along is taken as the old
        // schedule and may then be replaced. It must also precede the status, which is judged on
        // the new due points.
        recalculate_due_points(in);
        auto aircraft = db.get<models::Aircraft>(in.aircraft_id.value_or(0));
        const auto today = ctx.today();
        in.status = std::string(rules::status_word(
            rules::inspection_status(in, aircraft ? &*aircraft : nullptr, today)));

        models::MaintenanceEvent e;
        e.aircraft_id = in.aircraft_id;
        auto type = within_limit("event_type", optional_text(body, "event_type"));
        e.event_type = type && !type->empty() ? *type : std::string("Scheduled Inspection");
        auto description = within_limit("description", optional_text(body, "description"));
        e.description = description && !description->empty()
                            ? *description
                            : "Inspection signed off: " + in.inspection_type.value_or("");
        e.performed_by = trimmed_or_null(body, "signed_off_by");
        e.airframe_time = in.last_completed_hours;
        e.date_performed = in.last_completed_date;
        // The same "notes" key has already been assigned to the inspection; the event gets its own
        // trimmed copy, or null when only blanks were sent.
        e.notes = trimmed_or_null(body, "notes");
        e.created_by = ctx.user->id;

        models::Aircraft unchecked;
        const auto before = aircraft;
        // As in update_event, an absent aircraft is replaced by a scratch one, so the engine and
        // APU keys are checked either way.
        models::Aircraft& target = aircraft ? *aircraft : unchecked;
        if (in.last_completed_hours)
            target.total_time = in.last_completed_hours;
        if (in.last_completed_landings)
            target.total_landings = in.last_completed_landings;
        // Limited to engines and APU because the airframe totals have just been taken from the
        // completion values; those remain the source for them.
        write_clock_keys(target, body, ClockKeys::EnginesAndApu);
        if (aircraft)
            db.update(*aircraft);
        // The clock record below needs e.id, so the event is inserted first.
        db.insert(e);
        if (aircraft)
            models::record_clock_change(db, *before, *aircraft, *in.last_completed_date,
                                        "inspection", e.id);
    }
    // Shared by both paths: a plain edit stores just its changed keys, a sign-off also the new due
    // points and status.
    db.update(in);
    return Reply::message("Updated");
}

Reply delete_inspection(Context& ctx, const Request& req) {
    const auto in = ctx.get_or_404<models::Inspection>(req.param(0));
    ctx.database().remove<models::Inspection>(*in.id);
    return Reply::message("Deleted");
}

}  // namespace

// Each "{}" in a path is what the handler reads as req.param(0), and the "{*}" tail reaches
// serve_upload as req.rest.
void add_event_routes(service::RouteTable& t) {
    t.push_back({"POST", "/api/aircraft/{}/events", Guard::LoginRequired, Tx::Write, create_event});
    t.push_back({"PUT", "/api/events/{}", Guard::LoginRequired, Tx::Write, update_event});
    t.push_back({"DELETE", "/api/events/{}", Guard::LoginRequired, Tx::Write, delete_event});
    t.push_back({"POST", "/api/aircraft/{}/inspections", Guard::LoginRequired, Tx::Write,
                 create_inspection});
    t.push_back({"PUT", "/api/inspections/{}", Guard::LoginRequired, Tx::Write, update_inspection});
    t.push_back(
        {"DELETE", "/api/inspections/{}", Guard::LoginRequired, Tx::Write, delete_inspection});
    // The only route here that passes a body limit of its own, as it carries a whole file and not
    // a small JSON object.
    t.push_back({"POST", "/api/events/{}/documents", Guard::LoginRequired, Tx::Write,
                 upload_document, service::LARGE_BODY_LIMIT});
    t.push_back({"DELETE", "/api/documents/{}", Guard::LoginRequired, Tx::Write, delete_document});
    // Signed-in users only: serve_upload makes the guard's test itself (see there).
    t.push_back({"GET", "/uploads/{*}", Guard::LoginRequiredForFile, Tx::None, serve_upload});
}

}  // namespace hangrix::routes
