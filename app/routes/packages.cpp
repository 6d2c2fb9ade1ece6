// Task packages: a task's subtasks and packages, linking, creating a subtask in place, unlinking,
// and the packages of an aircraft.
#include <charconv>
#include <cmath>
#include <cstdint>

#include "app/models/database.hpp"
#include "app/models/package_queries.hpp"
#include "app/models/record_json.hpp"
#include "app/routes/routes.hpp"
#include "app/routes/tasks_common.hpp"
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

// Gives a pointer into the caller's map, so the map must outlive every use of the result. Null
// means the task names no aircraft or the map does not hold it.
const models::Aircraft* find_in(const std::map<std::int64_t, models::Aircraft>& aircraft,
                                const models::Int& id) {
    if (!id)
        return nullptr;
    auto it = aircraft.find(*id);
    return it == aircraft.end() ? nullptr : &it->second;
}

// Reads each id without a check, so the tasks must be stored rows that already carry one.
std::vector<std::int64_t> ids_of(const std::vector<models::ImportedTask>& tasks) {
    std::vector<std::int64_t> ids;
    ids.reserve(tasks.size());
    for (const auto& t : tasks)
        ids.push_back(*t.id);
    return ids;
}

// Task views of several tasks, each against its own aircraft, with its number of subtasks.
std::vector<json> task_views(models::Database& db, const std::vector<models::ImportedTask>& tasks,
                             rules::Date today) {
    // The aircraft and the subtask counts are fetched once for the whole list, not once per task.
    const auto aircraft = models::aircraft_of_tasks(db, tasks);
    const auto counts = models::child_counts(db, ids_of(tasks));
    std::vector<json> out;
    out.reserve(tasks.size());
    // The views keep the order and length of the input; get_task_children relies on that to match
    // view i with link i.
    for (const auto& t : tasks) {
        // A task missing from the counts has no subtasks, hence the 0 below.
        auto n = counts.find(*t.id);
        out.push_back(rules::_task_to_dict(t, find_in(aircraft, t.aircraft_id),
                                           n == counts.end() ? 0 : n->second, today));
    }
    return out;
}

// Lists a package's subtasks as full task views, each extended with two values of the link itself.
// The links are filtered first, so that links, tasks and views share one index.
Reply get_task_children(Context& ctx, const Request& req) {
    auto& db = ctx.database();
    const auto package = ctx.get_or_404<models::ImportedTask>(req.param(0));
    std::vector<models::LinkedTask> links;
    for (auto& l : models::package_children(db, *package.id))
        if (l.task)
            links.push_back(std::move(l));  // a link whose subtask is gone is skipped
    std::vector<models::ImportedTask> tasks;
    for (const auto& l : links)
        tasks.push_back(*l.task);
    auto views = task_views(db, tasks, ctx.today());
    json children = json::array();
    for (std::size_t i = 0; i < links.size(); ++i) {
        // The link's own id, not the subtask's: it is what DELETE /api/relationships/{} takes to
        // undo this link.
        views[i]["relationship_id"] = *links[i].link.id;
        views[i]["sort_order"] = models::field_json(links[i].link.sort_order);
        children.push_back(std::move(views[i]));
    }
    // Taken before the reply is built, because the array is moved away inside that expression.
    const auto count = children.size();
    return Reply::json({{"children", std::move(children)}, {"count", count}});
}

// The same links followed upwards: the packages that hold this task, in a short form. A link whose
// package is gone is skipped, and a task in no package gives an empty array.
Reply get_task_parents(Context& ctx, const Request& req) {
    auto& db = ctx.database();
    const auto task = ctx.get_or_404<models::ImportedTask>(req.param(0));
    json parents = json::array();
    for (const auto& l : models::task_parents(db, *task.id)) {
        if (!l.task)
            continue;
        using models::field_json;
        parents.push_back({{"id", field_json(l.task->id)},
                           {"task_no", field_json(l.task->task_no)},
                           {"description", field_json(l.task->description)},
                           {"ata_section", field_json(l.task->ata_section)},
                           {"relationship_id", *l.link.id}});
    }
    return Reply::json({{"parents", std::move(parents)}});
}

