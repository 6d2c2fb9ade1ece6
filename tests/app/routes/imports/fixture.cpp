#include "tests/app/routes/imports/fixture.hpp"

#include <stdlib.h>

#include <fstream>
#include <sstream>

namespace hangrix::testsupport {

namespace {
// The previews start the build's helper program from the service's program folder (the build's
// bin/); when the test runner does not pass that folder, it is the one beside the tests' own.
const bool bin_dir_known = [] {
    if (!std::getenv("HANGRIX_BIN_DIR")) {
        auto bin =
            std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin";
        ::setenv("HANGRIX_BIN_DIR", bin.c_str(), 0);
    }
    return true;
}();
}  // namespace

std::filesystem::path import_fixture(const std::string& name) {
    return source_dir() / "tests" / "fixtures" / "importers" / name;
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
