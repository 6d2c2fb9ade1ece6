/*
 * Runs a test service with its clock stopped at noon and wraps the requests the tests repeat.
 * Requests go out in a technician session, and the helpers check the status and hand back the
 * parsed body or the error text. Aircraft and flying are written straight to the database, past
 * the endpoints.
 */
#pragma once
// An aircraft on a fixed "today" (2024-06-15) for the compliance, component and status record
// endpoint tests.
#include <chrono>
#include <string>

#include "app/models/airworthiness_records.hpp"
#include "app/models/database.hpp"
#include "tests/support/service_fixture.hpp"

namespace hangrix::airworthiness_test {

using service::json;
using testsupport::add_record;
using testsupport::all_records;
using testsupport::body_of;
using testsupport::error_of;
using testsupport::load_record;
using testsupport::TestService;

struct Fleet {
    TestService t;
    // Must stay below t, which it is made from: members are initialised in the order they are
    // declared.
    service::Session s = t.technician();

    Fleet() {
        using namespace std::chrono;
        testsupport::fix_clock(t, sys_days{year{2024} / June / 15} + hours{12});
    }

    std::int64_t aircraft(const std::string& tail, double hours = 1000,
                          std::int64_t landings = 2000, int engines = 1) {
        models::Aircraft a;
        a.tail_number = tail;
        a.make = "Cessna";
        a.model = "208B";
        a.total_time = hours;
        a.total_landings = landings;
        a.engine_count = engines;
        return add_record(t, a);
    }

    // Moves the aircraft's clocks as flying would.
    void fly(std::int64_t id, double hours, std::int64_t landings, double eng1_hours = 0,
             std::int64_t eng1_cycles = 0) {
        auto db = t.database();
        auto a = db->get<models::Aircraft>(id);
        *a->total_time += hours;
        *a->total_landings += landings;
        // An engine clock without a value stays empty, so engine hours count once an installation
        // has set it.
        if (a->eng1_total_time)
            *a->eng1_total_time += eng1_hours;
        if (a->eng1_cycles)
            *a->eng1_cycles += eng1_cycles;
        db->update(*a);
        db->commit();
    }

    // EXPECT is used because a fatal assertion cannot stand in a function that returns a value.
    // The test goes on after a wrong status.
    json ok(service::Reply r, int status = 200) {
        EXPECT_EQ(r.status, status) << r.body;
        return body_of(r);
    }
    std::string refused(service::Reply r, int status = 400) {
        EXPECT_EQ(r.status, status) << r.body;
        return error_of(r);
    }
    json post(const std::string& path, const json& body, int status = 200) {
        return ok(t.post(path, body, s), status);
    }
    json get(const std::string& path) { return ok(t.get(path, s)); }
};

inline std::string id_path(const char* base, const json& record, const char* tail = "") {
    return std::string(base) + std::to_string(record.at("id").get<std::int64_t>()) + tail;
}

}  // namespace hangrix::airworthiness_test
