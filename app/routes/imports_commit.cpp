// The import commit. Everything the body says is read and checked before anything is written,
// so a body of the wrong shape answers 400 with nothing stored; the tasks, inspections and a
// new aircraft are committed together, then the aircraft's clocks in a second transaction.
#include "app/routes/imports_commit.hpp"
#include "base/text.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/models/aircraft_queries.hpp"
#include "app/models/clock_reading_queries.hpp"
#include "app/models/database.hpp"
#include "app/models/import_queries.hpp"
#include "app/models/record_json.hpp"
#include "app/routes/aircraft_shared.hpp"
#include "app/routes/airworthiness.hpp"
#include "app/routes/request_values.hpp"
#include "app/rules/calendar.hpp"
#include "app/rules/text.hpp"
#include "importers/text.hpp"

namespace hangrix::routes {

using service::Context;
using service::HttpError;
using service::json;
using service::Reply;
using service::Request;

namespace {

// One lasting null that value_of can refer to when a key is absent; a null created inside the
// function would be gone by the time the caller looked at it.
const json NULL_JSON = nullptr;

// An absent key and an explicit null look the same to callers. The result refers into the object
// passed in, so that object must outlive it.
const json& value_of(const json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? NULL_JSON : *it;
}

// Text keys: absent or null as empty text.
std::string text_of(const json& object, const char* key) {
    const json& v = value_of(object, key);
    if (v.is_null())
        return "";
    // Numbers and flags are refused, not converted: a task_no sent as 42 without quotes answers
    // 400.
    if (!v.is_string())
        throw HttpError(400, std::string(key) + " must be text");
    const auto& text = v.get_ref<const std::string&>();
    if (auto err = models::text_length_error(key, text))
        throw HttpError(400, *err);
    return text;
}

// Field is the model's own optional type, so assign_json applies the rules for that column. Its
// message becomes a 400, and an absent key is handed to it as null.
template <class Field>
Field number_of(const json& object, const char* key) {
    Field f;
    if (auto err = models::assign_json(f, key, value_of(object, key)))
        throw HttpError(400, *err);
    return f;
}

// Flags: absent or null as false.
bool flag_of(const json& object, const char* key) {
    models::Bool f;
    if (auto err = models::assign_json(f, key, value_of(object, key)))
        throw HttpError(400, *err);
    // Turns "not given" into false, so the rest of the import works with plain flags.
    return f.value_or(false);
}

// A date as the reports write it ("2024-03-01", "01-Mar-2024"); anything else is no date.
models::Text date_of(const json& object, const char* key) {
    const json& v = value_of(object, key);
    if (!v.is_string())
        return std::nullopt;
    const auto& text = v.get_ref<const std::string&>();
    if (text.empty())
        return std::nullopt;
    using importers::text::DateFormat;
    // The year-first form is tried first, then the day with a month name. Text that fits neither
    // gives an empty date without an error, so one bad date does not stop the import; read_record
    // notes separately that something was given.
    if (auto d = importers::text::parse_date(text, DateFormat::YearMonthDay))
        return d;
    return importers::text::parse_date(text, DateFormat::DayMonthNameYear);
}

template <class T>
bool set(const std::optional<T>& v) {
    // Zero counts as not given: an interval of 0 hours makes a record neither repeating nor
    // scheduled.
    return v && *v != 0;
}

// A part number or serial that names something.
bool filled(const std::string& s) {
    // The placeholders are compared exactly, in capitals and without surrounding spaces, which is
    // why read_record strips these fields first.
    return !s.empty() && s != "N/A" && s != "NSN";
}

// One selected record, read and checked.
struct CommitRecord {
    std::string task_no, description, ata_section;
    models::Text last_done_date, due_date_est;
    // Kept apart from due_date_est because an unreadable date still says that the work is
    // scheduled. With the text "TBD" the date is empty but this is true, so is_scheduled holds and
    // an inspection without a due date is created.
    bool due_date_given = false;  // any non-empty value, a date or not
    models::Real last_done_hrs, interval_hrs, interval_yrs, due_hrs, remaining_hrs;
    models::Int last_done_ldg, interval_mos, interval_ldg, due_ldg, remaining_ldg;
    bool is_overdue = false, is_mandatory = false, is_on_condition = false;
    std::string part_number, part_serial, position, item_type;

