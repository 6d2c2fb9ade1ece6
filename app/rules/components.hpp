#pragma once
// Components by serial number: categories and positions, the times since new and overhaul that
// the aircraft's clocks advance while a component is installed, and the remaining life and time
// to overhaul against its limits. Pure and thread-safe; "today" is a parameter.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/models/airworthiness_records.hpp"
#include "app/rules/calendar.hpp"
#include "app/rules/status.hpp"

namespace hangrix::rules {

// "engine", "propeller", "rotor", "apu", "llp" (life-limited part), "rotable" or "other".
bool is_component_category(std::string_view category);

// Engines sit at "eng1" … "eng4", the APU at "apu": the aircraft's clocks of that position are
// the component's own. Answers the position in lower case, or nullopt when `position` is none
// of those (for an engine: not eng1 … eng4; for an APU: not apu). Never throws.
std::optional<std::string> powerplant_position(std::string_view category,
                                               std::string_view position);
bool is_powerplant(std::string_view category);

// Why a component may not be stored as it is, or nullopt: no part or serial number, a category
// outside the list, a negative time or limit. Never throws.
std::optional<std::string> component_error(const models::Component& component);

// Times since new and since last overhaul. A component never overhauled has no TSO of its own:
// its time since new counts towards its overhaul.
struct ComponentTimes {
    std::optional<double> tsn;
    std::optional<std::int64_t> csn;
    std::optional<double> tso;
    std::optional<std::int64_t> cso;
};

// The component's times now: the carried times, advanced while it is installed by how far the
// clocks of its time source have run since its base point. `hrs` / `cycles` are those clocks
// now (absent: no advance). Never throws.
ComponentTimes component_times(const models::Component& component, std::optional<double> hrs,
                               std::optional<std::int64_t> cycles);

// Moves the component's base point to the given clocks, keeping its times as they are there:
// what install, remove and a time correction do before they change the base.
void rebase(models::Component& component, const ComponentTimes& times, std::optional<double> hrs,
            std::optional<std::int64_t> cycles);

// One limit of a component and what is left of it.
struct LimitLeft {
    std::optional<double> hrs;
    std::optional<std::int64_t> cycles;
    std::optional<Date> date;
    std::optional<std::int64_t> days;
    std::optional<DueStatus> status;  // absent when the component has no such limit
};

// Life limit (life_hrs / life_cycles / life_mos from manufacture_date) and overhaul interval
// (overhaul_hrs / overhaul_cycles / overhaul_mos from overhaul_date, else manufacture_date) left
// at `times` on `today`. Status per driver: below zero overdue; at most 25 hours, 50 cycles or
// 30 days left (the limit itself included) due soon; the most urgent driver wins.
// Throws RuleError when a stored date is not a date or a limit date leaves the years 1 to 9999.
struct ComponentLife {
    LimitLeft life;
    LimitLeft overhaul;
    std::optional<DueStatus> status;  // the more urgent of the two, absent without limits
};
ComponentLife component_life(const models::Component& component, const ComponentTimes& times,
                             Date today);

// Hours to the hundredth, as the component times are kept. Never throws.
double round_hundredth(double value);

}  // namespace hangrix::rules
