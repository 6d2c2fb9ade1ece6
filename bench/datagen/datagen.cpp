/*
 * Fills a data directory with an invented fleet: a database of aircraft, tasks, sign-offs,
 * packages, inspections, events and documents, and optionally the document files. For each
 * aircraft the steps build on one another: tasks come first, packages and inspections refer to
 * them, and events refer to both. An item is given a last-done day in the past, and the sign-off
 * rules work out its due points before it is stored. A single seeded generator feeds all choices,
 * so the order of the draws shapes the result. Each aircraft is written in a transaction of its
 * own.
 */
#include "bench/datagen/datagen.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/models/database.hpp"
#include "app/models/schema.hpp"
#include "app/rules/calendar.hpp"
#include "app/rules/signoff.hpp"
#include "app/rules/status.hpp"

namespace hangrix::datagen {

namespace {

namespace fs = std::filesystem;
using rules::Date;

// make_aircraft uses engines as the bound for arrays of four slots, so a value above 4 would run
// past their end.
struct Type {
    const char* make;
    const char* model;
    int engines;
    bool apu;
};

// Aircraft take these in turn by index modulo the table's length, so with eight rows aircraft 0
// and 8 share a type. Adding or moving a row changes the fleet a seed gives.
const Type TYPES[] = {
    {"Beechcraft", "King Air 350", 2, false},  {"Cessna", "Citation CJ3", 2, false},
    {"Pilatus", "PC-12/47E", 1, false},        {"Embraer", "Phenom 300", 2, false},
    {"Bombardier", "Challenger 350", 2, true}, {"Dassault", "Falcon 900EX", 3, true},
    {"Gulfstream", "G550", 2, true},           {"Cessna", "Grand Caravan EX", 1, false},
};

// The texts are also keys. Their first two characters become the chapter of a task number, and "72
// ENGINE", "49 APU" and "AIRWORTHINESS DIRECTIVES" are compared in full further down, so a renamed
// entry needs the same change there.
const char* const SECTIONS[] = {
    "05 TIME LIMITS",
    "12 SERVICING",
    "21 AIR CONDITIONING",
    "24 ELECTRICAL POWER",
    "25 EQUIPMENT",
    "26 FIRE PROTECTION",
    "27 FLIGHT CONTROLS",
    "28 FUEL",
    "29 HYDRAULIC POWER",
    "30 ICE AND RAIN",
    "32 LANDING GEAR",
    "33 LIGHTS",
    "34 NAVIGATION",
    "35 OXYGEN",
    "49 APU",
    "52 DOORS",
    "53 FUSELAGE",
    "57 WINGS",
    "61 PROPELLERS",
    "72 ENGINE",
    "AIRWORTHINESS DIRECTIVES",
    "SERVICE BULLETINS",
};
const char* const COMPONENTS[] = {"actuator", "bracket", "hose",    "filter", "valve",   "sensor",
                                  "bearing",  "seal",    "harness", "pump",   "fitting", "panel"};
const char* const ACTIONS[] = {
    "Inspect", "Replace", "Lubricate", "Functional check of", "Detailed visual inspection of",
    "Overhaul"};
// Used in order, not at random; once the list is used up, names start again with a number added.
const char* const NAMED_INSPECTIONS[] = {
    "Annual Inspection",
    "100 Hour Inspection",
    "Phase 1 Inspection",
    "Phase 2 Inspection",
    "Phase 3 Inspection",
    "Phase 4 Inspection",
    "Pitot-static system check",
    "Transponder check",
    "ELT battery replacement",
    "Fire extinguisher hydrostatic test",
    "Engine borescope",
    "Propeller overhaul",
    "Landing gear overhaul",
    "Compass swing",
    "Oxygen bottle hydrostatic test",
};
const char* const EVENT_TYPES[] = {
    "Repair",          "Oil change",           "Tire change",
    "Avionics update", "Scheduled Inspection", "Component replacement"};
const char* const PEOPLE[] = {"A. Moreau", "J. Okafor", "L. Brandt", "S. Tanaka", "R. Silva"};

// Every draw advances the one generator, so adding, removing or moving a draw changes everything
// generated after it. The standard does not fix how the distributions map the generator's output,
// so another standard library may give a different fleet for the same seed.
class Random {
  public:
    explicit Random(std::uint64_t seed) : gen_(seed) {}
    // Gives 0 to n - 1, both included. n must be at least 1, since the distribution needs a lower
    // bound no higher than its upper one; callers therefore check for empty lists first.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(gen_); }
    double between(double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(gen_);
    }
    bool chance(double p) { return between(0, 1) < p; }
    template <class T, std::size_t N>
    const T& pick(const T (&items)[N]) {
        return items[static_cast<std::size_t>(below(static_cast<int>(N)))];
    }