// `child_id` as a whole number: a JSON whole number or text holding one.
std::int64_t child_id_of(const json& v) {
    // Must come before the integer test, which also accepts unsigned values: 9223372036854775808
    // would pass there and wrap to a negative id.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t{INT64_MAX})
        throw HttpError(400, models::out_of_range("child_id"));
    if (v.is_number_integer())
        return v.get<std::int64_t>();
    // 5.0 is taken as 5, and 5.5 falls through to the last error. The bound 9e15 lies below 2^53,
    // where a double still holds every whole number exactly, so 1e16 is reported as out of range
    // although it is whole.
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9e15)
            return static_cast<std::int64_t>(d);
        if (d == std::trunc(d))
            throw HttpError(400, models::out_of_range("child_id"));
    }
    if (v.is_string()) {
        const std::string t = trim(v.get_ref<const std::string&>());
        // from_chars accepts a minus sign but no plus sign, so a leading plus is stepped over by
        // hand.
        const char* first = t.data() + (!t.empty() && t.front() == '+' ? 1 : 0);
        std::int64_t n = 0;
        auto [end, ec] = std::from_chars(first, t.data() + t.size(), n);
        // The whole text must be consumed: "12" gives 12, while "12a" stops at the letter and is
        // refused. Text too large for 64 bits also ends in the whole-number error, not the
        // out-of-range one.
        if (!t.empty() && ec == std::errc{} && end == t.data() + t.size())
            return n;
    }
    throw HttpError(400, "child_id must be a whole number");
}

// Both ways of adding a subtask end here. It does not look for an existing link: link_existing
// does so beforehand, and create_subtask passes a task that was only just inserted. The returned
// record carries its new id, which both callers put in their reply.
models::TaskRelationship link(models::Database& db, std::int64_t parent, std::int64_t child) {
    models::TaskRelationship rel;
    rel.parent_id = parent;
    rel.child_id = child;
    rel.sort_order = models::next_sort_order(db, parent);
    db.insert(rel);
    return rel;
}

// Checks in order that the subtask exists, that it is not the package itself (400) and that the
// pair is not linked yet (409); only then is a row written.
Reply link_existing(Context& ctx, const models::ImportedTask& package, const json& child_value) {
    auto& db = ctx.database();
    const auto child = ctx.get_or_404<models::ImportedTask>(child_id_of(child_value));
    if (*child.id == *package.id)
        throw HttpError(400, "A task cannot be its own subtask");
    if (models::link_exists(db, *package.id, *child.id))
        throw HttpError(409, "Already linked");
    const auto rel = link(db, *package.id, *child.id);
    return Reply::json({{"relationship_id", *rel.id}, {"child_id", *child.id}}, 201);
}

// assign_column hands back an error text instead of throwing; this turns it into a 400 reply.
void assign_or_400(models::ImportedTask& t, const std::string& key, const json& v) {
    if (auto err = models::assign_column(t, key, v))
        throw HttpError(400, *err);
}

