#pragma once
// gzip for answers: the adapter compresses what the client accepts, and the answer cache keeps
// the compressed form of what it holds so that a repeated read is not compressed again.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

// The gzip format of a body written in pieces: each piece's compressed bytes as far as zlib has
// them, the rest at the end. Throws std::runtime_error when zlib fails.
class GzipStream {
  public:
    GzipStream();
    ~GzipStream();
    GzipStream(const GzipStream&) = delete;
    GzipStream& operator=(const GzipStream&) = delete;
    // Appends the compressed form of `data` (possibly nothing yet) to `out`.
    void add(std::string_view data, std::string& out);
    // Appends the rest of the stream to `out`.
    void finish(std::string& out);

  private:
    void run(std::string_view data, int flush, std::string& out);
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace hangrix::service
