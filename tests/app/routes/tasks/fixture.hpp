/*
 * Gives the task endpoint tests a common start: a clock held at one instant, a stored aircraft and
 * a minimal imported task. add_aircraft stores its record and returns the id, while task only
 * builds one in memory, so that a test can set more fields before passing it to add_record.
 * Expected dates and statuses are reckoned from the fixed day.
 */
#pragma once
// Records put in place directly for the task endpoint tests, and a fixed "today".
#include <chrono>
#include <string>
#include <vector>

#include "app/models/database.hpp"
#include "tests/support/service_fixture.hpp"

namespace hangrix::tasks_test {

using service::json;
using testsupport::body_of;
using testsupport::TestService;

// 2024-06-15 12:00:00 UTC.
inline std::chrono::system_clock::time_point fixed_now() {
    using namespace std::chrono;
    return sys_days{year{2024} / June / 15} + hours{12};
}

inline void fix_clock(TestService& t) {
    testsupport::fix_clock(t, fixed_now());
}

using testsupport::add_record;
using testsupport::all_records;
using testsupport::load_record;

inline std::int64_t add_aircraft(TestService& t, const std::string& tail, double hours = 1000,
                                 std::int64_t landings = 2000) {
    models::Aircraft a;
    a.tail_number = tail;
    a.total_time = hours;
    a.total_landings = landings;
    return add_record(t, a);
}

inline models::ImportedTask task(std::int64_t aircraft_id, const std::string& no,
                                 const std::string& description = "Inspect") {
    models::ImportedTask x;
    x.aircraft_id = aircraft_id;
    x.task_no = no;
    x.description = description;
    return x;
}

// Task numbers of a list answer, in order.
inline std::vector<std::string> numbers(const json& rows) {
    // A row without a task_no makes at throw, so a wrongly shaped answer cannot pass unnoticed.
    std::vector<std::string> out;
    for (const auto& r : rows)
        out.push_back(r.at("task_no").get<std::string>());
    return out;
}

}  // namespace hangrix::tasks_test
