/*
 * Projects when tasks, inspections, components and AD/SB records fall due, from the clocks of
 * their aircraft. load_fleet reads aircraft, readings and plans and turns them into one
 * AircraftClocks per aircraft, which the projections then take. From there two paths lead on:
 * projected_items builds complete items for a whole window, while forecast_listing gathers small
 * Light entries, counts them and completes just the requested page. Both paths must apply the same
 * window and order, so a change in one belongs in the other. The clocks point into the fleet's
 * aircraft, so the Fleet has to outlive them. write_item and utilisation_json give the results
 * their JSON form.
 */
#include "app/routes/forecast_common.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "app/models/aircraft_queries.hpp"
#include "app/models/airworthiness_queries.hpp"
#include "app/models/dashboard_queries.hpp"
#include "app/models/database.hpp"
#include "app/models/snapshot_readers.hpp"
#include "app/models/task_queries.hpp"
#include "app/routes/request_values.hpp"
#include "app/routes/tasks_fleet.hpp"
#include "app/routes/tasks_json.hpp"
#include "app/rules/compliance.hpp"
#include "app/rules/components.hpp"
#include "app/rules/tasks.hpp"
#include "app/service/errors.hpp"

namespace hangrix::routes::forecast {

using service::HttpError;
using service::json;

namespace {

// The clock states lie in pairs, hours first and cycles second, with the airframe's pair at 0. The
// source number times two is the hours clock: engine 2 has hours at 4 and cycles at 5.
std::size_t source_index(const models::Text& time_source) {
    return static_cast<std::size_t>(rules::time_source_of(time_source)) * 2;
}

// Takes the number of the pair, not of the clock, so clocks 10 and 11 are both "the APU". The
// airframe's name is empty. The index is not checked: the six names cover twelve clocks, and a
// further pair would need a name here.
const char* clock_name(std::size_t source) {
    static const char* names[] = {"", "engine 1", "engine 2", "engine 3", "engine 4", "the APU"};
    return names[source];
}

// The clocks of the aircraft `id`; none for a record of no aircraft or of one not read.
const AircraftClocks* clocks_for(const std::map<std::int64_t, AircraftClocks>& clocks,
                                 const models::Int& id) {
    if (!id)
        return nullptr;
    auto it = clocks.find(*id);
    return it == clocks.end() ? nullptr : &it->second;
}

// Tells whether an item belongs in the window before `keep` is asked. The last day is included: in
// a window of 30 days an item with 30 days remaining stays. An item without a projected date is
// dropped unless it is overdue or the window asks for every item.
bool kept(const Item& item, const Window& w) {
    if (w.every_item || item.status == rules::DueStatus::Overdue)
        return true;
    return item.projection.projected_date && item.projection.days_remaining <= w.days;
}

// The order of a finished list: overdue first, then by projected date with undated items last,
// then by aircraft, kind and id. The last three make the order of equal dates repeatable.
// light_before has to give the same order, or the pages and the full list would disagree.
bool before(const Item& a, const Item& b) {
    const bool ao = a.status == rules::DueStatus::Overdue;
    const bool bo = b.status == rules::DueStatus::Overdue;
    if (ao != bo)
        return ao;
    const auto& da = a.projection.projected_date;
    const auto& db = b.projection.projected_date;
    // Two missing dates compare equal and fall through to the next key. If just one is missing,
    // the item that has a date goes first.
    if (da != db) {
        if (!da || !db)
            return da.has_value();
        return *da < *db;
    }
    if (a.aircraft_id != b.aircraft_id)
        return a.aircraft_id < b.aircraft_id;
    if (a.kind != b.kind)
        return a.kind < b.kind;
    return a.id < b.id;
}

}  // namespace

// Falls back only when the query has no "days"; a value out of range is refused, not trimmed. The
// upper bound is what lets callers narrow the result to an int and size a list of weeks by it.
std::int64_t days_of(const service::Request& req, std::int64_t fallback) {
    const auto days = query_int(req, "days");
    if (!days)
        return fallback;
    if (*days < 1 || *days > MAX_DAYS)
        throw HttpError(400, "days must be a whole number from 1 to 3650");
    return *days;
}

// The first day of the utilisation window, with today counted as one of its days: a window of 30
// days would begin 29 days back.
std::string readings_from(rules::Date today) {
    return rules::format_date(rules::add_days(today, -(rules::UTILISATION_WINDOW_DAYS - 1)));
}

// Returns a reference into this object, so it must not outlive the AircraftClocks it came from.
const rules::ClockState& AircraftClocks::hours(const models::Text& time_source) const {
    return states[source_index(time_source)];
}

// The odd half of the pair: landings for the airframe, cycles for an engine or the APU.
const rules::ClockState& AircraftClocks::cycles(const models::Text& time_source) const {
    return states[source_index(time_source) + 1];
}

// Works out a rate for each clock from the readings and the plan, and sets it beside the clock's
// current value. The address of `aircraft` is kept, not a copy, so the caller must keep that
// object alive and in place.
AircraftClocks clocks_of(const models::Aircraft& aircraft,
                         const std::vector<models::ClockReading>& readings,
                         const std::optional<models::PlannedUtilisation>& plan, rules::Date today) {
    AircraftClocks c;
    c.aircraft = &aircraft;
    c.plan = plan;
    const models::ClockValues current = models::clocks_of(aircraft);
    for (std::size_t i = 0; i < models::CLOCK_COUNT; ++i) {
        // Points are collected clock by clock, so a reading that gives only some of the clocks
        // still helps those. A reading whose date cannot be parsed is left out instead of failing
        // the forecast.
        std::vector<rules::ClockPoint> points;
        for (const auto& r : readings) {
            if (!r.values[i])
                continue;
            if (auto d = rules::parse_date(r.reading_date))
                points.push_back({*d, *r.values[i]});
        }
        // The plan has one pair of values for the airframe and the engines together, and another
        // pair for the APU. Planned hours of 3 a day therefore apply to the airframe and to each
        // engine alike.
        std::optional<double> planned;
        if (plan) {
            const bool hours = models::clock_counts_hours(static_cast<models::Clock>(i));
            // Relies on the two APU clocks standing last in the enum; a clock added after them
            // would be given the APU's plan.
            if (i >= static_cast<std::size_t>(models::Clock::ApuHours))
                planned = hours ? plan->apu_hours_per_day : plan->apu_cycles_per_day;
            else
                planned = hours ? plan->hours_per_day : plan->landings_per_day;
        }
        // The measured rate is worked out even where a plan exists, and with_plan settles which
        // one is used. The rate's basis records the outcome for the answers.
        c.rates[i] = rules::with_plan(rules::measured_rate(points, today), planned);
        c.states[i].current = current[i];
        c.states[i].rate = c.rates[i];
        c.states[i].name = clock_name(i / 2);
    }
    return c;
}

// Loads one aircraft, or the whole fleet when no id is given. An unknown id is no error here: the
// result is then empty, and callers either check the id beforehand or test for missing clocks.
Fleet load_fleet(models::Database& db, std::optional<std::int64_t> aircraft_id, rules::Date today) {
    Fleet f;
    if (aircraft_id) {
        if (auto a = db.get<models::Aircraft>(*aircraft_id))
            f.aircraft.emplace(*aircraft_id, std::move(*a));
    } else {
        f.aircraft = models::aircraft_by_id(db);
    }
    // Readings before the utilisation window are not asked for, which bounds the work for an
    // aircraft with a long history.
    const std::string from = readings_from(today);
    std::map<std::int64_t, std::vector<models::ClockReading>> readings;
    std::map<std::int64_t, models::PlannedUtilisation> plans;
    if (aircraft_id) {
        readings[*aircraft_id] = models::clock_readings_since(db, *aircraft_id, from);
        if (auto p = models::planned_utilisation(db, *aircraft_id))
            plans.emplace(*aircraft_id, *p);
    } else {
        readings = models::fleet_clock_readings_since(db, from);
        plans = models::fleet_planned_utilisation(db);
    }
    // A lasting empty list that clocks_of can take by reference when an aircraft has no readings.
    // Such an aircraft still gets clocks, with its current values and, where there is a plan, the
    // planned rates.
    static const std::vector<models::ClockReading> none;
    // Runs after the aircraft have been loaded, because each set of clocks stores the address of
    // its entry in `f.aircraft`. That map must not lose or replace entries while the clocks are in
    // use.
    for (const auto& [id, a] : f.aircraft) {
        auto r = readings.find(id);
        auto p = plans.find(id);
        f.clocks.emplace(
            id, clocks_of(a, r == readings.end() ? none : r->second,
                          p == plans.end() ? std::nullopt : std::optional(p->second), today));
    }
    return f;
}

namespace {

// ASCII only, which is enough for the kinds: "ad" becomes "AD". Other characters pass unchanged.
std::string upper(std::string s) {
    for (char& ch : s)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 32);
    return s;
}

// Makes the complete, explained item and takes the texts out of `t` to save copying them. The task
// must not be read afterwards. Within the function, the projection and the kind have to be worked
// out before the first move, since both are given the whole task.
Item task_item(models::ImportedTask& t, const AircraftClocks& c, rules::DueStatus status,
               rules::Date today, TaskKinds& kinds) {
    Item item;
    item.status = status;
    item.projection = rules::project_task(t, c.hours(t.time_source), c.cycles(t.time_source), today,
                                          rules::Explain::Yes);
    item.kind = t.is_part.value_or(false) ? "part" : "task";
    item.id = *t.id;
    item.aircraft_id = *t.aircraft_id;
    item.task_type = kinds.of(t);
    item.title = std::move(t.task_no);
    item.description = std::move(t.description);
    item.time_source = rules::time_source_for_view(t.time_source);
    item.due_date = std::move(t.due_date_est);
    item.due_hours = t.due_hrs;
    item.due_landings = t.due_ldg;
    return item;
}

// For callers without a status at hand; projected_items has already worked it out and uses the
// form above.
Item task_item(models::ImportedTask& t, const AircraftClocks& c, rules::Date today,
               TaskKinds& kinds) {
    return task_item(t, c, fleet_status(t, c.aircraft, today, DueSoonWindows{}).status, today,
                     kinds);
}

// The installed components with a life limit or an overhaul interval, and the AD/SB records
// that come due on their own, each projected and explained (an aircraft holds a handful).
std::vector<Item> component_items(models::Database& db,
                                  const std::map<std::int64_t, AircraftClocks>& clocks,
                                  std::optional<std::int64_t> aircraft_id, rules::Date today) {
    std::vector<Item> out;
    // With no aircraft id the filter takes in the whole fleet. There is no test of the window in
    // this function: the callers apply it to the returned items.
    models::ComponentFilter filter;
    filter.aircraft_id = aircraft_id;
    for (const auto& c : models::components(db, filter)) {
        const AircraftClocks* found = clocks_for(clocks, c.aircraft_id);
        if (!found)
            continue;
        const AircraftClocks& ac = *found;
        const auto& hours = ac.hours(c.time_source);
        const auto& cycles = ac.cycles(c.time_source);
        // Its times as the components screen works them out, from its time source's clocks.
        const auto times =
            rules::component_times(c, rules::get_time_source_hrs(ac.aircraft, c.time_source),
                                   rules::get_time_source_cycles(ac.aircraft, c.time_source));
        const auto life = rules::component_life(c, times, today);
        std::vector<rules::ComponentLimit> limits;
        // A limit without a status does not apply to the component and is left out. Life and
        // overhaul limits may both apply; project_component gets them together and yields one
        // projection for the item.
        auto add = [&](const char* name, const rules::LimitLeft& l) {
            if (l.status)
                limits.push_back({name, l.date, l.hrs, l.cycles});
        };
        add("life limit", life.life);
        add("overhaul limit", life.overhaul);
        // A component with neither limit has nothing to come due and makes no item.
        if (limits.empty())
            continue;
        Item item;
        item.status = life.status.value_or(rules::DueStatus::Current);
        item.projection = rules::project_component(limits, hours, cycles, today);
        item.kind = "component";
        item.id = *c.id;
        item.aircraft_id = *c.aircraft_id;
        // Part 123 with serial 45 becomes "123 S/N 45". The item's own due date, hours and
        // landings stay empty, since two limits may stand behind one component.
        item.title = c.part_number.value_or("") + " S/N " + c.serial_number.value_or("");
        item.description = c.description;
        item.time_source = rules::time_source_for_view(c.time_source);
        out.push_back(std::move(item));
    }
    // Open and recurring AD/SB records of their own: one linked to a task comes due with it.
    models::ComplianceFilter records;
    records.aircraft_id = aircraft_id;
    for (const auto& r : models::compliance_records(db, records)) {
        // Skipped so that it is not listed twice, once as a record and once through its task.
        if (r.task_id)
            continue;
        const AircraftClocks* found = clocks_for(clocks, r.aircraft_id);
        if (!found)
            continue;
        const AircraftClocks& ac = *found;
        const auto& hours = ac.hours(r.time_source);
        const auto& cycles = ac.cycles(r.time_source);
        const auto due =
            rules::compliance_due(r, rules::get_time_source_hrs(ac.aircraft, r.time_source),
                                  rules::get_time_source_cycles(ac.aircraft, r.time_source), today);
        if (!due.status)
            continue;  // complied, not applicable, or no due point
        // Names the limit for the projection's explanation: kind "ad" with number 123 gives "AD
        // 123 limit".
        const std::string name =
            upper(r.kind.value_or("")) + " " + r.number.value_or("") + " limit";
        // Presents the record as a single component limit, so the same projection serves both
        // sorts of record.
        const rules::ComponentLimit limit{name, rules::stored_date(r.due_date, "due_date"),
                                          due.remaining_hrs, due.remaining_ldg};
        Item item;
        item.status = *due.status;
        item.projection = rules::project_component({limit}, hours, cycles, today);
        item.kind = "compliance";
        item.id = *r.id;
        item.aircraft_id = *r.aircraft_id;
        item.task_type = r.kind.value_or("");
        item.title = r.number;
        item.description = r.subject;
        item.time_source = rules::time_source_for_view(r.time_source);
        item.due_date = r.due_date;
        item.due_hours = r.due_hrs;
        item.due_landings = r.due_ldg;
        out.push_back(std::move(item));
    }
    return out;
}

}  // namespace

