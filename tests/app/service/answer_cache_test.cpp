// Tags of the large read answers, 304 for a tag that still holds, and the bounded cache of the
// last rendered answers.
#include "app/service/answer_cache.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include "app/models/database.hpp"
#include "tests/support/service_fixture.hpp"

using namespace hangrix;
using service::AnswerCache;
using service::CachedAnswer;
using testsupport::TestService;

namespace {

CachedAnswer answer_of(std::size_t bytes) {
    return {"application/json", std::make_shared<const std::string>(bytes, 'x'), nullptr};
}

service::Reply get(TestService& t, const std::string& path, const service::Session& s,
                   const std::string& if_none_match = "", bool gzip = false) {
    service::Request r;
    r.method = "GET";
    const auto q = path.find('?');
    r.path = path.substr(0, q);
    if (q != std::string::npos) {
        const std::string pair = path.substr(q + 1);
        const auto eq = pair.find('=');
        r.query.emplace(pair.substr(0, eq), pair.substr(eq + 1));
    }
    if (!if_none_match.empty())
        r.headers.emplace("if-none-match", if_none_match);
    if (gzip)
        r.headers.emplace("accept-encoding", "gzip, deflate");
    r.session = s;
    return t.send(r);
}

std::string header(const service::Reply& r, const std::string& name) {
    for (const auto& [k, v] : r.headers)
        if (k == name)
            return v;
    return "";
}

}  // namespace

TEST(AnswerCache, KeepsWithinItsBoundAndOnlyForTheCurrentTag) {
    AnswerCache cache(1000);
    cache.store("a", "t1", answer_of(200));
    cache.store("b", "t1", answer_of(200));
    ASSERT_TRUE(cache.find("a", "t1"));  // a is now the most recently used
    EXPECT_FALSE(cache.find("a", "t2"));
    cache.store("c", "t1", answer_of(200));
    cache.store("d", "t1", answer_of(200));
    cache.store("e", "t1", answer_of(200));  // over 1000 bytes: b goes first, then c
    EXPECT_LE(cache.bytes(), 1000u);
    EXPECT_TRUE(cache.find("a", "t1"));
    EXPECT_FALSE(cache.find("b", "t1"));
    EXPECT_TRUE(cache.find("e", "t1"));

    cache.store("big", "t1", answer_of(251));  // more than a quarter of the bound: never kept
    EXPECT_FALSE(cache.find("big", "t1"));

    cache.store("f", "t2", answer_of(10));  // a new tag: nothing of the old one can be served
    EXPECT_FALSE(cache.find("a", "t1"));
    EXPECT_FALSE(cache.find("a", "t2"));
    EXPECT_EQ(cache.bytes(), 10u + 1u);
}

TEST(VersionedAnswers, TagHoldsUntilAWriteOrTheNextDay) {
    TestService t;
    using namespace std::chrono;
    const auto day = sys_days{year{2024} / June / 15} + hours{12};
    testsupport::fix_clock(t, day);
    auto s = t.technician();
    const std::string paths[] = {"/api/dashboard", "/api/aircraft", "/api/fleet/tasks",
                                 "/api/fleet/tasks?status=overdue", "/api/search?q=an"};

    auto first = get(t, "/api/dashboard", s);
    const std::string tag = header(first, "ETag");
    ASSERT_FALSE(tag.empty());
    EXPECT_EQ(header(first, "Cache-Control"), "private, no-cache");
    for (const auto& path : paths) {
        auto again = get(t, path, s, tag);
        EXPECT_EQ(again.status, 304) << path;
        EXPECT_TRUE(again.body.empty());
        EXPECT_EQ(header(again, "ETag"), tag);
        EXPECT_EQ(get(t, path, s, "\"other\", W/" + tag).status, 304) << path;
        EXPECT_EQ(get(t, path, s, "\"other\"").status, 200) << path;
    }
    // No tag for another user's session: the guard comes first.
    EXPECT_EQ(get(t, "/api/dashboard", service::Session{}, tag).status, 401);

    // A write through the API moves the tag, and the answers show the write.
    auto created = t.post("/api/aircraft", {{"tail_number", "N9"}}, t.admin());
    ASSERT_EQ(created.status, 201);
    auto after = get(t, "/api/dashboard", s, tag);
    EXPECT_EQ(after.status, 200);
    EXPECT_EQ(testsupport::body_of(after)["total_aircraft"], 1);
    const std::string tag2 = header(after, "ETag");
    EXPECT_NE(tag2, tag);
    EXPECT_EQ(get(t, "/api/aircraft", s).body, t.get("/api/aircraft", s).body);
    EXPECT_EQ(testsupport::body_of(get(t, "/api/aircraft", s)).size(), 1u);

    // So does a write made outside the service (another process on the same database).
    {
        auto db = t.database();
        db->exec("UPDATE aircraft SET total_time = 12.5");
        db->commit();
    }
    auto outside = get(t, "/api/aircraft", s, tag2);
    EXPECT_EQ(outside.status, 200);
    EXPECT_EQ(testsupport::body_of(outside)[0]["total_time"], 12.5);
    const std::string tag3 = header(outside, "ETag");

    // The next day moves it too: the overdue flags may have changed.
    testsupport::fix_clock(t, day + hours{24});
    EXPECT_EQ(get(t, "/api/aircraft", s, tag3).status, 200);
}

