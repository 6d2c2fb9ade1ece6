// multipart/form-data bodies: the first input line is the content type, the rest the body.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/service/multipart.hpp"

// The input is used as raw bytes, with no terminating null expected.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace hangrix::service;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto eol = input.find('\n');
    // Without a newline the whole input is the type and the body is empty; "a\nb" gives type "a"
    // and body "b".
    const std::string_view type = eol == std::string_view::npos ? input : input.substr(0, eol);
    const std::string_view body =
        eol == std::string_view::npos ? std::string_view{} : input.substr(eol + 1);
    std::vector<UploadedFile> files;
    std::map<std::string, std::string> form;
    try {
        // The parser runs only for types is_multipart accepts; HttpError is an expected refusal.
        if (is_multipart(type))
            parse_multipart(body, type, files, form);
    } catch (const HttpError&) {
    }
    return 0;
}
