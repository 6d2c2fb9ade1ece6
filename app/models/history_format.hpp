#pragma once
// The canonical text of the change history: record JSON with sorted keys and the store's values,
// the entry text that is hashed, and SHA-256. Shared by the service and hangrix-verify, so both
// hash exactly the same bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/models/records.hpp"

namespace hangrix::models::history {

// The previous hash of the first entry.
inline constexpr std::string_view GENESIS_HASH =
    "0000000000000000000000000000000000000000000000000000000000000000";

void append_json_string(std::string& out, std::string_view text);
void append_json_real(std::string& out, double value);
// A stored value as JSON: null, a whole number, a real (always with a point or exponent, so
// 5.0 and 5 differ as the store keeps them apart) or a string.
void append_json_value(std::string& out, const Value& value);

// One history entry as stored; `before` and `after` are canonical record JSON (or absent).
struct Entry {
    std::int64_t seq = 0;
    std::string at;
    std::optional<std::int64_t> user_id;
    std::optional<std::string> user_name;
    std::string action;  // create, update, delete, baseline
    std::string table;
    std::optional<std::int64_t> record_id;
    std::optional<std::int64_t> aircraft_id;
    std::optional<std::string> before;
    std::optional<std::string> after;
    std::optional<std::string> route;
    std::string prev_hash;
    std::string hash;
};

// The same fields viewed in place (the verifier reads them straight from the store's rows).
struct EntryView {
    std::int64_t seq = 0;
    std::string_view at;
    std::optional<std::int64_t> user_id;
    std::optional<std::string_view> user_name;
    std::string_view action;
    std::string_view table;
    std::optional<std::int64_t> record_id;
    std::optional<std::int64_t> aircraft_id;
    std::optional<std::string_view> before;
    std::optional<std::string_view> after;
    std::optional<std::string_view> route;
    std::string_view prev_hash;
};
EntryView view_of(const Entry& e);

// The entry's canonical JSON (sorted keys; before/after embedded as they are stored), without
// prev_hash and hash. Appends to `out`.
void append_canonical_entry(std::string& out, const EntryView& e);

// Lower-case hex SHA-256 of a ‖ b.
std::string sha256_hex(std::string_view a, std::string_view b = {});

// SHA-256(prev_hash ‖ canonical entry), reusing one digest context; not thread-safe.
class EntryHasher {
  public:
    EntryHasher();
    ~EntryHasher();
    EntryHasher(const EntryHasher&) = delete;
    EntryHasher& operator=(const EntryHasher&) = delete;
    // Also leaves the canonical text in canonical().
    std::string hash(const Entry& e) { return hash(view_of(e)); }
    std::string hash(const EntryView& e);
    const std::string& canonical() const { return text_; }

  private:
    void* ctx_;
    std::string text_;
};

}  // namespace hangrix::models::history
