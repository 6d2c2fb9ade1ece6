#include "app/routes/request_values.hpp"

#include "app/models/record_json.hpp"

namespace hangrix::routes {

using service::HttpError;

std::string required_text(const service::json& body, const std::string& key) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) throw HttpError(400, key + " is required");
    if (!it->is_string()) throw HttpError(400, key + " must be text");
    return it->get<std::string>();
}

std::optional<std::string> optional_text(const service::json& body, const std::string& key) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw HttpError(400, key + " must be text");
    return it->get<std::string>();
}

std::string within_limit(const std::string& key, std::string text) {
    if (auto err = models::text_length_error(key, text))
        throw HttpError(400, *err);
    return text;
}

std::optional<std::string> within_limit(const std::string& key, std::optional<std::string> text) {
    if (text)
        return within_limit(key, std::move(*text));
    return text;
}

}  // namespace hangrix::routes
