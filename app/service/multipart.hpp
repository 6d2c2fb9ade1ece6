#pragma once
// multipart/form-data bodies, read from the whole body in memory.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/service/http.hpp"

namespace hangrix::service {

// True for a multipart/form-data content type.
bool is_multipart(std::string_view content_type);

// Splits the body into files (parts with a file name) and form fields (parts without one).
// Throws HttpError 400 for a body that is not well-formed multipart.
void parse_multipart(std::string_view body, std::string_view content_type,
                     std::vector<UploadedFile>& files, std::map<std::string, std::string>& form);

}  // namespace hangrix::service
