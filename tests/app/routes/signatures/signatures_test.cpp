// Electronic signatures through the endpoints: signing with the password, what a later edit does
// to a signature, the key through a password change and an administrator's reset, the printed
// line, and the proof export checked by hangrix-verify.
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tests/support/pdf_probe.hpp"
#include "tests/support/service_fixture.hpp"

namespace hangrix {
namespace {

using service::json;
using testsupport::body_of;
using testsupport::error_of;
using testsupport::TestService;

// hangrix-verify's JSON verdict on a file.
json offline_verdict(const std::filesystem::path& target) {
    // popen hands the string to a shell, so the target path sits in single quotes to keep a path
    // with spaces as one argument.
    const std::string cmd =
        (testsupport::bin_dir() / "hangrix-verify").string() + " --json '" + target.string() + "'";
    FILE* pipe = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    std::size_t n;
    // A pipe that failed to open skips the loop and leaves the output empty; otherwise it is read
    // in blocks until fread returns 0.
    while (pipe && (n = fread(buf, 1, sizeof buf, pipe)) > 0)
        out.append(buf, n);
    if (pipe)
        pclose(pipe);
    // With exceptions turned off, output that is not JSON comes back as a discarded value instead
    // of throwing here.
    return json::parse(out, nullptr, false);
}

// The starting point of each test: its own service, a technician's session, one aircraft and one
// task. Members initialise in declaration order, so t must stay above tech, which is obtained from
// it.
struct Fleet {
    TestService t;
    service::Session tech = t.technician();
    std::int64_t aircraft = 0, task = 0;

