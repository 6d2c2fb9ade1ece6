// The change history through the endpoints: entries of writes with who and what, reading
// filters and roles, verification by the service and by hangrix-verify (data folder and backup
// archive), and the chain head at the foot of a report.
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "backup/archive.hpp"
#include "tests/support/pdf_probe.hpp"
#include "tests/support/service_fixture.hpp"

namespace hangrix {
namespace {

using service::json;
using testsupport::body_of;
using testsupport::TestService;

// hangrix-verify's JSON verdict on a path.
json offline_verdict(const std::string& target) {
    // The target, a folder, an archive path or a store URL, goes to the shell inside single
    // quotes, so it must not hold a single quote itself.
    const std::string cmd =
        (testsupport::bin_dir() / "hangrix-verify").string() + " --json '" + target + "'";
    FILE* pipe = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    std::size_t n;
    // When the pipe did not open, the loop is skipped and the text stays empty, which the parse
    // below turns into a discarded value.
    while (pipe && (n = fread(buf, 1, sizeof buf, pipe)) > 0)
        out.append(buf, n);
    if (pipe)
        pclose(pipe);
    // With exceptions off, text that is not JSON gives a discarded value. That equals no verdict
    // of the service, so the caller's comparison fails instead of the test throwing here.
    return json::parse(out, nullptr, false);
}

// An archive that cannot be opened reads as an empty comment, which the caller's comparison with
// the expected head then reports.
std::string archive_comment(const std::filesystem::path& archive) {
    int err = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &err);
    if (!za)
        return "";
    int len = 0;
    // The raw flag asks libzip for the stored bytes without conversion; the length comes back
    // separately and bounds the copy.
    const char* c = zip_get_archive_comment(za, &len, ZIP_FL_ENC_RAW);
    std::string out = c ? std::string(c, static_cast<std::size_t>(len)) : "";
    // The comment's memory belongs to the open archive, so it is copied before this call, which
    // closes the archive without writing to it.
    zip_discard(za);
    return out;
}

// Creates the aircraft through the endpoint and not by SQL, so that the row has its entry in the
// history; a row put in by SQL is reported as inserted in the tampering test.
std::int64_t new_aircraft(TestService& t, const service::Session& s, const std::string& tail) {
    auto r = t.post("/api/aircraft", {{"tail_number", tail}, {"make", "Cessna"}}, s);
    EXPECT_EQ(r.status, 201);
    return body_of(r)["id"].get<std::int64_t>();
}

TEST(HistoryRoutes, WritesLeaveEntriesNamingUserRouteAndChangedFields) {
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
    // The aircraft was created without hours and the change still starts from 0.0. The fields the
    // request did not send are absent from the list.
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
    // The creation, the edit, its clock reading and the inspection make four, and the inspection
    // comes first as the newest.
    EXPECT_EQ(all.size(), 4u);  // with the clock reading the edit recorded
    EXPECT_EQ(all[0]["table"], "inspection");
    EXPECT_EQ(
        body_of(t.get("/api/audit?aircraft_id=" + std::to_string(id) + "&limit=1", tech)).size(),
        1u);
    // A limit of 0 and a record id that is no number are refused, not taken as a missing filter.
    EXPECT_EQ(t.get("/api/audit?limit=0", tech).status, 400);
    EXPECT_EQ(t.get("/api/audit?record_id=x", tech).status, 400);
}

TEST(HistoryRoutes, AccountsAreShownToAdministratorsOnlyAndPasswordsNever) {
    TestService t;
    const auto admin = t.admin();
    const auto tech = t.technician();
    // Asking for the accounts' entries outright is refused, while the unfiltered list below is
    // answered with those entries left out.
    EXPECT_EQ(t.get("/api/audit?table=user", tech).status, 403);
    for (const auto& e : body_of(t.get("/api/audit", tech)))
        EXPECT_NE(e["table"], "user");
    auto users = body_of(t.get("/api/audit?table=user", admin));
    // Without this check an empty list would let the loop below pass without looking at a single
    // hash.
    ASSERT_FALSE(users.empty());
    for (const auto& e : users) {
        if (e["after"].is_object()) {
            EXPECT_EQ(e["after"]["password_hash"], "(hidden)");
        }
    }
}

// hangrix-verify reads a SQLite server's data folder and archives, a PostgreSQL store by its URL.
TEST(HistoryRoutes, BothVerifiersAgreeOnIntactAndTamperedStores) {
    const bool sqlite = !hangrix::testsupport::on_postgres();
    TestService t;
    // On PostgreSQL the verifier is given the database itself, since the data folder does not hold
    // the store there.
    const std::string store = sqlite ? t.dir().path().string() : t.config().database.string();
    const auto admin = t.admin();
    const auto tech = t.technician();
    const auto id = new_aircraft(t, admin, "N1");
    new_aircraft(t, admin, "N2");
    EXPECT_EQ(t.get("/api/audit/verify", tech).status, 403);
    auto ok = body_of(t.get("/api/audit/verify", admin));
    EXPECT_EQ(ok["ok"], true);
    // The whole verdicts are compared, so the number of entries and the head must agree too, not
    // just the flag.
    EXPECT_EQ(offline_verdict(store), ok);
    // A backup archive carries the head in its comment (on PostgreSQL, beside the store's name).
    const auto archive = backup::create_backup_zip(t.dir().path());
    const std::string head =
        "hangrix-history-head: " + ok["entries"].dump() + " " + ok["head"].get<std::string>();
    EXPECT_EQ(archive_comment(archive),
              sqlite ? head : "Hangrix backup; store: postgresql; " + head);
    if (sqlite) {
        EXPECT_EQ(offline_verdict(archive), ok);  // hangrix-verify checks the two agree
    }

    // SQL run directly writes no entry, so the row no longer matches what the history last
    // recorded for it.
    t.raw_sql("UPDATE aircraft SET make = 'Piper' WHERE id = " + std::to_string(id));
    auto bad = body_of(t.get("/api/audit/verify", admin));
    EXPECT_EQ(bad["ok"], false);
    EXPECT_EQ(bad["mismatch"]["kind"], "edited");
    EXPECT_EQ(bad["mismatch"]["table"], "aircraft");
    EXPECT_EQ(bad["mismatch"]["record_id"], id);
    EXPECT_EQ(offline_verdict(store), bad);
    if (sqlite) {
        EXPECT_EQ(offline_verdict(archive), ok);  // the archive kept the intact copy
    }

    // The edited row is still in place, so the store now has two faults; the verdict names the
    // deleted entry, and no longer the record.
    t.raw_sql("DELETE FROM audit WHERE seq = 2");
    auto gone = body_of(t.get("/api/audit/verify", admin));
    EXPECT_EQ(gone["mismatch"]["kind"], "deleted");
    EXPECT_EQ(gone["mismatch"]["entry"], 2);
    EXPECT_EQ(offline_verdict(store), gone);
}

// Each tampering behind the service's back is found and located, on either store.
TEST(HistoryRoutes, TamperingWithTheStoreIsDetectedAndLocated) {
    struct Case {
        const char* name;
        std::vector<std::string> sql;
        const char* what;
        const char* kind;
        // Left empty where the mismatch lies in a record; the entry number is then not checked.
        std::optional<std::int64_t> entry;
        bool record = false;  // located at the aircraft the statement names
    };
    // An @ in a statement stands for the id of the last aircraft created. The reordering swaps
    // entries 3 and 4 by way of -1, so that no two rows share a number at any step, and is
    // reported at 3, the first one out of place.
    const Case cases[] = {
        {"edit a field",
         {"UPDATE aircraft SET make = 'Piper' WHERE id = @"},
         "record",
         "edited",
         {},
         true},
        {"delete a row", {"DELETE FROM aircraft WHERE id = @"}, "record", "deleted", {}, true},
        {"insert a row",
         {"INSERT INTO aircraft (id, tail_number) VALUES (@ + 100, 'N9')"},
         "record",
         "inserted",
         {},
         true},
        {"edit an entry",
         {"UPDATE audit SET user_name = 'someone' WHERE seq = 3"},
         "entry",
         "edited",
         3},
        {"delete an entry", {"DELETE FROM audit WHERE seq = 3"}, "entry", "deleted", 3},
        {"reorder two entries",
         {"UPDATE audit SET seq = -1 WHERE seq = 3", "UPDATE audit SET seq = 3 WHERE seq = 4",
          "UPDATE audit SET seq = 4 WHERE seq = -1"},
         "entry",
         "reordered",
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh service, so one case's damage cannot be found by the next.
        TestService t;
        const auto admin = t.admin();
        std::int64_t id = 0;
        for (const char* tail : {"N1", "N2", "N3"})
            id = new_aircraft(t, admin, tail);
        // The chain must be intact beforehand, or the mismatch could not be put down to the
        // statements that follow.
        ASSERT_EQ(body_of(t.get("/api/audit/verify", admin))["ok"], true);
        // Taken by copy, because the id is written into the text while the table is constant.
        for (auto sql : c.sql) {
            if (auto at = sql.find('@'); at != std::string::npos)
                sql.replace(at, 1, std::to_string(id));
            t.raw_sql(sql);
        }
        const auto v = body_of(t.get("/api/audit/verify", admin));
        EXPECT_EQ(v["ok"], false);
        const auto& m = v["mismatch"];
        EXPECT_EQ(m["what"], c.what);
        EXPECT_EQ(m["kind"], c.kind) << m.dump();
        if (c.entry) {
            EXPECT_EQ(m["entry"], *c.entry);
        }
        if (c.record) {
            EXPECT_EQ(m["table"], "aircraft");
            // The inserted row is located at its own id: with a last aircraft of id 3, the
            // statement adds row 103 and the verdict must name 103.
            EXPECT_EQ(m["record_id"], std::string(c.name) == "insert a row" ? id + 100 : id);
        }
    }
}

TEST(HistoryRoutes, ReportFooterNamesTheChainHead) {
    TestService t;
    const auto admin = t.admin();
    const auto id = new_aircraft(t, admin, "N1");
    // The head is read before the report is made, so a match also needs that no entry was added in
    // between.
    const auto head = body_of(t.get("/api/audit/verify", admin))["head"].get<std::string>();
    auto r = t.get("/api/aircraft/" + std::to_string(id) + "/report/status", admin);
    ASSERT_EQ(r.status, 200);
    testsupport::PdfProbe pdf(r.body);
    EXPECT_NE(pdf.text(1).find("chain head " + head), std::string::npos) << pdf.text(1);
}

}  // namespace
}  // namespace hangrix
