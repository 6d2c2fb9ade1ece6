/*
 * Follows a component's times through installation, removal and reinstallation, and measures them
 * against life and overhaul limits. The record stores carried times together with the clock
 * readings at which they held; component_times adds the clock's advance since then, and rebase
 * moves that starting point. component_life takes the computed times, not the clocks, so
 * component_times has to run first.
 */
#include "app/rules/components.hpp"

#include <gtest/gtest.h>

namespace hangrix::rules {
namespace {

using namespace std::chrono;
using models::Component;

constexpr Date TODAY{2024y / 6 / 15};

// The first pair is the component's own hours and cycles, the second the aircraft clock readings
// at which they were true.
Component installed_llp(double tsn, std::int64_t csn, double base_hrs, std::int64_t base_cycles) {
    Component c;
    c.id = 1;
    c.part_number = "3072A";
    c.serial_number = "D-100";
    c.category = "llp";
    c.aircraft_id = 3;
    c.tsn_base = tsn;
    c.csn_base = csn;
    c.base_hrs = base_hrs;
    c.base_cycles = base_cycles;
    return c;
}

TEST(ComponentRules, TimesRunWithTheClocksOnlyWhileInstalled) {
    auto c = installed_llp(1200.3, 900, 1500.2, 2000);
    // The clock moved 1534.7 - 1500.2 = 34.5 hours and 40 cycles, giving 1200.3 + 34.5 = 1234.8
    // and 900 + 40 = 940.
    auto t = component_times(c, 1534.7, 2040);
    EXPECT_EQ(t.tsn, 1234.8);
    EXPECT_EQ(t.csn, 940);
    EXPECT_EQ(t.tso, std::nullopt);  // never overhauled
    // No clock now: the carried times stand.
    EXPECT_EQ(component_times(c, std::nullopt, std::nullopt).tsn, 1200.3);
    // In stock the clocks of any aircraft do not move it.
    c.aircraft_id.reset();
    EXPECT_EQ(component_times(c, 9999.0, 9999).tsn, 1200.3);
}

TEST(ComponentRules, RebaseKeepsTheTimesAtTheNewBase) {
    auto c = installed_llp(100, 10, 500, 50);
    // The times must be read before aircraft_id is cleared, because an uninstalled component no
    // longer follows the clocks. Here they are 200 hours and 30 cycles.
    const auto at_removal = component_times(c, 600, 70);
    rebase(c, at_removal, std::nullopt, std::nullopt);
    c.aircraft_id.reset();
    EXPECT_EQ(component_times(c, {}, {}).tsn, 200);
    // Reinstalled on another aircraft whose clock reads 3000 / 4000.
    c.aircraft_id = 8;
    // Taking over the new aircraft's readings as the base keeps its earlier 3000 hours out of the
    // component's times. Later the clock adds 50.5 hours and 12 cycles, giving 250.5 and 42.
    rebase(c, component_times(c, {}, {}), 3000, 4000);
    const auto t = component_times(c, 3050.5, 4012);
    EXPECT_EQ(t.tsn, 250.5);
    EXPECT_EQ(t.csn, 42);
}

TEST(ComponentRules, LifeLeftAtAndAroundTheLimit) {
    struct Case {
        double tsn;
        std::int64_t csn;
        std::optional<double> left_hrs;
        std::optional<std::int64_t> left_cycles;
        DueStatus status;
    };
    // Life limits of 5000 hours and 10000 cycles.
    const Case cases[] = {
        {5000, 9000, 0, 1000, DueStatus::DueSoon},   // at the hours limit: due now
        {4975, 9000, 25, 1000, DueStatus::DueSoon},  // within 25 hours
        {4974.9, 9000, 25.1, 1000, DueStatus::Current},
        {5000.1, 9000, -0.1, 1000, DueStatus::Overdue},
        {100, 10000, 4900, 0, DueStatus::DueSoon},  // at the cycles limit
        {100, 10001, 4900, -1, DueStatus::Overdue},
    };
    for (const auto& c : cases) {
        // Base and current clocks are both zero, so the times equal the row's values.
        auto comp = installed_llp(c.tsn, c.csn, 0, 0);
        comp.life_hrs = 5000.0;
        comp.life_cycles = 10000;
        const auto life = component_life(comp, component_times(comp, 0.0, 0), TODAY);
        // The comparison is exact, so 5000 - 4974.9 has to be rounded to 25.1; the plain double
        // difference carries a small residue.
        EXPECT_EQ(life.life.hrs, c.left_hrs) << c.tsn;
        EXPECT_EQ(life.life.cycles, c.left_cycles) << c.csn;
        EXPECT_EQ(life.life.status, c.status) << c.tsn << " " << c.csn;
        EXPECT_EQ(life.status, c.status);
        EXPECT_EQ(life.overhaul.status, std::nullopt);
    }
}

TEST(ComponentRules, CalendarLifeAndOverhaulFromTheirDates) {
    auto c = installed_llp(800, 100, 0, 0);
    c.manufacture_date = "2014-07-10";
    c.life_mos = 120;  // ten years: 2024-07-10, 25 days ahead
    c.overhaul_hrs = 1000.0;
    const auto life = component_life(c, component_times(c, 0.0, 0), TODAY);
    EXPECT_EQ(life.life.date, Date{2024y / 7 / 10});
    EXPECT_EQ(life.life.days, 25);
    EXPECT_EQ(life.life.status, DueStatus::DueSoon);
    // Never overhauled: time since new counts towards the overhaul.
    EXPECT_EQ(life.overhaul.hrs, 200);
    EXPECT_EQ(life.overhaul.status, DueStatus::Current);
    // After an overhaul the time since overhaul counts.
    c.tso_base = 990.0;
    EXPECT_EQ(component_life(c, component_times(c, 0.0, 0), TODAY).overhaul.hrs, 10);
    EXPECT_EQ(component_life(c, component_times(c, 0.0, 0), TODAY).status, DueStatus::DueSoon);
}

TEST(ComponentRules, PositionsAndErrors) {
    // Input in capitals comes back in lower case, and the position must suit the category: an
    // engine cannot sit at the apu position, and a life-limited part has none.
    EXPECT_EQ(powerplant_position("engine", "ENG2"), "eng2");
    EXPECT_EQ(powerplant_position("engine", "apu"), std::nullopt);
    EXPECT_EQ(powerplant_position("engine", "eng5"), std::nullopt);
    EXPECT_EQ(powerplant_position("apu", "APU"), "apu");
    EXPECT_EQ(powerplant_position("llp", "eng1"), std::nullopt);
    auto c = installed_llp(1, 1, 0, 0);
    EXPECT_EQ(component_error(c), std::nullopt);
    c.category = "wheel";
    EXPECT_EQ(component_error(c),
              "category must be one of engine, propeller, rotor, apu, llp, rotable, other");
    // The component is rebuilt before each check so that one fault at a time decides the message.
    c = installed_llp(-1, 1, 0, 0);
    EXPECT_EQ(component_error(c), "times must not be negative");
    c = installed_llp(1, 1, 0, 0);
    c.serial_number = "";
    EXPECT_EQ(component_error(c), "serial_number is required");
}

}  // namespace
}  // namespace hangrix::rules
