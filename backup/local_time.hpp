#pragma once
// The naive local time stamps of the backup settings (internal); other local and UTC clock texts
// come from base/time.hpp.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hangrix::backup::detail {

using TimePoint = std::chrono::system_clock::time_point;

// "YYYY-MM-DDTHH:MM:SS", then ".ffffff" when the microseconds are not zero.
std::string iso_local(TimePoint t);

// Local calendar time as microseconds since 1970-01-01 00:00 of the local calendar, ignoring
// the zone: the naive arithmetic that stored local stamps are compared with.
std::int64_t local_naive_micros(TimePoint t);

// Parses "YYYY-MM-DD[T ]HH:MM[:SS[.f...]]" into the same naive scale; nullopt when it is not
// that form.
std::optional<std::int64_t> parse_iso_local_naive(std::string_view text);

}  // namespace hangrix::backup::detail
