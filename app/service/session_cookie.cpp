/*
 * Turns a session into a signed cookie value and back, and handles the HTTP header text around it.
 * Signing encodes the JSON as base64url and authenticates that encoded text; verifying recomputes
 * the HMAC over the same text and parses it only once the two agree. Nothing is stored here, so
 * both directions need the same key. A refused value gives nullopt without a reason.
 */
#include "app/service/session_cookie.hpp"

#include <sodium.h>

namespace hangrix::service {

namespace {

std::string b64(const unsigned char* data, std::size_t n) {
    std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    // libsodium also writes a terminating zero, which the resize below drops: 32 bytes need a
    // buffer of 44 and give 43 characters.
    sodium_bin2base64(out.data(), out.size(), data, n, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

std::optional<std::string> unb64(const std::string& text) {
    std::string out(text.size(), '\0');
    std::size_t len = 0;
    // With no ignore list and no end pointer, a character outside the alphabet fails the whole
    // decode, so a second dot in a cookie value is refused.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
        return std::nullopt;
    out.resize(len);
    return out;
}

std::string mac(const std::string& message, const std::string& key) {
    unsigned char out[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_state st;
    // The multi-part calls take a key of any length; the one-shot function expects exactly 32
    // bytes.
    crypto_auth_hmacsha256_init(&st, reinterpret_cast<const unsigned char*>(key.data()),
                                key.size());
    crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(message.data()),
                                  message.size());
    crypto_auth_hmacsha256_final(&st, out);
    return std::string(reinterpret_cast<char*>(out), sizeof out);
}

}  // namespace

std::string sign_session(const Session& s, const std::string& key) {
    // An absent user_id is written as null, because verify_session demands the key. With issued_at
    // 100 and no last_seen, seen is 100; with neither, both times are 0.
    json payload = {{"user_id", s.user_id ? json(*s.user_id) : json()},
                    {"username", s.username},
                    {"role", s.role},
                    {"gen", s.generation},
                    {"sid", s.sid},
                    {"iat", s.issued_at.value_or(0)},
                    {"seen", s.last_seen.value_or(s.issued_at.value_or(0))}};
    std::string text = payload.dump();
    std::string head = b64(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    std::string sig = mac(head, key);
    return head + "." + b64(reinterpret_cast<const unsigned char*>(sig.data()), sig.size());
}

std::optional<Session> verify_session(const std::string& value, const std::string& key) {
    if (sodium_init() < 0)
        return std::nullopt;
    auto dot = value.find('.');
    if (dot == std::string::npos)
        return std::nullopt;
    std::string head = value.substr(0, dot);
    auto sig = unb64(value.substr(dot + 1));
    std::string expected = mac(head, key);
    // The sizes must match first, since sodium_memcmp reads expected.size() bytes from both sides,
    // in constant time.
    if (!sig || sig->size() != expected.size() ||
        sodium_memcmp(sig->data(), expected.data(), expected.size()) != 0)
        return std::nullopt;
    auto text = unb64(head);
    if (!text)
        return std::nullopt;
    try {
        json j = json::parse(*text);
        Session s;
        if (j.at("user_id").is_number_integer())
            s.user_id = j.at("user_id").get<std::int64_t>();
        s.username = j.at("username").get<std::string>();
        s.role = j.at("role").get<std::string>();
        // Cookies of earlier versions carry no generation or times: they open nothing.
        const auto& gen = j.at("gen");
        const auto& iat = j.at("iat");
        const auto& seen = j.at("seen");
        // Checked by hand because get would quietly convert a fraction such as 1.5 to an integer.
        if (!gen.is_number_integer() || !iat.is_number_integer() || !seen.is_number_integer())
            return std::nullopt;
        s.generation = gen.get<std::int64_t>();
        s.sid = j.at("sid").get<std::string>();
        s.issued_at = iat.get<std::int64_t>();
        s.last_seen = seen.get<std::int64_t>();
        return s;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> cookie_value(const std::string& header, const std::string& name) {
    std::size_t pos = 0;
    // For "a=1; b=2=3" and the name b, the second part loses its leading space and yields "2=3":
    // only the first '=' separates. The first match wins.
    while (pos < header.size()) {
        auto end = header.find(';', pos);
        if (end == std::string::npos)
            end = header.size();
        std::string part = header.substr(pos, end - pos);
        auto b = part.find_first_not_of(' ');
        if (b != std::string::npos)
            part = part.substr(b);
        auto eq = part.find('=');
        if (eq != std::string::npos && part.substr(0, eq) == name)
            return part.substr(eq + 1);
        pos = end + 1;
    }
    return std::nullopt;
}

std::string set_cookie_header(const std::string& value) {
    return std::string(SESSION_COOKIE) + "=" + value + "; HttpOnly; Path=/; SameSite=Lax";
}

// Name and Path must equal those of set_cookie_header, or the browser keeps the old cookie.
std::string clear_cookie_header() {
    return std::string(SESSION_COOKIE) +
           "=; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=0; HttpOnly; Path=/; SameSite=Lax";
}

}  // namespace hangrix::service