// Gathers the complete items of the window, sorted. An item has to pass two tests: the window's
// own, on status and date, and then `keep`, if one is set. `keep` is given the finished item
// because it may read the due hours and the time source.
std::vector<Item> projected_items(models::Database& db,
                                  const std::map<std::int64_t, AircraftClocks>& clocks,
                                  std::optional<std::int64_t> aircraft_id, rules::Date today,
                                  const Window& window) {
    std::vector<Item> out;
    const DueSoonWindows soon;
    TaskKinds kinds;
    models::forecast_tasks(db, aircraft_id, [&](models::ImportedTask& t) {
        const AircraftClocks* c = clocks_for(clocks, t.aircraft_id);
        if (!c)
            return;  // a task of no aircraft has no clocks to project on
        const auto& hours = c->hours(t.time_source);
        const auto& cycles = c->cycles(t.time_source);
        // Tasks are tried out first without an explanation, so that the text is built for those
        // inside the window alone. The second projection, with its explanation, is made in
        // task_item.
        Item probe;
        probe.status = fleet_status(t, c->aircraft, today, soon).status;
        probe.projection = rules::project_task(t, hours, cycles, today, rules::Explain::No);
        if (!kept(probe, window))
            return;
        // Empties the texts of `t`, so nothing below may read the task again.
        Item item = task_item(t, *c, probe.status, today, kinds);
        if (window.keep && !window.keep(item))
            return;
        out.push_back(std::move(item));
    });
    const auto inspections = aircraft_id ? models::inspections_of_aircraft(db, *aircraft_id)
                                         : models::all_inspections(db);
    for (const auto& in : inspections) {
        const AircraftClocks* c = clocks_for(clocks, in.aircraft_id);
        if (!c)
            continue;
        // Inspections are built in full before the test; unlike tasks they get no trial
        // projection.
        Item item = item_of_inspection(in, *c, today);
        if (!kept(item, window))
            continue;
        if (window.keep && !window.keep(item))
            continue;
        out.push_back(std::move(item));
    }
    // Components and AD/SB records pass the same two tests; here `keep` is reached after the
    // window's own test, as above.
    for (auto& item : component_items(db, clocks, aircraft_id, today))
        if (kept(item, window) && (!window.keep || window.keep(item)))
            out.push_back(std::move(item));
    // The items arrive in three groups, tasks, inspections and then the rest, so the common order
    // is made at the end.
    std::sort(out.begin(), out.end(), before);
    return out;
}

