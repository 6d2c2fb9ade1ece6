// Packages: links, subtasks created in place, sort order with gaps, unlinking, package lists.
#include <gtest/gtest.h>

#include "tests/app/routes/tasks/fixture.hpp"

using namespace hangrix;
using namespace hangrix::tasks_test;

namespace {

// One aircraft and one task to act as the package. Nothing marks it as a package: it becomes one
// through its first link.
struct PackageFixture {
    TestService t;
    service::Session s = t.technician();
    std::int64_t ac = 0, package = 0;

    PackageFixture() {
        fix_clock(t);
        ac = add_aircraft(t, "N1", 1000, 2000);
        auto p = task(ac, "PKG", "A-check");
        p.ata_section = "05 CHECKS";
        package = add_record(t, p);
    }

    // Builds the address of a task's sub-resource, the children unless told otherwise.
    std::string path(std::int64_t id, const char* tail = "/children") {
        return "/api/tasks/" + std::to_string(id) + tail;
    }

    // Posts to the parent's children. The body either names an existing task by child_id or
    // describes a new one under create.
    service::Reply link(std::int64_t parent, const json& body) {
        return t.post(path(parent), body, s);
    }

    std::int64_t new_task(const std::string& no) { return add_record(t, task(ac, no)); }

    // The sort orders as the endpoint lists them, so a test sees both the numbers and the order of
    // the rows.
    std::vector<std::int64_t> orders() {
        std::vector<std::int64_t> out;
        const json body = body_of(t.get(path(package), s));
        for (const auto& c : body["children"])
            out.push_back(c["sort_order"]);
        return out;
    }
};

}  // namespace

// A new link gets the highest order still in use plus one. With 1 and 2 left the next is 3; with 1
// and 3 left it is 4, and the gap at 2 stays.
TEST(Packages, SortOrderCountsOnAndKeepsGaps) {
    PackageFixture f;
    std::int64_t rel[3];
    for (int i = 0; i < 3; ++i) {
        auto r = f.link(f.package, {{"child_id", f.new_task("C" + std::to_string(i))}});
        ASSERT_EQ(r.status, 201);
        rel[i] = body_of(r)["relationship_id"];
    }
    EXPECT_EQ(f.orders(), (std::vector<std::int64_t>{1, 2, 3}));
    // Removing the last and adding again reuses 3; removing a middle one leaves its gap.
    EXPECT_EQ(body_of(f.t.del("/api/relationships/" + std::to_string(rel[2]), f.s)),
              (json{{"message", "Unlinked"}}));
    ASSERT_EQ(f.link(f.package, {{"child_id", f.new_task("C3")}}).status, 201);
    EXPECT_EQ(f.orders(), (std::vector<std::int64_t>{1, 2, 3}));
    ASSERT_EQ(f.t.del("/api/relationships/" + std::to_string(rel[1]), f.s).status, 200);
    ASSERT_EQ(f.link(f.package, {{"child_id", f.new_task("C4")}}).status, 201);
    EXPECT_EQ(f.orders(), (std::vector<std::int64_t>{1, 3, 4}));
    // That link was already removed above, so a second removal finds nothing.
    EXPECT_EQ(f.t.del("/api/relationships/" + std::to_string(rel[1]), f.s).status, 404);
}

// The cases run in order on one fixture: the second creates the link that the third then finds in
// place. Moving them changes the expected statuses.
TEST(Packages, LinkingRules) {
    PackageFixture f;
    const auto child = f.new_task("C");
    struct Case {
        json body;
        int status;
        const char* error;
    } cases[] = {
        {{{"child_id", f.package}}, 400, "A task cannot be its own subtask"},
        {{{"child_id", std::to_string(child)}}, 201, nullptr},  // text holding a whole number
        {{{"child_id", child}}, 409, "Already linked"},
        {{{"child_id", "x1"}}, 400, "child_id must be a whole number"},
        {{{"child_id", 2.5}}, 400, "child_id must be a whole number"},
        {{{"child_id", nullptr}}, 400, "child_id must be a whole number"},
        {{{"create", "SUB"}}, 400, "create must be an object"},
        {json::object(), 400, "Provide child_id or create object"},
        {{{"child_id", 999}}, 404, nullptr},
    };
    for (const auto& c : cases) {
        auto r = f.link(f.package, c.body);
        EXPECT_EQ(r.status, c.status) << c.body;
        // A null error means that only the status is checked.
        if (c.error) {
            EXPECT_EQ(body_of(r)["error"], c.error) << c.body;
        }
    }
    // A package may be a subtask of its own subtask.
    EXPECT_EQ(f.link(child, {{"child_id", f.package}}).status, 201);
    // No body at all counts as an empty object.
    EXPECT_EQ(body_of(f.t.call("POST", f.path(f.package), nullptr, &f.s))["error"],
              "Provide child_id or create object");
    EXPECT_EQ(f.link(999, {{"child_id", child}}).status, 404);
}

