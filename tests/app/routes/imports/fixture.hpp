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
std::string read_bytes(const std::filesystem::path& path);

// A multipart POST with one `file` part and the given text fields.
service::Request upload_request(const std::string& path, const std::string& filename,
                                std::string content, const service::Session& session,
                                std::map<std::string, std::string> form = {});

}  // namespace hangrix::testsupport

namespace hangrix::testsupport {

template <class R>
std::int64_t add_record(TestService& t, R record) {
    auto db = t.database();
    db->insert(record);
    db->commit();
    return *record.id;
}

template <class R>
std::vector<R> all_records(TestService& t, const std::string& tail = "ORDER BY id") {
    auto db = t.database();
    auto rows = db->select<R>(tail);
    db->commit();
    return rows;
}

}  // namespace hangrix::testsupport