namespace {

// What ordering and counting need of an item, without its texts, so that a whole fleet's window
// can be held and sorted cheaply. The entries are filled by position in several places below:
// adding or moving a field means changing those lists too.
struct Light {
    std::optional<rules::Date> date;
    // Unique within one kind of record only, which is why the kind is compared before it.
    std::int64_t id;
    std::int64_t aircraft_id;
    std::int64_t days_remaining;
    rules::DueStatus status;
    rules::Driver driver;
    // With this, `part` and `component` all false, the entry is an ordinary task.
    bool inspection;
    bool part;
    // Set when a task's calendar date alone already falls inside the window. Such a task is left
    // out of the weekly figures, which show the work that flying brings in.
    bool calendar_in_window;
    bool component = false;  // a component or compliance record: see `extras`
    // The position of the finished item in `extras`; it has a meaning only when `component` is
    // true.
    std::size_t extra = 0;
    // Separates the two kinds held in `extras`: 0 for a compliance record, 1 for a component.
    std::uint8_t extra_rank = 0;
};

// The same order as `before`, on the small entries. Kinds are compared by rank instead of by name,
// so a new kind needs a rank that matches its alphabetical place.
bool light_before(const Light& a, const Light& b) {
    const bool ao = a.status == rules::DueStatus::Overdue;
    const bool bo = b.status == rules::DueStatus::Overdue;
    if (ao != bo)
        return ao;
    if (a.date != b.date) {
        if (!a.date || !b.date)
            return a.date.has_value();
        return *a.date < *b.date;
    }
    if (a.aircraft_id != b.aircraft_id)
        return a.aircraft_id < b.aircraft_id;
    // Kinds in the order of their names: compliance, component, inspection, part, task.
    auto rank = [](const Light& l) {
        return l.component ? static_cast<int>(l.extra_rank) : l.inspection ? 2 : l.part ? 3 : 4;
    };
    if (rank(a) != rank(b))
        return rank(a) < rank(b);
    return a.id < b.id;
}

// The lights of tasks that fall within `days`. Rows come grouped by aircraft: the clocks of the
// last one are kept at hand.
class TaskLights {
  public:
    TaskLights(const std::map<std::int64_t, AircraftClocks>& clocks, rules::Date today,
               std::int64_t days)
        : clocks_(clocks), today_(today), days_(days) {}

