#pragma once
// Reading typed values out of request bodies, with 400 refusals that name the key.
#include <optional>
#include <string>

#include "app/service/http.hpp"

namespace hangrix::routes {

// The text under `key`: 400 "<key> is required" when absent or null, 400 "<key> must be text"
// for any other JSON type.
std::string required_text(const service::json& body, const std::string& key);
// Absent or null: nullopt; text: the text; anything else: 400.
std::optional<std::string> optional_text(const service::json& body, const std::string& key);

}  // namespace hangrix::routes
