// Request bodies read as JSON: refused with HttpError or parsed, never a crash or a deep build.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/service/http.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace hangrix::service;
    try {
        json j = parse_json_body({reinterpret_cast<const char*>(data), size});
        (void)dump_json(j);
    } catch (const HttpError&) {
    }
    return 0;
}
