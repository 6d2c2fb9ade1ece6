/*
 * Decides whether an answer can be compressed and produces gzip data with zlib, in one call for a
 * complete body or piece by piece through GzipStream. A stream takes its add calls and then one
 * finish, all appending to the caller's buffer; the output is complete only after finish.
 */
#include "app/service/compression.hpp"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

#include "base/text.hpp"

namespace hangrix::service {

bool offers_gzip(const Request& request) {
    auto v = request.header("accept-encoding");
    return v && base::ascii_lower(*v).find("gzip") != std::string::npos;
}

bool compressible(const std::string& type) {
    return type.rfind("text/", 0) == 0 || type.find("json") != std::string::npos ||
           type.find("javascript") != std::string::npos || type.find("xml") != std::string::npos;
}

std::optional<std::string> gzip(const std::string& data) {
    z_stream z{};
    // 15 is the largest window, and adding 16 makes zlib write a gzip header and trailer instead
    // of its own.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;
    // deflateBound gives room for the worst case, so a single Z_FINISH call can complete the
    // stream.
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    deflateEnd(&z);
    if (rc != Z_STREAM_END)
        return std::nullopt;
    out.resize(z.total_out);
    out.shrink_to_fit();
    return out;
}

// zlib's internal state points back to its z_stream, so the struct must stay at one address; the
// heap allocation ensures that.
struct GzipStream::State {
    z_stream z{};
};

GzipStream::GzipStream() : state_(std::make_unique<State>()) {
    if (deflateInit2(&state_->z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("zlib: cannot start a gzip stream");
}

GzipStream::~GzipStream() {
    deflateEnd(&state_->z);
}

void GzipStream::add(std::string_view data, std::string& out) {
    run(data, Z_NO_FLUSH, out);
}

void GzipStream::finish(std::string& out) {
    run({}, Z_FINISH, out);
}

void GzipStream::run(std::string_view data, int flush, std::string& out) {
    z_stream& z = state_->z;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    for (;;) {
        const std::size_t at = out.size();
        // A 100000-byte piece gets 50000 bytes of room per round and a 1000-byte one 16384; the
        // unused tail is cut off after each call.
        const std::size_t room = std::max<std::size_t>(16 * 1024, data.size() / 2);
        out.resize(at + room);
        z.next_out = reinterpret_cast<Bytef*>(out.data() + at);
        z.avail_out = static_cast<uInt>(room);
        const int rc = deflate(&z, flush);
        out.resize(out.size() - z.avail_out);
        if (rc == Z_STREAM_END)
            return;
        // Z_BUF_ERROR only means no progress was possible, as when the previous round filled the
        // room exactly and nothing was left.
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            throw std::runtime_error("zlib: gzip stream failed");
        // Done once zlib took all the input and had room to spare for its output.
        if (flush == Z_NO_FLUSH && z.avail_in == 0 && z.avail_out != 0)
            return;
    }
}

}  // namespace hangrix::service
