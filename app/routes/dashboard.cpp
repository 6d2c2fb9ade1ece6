// The fleet-wide views: dashboard counters and recent events, the fleet task list with its
// due-soon classification, and the global search. Each reads its tables once and looks aircraft
// up in a map built once per request.
#include <cmath>
#include <limits>

#include "app/models/aircraft_queries.hpp"
#include "app/models/dashboard_queries.hpp"
#include "app/models/database.hpp"
#include "app/models/record_json.hpp"
#include "app/models/task_queries.hpp"
#include "app/routes/routes.hpp"
#include "app/routes/tasks_common.hpp"
#include "app/routes/tasks_fleet.hpp"
#include "app/routes/tasks_json.hpp"
#include "app/rules/status.hpp"
#include "app/rules/tasks.hpp"
#include "app/rules/text.hpp"
#include "base/text.hpp"

namespace hangrix::routes {

using service::Context;
using service::Guard;
using service::json;
using service::Reply;
using service::Request;
using service::Tx;
using namespace tasks_common;

namespace {

using AircraftMap = std::map<std::int64_t, models::Aircraft>;

const models::Aircraft* find_aircraft(const AircraftMap& aircraft, const models::Int& id) {
    if (!id)
        return nullptr;
    auto it = aircraft.find(*id);
    return it == aircraft.end() ? nullptr : &it->second;
}

std::string_view tail_of(const models::Aircraft* a) {
    return a && a->tail_number ? std::string_view(*a->tail_number) : std::string_view("?");
}

Reply dashboard(Context& ctx, const Request&) {
    auto& db = ctx.database();
    const auto aircraft = models::aircraft_by_id(db);
    const auto today = ctx.today();
    std::int64_t overdue = 0, due_soon = 0;
    // Each inspection against its own aircraft's clock of its time source; only the columns the
    // status reads, one inspection at a time.
    models::each_inspection_driver(db, [&](const models::Inspection& i) {
        const auto status =
            rules::inspection_status(i, find_aircraft(aircraft, i.aircraft_id), today);
        if (status == rules::DueStatus::Overdue)
            ++overdue;
        if (status == rules::DueStatus::DueSoon)
            ++due_soon;
    });
    json recent = json::array();
    for (const auto& e : models::recent_events(db, 5)) {
        recent.push_back(
            {{"id", models::field_json(e.id)},
             {"aircraft_id", models::field_json(e.aircraft_id)},
             {"tail_number", std::string(tail_of(find_aircraft(aircraft, e.aircraft_id)))},
             {"event_type", models::field_json(e.event_type)},
             {"date_performed", date_json(e.date_performed, "date_performed")}});
    }
    return Reply::json({{"total_aircraft", models::count_aircraft(db)},
                        {"total_events", models::count_events(db)},
                        {"overdue_inspections", overdue},
                        {"due_soon_inspections", due_soon},
                        {"recent_events", std::move(recent)}});
}

// A paging parameter: a whole number of 0 or more, or absent.
std::optional<std::int64_t> page_value(const Request& req, const std::string& name) {
    const auto v = query_int(req, name);
    if (v && *v < 0)
        throw service::HttpError(400, name + " must be a whole number of 0 or more");
    return v;
}

// A fleet task row's JSON text at most, about.
constexpr std::int64_t ROW_BYTES = 560;

// One reading of the fleet task list: its filters, paging and the aircraft of its rows.
struct FleetTaskRows {
    DueSoonWindows windows;
    std::string status;
    std::optional<std::int64_t> only_aircraft;
    std::optional<std::int64_t> limit;
    std::int64_t offset = 0;
    AircraftMap aircraft;
    rules::Date today;

    // The rows as a JSON array into `out`; `page_full` is called whenever a page of rows is
    // written.
    void write(models::Database& db, JsonText& out, models::FunctionRef<void()> page_full) const {
        out.begin_array();
        // Without a filter the store pages the rows itself; with one, the page is counted among
        // the rows that pass and the store stops once it is full.
        const bool filtered = !status.empty() || only_aircraft.has_value();
        std::int64_t skipped = 0, written = 0;
        struct PageFull {};
        const auto row = [&](const models::ImportedTask& t) {
            const models::Aircraft* a = find_aircraft(aircraft, t.aircraft_id);
            const FleetStatus s = fleet_status(t, a, today, windows);
            const std::string_view word = rules::status_word(s.status);
            if (!status.empty() && status != word)
                return;
            if (filtered && skipped < offset) {
                ++skipped;
                return;
            }
            if (filtered && limit && written >= *limit)
                throw PageFull{};
            ++written;
            out.begin_object();
            out.field("aircraft_id", t.aircraft_id);
            write_task_schedule(out, t);
            out.field("interval_yrs", t.interval_yrs);
            out.key("is_overdue");
            out.boolean(s.overdue);
            out.key("item_status");
            out.string(word);
            write_task_last_done(out, t);
            write_task_remaining(out, t);
            out.key("tail_number");
            out.string(tail_of(a));
            out.field("task_no", t.task_no);
            out.end_object();
            if (out.text().size() >= ROWS_PAGE_BYTES)
                page_full();
        };
        try {
            if (only_aircraft)
                models::fleet_tasks_of_aircraft(db, *only_aircraft, row);
            else if (filtered)
                models::fleet_tasks(db, row);
            else
                models::fleet_tasks(db, limit, offset, row);
        } catch (const PageFull&) {
        }
        out.end_array();
    }