  private:
    std::mt19937_64 gen_;
};

// Rounds to one decimal, as in 1234.56 to 1234.6.
double tenth(double v) {
    return std::round(v * 10) / 10;
}

// The time of day is fixed at noon, so 7 March 2024 gives "20240307120000".
std::string stamp_of(Date d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02u%02u120000", int{d.year()}, unsigned{d.month()},
                  unsigned{d.day()});
    return buf;
}

models::Aircraft make_aircraft(Random& r, int index) {
    const Type& type = TYPES[static_cast<std::size_t>(index) % std::size(TYPES)];
    models::Aircraft a;
    char tail[16];
    // 37 and 900 share no factor, so the number part repeats only after 900 aircraft, and by then
    // the first letter differs. Index 1 gives N137B and a second letter that is partly random.
    std::snprintf(tail, sizeof tail, "N%d%c%c", 100 + (index * 37) % 900, 'A' + index % 26,
                  'A' + (index / 26 + r.below(26)) % 26);
    a.tail_number = tail;
    a.make = type.make;
    a.model = type.model;
    a.year = 1995 + r.below(28);
    a.serial_number = "SN-" + std::to_string(10000 + r.below(89999));
    const double hours = tenth(r.between(1500, 12000));
    a.total_time = hours;
    a.total_landings = static_cast<std::int64_t>(hours * r.between(0.7, 1.3));
    a.engine_count = type.engines;
    // The pointer arrays let one loop fill the numbered fields. Engines beyond the type's count
    // keep their fields unset.
    models::Real* eng_hours[] = {&a.eng1_total_time, &a.eng2_total_time, &a.eng3_total_time,
                                 &a.eng4_total_time};
    models::Int* eng_cycles[] = {&a.eng1_cycles, &a.eng2_cycles, &a.eng3_cycles, &a.eng4_cycles};
    models::Text* eng_serial[] = {&a.eng1_serial, &a.eng2_serial, &a.eng3_serial, &a.eng4_serial};
    for (int e = 0; e < type.engines; ++e) {
        // An engine has up to 900 hours less than the airframe, and never more.
        const double h = tenth(std::max(100.0, hours - r.between(0, 900)));
        *eng_hours[e] = h;
        *eng_cycles[e] = static_cast<std::int64_t>(h * r.between(0.7, 1.2));
        *eng_serial[e] = "PCE-" + std::to_string(100000 + r.below(899999));
    }
    a.has_apu = type.apu;
    if (type.apu) {
        a.apu_serial = "APU-" + std::to_string(1000 + r.below(8999));
        a.apu_total_time = tenth(hours * r.between(0.4, 0.7));
        a.apu_cycles = static_cast<std::int64_t>(*a.apu_total_time * 1.5);
    }
    a.notes = "Generated demonstration aircraft";
    return a;
}

// The clocks `days_ago` days back, at the aircraft's average use.
double hours_back(const models::Aircraft& a, std::int64_t days_ago) {
    // Needs total_time to be set. 100 days back from 5000.0 hours gives 4880.0, and the result
    // stops at zero. The 1.2 hours a day must match the rate in period_days, or the hours and days
    // of a sign-off would no longer agree.
    return tenth(std::max(0.0, *a.total_time - static_cast<double>(days_ago) * 1.2));
}
std::int64_t landings_back(const models::Aircraft& a, std::int64_t days_ago) {
    return std::max<std::int64_t>(0, *a.total_landings - days_ago);
}

// How many days one interval of an item lasts at the fleet's average use (1.2 hours and one
// landing a day); the shortest driver counts.
double period_days(const models::ImportedTask& t) {
    // The large start value means "no interval found yet". An interval of zero counts as absent,
    // and years are looked at only when there are no months. A task of 12 months and 500 hours
    // gives 364.8 and 416.7 days, so 364.8 is returned.
    double days = 1e9;
    if (t.interval_mos && *t.interval_mos)
        days = std::min(days, *t.interval_mos * 30.4);
    else if (t.interval_yrs && *t.interval_yrs)
        days = std::min(days, *t.interval_yrs * 365.0);
    if (t.interval_hrs && *t.interval_hrs)
        days = std::min(days, *t.interval_hrs / 1.2);
    if (t.interval_ldg && *t.interval_ldg)
        days = std::min(days, static_cast<double>(*t.interval_ldg));
    // Items without any interval, such as on-condition tasks, get 700 days so that they still
    // receive a last-done day.
    return days < 1e9 ? days : 700;
}
// Same method for inspections, whose intervals are in days, hours and landings: 90 days with 50
// hours gives about 41.7 days, because the hours run out first.
double period_days(const models::Inspection& in) {
    double days = 1e9;
    if (in.interval_days && *in.interval_days)
        days = std::min(days, static_cast<double>(*in.interval_days));
    if (in.interval_hours && *in.interval_hours)
        days = std::min(days, *in.interval_hours / 1.2);
    if (in.interval_landings && *in.interval_landings)
        days = std::min(days, static_cast<double>(*in.interval_landings));
    return days < 1e9 ? days : 700;
}

// Last done within about one interval: a few overdue, some due soon, most current.
std::int64_t last_done_days_ago(Random& r, double period) {
    // The factor of 1.06 lets the age exceed the interval a little. For a 100-day period the draw
    // runs from 0 to 106, so roughly one item in eighteen is past its interval.
    return static_cast<std::int64_t>(r.between(0, period * 1.06));
}

// Only the engine section uses a draw, and it stays within the aircraft's engine count so that the
// named engine exists. An APU section on an aircraft without an APU falls back to the airframe.
std::string time_source_for(const std::string& section, const models::Aircraft& a, Random& r) {
    if (section == "72 ENGINE")
        return "eng" + std::to_string(1 + r.below(static_cast<int>(*a.engine_count)));
    if (section == "49 APU" && a.has_apu.value_or(false))
        return "apu";
    return "airframe";
}

std::string document_content(const std::string& name, std::int64_t event_id) {
    const std::string text =
        "Hangrix demonstration document " + name + " of event " + std::to_string(event_id) + "\n";
    // The length test keeps the subtraction from wrapping below zero on short names. A name ending
    // in ".pdf" gets a small PDF skeleton around the text; all others get the text alone.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pdf") == 0)
        return "%PDF-1.4\n% " + text +
               "1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
               "2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";
    return text;
}

}  // namespace