    // Adds a task if it falls within the window. The clocks are looked up again only when the
    // aircraft changes from one row to the next; rows in mixed order would still give the right
    // result, with more lookups.
    void add(std::vector<Light>& lights, const models::ImportedTask& t) {
        if (!last_ || t.aircraft_id != last_aircraft_) {
            last_ = true;
            last_aircraft_ = t.aircraft_id;
            last_clocks_ = clocks_for(clocks_, t.aircraft_id);
        }
        const AircraftClocks* c = last_clocks_;
        if (!c)
            return;
        const auto p = rules::project_task(t, c->hours(t.time_source), c->cycles(t.time_source),
                                           today_, rules::Explain::No);
        // An overdue task has a driver past its point, which projects to today or earlier: one
        // projected beyond the window cannot be overdue and needs no status.
        if (!p.projected_date || p.days_remaining > days_)
            return;
        // Worked out after the window test, so the many tasks beyond the window do not pay for it.
        const auto status = fleet_status(t, c->aircraft, today_, DueSoonWindows{}).status;
        // In a window of 30 days, a task due by hours on day 12 and by calendar on day 20 gets
        // true; with its calendar date on day 200 it gets false.
        const bool calendar_in_window =
            p.calendar_date && rules::days_between(today_, *p.calendar_date) <= days_;
        lights.push_back({p.projected_date, *t.id, *t.aircraft_id, p.days_remaining, status,
                          p.driver, false, t.is_part.value_or(false), calendar_in_window});
    }