    static constexpr std::size_t ROWS_PAGE_BYTES = 64 * 1024;
};

Reply fleet_tasks(Context& ctx, const Request& req) {
    auto rows = std::make_shared<FleetTaskRows>();
    rows->windows.days = query_int(req, "soon_days").value_or(rows->windows.days);
    rows->windows.hours = query_real(req, "soon_hrs").value_or(rows->windows.hours);
    rows->windows.landings = query_int(req, "soon_ldg").value_or(rows->windows.landings);
    rows->status = req.query_value("status").value_or("");
    rows->only_aircraft = query_int(req, "aircraft_id");
    // Optional paging: rows from `offset` on (0 when absent), at most `limit` of them.
    rows->limit = page_value(req, "limit");
    rows->offset = page_value(req, "offset").value_or(0);

    auto& db = ctx.database();
    rows->aircraft = models::aircraft_by_id(db);
    rows->today = ctx.today();
    // Room for every row: growing a text of megabytes copies it over and over.
    const auto bound = static_cast<std::size_t>(
        std::min(models::task_row_bound(db, rows->only_aircraft),
                 rows->limit.value_or(std::numeric_limits<std::int64_t>::max())) *
        ROW_BYTES);
    if (!rows->limit) {
        // The whole list may run to hundreds of megabytes: it goes out a page at a time, read in
        // this request's transaction.
        Reply r;
        r.stream_bytes = bound;
        r.stream = [rows, &db](service::BodyWriter& to) {
            JsonText out;
            out.reserve(FleetTaskRows::ROWS_PAGE_BYTES + 4096);
            rows->write(db, out, [&] { out.hand_over(to); });
            out.hand_over(to);
        };
        return r;
    }
    JsonText out;
    out.reserve(bound);
    rows->write(db, out, [] {});
    return out.reply();
}

// Containment of the search text in the lower-cased field; an absent field counts as empty.
bool holds(const models::Text& field, const std::string& q) {
    return field && contains_lower(*field, q);
}

void inspection_row(JsonText& out, const models::Inspection& i, const models::Aircraft* a) {
    out.begin_object();
    out.field("aircraft_id", i.aircraft_id);
    out.field("description", i.description);
    out.key("due_date");
    out.date(i.due_date, "due_date");
    out.field("due_hours", i.due_hours);
    out.field("id", i.id);
    out.field("inspection_type", i.inspection_type);
    out.field("interval_days", i.interval_days);
    out.field("interval_hours", i.interval_hours);
    out.key("last_completed_date");
    out.date(i.last_completed_date, "last_completed_date");
    out.field("status", i.status);  // the stored snapshot
    out.key("tail_number");
    out.string(tail_of(a));
    out.end_object();
}

void task_row(JsonText& out, const models::ImportedTask& t, const models::Aircraft* a,
              rules::Date today) {
    const bool overdue = rules::is_task_overdue(t, today, a ? a->total_time : models::Real{},
                                                a ? a->total_landings : models::Int{});
    out.begin_object();
    out.field("aircraft_id", t.aircraft_id);
    out.field("ata_section", t.ata_section);
    out.field("description", t.description);
    out.key("due_date");
    out.date(t.due_date_est, "due_date_est");
    out.field("due_hours", t.due_hrs);
    out.field("id", t.id);
    out.field("inspection_type", t.task_no);
    out.key("interval_days");
    // Months as days; a stored interval too long for that has no day count.
    const auto days = t.interval_mos && *t.interval_mos != 0
                          ? models::truncated_whole(static_cast<double>(*t.interval_mos) * 30.44)
                          : std::nullopt;
    if (days)
        out.integer(*days);
    else
        out.null();
    out.field("interval_hours", t.interval_hrs);
    out.key("is_task");
    out.boolean(true);
    out.key("last_completed_date");
    out.date(t.last_done_date, "last_done_date");
    out.key("status");
    out.string(overdue ? "overdue" : "current");
    out.key("tail_number");
    out.string(tail_of(a));
    out.field("task_id", t.id);
    out.end_object();
}

void part_row(JsonText& out, const models::ImportedTask& t, const models::Aircraft* a) {
    out.begin_object();
    out.field("aircraft_id", t.aircraft_id);
    out.field("ata_section", t.ata_section);
    out.field("description", t.description);
    out.field("id", t.id);
    out.field("part_number", t.part_number);
    out.field("part_serial", t.part_serial);
    out.field("position", t.position);
    out.key("tail_number");
    out.string(tail_of(a));
    out.field("task_no", t.task_no);
    out.end_object();
}

// Tail number, make, model, or make and model together ("cessna 172").
bool aircraft_matches(const models::Aircraft& a, const std::string& q) {
    if (holds(a.tail_number, q) || holds(a.make, q) || holds(a.model, q))
        return true;
    return a.make && a.model && contains_lower(*a.make + " " + *a.model, q);
}

void aircraft_row(JsonText& out, const models::Aircraft& a) {
    out.begin_object();
    out.field("id", a.id);
    out.field("make", a.make);
    out.field("model", a.model);
    out.field("serial_number", a.serial_number);
    out.field("tail_number", a.tail_number);
    out.field("year", a.year);
    out.end_object();
}

Reply global_search(Context& ctx, const Request& req) {
    const std::string q = lower(trim(req.query_value("q").value_or("")));
    const std::string type = req.query_value("type").value_or("all");
    const bool inspections = type == "all" || type == "inspections";
    const bool parts = type == "all" || type == "parts";
    const bool planes = type == "all" || type == "aircraft";

    std::size_t total = 0;
    JsonText out;
    out.begin_object();
    // Fewer than two characters is no search (counted in code points).
    const bool searching = base::code_point_count(q) >= 2;
    auto& db = ctx.database();
    const auto aircraft = searching ? models::aircraft_by_id(db) : AircraftMap{};
    // Only rows that may hold the text leave the store; holds() decides.
    const auto pattern = searching ? like_pattern_holding(q) : std::nullopt;
    const auto today = ctx.today();
    out.key("aircraft");
    out.begin_array();
    if (searching && planes) {
        for (const auto& [id, a] : aircraft) {
            if (!aircraft_matches(a, q))
                continue;
            aircraft_row(out, a);
            ++total;
        }
    }
    out.end_array();
    out.key("inspections");
    out.begin_array();
    if (searching && inspections) {
        for (const auto& i :
             pattern ? models::inspections_like(db, *pattern) : models::all_inspections(db)) {
            if (!holds(i.inspection_type, q) && !holds(i.description, q) && !holds(i.notes, q))
                continue;
            inspection_row(out, i, find_aircraft(aircraft, i.aircraft_id));
            ++total;
        }
    }
    // Tasks and parts in one read, in the store's order; the part rows wait in their own text
    // until the task rows are written.
    JsonText part_rows;
    part_rows.begin_array();
    if (searching && (inspections || parts)) {
        auto each = [&](const models::ImportedTask& t) {
            const bool part = t.is_part.value_or(false);
            if (!part && inspections &&
                (holds(t.task_no, q) || holds(t.description, q) || holds(t.ata_section, q))) {
                task_row(out, t, find_aircraft(aircraft, t.aircraft_id), today);
                ++total;
            }
            if (part && parts &&
                (holds(t.task_no, q) || holds(t.description, q) || holds(t.part_number, q) ||
                 holds(t.part_serial, q) || holds(t.ata_section, q) || holds(t.position, q))) {
                part_row(part_rows, t, find_aircraft(aircraft, t.aircraft_id));
                ++total;
            }
        };
        if (pattern)
            models::tasks_like(db, *pattern, each);
        else
            models::every_task(db, each);
    }
    part_rows.end_array();
    out.end_array();
    out.key("parts");
    out.raw(part_rows.text());
    out.key("total");
    out.integer(static_cast<std::int64_t>(total));
    out.end_object();
    return out.reply();
}

}  // namespace

void add_dashboard_routes(service::RouteTable& t) {
    t.push_back({"GET", "/api/dashboard", Guard::LoginRequired, Tx::Read, dashboard,
                 service::SMALL_BODY_LIMIT, service::Cache::Versioned});
    t.push_back({"GET", "/api/fleet/tasks", Guard::LoginRequired, Tx::Read, fleet_tasks,
                 service::SMALL_BODY_LIMIT, service::Cache::Versioned});
    t.push_back({"GET", "/api/search", Guard::LoginRequired, Tx::Read, global_search,
                 service::SMALL_BODY_LIMIT, service::Cache::Versioned});
}

}  // namespace hangrix::routes
