// The calendar feed: projected due dates as iCalendar, at an address that holds a secret token
// of its user. The token opens the feed and nothing else; only its hash is kept.
#include <sodium.h>

#include <fmt/format.h>
#include <chrono>
#include <nlohmann/json.hpp>

#include "app/models/clock_reading_queries.hpp"
#include "app/models/database.hpp"
#include "app/routes/forecast_common.hpp"
#include "app/routes/request_values.hpp"
#include "app/routes/routes.hpp"
#include "app/service/errors.hpp"

namespace hangrix::routes {

using service::Context;
using service::Guard;
using service::HttpError;
using service::json;
using service::Reply;
using service::Request;
using service::Tx;

namespace {

// Days ahead the feed covers when its address carries no `days`; a request may still ask for up to
// forecast::MAX_DAYS.
constexpr std::int64_t FEED_DAYS = 365;
// In hex this makes the 64 characters that serve_feed demands, so changing it turns tokens already
// handed out into 404s.
constexpr std::size_t TOKEN_BYTES = 32;
constexpr std::int64_t MAX_EVENTS = 5000;

std::string hex(const unsigned char* bytes, std::size_t n) {
    std::string out(n * 2, '0');
    // The call writes n * 2 digits and a terminating zero, hence size() + 1: the zero lands on the
    // string's own terminator, which is the only value that may be written there.
    sodium_bin2hex(out.data(), out.size() + 1, bytes, n);
    return out;
}

// Hashes the hex text of the token, not the bytes behind it. Storing and looking up both go
// through here, so a change would orphan every stored hash.
std::string token_hash(const std::string& token) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(token.data()), token.size());
    return hex(digest, sizeof digest);
}

std::string new_token() {
    // Returns 1 when the library is already initialised, so calling it for each token is fine;
    // only a negative result is a failure.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not start");
    unsigned char bytes[TOKEN_BYTES];
    randombytes_buf(bytes, sizeof bytes);
    return hex(bytes, sizeof bytes);
}

// Paths carry no host, and `{id}` is literal text for the client to replace with an aircraft id.
json feed_paths(const std::string& token) {
    return {{"fleet", "/api/feed/" + token + "/fleet.ics"},
            {"aircraft", "/api/feed/" + token + "/aircraft/{id}.ics"}};
}

Reply get_feed_token(Context& ctx, const Request&) {
    const auto t = models::feed_token_of_user(ctx.database(), *ctx.user->id);
    return Reply::json(
        {{"exists", t.has_value()}, {"created_at", t ? json(t->created_at) : json()}});
}

Reply create_feed_token(Context& ctx, const Request&) {
    const std::string token = new_token();
    const std::string now = models::Database::now_stamp();
    models::store_feed_token(ctx.database(), *ctx.user->id, token_hash(token), now);
    // The token is shown this once: the store keeps only its hash.
    return Reply::json(
        {{"token", token}, {"created_at", now}, {"exists", true}, {"paths", feed_paths(token)}},
        201);
}

Reply revoke_feed_token(Context& ctx, const Request&) {
    // The reply is the same whether or not the user had a token.
    models::remove_feed_token(ctx.database(), *ctx.user->id);
    return Reply::message("Calendar feed revoked");
}

// TEXT values: backslash, semicolon, comma and line breaks escaped.
std::string ical_text(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 8);
    // One pass over the input, so backslashes added here are not escaped again. Carriage returns
    // are dropped, which makes CRLF a single \n: the text "A;B", CRLF, "C" becomes A\;B\nC.
    for (char c : s) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case ';':
                out += "\\;";
                break;
            case ',':
                out += "\\,";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                break;
            default:
                out += c;
        }
    }
    return out;
}