  private:
    const std::map<std::int64_t, AircraftClocks>& clocks_;
    rules::Date today_;
    std::int64_t days_;
    bool last_ = false;
    models::Int last_aircraft_;
    const AircraftClocks* last_clocks_ = nullptr;
};

// Readers beside the request's own connection for a fleet's tasks, and ranges of aircraft
// handed out to them in turn: a few readers step the task index and project in parallel, and
// the request's thread joins them once it has read the rest.
constexpr std::size_t TASK_READERS = 8;
// More ranges than readers even out the load: a reader that meets small aircraft takes another
// range while a slower one is still busy. Eight readers would have up to 32 ranges.
constexpr std::size_t RANGES_PER_READER = 4;

// hardware_concurrency() may return 0 when the number is not known. The result is then 0 as well,
// and the caller's test for more than one reader keeps the work on the request's thread.
std::size_t task_readers() {
    return std::min<std::size_t>(TASK_READERS, std::thread::hardware_concurrency());
}

// Projects the tasks of a fleet on several threads. The threads start in the constructor, take()
// finishes the work and hands over the result, and the destructor waits for threads still running
// if take() was not reached. No lock is needed: a range is claimed by one thread through `next_`,
// and the results are read after the join. The list of ranges is complete before the first thread
// starts and is not resized afterwards.
class ParallelTaskLights {
  public:
    ParallelTaskLights(std::vector<std::unique_ptr<models::Database>> readers,
                       const std::map<std::int64_t, AircraftClocks>& clocks, rules::Date today,
                       std::int64_t days)
        : readers_(std::move(readers)), clocks_(clocks), today_(today), days_(days) {
        // Ascending, as the map is ordered by id; the ranges below depend on that.
        std::vector<std::int64_t> ids;
        ids.reserve(clocks.size());
        for (const auto& entry : clocks)
            ids.push_back(entry.first);
        const std::size_t n = std::min(ids.size(), readers_.size() * RANGES_PER_READER);
        for (std::size_t r = 0; r < n; ++r) {
            // Splits the ids into nearly equal parts. Ten ids in four ranges begin at 0, 2, 5 and
            // 7, giving sizes 2, 3, 2 and 3. As there are no more ranges than ids, none is empty
            // and `to - 1` is a valid index.
            const std::size_t from = ids.size() * r / n, to = ids.size() * (r + 1) / n;
            ranges_.push_back({ids[from], ids[to - 1], {}, nullptr});
        }
        try {
            // The threads hold `this`, so the object must stay where it was built; it cannot be
            // copied, and its owner constructs it in place. If a thread fails to start, those
            // already running carry on.
            for (auto& reader : readers_)
                threads_.emplace_back([this, db = reader.get()] { work(*db); });
        } catch (const std::system_error&) {
            // No thread to be had: the ranges left wait for take().
        }
    }
    ParallelTaskLights(const ParallelTaskLights&) = delete;
    ParallelTaskLights& operator=(const ParallelTaskLights&) = delete;
    ~ParallelTaskLights() { join(); }

