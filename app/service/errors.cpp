/*
 * Turns an exception caught while serving a request into the reply the client gets. error_reply
 * rethrows it to learn its type, an answer_for overload maps the error's kind to an Answer, and
 * answer() builds the JSON error from that, logging it first when it counts as a fault. HttpError
 * and NotFound skip the mapping because their types already settle the reply.
 */
#include "app/service/errors.hpp"

#include <spdlog/spdlog.h>

#include <string>

#include "app/models/database.hpp"
#include "app/rules/error.hpp"
#include "backup/error.hpp"
#include "importers/error.hpp"

namespace hangrix::service {

namespace {

// How one kind of failure is answered: with the error's own message, a fixed text, or the
// error's message after a fixed prefix. Server faults are also logged.
struct Answer {
    enum class Text { Own, Fixed, Prefixed };
    int status;
    Text text;
    const char* fixed = "";
    // Independent of the status: only FAULT sets it below, so the 503 for a busy database and the
    // 500 for a parse error are not logged here.
    bool fault = false;
};

constexpr Answer OWN_400{400, Answer::Text::Own};
constexpr Answer FAULT{500, Answer::Text::Fixed, "Internal server error", true};

constexpr Answer answer_for(models::DatabaseError::Kind kind) {
    switch (kind) {
        case models::DatabaseError::Kind::Busy:
            return {503, Answer::Text::Fixed, "Database is busy, try again"};
        case models::DatabaseError::Kind::Constraint:
        case models::DatabaseError::Kind::Failed:
            break;
    }
    // Constraint and Failed end here, so the database's own text goes to the log and the client
    // sees only the fixed one.
    return FAULT;
}

constexpr Answer answer_for(rules::RuleError::Kind) {
    return OWN_400;
}

// A report that cannot be read is the upload's fault, but the answer has always been a 500.
constexpr Answer answer_for(importers::ParseError::Kind) {
    return {500, Answer::Text::Prefixed, "Parse error: "};
}

constexpr Answer answer_for(backup::BackupError::Kind kind) {
    switch (kind) {
        case backup::BackupError::Kind::Refused:
            return OWN_400;
        case backup::BackupError::Kind::Busy:
            return {409, Answer::Text::Own};
        case backup::BackupError::Kind::Failed:
            break;
    }
    return FAULT;
}

Reply answer(const Answer& a, const std::exception& e, const Request& request) {
    if (a.fault)
        spdlog::error("{} {} failed: {}", request.method, request.path, e.what());
    switch (a.text) {
        case Answer::Text::Own:
            return Reply::error(a.status, e.what());
        case Answer::Text::Prefixed:
            return Reply::error(a.status, a.fixed + std::string(e.what()));
        case Answer::Text::Fixed:
            break;
    }
    return Reply::error(a.status, a.fixed);
}

}  // namespace

Reply error_reply(const std::exception_ptr& error, const Request& request) {
    try {
        // `error` must not be null. Handlers are tried in order, so the std::exception one has to
        // stay below the specific types, which it would otherwise catch first.
        std::rethrow_exception(error);
    } catch (const HttpError& e) {
        return Reply::error(e.status, e.message);
    } catch (const NotFound&) {
        return Reply::not_found_page();
    } catch (const models::DatabaseError& e) {
        return answer(answer_for(e.kind()), e, request);
    } catch (const rules::RuleError& e) {
        return answer(answer_for(e.kind()), e, request);
    } catch (const importers::ParseError& e) {
        return answer(answer_for(e.kind()), e, request);
    } catch (const backup::BackupError& e) {
        return answer(answer_for(e.kind()), e, request);
    } catch (const std::exception& e) {
        return answer(FAULT, e, request);
    } catch (...) {
        spdlog::error("{} {} failed", request.method, request.path);
        return Reply::error(500, "Internal server error");
    }
}

}  // namespace hangrix::service
