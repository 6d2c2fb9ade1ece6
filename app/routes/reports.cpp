// Report downloads: the status report as PDF and CSV, the due list and the workcard package of a
// task. Read-only; each request builds its document in memory.
#include <ctime>

#include "app/models/database.hpp"
#include "app/models/history.hpp"
#include "app/models/package_queries.hpp"
#include "app/models/report_queries.hpp"
#include "app/routes/reports_formats.hpp"
#include "app/routes/routes.hpp"
#include "app/routes/signing.hpp"
#include "app/rules/calendar.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "reports/reports.hpp"

namespace hangrix::routes {

using service::Context;
using service::Guard;
using service::Reply;
using service::Request;
using service::Tx;
namespace formats = report_formats;

namespace {

// The generation stamp of a document: the request's clock in local time; the foot of each page
// names the change history's head, so a printed report can be tied to the history.
reports::Generation generation_at(const Context& ctx) {
    const auto head = models::history::chain_head(ctx.database());
    return {base::format_local(ctx.now, "%Y-%m-%d %H:%M"), base::local_time(ctx.now).date(),
            "Record history: " + std::to_string(head.count) + " entries, chain head " + head.hash};
}

// The signature lines of each task's latest signed sign-off on the aircraft.
std::map<std::int64_t, std::vector<std::string>> signature_lines(models::Database& db,
                                                                 std::int64_t aircraft_id) {
    std::map<std::int64_t, std::pair<std::int64_t, std::vector<std::string>>> latest;
    for (const auto& s :
         models::signatures::list_signatures(db, "task_signoff", std::nullopt, aircraft_id)) {
        auto signoff = db.get<models::TaskSignoff>(s.record_id);
        if (!signoff || !signoff->task_id)
            continue;
        auto& [signoff_id, lines] = latest[*signoff->task_id];
        if (*signoff->id > signoff_id)
            signoff_id = *signoff->id, lines.clear();
        if (*signoff->id == signoff_id)
            lines.push_back(signing::paper_line(s, signing::status_of(db, s)));
    }
    std::map<std::int64_t, std::vector<std::string>> out;
    for (auto& [task, entry] : latest)
        out[task] = std::move(entry.second);
    return out;
}

Reply attachment(std::string data, std::string content_type, const std::string& file_name) {
    auto reply = Reply::bytes(std::move(data), std::move(content_type));
    reply.headers.emplace_back("Content-Disposition", formats::content_disposition(file_name));
    return reply;
}

// Each stored name takes at most this many characters of an attachment's file name.
constexpr std::size_t FILE_NAME_PART_CHARS = 60;

std::string tail_of(const models::Aircraft& a) {
    return std::string(base::first_chars(a.tail_number.value_or(""), FILE_NAME_PART_CHARS));
}

std::string utc_date(const Context& ctx) {
    return rules::format_date(ctx.today());
}

Reply aircraft_status_report(Context& ctx, const Request& req) {
    const auto aircraft = ctx.get_or_404<models::Aircraft>(req.param(0));
    const auto tasks = models::report_tasks(ctx.database(), *aircraft.id, models::ReportTasks::All);
    auto at = generation_at(ctx);
    at.signatures = signature_lines(ctx.database(), *aircraft.id);
    auto pdf = reports::generate_status_report(reports::report_aircraft_from(aircraft), tasks, at);
    return attachment(std::move(pdf), "application/pdf",
                      "Hangrix_StatusReport_" + tail_of(aircraft) + "_" + utc_date(ctx) + ".pdf");
}

Reply aircraft_status_report_csv(Context& ctx, const Request& req) {
    const auto aircraft = ctx.get_or_404<models::Aircraft>(req.param(0));
    const auto tasks = models::report_tasks(ctx.database(), *aircraft.id, models::ReportTasks::All);
    auto csv = formats::status_report_csv(aircraft, tasks, ctx.now, ctx.today());
    return attachment(std::move(csv), "text/csv; charset=utf-8",
                      "Hangrix_StatusReport_" + tail_of(aircraft) + "_" + utc_date(ctx) + ".csv");
}

Reply aircraft_due_list(Context& ctx, const Request& req) {
    const auto aircraft = ctx.get_or_404<models::Aircraft>(req.param(0));
    // An unreadable date only drops the date window; bad numbers are refused.
    const auto due_before = rules::parse_date(req.query_value("due_before").value_or(""));
    const auto hrs = formats::hours_window(req.query_value("hrs"));
    const auto ldg = formats::landings_window(req.query_value("ldg"));
    const auto tasks =
        models::report_tasks(ctx.database(), *aircraft.id, models::ReportTasks::Items);
    auto pdf = reports::generate_due_list(reports::report_aircraft_from(aircraft), tasks,
                                          due_before, hrs, ldg, generation_at(ctx));
    return attachment(std::move(pdf), "application/pdf",
                      "Hangrix_DueList_" + tail_of(aircraft) + "_" + utc_date(ctx) + ".pdf");
}

// The workcards print only the identity and airframe figures of the aircraft.
reports::ReportAircraft workcard_aircraft(const models::Aircraft& aircraft) {
    const auto full = reports::report_aircraft_from(aircraft);
    reports::ReportAircraft r;
    r.tail_number = full.tail_number;
    r.make = full.make;
    r.model = full.model;
    r.year = full.year;
    r.serial_number = full.serial_number;
    r.total_time = full.total_time;
    r.total_landings = full.total_landings;
    r.engine_count = full.engine_count;
    r.eng1_serial = full.eng1_serial;
    r.eng2_serial = full.eng2_serial;
    r.has_apu = full.has_apu;
    return r;
}

Reply generate_workcard(Context& ctx, const Request& req) {
    auto& db = ctx.database();
    const auto task = ctx.get_or_404<models::ImportedTask>(req.param(0));
    if (!task.aircraft_id)
        throw service::NotFound{};
    const auto aircraft = ctx.get_or_404<models::Aircraft>(*task.aircraft_id);
    std::vector<models::ImportedTask> children;
    if (req.query_value("single") != "1") {
        // Links of equal sort_order keep the order they were made in.
        for (auto& link : models::package_children(db, *task.id))
            if (link.task)  // the subtask was deleted: no card, and no gap in the numbering
                children.push_back(std::move(*link.task));
    }
    auto at = generation_at(ctx);
    at.signatures = signature_lines(db, *aircraft.id);
    auto pdf = reports::generate_workcard_package(workcard_aircraft(aircraft), task, children, at);
    return attachment(std::move(pdf), "application/pdf",
                      "Workcard_" + tail_of(aircraft) + "_" +
                          formats::task_no_for_file_name(std::string(
                              base::first_chars(task.task_no.value_or(""), FILE_NAME_PART_CHARS))) +
                          "_" + utc_date(ctx) + ".pdf");
}

}  // namespace

void add_report_routes(service::RouteTable& t) {
    t.push_back({"GET", "/api/aircraft/{}/report/status", Guard::LoginRequired, Tx::Read,
                 aircraft_status_report});
    t.push_back({"GET", "/api/aircraft/{}/report/status.csv", Guard::LoginRequired, Tx::Read,
                 aircraft_status_report_csv});
    t.push_back({"GET", "/api/aircraft/{}/report/due-list", Guard::LoginRequired, Tx::Read,
                 aircraft_due_list});
    t.push_back(
        {"GET", "/api/tasks/{}/workcard", Guard::LoginRequired, Tx::Read, generate_workcard});
}

}  // namespace hangrix::routes