    Fleet() {
        auto r = t.post("/api/aircraft", {{"tail_number", "N42"}, {"total_time", 100.0}}, tech);
        aircraft = body_of(r)["id"].get<std::int64_t>();
        models::ImportedTask task_record;
        task_record.aircraft_id = aircraft;
        task_record.task_no = "05-10-01";
        task_record.description = "Inspect wing attach fittings";
        task = testsupport::add_record(t, task_record);
    }
    // Posts one more sign-off of the same task and returns its id, which sign() takes as the
    // record id. Tests call it again whenever they need a fresh record to sign.
    std::int64_t sign_off() {
        auto r = t.post("/api/tasks/" + std::to_string(task) + "/signoff",
                        {{"sign_off_date", "2026-12-01"},
                         {"sign_off_hrs", 110.5},
                         {"signed_off_by", "J. Smith"}},
                        tech);
        // EXPECT, not ASSERT: a fatal assertion returns without a value, so it only compiles in a
        // void function.
        EXPECT_EQ(r.status, 200) << r.body;
        return body_of(r)["signoff_id"].get<std::int64_t>();
    }
    // Returns the whole reply, so callers can check a refusal's status and text as well as a
    // created signature.
    service::Reply sign(std::int64_t signoff, const std::string& password,
                        const std::string& type = "task_signoff") {
        return t.post("/api/signatures",
                      {{"record_type", type}, {"record_id", signoff}, {"password", password}},
                      tech);
    }
    // Gives the technician the certificate that signing requires. A failed ASSERT leaves only this
    // helper; the calling test carries on.
    void certify() {
        ASSERT_EQ(t.put("/api/auth/certificate",
                        {{"certificate_kind", "A&P"}, {"certificate_number", "3456789"}}, tech)
                      .status,
                  200);
    }
    // Asks the service again on every call, so a test can see how the status of one signature
    // changes after an edit.
    json signature(std::int64_t id) {
        return body_of(t.get("/api/signatures/" + std::to_string(id), tech));
    }
};

TEST(SignatureRoutes, SignedSignoffVerifiesUntilALaterEditNamesTheChange) {
    Fleet f;
    const auto signoff = f.sign_off();
    // Tried before certify() with the right password, so the missing certificate is the reason for
    // the refusal.
    EXPECT_EQ(error_of(f.sign(signoff, "pw-tech")),
              "Add your certificate kind and number to your account before signing");
    f.certify();
    // The refused update must leave the saved certificate alone: the signature below still carries
    // A&P 3456789.
    EXPECT_EQ(f.t.put("/api/auth/certificate", {{"certificate_kind", "Pilot"}}, f.tech).status,
              400);

    // A wrong password signs nothing and makes no key.
    auto wrong = f.sign(signoff, "not-my-password");
    EXPECT_EQ(wrong.status, 403);
    EXPECT_EQ(error_of(wrong), "Wrong password: the record was not signed");
    // raw_sql gives its result as text, hence "0". The counts must be read before the first
    // successful signing, which adds both a signature and a key.
    EXPECT_EQ(f.t.raw_sql("SELECT COUNT(*) FROM signature"), "0");
    EXPECT_EQ(f.t.raw_sql("SELECT COUNT(*) FROM user_key"), "0");
    // The password is right here and in the next request, so each is refused for its record: first
    // an id that does not exist, then a type that cannot be signed.
    EXPECT_EQ(f.sign(signoff + 99, "pw-tech").status, 404);
    EXPECT_EQ(
        f.t.post("/api/signatures",
                 {{"record_type", "aircraft"}, {"record_id", 1}, {"password", "pw-tech"}}, f.tech)
            .status,
        400);

    auto r = f.sign(signoff, "pw-tech");
    ASSERT_EQ(r.status, 201) << r.body;
    const auto created = body_of(r);
    const auto id = created["id"].get<std::int64_t>();
    auto s = f.signature(id);
    EXPECT_EQ(s["status"], "valid");
    EXPECT_TRUE(s["valid"]);
    EXPECT_EQ(s["signer"]["name"], "tech");
    EXPECT_EQ(s["signer"]["certificate_kind"], "A&P");
    EXPECT_EQ(s["signer"]["certificate_number"], "3456789");
    // A reference into s, so it must not be used once s is reassigned further down.
    const auto& record = s["content"]["record"];
    EXPECT_EQ(record["work"]["task_no"], "05-10-01");
    EXPECT_EQ(record["date"], "2026-12-01");
    // This is the sign-off's own figure; the aircraft was created with 100.0 hours.
    EXPECT_EQ(record["aircraft_total_time"], 110.5);
    // The name typed into the sign-off may differ from the signer, which is the account "tech".
    EXPECT_EQ(record["performed_by"], "J. Smith");
    EXPECT_EQ(record["aircraft"], "N42");
    EXPECT_NE(s["content"]["statement"].get<std::string>().find("return to service"),
              std::string::npos);
    EXPECT_EQ(s["chain_head"]["seq"].get<std::int64_t>() > 0, true);
    // Exactly one entry: the refused attempts on this sign-off left nothing in the list.
    EXPECT_EQ(body_of(f.t.get("/api/signatures?record_type=task_signoff&record_id=" +
                                  std::to_string(signoff),
                              f.tech))
                  .size(),
              1u);

    // Moving the aircraft's clocks does not touch what was signed; editing the task does.
    ASSERT_EQ(f.t.patch("/api/aircraft/" + std::to_string(f.aircraft) + "/times",
                        {{"airframe_time", 120.0}}, f.tech)
                  .status,
              200);
    EXPECT_EQ(f.signature(id)["status"], "valid");
    ASSERT_EQ(f.t.put("/api/tasks/" + std::to_string(f.task),
                      {{"description", "Inspect wing attach fittings (rev B)"}}, f.tech)
                  .status,
              200);
    const auto edit = body_of(f.t.get(
        "/api/audit?table=imported_task&record_id=" + std::to_string(f.task) + "&limit=1", f.tech));
    // The entry has to be the edit just made, so the test relies on the audit list putting the
    // newest change first when limit is 1.
    const auto n = edit[0]["seq"].get<std::int64_t>();
    s = f.signature(id);
    EXPECT_FALSE(s["valid"]);
    // With a seq of 12, for example, the status reads "invalid: content changed by change #12",
    // and changed_by holds the bare number.
    EXPECT_EQ(s["status"], "invalid: content changed by change #" + std::to_string(n));
    EXPECT_EQ(s["changed_by"], n);

    // An edit behind the service's back is caught too, though no entry names it.
    auto event = f.t.post("/api/aircraft/" + std::to_string(f.aircraft) + "/events",
                          {{"event_type", "Repair"},
                           {"description", "Replaced tyre"},
                           {"date_performed", "2026-12-02"},
                           {"airframe_time", 121.0}},
                          f.tech);
    ASSERT_EQ(event.status, 201) << event.body;
    const auto event_id = body_of(event)["id"].get<std::int64_t>();
    auto signed_event = f.sign(event_id, "pw-tech", "maintenance_event");
    ASSERT_EQ(signed_event.status, 201) << signed_event.body;
    EXPECT_EQ(body_of(signed_event)["key_id"], created["key_id"]);  // one key per user
    // Direct SQL changes the signed description without passing through an endpoint, which is what
    // leads to the different status text below.
    f.t.raw_sql("UPDATE maintenance_event SET description = 'Replaced brake' WHERE id = " +
                std::to_string(event_id));
    EXPECT_EQ(f.signature(body_of(signed_event)["id"].get<std::int64_t>())["status"],
              "invalid: content changed outside the history");
}

TEST(SignatureRoutes, InspectionIsSignedOnlyOnceCompleted) {
    Fleet f;
    // Certified first, so that the refusal below can only concern the missing completion date.
    f.certify();
    models::Inspection in;
    in.aircraft_id = f.aircraft;
    in.inspection_type = "Annual";
    const auto id = testsupport::add_record(f.t, in);
    auto open = f.sign(id, "pw-tech", "inspection");
    EXPECT_EQ(open.status, 400);
    EXPECT_EQ(error_of(open), "The record has no completion date to sign");
    // Completing the same inspection is all that changes between the refused attempt and the
    // accepted one.
    ASSERT_EQ(
        f.t.put("/api/inspections/" + std::to_string(id),
                {{"last_completed_date", "2026-12-01"}, {"last_completed_hours", 110.0}}, f.tech)
            .status,
        200);
    auto r = f.sign(id, "pw-tech", "inspection");
    ASSERT_EQ(r.status, 201) << r.body;
    // The reply to the signing request already carries status and content, so no second read is
    // needed.
    const auto s = body_of(r);
    EXPECT_EQ(s["status"], "valid");
    EXPECT_EQ(s["content"]["record"]["work"]["inspection_type"], "Annual");
    // The statement depends on the record type: a task sign-off speaks of "return to service", an
    // inspection of "airworthy".
    EXPECT_NE(s["content"]["statement"].get<std::string>().find("airworthy"), std::string::npos);
}

TEST(SignatureRoutes, PasswordChangeResealsTheKeyAndAResetIssuesANewOneKeepingTheOld) {
    Fleet f;
    f.certify();
    const auto first = body_of(f.sign(f.sign_off(), "pw-tech"));
    const auto& key = first["public_key"];
    // The query has no WHERE clause, which works because the technician is the only user who has
    // signed and so the only one with a key.
    const auto sealed = f.t.raw_sql("SELECT sealed_key FROM user_key");

    auto changed =
        f.t.post("/api/auth/password",
                 {{"current_password", "pw-tech"}, {"new_password", "new-secret-1"}}, f.tech);
    ASSERT_EQ(changed.status, 200) << changed.body;
    // Later requests go out under the session that came with the password change.
    f.tech = changed.new_session;
    EXPECT_NE(f.t.raw_sql("SELECT sealed_key FROM user_key"), sealed);
    const auto signoff = f.sign_off();
    // The old password no longer signs, and the failed try does not stop the same sign-off from
    // being signed with the new one.
    EXPECT_EQ(f.sign(signoff, "pw-tech").status, 403);
    auto second = body_of(f.sign(signoff, "new-secret-1"));
    EXPECT_EQ(second["public_key"], key);  // the same pair, sealed anew
    EXPECT_EQ(second["status"], "valid");

    // An administrator's reset: a new pair; what the old one signed still verifies.
    const auto admin = f.t.admin();
    // Unlike the change above, this request does not carry the current password, and the outcome
    // expected is a new key pair.
    ASSERT_EQ(f.t.put("/api/users/" + std::to_string(*f.tech.user_id),
                      {{"password", "temporary-9"}}, admin)
                  .status,
              200);
    f.tech = f.t.post("/api/auth/login", {{"username", "tech"}, {"password", "temporary-9"}},
                      service::Session{})
                 .new_session;
    auto third = body_of(f.sign(f.sign_off(), "temporary-9"));
    EXPECT_NE(third["public_key"], key);
    EXPECT_FALSE(third["key_retired"]);
    // Retirement belongs to the key, not to the signature: the first one stays valid under its
    // original public key.
    auto old = f.signature(first["id"].get<std::int64_t>());
    EXPECT_EQ(old["status"], "valid");
    EXPECT_EQ(old["public_key"], key);
    EXPECT_TRUE(old["key_retired"]);
}

TEST(SignatureRoutes, WorkcardAndStatusReportPrintTheSignatureLine) {
    Fleet f;
    f.certify();
    const auto task = std::to_string(f.task);
    // Unsigned: the ink sign-off block.
    testsupport::PdfProbe ink(f.t.get("/api/tasks/" + task + "/workcard", f.tech).body);
    EXPECT_NE(ink.all_text().find("TECHNICIAN NAME"), std::string::npos);
    EXPECT_EQ(ink.all_text().find("Signed electronically"), std::string::npos);

    const auto s = body_of(f.sign(f.sign_off(), "pw-tech"));
    // Keeps 16 characters, which cuts a time written like 2026-12-01 10:15:30 to the minute, as
    // printed.
    const std::string when = s["signed_at"].get<std::string>().substr(0, 16);
    const std::string line = "Signed electronically by tech, A&P 3456789, " + when + " UTC";
    testsupport::PdfProbe card(f.t.get("/api/tasks/" + task + "/workcard", f.tech).body);
    const auto text = card.all_text();
    EXPECT_NE(text.find(line), std::string::npos) << text;
    EXPECT_NE(text.find("signature valid"), std::string::npos) << text;
    // The electronic line replaces the ink block; the two are not printed together.
    EXPECT_EQ(text.find("TECHNICIAN NAME"), std::string::npos);

    // The task number is part of the signed content, so this edit makes the signature invalid.
    ASSERT_EQ(f.t.put("/api/tasks/" + task, {{"task_no", "05-10-02"}}, f.tech).status, 200);
    testsupport::PdfProbe report(
        f.t.get("/api/aircraft/" + std::to_string(f.aircraft) + "/report/status", f.tech).body);
    const auto all = report.all_text();
    // The report puts the current number, 05-10-02, before the line, although 05-10-01 was signed.
    EXPECT_NE(all.find("05-10-02: " + line), std::string::npos) << all;
    EXPECT_NE(all.find("signature invalid: content changed by change #"), std::string::npos) << all;
}

TEST(SignatureRoutes, ProofExportVerifiesOfflineAndATamperedSignatureIsFound) {
    Fleet f;
    f.certify();
    const auto signature = body_of(f.sign(f.sign_off(), "pw-tech"));
    // The export is refused to a technician, so the administrator's session fetches it.
    EXPECT_EQ(f.t.get("/api/audit/export", f.tech).status, 403);
    auto r = f.t.get("/api/audit/export", f.t.admin());
    ASSERT_EQ(r.status, 200);
    const auto file = f.t.dir() / "export.zip";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the verifier opens it.
    std::ofstream(file, std::ios::binary) << r.body;

    auto ok = offline_verdict(file);
    EXPECT_TRUE(ok["ok"]) << ok;
    EXPECT_EQ(ok["signatures"], 1);
    // The offline verdict must agree with the service's own check on both the chain head and the
    // number of entries.
    const auto verify = body_of(f.t.get("/api/audit/verify", f.t.admin()));
    EXPECT_EQ(ok["head"], verify["head"]);
    EXPECT_EQ(ok["entries"], verify["entries"]);

    // The export carries no sealed key; it names the signer's public key.
    int err = 0;
    // Opened without the read-only flag, because the same handle later replaces an entry.
    zip_t* za = zip_open(file.c_str(), 0, &err);
    ASSERT_NE(za, nullptr);
    // A missing entry reads as an empty string. The check that finds the public key therefore also
    // proves the file is there before "sealed" is searched for in it.
    auto read = [&](const char* name) {
        zip_file_t* m = zip_fopen(za, name, 0);
        std::string out;
        char buf[4096];
        zip_int64_t n;
        while (m && (n = zip_fread(m, buf, sizeof buf)) > 0)
            out.append(buf, static_cast<std::size_t>(n));
        if (m)
            zip_fclose(m);
        return out;
    };
    EXPECT_NE(read("public_keys.json").find(signature["public_key"].get<std::string>()),
              std::string::npos);
    EXPECT_EQ(read("public_keys.json").find("sealed"), std::string::npos);
    EXPECT_NE(read("README.txt").find("hangrix-verify"), std::string::npos);

    // Another date in the signed content: the signature no longer matches.
    auto sigs = json::parse(read("signatures.json"));
    // The content is stored as a string holding JSON, so it is parsed separately and dumped back
    // to a string after the change.
    auto content = json::parse(sigs[0]["content"].get<std::string>());
    content["record"]["date"] = "2026-11-30";
    sigs[0]["content"] = content.dump();
    // zip_source_buffer does not copy the bytes, and libzip reads them only in zip_close, so the
    // string must outlive that call.
    static std::string tampered;
    tampered = sigs.dump();
    zip_source_t* src = zip_source_buffer(za, tampered.data(), tampered.size(), 0);
    ASSERT_GE(zip_file_add(za, "signatures.json", src, ZIP_FL_OVERWRITE), 0);
    // The replacement reaches the disk only here, so the archive must be closed before the second
    // verdict.
    ASSERT_EQ(zip_close(za), 0);
    auto bad = offline_verdict(file);
    EXPECT_FALSE(bad["ok"]);
    EXPECT_EQ(bad["mismatch"]["what"], "signature");
    // The verdict must name the altered signature by the id the service gave it, not merely report
    // a failure.
    EXPECT_EQ(bad["mismatch"]["signature_id"], signature["id"]);
}

}  // namespace
}  // namespace hangrix
