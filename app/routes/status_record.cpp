// The aircraft status record (PDF) and its AD table (CSV), and the fleet's due counts of the
// compliance records and component limits.
#include <map>

#include "app/models/airworthiness_queries.hpp"
#include "app/models/dashboard_queries.hpp"
#include "app/models/database.hpp"
#include "app/models/task_queries.hpp"
#include "app/routes/airworthiness.hpp"
#include "app/routes/reports_formats.hpp"
#include "app/rules/compliance.hpp"
#include "app/rules/components.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "reports/status_record.hpp"

namespace hangrix::routes {

using service::Context;
using service::Guard;
using service::json;
using service::Reply;
using service::Request;
using service::Tx;

namespace {

// No status becomes empty text, so a row without a due state shows a blank rather than a made-up
// word.
std::string word(const std::optional<rules::DueStatus>& s) {
    return s ? std::string(rules::status_word(*s)) : std::string();
}

// True when at least one of the three limits is above zero. Missing, zero and negative values all
// count as no limit, the same rule positive() applies when the row is filled.
bool any(const models::Real& a, const models::Int& b, const models::Int& c) {
    auto pos = [](const auto& v) { return v && *v > 0; };
    return pos(a) || pos(b) || pos(c);
}

// Unknown and empty categories fall through to "Component", so the result is never empty and can
// stand in for a missing description.
std::string category_word(const std::string& category) {
    if (category == "engine")
        return "Engine";
    if (category == "propeller")
        return "Propeller";
    if (category == "rotor")
        return "Rotor";
    if (category == "apu")
        return "APU";
    if (category == "llp")
        return "Life-limited part";
    if (category == "rotable")
        return "Rotable";
    return "Component";
}

// Drops zero and negative values: 0 becomes empty and 500 stays 500, so an unset limit or interval
// is not reported as a limit of zero.
template <class T>
std::optional<T> positive(const std::optional<T>& v) {
    return v && *v > 0 ? v : std::nullopt;
}

// Fills one row for either the life or the overhaul table. The caller must pass `left`, the times
// and the limits from the same side, since nothing here checks that they belong together.
reports::StatusRecordLimit limit_row(const models::Component& c, const rules::LimitLeft& left,
                                     std::optional<double> hrs, std::optional<std::int64_t> cyc,
                                     const models::Real& lh, const models::Int& lc,
                                     const models::Int& lm) {
    reports::StatusRecordLimit l;
    l.description = c.description.value_or("");
    if (l.description.empty())  // an engine entered by its numbers alone
        l.description = category_word(c.category.value_or(""));
    l.part_number = c.part_number.value_or("");
    l.serial_number = c.serial_number.value_or("");
    l.position = c.position.value_or("");
    l.limit_hrs = positive(lh);
    l.limit_cycles = positive(lc);
    l.limit_mos = positive(lm);
    l.hours = hrs;
    l.cycles = cyc;
    l.remaining_hrs = left.hrs;
    l.remaining_cycles = left.cycles;
    // Without a calendar limit the date stays empty text.
    l.limit_date = left.date ? rules::format_date(*left.date) : "";
    l.remaining_days = left.days;
    l.status = word(left.status);
    return l;
}

// Gathers everything the record shows about one aircraft as of `today`. The PDF and the CSV both
// start from it, so their directives and due states are worked out the same way. The preparer and
// certificate are left for the caller to fill.
reports::StatusRecord build_record(models::Database& db, const models::Aircraft& a,
                                   rules::Date today) {
    reports::StatusRecord rec;
    rec.as_of = rules::format_date(today);
    // Clocks are listed in the order they are pushed: airframe, engines, APU, then propellers and
    // rotors as the component loop meets them.
    rec.clocks.push_back(
        {"AIRFRAME", a.serial_number.value_or(""), a.total_time, a.total_landings});
    // The count indexes the four-slot arrays below, so it is held to 1 through 4: a missing count
    // or 0 gives one engine, and 6 gives four. Raising the upper bound needs more slots in all
    // three arrays.
    const std::int64_t engines = std::clamp<std::int64_t>(a.engine_count.value_or(1), 1, 4);
    const models::Text* serials[] = {&a.eng1_serial, &a.eng2_serial, &a.eng3_serial,
                                     &a.eng4_serial};
    const models::Real* hours[] = {&a.eng1_total_time, &a.eng2_total_time, &a.eng3_total_time,
                                   &a.eng4_total_time};
    const models::Int* cycles[] = {&a.eng1_cycles, &a.eng2_cycles, &a.eng3_cycles, &a.eng4_cycles};
    // A lone engine is labelled "ENGINE"; with two, the labels are "ENG 1" and "ENG 2".
    for (std::int64_t i = 0; i < engines; ++i)
        rec.clocks.push_back({engines > 1 ? "ENG " + std::to_string(i + 1) : "ENGINE",
                              serials[i]->value_or(""), *hours[i], *cycles[i]});
    if (a.has_apu.value_or(false))
        rec.clocks.push_back({"APU", a.apu_serial.value_or(""), a.apu_total_time, a.apu_cycles});

    models::ComponentFilter filter;
    filter.aircraft_id = a.id;
    for (const auto& c : models::components(db, filter)) {
        // A part's times are worked out from the aircraft clock its own time_source names, so two
        // parts on one aircraft may follow different clocks.
        const auto t = rules::component_times(c, rules::get_time_source_hrs(&a, c.time_source),
                                              rules::get_time_source_cycles(&a, c.time_source));
        const auto life = rules::component_life(c, t, today);
        if (c.category == "propeller" || c.category == "rotor")
            rec.clocks.push_back(
                {(c.category == "rotor" ? "ROTOR " : "PROPELLER ") + c.position.value_or(""),
                 c.serial_number.value_or(""), t.tsn, t.csn});
        // A life-limited part is listed even with no limit entered, so that the gap shows; other
        // parts need a life limit above zero. The overhaul test below is separate, so one part can
        // appear in both tables.
        if (c.category == "llp" || any(c.life_hrs, c.life_cycles, c.life_mos))
            rec.life_limited.push_back(
                limit_row(c, life.life, t.tsn, t.csn, c.life_hrs, c.life_cycles, c.life_mos));
        // Hours and cycles each fall back to the time since new when there is no time since
        // overhaul. With 1200 hours since new, a part without an overhaul time shows 1200, and one
        // with 300 hours since overhaul shows 300.
        if (any(c.overhaul_hrs, c.overhaul_cycles, c.overhaul_mos))
            rec.overhaul.push_back(limit_row(c, life.overhaul, t.tso ? t.tso : t.tsn,
                                             t.cso ? t.cso : t.csn, c.overhaul_hrs,
                                             c.overhaul_cycles, c.overhaul_mos));
    }

    // The id is dereferenced unchecked, so `a` must be a stored aircraft; both callers load it by
    // id from the database.
    for (const auto& in : models::aircraft_inspections(db, *a.id)) {
        reports::StatusRecordInspection i;
        i.name = in.inspection_type.value_or("");
        i.last_done = in.last_completed_date.value_or("");
        i.last_hours = in.last_completed_hours;
        i.due_date = in.due_date.value_or("");
        i.due_hours = in.due_hours;
        i.due_landings = in.due_landings;
        i.status = rules::status_word(rules::inspection_status(in, &a, today));
        // Time since the last inspection, in days and on the inspection's own clock.
        if (auto last = rules::parse_date(i.last_done))
            i.since_days = rules::days_between(*last, today);
        // Needs both the current clock and the recorded hours, otherwise the field stays empty. A
        // clock at 1520.5 with the inspection done at 1480 gives 40.5.
        if (const auto now = rules::get_time_source_hrs(&a, in.time_source);
            now && in.last_completed_hours)
            i.since_hours = *now - *in.last_completed_hours;
        rec.inspections.push_back(std::move(i));
    }

    models::ComplianceFilter cf;
    cf.aircraft_id = a.id;
    for (const auto& r : models::compliance_records(db, cf)) {
        reports::StatusRecordAd d;
        d.kind = r.kind.value_or("");
        d.number = r.number.value_or("");
        d.revision = r.revision.value_or("");
        d.revision_date = r.revision_date.value_or("");
        d.effective_date = r.effective_date.value_or("");
        d.subject = r.subject.value_or("");
        d.compliance_status = r.status.value_or("");
        // A directive that does not apply shows its reason in place of a method, and the method on
        // the record is then not shown.
        d.method = r.status == "not_applicable" ? "Not applicable: " + r.na_reason.value_or("")
                                                : r.method.value_or("");
        d.complied_date = r.complied_date.value_or("");
        d.complied_hrs = r.complied_hrs;
        // Intervals pass through positive(), so an interval of 0 comes out empty. The due values
        // further down are copied as they are, and a 0 there stays 0.
        d.interval_hrs = positive(r.interval_hrs);
        d.interval_ldg = positive(r.interval_ldg);
        d.interval_mos = positive(r.interval_mos);
        d.due_date = r.due_date.value_or("");
        d.due_hrs = r.due_hrs;
        d.due_ldg = r.due_ldg;
        // Worked out now from the aircraft's current clocks, unlike compliance_status, which is
        // the status stored on the record.
        d.status =
            word(rules::compliance_due(r, rules::get_time_source_hrs(&a, r.time_source),
                                       rules::get_time_source_cycles(&a, r.time_source), today)
                     .status);
        rec.directives.push_back(std::move(d));
    }
    // ADs first, as the record lists them; the store orders ad < other < sb.
    std::stable_partition(rec.directives.begin(), rec.directives.end(),
                          [](const auto& d) { return d.kind == "ad"; });
    return rec;
}

// Wraps a finished body as a download under `name`. The header value is built by
// content_disposition, so callers pass the plain file name.
Reply attachment(std::string data, std::string type, const std::string& name) {
    auto reply = Reply::bytes(std::move(data), std::move(type));
    reply.headers.emplace_back("Content-Disposition", report_formats::content_disposition(name));
    return reply;
}

// The common part of both download names: the tail number, cut to 60 characters, and today's date.
// Callers add their own ending, and a missing tail number leaves its place empty.
std::string file_stem(const Context& ctx, const models::Aircraft& a) {
    return "Hangrix_StatusRecord_" +
           std::string(base::first_chars(a.tail_number.value_or(""), 60)) + "_" +
           rules::format_date(ctx.today());
}

// The aircraft id is the path's first parameter. The preparer and certificate come from the query
// string, are optional, and are used for this document only; nothing is stored.
Reply status_record(Context& ctx, const Request& req) {
    const auto a = ctx.get_or_404<models::Aircraft>(req.param(0));
    auto rec = build_record(ctx.database(), a, ctx.today());
    rec.prepared_by = req.query_value("prepared_by").value_or("");
    rec.certificate = req.query_value("certificate").value_or("");
    // The printed time and the date are both taken from ctx.now in local time, so they describe
    // the same moment.
    const reports::Generation at{base::format_local(ctx.now, "%Y-%m-%d %H:%M"),
                                 base::local_time(ctx.now).date()};
    return attachment(reports::generate_status_record(reports::report_aircraft_from(a), rec, at),
                      "application/pdf", file_stem(ctx, a) + ".pdf");
}

// Exports only the directives part of the record, in the order build_record left them, with ADs
// first.
Reply status_record_csv(Context& ctx, const Request& req) {
    using report_formats::csv_decimal;
    using report_formats::csv_field;
    const auto a = ctx.get_or_404<models::Aircraft>(req.param(0));
    const auto rec = build_record(ctx.database(), a, ctx.today());
    // Missing numbers become empty cells, which keeps them apart from a real 0.
    auto num = [](const std::optional<double>& v) { return v ? csv_decimal(*v) : std::string(); };
    auto whole = [](const std::optional<std::int64_t>& v) {
        return v ? std::to_string(*v) : std::string();
    };
    // These 17 headings and the 17 entries of `fields` below are matched by position alone, so a
    // column must be added, moved or removed in both places.
    std::string out =
        "Kind,Number,Revision,Revision Date,Effective Date,Subject,Status,Method of Compliance,"
        "Complied Date,Complied Hrs,Interval Hrs,Interval Ldg,Interval Mos,Next Due Date,"
        "Next Due Hrs,Next Due Ldg,Due Status\r\n";
    for (const auto& d : rec.directives) {
        const std::vector<std::string> fields = {d.kind,
                                                 d.number,
                                                 d.revision,
                                                 d.revision_date,
                                                 d.effective_date,
                                                 d.subject,
                                                 d.compliance_status,
                                                 d.method,
                                                 d.complied_date,
                                                 num(d.complied_hrs),
                                                 num(d.interval_hrs),
                                                 whole(d.interval_ldg),
                                                 whole(d.interval_mos),
                                                 d.due_date,
                                                 num(d.due_hrs),
                                                 whole(d.due_ldg),
                                                 d.status};
        // The comma goes before every field but the first, so a row has no trailing separator.
        // Each value passes through csv_field, numbers included.
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i)
                out += ',';
            out += csv_field(fields[i]);
        }
        out += "\r\n";
    }
    return attachment(std::move(out), "text/csv; charset=utf-8", file_stem(ctx, a) + "_ADs.csv");
}