// When both keys are sent child_id wins. The store still holds two tasks, the package and the
// child, so nothing was made from create.
TEST(Packages, BothKeysLinkTheExistingTaskAndCreateNothing) {
    PackageFixture f;
    const auto child = f.new_task("C");
    auto r = f.link(f.package, {{"child_id", child}, {"create", {{"task_no", "NEW"}}}});
    ASSERT_EQ(r.status, 201);
    EXPECT_EQ(body_of(r)["child_id"], child);
    EXPECT_EQ(all_records<models::ImportedTask>(f.t).size(), 2u);
}

TEST(Packages, SubtaskCreatedInPlaceWithDefaults) {
    PackageFixture f;
    // An empty object is enough. The section and the aircraft are taken from the package, the rest
    // from fixed defaults.
    auto r = f.link(f.package, {{"create", json::object()}});
    ASSERT_EQ(r.status, 201);
    auto sub = load_record<models::ImportedTask>(f.t, body_of(r)["child_id"]);
    EXPECT_EQ(sub.task_no, "SUB");
    EXPECT_EQ(sub.description, "Subtask");
    EXPECT_EQ(sub.ata_section, "05 CHECKS");
    EXPECT_EQ(sub.task_type, "task");
    EXPECT_EQ(sub.time_source, "airframe");
    EXPECT_EQ(sub.is_overdue, false);
    EXPECT_EQ(sub.is_mandatory, false);
    EXPECT_EQ(sub.is_part, false);
    EXPECT_EQ(sub.aircraft_id, f.ac);

    // Padded text is trimmed, amm_ref is stored as the part number and parts_required as the part
    // serial. An explicit null for task_type is kept as no value and does not fall back to the
    // default.
    r = f.link(f.package, {{"create",
                            {{"task_no", " 05-1 "},
                             {"description", "Drain sumps"},
                             {"amm_ref", " AMM 12-10-00 "},
                             {"parts_required", "O-ring x2"},
                             {"task_type", nullptr},
                             {"time_source", "ENG1"},
                             {"interval_hrs", 100},
                             {"due_hrs", 500},
                             {"last_done_date", "2024-02-30"},
                             {"due_date_est", "2024-7-1"},
                             {"is_mandatory", true}}}});
    ASSERT_EQ(r.status, 201);
    sub = load_record<models::ImportedTask>(f.t, body_of(r)["child_id"]);
    EXPECT_EQ(sub.task_no, "05-1");
    EXPECT_EQ(sub.part_number, "AMM 12-10-00");
    EXPECT_EQ(sub.part_serial, "O-ring x2");
    EXPECT_EQ(sub.task_type, std::nullopt);
    EXPECT_EQ(sub.time_source, "ENG1");
    EXPECT_EQ(sub.last_done_date, std::nullopt);  // not a real date: dropped without error
    EXPECT_EQ(sub.due_date_est, "2024-07-01");
    EXPECT_EQ(sub.is_mandatory, true);
    // Against the airframe's 1000 h a task due at 500 would be overdue, so false shows that the
    // engine's missing clock is not replaced by the airframe's.
    EXPECT_EQ(sub.is_overdue, false);  // engine 1 has no clock on this aircraft

    // A failing subtask stores neither the task nor a link.
    const auto tasks_before = all_records<models::ImportedTask>(f.t).size();
    // The interval isn't a number, so the request fails as a whole. The two links counted below
    // belong to the two subtasks created before.
    EXPECT_EQ(f.link(f.package, {{"create", {{"interval_hrs", "ten"}}}}).status, 400);
    EXPECT_EQ(all_records<models::ImportedTask>(f.t).size(), tasks_before);
    EXPECT_EQ(all_records<models::TaskRelationship>(f.t).size(), 2u);
}

