// The forecast: utilisation per aircraft, the items projected within a window for one aircraft
// and for the fleet, and a planned visit turned into a package.
#include <algorithm>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <type_traits>

#include "app/models/airworthiness_records.hpp"
#include "app/models/clock_reading_queries.hpp"
#include "app/models/database.hpp"
#include "app/models/package_queries.hpp"
#include "app/routes/forecast_common.hpp"
#include "app/routes/reports_formats.hpp"
#include "app/routes/request_values.hpp"
#include "app/routes/routes.hpp"
#include "app/routes/tasks_json.hpp"
#include "app/service/errors.hpp"
#include "base/text.hpp"
#include "reports/forecast_due_list.hpp"

namespace hangrix::routes {

using service::Context;
using service::Guard;
using service::HttpError;
using service::json;
using service::Reply;
using service::Request;
using service::Tx;

namespace {

// Falls back to "?" both when the aircraft is not in the fleet and when it has no tail number, so
// the callers can write the result without a check of their own.
std::string tail_of(const forecast::Fleet& fleet, std::int64_t id) {
    auto it = fleet.aircraft.find(id);
    return it != fleet.aircraft.end() && it->second.tail_number ? *it->second.tail_number : "?";
}

// A fleet's window holds an item for nearly every task: its answer comes a page at a time.
constexpr std::int64_t FLEET_PAGE = 500;
// Also the default limit for a single aircraft, whose forecast therefore comes whole unless it
// holds more than 100000 items.
constexpr std::int64_t MAX_PAGE = 100000;

// Builds the answer of both forecast routes; an empty `aircraft_id` means the whole fleet. The
// writer puts keys out in the order of these statements, so the statements themselves follow the
// alphabetical order of the keys. A new key has to be placed by its name: "tail_number", for one,
// sits between "offset" and "today" and needs its own test of `aircraft_id` there.
Reply forecast_answer(Context& ctx, const Request& req, std::optional<std::int64_t> aircraft_id) {
    const std::int64_t days = forecast::days_of(req);
    // A single aircraft and the fleet differ in their default alone; a limit in the query is held
    // to the same range for both.
    const auto limit = query_int(req, "limit").value_or(aircraft_id ? MAX_PAGE : FLEET_PAGE);
    if (limit < 1 || limit > MAX_PAGE)
        throw HttpError(400, "limit must be a whole number from 1 to 100000");
    // An offset past the end is not an error: the page comes back empty, while the counts, the
    // total and the weekly figures still describe the whole window.
    const auto offset = query_int(req, "offset").value_or(0);
    if (offset < 0)
        throw HttpError(400, "offset must be a whole number of at least 0");
    auto& db = ctx.database();
    // Taken once and passed on, so that the rates, the projections and the week starts below refer
    // to the same day.
    const auto today = ctx.today();
    const auto fleet = forecast::load_fleet(db, aircraft_id, today);
    // The database path lets the listing open more connections for a fleet's tasks; for one
    // aircraft it goes unused.
    const auto listing = forecast::forecast_listing(db, fleet.clocks, aircraft_id, today, days,
                                                    offset, limit, ctx.config.database);
    JsonText out;
    // A rough size that saves regrowing the buffer. 500 items of 20 aircraft reserve 350000 + 1600
    // + 4096 = 355696 bytes. A low guess costs time but not correctness.
    out.reserve(listing.items.size() * 700 + listing.counts.size() * 80 + 4096);
    out.begin_object();
    if (aircraft_id) {
        out.key("aircraft_id");
        out.integer(*aircraft_id);
    }
    out.key("counts");
    out.begin_object();
    {
        // Keys in text order, as the other answers sort them.
        std::map<std::string, std::array<std::int64_t, 3>> by_text;
        // The listing's counts are keyed by number, and text sorts differently: "10" comes before
        // "2". Going through this map gives the order in which a JSON object with text keys would
        // be sorted.
        for (const auto& [id, n] : listing.counts)
            by_text.emplace(std::to_string(id), n);
        // The three slots are indexed by the numeric value of the due status, as forecast_listing
        // fills them: current, due soon, overdue. A change in the order of that enum would
        // mislabel the counts here.
        for (const auto& [id, n] : by_text) {
            out.key(id);
            out.begin_object();
            out.key("current");
            out.integer(n[0]);
            out.key("due_soon");
            out.integer(n[1]);
            out.key("overdue");
            out.integer(n[2]);
            out.end_object();
        }
    }
    out.end_object();
    out.key("days");
    out.integer(days);
    out.key("items");
    out.begin_array();
    for (const auto& item : listing.items)
        forecast::write_item(out, item, tail_of(fleet, item.aircraft_id));
    out.end_array();
    out.key("limit");
    out.integer(limit);
    out.key("offset");
    out.integer(offset);
    if (aircraft_id) {
        out.key("tail_number");
        out.string(tail_of(fleet, *aircraft_id));
    }
    out.key("today");
    out.string(rules::format_date(today));
    out.key("total");
    out.integer(listing.total);
    out.key("utilisation");
    if (aircraft_id) {
        // at() finds its entry because aircraft_forecast has already answered 404 for an unknown
        // aircraft, and load_fleet makes clocks for the aircraft it reads. The object is
        // serialised separately and put into the output as it stands.
        out.raw(service::dump_json(forecast::utilisation_json(fleet.clocks.at(*aircraft_id))));
    } else {
        // The fleet's answer carries a short form per aircraft, without the rates of the single
        // clocks. "planned" tells whether a plan is stored, so it is true even for a plan whose
        // values are null.
        json all = json::object();
        for (const auto& [id, c] : fleet.clocks) {
            json u = forecast::utilisation_json(c);
            all[std::to_string(id)] = {{"tail_number", tail_of(fleet, id)},
                                       {"hours_per_day", u["hours_per_day"]},
                                       {"landings_per_day", u["landings_per_day"]},
                                       {"has_utilisation", u["has_utilisation"]},
                                       {"planned", !u["planned"].is_null()}};
        }
        out.raw(service::dump_json(all));
    }
    out.key("weekly");
    out.begin_array();
    // The second index is the numeric value of the driver. Slot 0 is not written, since
    // forecast_listing counts no calendar-driven task here. A window of 30 days gives 30 / 7 + 1 =
    // 5 rows, starting 0, 7, 14, 21 and 28 days from today; a week without tasks is still written,
    // with zeros.
    for (std::size_t w = 0; w < listing.weekly.size(); ++w) {
        out.begin_object();
        out.key("hours");
        out.integer(listing.weekly[w][1]);
        out.key("landings");
        out.integer(listing.weekly[w][2]);
        out.key("start");
        out.string(rules::format_date(rules::add_days(today, static_cast<std::int64_t>(w) * 7)));
        out.end_object();
    }
    out.end_array();
    out.end_object();
    return out.reply();
}

// The lookup comes first so that an unknown id ends in a 404; forecast_answer relies on the
// aircraft being there.
Reply aircraft_forecast(Context& ctx, const Request& req) {
    const auto a = ctx.get_or_404<models::Aircraft>(req.param(0));
    return forecast_answer(ctx, req, *a.id);
}

// No aircraft id selects the smaller default page and the per-aircraft form of the utilisation.
Reply fleet_forecast(Context& ctx, const Request& req) {
    return forecast_answer(ctx, req, std::nullopt);
}

// One clock reading as JSON, with a key for each clock. A clock the reading does not give is null,
// which keeps it apart from a clock that stood at 0.
json reading_json(const models::ClockReading& r) {
    json o = json::object();
    o["id"] = r.id;
    o["reading_date"] = r.reading_date;
    o["source"] = r.source;
    o["source_id"] = r.source_id ? json(*r.source_id) : json();
    for (std::size_t i = 0; i < models::CLOCK_COUNT; ++i) {
        const auto& v = r.values[i];
        // Values are held as floating point for both sorts of clock. Hours keep their fraction;
        // landings and cycles are cast to whole numbers, so 1200.0 is written as 1200.
        const bool hours = models::clock_counts_hours(static_cast<models::Clock>(i));
        o[models::clock_column(static_cast<models::Clock>(i))] =
            !v      ? json()
            : hours ? json(*v)
                    : json(static_cast<std::int64_t>(*v));
    }
    return o;
}

// The rates and the list of readings come from different queries: load_fleet measures the rates
// from readings inside the utilisation window, while the list is asked for by count. A reading may
// thus be listed without having had a part in the rate.
Reply get_utilisation(Context& ctx, const Request& req) {
    auto& db = ctx.database();
    const auto a = ctx.get_or_404<models::Aircraft>(req.param(0));
    const auto fleet = forecast::load_fleet(db, *a.id, ctx.today());
    json out = forecast::utilisation_json(fleet.clocks.at(*a.id));
    json readings = json::array();
    for (const auto& r : models::latest_clock_readings(db, *a.id, 50))
        readings.push_back(reading_json(r));
    out["readings"] = std::move(readings);
    out["aircraft_id"] = *a.id;
    return Reply::json(out);
}

// A missing key and an explicit null both mean "no planned value". The type is tested first
// because get<double>() throws on text or an object. The upper bound is 24 * 60 = 1440, which
// suits landings and cycles; the callers narrow it for hours.
std::optional<double> rate_in(const json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null())
        return std::nullopt;
    if (!it->is_number() || !std::isfinite(it->get<double>()) || it->get<double>() < 0 ||
        it->get<double>() > 24 * 60)
        throw HttpError(400, std::string(key) + " must be a number from 0 to 1440, or null");
    return it->get<double>();
}

// The plan is built afresh from the body, not merged with the stored one: a key left out is passed
// to the store as no value, just like null. A client that wants to change one rate has to send the
// others again.
Reply put_utilisation(Context& ctx, const Request& req) {
    const auto a = ctx.get_or_404<models::Aircraft>(req.param(0));
    const json& body = req.json_object();
    models::PlannedUtilisation p;
    p.aircraft_id = *a.id;
    p.hours_per_day = rate_in(body, "hours_per_day");
    // rate_in lets up to 1440 through, so 30 hours a day would pass it and is refused here.
    if (p.hours_per_day && *p.hours_per_day > 24)
        throw HttpError(400, "hours_per_day must be a number from 0 to 24, or null");
    p.landings_per_day = rate_in(body, "landings_per_day");
    p.apu_hours_per_day = rate_in(body, "apu_hours_per_day");
    if (p.apu_hours_per_day && *p.apu_hours_per_day > 24)
        throw HttpError(400, "apu_hours_per_day must be a number from 0 to 24, or null");
    p.apu_cycles_per_day = rate_in(body, "apu_cycles_per_day");
    models::store_planned_utilisation(ctx.database(), p);
    return Reply::message("Planned utilisation saved");
}

// The visit: a date or an airframe clock value, and a look-ahead after it.
struct Visit {
    // Given by the request or worked out from `hours`. It stays empty when only hours were given
    // and the airframe has no current value or no positive rate, or when the result lies more than
    // MAX_DAYS ahead.
    std::optional<rules::Date> date;
    std::optional<double> hours;  // airframe hours at the visit
    // Extends the date part of the look-ahead; it has no effect on a visit that has no date.
    std::int64_t after_days = 0;
    // Extends the hours part, and counts even when the hours of the visit are not known.
    double after_hours = 0;
};

// Checks the request and completes the visit. One half, date or hours, is enough; the other is
// derived from the airframe's rate if there is one, otherwise it stays empty and visit_items works
// with what it has.
Visit visit_of(const json& body, const forecast::AircraftClocks& clocks, rules::Date today) {
    Visit v;
    if (auto d = optional_text(body, "visit_date"); d && !d->empty()) {
        v.date = rules::parse_date(*d);
        if (!v.date)
            throw HttpError(400, "visit_date must be a date in the form YYYY-MM-DD");
        // Today itself is accepted.
        if (*v.date < today)
            throw HttpError(400, "visit_date must not lie in the past");
    }
    v.hours = optional_number(body, "visit_hours");
    if (!v.date && !v.hours)
        throw HttpError(400, "Give visit_date or visit_hours");
    const auto after_days = optional_whole(body, "after_days");
    if (after_days && (*after_days < 0 || *after_days > forecast::MAX_DAYS))
        throw HttpError(400, "after_days must be a whole number from 0 to 3650");
    v.after_days = after_days.value_or(0);
    const auto after_hours = optional_number(body, "after_hours");
    if (after_hours && (*after_hours < 0 || !std::isfinite(*after_hours)))
        throw HttpError(400, "after_hours must be a number of at least 0");
    v.after_hours = after_hours.value_or(0);

    // The other half of the visit from the airframe's rate, where there is one.
    const auto& airframe = clocks.states[0];
    // Both conditions guard the arithmetic below: without a basis the rate means nothing, and a
    // rate of zero would be a divisor.
    const bool moving = airframe.rate.basis != rules::RateBasis::None && airframe.rate.per_day > 0;
    if (v.hours && !v.date && airframe.current && moving) {
        // Hours already flown count as zero to go, which puts the visit on today. Days are rounded
        // down: from 1000 to 1100 hours at 3 a day is 33.3, so the visit is set 33 days ahead,
        // before the clock passes the value.
        const double to_go = std::max(0.0, *v.hours - *airframe.current);
        const double days = std::floor(to_go / airframe.rate.per_day);
        // Compared as floating point before the cast, because a tiny rate can give a number of
        // days too large for a whole number.
        if (days <= static_cast<double>(forecast::MAX_DAYS))
            v.date = rules::add_days(today, static_cast<std::int64_t>(days));
    }
    // Does not run after the step above, since hours were given then. A visit 10 days ahead at 2.5
    // hours a day from 1000 is put at 1025 hours.
    if (v.date && !v.hours && airframe.current && moving)
        v.hours = *airframe.current +
                  airframe.rate.per_day * static_cast<double>(rules::days_between(today, *v.date));
    return v;
}

// Selects the items worth doing at the visit: those overdue, those projected by the end of the
// look-ahead, and those whose hours limit is reached by then. The rules live in the `keep`
// function, which projected_items calls with the finished item.
std::vector<forecast::Item> visit_items(Context& ctx, const forecast::Fleet& fleet,
                                        std::int64_t aircraft_id, const Visit& v) {
    const auto today = ctx.today();
    const auto& clocks = fleet.clocks.at(aircraft_id);
    const auto& airframe = clocks.states[0];
    // The last day that counts, inclusive; empty for a visit known by its hours alone, which
    // switches the date rule off.
    const std::optional<rules::Date> until =
        v.date ? std::optional(rules::add_days(*v.date, v.after_days)) : std::nullopt;
    // Hours the airframe flies until the visit and its look-ahead; the item's own clock is
    // taken to run with it.
    std::optional<double> hours_to_go;
    // With the airframe at 1000, a visit at 1020 and 50 hours after it, 20 + 50 = 70 hours remain.
    // If the visit's hours or the airframe's value are unknown, the look-ahead alone is used; with
    // neither, the hours rule is off.
    if (v.hours && airframe.current)
        hours_to_go = std::max(0.0, *v.hours - *airframe.current) + v.after_hours;
    else if (v.after_hours > 0)
        hours_to_go = v.after_hours;
    forecast::Window w;
    w.days = until ? rules::days_between(today, *until) : 0;
    // The function borrows the local values by reference, so the window must not be used after
    // this function returns.
    w.keep = [&](const forecast::Item& item) {
        // Overdue work is included whatever the visit's date or hours.
        if (item.status == rules::DueStatus::Overdue)
            return true;
        const auto& p = item.projection;
        if (until && p.projected_date && *p.projected_date <= *until)
            return true;
        // Uses the remaining hours on the item's own clock. With 70 hours to go, an engine at 400
        // and a limit at 460 has 60 left and is kept. Landings limits have no such rule and count
        // through the projected date; so do components, whose items carry no due hours.
        if (hours_to_go && item.due_hours) {
            const auto& clock = clocks.hours(models::Text(item.time_source));
            if (clock.current && *item.due_hours - *clock.current <= *hours_to_go)
                return true;
        }
        return false;
    };
    // Items with no date may still fall due by the visit's clock value: look at all of them.
    w.every_item = true;
    return forecast::projected_items(ctx.database(), fleet.clocks, aircraft_id, today, w);
}

// The items go through write_item and are parsed back, so a visit's items have the same fields and
// formats as those of the forecast. The visit is returned as completed by visit_of, with a derived
// date or hours where there was one. Hours are rounded to a tenth: 1033.37 becomes 1033.4.
json visit_answer(const Visit& v, const std::vector<forecast::Item>& items,
                  const std::string& tail) {
    JsonText out;
    out.begin_array();
    for (const auto& item : items)
        forecast::write_item(out, item, tail);
    out.end_array();
    return {{"visit_date", v.date ? json(rules::format_date(*v.date)) : json()},
            {"visit_hours", v.hours ? json(std::round(*v.hours * 10) / 10) : json()},
            {"after_days", v.after_days},
            {"after_hours", v.after_hours},
            {"items", json::parse(out.text())}};
}

// Works out a proposal and stores nothing; create_visit_package makes the package from the items
// the client then sends. The clocks are loaded before the visit is read because visit_of needs the
// airframe's rate.
Reply plan_visit(Context& ctx, const Request& req) {
    auto& db = ctx.database();
    const auto a = ctx.get_or_404<models::Aircraft>(req.param(0));
    const json& body = req.json_object();
    const auto fleet = forecast::load_fleet(db, *a.id, ctx.today());
    const Visit v = visit_of(body, fleet.clocks.at(*a.id), ctx.today());
    const auto items = visit_items(ctx, fleet, *a.id, v);
    json out = visit_answer(v, items, a.tail_number.value_or("?"));
    out["aircraft_id"] = *a.id;
    return Reply::json(out);
}

// A card of a visit package: an ordinary task of the aircraft, not overdue, on the item's clock
// (the airframe's when it names none).
models::ImportedTask package_card(const models::Int& aircraft_id, std::string task_no,
                                  const models::Text& time_source) {
    // Due points, description and links are left unset here and are filled in by the caller where
    // the source record has them.
    models::ImportedTask card;
    card.aircraft_id = aircraft_id;
    card.task_no = std::move(task_no);
    card.ata_section = "";
    card.task_type = "task";
    card.is_part = false;
    card.is_mandatory = false;
    card.is_overdue = false;
    card.time_source = time_source ? time_source : models::Text("airframe");
    return card;
}

// Works in two phases: first each requested item is looked up and checked against this aircraft,
// then the package and its links are inserted. The package goes in before its children because the
// links need its id.
Reply create_visit_package(Context& ctx, const Request& req) {
    auto& db = ctx.database();
    const auto a = ctx.get_or_404<models::Aircraft>(req.param(0));
    const json& body = req.json_object();
    const auto today = ctx.today();
    std::optional<rules::Date> date;
    if (auto d = optional_text(body, "visit_date"); d && !d->empty()) {
        date = rules::parse_date(*d);
        if (!date)
            throw HttpError(400, "visit_date must be a date in the form YYYY-MM-DD");
    }
    auto list = body.find("items");
    // An empty list is refused, and duplicates drop only the later copies, so a package that is
    // created has at least one child.
    if (list == body.end() || !list->is_array() || list->empty())
        throw HttpError(400, "items must be a list of the items to include");

    // Every item is checked before anything is stored.
    std::vector<models::ImportedTask> tasks;
    // One list for each sort of record. The package is therefore ordered by sort, not as the
    // request listed the items: tasks and parts, inspections, AD/SB records, then components.
    // Within a sort the request's order holds.
    std::vector<models::Inspection> inspections;
    std::vector<models::Component> components;
    std::vector<models::ComplianceRecord> records;
    std::set<std::pair<std::string, std::int64_t>> seen;
    for (const auto& it : *list) {
        // The order of the tests matters: contains() has to pass before the const [] access, which
        // must not be used with a missing key.
        if (!it.is_object() || !it.contains("kind") || !it["kind"].is_string() ||
            !it.contains("id") || !it["id"].is_number_integer())
            throw HttpError(400, "Each item needs a kind and a whole-number id");
        const std::string kind = it["kind"].get<std::string>();
        const std::int64_t id = it["id"].get<std::int64_t>();
        // Tasks and parts are rows of the same table, so "part" 7 and "task" 7 name the same
        // record and share a key here. A repeated item is skipped without an error.
        if (!seen.insert({kind == "part" ? "task" : kind, id}).second)
            continue;
        // One message serves both an id that does not exist and a record of another aircraft.
        const std::string not_ours =
            "Item " + kind + " " + std::to_string(id) + " is not one of this aircraft's";
        if (kind == "task" || kind == "part") {
            // The comparison is between optional values, so a task that belongs to no aircraft is
            // refused as well.
            auto t = db.get<models::ImportedTask>(id);
            if (!t || t->aircraft_id != a.id)
                throw HttpError(400, not_ours);
            tasks.push_back(std::move(*t));
        } else if (kind == "inspection") {
            auto in = db.get<models::Inspection>(id);
            if (!in || in->aircraft_id != a.id)
                throw HttpError(400, not_ours);
            inspections.push_back(std::move(*in));
        } else if (kind == "component") {
            auto c = db.get<models::Component>(id);
            if (!c || c->aircraft_id != a.id)
                throw HttpError(400, not_ours);
            components.push_back(std::move(*c));
        } else if (kind == "compliance") {
            auto r = db.get<models::ComplianceRecord>(id);
            if (!r || r->aircraft_id != a.id)
                throw HttpError(400, not_ours);
            records.push_back(std::move(*r));
        } else {
            // Reached for the first unknown kind, still before any insert.
            throw HttpError(400, "kind must be task, part, inspection, component or compliance");
        }
    }

    // Without a visit date the names use today, but the due date of the package stays empty.
    const std::string when = date ? rules::format_date(*date) : rules::format_date(today);
    // The default number, "VISIT " and a date of 10 characters, is 16 long and so within the limit
    // tested below.
    auto package = package_card(
        a.id, within_limit("task_no", trimmed_text(body, "task_no")).value_or("VISIT " + when),
        models::Text("airframe"));
    // Counted in code points, not bytes, so 50 accented letters still fit.
    if (package.task_no->empty() || base::code_point_count(*package.task_no) > 50)
        throw HttpError(400, "task_no must be 1 to 50 characters");
    package.description = within_limit("description", trimmed_text(body, "description"))
                              .value_or("Maintenance visit " + when);
    package.due_date_est = date ? std::optional(rules::format_date(*date)) : std::nullopt;
    db.insert(package);

    std::int64_t order = 0;
    // Numbers the children from 1 in the order they are linked. The same counter is returned as
    // "child_count", so it must not be advanced without storing a link.
    auto link = [&](std::int64_t child) {
        models::TaskRelationship rel;
        rel.parent_id = package.id;
        rel.child_id = child;
        rel.sort_order = ++order;
        db.insert(rel);
    };
    // Tasks and parts are linked as they are: no copy is made, and their due points stay their
    // own.
    for (const auto& t : tasks)
        link(*t.id);
    for (const auto& in : inspections) {
        // An inspection is no task: its card in the package is a subtask made for it.
        auto sub = package_card(
            a.id, std::string(base::first_chars(in.inspection_type.value_or("INSPECTION"), 50)),
            in.time_source);
        sub.description = in.description && !in.description->empty()
                              ? *in.description
                              : "Inspection: " + in.inspection_type.value_or("");
        // The due points are copied as they stand now, and the id set below ties the card to its
        // inspection.
        sub.due_date_est = in.due_date;
        sub.due_hrs = in.due_hours;
        sub.due_ldg = in.due_landings;
        sub.linked_inspection_id = in.id;
        db.insert(sub);
        link(*sub.id);
    }
    for (const auto& r : records) {
        // An AD or SB record of its own: its card carries its number and subject.
        auto sub = package_card(
            a.id, std::string(base::first_chars(r.number.value_or("AD/SB"), 50)), r.time_source);
        // With no subject the card repeats its number, which is itself "AD/SB" for a record
        // without one.
        sub.description = r.subject && !r.subject->empty() ? *r.subject : *sub.task_no;
        // The two known kinds are carried over as the task type, and another or missing kind
        // becomes an ordinary task. Of these cards, those from an "ad" record are mandatory.
        sub.task_type = r.kind == "ad" || r.kind == "sb" ? *r.kind : std::string("task");
        sub.is_mandatory = r.kind == "ad";
        sub.due_date_est = r.due_date;
        sub.due_hrs = r.due_hrs;
        sub.due_ldg = r.due_ldg;
        db.insert(sub);
        link(*sub.id);
    }
    for (const auto& c : components) {
        // A component's card: its part and serial number, as the workcard prints them.
        auto sub = package_card(
            a.id, std::string(base::first_chars("P/N " + c.part_number.value_or(""), 50)),
            c.time_source);
        // Unlike the two sorts of card above, this one gets no due date, hours or landings. The
        // text falls back from the description to the part number, and the 50 characters of the
        // task number include the "P/N " prefix, leaving 46 for the part.
        sub.description = "Component limit: " + c.description.value_or(c.part_number.value_or(""));
        sub.part_number = c.part_number;
        sub.part_serial = c.serial_number;
        db.insert(sub);
        link(*sub.id);
    }
    // The count reflects the links stored, so it is lower than the length of the request's list
    // when that held duplicates.
    return Reply::json(
        {{"package_id", *package.id}, {"task_no", *package.task_no}, {"child_count", order}}, 201);
}

// One item's projection and its explanation, for the screens that show its due point.
template <class R>
Reply item_forecast(Context& ctx, const Request& req) {
    auto& db = ctx.database();
    const auto record = ctx.get_or_404<R>(req.param(0));
    const auto today = ctx.today();
    // A record of no aircraft is looked up as aircraft 0. load_fleet does not fail on an unknown
    // id but returns an empty fleet, which the test below turns into a 400.
    const auto fleet = forecast::load_fleet(db, record.aircraft_id.value_or(0), today);
    auto clocks = fleet.clocks.find(record.aircraft_id.value_or(0));
    if (clocks == fleet.clocks.end())
        throw HttpError(400, "The item's aircraft does not exist");
    forecast::Item item;
    // The branch is chosen at compile time because the two functions take different record types;
    // an ordinary `if` would have to compile both calls for both types.
    if constexpr (std::is_same_v<R, models::Inspection>)
        item = forecast::item_of_inspection(record, clocks->second, today);
    else
        item = forecast::item_of_task(record, clocks->second, today);
    JsonText out;
    forecast::write_item(out, item, tail_of(fleet, item.aircraft_id));
    return out.reply();
}

// Prints the single-aircraft forecast as a PDF. It uses projected_items rather than the paged
// listing, so the report holds the whole window, in the same order as the forecast on screen.
Reply forecast_due_list(Context& ctx, const Request& req) {
    auto& db = ctx.database();
    const auto a = ctx.get_or_404<models::Aircraft>(req.param(0));
    const std::int64_t days = forecast::days_of(req);
    const auto today = ctx.today();
    const auto fleet = forecast::load_fleet(db, *a.id, today);
    const auto items = forecast::projected_items(db, fleet.clocks, *a.id, today, {days, {}});
    std::vector<reports::ForecastRow> rows;
    rows.reserve(items.size());
    for (const auto& item : items) {
        // An overdue item can be listed without a projected date. Its driver is then left blank
        // along with the date, since there is no projection for it to explain.
        const auto& p = item.projection;
        rows.push_back({item.title.value_or(""), item.description.value_or(""),
                        p.projected_date ? rules::format_date(*p.projected_date) : "",
                        p.projected_date ? std::string(rules::driver_word(p.driver)) : "",
                        std::string(rules::status_word(item.status)), p.explanation});
    }
    // The cast cannot lose anything: days_of refuses values above 3650.
    auto pdf = reports::generate_forecast_due_list(reports::report_aircraft_from(a), rows,
                                                   static_cast<int>(days));
    auto reply = Reply::bytes(std::move(pdf), "application/pdf");
    // The tail number is limited to 60 characters for the file name. An aircraft without one gives
    // two underscores in a row.
    const std::string tail(base::first_chars(a.tail_number.value_or(""), 60));
    reply.headers.emplace_back("Content-Disposition", report_formats::content_disposition(
                                                          "Hangrix_ProjectedDueList_" + tail + "_" +
                                                          rules::format_date(today) + ".pdf"));
    return reply;
}

}  // namespace

