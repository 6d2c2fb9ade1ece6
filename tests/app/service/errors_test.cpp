// Each component's failure, by kind, becomes the same answer wherever it is thrown.
#include "app/service/errors.hpp"

#include <gtest/gtest.h>

#include "app/models/database.hpp"
#include "app/rules/error.hpp"
#include "backup/restore.hpp"
#include "importers/error.hpp"

using namespace hangrix;
using service::json;

namespace {

// Takes the error by value with its concrete type, because make_exception_ptr stores the static
// type: a parameter of a base class would slice the error and lose its kind.
template <class E>
std::exception_ptr thrown(E e) {
    return std::make_exception_ptr(std::move(e));
}

}  // namespace

// Refusals, rule errors and restore errors keep their own text, and a parse error gets a prefix.
// Other database failures, backup failures and unknown errors answer one fixed message, so "no
// such table" or "Drive said no" stays out of the body.
TEST(ErrorReply, EachKindHasItsStatusAndMessage) {
    const struct {
        const char* name;
        // An exception_ptr lets one table hold unrelated types, even the plain int 42.
        std::exception_ptr error;
        int status;
        const char* message;
    } cases[] = {
        {"refusal", thrown(service::HttpError(422, "No")), 422, "No"},
        {"busy store", thrown(models::DatabaseBusy("database is locked")), 503,
         "Database is busy, try again"},
        {"constraint", thrown(models::DatabaseError(19, "UNIQUE failed")), 500,
         "Internal server error"},
        {"store failure", thrown(models::DatabaseError(1, "no such table")), 500,
         "Internal server error"},
        {"rule", thrown(rules::RuleError("due_date is not a date")), 400, "due_date is not a date"},
        {"unreadable report", thrown(importers::ParseError("Bad page")), 500,
         "Parse error: Bad page"},
        {"refused archive", thrown(backup::RestoreRefused("Not an archive")), 400,
         "Not an archive"},
        {"busy restore", thrown(backup::RestoreBusy("Another restore is running")), 409,
         "Another restore is running"},
        {"backup failure", thrown(backup::BackupError("Drive said no")), 500,
         "Internal server error"},
        {"anything else", thrown(std::runtime_error("boom")), 500, "Internal server error"},
        {"not even an exception", thrown(42), 500, "Internal server error"},
    };
    service::Request req;
    req.method = "GET";
    req.path = "/api/x";
    for (const auto& c : cases) {
        const service::Reply r = service::error_reply(c.error, req);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.content_type, "application/json") << c.name;
        // Comparing parsed JSON ignores spacing but still fails on an extra key. The parentheses
        // keep the macro from splitting its arguments at the comma inside the braces.
        EXPECT_EQ(json::parse(r.body), (json{{"error", c.message}})) << c.name;
    }
}

// The expected page comes from not_found_page() itself, so its wording can change without breaking
// this test.
TEST(ErrorReply, UnknownRecordsAnswerThePlainPage) {
    service::Request req;
    const service::Reply r = service::error_reply(thrown(service::NotFound{}), req);
    const service::Reply page = service::Reply::not_found_page();
    EXPECT_EQ(r.status, page.status);
    EXPECT_EQ(r.content_type, page.content_type);
    EXPECT_EQ(r.body, page.body);
}