    bool has_interval() const {
        return set(interval_hrs) || set(interval_mos) || set(interval_yrs) || set(interval_ldg);
    }
    // Wider than has_interval: a single due date, due hours or due landings is enough, even for
    // work that does not repeat. The on-condition flag plays no part.
    bool is_scheduled() const {
        return has_interval() || due_date_given || set(due_hrs) || set(due_ldg);
    }
    // A component with a repeating interval is treated as a task to perform, not as an installed
    // part. A due figure alone does not prevent it from being a part, so a record can be both a
    // part and scheduled.
    bool is_part() const {
        return item_type == "comp" && !has_interval() &&
               (filled(part_number) || filled(part_serial));
    }
};

// Reads one record without touching the database. A field of the wrong type or an overlong text
// throws a 400 from here, before import_commit has written anything.
CommitRecord read_record(const json& t) {
    CommitRecord r;
    r.task_no = text_of(t, "task_no");
    r.description = text_of(t, "description");
    r.ata_section = text_of(t, "ata_section");
    r.last_done_date = date_of(t, "last_done_date");
    r.due_date_est = date_of(t, "due_date_est");
    // Uses the raw value, not the parsed date, so that text which is no date still counts as
    // given.
    r.due_date_given = truthy(value_of(t, "due_date_est"));
    r.last_done_hrs = number_of<models::Real>(t, "last_done_hrs");
    r.last_done_ldg = number_of<models::Int>(t, "last_done_ldg");
    r.interval_hrs = number_of<models::Real>(t, "interval_hrs");
    r.interval_mos = number_of<models::Int>(t, "interval_mos");
    r.interval_yrs = number_of<models::Real>(t, "interval_yrs");
    r.interval_ldg = number_of<models::Int>(t, "interval_ldg");
    r.due_hrs = number_of<models::Real>(t, "due_hrs");
    r.due_ldg = number_of<models::Int>(t, "due_ldg");
    r.remaining_hrs = number_of<models::Real>(t, "remaining_hrs");
    r.remaining_ldg = number_of<models::Int>(t, "remaining_ldg");
    r.is_overdue = flag_of(t, "is_overdue");
    r.is_mandatory = flag_of(t, "is_mandatory");
    r.is_on_condition = flag_of(t, "is_on_condition");
    r.part_number = std::string(importers::text::strip(text_of(t, "part_number")));
    r.part_serial = std::string(importers::text::strip(text_of(t, "part_serial")));
    r.position = std::string(importers::text::strip(text_of(t, "position")));
    r.item_type = text_of(t, "item_type");
    return r;
}

// Overwrites all of these fields, also with empty values: a figure missing from the new report
// clears the stored one. The id and aircraft_id are left alone, so the same function serves a
// loaded task and a new one whose aircraft the caller has set.
void write_task(models::ImportedTask& task, const CommitRecord& r) {
    task.task_no = r.task_no;
    task.description = r.description;
    task.ata_section = r.ata_section;
    task.last_done_date = r.last_done_date;
    task.due_date_est = r.due_date_est;
    task.last_done_hrs = r.last_done_hrs;
    task.last_done_ldg = r.last_done_ldg;
    task.interval_hrs = r.interval_hrs;
    task.interval_mos = r.interval_mos;
    task.interval_yrs = r.interval_yrs;
    task.interval_ldg = r.interval_ldg;
    task.due_hrs = r.due_hrs;
    task.due_ldg = r.due_ldg;
    task.remaining_hrs = r.remaining_hrs;
    task.remaining_ldg = r.remaining_ldg;
    task.is_overdue = r.is_overdue;
    task.is_mandatory = r.is_mandatory;
    task.is_on_condition = r.is_on_condition;
    const bool part = r.is_part();
    task.is_part = part;
    // Placeholders such as "N/A" are stored as no value, so they cannot pass for a real part
    // number.
    task.part_number = filled(r.part_number) ? models::Text(r.part_number) : std::nullopt;
    task.part_serial = filled(r.part_serial) ? models::Text(r.part_serial) : std::nullopt;
    task.position = r.position.empty() ? std::nullopt : models::Text(r.position);
    const std::string kind = importers::text::to_lower(r.item_type);
    // The item type decides first, in any letter case: "ad" stays "ad" and "sbsl" becomes "sb".
    // Otherwise is_part chooses between "part" and "task", so a "comp" record with an interval
    // ends up as "task".
    task.task_type = kind == "ad" ? "ad" : kind == "sbsl" ? "sb" : part ? "part" : "task";
}

// Months and years as days, truncated, as the inspections count them.
models::Int interval_days(const CommitRecord& r) {
    std::optional<std::int64_t> days;
    if (set(r.interval_mos)) {
        days = importers::text::truncate_whole(static_cast<double>(*r.interval_mos) * 30.44);
        if (!days)
            throw HttpError(400, "interval_mos is out of range");
    } else if (set(r.interval_yrs)) {
        days = importers::text::truncate_whole(*r.interval_yrs * 365.25);
        if (!days)
            throw HttpError(400, "interval_yrs is out of range");
    }
    return days;
}

// Only builds the inspection; the caller inserts it. The caller's type already carries the task
// number and the start of the description, so the description field takes the ATA section.
models::Inspection inspection_for(const CommitRecord& r, std::int64_t aircraft_id,
                                  std::string type) {
    models::Inspection in;
    in.aircraft_id = aircraft_id;
    in.inspection_type = std::move(type);
    in.description = r.ata_section;
    in.last_completed_date = r.last_done_date;
    in.due_date = r.due_date_est;
    in.last_completed_hours = r.last_done_hrs;
    in.last_completed_landings = r.last_done_ldg;
    in.due_hours = r.due_hrs;
    in.due_landings = r.due_ldg;
    in.interval_hours = r.interval_hrs;
    in.interval_landings = r.interval_ldg;
    in.interval_days = interval_days(r);
    in.notes = "Imported from status report. Task: " + r.task_no;
    return in;
}

// A header figure: a number, or number text with thousands separators. Absent, null, zero and
// empty text give none.
std::optional<double> header_hours(const json& header) {
    const json& v = value_of(header, "total_hours");
    std::optional<double> out;
    if (v.is_null())
        return out;
    if (v.is_number())
        out = v.get<double>();
    else if (v.is_string() && v.get_ref<const std::string&>().empty())
        return out;
    else if (v.is_string())
        out = importers::text::parse_number(importers::text::remove_all(v.get<std::string>(), ","));
    if (!out)
        throw HttpError(400, "total_hours must be a number");
    // Zero is treated as a figure the report did not have, whether it came as a number or as text.
    return *out == 0 ? std::nullopt : out;
}

std::optional<std::int64_t> header_landings(const json& header) {
    const json& v = value_of(header, "total_landings");
    if (v.is_null())
        return std::nullopt;
    std::optional<std::int64_t> out;
    if (v.is_string()) {
        if (v.get_ref<const std::string&>().empty())
            return std::nullopt;
        // Commas are taken out before parsing, so "1,234" gives 1234; text that is no whole number
        // leaves out empty and is refused below.
        out = importers::text::parse_whole(importers::text::remove_all(v.get<std::string>(), ","));
    } else if (!v.is_boolean()) {
        models::Int n;
        if (auto err = models::assign_json(n, "total_landings", v))
            throw HttpError(400, *err);  // not whole, or beyond 64 bits
        out = n;
    }
    if (!out)
        throw HttpError(400, "total_landings must be a whole number");
    return *out == 0 ? std::nullopt : out;
}

struct NewAircraft {
    std::string tail_number;
    models::Aircraft record;  // make, model, year, serial_number, total_time
};

// Null and an empty object both mean that no aircraft is to be created. Otherwise a tail number is
// required.
std::optional<NewAircraft> read_new_aircraft(const json& v) {
    if (v.is_null())
        return std::nullopt;
    if (!v.is_object())
        throw HttpError(400, "create_aircraft must be an object");
    if (v.empty())
        return std::nullopt;
    NewAircraft n;
    // The tail number is put in upper case here, so the search for an existing aircraft and the
    // stored record use the same spelling.
    n.tail_number = base::unicode_upper(text_of(v, "tail_number"));
    if (trimmed(n.tail_number).empty())
        throw HttpError(400, "Tail number required");
    // The default is set before the loop, so a total_time in the body replaces it and a new
    // aircraft without one starts at 0 hours.
    n.record.total_time = 0.0;
    // Only these five fields are taken from the body; other keys of the object are ignored, so a
    // client cannot set further columns this way.
    for (const char* key : {"make", "model", "year", "serial_number", "total_time"}) {
        if (auto it = v.find(key); it != v.end())
            assign_or_400(n.record, key, *it);
    }
    n.record.tail_number = n.tail_number;
    return n;
}

// An empty aircraft_id (absent, null, 0 or empty text) is none.
std::optional<std::int64_t> read_aircraft_id(const json& v) {
    if (v.is_string() && v.get_ref<const std::string&>().empty())
        return std::nullopt;
    // Refused before assign_json sees it, so true cannot be taken for an aircraft number whatever
    // that function accepts.
    if (v.is_boolean())
        throw HttpError(400, "aircraft_id must be a whole number");
    models::Int id;
    if (auto err = models::assign_json(id, "aircraft_id", v))
        throw HttpError(400, *err);
    if (id && *id == 0)
        return std::nullopt;
    return id;
}

struct CommitRequest {
    std::optional<std::int64_t> aircraft_id;
    std::optional<NewAircraft> create_aircraft;
    bool replace_existing = false;
    // Filled in the order in which records are first selected, which need not be their order in
    // the body; selection refers to them by position.
    std::vector<CommitRecord> records;   // unique records read once
    std::vector<std::size_t> selection;  // positions in `records`, in import order
    std::optional<double> total_hours;
    std::optional<std::int64_t> total_landings;
};

// Reads the whole body without the database. The checks go from the outer form inwards: lists and
// objects first, then the fields of the selected records.
CommitRequest read_commit_request(const json& body) {
    CommitRequest c;
    c.aircraft_id = read_aircraft_id(value_of(body, "aircraft_id"));
    // With an aircraft_id present, create_aircraft is not even read, so its content cannot cause
    // an error then.
    if (!c.aircraft_id)
        c.create_aircraft = read_new_aircraft(value_of(body, "create_aircraft"));

    const json& tasks = value_of(body, "tasks");
    if (!tasks.is_null() && !tasks.is_array())
        throw HttpError(400, "tasks must be a list");
    const std::size_t count = tasks.is_array() ? tasks.size() : 0;
    // Every task must be an object, selected or not, but only selected ones have their fields
    // read. A bad number in an unselected record therefore does not block the import.
    for (std::size_t i = 0; i < count; ++i)
        if (!tasks[i].is_object())
            throw HttpError(400, "tasks must be a list of objects");

    const json& indices = value_of(body, "task_indices");
    if (!indices.is_null() && !indices.is_array())
        throw HttpError(400, "task_indices must be a list");
    // Makes sure that a record selected more than once is read once. Indices 2, 0, 2 give records
    // for tasks 2 and 0 and the selection 0, 1, 0.
    std::unordered_map<std::size_t, std::size_t> read;  // position in tasks -> in records
    static const json NO_INDICES = json::array();
    // Bound by reference: a conditional between the body's list and a temporary would copy it.
    const json& index_list = indices.is_array() ? indices : NO_INDICES;
    for (const json& index : index_list) {
        if (!index.is_number_integer())
            throw HttpError(400, "task_indices must be whole numbers");
        // The comparison is made in the type the number is stored in. Read as unsigned, a negative
        // index would turn into a huge one, and a huge unsigned one read as signed could turn
        // negative.
        if (index.is_number_unsigned()
                ? index.get<std::uint64_t>() >= count
                : (index.get<std::int64_t>() < 0 ||
                   static_cast<std::uint64_t>(index.get<std::int64_t>()) >= count))
            continue;  // positions outside the list select nothing
        const auto pos = index.get<std::size_t>();
        // The value offered is the position the record will get if it is new; emplace leaves an
        // existing entry alone, so a repeated index finds the earlier position.
        auto [it, fresh] = read.emplace(pos, c.records.size());
        if (fresh)
            c.records.push_back(read_record(tasks[pos]));
        c.selection.push_back(it->second);
    }

    const json& replace = value_of(body, "replace_existing");
    if (!replace.is_null() && !replace.is_boolean())
        throw HttpError(400, "replace_existing must be true or false");
    // An absent or null value means false, so existing tasks are deleted only when the body says
    // true outright.
    c.replace_existing = replace.is_boolean() && replace.get<bool>();

    const json& header = value_of(body, "header");
    if (!header.is_null() && !header.is_object())
        throw HttpError(400, "header must be an object");
    if (header.is_object()) {
        c.total_hours = header_hours(header);
        c.total_landings = header_landings(header);
    }
    return c;
}

// Gives the id of the aircraft to import into, inserting one if needed. An existing aircraft with
// the requested tail number is used instead of a second one, and the make, model and other details
// from the body are then not applied to it.
std::int64_t target_aircraft(models::Database& db, const CommitRequest& c) {
    if (!c.aircraft_id && c.create_aircraft) {
        if (auto existing = models::find_aircraft_by_tail(db, c.create_aircraft->tail_number))
            return *existing->id;
        // The request is const and insert fills in the new id, so a copy is inserted.
        models::Aircraft a = c.create_aircraft->record;
        db.insert(a);
        return *a.id;
    }
    if (!c.aircraft_id)
        throw HttpError(400, "Aircraft ID required");
    // The id comes from the client, so it is looked up before any task is attached to it; an
    // unknown one answers as not found.
    if (!db.get<models::Aircraft>(*c.aircraft_id))
        throw service::NotFound{};
    return *c.aircraft_id;
}

}  // namespace

Reply import_commit(Context& ctx, const Request& req) {
    // The body is read completely before the database is opened, so a malformed one is refused
    // without any write.
    const CommitRequest c = read_commit_request(req.json_object());
    auto& db = ctx.database();

    const std::int64_t aircraft_id = target_aircraft(db, c);
    // Must come before the tasks are loaded below: otherwise the deleted ones would still be in
    // by_number, and records would be written as updates to rows that are gone.
    if (c.replace_existing)
        models::delete_tasks_of_aircraft(db, aircraft_id);

    std::vector<models::ImportedTask> tasks = models::tasks_for_import(db, aircraft_id);
    std::unordered_map<std::string, std::size_t> by_number;  // the lowest id of each number
    // emplace keeps the first entry for a number, so where stored tasks share one, the first in
    // the list receives the update. A task without a number is filed under empty text.
    for (std::size_t i = 0; i < tasks.size(); ++i)
        by_number.emplace(tasks[i].task_no.value_or(""), i);
    // Holds the types already stored and those added during this import, so importing the same
    // report again creates no second inspection of the same type.
    std::unordered_set<std::string> inspection_types;
    for (auto& type : models::inspection_types_of_aircraft(db, aircraft_id))
        inspection_types.insert(std::move(type));

    std::int64_t imported = 0, created_inspections = 0;
    // Follows the order of task_indices, not that of the report. When two selected records share a
    // task number, the later one overwrites the earlier.
    for (std::size_t which : c.selection) {
        const CommitRecord& r = c.records[which];
        auto found = by_number.find(r.task_no);
        if (found != by_number.end()) {
            // tasks holds the current state of the row, so a record that updates it again later in
            // the loop works on the same entry.
            models::ImportedTask& task = tasks[found->second];
            write_task(task, r);
            db.update(task);
        } else {
            models::ImportedTask task;
            task.aircraft_id = aircraft_id;
            write_task(task, r);
            db.insert(task);
            // The new task joins the list and the index, so a later record with the same number
            // updates it instead of inserting a second one. Positions are stored, not pointers,
            // because push_back may move the elements.
            tasks.push_back(std::move(task));
            by_number.emplace(r.task_no, tasks.size() - 1);
        }
        // Counts the selected records written, not distinct tasks: two records with one task
        // number count as 2 though one task results.
        ++imported;

        if (r.is_scheduled()) {
            // The type doubles as the key against duplicates. It uses the first 60 characters of
            // the description, so descriptions that differ only after that give the same type
            // under one task number. An inspection whose type exists is left as it is, even if the
            // report has new due figures.
            std::string type =
                r.task_no + " - " + std::string(base::first_chars(r.description, 60));
            if (!inspection_types.count(type)) {
                models::Inspection in = inspection_for(r, aircraft_id, type);
                db.insert(in);
                inspection_types.insert(std::move(type));
                ++created_inspections;
            }
        }
    }
    // Runs after the loop, when inserted tasks have been stored and added to the list, and before
    // the commit, so the links are saved together with the tasks.
    link_imported_compliance(db, aircraft_id, tasks);
    // From here on the imported tasks and inspections stay, even if raising the clocks below
    // fails.
    db.commit();

    // The report's clocks only ever raise the aircraft's.
    db.begin(models::Access::Write);
    if (c.total_hours || c.total_landings) {
        auto aircraft = db.get<models::Aircraft>(aircraft_id);
        if (aircraft) {
            // The copy must be taken before either clock changes, because record_clock_change is
            // given the aircraft as it was and as it is now.
            const auto before = *aircraft;
            bool changed = false;
            if (c.total_hours &&
                (!aircraft->total_time || *aircraft->total_time < *c.total_hours)) {
                aircraft->total_time = c.total_hours;
                changed = true;
            }
            if (c.total_landings &&
                (!aircraft->total_landings || *aircraft->total_landings < *c.total_landings)) {
                aircraft->total_landings = c.total_landings;
                changed = true;
            }
            // Without a raised clock there is neither an update nor a reading, so repeating an
            // import adds no empty entries.
            if (changed) {
                db.update(*aircraft);
                models::record_clock_change(db, before, *aircraft, rules::format_date(ctx.today()),
                                            "import");
            }
        }
    }
    // Ends the write transaction even when no clock changed, so the counts below are read with
    // read access only.
    db.commit();
    db.begin(models::Access::Read);
    // Counted after both commits, so the figures cover all the aircraft's tasks and parts,
    // including those stored before this import.
    const auto counts = models::task_part_counts(db, aircraft_id);
    return Reply::json({{"imported_tasks", imported},
                        {"created_inspections", created_inspections},
                        {"aircraft_id", aircraft_id},
                        {"part_count", counts.parts},
                        {"task_count", counts.tasks}});
}

}  // namespace hangrix::routes
