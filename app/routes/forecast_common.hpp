#pragma once
// The forecast shared by its JSON answers, the visit plan and the calendar feed: utilisation per
// aircraft from its clock history and plan, and the items projected within a window.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/models/clock_reading_queries.hpp"
#include "app/models/records.hpp"
#include "app/rules/forecast.hpp"
#include "app/service/http.hpp"

namespace hangrix::models {
class Database;
}

namespace hangrix::routes {
class JsonText;
}

namespace hangrix::routes::forecast {

inline constexpr std::int64_t DEFAULT_DAYS = 90;
inline constexpr std::int64_t MAX_DAYS = 3650;

// `days` of the query: 1 to MAX_DAYS, `fallback` when absent; 400 otherwise.
std::int64_t days_of(const service::Request& req, std::int64_t fallback = DEFAULT_DAYS);

// The rate of each clock (models::Clock order) and the clock states by time source.
struct AircraftClocks {
    const models::Aircraft* aircraft = nullptr;
    std::array<rules::Rate, models::CLOCK_COUNT> rates;
    std::optional<models::PlannedUtilisation> plan;
    std::array<rules::ClockState, models::CLOCK_COUNT> states;
    const rules::ClockState& hours(const models::Text& time_source) const;
    const rules::ClockState& cycles(const models::Text& time_source) const;
};

AircraftClocks clocks_of(const models::Aircraft& aircraft,
                         const std::vector<models::ClockReading>& readings,
                         const std::optional<models::PlannedUtilisation>& plan, rules::Date today);

// The first day of readings the rates look at.
std::string readings_from(rules::Date today);

struct Item {
    std::string kind;  // "task", "part" or "inspection"
    std::int64_t id = 0;
    std::int64_t aircraft_id = 0;
    std::string task_type;  // tasks and parts only
    models::Text title;     // task number or inspection type
    models::Text description;
    std::string time_source;
    rules::DueStatus status = rules::DueStatus::Current;
    rules::Projection projection;
    models::Text due_date;
    models::Real due_hours;
    models::Int due_landings;
};

struct Window {
    // Items projected within this many days of today; overdue ones always.
    std::int64_t days = DEFAULT_DAYS;
    // An item the window keeps: the caller may drop it (the visit plan tests more).
    std::function<bool(const Item&)> keep;
    // Every item with a driver goes to `keep`, dated or not.
    bool every_item = false;
};

// The items of one aircraft (or the fleet, when `aircraft_id` is absent) within the window,
// overdue first, then by projected date. `clocks` holds each aircraft the items may name.
std::vector<Item> projected_items(models::Database& db,
                                  const std::map<std::int64_t, AircraftClocks>& clocks,
                                  std::optional<std::int64_t> aircraft_id, rules::Date today,
                                  const Window& window);

// A page of the items within a window, with what the whole window holds.
struct Listing {
    std::vector<Item> items;  // the page, explained
    std::int64_t total = 0;   // items in the window
    // Items in the window per aircraft and status (models::DueStatus order).
    std::map<std::int64_t, std::array<std::int64_t, 3>> counts;
    // Tasks (not parts) not overdue that hours or landings bring due before their calendar
    // date does within the window: per week from today, by driver (rules::Driver order). The
    // dashboard adds them to the tasks it places by calendar date.
    std::vector<std::array<std::int64_t, 3>> weekly;
};
// As projected_items, but only the items of the page [offset, offset + limit) get their texts
// and records read in full: a fleet's window holds hundreds of thousands of items.
// `read_only_file`, when given, is the SQLite file of `db`, whose transaction only reads: a
// fleet's tasks are then read over a few further connections of the same snapshot.
Listing forecast_listing(models::Database& db, const std::map<std::int64_t, AircraftClocks>& clocks,
                         std::optional<std::int64_t> aircraft_id, rules::Date today,
                         std::int64_t days, std::int64_t offset, std::int64_t limit,
                         const std::filesystem::path& read_only_file = {});

// One item, projected and explained, against its aircraft's clocks.
Item item_of_task(models::ImportedTask task, const AircraftClocks& clocks, rules::Date today);
Item item_of_inspection(const models::Inspection& inspection, const AircraftClocks& clocks,
                        rules::Date today);

// Every aircraft (or one) with its clocks, keyed by id.
struct Fleet {
    std::map<std::int64_t, models::Aircraft> aircraft;
    std::map<std::int64_t, AircraftClocks> clocks;
};
Fleet load_fleet(models::Database& db, std::optional<std::int64_t> aircraft_id, rules::Date today);

void write_item(JsonText& out, const Item& item, const std::string& tail_number);
nlohmann::json utilisation_json(const AircraftClocks& clocks);

}  // namespace hangrix::routes::forecast