// Counts overdue and due-soon items per aircraft in two passes, first over compliance records and
// then over components, and adds fleet totals. Each query runs once for the whole fleet, and rows
// find their aircraft in the map loaded at the start.
Reply due_summary(Context& ctx, const Request&) {
    auto& db = ctx.database();
    const auto today = ctx.today();
    const auto aircraft = models::aircraft_by_id(db);
    struct Counts {
        std::int64_t c_overdue = 0, c_soon = 0, p_overdue = 0, p_soon = 0;
    };
    std::map<std::int64_t, Counts> counts;
    // Indexing creates a zeroed entry, so an aircraft with nothing due still gets a row.
    for (const auto& [id, a] : aircraft)
        counts[id];
    for (const auto& r : models::compliance_records(db, {})) {
        // A record without an aircraft is looked up as id 0. Records whose aircraft is not in the
        // map are skipped, and so are left out of the totals too.
        auto it = aircraft.find(r.aircraft_id.value_or(0));
        if (it == aircraft.end())
            continue;
        const auto due =
            rules::compliance_due(r, rules::get_time_source_hrs(&it->second, r.time_source),
                                  rules::get_time_source_cycles(&it->second, r.time_source), today);
        auto& c = counts[it->first];
        // Each comparison adds 0 or 1, and as a status has one value, a record raises at most one
        // of the two counters.
        c.c_overdue += due.status == rules::DueStatus::Overdue;
        c.c_soon += due.status == rules::DueStatus::DueSoon;
    }
    models::ComponentFilter installed;
    for (const auto& comp : models::components(db, installed)) {
        // Parts not assigned to an aircraft have no clock to be measured against and are not
        // counted.
        if (!comp.aircraft_id)
            continue;
        auto it = aircraft.find(*comp.aircraft_id);
        if (it == aircraft.end())
            continue;
        const auto t =
            rules::component_times(comp, rules::get_time_source_hrs(&it->second, comp.time_source),
                                   rules::get_time_source_cycles(&it->second, comp.time_source));
        const auto life = rules::component_life(comp, t, today);
        auto& c = counts[it->first];
        // Uses the component's single combined status, not the separate life and overhaul ones, so
        // a part adds at most one to the counts even when it has both kinds of limit.
        c.p_overdue += life.status == rules::DueStatus::Overdue;
        c.p_soon += life.status == rules::DueStatus::DueSoon;
    }
    json rows = json::array();
    Counts total;
    for (const auto& [id, c] : counts) {
        // at() finds its aircraft here, because every key in `counts` was taken from that same
        // map. Rows come out in ascending id order, as std::map iterates.
        rows.push_back({{"aircraft_id", id},
                        {"tail_number", aircraft.at(id).tail_number.value_or("")},
                        {"overdue_compliance", c.c_overdue},
                        {"due_soon_compliance", c.c_soon},
                        {"overdue_components", c.p_overdue},
                        {"due_soon_components", c.p_soon}});
        // Totals are summed from the rows themselves, so the fleet figures agree with the list
        // sent beside them.
        total.c_overdue += c.c_overdue;
        total.c_soon += c.c_soon;
        total.p_overdue += c.p_overdue;
        total.p_soon += c.p_soon;
    }
    return Reply::json({{"aircraft", rows},
                        {"overdue_compliance", total.c_overdue},
                        {"due_soon_compliance", total.c_soon},
                        {"overdue_components", total.p_overdue},
                        {"due_soon_components", total.p_soon}});
}

}  // namespace

// The `{}` in a path is what the handlers read as req.param(0). The three handlers only read the
// database, which is why they are registered with Tx::Read; one that writes would need a different
// mode.
void add_status_record_routes(service::RouteTable& t) {
    t.push_back(
        {"GET", "/api/aircraft/{}/status-record", Guard::LoginRequired, Tx::Read, status_record});
    t.push_back({"GET", "/api/aircraft/{}/status-record/ads.csv", Guard::LoginRequired, Tx::Read,
                 status_record_csv});
    t.push_back({"GET", "/api/due-summary", Guard::LoginRequired, Tx::Read, due_summary});
}

}  // namespace hangrix::routes