// Follows one package through its life: linked to a task of another aircraft and one of its own,
// then losing both, and checks the lists after each step.
TEST(Packages, ChildrenParentsAndAircraftPackages) {
    PackageFixture f;
    const auto other_ac = add_aircraft(f.t, "N2", 50, 10);
    auto foreign = task(other_ac, "F-1");
    foreign.interval_hrs = 10;
    foreign.due_hrs = 40;  // overdue against its own aircraft's 50 h, not against N1's 1000 h
    const auto foreign_id = add_record(f.t, foreign);
    const auto local = f.new_task("L-1");
    ASSERT_EQ(f.link(f.package, {{"child_id", foreign_id}}).status, 201);
    ASSERT_EQ(f.link(f.package, {{"child_id", local}}).status, 201);

    json children = body_of(f.t.get(f.path(f.package), f.s));
    ASSERT_EQ(children["count"], 2);
    // The foreign task was linked first, so it has sort order 1 and leads the list, keeping its
    // own aircraft's id.
    EXPECT_EQ(children["children"][0]["task_no"], "F-1");
    EXPECT_EQ(children["children"][0]["aircraft_id"], other_ac);
    EXPECT_EQ(children["children"][0]["is_overdue"], true);
    EXPECT_EQ(children["children"][0]["sort_order"], 1);
    EXPECT_TRUE(children["children"][0].contains("relationship_id"));
    EXPECT_EQ(children["children"][1]["child_count"], 0);

    json parents = body_of(f.t.get(f.path(local, "/parents"), f.s));
    ASSERT_EQ(parents["parents"].size(), 1u);
    EXPECT_EQ(parents["parents"][0]["task_no"], "PKG");
    // Only the children answer has a count; the parents answer has just the list.
    EXPECT_FALSE(parents.contains("count"));

    // Listed under its own aircraft only; deleting a subtask lowers the count.
    json packages = body_of(f.t.get("/api/aircraft/" + std::to_string(f.ac) + "/packages", f.s));
    ASSERT_EQ(packages["count"], 1);
    EXPECT_EQ(packages["packages"][0]["child_count"], 2);
    // The second aircraft owns a subtask but no task with children, so it has no package.
    EXPECT_EQ(
        body_of(f.t.get("/api/aircraft/" + std::to_string(other_ac) + "/packages", f.s))["count"],
        0);
    // Deleting the task takes its link along, without a separate call to unlink it.
    ASSERT_EQ(f.t.del("/api/tasks/" + std::to_string(local), f.s).status, 200);
    packages = body_of(f.t.get("/api/aircraft/" + std::to_string(f.ac) + "/packages", f.s));
    EXPECT_EQ(packages["packages"][0]["child_count"], 1);

    // Its last link gone, the task is no package any more but stays a task.
    const auto rel = body_of(f.t.get(f.path(f.package), f.s))["children"][0]["relationship_id"]
                         .get<std::int64_t>();
    ASSERT_EQ(f.t.del("/api/relationships/" + std::to_string(rel), f.s).status, 200);
    EXPECT_EQ(body_of(f.t.get("/api/aircraft/" + std::to_string(f.ac) + "/packages", f.s))["count"],
              0);
    EXPECT_EQ(f.t.get("/api/tasks/" + std::to_string(f.package), f.s).status, 200);
    EXPECT_EQ(f.t.get("/api/tasks/" + std::to_string(foreign_id), f.s).status, 200);

    // An unknown aircraft or task is a 404, not an empty list.
    EXPECT_EQ(f.t.get("/api/aircraft/999/packages", f.s).status, 404);
    EXPECT_EQ(f.t.get(f.path(999), f.s).status, 404);
    EXPECT_EQ(f.t.get(f.path(999, "/parents"), f.s).status, 404);
}

// The links go with the package, while the linked task stays and can still be fetched.
TEST(Packages, DeletingAPackageKeepsItsChildren) {
    PackageFixture f;
    const auto child = f.new_task("C");
    ASSERT_EQ(f.link(f.package, {{"child_id", child}}).status, 201);
    ASSERT_EQ(f.t.del("/api/tasks/" + std::to_string(f.package), f.s).status, 200);
    EXPECT_TRUE(all_records<models::TaskRelationship>(f.t).empty());
    EXPECT_EQ(f.t.get("/api/tasks/" + std::to_string(child), f.s).status, 200);
}
