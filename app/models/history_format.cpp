/*
 * Builds the exact bytes that the history chain hashes, then hashes them. The append functions
 * write JSON pieces to the end of the caller's string, append_canonical_entry joins them in a
 * fixed key order, and EntryHasher feeds the previous hash and then that text to SHA-256. An
 * owning Entry passes through view_of first, so both forms give the same text. A change to key
 * order, spacing, escaping or number format changes the digests, and entries already stored would
 * no longer match.
 */
#include "app/models/history_format.hpp"

#include <openssl/evp.h>

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace hangrix::models::history {

namespace {

constexpr char HEX[] = "0123456789abcdef";

std::string to_hex(const unsigned char* p, unsigned n) {
    std::string s(n * 2, '0');
    for (unsigned i = 0; i < n; ++i) {
        s[2 * i] = HEX[p[i] >> 4];
        s[2 * i + 1] = HEX[p[i] & 15];
    }
    return s;
}

// The lowest 64-bit value takes 20 characters, so the buffer cannot overflow and `ec` needs no
// check. to_chars ignores the locale, which keeps the digits the same on any machine.
void append_int(std::string& out, std::int64_t v) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, end);
}

void append_opt_int(std::string& out, const std::optional<std::int64_t>& v) {
    if (v)
        append_int(out, *v);
    else
        out += "null";
}

void append_opt_string(std::string& out, const std::optional<std::string_view>& v) {
    if (v)
        append_json_string(out, *v);
    else
        out += "null";
}

}  // namespace

// Copies unescaped text in whole runs: `start` marks the first byte not yet written. For a"b the
// quote triggers a copy of `a`, then the escape, and the append after the loop writes `b`. Bytes
// from 0x80 up pass through unchanged, so UTF-8 is neither escaped nor checked.
void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, bytes of multi-byte UTF-8 would be negative, compare below 0x20
        // and be escaped as control characters.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(text.data() + start, i - start);
        start = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out += HEX[c >> 4];
                out += HEX[c & 15];
        }
    }
    out.append(text.data() + start, text.size() - start);
    out += '"';
}

// JSON has no literal for NaN or infinity: NaN is written as null, and the infinities become
// strings, which keeps them distinct from null and from each other.
void append_json_real(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "null";
        return;
    }
    if (std::isinf(value)) {
        out += value > 0 ? "\"inf\"" : "\"-inf\"";
        return;
    }
    char buf[40];
    // Without a precision, to_chars gives the shortest text that reads back as the same double, so
    // 0.1 stays `0.1`.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    std::string_view s(buf, static_cast<std::size_t>(end - buf));
    out += s;
    // A whole real such as 5.0 prints as `5` and gets `.0` added; `1e+30` already has an exponent
    // and is left alone.
    if (s.find_first_of(".e") == std::string_view::npos)
        out += ".0";
}

void append_json_value(std::string& out, const Value& value) {
    if (const auto* i = std::get_if<std::int64_t>(&value))
        append_int(out, *i);
    else if (const auto* d = std::get_if<double>(&value))
        append_json_real(out, *d);
    else if (const auto* t = std::get_if<std::string>(&value))
        append_json_string(out, *t);
    else
        out += "null";
}

// The text fields point into `e`'s own strings, so `e` must outlive the view and stay unmodified
// while it is used. `hash` is not carried over, because it is the result computed from the other
// fields.
EntryView view_of(const Entry& e) {
    EntryView v;
    v.seq = e.seq;
    v.at = e.at;
    v.user_id = e.user_id;
    if (e.user_name)
        v.user_name = *e.user_name;
    v.action = e.action;
    v.table = e.table;
    v.record_id = e.record_id;
    v.aircraft_id = e.aircraft_id;
    if (e.before)
        v.before = *e.before;
    if (e.after)
        v.after = *e.after;
    if (e.route)
        v.route = *e.route;
    v.prev_hash = e.prev_hash;
    return v;
}

// `before` and `after` are inserted raw because they already hold JSON; passing them through
// append_json_string would turn the objects into quoted strings. They are not parsed or sorted
// here, so the caller must supply them in canonical form. An absent optional keeps its key with
// the value null.
void append_canonical_entry(std::string& out, const EntryView& e) {
    out += "{\"action\":";
    append_json_string(out, e.action);
    out += ",\"after\":";
    out += e.after ? std::string_view(*e.after) : std::string_view("null");
    out += ",\"aircraft_id\":";
    append_opt_int(out, e.aircraft_id);
    out += ",\"at\":";
    append_json_string(out, e.at);
    out += ",\"before\":";
    out += e.before ? std::string_view(*e.before) : std::string_view("null");
    out += ",\"record_id\":";
    append_opt_int(out, e.record_id);
    out += ",\"route\":";
    append_opt_string(out, e.route);
    out += ",\"seq\":";
    append_int(out, e.seq);
    out += ",\"table\":";
    append_json_string(out, e.table);
    out += ",\"user_id\":";
    append_opt_int(out, e.user_id);
    out += ",\"user_name\":";
    append_opt_string(out, e.user_name);
    out += '}';
}

std::string sha256_hex(std::string_view a, std::string_view b) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    auto* ctx = EVP_MD_CTX_new();
    // The chain stops at the first failing step, so a null context never reaches the digest calls;
    // freeing null is harmless.
    if (!ctx || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx, a.data(), a.size()) != 1 ||
        EVP_DigestUpdate(ctx, b.data(), b.size()) != 1 || EVP_DigestFinal_ex(ctx, md, &n) != 1) {
        EVP_MD_CTX_free(ctx);
        throw std::runtime_error("SHA-256 failed");
    }
    EVP_MD_CTX_free(ctx);
    return to_hex(md, n);
}

EntryHasher::EntryHasher() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_)
        throw std::runtime_error("SHA-256 context failed");
}

EntryHasher::~EntryHasher() {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
}

// Initialising the context on each call discards the previous digest state, even after a call that
// threw midway. Clearing `text_` also means canonical() holds the latest entry only. The previous
// hash goes in as its characters, not decoded to raw bytes.
std::string EntryHasher::hash(const EntryView& e) {
    text_.clear();
    append_canonical_entry(text_, e);
    auto* ctx = static_cast<EVP_MD_CTX*>(ctx_);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx, e.prev_hash.data(), e.prev_hash.size()) != 1 ||
        EVP_DigestUpdate(ctx, text_.data(), text_.size()) != 1 ||
        EVP_DigestFinal_ex(ctx, md, &n) != 1)
        throw std::runtime_error("SHA-256 failed");
    return to_hex(md, n);
}

}  // namespace hangrix::models::history
