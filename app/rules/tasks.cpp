/*
 * Classifies an imported task, decides whether it is overdue and builds its JSON view.
 * _task_to_dict ties these together: it reads the aircraft's clocks through the task's time
 * source, passes them to is_task_overdue, and takes most other fields from the record. The overdue
 * test is a plain yes or no, with no warning period or tolerance.
 */
#include "app/rules/tasks.hpp"
#include "base/text.hpp"

#include <nlohmann/json.hpp>

#include "app/models/record_json.hpp"
#include "app/rules/status.hpp"
#include "app/rules/text.hpp"

namespace hangrix::rules {
namespace {

bool non_zero(const models::Int& v) {
    return v && *v != 0;
}
bool non_zero(const models::Real& v) {
    return v && *v != 0;
}

// Gives JSON null when stored_date yields no date; otherwise the date is written anew by
// format_date, not copied as stored.
nlohmann::json date_json(const models::Text& value, std::string_view column) {
    const std::optional<Date> d = stored_date(value, column);
    return d ? nlohmann::json(format_date(*d)) : nlohmann::json();
}

}  // namespace

std::string get_task_type(const models::ImportedTask& task) {
    if (task.task_type && !task.task_type->empty())
        return *task.task_type;
    // Upper-casing lets the section match in any case. The order of the tests decides: a part
    // filed under "Airworthiness Directives" is "ad", not "part". "AD" counts only at the start,
    // not inside a word such as "RADIO".
    const std::string section = base::unicode_upper(task.ata_section.value_or(""));
    if (section.find("AIRWORTHINESS") != std::string::npos || section.starts_with("AD"))
        return "ad";
    if (section.find("SERVICE BULLETIN") != std::string::npos ||
        section.find("SERVICE LETTER") != std::string::npos)
        return "sb";
    if (task.is_part.value_or(false))
        return "part";
    return "task";
}

bool is_task_overdue(const models::ImportedTask& task, Date today,
                     std::optional<double> current_hours,
                     std::optional<std::int64_t> current_landings) {
    // The due date counts only when a month or year interval is set, and it is parsed only then.
    // Due today is not yet overdue.
    if (non_zero(task.interval_mos) || non_zero(task.interval_yrs)) {
        const std::optional<Date> due = stored_date(task.due_date_est, "due_date_est");
        if (due && *due < today)
            return true;
    }
    // Unlike a zero interval, a due value of 0 still counts. Reaching the limit is not enough: due
    // at 100, a clock at 100 is not overdue and 100.1 is.
    if (non_zero(task.interval_hrs) && task.due_hrs && current_hours &&
        *task.due_hrs < *current_hours)
        return true;
    if (non_zero(task.interval_ldg) && task.due_ldg && current_landings &&
        *task.due_ldg < *current_landings)
        return true;
    return false;
}

nlohmann::json _task_to_dict(const models::ImportedTask& task, const models::Aircraft* aircraft,
                             std::int64_t child_count, Date today) {
    using models::field_json;
    const bool overdue =
        is_task_overdue(task, today, get_time_source_hrs(aircraft, task.time_source),
                        get_time_source_cycles(aircraft, task.time_source));
    nlohmann::json v = nlohmann::json::object();
    v["id"] = field_json(task.id);
    v["aircraft_id"] = field_json(task.aircraft_id);
    v["task_no"] = field_json(task.task_no);
    v["description"] = field_json(task.description);
    v["ata_section"] = field_json(task.ata_section);
    v["position"] = field_json(task.position);
    v["part_number"] = field_json(task.part_number);
    v["part_serial"] = field_json(task.part_serial);
    v["task_type"] = get_task_type(task);
    v["is_part"] = field_json(task.is_part);
    v["is_mandatory"] = field_json(task.is_mandatory);
    v["is_on_condition"] = field_json(task.is_on_condition);
    v["last_done_date"] = date_json(task.last_done_date, "last_done_date");
    v["last_done_hrs"] = field_json(task.last_done_hrs);
    v["last_done_ldg"] = field_json(task.last_done_ldg);
    v["interval_hrs"] = field_json(task.interval_hrs);
    v["interval_mos"] = field_json(task.interval_mos);
    v["interval_yrs"] = field_json(task.interval_yrs);
    v["interval_ldg"] = field_json(task.interval_ldg);
    v["due_date_est"] = date_json(task.due_date_est, "due_date_est");
    v["due_hrs"] = field_json(task.due_hrs);
    v["due_ldg"] = field_json(task.due_ldg);
    // Remaining amounts come from the record as stored; they are not worked out from the clocks
    // used for is_overdue.
    v["remaining_hrs"] = field_json(task.remaining_hrs);
    v["remaining_ldg"] = field_json(task.remaining_ldg);
    v["is_overdue"] = overdue;
    v["child_count"] = child_count;
    v["time_source"] = time_source_for_view(task.time_source);
    return v;
}

}  // namespace hangrix::rules