    // Helps with the ranges left on `db` (the request's own connection, of the same snapshot),
    // then adds every range's lights in aircraft order. The first range's failure is thrown.
    void take(models::Database& db, std::vector<Light>& lights) {
        // The calling thread claims ranges like the others, which also covers the case that no
        // thread could be started. The join then waits for ranges still being worked on elsewhere.
        work(db);
        join();
        std::size_t n = lights.size();
        // Failures are looked for before anything is added, so `lights` is unchanged when one is
        // thrown.
        for (const auto& r : ranges_) {
            if (r.failure)
                std::rethrow_exception(r.failure);
            n += r.lights.size();
        }
        lights.reserve(n);
        for (auto& r : ranges_)
            lights.insert(lights.end(), r.lights.begin(), r.lights.end());
        // Comes after the join, since until then a thread may still be reading on its connection.
        for (auto& reader : readers_)
            reader->commit();
    }

  private:
    // One share of the work together with its outcome. The thread that claimed it is alone in
    // writing to it.
    struct Range {
        // Aircraft ids, both ends included.
        std::int64_t first, last;
        std::vector<Light> lights;
        // Empty unless the reading of this range threw.
        std::exception_ptr failure;
    };

    // Claims ranges until none is left. The atomic increment hands an index to one thread only,
    // and an index past the end finishes the loop. An exception must not leave a thread's
    // function, as that would end the program, so it is stored for take().
    void work(models::Database& db) {
        for (std::size_t i; (i = next_++) < ranges_.size();) {
            Range& r = ranges_[i];
            try {
                // One per range, because it remembers the last aircraft and is not made for use by
                // several threads.
                TaskLights lights(clocks_, today_, days_);
                models::forecast_task_projections_between(
                    db, r.first, r.last, [&](models::ImportedTask& t) { lights.add(r.lights, t); });
            } catch (...) {
                r.failure = std::current_exception();
                // Ends this thread's share after a failure. Ranges not yet claimed may be done by
                // others or left undone; either way take() throws and uses none of the results.
                return;
            }
        }
    }

    // May be called twice, by take() and again by the destructor: a thread that has been joined is
    // no longer joinable and is skipped.
    void join() {
        for (auto& t : threads_)
            if (t.joinable())
                t.join();
    }

    std::vector<std::unique_ptr<models::Database>> readers_;
    const std::map<std::int64_t, AircraftClocks>& clocks_;
    rules::Date today_;
    std::int64_t days_;
    std::vector<Range> ranges_;
    // The next range to hand out. It may run past the number of ranges, as each thread makes one
    // last attempt.
    std::atomic<std::size_t> next_{0};
    std::vector<std::thread> threads_;  // last: joined before the rest goes
};

}  // namespace

