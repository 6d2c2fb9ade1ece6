// Components by serial number: lists per aircraft and in stock, creation, update, install and
// removal with their history. Times since new and overhaul run with the aircraft's clocks while
// a component is installed; engines and APUs carry their clocks from one aircraft to the next.
#include <map>

#include "app/models/airworthiness_queries.hpp"
#include "app/models/dashboard_queries.hpp"
#include "app/models/database.hpp"
#include "app/models/record_json.hpp"
#include "app/routes/aircraft_shared.hpp"
#include "app/routes/airworthiness.hpp"
#include "app/routes/request_values.hpp"
#include "app/routes/tasks_common.hpp"
#include "app/rules/components.hpp"

namespace hangrix::routes {

using service::Context;
using service::Guard;
using service::HttpError;
using service::json;
using service::Reply;
using service::Request;
using service::Tx;

namespace {

// The only columns write_body copies from a request body. Aircraft, installation date and base
// readings are absent on purpose of that list: install, removal and rebase set them, so a plain
// update can't move a component to another aircraft.
constexpr const char* WRITABLE[] = {
    "part_number", "serial_number",    "description",     "category",     "position",
    "time_source", "manufacture_date", "overhaul_date",   "life_hrs",     "life_cycles",
    "life_mos",    "overhaul_hrs",     "overhaul_cycles", "overhaul_mos", "notes"};

// A missing date or status is written as null, so the five keys are present whatever limits the
// component has.
json limit_json(const rules::LimitLeft& l) {
    return {{"remaining_hrs", models::field_json(l.hrs)},
            {"remaining_cycles", models::field_json(l.cycles)},
            {"limit_date", l.date ? json(rules::format_date(*l.date)) : json()},
            {"remaining_days", models::field_json(l.days)},
            {"status", l.status ? json(rules::status_word(*l.status)) : json()}};
}

// The aircraft is null for a component in stock and for one whose aircraft record isn't found. The
// null is passed on, so both clock lookups have to accept it.
rules::ComponentTimes times_now(const models::Component& c, const models::Aircraft* aircraft) {
    return rules::component_times(c, rules::get_time_source_hrs(aircraft, c.time_source),
                                  rules::get_time_source_cycles(aircraft, c.time_source));
}

// Cuts the first three letters, so "eng2" becomes "engine 2". A position shorter than that would
// make substr throw; pass a slot that powerplant_position has returned.
std::string engine_label(const std::string& position) {
    return position == "apu" ? "APU" : "engine " + position.substr(3);
}

// The aircraft's serial and clock columns of a powerplant position.
struct PowerplantColumns {
    // References into the Aircraft, not copies: a write through them changes that record in
    // memory, which must outlive this struct and still needs db.update to be stored.
    models::Text& serial;
    models::Real& hrs;
    models::Int& cycles;
};
// Whatever isn't eng1 to eng4 ends at the APU columns, so the position has to be checked before
// the call; a misspelt engine position would otherwise overwrite the APU's clocks.
PowerplantColumns columns_at(models::Aircraft& a, const std::string& position) {
    if (position == "eng1")
        return {a.eng1_serial, a.eng1_total_time, a.eng1_cycles};
    if (position == "eng2")
        return {a.eng2_serial, a.eng2_total_time, a.eng2_cycles};
    if (position == "eng3")
        return {a.eng3_serial, a.eng3_total_time, a.eng3_cycles};
    if (position == "eng4")
        return {a.eng4_serial, a.eng4_total_time, a.eng4_cycles};
    return {a.apu_serial, a.apu_total_time, a.apu_cycles};
}

// Keys absent from the body leave their field as it is, which lets an update send just what
// changes. Values are assigned first and tidied after, so the later comparisons and checks see the
// tidied form.
void write_body(models::Component& c, const json& body) {
    for (const char* key : WRITABLE)
        if (auto v = body.find(key); v != body.end())
            assign_or_400(c, key, *v);
    // Without the trim, "123 " and "123" would reach the duplicate lookup in check() as two
    // different serial numbers.
    for (auto* text : {&c.part_number, &c.serial_number, &c.category, &c.position})
        if (*text)
            *text = trimmed(**text);
    if (c.category)
        *c.category = tasks_common::lower(*c.category);
    if (c.time_source)
        c.time_source = rules::normalise_time_source(c.time_source);
}

// Times given in the body replace the ones worked out (null clears a time since overhaul).
rules::ComponentTimes given_times(rules::ComponentTimes t, const json& body) {
    // The presence of a key decides, not its value. With a worked-out tsn of 1200 and a body
    // holding only a tso of 0, the result is tsn 1200 and tso 0.
    if (body.contains("tsn"))
        t.tsn = optional_number(body, "tsn");
    if (body.contains("csn"))
        t.csn = optional_whole(body, "csn");
    if (body.contains("tso"))
        t.tso = optional_number(body, "tso");
    if (body.contains("cso"))
        t.cso = optional_whole(body, "cso");
    return t;
}

// A null counts as given, so a body that only clears tso still makes update_component rebase the
// times.
bool gives_times(const json& body) {
    return body.contains("tsn") || body.contains("csn") || body.contains("tso") ||
           body.contains("cso");
}

// component_error has to run first: the lookup below dereferences part and serial number and
// relies on it to have refused a component without them.
void check(models::Database& db, const models::Component& c) {
    if (auto err = rules::component_error(c))
        throw HttpError(400, *err);
    auto same = models::component_by_number(db, *c.part_number, *c.serial_number);
    // On update the record finds itself, and the id comparison lets that pass. A new component has
    // no id yet, so a match of any stored one is a conflict.
    if (same && same->id != c.id)
        throw HttpError(409, "A component with this part and serial number exists");
}

rules::Date required_date(const json& body, const std::string& key) {
    const auto text = untrimmed_text(body, key);
    if (!text)
        throw HttpError(400, key + " is required");
    const auto d = rules::parse_date(*text);
    if (!d)
        throw HttpError(400, key + " must be a date in the form YYYY-MM-DD");
    return *d;
}

// Reads the aircraft and the history back from the database, so callers store their changes first;
// otherwise the reply would show old clocks or lack the new event. The component needs its id,
// which is why create_component inserts before calling this.
Reply component_reply(Context& ctx, const models::Component& c, int status = 200) {
    auto a = c.aircraft_id ? ctx.database().get<models::Aircraft>(*c.aircraft_id) : std::nullopt;
    json out = component_json(c, a ? &*a : nullptr, ctx.today());
    out["history"] = json::array();
    for (const auto& e : models::component_history(ctx.database(), *c.id))
        out["history"].push_back(models::record_to_json(e));
    return Reply::json(out, status);
}

Reply list_components(Context& ctx, const Request& req) {
    auto& db = ctx.database();
    models::ComponentFilter filter;
    filter.aircraft_id = query_int(req, "aircraft_id");
    filter.in_stock = req.query_value("stock") == "1";
    filter.category = req.query_value("category").value_or("");
    const std::string due = req.query_value("due").value_or("");
    // An unknown aircraft answers 404, which keeps it apart from an aircraft that has no
    // components and gets an empty list.
    if (filter.aircraft_id && !db.get<models::Aircraft>(*filter.aircraft_id))
        throw service::NotFound{};
    // One read of all aircraft serves every row, instead of a query per component.
    const auto aircraft = models::aircraft_by_id(db);
    const auto today = ctx.today();
    json rows = json::array();
    for (const auto& c : models::components(db, filter)) {
        auto it = c.aircraft_id ? aircraft.find(*c.aircraft_id) : aircraft.end();
        json row = component_json(c, it == aircraft.end() ? nullptr : &it->second, today);
        // The due status is worked out from today's date and the clocks, so this filter runs on
        // the finished row and not in the query. A component without a status has null here and
        // matches no requested word.
        if (!due.empty() && row["due_status"] != due)
            continue;
        rows.push_back(std::move(row));
    }
    return Reply::json(rows);
}

Reply get_component(Context& ctx, const Request& req) {
    return component_reply(ctx, ctx.get_or_404<models::Component>(req.param(0)));
}

Reply get_history(Context& ctx, const Request& req) {
    const auto c = ctx.get_or_404<models::Component>(req.param(0));
    json rows = json::array();
    for (const auto& e : models::component_history(ctx.database(), *c.id))
        rows.push_back(models::record_to_json(e));
    return Reply::json(rows);
}

Reply create_component(Context& ctx, const Request& req) {
    auto& db = ctx.database();
    const json& body = req.json_object();
    models::Component c;
    write_body(c, body);
    if (!c.category)
        c.category = "other";
    if (!c.time_source)
        c.time_source = "airframe";
    c.position.reset();  // in stock until installed
    // Starts from empty times, so only those in the body count. No clock readings are passed
    // because nothing runs while the component is in stock.
    rules::rebase(c, given_times({}, body), std::nullopt, std::nullopt);
    check(db, c);
    db.insert(c);
    return component_reply(ctx, c, 201);
}

Reply update_component(Context& ctx, const Request& req) {
    auto& db = ctx.database();
    auto c = ctx.get_or_404<models::Component>(req.param(0));
    const json& body = req.json_object();
    // write_body changes c in place. The copy serves the comparisons below and also times_now,
    // which must work out the current times from the values held before this request.
    const auto before = c;
    write_body(c, body);
    // Installing a powerplant ties its category, position and clock to one set of aircraft
    // columns. Moving an installed engine from eng1 to eng2 here would leave its serial and clocks
    // in the eng1 columns. Both the old and the new category are tested, so an ordinary part can't
    // turn into a powerplant while installed either.
    if (c.aircraft_id &&
        (c.category != before.category || c.time_source != before.time_source ||
         c.position != before.position) &&
        (rules::is_powerplant(before.category.value_or("")) ||
         rules::is_powerplant(c.category.value_or(""))))
        throw HttpError(400, "Remove the component before changing its category or position");
    // The base readings were taken on the old source's clock; set against another clock they would
    // give meaningless times.
    if (c.aircraft_id && c.time_source != before.time_source)
        throw HttpError(400, "Remove the component before changing its time source");
    if (gives_times(body)) {
        // A correction of the times holds from now on: the base moves to the current clocks.
        auto a = c.aircraft_id ? db.get<models::Aircraft>(*c.aircraft_id) : std::nullopt;
        const models::Aircraft* ap = a ? &*a : nullptr;
        // For example, with a worked-out tsn of 1500, a body tsn of 1480 and a clock at 5200, the
        // base becomes 1480 hours at 5200, and a later clock of 5210 gives 1490. In stock there is
        // no clock to pass.
        rules::rebase(
            c, given_times(times_now(before, ap), body),
            c.aircraft_id ? rules::get_time_source_hrs(ap, c.time_source) : std::nullopt,
            c.aircraft_id ? rules::get_time_source_cycles(ap, c.time_source) : std::nullopt);
    }
    check(db, c);
    c.updated_at = tasks_common::utc_stamp(ctx.now);
    db.update(c);
    return component_reply(ctx, c);
}

// Builds the event from the component as it stands, without storing it. The caller must already
// have put the event's clock readings into the base fields, and must not yet have cleared the
// position.
models::ComponentEvent history_row(const Context& ctx, const models::Component& c,
                                   const models::Aircraft& a, const std::string& action,
                                   rules::Date date, const json& body,
                                   const rules::ComponentTimes& times) {
    models::ComponentEvent e;
    e.component_id = c.id;
    e.aircraft_id = a.id;
    e.action = action;
    e.position = c.position;
    e.event_date = rules::format_date(date);
    // A key that is present wins even when its value is null; the aircraft's present total is used
    // only when the key is absent.
    e.airframe_hrs =
        body.contains("airframe_hrs") ? optional_number(body, "airframe_hrs") : a.total_time;
    e.airframe_ldg =
        body.contains("airframe_ldg") ? optional_whole(body, "airframe_ldg") : a.total_landings;
    e.source_hrs = c.base_hrs;
    e.source_cycles = c.base_cycles;
    e.tsn = times.tsn;
    e.csn = times.csn;
    e.tso = times.tso;
    e.cso = times.cso;
    e.reason = trimmed_text(body, "reason");
    e.created_by = ctx.user ? ctx.user->id : std::nullopt;
    return e;
}

Reply install_component(Context& ctx, const Request& req) {
    auto& db = ctx.database();
    auto c = ctx.get_or_404<models::Component>(req.param(0));
    const json& body = req.json_object();
    if (c.aircraft_id) {
        auto on = db.get<models::Aircraft>(*c.aircraft_id);
        throw HttpError(400, "The component is installed on " +
                                 (on ? on->tail_number.value_or("?") : std::string("?")) +
                                 "; remove it first");
    }
    models::Int aircraft_id;
    if (auto v = body.find("aircraft_id"); v != body.end())
        if (auto err = models::assign_json(aircraft_id, "aircraft_id", *v))
            throw HttpError(400, *err);
    if (!aircraft_id)
        throw HttpError(400, "aircraft_id is required");
    auto aircraft = db.get<models::Aircraft>(*aircraft_id);
    if (!aircraft)
        throw HttpError(400, "aircraft_id names no aircraft");
    const rules::Date date = required_date(body, "date");
    const auto position = trimmed_text(body, "position");
    // The component is in stock, so its stored times are read without any clock, and those in the
    // body replace them.
    rules::ComponentTimes times = given_times(rules::component_times(c, {}, {}), body);
    const std::string category = c.category.value_or("other");

    if (rules::is_powerplant(category)) {
        const auto slot = rules::powerplant_position(category, position.value_or(""));
        if (!slot)
            throw HttpError(400, category == "apu" ? "An APU is installed at position apu"
                                                   : "An engine is installed at eng1 to eng4");
        // The APU is tested first because its name has no digits for stoi, which would throw. A
        // missing engine count is taken as 1: eng2 is then refused, as eng3 is on an aircraft with
        // two engines.
        if (*slot != "apu" && std::stoi(slot->substr(3)) > aircraft->engine_count.value_or(1))
            throw HttpError(400, "The aircraft has " +
                                     std::to_string(aircraft->engine_count.value_or(1)) +
                                     " engine(s)");
        if (auto there = models::powerplant_at(db, *aircraft->id, *slot))
            throw HttpError(400, "The " + engine_label(*slot) + " position holds S/N " +
                                     there->serial_number.value_or("") + "; remove it first");
        // tsn becomes the aircraft's clock for this position, so it can't be missing. csn may be,
        // and then empties the cycles column.
        if (!times.tsn)
            throw HttpError(400, "tsn is required to install an " + category);
        // The aircraft's clocks of this position are the powerplant's own from now on.
        auto cols = columns_at(*aircraft, *slot);
        // An engine with tsn 3200 and csn 2100 installed at eng2 sets that position's hours to
        // 3200 and its cycles to 2100, replacing what the previous engine left there.
        cols.serial = c.serial_number;
        cols.hrs = times.tsn;
        cols.cycles = times.csn;
        if (*slot == "apu")
            aircraft->has_apu = true;
        db.update(*aircraft);
        c.position = *slot;
        // A powerplant always runs on its own position's clock; a time_source in the body isn't
        // read in this branch.
        c.time_source = *slot;
    } else {
        c.position = position;
        // A part that sits on an engine or the APU runs on that clock unless told otherwise.
        if (auto v = body.find("time_source"); v != body.end() && !v->is_null()) {
            assign_or_400(c, "time_source", *v);
            c.time_source = rules::normalise_time_source(c.time_source);
        } else if (position) {
            // "ENG2" selects the eng2 clock, while a position such as "nose" leaves the stored
            // time source alone. Only the comparison is lower-cased; the position is stored as
            // given.
            const std::string p = tasks_common::lower(*position);
            if (p == "eng1" || p == "eng2" || p == "eng3" || p == "eng4" || p == "apu")
                c.time_source = p;
        }
    }
    // This in-memory record already holds the powerplant's clocks set above, so unless the body
    // gives source_hrs, an engine's base reading is read from the column just filled with its tsn.
    const models::Aircraft* ap = &*aircraft;
    // The clocks of the component's time source at installation: given, else the current ones.
    const auto hrs = body.contains("source_hrs") ? optional_number(body, "source_hrs")
                                                 : rules::get_time_source_hrs(ap, c.time_source);
    const auto cycles = body.contains("source_cycles")
                            ? optional_whole(body, "source_cycles")
                            : rules::get_time_source_cycles(ap, c.time_source);
    c.aircraft_id = aircraft->id;
    c.installed_date = rules::format_date(date);
    // Needs the final time source and readings, and has to precede history_row, which takes the
    // source readings from the base fields.
    rules::rebase(c, times, hrs, cycles);
    if (auto err = rules::component_error(c))
        throw HttpError(400, *err);
    c.updated_at = tasks_common::utc_stamp(ctx.now);
    db.update(c);
    auto e = history_row(ctx, c, *aircraft, "install", date, body, times);
    db.insert(e);
    return component_reply(ctx, c);
}

Reply remove_component(Context& ctx, const Request& req) {
    auto& db = ctx.database();
    auto c = ctx.get_or_404<models::Component>(req.param(0));
    const json& body = req.json_object();
    if (!c.aircraft_id)
        throw HttpError(400, "The component is not installed");
    const rules::Date date = required_date(body, "date");
    // The day of installation itself is accepted. When the stored date is absent or can't be
    // parsed, there is nothing to compare with and the removal goes on.
    if (auto since = rules::parse_date(c.installed_date.value_or("")); since && date < *since)
        throw HttpError(400, "date is before the installation (" + *c.installed_date + ")");
    auto aircraft = db.get<models::Aircraft>(*c.aircraft_id);
    // Stands in when the aircraft's record can't be found: it carries just the id, so the
    // component can still be removed and the event still names its aircraft.
    models::Aircraft gone;
    gone.id = c.aircraft_id;
    models::Aircraft& a = aircraft ? *aircraft : gone;
    const auto hrs = body.contains("source_hrs") ? optional_number(body, "source_hrs")
                                                 : rules::get_time_source_hrs(&a, c.time_source);
    const auto cycles = body.contains("source_cycles")
                            ? optional_whole(body, "source_cycles")
                            : rules::get_time_source_cycles(&a, c.time_source);
    // Must come before the base is overwritten below, since the times run from the old base. A
    // part with 100 hours at a base of 5000, removed at 5250, carries 350.
    const auto times = rules::component_times(c, hrs, cycles);
    // Set for history_row, which copies the base into the event's source readings; the rebase
    // further down then replaces it.
    c.base_hrs = hrs;
    c.base_cycles = cycles;
    auto e = history_row(ctx, c, a, "remove", date, body, times);
    db.insert(e);

    const auto slot = rules::powerplant_position(c.category.value_or(""), c.position.value_or(""));
    if (slot && aircraft) {
        auto cols = columns_at(*aircraft, *slot);
        // The serial is cleared only if it is still this component's; another number entered there
        // since is kept. The hours and cycles columns stay as they are until the next installation
        // overwrites them.
        if (cols.serial == c.serial_number) {
            cols.serial.reset();
            db.update(*aircraft);
        }
    }
    // In stock: the times at removal are carried, and the record keeps its life status.
    rules::rebase(c, times, std::nullopt, std::nullopt);
    // Cleared last, because the event, the slot lookup and the aircraft columns above all depend
    // on these fields.
    c.aircraft_id.reset();
    c.installed_date.reset();
    c.position.reset();
    c.updated_at = tasks_common::utc_stamp(ctx.now);
    db.update(c);
    return component_reply(ctx, c);
}

}  // namespace

// Does for each component on the aircraft what remove_component does for one, with today's date
// and the aircraft's own clocks in place of a request body. The components survive as stock with
// their history, while the compliance records are deleted. The aircraft's powerplant columns
// aren't touched.
void release_aircraft_records(models::Database& db, const models::Aircraft& aircraft,
                              rules::Date today, std::optional<std::int64_t> user_id) {
    models::delete_compliance_records_of_aircraft(db, *aircraft.id);
    models::ComponentFilter filter;
    filter.aircraft_id = aircraft.id;
    for (auto c : models::components(db, filter)) {
        const auto hrs = rules::get_time_source_hrs(&aircraft, c.time_source);
        const auto cycles = rules::get_time_source_cycles(&aircraft, c.time_source);
        const auto times = rules::component_times(c, hrs, cycles);
        models::ComponentEvent e;
        e.component_id = c.id;
        e.aircraft_id = aircraft.id;
        e.action = "remove";
        e.position = c.position;
        e.event_date = rules::format_date(today);
        e.airframe_hrs = aircraft.total_time;
        e.airframe_ldg = aircraft.total_landings;
        // Taken straight from the clocks, since the base fields still hold the readings of the
        // last rebase at this point.
        e.source_hrs = hrs;
        e.source_cycles = cycles;
        e.tsn = times.tsn;
        e.csn = times.csn;
        e.tso = times.tso;
        e.cso = times.cso;
        // The event refers to the aircraft by id alone, so the tail number is kept in the text.
        e.reason = "Aircraft " + aircraft.tail_number.value_or("") + " deleted";
        e.created_by = user_id;
        db.insert(e);
        // Follows the event for the same reason as in remove_component: the event needs the
        // position that is cleared next.
        rules::rebase(c, times, std::nullopt, std::nullopt);
        c.aircraft_id.reset();
        c.installed_date.reset();
        c.position.reset();
        c.updated_at = models::Database::now_stamp();
        db.update(c);
    }
}

json component_json(const models::Component& c, const models::Aircraft* aircraft,
                    rules::Date today) {
    json out = models::record_to_json(c);
    // The stored record holds times as of its base; the four keys below carry the times as of the
    // aircraft's present clocks.
    const auto t = times_now(c, aircraft);
    out["tsn"] = models::field_json(t.tsn);
    out["csn"] = models::field_json(t.csn);
    out["tso"] = models::field_json(t.tso);
    out["cso"] = models::field_json(t.cso);
    const auto life = rules::component_life(c, t, today);
    out["life"] = limit_json(life.life);
    out["overhaul"] = limit_json(life.overhaul);
    out["due_status"] = life.status ? json(rules::status_word(*life.status)) : json();
    // Null means in stock, "?" an aircraft id without a record passed in, and an empty text an
    // aircraft without a tail number.
    out["tail_number"] =
        c.aircraft_id ? (aircraft ? json(aircraft->tail_number.value_or("")) : json("?")) : json();
    return out;
}

// The {} in a path is what the handlers read as param(0). Those that insert or update run under
// Tx::Write, and a new handler that stores anything needs the same.
void add_component_routes(service::RouteTable& t) {
    t.push_back({"GET", "/api/components", Guard::LoginRequired, Tx::Read, list_components});
    t.push_back({"POST", "/api/components", Guard::LoginRequired, Tx::Write, create_component});
    t.push_back({"GET", "/api/components/{}", Guard::LoginRequired, Tx::Read, get_component});
    t.push_back({"PUT", "/api/components/{}", Guard::LoginRequired, Tx::Write, update_component});
    t.push_back(
        {"POST", "/api/components/{}/install", Guard::LoginRequired, Tx::Write, install_component});
    t.push_back(
        {"POST", "/api/components/{}/remove", Guard::LoginRequired, Tx::Write, remove_component});
    t.push_back({"GET", "/api/components/{}/history", Guard::LoginRequired, Tx::Read, get_history});
}

}  // namespace hangrix::routes
