// Through a real socket: multipart uploads, stored files and the not-found page.
#include <gtest/gtest.h>
#include <httplib.h>

#include "tests/app/routes/aircraft/fleet_fixture.hpp"

using namespace fleet_test;

// Signs in over HTTP once per test and keeps the cookie for later requests. The order of the
// members matters: the client reads the port from the server, so the server must be declared
// first.
class AircraftSocket : public Fleet {
  protected:
    hangrix::testsupport::LiveServer server{t.service()};
    httplib::Client client{"127.0.0.1", server.port()};
    httplib::Headers cookie;

    AircraftSocket() {
        auto login = client.Post("/api/auth/login", R"({"username":"tech","password":"pw-tech"})",
                                 "application/json");
        // A constructor cannot use ASSERT_ macros, which return from the function, so the check is
        // repeated as an if before the reply is read.
        EXPECT_TRUE(login && login->status == 200);
        if (login) {
            std::string c = login->get_header_value("Set-Cookie");
            // Keeps only what comes before the first semicolon, the name and value, since the
            // attributes after it are not sent back. Without a semicolon, find gives npos and the
            // whole header is kept.
            cookie = {{"Cookie", c.substr(0, c.find(';'))}};
        }
    }

    // Creates an aircraft and then an event on it through the API, and returns the event's id.
    std::int64_t new_event() {
        auto a =
            client.Post("/api/aircraft", cookie, R"({"tail_number":"n1"})", "application/json");
        EXPECT_EQ(a->status, 201);
        auto id = json::parse(a->body)["id"].get<std::int64_t>();
        auto e = client.Post(
            "/api/aircraft/" + std::to_string(id) + "/events", cookie,
            R"({"event_type":"Annual","description":"d","date_performed":"2024-06-01"})",
            "application/json");
        EXPECT_EQ(e->status, 201);
        return json::parse(e->body)["id"].get<std::int64_t>();
    }
};

TEST_F(AircraftSocket, MultipartUploadThenTheStoredFileComesBackByteForByte) {
    const auto event_id = new_event();
    static const char raw[] = "%PDF-1.4\0\x01\xff binary\r\n--not-a-boundary\r\n";
    // The length is passed explicitly because the data contains a zero byte; building from the
    // pointer alone would stop after "%PDF-1.4". The minus one drops the literal's own terminator.
    const std::string pdf(raw, sizeof raw - 1);
    httplib::MultipartFormDataItems items = {{"file", pdf, "Logbook Page 3.PDF", "application/pdf"},
                                             {"note", "ignored", "", ""}};
    auto up = client.Post("/api/events/" + std::to_string(event_id) + "/documents", cookie, items);
    ASSERT_TRUE(up);
    ASSERT_EQ(up->status, 201) << up->body;
    EXPECT_EQ(json::parse(up->body)["original_filename"], "Logbook_Page_3.PDF");
    // The stored name joins the event id, the fixed clock's time (14:30:05 becomes 143005) and the
    // file name with its spaces replaced by underscores.
    const std::string stored = std::to_string(event_id) + "_20240615143005_Logbook_Page_3.PDF";

    auto got = client.Get("/uploads/" + stored, cookie);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, pdf);
    EXPECT_EQ(got->get_header_value("Content-Type"), "application/pdf");
    EXPECT_EQ(got->get_header_value("X-Content-Type-Options"), "nosniff");

    auto none =
        client.Post("/api/events/" + std::to_string(event_id) + "/documents", cookie,
                    httplib::MultipartFormDataItems{{"other", "x", "a.pdf", "application/pdf"}});
    EXPECT_EQ(none->status, 400);
    EXPECT_EQ(json::parse(none->body)["error"], "No file");
    // 17 MiB is over the upload limit, so the answer is 413 and not 400.
    auto big =
        client.Post("/api/events/" + std::to_string(event_id) + "/documents", cookie,
                    httplib::MultipartFormDataItems{{"file", std::string(17 * 1024 * 1024, 'a'),
                                                     "big.pdf", "application/pdf"}});
    ASSERT_TRUE(big);
    EXPECT_EQ(big->status, 413);
}

TEST_F(AircraftSocket, UnknownIdsAndMissingFilesAnswerTheNotFoundPage) {
    for (const char* path : {"/api/aircraft/999", "/uploads/missing.pdf"}) {
        auto r = client.Get(path, cookie);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 404) << path;
        // Searching from position 0 makes this a prefix test, so a charset after the type does not
        // matter.
        EXPECT_EQ(r->get_header_value("Content-Type").rfind("text/html", 0), 0u) << path;
    }
    // Encoded traversal is decoded into a deeper path, which names no upload.
    for (const char* path :
         {"/uploads/..%2Faircraft_maintenance.db", "/uploads/%2E%2E/aircraft_maintenance.db",
          "/uploads/..%5Caircraft_maintenance.db"}) {
        auto r = client.Get(path, cookie);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 404) << path;
        // An SQLite database file begins with the text "SQLite format 3", so its absence shows
        // that the database was not served.
        EXPECT_EQ(r->body.find("SQLite"), std::string::npos) << path;
    }
    auto r = client.Put("/api/events/999", cookie, R"({"notes":"x"})", "application/json");
    EXPECT_EQ(r->status, 404);
    // Stored files are for signed-in users only.
    auto anonymous = client.Get("/uploads/missing.pdf");
    // The same path gives 404 to a signed-in user, so the session is checked before the file is
    // looked up.
    EXPECT_EQ(anonymous->status, 401);
    EXPECT_EQ(json::parse(anonymous->body)["error"], "Authentication required");
}