// Produces one page of the forecast together with figures for the whole window. Small entries are
// gathered for everything in the window, the figures are counted over them, and then the tasks and
// inspections of the page are built in full. This avoids explaining items that will not be shown.
Listing forecast_listing(models::Database& db, const std::map<std::int64_t, AircraftClocks>& clocks,
                         std::optional<std::int64_t> aircraft_id, rules::Date today,
                         std::int64_t days, std::int64_t offset, std::int64_t limit,
                         const std::filesystem::path& read_only_file) {
    std::vector<Light> lights;
    // The window test for inspections, components and AD/SB records. Tasks are tested in
    // TaskLights.
    auto keep = [&](const rules::Projection& p, rules::DueStatus status) {
        return status == rules::DueStatus::Overdue ||
               (p.projected_date && p.days_remaining <= days);
    };
    // A fleet's tasks on readers of the same snapshot while this thread reads the rest.
    std::optional<ParallelTaskLights> parallel;
    // More connections are worth opening only for a fleet of at least two aircraft and on a
    // machine with more than one core; without a file path there is nothing to open. In the other
    // cases, and when no reader is obtained, the tasks are read on this thread.
    if (!aircraft_id && !read_only_file.empty() && clocks.size() > 1 && task_readers() > 1) {
        auto readers = models::readers_beside(db, read_only_file, task_readers());
        if (!readers.empty())
            parallel.emplace(std::move(readers), clocks, today, days);
    }
    if (!parallel) {
        // Reserving for the upper bound avoids moving the entries while they are gathered.
        lights.reserve(static_cast<std::size_t>(models::task_row_bound(db, aircraft_id)));
        TaskLights add(clocks, today, days);
        models::forecast_task_projections(db, aircraft_id,
                                          [&](models::ImportedTask& t) { add.add(lights, t); });
    }
    auto inspections = aircraft_id ? models::inspections_of_aircraft(db, *aircraft_id)
                                   : models::all_inspections(db);
    // Holds addresses into `inspections`, so that list must not be changed or released before the
    // page has been built.
    std::map<std::int64_t, const models::Inspection*> inspection_by_id;
    for (const auto& in : inspections) {
        const AircraftClocks* c = clocks_for(clocks, in.aircraft_id);
        if (!c)
            continue;
        const auto status = rules::inspection_status(in, c->aircraft, today);
        const auto p = rules::project_inspection(
            in, c->hours(in.time_source), c->cycles(in.time_source), today, rules::Explain::No);
        if (!keep(p, status))
            continue;
        lights.push_back({p.projected_date, *in.id, *in.aircraft_id, p.days_remaining, status,
                          p.driver, true, false, false});
        inspection_by_id.emplace(*in.id, &in);
    }
    std::vector<Item> extras;
    for (auto& item : component_items(db, clocks, aircraft_id, today)) {
        const auto& p = item.projection;
        if (!keep(p, item.status))
            continue;
        // The position is taken before the item is appended, so it is the item's own index. The
        // entry also has to be made first because the next step moves the item away.
        lights.push_back({p.projected_date, item.id, item.aircraft_id, p.days_remaining,
                          item.status, p.driver, false, false, false, true, extras.size(),
                          static_cast<std::uint8_t>(item.kind == "compliance" ? 0 : 1)});
        extras.push_back(std::move(item));
    }
    // Left until this thread has read the rest, so the readers worked in the meantime; it then
    // helps with the ranges that remain.
    if (parallel)
        parallel->take(db, lights);
    Listing out;
    out.total = static_cast<std::int64_t>(lights.size());
    // Only the items up to the page's end need their order: the rest are only counted.
    // offset + limit could overflow: compared with what is left instead.
    const auto page_end = static_cast<std::size_t>(
        offset >= out.total || limit >= out.total - offset ? out.total : offset + limit);
    // Brings the first `page_end` entries to the front without ordering those behind. With 1200
    // entries, offset 500 and limit 500, the sort below handles 1000 of them. For the last page
    // everything is sorted and this step is skipped.
    if (page_end < lights.size()) {
        std::nth_element(lights.begin(), lights.begin() + static_cast<std::ptrdiff_t>(page_end),
                         lights.end(), light_before);
    }
    // Entries ahead of the page are sorted too, since the page is found by its position from the
    // start.
    std::sort(lights.begin(), lights.begin() + static_cast<std::ptrdiff_t>(page_end), light_before);
    // One week more than the whole weeks of the window, so the last day has a place: day 30
    // belongs to week 30 / 7 = 4, the fifth entry.
    out.weekly.assign(static_cast<std::size_t>(days / 7 + 1), {0, 0, 0});
    for (const auto& l : lights) {
        ++out.counts[l.aircraft_id][static_cast<std::size_t>(l.status)];
        // Counts ordinary tasks that hours or landings bring due and that the calendar would not
        // bring into the window. One due in 12 days goes to week 12 / 7 = 1. The test for negative
        // days protects the index, as a negative week would become a huge unsigned number.
        if (!l.inspection && !l.part && !l.component && !l.calendar_in_window &&
            l.status != rules::DueStatus::Overdue && l.date && l.days_remaining >= 0 &&
            l.driver != rules::Driver::Calendar)
            ++out.weekly[static_cast<std::size_t>(l.days_remaining / 7)]
                        [static_cast<std::size_t>(l.driver)];
    }

    // The page, read in full and explained.
    const std::size_t first = static_cast<std::size_t>(std::min(offset, out.total));
    const std::size_t last = page_end;
    // Keyed by id because the query's order need not be the page's; the loop below puts the tasks
    // into place.
    std::map<std::int64_t, Item> tasks;
    std::vector<std::int64_t> ids;
    for (std::size_t i = first; i < last; ++i)
        if (!lights[i].inspection && !lights[i].component)
            ids.push_back(lights[i].id);
    TaskKinds kinds;
    models::forecast_tasks_by_ids(db, ids, [&](models::ImportedTask& t) {
        if (const AircraftClocks* c = clocks_for(clocks, t.aircraft_id))
            tasks.emplace(*t.id, task_item(t, *c, today, kinds));
    });
    out.items.reserve(last - first);
    for (std::size_t i = first; i < last; ++i) {
        const Light& l = lights[i];
        if (l.component) {
            // Moving is allowed because an entry refers to an item of its own and is visited once.
            out.items.push_back(std::move(extras.at(l.extra)));
            continue;
        }
        if (!l.inspection) {
            // A task for which no row came back is passed over, so the page may hold fewer items
            // than its limit.
            if (auto it = tasks.find(l.id); it != tasks.end())
                out.items.push_back(std::move(it->second));
            continue;
        }
        // Both lookups succeed: an inspection's entry is made only when its aircraft has clocks,
        // and the inspection is put in the map at the same time.
        const models::Inspection& in = *inspection_by_id.at(l.id);
        out.items.push_back(item_of_inspection(in, *clocks_for(clocks, in.aircraft_id), today));
    }
    return out;
}

// Takes the task by value because task_item moves texts out of it; the caller's record stays
// whole.
Item item_of_task(models::ImportedTask task, const AircraftClocks& clocks, rules::Date today) {
    TaskKinds kinds;
    return task_item(task, clocks, today, kinds);
}

