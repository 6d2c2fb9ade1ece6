#pragma once
// Documents attached to maintenance events: the upload name rules, upload, deletion and the
// serving of stored files.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/service/http.hpp"
#include "app/service/route.hpp"

namespace hangrix::routes {

// Extensions a document may have, compared in lower case.
inline constexpr const char* ALLOWED_EXTENSIONS[] = {"doc", "docx", "jpeg", "jpg", "pdf",
                                                     "png", "txt",  "xls",  "xlsx"};

// True when the name contains a "." and the text after its last "." is an allowed extension.
bool allowed_file(std::string_view filename);

// The upload name made safe as a plain file name: compatibility decomposition with everything
// outside ASCII dropped, path separators as blanks, runs of white space as "_", only ASCII
// letters, digits, "_", "." and "-" kept, "." and "_" stripped from both ends; on Windows a
// reserved device name gets a leading "_". May be empty.
std::string sanitise_filename(std::string_view filename);

// The name a document is known by: the sanitised upload name, or "document.{ext}" when
// sanitising left nothing before the extension of `uploaded` (an allowed name).
std::string document_name(std::string_view uploaded);

// The stored file name before any clash suffix: "{event id}_{UTC %Y%m%d%H%M%S}_{name}".
std::string stored_document_name(std::int64_t event_id, std::chrono::system_clock::time_point now,
                                 std::string_view name);

service::Reply upload_document(service::Context& ctx, const service::Request& req);
service::Reply delete_document(service::Context& ctx, const service::Request& req);
service::Reply serve_upload(service::Context& ctx, const service::Request& req);

}  // namespace hangrix::routes