// One content line folded at 75 octets, never inside a UTF-8 sequence.
void ical_line(std::string& out, std::string_view line) {
    // Octets on the current physical line, without its CRLF.
    std::size_t used = 0;
    for (std::size_t i = 0; i < line.size();) {
        std::size_t len = 1;
        const auto c = static_cast<unsigned char>(line[i]);
        // The lead byte gives the length of the sequence; a stray continuation byte counts as one
        // octet.
        if (c >= 0xF0)
            len = 4;
        else if (c >= 0xE0)
            len = 3;
        else if (c >= 0xC0)
            len = 2;
        // A sequence cut short at the end of the text must not run past it.
        len = std::min(len, line.size() - i);
        if (used + len > 75) {
            out += "\r\n ";
            // The space that marks a continuation counts too, so later lines hold 74 octets of
            // content: 80 ASCII characters fold into 75 and 5.
            used = 1;
        }
        out.append(line.substr(i, len));
        used += len;
        i += len;
    }
    out += "\r\n";
}

std::string ical_date(rules::Date d) {
    return fmt::format("{:04}{:02}{:02}", static_cast<int>(d.year()),
                       static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
}

Reply serve_feed(Context& ctx, const Request& req) {
    // "<token>/fleet.ics" or "<token>/aircraft/<id>.ics"
    const std::string& rest = req.rest;
    const auto slash = rest.find('/');
    if (slash == std::string::npos)
        return Reply::error(404, "Not found");
    const std::string token = rest.substr(0, slash);
    const std::string what = rest.substr(slash + 1);
    auto& db = ctx.database();
    // Settles malformed tokens before any hashing or database read. Every bad token or path gets
    // the same 404, so the answer does not tell which part was wrong.
    if (token.size() != TOKEN_BYTES * 2)
        return Reply::error(404, "Not found");
    // The token of an account that was deleted opens nothing.
    const auto user_id = models::feed_token_user(db, token_hash(token));
    if (!user_id || !db.get<models::User>(*user_id))
        return Reply::error(404, "Not found");
    // Stays empty for the whole fleet.
    std::optional<std::int64_t> aircraft_id;
    if (what != "fleet.ics") {
        constexpr std::string_view prefix = "aircraft/";
        if (!what.starts_with(prefix) || !what.ends_with(".ics"))
            return Reply::error(404, "Not found");
        // The prefix ends in a slash and the suffix starts with a dot, so they cannot overlap and
        // the length cannot go below zero. "aircraft/42.ics" has 15 characters: 15 - 9 - 4 leaves
        // "42".
        const std::string digits = what.substr(prefix.size(), what.size() - prefix.size() - 4);
        // Eighteen digits always fit in 64 bits, so std::stoll below cannot throw.
        if (digits.empty() || digits.size() > 18 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            return Reply::error(404, "Not found");
        aircraft_id = std::stoll(digits);
        if (!db.get<models::Aircraft>(*aircraft_id))
            return Reply::error(404, "Not found");
    }
    // Read after the token check: a bad `days` answers 400 only to a holder of a valid token.
    const std::int64_t days = forecast::days_of(req, FEED_DAYS);
    const auto today = ctx.today();
    // Loaded with the same aircraft_id as the listing, which needs the clocks of each aircraft its
    // items may name.
    const auto fleet = forecast::load_fleet(db, aircraft_id, today);
    // A calendar holds the most urgent events; a large fleet's year would be more than any
    // calendar application shows.
    const auto items = forecast::forecast_listing(db, fleet.clocks, aircraft_id, today, days, 0,
                                                  MAX_EVENTS, ctx.config.database)
                           .items;

    // A proxy that ends TLS reports the outer scheme in this header; anything but exactly "https"
    // gives http links.
    const std::string scheme =
        req.header("x-forwarded-proto").value_or("") == "https" ? "https" : "http";
    const std::string base = scheme + "://" + req.header("host").value_or("localhost");
    const auto now = std::chrono::floor<std::chrono::seconds>(ctx.now);
    const auto now_day = std::chrono::floor<std::chrono::days>(now);
    const std::chrono::hh_mm_ss time{now - now_day};
    const std::string stamp = ical_date(rules::Date{now_day}) +
                              fmt::format("T{:02}{:02}{:02}Z", time.hours().count(),
                                          time.minutes().count(), time.seconds().count());
    auto tail_of = [&](std::int64_t id) {
        auto it = fleet.aircraft.find(id);
        return it != fleet.aircraft.end() && it->second.tail_number ? *it->second.tail_number
                                                                    : std::string("?");
    };

    std::string out;
    // A rough size per event to limit reallocation; longer output still grows the string.
    out.reserve(items.size() * 700 + 512);
    ical_line(out, "BEGIN:VCALENDAR");
    ical_line(out, "VERSION:2.0");
    ical_line(out, "PRODID:-//Hangrix//Maintenance forecast//EN");
    ical_line(out, "CALSCALE:GREGORIAN");
    ical_line(out, "METHOD:PUBLISH");
    ical_line(out, "X-WR-CALNAME:" + ical_text("Hangrix forecast: " +
                                               (aircraft_id ? tail_of(*aircraft_id) : "fleet")));
    for (const auto& item : items) {
        const auto& p = item.projection;
        // Without a projected date there is no day to place the event on.
        if (!p.projected_date)
            continue;
        // Overdue items sit on today: that is when they need doing.
        const rules::Date day = *p.projected_date < today ? today : *p.projected_date;
        const std::string link = base + "/aircraft/" + std::to_string(item.aircraft_id) +
                                 "/forecast?item=" + item.kind + "-" + std::to_string(item.id);
        const std::string driver(rules::driver_word(p.driver));
        const std::string status(rules::status_word(item.status));
        ical_line(out, "BEGIN:VEVENT");
        // Built from kind and id alone, so a calendar that fetches again updates the event even
        // when its date has moved. The kind keeps task 7 and part 7 apart.
        ical_line(out, "UID:hangrix-" + item.kind + "-" + std::to_string(item.id) + "@hangrix");
        ical_line(out, "DTSTAMP:" + stamp);
        ical_line(out, "DTSTART;VALUE=DATE:" + ical_date(day));
        // DTEND is exclusive, so a one-day event ends on the following day.
        ical_line(out, "DTEND;VALUE=DATE:" + ical_date(rules::add_days(day, 1)));
        ical_line(
            out, "SUMMARY:" + ical_text(tail_of(item.aircraft_id) + ": " + item.title.value_or("") +
                                        " " + item.description.value_or("") + " (" + driver +
                                        (status == "overdue" ? ", overdue" : "") + ")"));
        // Escaping comes before folding: the line breaks in this text become \n, where raw ones
        // would end the property early.
        ical_line(out, "DESCRIPTION:" + ical_text(p.explanation + "\nDriver: " + driver +
                                                  "\nStatus: " + status + "\n" + link));
        ical_line(out, "CATEGORIES:" + ical_text(driver));
        // A URI value, not TEXT, so it goes out unescaped, unlike the same link in the
        // description.
        ical_line(out, "URL:" + link);
        // Keeps the event from marking its day as busy.
        ical_line(out, "TRANSP:TRANSPARENT");
        ical_line(out, "END:VEVENT");
    }
    ical_line(out, "END:VCALENDAR");
    return Reply::bytes(std::move(out), "text/calendar; charset=utf-8");
}

}  // namespace

// The feed route has to stay Tx::Read: serve_feed hands the database file to forecast_listing,
// which may then read over further connections and relies on a transaction that does not write.
void add_forecast_feed_routes(service::RouteTable& t) {
    t.push_back(
        {"GET", "/api/account/calendar-feed", Guard::LoginRequired, Tx::Read, get_feed_token});
    t.push_back(
        {"POST", "/api/account/calendar-feed", Guard::LoginRequired, Tx::Write, create_feed_token});
    t.push_back({"DELETE", "/api/account/calendar-feed", Guard::LoginRequired, Tx::Write,
                 revoke_feed_token});
    // No session: the token in the address is the feed's only key.
    t.push_back({"GET", "/api/feed/{*}", Guard::None, Tx::Read, serve_feed});
}

}  // namespace hangrix::routes