// Copies from the record and leaves it untouched, so the caller can go on using it. The task type
// stays empty, which write_item turns into null.
Item item_of_inspection(const models::Inspection& in, const AircraftClocks& c, rules::Date today) {
    Item item;
    item.status = rules::inspection_status(in, c.aircraft, today);
    item.projection =
        rules::project_inspection(in, c.hours(in.time_source), c.cycles(in.time_source), today);
    item.kind = "inspection";
    item.id = *in.id;
    item.aircraft_id = *in.aircraft_id;
    item.title = in.inspection_type;
    item.description = in.description;
    item.time_source = rules::time_source_for_view(in.time_source);
    item.due_date = in.due_date;
    item.due_hours = in.due_hours;
    item.due_landings = in.due_landings;
    return item;
}

// The JSON form shared by the forecasts, the single items and the visit. The keys are written in
// alphabetical order, and a missing value is written as null, so each item has the same set of
// keys.
void write_item(JsonText& out, const Item& item, const std::string& tail_number) {
    const auto& p = item.projection;
    auto date = [&](const std::optional<rules::Date>& d) {
        if (d)
            out.string(rules::format_date(*d));
        else
            out.null();
    };
    out.begin_object();
    out.key("aircraft_id");
    out.integer(item.aircraft_id);
    out.key("days_remaining");
    // The number of days and the driver have a meaning only beside a projected date; without one
    // they are written as null so that a default is not taken for a real value.
    if (p.projected_date)
        out.integer(p.days_remaining);
    else
        out.null();
    out.field("description", item.description);
    out.key("driver");
    if (p.projected_date)
        out.string(rules::driver_word(p.driver));
    else
        out.null();
    out.key("due_date");
    out.date(item.due_date, item.kind == "inspection" ? "due_date" : "due_date_est");
    out.field("due_hours", item.due_hours);
    out.field("due_landings", item.due_landings);
    out.key("explanation");
    out.string(p.explanation);
    out.key("id");
    out.integer(item.id);
    out.key("kind");
    out.string(item.kind);
    out.key("projected_date");
    date(p.projected_date);
    out.key("status");
    out.string(rules::status_word(item.status));
    out.key("tail_number");
    out.string(tail_number);
    out.key("task_type");
    // Inspections and components have no task type, and an empty text stands for that inside the
    // program.
    if (item.task_type.empty())
        out.null();
    else
        out.string(item.task_type);
    out.key("time_source");
    out.string(item.time_source);
    out.field("title", item.title);
    out.key("tolerance_until");
    date(p.tolerance_until);
    out.field("tolerance_until_hours", models::Real(p.tolerance_until_hours));
    out.end_object();
}

// Shows the rates of the clocks with their origin, the stored plan and a short form for the
// airframe. The short form repeats the first two rates, and forecast_answer takes it for the
// fleet's list.
json utilisation_json(const AircraftClocks& c) {
    json rates = json::object();
    for (std::size_t i = 0; i < models::CLOCK_COUNT; ++i) {
        const auto& r = c.rates[i];
        json o = json::object();
        o["basis"] = r.basis == rules::RateBasis::Planned    ? "planned"
                     : r.basis == rules::RateBasis::Measured ? "measured"
                                                             : "none";
        // Null means that no rate is known, which differs from a known rate of 0.
        o["per_day"] = r.basis == rules::RateBasis::None ? json() : json(r.per_day);
        o["readings"] = r.readings;
        o["first_reading"] = r.first ? json(rules::format_date(*r.first)) : json();
        o["last_reading"] = r.last ? json(rules::format_date(*r.last)) : json();
        rates[models::clock_column(static_cast<models::Clock>(i))] = std::move(o);
    }
    // Stays null when no plan is stored. A plan that exists but leaves a value open gives an
    // object with null for that value.
    json plan = json();
    if (c.plan) {
        auto opt = [](const std::optional<double>& v) { return v ? json(*v) : json(); };
        plan = {{"hours_per_day", opt(c.plan->hours_per_day)},
                {"landings_per_day", opt(c.plan->landings_per_day)},
                {"apu_hours_per_day", opt(c.plan->apu_hours_per_day)},
                {"apu_cycles_per_day", opt(c.plan->apu_cycles_per_day)},
                {"updated_at", c.plan->updated_at}};
    }
    const auto& hours = c.rates[0];
    const auto& landings = c.rates[1];
    // "has_utilisation" looks at the airframe's hours and landings alone: one of them with a rate
    // is enough, and rates known only for an engine or the APU do not count.
    return {{"rates", std::move(rates)},
            {"planned", std::move(plan)},
            {"window_days", rules::UTILISATION_WINDOW_DAYS},
            {"hours_per_day", hours.basis == rules::RateBasis::None ? json() : json(hours.per_day)},
            {"landings_per_day",
             landings.basis == rules::RateBasis::None ? json() : json(landings.per_day)},
            {"has_utilisation",
             hours.basis != rules::RateBasis::None || landings.basis != rules::RateBasis::None}};
}

}  // namespace hangrix::routes::forecast
