/*
 * Runs each test against its own service, whose clock is fixed before the two sessions are taken.
 * The record helpers build a minimal record and pass it through one storing function, which
 * returns a copy carrying the new id. Tests then change that copy and write it back, or use the id
 * in a request path, and read the row again to see what a handler did.
 */
#pragma once
// A test service with a fixed clock (2024-06-15 14:30:05 UTC) and helpers that store records
// directly, for the aircraft, event, inspection and document endpoint tests.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/models/database.hpp"
#include "app/models/records.hpp"
#include "tests/support/service_fixture.hpp"

namespace fleet_test {

using hangrix::service::json;
using hangrix::service::Reply;
using hangrix::service::Session;
using hangrix::testsupport::body_of;
using hangrix::testsupport::error_of;
namespace models = hangrix::models;

inline std::chrono::system_clock::time_point fixed_now() {
    using namespace std::chrono;
    return sys_days{2024y / 6 / 15} + 14h + 30min + 5s;
}

class Fleet : public ::testing::Test {
  protected:
    hangrix::testsupport::TestService t;
    Session admin;
    Session tech;

    Fleet() {
        hangrix::testsupport::fix_clock(t, fixed_now());
        admin = t.admin();
        tech = t.technician();
    }

    // The id is set on the copy, so the caller has to keep the returned record; the one passed in
    // still has no id.
    template <class R>
    R stored(R r) {
        r.id = hangrix::testsupport::add_record(t, r);
        return r;
    }
    template <class R>
    R load(std::int64_t id) {
        return hangrix::testsupport::load_record<R>(t, id);
    }
    // The query must return a row whose first column is an integer, as COUNT(*) does. With no
    // rows, at() throws, and with another type std::get does.
    std::int64_t count(const std::string& sql) {
        auto db = t.database();
        auto rows = db->query(sql);
        db->commit();
        return std::get<std::int64_t>(rows.at(0).at(0));
    }

    models::Aircraft aircraft(const std::string& tail, double hours = 1000,
                              std::int64_t landings = 2000) {
        models::Aircraft a;
        a.tail_number = tail;
        a.total_time = hours;
        a.total_landings = landings;
        return stored(a);
    }
    // Intervals and due values are left unset, so a test that needs a schedule fills them in and
    // saves the record.
    models::ImportedTask task(std::int64_t aircraft_id, const std::string& no,
                              const std::string& description = "task") {
        models::ImportedTask k;
        k.aircraft_id = aircraft_id;
        k.task_no = no;
        k.description = description;
        return stored(k);
    }
    models::Inspection inspection(std::int64_t aircraft_id, const std::string& type) {
        models::Inspection i;
        i.aircraft_id = aircraft_id;
        i.inspection_type = type;
        return stored(i);
    }
    models::MaintenanceEvent event(std::int64_t aircraft_id, const std::string& date,
                                   const std::string& type = "Repair") {
        models::MaintenanceEvent e;
        e.aircraft_id = aircraft_id;
        e.event_type = type;
        e.description = "work";
        e.date_performed = date;
        return stored(e);
    }
};

}  // namespace fleet_test
