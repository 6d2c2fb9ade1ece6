// The change history through the endpoints: entries of writes with who and what, reading
// filters and roles, verification by the service and by hangrix-verify (data folder and backup
// archive), and the chain head at the foot of a report.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <string>

#include "backup/archive.hpp"
#include "tests/support/pdf_probe.hpp"
#include "tests/support/service_fixture.hpp"

namespace hangrix {
namespace {

using service::json;
using testsupport::body_of;
using testsupport::TestService;

// hangrix-verify's JSON verdict on a path.
json offline_verdict(const std::filesystem::path& target) {
    const std::string cmd =
        (testsupport::bin_dir() / "hangrix-verify").string() + " --json '" + target.string() + "'";
    FILE* pipe = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    std::size_t n;
    while (pipe && (n = fread(buf, 1, sizeof buf, pipe)) > 0)
        out.append(buf, n);
    if (pipe)
        pclose(pipe);
    return json::parse(out, nullptr, false);
}

void raw(TestService& t, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(t.config().database.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
}

std::int64_t new_aircraft(TestService& t, const service::Session& s, const std::string& tail) {
    auto r = t.post("/api/aircraft", {{"tail_number", tail}, {"make", "Cessna"}}, s);
    EXPECT_EQ(r.status, 201);
    return body_of(r)["id"].get<std::int64_t>();
}

TEST(HistoryRoutes, WritesLeaveEntriesNamingUserRouteAndChangedFields) {
    if (hangrix::testsupport::on_postgres())
        GTEST_SKIP() << "The change history is recorded on SQLite only (its pre-update hook)";
    TestService t;
    const auto tech = t.technician();
    const auto id = new_aircraft(t, tech, "N1");
    ASSERT_EQ(t.put("/api/aircraft/" + std::to_string(id), {{"total_time", 120.5}}, tech).status,
              200);
    auto r = t.get("/api/audit?table=aircraft&record_id=" + std::to_string(id), tech);
    ASSERT_EQ(r.status, 200);
    auto entries = body_of(r);
    ASSERT_EQ(entries.size(), 2u);
    const auto& update = entries[0];  // newest first
    EXPECT_EQ(update["action"], "update");
    EXPECT_EQ(update["user_name"], "tech");
    EXPECT_EQ(update["route"], "PUT /api/aircraft/" + std::to_string(id));
    EXPECT_EQ(update["changes"],
              json::array({{{"field", "total_time"}, {"from", 0.0}, {"to", 120.5}}}));
    EXPECT_EQ(entries[1]["action"], "create");
    EXPECT_EQ(entries[1]["after"]["tail_number"], "N1");

    // The aircraft's history holds its records' entries too.
    models::Inspection in;
    in.aircraft_id = id;
    in.inspection_type = "Annual";
    testsupport::add_record(t, in);
    auto all = body_of(t.get("/api/audit?aircraft_id=" + std::to_string(id), tech));
    EXPECT_EQ(all.size(), 4u);  // with the clock reading the edit recorded
    EXPECT_EQ(all[0]["table"], "inspection");
    EXPECT_EQ(
        body_of(t.get("/api/audit?aircraft_id=" + std::to_string(id) + "&limit=1", tech)).size(),
        1u);
    EXPECT_EQ(t.get("/api/audit?limit=0", tech).status, 400);
    EXPECT_EQ(t.get("/api/audit?record_id=x", tech).status, 400);
}

// A server on PostgreSQL keeps no history: its routes say so instead of failing.
TEST(HistoryRoutes, OnPostgresTheHistoryRoutesSayTheyAreSqliteOnly) {
    if (!hangrix::testsupport::on_postgres())
        GTEST_SKIP() << "SQLite keeps the history";
    TestService t;
    const auto admin = t.admin();
    for (const char* path : {"/api/audit", "/api/audit/verify", "/api/audit/export"}) {
        const auto r = t.get(path, admin);
        EXPECT_EQ(r.status, 501) << path;
        EXPECT_EQ(body_of(r).value("error", ""),
                  "The change history is kept only by a server on SQLite")
            << path;
    }
}

TEST(HistoryRoutes, AccountsAreShownToAdministratorsOnlyAndPasswordsNever) {
    if (hangrix::testsupport::on_postgres())
        GTEST_SKIP() << "The change history is recorded on SQLite only (its pre-update hook)";
    TestService t;
    const auto admin = t.admin();
    const auto tech = t.technician();
    EXPECT_EQ(t.get("/api/audit?table=user", tech).status, 403);
    for (const auto& e : body_of(t.get("/api/audit", tech)))
        EXPECT_NE(e["table"], "user");
    auto users = body_of(t.get("/api/audit?table=user", admin));
    ASSERT_FALSE(users.empty());
    for (const auto& e : users) {
        if (e["after"].is_object()) {
            EXPECT_EQ(e["after"]["password_hash"], "(hidden)");
        }
    }
}

TEST(HistoryRoutes, BothVerifiersAgreeOnIntactAndTamperedStores) {
    if (hangrix::testsupport::on_postgres())
        GTEST_SKIP() << "The change history is recorded on SQLite only (its pre-update hook)";
    TestService t;
    const auto admin = t.admin();
    const auto tech = t.technician();
    const auto id = new_aircraft(t, admin, "N1");
    new_aircraft(t, admin, "N2");
    EXPECT_EQ(t.get("/api/audit/verify", tech).status, 403);
    auto ok = body_of(t.get("/api/audit/verify", admin));
    EXPECT_EQ(ok["ok"], true);
    const auto offline = offline_verdict(t.dir().path());
    EXPECT_EQ(offline, ok);

    // A backup archive carries the head as its comment; hangrix-verify checks the two agree.
    const auto archive = backup::create_backup_zip(t.dir().path());
    EXPECT_EQ(offline_verdict(archive), ok);

    raw(t, "UPDATE aircraft SET make = 'Piper' WHERE id = " + std::to_string(id));
    auto bad = body_of(t.get("/api/audit/verify", admin));
    EXPECT_EQ(bad["ok"], false);
    EXPECT_EQ(bad["mismatch"]["kind"], "edited");
    EXPECT_EQ(bad["mismatch"]["table"], "aircraft");
    EXPECT_EQ(bad["mismatch"]["record_id"], id);
    EXPECT_EQ(offline_verdict(t.dir().path()), bad);
    EXPECT_EQ(offline_verdict(archive), ok);  // the archive kept the intact copy

    raw(t, "DELETE FROM audit WHERE seq = 2");
    auto gone = offline_verdict(t.dir().path());
    EXPECT_EQ(gone["mismatch"]["kind"], "deleted");
    EXPECT_EQ(gone["mismatch"]["entry"], 2);
    EXPECT_EQ(body_of(t.get("/api/audit/verify", admin)), gone);
}

TEST(HistoryRoutes, ReportFooterNamesTheChainHead) {
    if (hangrix::testsupport::on_postgres())
        GTEST_SKIP() << "The change history is recorded on SQLite only (its pre-update hook)";
    TestService t;
    const auto admin = t.admin();
    const auto id = new_aircraft(t, admin, "N1");
    const auto head = body_of(t.get("/api/audit/verify", admin))["head"].get<std::string>();
    auto r = t.get("/api/aircraft/" + std::to_string(id) + "/report/status", admin);
    ASSERT_EQ(r.status, 200);
    testsupport::PdfProbe pdf(r.body);
    EXPECT_NE(pdf.text(1).find("chain head " + head), std::string::npos) << pdf.text(1);
}

}  // namespace
}  // namespace hangrix