TEST(VersionedAnswers, CachedAnswersAreTheRenderedOnesForEveryKey) {
    TestService t;
    auto s = t.technician();
    {
        auto db = t.database();
        models::Aircraft a;
        a.tail_number = "N1";
        db->insert(a);
        for (const char* no : {"05-10", "05-20", "32-10"}) {
            models::ImportedTask x;
            x.aircraft_id = a.id;
            x.task_no = no;
            x.description = "Inspect landing gear and doors, with a text long enough to compress";
            x.due_date_est = "2000-01-01";
            db->insert(x);
        }
        db->commit();
    }
    for (const std::string path :
         {"/api/fleet/tasks", "/api/fleet/tasks?limit=1", "/api/fleet/tasks?status=due_soon",
          "/api/aircraft/1/imported-tasks", "/api/aircraft/1"}) {
        t.service().forget_answers();
        auto rendered = get(t, path, s, "", true);
        ASSERT_EQ(rendered.status, 200) << path;
        auto cached = get(t, path, s, "", true);
        EXPECT_EQ(cached.body, rendered.body) << path;
        ASSERT_TRUE(cached.gzipped) << path;
        // Compressed once for the cache: as it is rendered, or (an answer streamed as it was
        // compressed) by its first reuse.
        const bool streamed =
            path.rfind("/api/fleet/tasks", 0) == 0 && path.find("limit=") == std::string::npos;
        if (!streamed) {
            EXPECT_EQ(cached.gzipped, rendered.gzipped) << path;
        }
        EXPECT_EQ(get(t, path, s, "", true).gzipped, cached.gzipped) << path;
        EXPECT_EQ(get(t, path, s).body, rendered.body);
    }
    EXPECT_GT(t.service().cached_answer_bytes(), 0u);
    // Keys differ by query: the page is not the whole list.
    EXPECT_NE(get(t, "/api/fleet/tasks?limit=1", s).body, get(t, "/api/fleet/tasks", s).body);
    // An unknown record is still the not-found page, never a cached answer.
    EXPECT_EQ(get(t, "/api/aircraft/7/imported-tasks", s).status, 404);
    EXPECT_EQ(get(t, "/api/aircraft/7/imported-tasks", s).status, 404);
}

TEST(VersionedAnswers, ThroughTheSocketA304HasNoBodyAndGzipComesFromTheCache) {
    TestService t;
    t.technician();
    {
        auto db = t.database();
        for (int i = 0; i < 40; ++i) {
            models::Aircraft a;
            a.tail_number = "N" + std::to_string(100 + i);
            a.notes = "Hangar 3, bay " + std::to_string(i % 4);
            db->insert(a);
        }
        db->commit();
    }
    testsupport::LiveServer server{t.service()};
    httplib::Client client{"127.0.0.1", server.port()};
    auto login = client.Post("/api/auth/login", R"({"username":"tech","password":"pw-tech"})",
                             "application/json");
    ASSERT_TRUE(login && login->status == 200);
    const std::string c = login->get_header_value("Set-Cookie");
    httplib::Headers cookie{{"Cookie", c.substr(0, c.find(';'))}};

    auto plain = client.Get("/api/aircraft", cookie);
    ASSERT_TRUE(plain && plain->status == 200);
    const std::string tag = plain->get_header_value("ETag");
    ASSERT_FALSE(tag.empty());

    httplib::Headers conditional = cookie;
    conditional.emplace("If-None-Match", tag);
    auto not_modified = client.Get("/api/aircraft", conditional);
    ASSERT_TRUE(not_modified);
    EXPECT_EQ(not_modified->status, 304);
    EXPECT_TRUE(not_modified->body.empty());
    EXPECT_EQ(not_modified->get_header_value("ETag"), tag);

    // Twice compressed: once rendered, once from the cache; both inflate to the plain answer.
    httplib::Headers gzip = cookie;
    gzip.emplace("Accept-Encoding", "gzip");
    for (int i = 0; i < 2; ++i) {
        auto zipped = client.Get("/api/aircraft", gzip);
        ASSERT_TRUE(zipped && zipped->status == 200);
        EXPECT_EQ(zipped->body, plain->body);  // the client inflates it
        EXPECT_EQ(zipped->get_header_value("Content-Encoding"), "gzip");
    }
}
