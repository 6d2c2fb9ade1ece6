#include "tests/app/routes/imports/fixture.hpp"

#include <fstream>
#include <sstream>

namespace hangrix::testsupport {

std::filesystem::path import_fixture(const std::string& name) {
    return source_dir() / "tests" / "fixtures" / "importers" / name;
}

std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

service::Request upload_request(const std::string& path, const std::string& filename,
                                std::string content, const service::Session& session,
                                std::map<std::string, std::string> form) {
    service::Request r;
    r.method = "POST";
    r.path = path;
    r.headers["content-type"] = "multipart/form-data; boundary=----hangrix";
    r.files.push_back({"file", filename, "application/octet-stream", std::move(content)});
    r.form = std::move(form);
    r.session = session;
    return r;
}

}  // namespace hangrix::testsupport
