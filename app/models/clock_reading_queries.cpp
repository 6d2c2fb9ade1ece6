/*
 * Stores and reads three small tables: the clock readings of aircraft, their planned daily
 * utilisation and the hashed calendar feed tokens of users. _migrate_clock_history has to run
 * first, since it creates the tables the other functions query. A change of an aircraft goes
 * through record_clock_change, which compares the clocks before and after and hands the differing
 * ones to insert_clock_reading; the query functions turn rows back into ClockReading. The order of
 * the Clock enum ties the code together: column names, SELECT lists, parameters and array
 * positions depend on it. Apart from the migration, the functions open and commit no transaction
 * themselves.
 */
#include "app/models/clock_reading_queries.hpp"

#include "app/models/database.hpp"

namespace hangrix::models {

namespace {

// Indexed by the Clock enum's numeric value, so a reordering here or there would silently pair a
// clock with another one's column.
constexpr const char* COLUMNS[CLOCK_COUNT] = {
    "total_time",      "total_landings", "eng1_total_time", "eng1_cycles",
    "eng2_total_time", "eng2_cycles",    "eng3_total_time", "eng3_cycles",
    "eng4_total_time", "eng4_cycles",    "apu_total_time",  "apu_cycles"};

// reading_from picks columns by position: 0 to 2 are id, aircraft and date, 3 to 14 the twelve
// clocks, 15 to 17 source, source_id and created_at. The trailing space lets callers append their
// WHERE clause directly.
const char* READING_SELECT =
    "SELECT id, aircraft_id, reading_date, total_time, total_landings, eng1_total_time, "
    "eng1_cycles, eng2_total_time, eng2_cycles, eng3_total_time, eng3_cycles, eng4_total_time, "
    "eng4_cycles, apu_total_time, apu_cycles, source, source_id, created_at FROM clock_reading ";

// Accepts both numeric forms, because landings and cycles are stored as integers and hours as
// floating point. NULL and text give an absent value, not zero.
std::optional<double> number(const Value& v) {
    if (auto* i = std::get_if<std::int64_t>(&v))
        return static_cast<double>(*i);
    if (auto* d = std::get_if<double>(&v))
        return *d;
    return std::nullopt;
}

// NULL or a number becomes an empty string, so callers cannot tell a missing text from an empty
// one.
std::string text(const Value& v) {
    if (auto* s = std::get_if<std::string>(&v))
        return *s;
    return {};
}

// Expects a row of READING_SELECT. The id must be an integer, otherwise std::get throws; the other
// columns tolerate NULL.
ClockReading reading_from(const Row& r) {
    ClockReading c;
    c.id = std::get<std::int64_t>(r.at(0));
    c.aircraft_id = number(r.at(1)) ? static_cast<std::int64_t>(*number(r.at(1))) : 0;
    c.reading_date = text(r.at(2));
    // Clock i sits at column 3 + i: airframe hours (0) at 3, APU cycles (11) at 14. A NULL column
    // stays absent, which means the clock was not part of this reading.
    for (std::size_t i = 0; i < CLOCK_COUNT; ++i)
        c.values[i] = number(r.at(3 + i));
    c.source = text(r.at(15));
    if (auto* id = std::get_if<std::int64_t>(&r.at(16)))
        c.source_id = *id;
    c.created_at = text(r.at(17));
    return c;
}

// Binds an absent rate as an empty Value, so that not planned stays distinct from a planned rate
// of zero.
Value optional_value(const std::optional<double>& v) {
    return v ? Value{*v} : Value{};
}

}  // namespace

const char* clock_column(Clock clock) {
    return COLUMNS[static_cast<std::size_t>(clock)];
}

// Hours sit at even positions and landings or cycles at odd ones: Eng2Hours is 4 and gives true,
// Eng2Cycles is 5 and gives false. A new clock has to keep this alternation.
bool clock_counts_hours(Clock clock) {
    return static_cast<std::size_t>(clock) % 2 == 0;
}

// Whole-number clocks are widened to double so that the twelve fit one array; an unset clock stays
// unset. The initialiser is positional and must follow the Clock enum.
ClockValues clocks_of(const Aircraft& a) {
    auto whole = [](const Int& v) -> std::optional<double> {
        return v ? std::optional<double>(static_cast<double>(*v)) : std::nullopt;
    };
    return {a.total_time,      whole(a.total_landings), a.eng1_total_time, whole(a.eng1_cycles),
            a.eng2_total_time, whole(a.eng2_cycles),    a.eng3_total_time, whole(a.eng3_cycles),
            a.eng4_total_time, whole(a.eng4_cycles),    a.apu_total_time,  whole(a.apu_cycles)};
}

// Can be run repeatedly: the tables and the index are created only if missing, and the history is
// seeded only in the run that creates clock_reading. Creation and seeding are committed together,
// so a table without its seed rows is not left behind to suppress the seeding next time.
void _migrate_clock_history(Database& db) {
    db.begin(Access::Write);
    // Has to be asked before the CREATE below; afterwards the table exists in either case and the
    // seeding would be skipped.
    const bool seed = !db.has_table("clock_reading");
    db.exec(
        "CREATE TABLE IF NOT EXISTS clock_reading (\n\tid INTEGER NOT NULL PRIMARY KEY "
        "AUTOINCREMENT,\n\taircraft_id INTEGER NOT NULL,\n\treading_date DATE NOT NULL,"
        "\n\ttotal_time FLOAT,\n\ttotal_landings INTEGER,\n\teng1_total_time FLOAT,"
        "\n\teng1_cycles INTEGER,\n\teng2_total_time FLOAT,\n\teng2_cycles INTEGER,"
        "\n\teng3_total_time FLOAT,\n\teng3_cycles INTEGER,\n\teng4_total_time FLOAT,"
        "\n\teng4_cycles INTEGER,\n\tapu_total_time FLOAT,\n\tapu_cycles INTEGER,"
        "\n\tsource VARCHAR(40) NOT NULL,\n\tsource_id INTEGER,\n\tcreated_at DATETIME\n)");
    db.exec(
        "CREATE INDEX IF NOT EXISTS clock_reading_by_aircraft_date ON clock_reading "
        "(aircraft_id, reading_date)");
    db.exec(
        "CREATE TABLE IF NOT EXISTS planned_utilisation (\n\taircraft_id INTEGER NOT NULL "
        "PRIMARY KEY,\n\thours_per_day FLOAT,\n\tlandings_per_day FLOAT,"
        "\n\tapu_hours_per_day FLOAT,\n\tapu_cycles_per_day FLOAT,\n\tupdated_at DATETIME\n)");
    db.exec(
        "CREATE TABLE IF NOT EXISTS calendar_feed_token (\n\tuser_id INTEGER NOT NULL PRIMARY "
        "KEY,\n\ttoken_hash VARCHAR(64) NOT NULL UNIQUE,\n\tcreated_at DATETIME\n)");
    if (seed) {
        const std::string now = Database::now_stamp();
        // Dates are stored as text, the day first: its first ten characters on either store.
        // Sign-offs hold hours and landings; the event a sign-off logs repeats its hours, so an
        // event is taken only where no sign-off of that day already gave the same reading.
        db.exec(
            "INSERT INTO clock_reading (aircraft_id, reading_date, total_time, total_landings, "
            "source, source_id, created_at) SELECT aircraft_id, substr(sign_off_date, 1, 10), "
            "sign_off_hrs, sign_off_ldg, 'signoff', id, ? FROM task_signoff WHERE "
            "aircraft_id IS NOT NULL AND sign_off_date LIKE '____-__-__%' AND "
            "(sign_off_hrs IS NOT NULL OR sign_off_ldg IS NOT NULL) ORDER BY id",
            {Value{now}});
        // An event of 1500.5 hours is skipped if the same aircraft has a sign-off of 1500.5 on
        // that day, but kept if the sign-off says 1500.6 or has no hours, as a comparison with
        // NULL does not match. The LIKE pattern checks the shape of the date, not its digits, and
        // lets a time of day follow.
        db.exec(
            "INSERT INTO clock_reading (aircraft_id, reading_date, total_time, source, "
            "source_id, created_at) SELECT e.aircraft_id, substr(e.date_performed, 1, 10), "
            "e.airframe_time, 'event', e.id, ? FROM maintenance_event e WHERE "
            "e.aircraft_id IS NOT NULL AND e.airframe_time IS NOT NULL AND "
            "e.date_performed LIKE '____-__-__%' AND NOT EXISTS (SELECT 1 FROM task_signoff s "
            "WHERE s.aircraft_id = e.aircraft_id AND substr(s.sign_off_date, 1, 10) = "
            "substr(e.date_performed, 1, 10) AND s.sign_off_hrs = e.airframe_time) ORDER BY e.id",
            {Value{now}});
    }
    db.commit();
}

// Takes the reading by reference because it completes it: an empty created_at gets the current
// stamp, and id is set to the new row's. The aircraft id, date and source are stored as given.
void insert_clock_reading(Database& db, ClockReading& r) {
    if (r.created_at.empty())
        r.created_at = Database::now_stamp();
    // Landings and cycles are whole numbers in the store.
    auto clock = [&](std::size_t i) -> Value {
        if (!r.values[i])
            return Value{};
        if (clock_counts_hours(static_cast<Clock>(i)))
            return Value{*r.values[i]};
        // The cast cuts off a fraction: 12.9 landings are stored as 12. The reading in memory
        // keeps 12.9.
        return Value{static_cast<std::int64_t>(*r.values[i])};
    };
    // Seventeen values in the order of the INSERT's columns: aircraft and date, the twelve clocks
    // by index, then source, source_id and created_at.
    const std::vector<Value> params{Value{r.aircraft_id},
                                    Value{r.reading_date},
                                    clock(0),
                                    clock(1),
                                    clock(2),
                                    clock(3),
                                    clock(4),
                                    clock(5),
                                    clock(6),
                                    clock(7),
                                    clock(8),
                                    clock(9),
                                    clock(10),
                                    clock(11),
                                    Value{r.source},
                                    r.source_id ? Value{*r.source_id} : Value{},
                                    Value{r.created_at}};
    db.exec(
        "INSERT INTO clock_reading (aircraft_id, reading_date, total_time, total_landings, "
        "eng1_total_time, eng1_cycles, eng2_total_time, eng2_cycles, eng3_total_time, "
        "eng3_cycles, eng4_total_time, eng4_cycles, apu_total_time, apu_cycles, source, "
        "source_id, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        params);
    // Must directly follow the INSERT: another insert on this connection would change the id
    // returned.
    r.id = db.last_insert_id();
}

// Looks for differences, not for increases, so a clock corrected downwards is recorded too. With
// hours going from 100.0 to 102.5 and landings staying at 50, the reading holds 102.5 hours and
// leaves landings absent. The aircraft is taken from `after`; without an id there is nothing to
// attach a reading to.
bool record_clock_change(Database& db, const Aircraft& before, const Aircraft& after,
                         const std::string& reading_date, const std::string& source,
                         std::optional<std::int64_t> source_id) {
    if (!after.id)
        return false;
    const ClockValues old_values = clocks_of(before);
    const ClockValues new_values = clocks_of(after);
    ClockReading r;
    bool changed = false;
    for (std::size_t i = 0; i < CLOCK_COUNT; ++i) {
        // A clock that was cleared is no reading, and neither is an unset clock becoming the
        // store's default of zero.
        if (new_values[i] && !old_values[i] && *new_values[i] == 0)
            continue;
        // Compares the optionals, so a clock set for the first time to a nonzero value counts as
        // changed. A clock going from 5 to 0 passes the check above and is recorded as 0.
        if (new_values[i] && new_values[i] != old_values[i]) {
            r.values[i] = new_values[i];
            changed = true;
        }
    }
    if (!changed)
        return false;
    r.aircraft_id = *after.id;
    r.reading_date = reading_date;
    r.source = source;
    r.source_id = source_id;
    insert_clock_reading(db, r);
    return true;
}

// Dates are compared as YYYY-MM-DD, where the order of the text is the order of the days. The id
// settles the order of readings on the same day.
std::vector<ClockReading> clock_readings_since(Database& db, std::int64_t aircraft_id,
                                               const std::string& from_date) {
    std::vector<ClockReading> out;
    for (const auto& row :
         db.query(std::string(READING_SELECT) + "WHERE aircraft_id = ? AND reading_date >= ? "
                                                "ORDER BY reading_date, id",
                  {Value{aircraft_id}, Value{from_date}}))
        out.push_back(reading_from(row));
    return out;
}

// One query for the fleet instead of one per aircraft. Rows are appended as they arrive, so each
// aircraft's list keeps the date and id order; an aircraft without readings in the period has no
// entry in the map.
std::map<std::int64_t, std::vector<ClockReading>> fleet_clock_readings_since(
    Database& db, const std::string& from_date) {
    std::map<std::int64_t, std::vector<ClockReading>> out;
    for (const auto& row :
         db.query(std::string(READING_SELECT) +
                      "WHERE reading_date >= ? ORDER BY aircraft_id, reading_date, id",
                  {Value{from_date}})) {
        auto r = reading_from(row);
        out[r.aircraft_id].push_back(std::move(r));
    }
    return out;
}

// Both sort keys are descending, so among readings of one day the last stored comes first. That is
// the reverse of the order clock_readings_since returns.
std::vector<ClockReading> latest_clock_readings(Database& db, std::int64_t aircraft_id,
                                                std::int64_t limit) {
    std::vector<ClockReading> out;
    for (const auto& row :
         db.query(std::string(READING_SELECT) + "WHERE aircraft_id = ? ORDER BY reading_date DESC, "
                                                "id DESC LIMIT ?",
                  {Value{aircraft_id}, Value{limit}}))
        out.push_back(reading_from(row));
    return out;
}

namespace {

// Column positions are those plan_from reads. The text is also used on its own, without a WHERE
// clause, to fetch the plans of the whole fleet.
const char* PLAN_SELECT =
    "SELECT aircraft_id, hours_per_day, landings_per_day, apu_hours_per_day, "
    "apu_cycles_per_day, updated_at FROM planned_utilisation ";

PlannedUtilisation plan_from(const Row& r) {
    PlannedUtilisation p;
    p.aircraft_id = std::get<std::int64_t>(r.at(0));
    p.hours_per_day = number(r.at(1));
    p.landings_per_day = number(r.at(2));
    p.apu_hours_per_day = number(r.at(3));
    p.apu_cycles_per_day = number(r.at(4));
    p.updated_at = text(r.at(5));
    return p;
}

}  // namespace

// The aircraft id is the table's primary key, so there is at most one row. No row means no plan,
// which differs from a plan with some rates absent.
std::optional<PlannedUtilisation> planned_utilisation(Database& db, std::int64_t aircraft_id) {
    auto rows = db.query(std::string(PLAN_SELECT) + "WHERE aircraft_id = ?", {Value{aircraft_id}});
    if (rows.empty())
        return std::nullopt;
    return plan_from(rows.front());
}

std::map<std::int64_t, PlannedUtilisation> fleet_planned_utilisation(Database& db) {
    std::map<std::int64_t, PlannedUtilisation> out;
    for (const auto& row : db.query(PLAN_SELECT)) {
        auto p = plan_from(row);
        out.emplace(p.aircraft_id, std::move(p));
    }
    return out;
}

// Replaces the whole plan by deleting and inserting, so a rate absent from `p` is cleared rather
// than kept from the old row.
void store_planned_utilisation(Database& db, const PlannedUtilisation& p) {
    db.exec("DELETE FROM planned_utilisation WHERE aircraft_id = ?", {Value{p.aircraft_id}});
    // Tests presence, not size: a plan whose one rate is 0.0 is stored, while one without rates
    // ends here with the old row already deleted.
    if (!p.hours_per_day && !p.landings_per_day && !p.apu_hours_per_day && !p.apu_cycles_per_day)
        return;
    db.exec(
        "INSERT INTO planned_utilisation (aircraft_id, hours_per_day, landings_per_day, "
        "apu_hours_per_day, apu_cycles_per_day, updated_at) VALUES (?, ?, ?, ?, ?, ?)",
        {Value{p.aircraft_id}, optional_value(p.hours_per_day), optional_value(p.landings_per_day),
         optional_value(p.apu_hours_per_day), optional_value(p.apu_cycles_per_day),
         Value{p.updated_at.empty() ? Database::now_stamp() : p.updated_at}});
}

// Tells whether and since when a user has a token. The hash is left out of the query, so it does
// not reach the caller.
std::optional<FeedToken> feed_token_of_user(Database& db, std::int64_t user_id) {
    auto rows = db.query("SELECT user_id, created_at FROM calendar_feed_token WHERE user_id = ?",
                         {Value{user_id}});
    if (rows.empty())
        return std::nullopt;
    return FeedToken{user_id, text(rows.front().at(1))};
}

// The old row has to go first, because user_id is the primary key and a second row for the user
// would be refused. The hash is UNIQUE across users, so one already held by another user makes the
// INSERT fail.
void store_feed_token(Database& db, std::int64_t user_id, const std::string& token_hash,
                      const std::string& created_at) {
    remove_feed_token(db, user_id);
    db.exec("INSERT INTO calendar_feed_token (user_id, token_hash, created_at) VALUES (?, ?, ?)",
            {Value{user_id}, Value{token_hash}, Value{created_at}});
}

void remove_feed_token(Database& db, std::int64_t user_id) {
    db.exec("DELETE FROM calendar_feed_token WHERE user_id = ?", {Value{user_id}});
}

// Expects the hash, not the token: the caller must hash a presented token the same way as when it
// was stored. The UNIQUE column allows one match at most, and an unknown hash gives an empty
// result.
std::optional<std::int64_t> feed_token_user(Database& db, const std::string& token_hash) {
    auto rows = db.query("SELECT user_id FROM calendar_feed_token WHERE token_hash = ?",
                         {Value{token_hash}});
    if (rows.empty())
        return std::nullopt;
    return std::get<std::int64_t>(rows.front().at(0));
}

// Feed tokens belong to users, not to aircraft, and are left alone.
void delete_aircraft_clock_records(Database& db, std::int64_t aircraft_id) {
    db.exec("DELETE FROM clock_reading WHERE aircraft_id = ?", {Value{aircraft_id}});
    db.exec("DELETE FROM planned_utilisation WHERE aircraft_id = ?", {Value{aircraft_id}});
}

}  // namespace hangrix::models
