// Compliance items (AD / SB) and tracked parts entered by hand, and an aircraft's parts inventory.
#include <charconv>
#include <cmath>
#include <set>

#include "app/models/database.hpp"
#include "app/models/part_queries.hpp"
#include "app/models/record_json.hpp"
#include "app/models/task_queries.hpp"
#include "app/routes/airworthiness.hpp"
#include "app/routes/routes.hpp"
#include "app/routes/tasks_common.hpp"
#include "app/routes/tasks_json.hpp"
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

// A hand-entered number: null, false, 0 and the empty text leave the field absent; a number or
// text holding one (the text "0" too) is used as a decimal number. Anything else is refused.
std::optional<double> truthy_number(const json& body, const std::string& key) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null())
        return std::nullopt;
    const json& v = *it;
    // Only false counts as absent; true matches none of the branches below and is refused.
    if (v.is_boolean() && !v.get<bool>())
        return std::nullopt;
    if (v.is_number()) {
        const double d = v.get<double>();
        if (d == 0)
            return std::nullopt;
        return d;
    }
    if (v.is_string()) {
        const std::string t = trim(v.get_ref<const std::string&>());
        // Tests the text before trimming, so "" leaves the field absent while a text of blanks
        // only is refused.
        if (v.get_ref<const std::string&>().empty())
            return std::nullopt;
        const char* first = t.data() + (!t.empty() && t.front() == '+' ? 1 : 0);
        double d = 0;
        auto [end, ec] = std::from_chars(first, t.data() + t.size(), d);
        // from_chars also reads "inf" and "nan" as doubles, so the finite test is needed to keep
        // them out of the record. Trailing characters, as in "10 h", are refused too.
        if (!t.empty() && ec == std::errc{} && end == t.data() + t.size() && std::isfinite(d))
            return d;
    }
    throw HttpError(400, key + " must be a number");
}

// An absent number leaves the field as it was instead of clearing it; both creations pass a new
// record, so the field stays absent.
void set_number(models::Real& field, const json& body, const std::string& key) {
    if (auto d = truthy_number(body, key))
        field = *d;
}

// The overload for whole-number columns: 12.0 and "12" both store 12, and 12.5 is refused. The
// 9e15 limit keeps the value within the range where doubles hold whole numbers exactly, so the
// cast loses nothing.
void set_number(models::Int& field, const json& body, const std::string& key) {
    if (auto d = truthy_number(body, key)) {
        if (*d != std::trunc(*d))
            throw HttpError(400, key + " must be a whole number");
        if (std::fabs(*d) >= 9e15)
            throw HttpError(400, models::out_of_range(key));
        field = static_cast<std::int64_t>(*d);
    }
}

// The numeric and date keys both creations share, then the overdue flag against the airframe.
void apply_common(models::ImportedTask& t, const json& body, const models::Aircraft& aircraft,
                  rules::Date today) {
    // The type of each field picks the set_number overload, and with it whether a fraction is
    // accepted.
    set_number(t.interval_hrs, body, "interval_hrs");
    set_number(t.interval_mos, body, "interval_mos");
    set_number(t.interval_yrs, body, "interval_yrs");
    set_number(t.interval_ldg, body, "interval_ldg");
    set_number(t.due_hrs, body, "due_hrs");
    set_number(t.due_ldg, body, "due_ldg");
    set_number(t.last_done_hrs, body, "last_done_hrs");
    set_number(t.last_done_ldg, body, "last_done_ldg");
    t.last_done_date = lenient_date(body, "last_done_date");
    t.due_date_est = lenient_date(body, "due_date_est");
    // Has to stay last, as the rule reads the values set above.
    t.is_overdue = rules::is_task_overdue(t, today, aircraft.total_time, aircraft.total_landings);
}

// Takes the record by reference because the insert fills in its id, which the reply reads and
// create_compliance_item still needs afterwards.
Reply created(models::Database& db, models::ImportedTask& t) {
    db.insert(t);
    return Reply::json({{"message", "Created"}, {"id", *t.id}}, 201);
}

// The task type steers the rest: "ad" fixes the section and makes the item mandatory, while any
// other type takes the section from the request or the bulletin default and is not mandatory.
Reply create_compliance_item(Context& ctx, const Request& req) {
    const auto aircraft = ctx.get_or_404<models::Aircraft>(req.param(0));
    const json& body = object_or_empty(req);
    models::ImportedTask t;
    t.aircraft_id = aircraft.id;
    // A missing key means "ad", but an explicit null leaves the type absent, and the item is then
    // handled as not being a directive.
    if (auto it = body.find("task_type"); it == body.end()) {
        t.task_type = "ad";
    } else if (!it->is_null()) {
        if (!it->is_string())
            throw HttpError(400, "task_type must be text");
        if (auto err = models::text_length_error("task_type", it->get_ref<const std::string&>()))
            throw HttpError(400, *err);
        t.task_type = it->get<std::string>();
    }
    // An exact comparison: "AD" in capitals does not match and takes the other branch. For "ad",
    // an ata_section in the request is ignored.
    const bool ad = t.task_type == "ad";
    t.ata_section = ad ? std::string("AIRWORTHINESS DIRECTIVES")
                       : trimmed_text(body, "ata_section").value_or("SERVICE BULLETINS & LETTERS");
    t.task_no = trimmed_text(body, "task_no").value_or("UNKNOWN");
    t.description = trimmed_text(body, "description").value_or("Unnamed Item");
    t.position = trimmed_text(body, "position");
    t.is_part = false;
    t.is_mandatory = ad;
    apply_common(t, body, aircraft, ctx.today());
    // The item is inserted before the linking step so that the record passed on has its id. The
    // reply is held back until that step has finished.
    auto reply = created(ctx.database(), t);
    link_imported_compliance(ctx.database(), *aircraft.id, {t});
    return reply;
}