// Builds the subtask in memory, then inserts and links it. The values that can be refused are all
// assigned before the insert, so a 400 for a bad field comes before anything is written.
Reply create_subtask(Context& ctx, const models::ImportedTask& package, const json& c) {
    if (!c.is_object())
        throw HttpError(400, "create must be an object");
    auto& db = ctx.database();
    models::ImportedTask sub;
    // Taken from the package, never from the request, so a subtask made here belongs to the same
    // aircraft as its package.
    sub.aircraft_id = package.aircraft_id;
    sub.task_no = trimmed_text(c, "task_no").value_or("SUB");
    sub.description = trimmed_text(c, "description").value_or("Subtask");
    // The package's section when none is given; empty text rather than absent.
    auto section = trimmed_text(c, "ata_section");
    sub.ata_section = section ? *section : trim(package.ata_section.value_or(""));
    sub.position = trimmed_text(c, "position");
    // Only a missing key gets the default. A key that is present, even with null, goes through
    // assign_column; is_mandatory below works the same way.
    if (auto it = c.find("task_type"); it == c.end())
        sub.task_type = "task";
    else
        assign_or_400(sub, "task_type", *it);
    sub.is_part = false;
    if (auto it = c.find("is_mandatory"); it == c.end())
        sub.is_mandatory = false;
    else
        assign_or_400(sub, "is_mandatory", *it);
    sub.time_source = trimmed_text(c, "time_source").value_or("airframe");
    // Keys the request leaves out stay absent in the record, which is not the same as 0.
    for (const char* key : {"interval_hrs", "interval_mos", "interval_ldg", "due_hrs", "due_ldg",
                            "last_done_hrs", "last_done_ldg"})
        if (auto it = c.find(key); it != c.end())
            assign_or_400(sub, key, *it);
    sub.last_done_date = lenient_date(c, "last_done_date");
    sub.due_date_est = lenient_date(c, "due_date_est");
    // The workcard prints these two as the procedure reference and the parts list.
    sub.part_number = trimmed_text(c, "amm_ref");
    sub.part_serial = trimmed_text(c, "parts_required");

    const auto aircraft =
        package.aircraft_id ? db.get<models::Aircraft>(*package.aircraft_id) : std::nullopt;
    // Points into the local optional above and stays null when the package has no aircraft or its
    // row is not found.
    const models::Aircraft* a = aircraft ? &*aircraft : nullptr;
    // Computed after the intervals, due values, dates and time source are set, since the rule
    // reads them from the record. Hours and cycles are those of the subtask's own time source,
    // whereas apply_common in parts.cpp uses the aircraft totals.
    sub.is_overdue =
        rules::is_task_overdue(sub, ctx.today(), rules::get_time_source_hrs(a, sub.time_source),
                               rules::get_time_source_cycles(a, sub.time_source));
    // The insert must come first, because the link needs the id it gives the subtask.
    db.insert(sub);
    const auto rel = link(db, *package.id, *sub.id);
    return Reply::json({{"relationship_id", *rel.id}, {"child_id", *sub.id}}, 201);
}

// The presence of a key decides, not its value: child_id wins when both are sent, and a null
// child_id is refused with 400 instead of falling back to create.
Reply add_task_child(Context& ctx, const Request& req) {
    const auto package = ctx.get_or_404<models::ImportedTask>(req.param(0));
    const json& body = object_or_empty(req);
    if (auto it = body.find("child_id"); it != body.end())
        return link_existing(ctx, package, *it);
    if (auto it = body.find("create"); it != body.end())
        return create_subtask(ctx, package, *it);
    throw HttpError(400, "Provide child_id or create object");
}

// Removes the link row alone; the package and the subtask both stay as tasks.
Reply remove_task_relationship(Context& ctx, const Request& req) {
    const auto rel = ctx.get_or_404<models::TaskRelationship>(req.param(0));
    ctx.database().remove<models::TaskRelationship>(*rel.id);
    return Reply::message("Unlinked");
}

// All the tasks belong to the one aircraft already loaded, so its address is passed directly and
// the lookup made by task_views is not needed.
Reply get_packages(Context& ctx, const Request& req) {
    auto& db = ctx.database();
    const auto aircraft = ctx.get_or_404<models::Aircraft>(req.param(0));
    const auto tasks = models::aircraft_packages(db, *aircraft.id);
    const auto counts = models::child_counts(db, ids_of(tasks));
    json packages = json::array();
    for (const auto& t : tasks) {
        auto n = counts.find(*t.id);
        packages.push_back(
            rules::_task_to_dict(t, &aircraft, n == counts.end() ? 0 : n->second, ctx.today()));
    }
    const auto count = packages.size();
    return Reply::json({{"packages", std::move(packages)}, {"count", count}});
}

}  // namespace

// Handlers that write are registered with Tx::Write, the others with Tx::Read. Each handler reads
// the single {} of its path as param(0): a task, a relationship or an aircraft id.
void add_package_routes(service::RouteTable& t) {
    t.push_back(
        {"GET", "/api/tasks/{}/children", Guard::LoginRequired, Tx::Read, get_task_children});
    t.push_back({"GET", "/api/tasks/{}/parents", Guard::LoginRequired, Tx::Read, get_task_parents});
    t.push_back(
        {"POST", "/api/tasks/{}/children", Guard::LoginRequired, Tx::Write, add_task_child});
    t.push_back({"DELETE", "/api/relationships/{}", Guard::LoginRequired, Tx::Write,
                 remove_task_relationship});
    t.push_back({"GET", "/api/aircraft/{}/packages", Guard::LoginRequired, Tx::Read, get_packages});
}

}  // namespace hangrix::routes
