#pragma once
// Shared pieces of the import endpoint tests: fixture files and hand-built uploads.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/models/database.hpp"

#include "app/service/http.hpp"
#include "tests/support/service_fixture.hpp"

namespace hangrix::testsupport {

std::filesystem::path import_fixture(const std::string& name);

// A multipart POST with one `file` part and the given text fields.
service::Request upload_request(const std::string& path, const std::string& filename,
                                std::string content, const service::Session& session,
                                std::map<std::string, std::string> form = {});

}  // namespace hangrix::testsupport
