#pragma once
// The signed session cookie: readable by the browser, not changeable by it.
#include <optional>
#include <string>

#include "app/service/http.hpp"

namespace hangrix::service {

inline constexpr const char* SESSION_COOKIE = "hangrix_session";

// base64url(JSON of the session) "." base64url(HMAC-SHA256(key, first part)).
std::string sign_session(const Session& s, const std::string& key);
// The session when the signature holds and the values have their types; otherwise nullopt.
std::optional<Session> verify_session(const std::string& cookie_value, const std::string& key);

// The value of one cookie in a Cookie header.
std::optional<std::string> cookie_value(const std::string& cookie_header, const std::string& name);

std::string set_cookie_header(const std::string& value);
std::string clear_cookie_header();

}  // namespace hangrix::service