// Works only on a database without aircraft. If it throws midway, the aircraft committed before
// that stay in the database, and a second run on the same directory is then refused.
FleetSummary generate_fleet(const fs::path& data_dir, const FleetSize& size,
                            std::ostream* progress) {
    // Must come before the database is opened, as it also creates data_dir itself. It does nothing
    // when the directories already exist.
    fs::create_directories(data_dir / "uploads");
    models::Database db(data_dir / "aircraft_maintenance.db", std::nullopt);
    db.begin(models::Access::Write);
    // The tables have to exist before the count below can query them, even in a new database.
    models::create_all(db);
    if (std::get<std::int64_t>(db.query("SELECT COUNT(*) FROM aircraft").at(0).at(0)) > 0)
        throw std::runtime_error("the database in " + data_dir.string() +
                                 " holds aircraft already; use an empty data directory");
    db.commit();

    Random r(size.seed);
    // Read once, so that all dates count back from the same day even if the run passes midnight.
    const Date today = rules::utc_today();
    FleetSummary out;

    for (int index = 0; index < size.aircraft; ++index) {
        db.begin(models::Access::Write);
        models::Aircraft a = make_aircraft(r, index);
        db.insert(a);
        ++out.aircraft;

        // Tasks, signed off at some point in the past so that their due points follow the rules.
        std::vector<models::ImportedTask> tasks;
        tasks.reserve(static_cast<std::size_t>(size.tasks));
        for (int i = 0; i < size.tasks; ++i) {
            models::ImportedTask t;
            t.aircraft_id = a.id;
            const std::string section = r.pick(SECTIONS);
            // "32 LANDING GEAR" gives "32", while the two sections without a number are recognised
            // by "AI" and "SE" and give "AD" and "SB".
            const std::string chapter = section.substr(0, 2) == "AI"   ? "AD"
                                        : section.substr(0, 2) == "SE" ? "SB"
                                                                       : section.substr(0, 2);
            char no[48];
            // The loop index at the end keeps task numbers distinct within an aircraft, whatever
            // the two random parts are, as in "32-07-45-0012".
            std::snprintf(no, sizeof no, "%s-%02d-%02d-%04d", chapter.c_str(), r.below(60),
                          r.below(99), i);
            t.task_no = no;
            t.ata_section = section;
            t.description =
                std::string(r.pick(ACTIONS)) + " " + r.pick(COMPONENTS) + " (" + section + ")";
            t.time_source = time_source_for(section, a, r);
            const bool part = r.chance(0.1);
            t.is_part = part;
            // Directives are mandatory without a draw; the others are in about one case in five.
            t.is_mandatory = section == "AIRWORTHINESS DIRECTIVES" || r.chance(0.2);
            if (part) {
                t.part_number =
                    std::to_string(100 + r.below(900)) + "-" + std::to_string(1000 + r.below(9000));
                t.part_serial = "S" + std::to_string(100000 + r.below(899999));
                t.position = r.chance(0.5) ? "LH" : "RH";
                ++out.parts;
            }
            const int kind = r.below(20);
            // Tasks that are not parts always get an interval or are on condition; only about
            // three parts in ten do. Of 20 kinds, 7 use months, 5 hours, 3 both, 2 landings, 1
            // years, and 2 are on condition.
            if (!part || r.chance(0.3)) {
                if (kind < 7) {
                    t.interval_mos =
                        std::vector<int>{6, 12, 24, 36}[static_cast<std::size_t>(r.below(4))];
                } else if (kind < 12) {
                    t.interval_hrs = std::vector<double>{100, 200, 400,
                                                         600}[static_cast<std::size_t>(r.below(4))];
                } else if (kind < 15) {
                    t.interval_mos = 12;
                    t.interval_hrs = 500;
                } else if (kind < 17) {
                    t.interval_ldg =
                        std::vector<int>{500, 1000, 2500}[static_cast<std::size_t>(r.below(3))];
                } else if (kind < 18) {
                    t.interval_yrs =
                        std::vector<double>{1.5, 2, 5}[static_cast<std::size_t>(r.below(3))];
                } else {
                    t.is_on_condition = true;
                }
            }
            // Has to follow the interval choice above, which period_days reads. The one age then
            // sets the date, hours and landings of the sign-off, so the three describe the same
            // day.
            const std::int64_t days_ago = last_done_days_ago(r, period_days(t));
            rules::Signoff s{rules::add_days(today, -days_ago), hours_back(a, days_ago),
                             landings_back(a, days_ago)};
            // Applied before the insert so that the stored row already carries the outcome. The
            // copy kept in tasks is taken after the insert, because later steps need its id.
            rules::_apply_signoff_to_task(t, s, &a, today);
            db.insert(t);
            tasks.push_back(t);
            ++out.tasks;
            if (r.chance(0.2)) {
                models::TaskSignoff so;
                so.task_id = t.id;
                so.aircraft_id = a.id;
                so.signed_off_by = r.pick(PEOPLE);
                so.sign_off_date = t.last_done_date;
                so.sign_off_hrs = s.hours;
                so.sign_off_ldg = s.landings;
                db.insert(so);
                ++out.signoffs;
            }
        }

        // Packages: a few tasks hold subtasks of the same aircraft.
        std::set<std::pair<std::int64_t, std::int64_t>> links;
        // One package for every 50 tasks and at least one: 500 tasks give 10, and 20 give 1. The
        // loop's empty test matters because below() cannot draw from zero tasks.
        const int packages = std::max(1, size.tasks / 50);
        for (int p = 0; p < packages && !tasks.empty(); ++p) {
            const auto parent =
                *tasks[static_cast<std::size_t>(r.below(static_cast<int>(tasks.size())))].id;
            const int children = 3 + r.below(6);
            for (int c = 0; c < children; ++c) {
                const auto child =
                    *tasks[static_cast<std::size_t>(r.below(static_cast<int>(tasks.size())))].id;
                // A task is not linked to itself, and a repeated pair is dropped. Skipped draws
                // are not made up for, so a package may hold fewer than the 3 to 8 drawn, with
                // gaps in sort_order.
                if (child == parent || !links.insert({parent, child}).second)
                    continue;
                models::TaskRelationship rel;
                rel.parent_id = parent;
                rel.child_id = child;
                rel.sort_order = c;
                db.insert(rel);
                ++out.relationships;
            }
        }

        // Inspections: half named as the import names them (task number, " - ", description),
        // the others the aircraft's own recurring checks.
        std::vector<std::string> inspection_types;
        for (int i = 0; i < size.inspections; ++i) {
            models::Inspection in;
            in.aircraft_id = a.id;
            // Even indexes take tasks in order while there are enough of them: index 4 uses
            // tasks[2], while index 5 takes the third fixed name.
            const bool from_task = i % 2 == 0 && static_cast<std::size_t>(i / 2) < tasks.size();
            if (from_task) {
                const auto& t = tasks[static_cast<std::size_t>(i / 2)];
                in.inspection_type = *t.task_no + " - " + t.description->substr(0, 60);
                in.description = t.description;
                in.time_source = t.time_source;
            } else {
                const std::size_t n = static_cast<std::size_t>(i / 2);
                // The first 15 names are used plain. From n = 15 the list starts over with the
                // number added, as in "Annual Inspection #15", which keeps the names apart.
                in.inspection_type =
                    std::string(NAMED_INSPECTIONS[n % std::size(NAMED_INSPECTIONS)]) +
                    (n < std::size(NAMED_INSPECTIONS) ? "" : " #" + std::to_string(n));
                in.time_source = "airframe";
            }
            // The ranges overlap on purpose in effect: 0 to 2 give days only, 3 and 4 days and
            // hours, 5 to 7 hours only, 8 and 9 landings. No value leaves an inspection without an
            // interval.
            const int kind = r.below(10);
            if (kind < 5)
                in.interval_days =
                    std::vector<int>{90, 180, 365, 730}[static_cast<std::size_t>(r.below(4))];
            if (kind >= 3 && kind < 8)
                in.interval_hours =
                    std::vector<double>{50, 100, 200, 600}[static_cast<std::size_t>(r.below(4))];
            if (kind >= 8)
                in.interval_landings =
                    std::vector<int>{500, 1000}[static_cast<std::size_t>(r.below(2))];
            if (r.chance(0.2)) {
                in.tolerance_days = 10;
                in.tolerance_hours = 10.0;
            }
            const std::int64_t days_ago = last_done_days_ago(r, period_days(in));
            // The rule takes a list and the name to sign off, so the inspection is copied into a
            // list of one. The result is in one[0], which is why that is inserted and not in.
            std::vector<models::Inspection> one{in};
            rules::Signoff s{rules::add_days(today, -days_ago), hours_back(a, days_ago),
                             landings_back(a, days_ago)};
            rules::_apply_signoff_to_inspection(one, &a, *in.inspection_type, s, today);
            db.insert(one[0]);
            inspection_types.push_back(*in.inspection_type);
            ++out.inspections;
        }

        // Events over the last eight years, newest first, with documents.
        for (int i = 0; i < size.events; ++i) {
            // 2920 days is eight years of 365. With 100 events, event 50 lies 1460 to 1462 days
            // back. Multiplying before dividing keeps the fraction, and the 64-bit cast keeps the
            // product from overflowing.
            const std::int64_t days_ago =
                static_cast<std::int64_t>(i) * 2920 / std::max(1, size.events) + r.below(3);
            models::MaintenanceEvent e;
            e.aircraft_id = a.id;
            // About half the events reuse the exact name of one of this aircraft's inspections;
            // the rest, or all when there are none, take a general type.
            e.event_type = !inspection_types.empty() && r.chance(0.5)
                               ? inspection_types[static_cast<std::size_t>(
                                     r.below(static_cast<int>(inspection_types.size())))]
                               : std::string(r.pick(EVENT_TYPES));
            e.description =
                "Work carried out: " + *e.event_type + ". Aircraft returned to service.";
            e.performed_by = r.pick(PEOPLE);
            e.airframe_time = hours_back(a, days_ago);
            e.date_performed = rules::format_date(rules::add_days(today, -days_ago));
            if (r.chance(0.3))
                e.parts_used = std::string("P/N ") + std::to_string(100 + r.below(900)) + "-" +
                               std::to_string(r.below(9999));
            e.cost = std::round(r.between(80, 25000));
            // The ids are written as a bracketed list such as "[12, 7]". They are drawn
            // independently, so the same task can appear twice.
            if (r.chance(0.35) && !tasks.empty()) {
                std::string ids = "[";
                const int n = 1 + r.below(3);
                for (int k = 0; k < n; ++k) {
                    if (k)
                        ids += ", ";
                    ids += std::to_string(
                        *tasks[static_cast<std::size_t>(r.below(static_cast<int>(tasks.size())))]
                             .id);
                }
                e.linked_task_ids = ids + "]";
            }
            db.insert(e);
            ++out.events;

            // Two draws at half the wanted average give that average: 1.0 means two chances of
            // 0.5. An event has at most two documents, so sizes above 2 act like 2.
            const double p = std::clamp(size.documents_per_event / 2, 0.0, 1.0);
            const int docs = (r.chance(p) ? 1 : 0) + (r.chance(p) ? 1 : 0);
            for (int d = 0; d < docs; ++d) {
                // These are format strings for snprintf, so each entry must hold exactly one %d.
                static const char* const KINDS[] = {"Logbook_Page_%d.pdf", "Work_Order_%d.pdf",
                                                    "Photo_%d.jpg", "Invoice_%d.xlsx"};
                char name[64];
                std::snprintf(name, sizeof name, KINDS[r.below(4)], 1 + d + i % 40);
                // The event id keeps names of different events apart, and d in the number above
                // does so within one event. The event must be inserted first to have an id.
                const std::string stored = std::to_string(*e.id) + "_" +
                                           stamp_of(*rules::parse_date(*e.date_performed)) + "_" +
                                           name;
                // Built even when no files are written, because the document row records its size
                // either way.
                const std::string content = document_content(name, *e.id);
                if (size.write_files) {
                    std::ofstream f(data_dir / "uploads" / stored, std::ios::binary);
                    f << content;
                    // A stream reports failure through its state and does not throw by default, so
                    // the state is tested here. The exception leaves before this aircraft's
                    // commit.
                    if (!f)
                        throw std::runtime_error("cannot write " +
                                                 (data_dir / "uploads" / stored).string());
                }
                models::Document doc;
                doc.maintenance_event_id = e.id;
                doc.filename = stored;
                doc.original_filename = name;
                doc.file_size = static_cast<std::int64_t>(content.size());
                db.insert(doc);
                ++out.documents;
            }
        }
        db.commit();
        // progress may be null. The line is printed after the commit, so an aircraft that is
        // reported has been stored.
        if (progress)
            *progress << "aircraft " << (index + 1) << "/" << size.aircraft << ": "
                      << *a.tail_number << std::endl;
    }
    return out;
}

}  // namespace hangrix::datagen
