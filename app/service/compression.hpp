#pragma once
// gzip for answers: the adapter compresses what the client accepts, and the answer cache keeps
// the compressed form of what it holds so that a repeated read is not compressed again.
#include <optional>
#include <string>

#include "app/service/http.hpp"

namespace hangrix::service {

// Whether the request's Accept-Encoding names gzip.
bool offers_gzip(const Request& request);

// Whether answers of this content type are worth compressing (text, JSON, scripts, XML).
bool compressible(const std::string& content_type);

// Answers shorter than this go out as they are.
inline constexpr std::size_t GZIP_MIN_BYTES = 128;

// `data` in the gzip format; nullopt when zlib fails.
std::optional<std::string> gzip(const std::string& data);

}  // namespace hangrix::service
