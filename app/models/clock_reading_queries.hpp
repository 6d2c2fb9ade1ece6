#pragma once
// The aircraft's clock history (one reading per change of its clocks), the planned utilisation an
// administrator sets per aircraft, and the calendar feed tokens of the users. Throw DatabaseError /
// DatabaseBusy.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/models/records.hpp"

namespace hangrix::models {
class Database;

// The twelve clocks of an aircraft, in this order everywhere: airframe hours and landings, then
// hours and cycles of engines 1 to 4, then of the APU.
inline constexpr std::size_t CLOCK_COUNT = 12;
enum class Clock : std::size_t {
    AirframeHours,
    Landings,
    Eng1Hours,
    Eng1Cycles,
    Eng2Hours,
    Eng2Cycles,
    Eng3Hours,
    Eng3Cycles,
    Eng4Hours,
    Eng4Cycles,
    ApuHours,
    ApuCycles
};
// The aircraft column of each clock ("total_time", "total_landings", "eng1_total_time", ...).
const char* clock_column(Clock clock);
bool clock_counts_hours(Clock clock);

using ClockValues = std::array<std::optional<double>, CLOCK_COUNT>;
ClockValues clocks_of(const Aircraft& aircraft);

struct ClockReading {
    std::int64_t id = 0;
    std::int64_t aircraft_id = 0;
    std::string reading_date;  // "YYYY-MM-DD": the day the values held
    ClockValues values;        // only the clocks that were read; absent ones were not
    std::string source;        // "times", "edit", "event", "signoff", "inspection", "import", ...
    std::optional<std::int64_t> source_id;
    std::string created_at;
};

// Creates the tables of this file when missing. The first time, the clock history starts from
// the readings the events (airframe hours) and sign-offs (hours and landings) already hold.
void _migrate_clock_history(Database& db);

void insert_clock_reading(Database& db, ClockReading& reading);

// Records a reading when any clock of `after` differs from `before`; it holds the clocks that
// changed. Returns whether one was written.
bool record_clock_change(Database& db, const Aircraft& before, const Aircraft& after,
                         const std::string& reading_date, const std::string& source,
                         std::optional<std::int64_t> source_id = std::nullopt);

// Readings dated on or after `from_date`, oldest first (then in the order stored).
std::vector<ClockReading> clock_readings_since(Database& db, std::int64_t aircraft_id,
                                               const std::string& from_date);
// The same for every aircraft, by aircraft id.
std::map<std::int64_t, std::vector<ClockReading>> fleet_clock_readings_since(
    Database& db, const std::string& from_date);
// An aircraft's newest readings first, at most `limit`.
std::vector<ClockReading> latest_clock_readings(Database& db, std::int64_t aircraft_id,
                                                std::int64_t limit);

// Per day; an absent rate is not planned.
struct PlannedUtilisation {
    std::int64_t aircraft_id = 0;
    std::optional<double> hours_per_day;     // airframe and engine hours
    std::optional<double> landings_per_day;  // landings and engine cycles
    std::optional<double> apu_hours_per_day;
    std::optional<double> apu_cycles_per_day;
    std::string updated_at;
};
std::optional<PlannedUtilisation> planned_utilisation(Database& db, std::int64_t aircraft_id);
std::map<std::int64_t, PlannedUtilisation> fleet_planned_utilisation(Database& db);
// A plan with no rate at all is removed.
void store_planned_utilisation(Database& db, const PlannedUtilisation& plan);

// Calendar feed tokens: only a hash of each is kept, one per user.
struct FeedToken {
    std::int64_t user_id = 0;
    std::string created_at;
};
std::optional<FeedToken> feed_token_of_user(Database& db, std::int64_t user_id);
// Replaces the user's token.
void store_feed_token(Database& db, std::int64_t user_id, const std::string& token_hash,
                      const std::string& created_at);
void remove_feed_token(Database& db, std::int64_t user_id);
// The user whose token has this hash.
std::optional<std::int64_t> feed_token_user(Database& db, const std::string& token_hash);

// Removes what this file keeps about an aircraft (its readings and plan).
void delete_aircraft_clock_records(Database& db, std::int64_t aircraft_id);

}  // namespace hangrix::models
