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

// `text` itself; 400 "<key> must be at most N characters" when longer than the key's limit
// (models::text_limit). For the texts read above that a record stores.
std::string within_limit(const std::string& key, std::string text);
std::optional<std::string> within_limit(const std::string& key, std::optional<std::string> text);

}  // namespace hangrix::routes