// Unlike a compliance item, a part gets no default section: the section, position, part number and
// serial stay as trimmed_text gives them. The task type and mandatory flag are not set here.
Reply create_part(Context& ctx, const Request& req) {
    const auto aircraft = ctx.get_or_404<models::Aircraft>(req.param(0));
    const json& body = object_or_empty(req);
    models::ImportedTask t;
    t.aircraft_id = aircraft.id;
    // The record needs a task number; a part entered without one is numbered as its
    // compliance twin would be.
    t.task_no = trimmed_text(body, "task_no").value_or("UNKNOWN");
    t.description = trimmed_text(body, "description").value_or("Unnamed Part");
    t.ata_section = trimmed_text(body, "ata_section");
    t.position = trimmed_text(body, "position");
    t.part_number = trimmed_text(body, "part_number");
    t.part_serial = trimmed_text(body, "part_serial");
    t.is_part = true;
    apply_common(t, body, aircraft, ctx.today());
    return created(ctx.database(), t);
}

// Expects q already in lower case, as get_parts prepares it. One matching field is enough, and an
// absent field never matches.
bool matches_search(const models::ImportedTask& t, const std::string& q) {
    auto has = [&](const models::Text& field) { return field && contains_lower(*field, q); };
    return has(t.task_no) || has(t.description) || has(t.part_number) || has(t.part_serial);
}

void write_part_row(JsonText& out, const models::ImportedTask& t, rules::Date today,
                    const models::Aircraft& aircraft) {
    out.begin_object();
    write_task_schedule(out, t);
    out.key("is_overdue");
    // Worked out again for today and the aircraft's present totals, not read from the flag stored
    // at creation, which may have aged since.
    out.boolean(rules::is_task_overdue(t, today, aircraft.total_time, aircraft.total_landings));
    write_task_last_done(out, t);
    write_task_part(out, t);
    write_task_remaining(out, t);
    out.field("task_no", t.task_no);
    out.end_object();
}

// Writes each part as JSON text while the query delivers it, so no list of records is built. The
// rows go to a buffer of their own, and the section names are collected in the same pass when no
// section filter is set.
Reply get_parts(Context& ctx, const Request& req) {
    auto& db = ctx.database();
    const auto aircraft = ctx.get_or_404<models::Aircraft>(req.param(0));
    const std::string q = lower(req.query_value("q").value_or(""));
    const std::string section = req.query_value("section").value_or("");
    const auto today = ctx.today();
    // A set, so each section name is listed once and in sorted order.
    std::set<std::string> seen;
    JsonText rows;
    rows.begin_array();
    models::aircraft_parts(db, *aircraft.id, section, [&](models::ImportedTask& t) {
        // Without a section filter the rows hold every section already.
        if (section.empty() && t.ata_section && !t.ata_section->empty())
            seen.insert(*t.ata_section);
        if (!q.empty() && !matches_search(t, q))
            return;
        write_part_row(rows, t, today, aircraft);
    });
    rows.end_array();
    // With a section filter the rows show that section alone, so the complete list needs a query
    // of its own.
    const auto sections = section.empty() ? std::vector<std::string>(seen.begin(), seen.end())
                                          : models::task_sections(db, *aircraft.id, true);

    JsonText out;
    out.begin_object();
    out.key("parts");
    // The rows are finished JSON already and go in unquoted.
    out.raw(rows.text());
    out.key("sections");
    out.begin_array();
    for (const auto& s : sections)
        out.string(s);
    out.end_array();
    out.end_object();
    return out.reply();
}

}  // namespace

// Both GET paths share get_parts and give the same reply, so a change to it affects both.
void add_part_routes(service::RouteTable& t) {
    t.push_back({"POST", "/api/aircraft/{}/compliance", Guard::LoginRequired, Tx::Write,
                 create_compliance_item});
    t.push_back({"POST", "/api/aircraft/{}/parts", Guard::LoginRequired, Tx::Write, create_part});
    t.push_back({"GET", "/api/aircraft/{}/parts", Guard::LoginRequired, Tx::Read, get_parts});
    t.push_back(
        {"GET", "/api/aircraft/{}/parts-inventory", Guard::LoginRequired, Tx::Read, get_parts});
}

}  // namespace hangrix::routes
