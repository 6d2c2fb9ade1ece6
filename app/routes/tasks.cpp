// The task endpoints of one aircraft: the filtered list, one task, edit, delete, sign-off and its
// history.
#include <map>
#include <set>

#include "app/models/clock_reading_queries.hpp"
#include "app/models/database.hpp"
#include "app/models/record_json.hpp"
#include "app/models/task_queries.hpp"
#include "app/models/users.hpp"
#include "app/routes/airworthiness.hpp"
#include "app/routes/routes.hpp"
#include "app/routes/tasks_common.hpp"
#include "app/routes/tasks_json.hpp"
#include "app/rules/signoff.hpp"
#include "app/rules/status.hpp"
#include "app/rules/tasks.hpp"

namespace hangrix::routes {

using service::Context;
using service::Guard;
using service::HttpError;
using service::json;
using service::Reply;
using service::Request;
using service::Tx;
using namespace tasks_common;

namespace {

// Comparing an optional with a literal is false when the optional is empty, so a missing
// type_filter and an unknown one both end at None. The match is exact: "AD" is not "ad" and leaves
// the list unfiltered.
models::KindFilter kind_filter_of(const std::optional<std::string>& v) {
    if (v == "ad")
        return models::KindFilter::Ad;
    if (v == "sb")
        return models::KindFilter::Sb;
    if (v == "task")
        return models::KindFilter::Task;
    return models::KindFilter::None;
}

// The search of the task list: the lower-cased text in task number, description, part number
// or serial number.
bool matches_search(const models::ImportedTask& t, const std::string& q) {
    // An absent field is a miss. contains_lower expects q already in lower case, which the caller
    // sees to once for the whole list.
    auto has = [&](const models::Text& field) { return field && contains_lower(*field, q); };
    return has(t.task_no) || has(t.description) || has(t.part_number) || has(t.part_serial);
}

// Room taken per row of the task list answers: a little above a row with long texts.
constexpr std::size_t ROW_BYTES = 640;

// Writes the answer as text while the store hands over the rows, so no list of task records or
// JSON tree is built. Section, stored overdue flag, kind and parts narrow the store's query; the
// text search q is applied here, row by row.
Reply get_imported_tasks(Context& ctx, const Request& req) {
    auto& db = ctx.database();
    const auto aircraft = ctx.get_or_404<models::Aircraft>(req.param(0));
    models::TaskListFilter filter;
    // Only the exact value "1" switches a flag on; "true", an empty value or a missing key leaves
    // it off.
    filter.parts = req.query_value("parts") == "1";
    filter.section = req.query_value("section").value_or("");
    filter.stored_overdue = req.query_value("overdue") == "1";
    filter.kind = kind_filter_of(req.query_value("type_filter"));
    const std::string q = lower(req.query_value("q").value_or(""));

    // Without a filter in the store's query the rows hold every section already.
    const bool all_rows =
        filter.section.empty() && !filter.stored_overdue && filter.kind == models::KindFilter::None;
    // Read once, so that the whole list is judged against the same day even if midnight passes
    // while it is written.
    const auto today = ctx.today();
    std::set<std::string> seen;
    TaskKinds kinds;
    JsonText rows;
    rows.begin_array();
    // Room for every row up front: growing a text of megabytes copies it over and over. A
    // search keeps few rows.
    if (q.empty())
        rows.reserve(static_cast<std::size_t>(models::task_row_bound(db, aircraft.id)) * ROW_BYTES);
    models::list_aircraft_tasks(db, *aircraft.id, filter, [&](models::ImportedTask& t) {
        // Collected before the search test below, so the offered sections do not shrink to those
        // of the rows that match q.
        if (all_rows && t.ata_section && !t.ata_section->empty())
            seen.insert(*t.ata_section);
        if (q.empty() || matches_search(t, q))
            write_task_list_row(rows, t, today, aircraft.total_time, aircraft.total_landings,
                                kinds);
    });
    rows.end_array();
    // The set yields the names sorted and without duplicates. With a narrowed query the rows would
    // show only some sections, so they are asked for separately. The parts flag does not count as
    // narrowing here: it limits the rows and is passed to task_sections as well.
    const auto sections = all_rows ? std::vector<std::string>(seen.begin(), seen.end())
                                   : models::task_sections(db, *aircraft.id, filter.parts);

    // The keys before "tasks" go in front of the rows already written: no second copy of a
    // list of thousands of rows.
    JsonText head;
    // This object is left open on purpose: head stops right after the "tasks" key, and the closing
    // brace is appended by hand below. The body is thus
    // {"parts_only":false,"sections":["32"],"tasks": followed by the array in rows and then }. A
    // key added after "tasks" would have to go in before that brace.
    head.begin_object();
    head.key("parts_only");
    head.boolean(filter.parts);
    head.key("sections");
    head.begin_array();
    for (const auto& s : sections)
        head.string(s);
    head.end_array();
    head.key("tasks");
    Reply reply;
    reply.body = rows.take();
    reply.body.insert(0, head.take());
    reply.body += '}';
    return reply;
}

// Answers with the columns as stored: the remaining values and the overdue flag are not worked out
// again for today.
Reply get_task(Context& ctx, const Request& req) {
    const auto t = ctx.get_or_404<models::ImportedTask>(req.param(0));
    using models::field_json;
    return Reply::json({
        {"id", field_json(t.id)},
        {"aircraft_id", field_json(t.aircraft_id)},
        {"is_part", field_json(t.is_part)},
        {"task_type", field_json(t.task_type)},
        {"task_no", field_json(t.task_no)},
        {"description", field_json(t.description)},
        {"ata_section", field_json(t.ata_section)},
        {"position", field_json(t.position)},
        {"part_number", field_json(t.part_number)},
        {"part_serial", field_json(t.part_serial)},
        {"last_done_date", date_json(t.last_done_date, "last_done_date")},
        {"last_done_hrs", field_json(t.last_done_hrs)},
        {"last_done_ldg", field_json(t.last_done_ldg)},
        {"due_date_est", date_json(t.due_date_est, "due_date_est")},
        {"due_hrs", field_json(t.due_hrs)},
        {"due_ldg", field_json(t.due_ldg)},
        {"interval_hrs", field_json(t.interval_hrs)},
        {"interval_mos", field_json(t.interval_mos)},
        {"interval_ldg", field_json(t.interval_ldg)},
        {"remaining_hrs", field_json(t.remaining_hrs)},
        {"remaining_ldg", field_json(t.remaining_ldg)},
        {"is_overdue", field_json(t.is_overdue)},
    });
}

// assign_column returns a message when it refuses a value; that message becomes the text of the
// 400 answer.
void assign_or_400(models::ImportedTask& t, const std::string& key, const json& v) {
    if (auto err = models::assign_column(t, key, v))
        throw HttpError(400, *err);
}

// A partial edit: a key missing from the body keeps its stored value. Changes gather in the record
// in memory and are written by the single update at the end, so a value refused halfway leaves the
// stored row untouched.
Reply update_task(Context& ctx, const Request& req) {
    auto& db = ctx.database();
    auto task = ctx.get_or_404<models::ImportedTask>(req.param(0));
    const json& body = req.json_object();

    // Unlike the fields below, an unknown kind or a value that is not a string is passed over
    // without an error, and the old kind stays.
    if (auto it = body.find("task_type"); it != body.end() && it->is_string()) {
        const auto& kind = it->get_ref<const std::string&>();
        if (kind == "ad" || kind == "sb" || kind == "task" || kind == "part")
            task.task_type = kind;
    }
    for (const char* key :
         {"task_no", "description", "ata_section", "position", "part_number", "part_serial"}) {
        // Tested before reading, because a key left out must keep its value, while a key that is
        // present but yields no text is assigned null.
        if (!body.contains(key))
            continue;
        auto value = trimmed_text(body, key);
        assign_or_400(task, key, value ? json(*value) : json());
    }
    for (const char* key : {"interval_hrs", "interval_mos", "interval_yrs", "interval_ldg",
                            "due_hrs", "due_ldg", "last_done_hrs", "last_done_ldg"}) {
        // The JSON value is handed over unconverted, null included, so assign_column alone decides
        // what these number columns accept.
        if (auto it = body.find(key); it != body.end())
            assign_or_400(task, key, *it);
    }
    for (const char* key : {"last_done_date", "due_date_est"}) {
        auto it = body.find(key);
        if (it == body.end())
            continue;
        // An empty string means the same as null here. Text of blanks only is not empty, so it
        // goes on to assign_column like any other value.
        const bool blank =
            it->is_null() || (it->is_string() && it->get_ref<const std::string&>().empty());
        // A default-constructed json is null. It is static so that the reference below can bind to
        // an object that outlives the loop.
        static const json NONE;
        // Bound by reference: a conditional between *it and a temporary would copy the value.
        const json& value = blank ? NONE : *it;
        assign_or_400(task, key, value);
    }

    const auto aircraft =
        task.aircraft_id ? db.get<models::Aircraft>(*task.aircraft_id) : std::nullopt;
    // Null when the task names no aircraft or its row is gone. The pointer looks into the local
    // optional above, which must stay alive and unchanged while it is used.
    const models::Aircraft* a = aircraft ? &*aircraft : nullptr;
    // Worked out after all the assignments, since the flag depends on the due values, intervals
    // and dates that may just have changed, and before the update so that it is stored with them.
    task.is_overdue =
        rules::is_task_overdue(task, ctx.today(), rules::get_time_source_hrs(a, task.time_source),
                               rules::get_time_source_cycles(a, task.time_source));
    db.update(task);
    return Reply::message("Updated");
}

Reply delete_task(Context& ctx, const Request& req) {
    // The lookup comes first so that an unknown id ends in a 404 before anything is deleted.
    const auto task = ctx.get_or_404<models::ImportedTask>(req.param(0));
    models::delete_task_with_links(ctx.database(), *task.id);
    return Reply::message("Deleted");
}

// Clock readings sent along with a sign-off. Index 0 belongs to engine 1 and index 3 to engine 4;
// an empty optional means that the reading was not sent.
struct EngineClocks {
    models::Real hrs[4];
    models::Int cycles[4];
    models::Real apu_hrs;
    models::Int apu_cycles;
};

EngineClocks read_engine_clocks(const json& body) {
    EngineClocks c;
    for (int i = 0; i < 4; ++i) {
        // The index is shifted by one for the key names: i = 0 reads "eng1_hrs" and "eng1_cycles",
        // i = 3 reads "eng4_hrs" and "eng4_cycles".
        const std::string n = "eng" + std::to_string(i + 1);
        c.hrs[i] = optional_number(body, n + "_hrs");
        c.cycles[i] = optional_whole(body, n + "_cycles");
    }
    c.apu_hrs = optional_number(body, "apu_hrs");
    c.apu_cycles = optional_whole(body, "apu_cycles");
    return c;
}

// Zero is a value and is written; only an absent value leaves the clock alone.
template <class T>
void move_clock(std::optional<T>& clock, const std::optional<T>& value) {
    if (value)
        clock = value;
}

// Readings replace the clocks and are not added to them: 1200.5 sent for a clock standing at
// 1190.0 leaves 1200.5. The hours and landings of the sign-off itself become the airframe totals.
void move_aircraft_clocks(models::Aircraft& a, const models::Real& hrs, const models::Int& ldg,
                          const EngineClocks& c) {
    move_clock(a.total_time, hrs);
    move_clock(a.total_landings, ldg);
    move_clock(a.eng1_total_time, c.hrs[0]);
    move_clock(a.eng1_cycles, c.cycles[0]);
    move_clock(a.eng2_total_time, c.hrs[1]);
    move_clock(a.eng2_cycles, c.cycles[1]);
    move_clock(a.eng3_total_time, c.hrs[2]);
    move_clock(a.eng3_cycles, c.cycles[2]);
    move_clock(a.eng4_total_time, c.hrs[3]);
    move_clock(a.eng4_cycles, c.cycles[3]);
    move_clock(a.apu_total_time, c.apu_hrs);
    move_clock(a.apu_cycles, c.apu_cycles);
}

// The order of steps matters. The whole body is read and the date checked before the first insert.
// The sign-off row comes next, because later steps refer to its id. The aircraft clocks move
// before the task and its inspections are recalculated, so those see the new readings. The event
// follows, and the linked record comes last since it needs the ids of both rows.
Reply signoff_task(Context& ctx, const Request& req) {
    auto& db = ctx.database();
    auto task = ctx.get_or_404<models::ImportedTask>(req.param(0));

    const json& body = req.json_object();
    const auto date_text = untrimmed_text(body, "sign_off_date");
    const models::Real hrs = optional_number(body, "sign_off_hrs");
    const models::Int ldg = optional_whole(body, "sign_off_ldg");
    const auto signed_off_by = trimmed_text(body, "signed_off_by");
    const auto notes = trimmed_text(body, "notes");
    const EngineClocks clocks = read_engine_clocks(body);
    const auto event_type = untrimmed_text(body, "event_type");
    const auto event_description = untrimmed_text(body, "description");

    if (!date_text)
        throw HttpError(400, "sign_off_date is required");
    const auto date = rules::parse_date(*date_text);
    if (!date)
        throw HttpError(400, "sign_off_date must be a date in the form YYYY-MM-DD");
    const auto today = ctx.today();
    refuse_future_completion("sign_off_date", *date, today);
    // Written from the parsed date and not from the text sent, so the sign-off, the clock change
    // and the event all carry the same form.
    const std::string date_stored = rules::format_date(*date);
    // One stamp for both the sign-off and the event, which therefore show the same creation time.
    const std::string now = utc_stamp(ctx.now);

    models::TaskSignoff signoff;
    signoff.task_id = task.id;
    signoff.aircraft_id = task.aircraft_id;
    signoff.signed_off_by = signed_off_by;
    signoff.sign_off_date = date_stored;
    signoff.sign_off_hrs = hrs;
    signoff.sign_off_ldg = ldg;
    signoff.notes = notes;
    // The user is dereferenced without a test; this relies on the LoginRequired guard given to the
    // route in add_task_routes.
    signoff.created_by = ctx.user->id;
    signoff.created_at = now;
    // The insert must come before anything that reads signoff.id: the clock change, the linked
    // record and the answer.
    db.insert(signoff);

    // A task without an aircraft, or whose aircraft no longer exists, can still be signed off;
    // only the clock steps are skipped.
    auto aircraft = task.aircraft_id ? db.get<models::Aircraft>(*task.aircraft_id) : std::nullopt;
    if (aircraft) {
        // A full copy, taken before the clocks move, because record_clock_change is given both the
        // old and the new state.
        const auto before = *aircraft;
        move_aircraft_clocks(*aircraft, hrs, ldg, clocks);
        db.update(*aircraft);
        models::record_clock_change(db, before, *aircraft, date_stored, "signoff", signoff.id);
    }
    // Points at the aircraft after its clocks have moved, so the rules below work from the
    // readings of this sign-off.
    const models::Aircraft* a = aircraft ? &*aircraft : nullptr;

    const rules::Signoff work{*date, hrs, ldg};
    // Changes the task in place. It has to run before the update below, and the answer at the end
    // reads its results from the same record.
    rules::_apply_signoff_to_task(task, work, a, today);
    db.update(task);

    if (task.aircraft_id) {
        // Only the matching inspections are read into records; the sign-off changes no other.
        const rules::EventTypeMatcher matcher(task.description.value_or(""));
        // The matcher is built once from the task's description and then asked about each
        // inspection type. An absent description or type is treated as empty text.
        auto inspections = models::aircraft_inspections_where(
            db, *task.aircraft_id,
            [&](const models::Text& type) { return matcher.matches(type.value_or("")); });
        // The rule edits the inspections in place and returns indexes into them. This copy keeps
        // the old values at the same indexes, which the comparison below depends on.
        const auto stored = inspections;
        // A matching inspection the sign-off leaves as it was is not written again.
        for (std::size_t i : rules::_apply_signoff_to_inspection(
                 inspections, a, task.description.value_or(""), work, today))
            if (!models::same_values(inspections[i], stored[i]))
                db.update(inspections[i]);
    }

    models::MaintenanceEvent event;
    event.aircraft_id = task.aircraft_id;
    event.event_type = event_type.value_or("Scheduled Inspection");
    // A description in the body wins; otherwise the text is put together from the task. Number
    // "32-10" with description "Gear check" gives "Task 32-10 — Gear check", and missing parts
    // become empty text.
    event.description = event_description.value_or("Task " + task.task_no.value_or("") +
                                                   " \u2014 " + task.description.value_or(""));
    event.performed_by = signed_off_by;
    event.airframe_time = hrs;
    event.date_performed = date_stored;
    event.notes = notes;
    // Stored as the text of a JSON array even for a single task: id 17 becomes "[17]".
    event.linked_task_ids = json::array({*task.id}).dump();
    event.created_by = ctx.user->id;
    event.created_at = now;
    db.insert(event);
    comply_linked_record(db, task, a, *date, hrs, ldg, signoff.id, event.id);

    using models::field_json;
    // The task values are those left by the rules above, not the ones the client had before the
    // sign-off.
    return Reply::json({
        {"signoff_id", *signoff.id},
        {"event_id", *event.id},
        {"task",
         {
             {"id", field_json(task.id)},
             {"last_done_date", date_json(task.last_done_date, "last_done_date")},
             {"last_done_hrs", field_json(task.last_done_hrs)},
             {"last_done_ldg", field_json(task.last_done_ldg)},
             {"due_date_est", date_json(task.due_date_est, "due_date_est")},
             {"due_hrs", field_json(task.due_hrs)},
             {"due_ldg", field_json(task.due_ldg)},
             {"remaining_hrs", field_json(task.remaining_hrs)},
             {"remaining_ldg", field_json(task.remaining_ldg)},
             {"is_overdue", field_json(task.is_overdue)},
         }},
    });
}

Reply get_signoffs(Context& ctx, const Request& req) {
    auto& db = ctx.database();
    const auto task = ctx.get_or_404<models::ImportedTask>(req.param(0));
    const auto signoffs = models::task_signoffs(db, *task.id);
    std::map<std::int64_t, std::string> names;
    // The user names are loaded in one go and looked up per row, instead of one query for each
    // sign-off. A task that was never signed off skips the load.
    if (!signoffs.empty())
        for (auto& u : models::list_users(db))
            if (u.id)
                names[*u.id] = u.username.value_or("?");

    using models::field_json;
    json out = json::array();
    for (const auto& s : signoffs) {
        // A sign-off without a creator, or whose creator is not in the user list, takes the end
        // iterator and shows "?". A user without a name shows the same.
        auto name = s.created_by ? names.find(*s.created_by) : names.end();
        out.push_back({
            {"id", field_json(s.id)},
            {"signed_off_by", field_json(s.signed_off_by)},
            {"sign_off_date", date_json(s.sign_off_date, "sign_off_date")},
            {"sign_off_hrs", field_json(s.sign_off_hrs)},
            {"sign_off_ldg", field_json(s.sign_off_ldg)},
            {"notes", field_json(s.notes)},
            {"created_at", stamp_json(s.created_at)},
            {"created_by_username", name == names.end() ? std::string("?") : name->second},
        });
    }
    return Reply::json(out);
}

}  // namespace

// The {} in a path reaches the handler as req.param(0): an aircraft id for the list, a task id for
// the others. Handlers that change rows need Tx::Write, those that only read use Tx::Read. A
// handler that starts to write must have its entry here changed too.
void add_task_routes(service::RouteTable& t) {
    t.push_back({"GET", "/api/aircraft/{}/imported-tasks", Guard::LoginRequired, Tx::Read,
                 get_imported_tasks, service::SMALL_BODY_LIMIT, service::Cache::Versioned});
    t.push_back({"GET", "/api/tasks/{}", Guard::LoginRequired, Tx::Read, get_task});
    t.push_back({"PUT", "/api/tasks/{}", Guard::LoginRequired, Tx::Write, update_task});
    t.push_back({"DELETE", "/api/tasks/{}", Guard::LoginRequired, Tx::Write, delete_task});
    t.push_back({"POST", "/api/tasks/{}/signoff", Guard::LoginRequired, Tx::Write, signoff_task});
    t.push_back({"GET", "/api/tasks/{}/signoffs", Guard::LoginRequired, Tx::Read, get_signoffs});
}

}  // namespace hangrix::routes