// Registers the routes above; the "{}" in a path is what the handlers read as param(0). The
// transaction kind must fit the handler: those that store something, put_utilisation and
// create_visit_package, are given Tx::Write.
void add_forecast_routes(service::RouteTable& t) {
    // Both depend on the stored data, the day and the query alone.
    t.push_back({"GET", "/api/aircraft/{}/forecast", Guard::LoginRequired, Tx::Read,
                 aircraft_forecast, service::SMALL_BODY_LIMIT, service::Cache::Versioned});
    t.push_back({"GET", "/api/fleet/forecast", Guard::LoginRequired, Tx::Read, fleet_forecast,
                 service::SMALL_BODY_LIMIT, service::Cache::Versioned});
    t.push_back(
        {"GET", "/api/aircraft/{}/utilisation", Guard::LoginRequired, Tx::Read, get_utilisation});
    t.push_back(
        {"PUT", "/api/aircraft/{}/utilisation", Guard::AdminRequired, Tx::Write, put_utilisation});
    // A POST because the visit comes in a body, yet a read transaction, as planning stores
    // nothing.
    t.push_back(
        {"POST", "/api/aircraft/{}/visit-plan", Guard::LoginRequired, Tx::Read, plan_visit});
    t.push_back({"POST", "/api/aircraft/{}/visit-package", Guard::LoginRequired, Tx::Write,
                 create_visit_package});
    t.push_back({"GET", "/api/tasks/{}/forecast", Guard::LoginRequired, Tx::Read,
                 item_forecast<models::ImportedTask>});
    t.push_back({"GET", "/api/inspections/{}/forecast", Guard::LoginRequired, Tx::Read,
                 item_forecast<models::Inspection>});
    t.push_back({"GET", "/api/aircraft/{}/report/projected-due-list", Guard::LoginRequired,
                 Tx::Read, forecast_due_list});
    add_forecast_feed_routes(t);
}

}  // namespace hangrix::routes
