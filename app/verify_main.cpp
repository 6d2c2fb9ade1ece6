// hangrix-verify DATA_DIR|ARCHIVE|DATABASE: checks the change history of a store without the
// service. The database is opened read-only; an archive's database is read out of the ZIP into a
// private temporary file, and the chain head in the archive comment must match it.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/models/database.hpp"
#include "app/models/history.hpp"

namespace fs = std::filesystem;
using hangrix::models::Database;
namespace history = hangrix::models::history;

namespace {

constexpr const char* DATABASE_FILE = "aircraft_maintenance.db";
constexpr const char* COMMENT_PREFIX = "hangrix-history-head: ";

struct Fail : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct TempDir {
    fs::path path;
    TempDir() {
        std::string t = (fs::temp_directory_path() / "hangrix-verify-XXXXXX").string();
        if (!mkdtemp(t.data()))
            throw Fail("cannot make a temporary folder");
        path = t;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// The database member of an archive copied to `to`, and the archive comment.
std::string extract(const fs::path& archive, const fs::path& to) {
    int err = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &err);
    if (!za)
        throw Fail("cannot read the archive " + archive.string());
    struct Close {
        zip_t* za;
        ~Close() { zip_discard(za); }
    } close{za};
    int len = 0;
    const char* c = zip_get_archive_comment(za, &len, ZIP_FL_ENC_RAW);
    std::string comment = c ? std::string(c, static_cast<std::size_t>(len)) : "";
    zip_file_t* f = zip_fopen(za, DATABASE_FILE, 0);
    if (!f)
        throw Fail(std::string("the archive holds no ") + DATABASE_FILE);
    std::ofstream out(to, std::ios::binary);
    char buf[1 << 16];
    zip_int64_t n;
    while ((n = zip_fread(f, buf, sizeof buf)) > 0)
        out.write(buf, n);
    zip_fclose(f);
    if (n < 0 || !out)
        throw Fail("cannot read the database out of the archive");
    return comment;
}

}  // namespace

int main(int argc, char** argv) {
    bool as_json = false;
    std::optional<fs::path> target;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--json")
            as_json = true;
        else if (a == "-h" || a == "--help") {
            std::cout << "usage: hangrix-verify [--json] DATA_DIR|ARCHIVE.zip|DATABASE\n";
            return 0;
        } else
            target = a;
    }
    if (!target) {
        std::cerr << "usage: hangrix-verify [--json] DATA_DIR|ARCHIVE.zip|DATABASE\n";
        return 2;
    }
    try {
        ::umask(077);
        std::optional<TempDir> temp;
        std::optional<std::string> comment;
        fs::path db_file = *target;
        if (fs::is_directory(*target)) {
            db_file = *target / DATABASE_FILE;
        } else if (target->extension() == ".zip") {
            temp.emplace();
            db_file = temp->path / DATABASE_FILE;
            comment = extract(*target, db_file);
        }
        if (!fs::is_regular_file(db_file))
            throw Fail("no database at " + db_file.string());
        history::Verification v;
        {
            Database db(db_file, Database::ReadOnly{});
            v = history::verify_history(db);
        }
        // The archive comment was written from the archived database: they must agree.
        if (v.ok && comment) {
            const std::string want = COMMENT_PREFIX + std::to_string(v.entries) + " " + v.head;
            if (*comment != want) {
                v.ok = false;
                v.what = "archive";
                v.kind = "edited";
                v.message = comment->rfind(COMMENT_PREFIX, 0) == 0
                                ? "archive comment names another chain head: " + *comment
                                : "archive comment holds no chain head";
            }
        }
        if (as_json) {
            nlohmann::json j = {{"ok", v.ok}, {"entries", v.entries}, {"head", v.head}};
            if (!v.ok) {
                nlohmann::json m = {{"what", v.what}, {"kind", v.kind}, {"message", v.message}};
                if (v.entry)
                    m["entry"] = *v.entry;
                if (!v.table.empty())
                    m["table"] = v.table;
                if (v.record_id)
                    m["record_id"] = *v.record_id;
                j["mismatch"] = m;
            }
            std::cout << j.dump() << "\n";
        } else if (v.ok) {
            std::cout << "ok: " << v.entries << " entries, chain head " << v.head << "\n";
        } else {
            std::cout << "mismatch: " << v.message << " (" << v.entries
                      << " entries verified before it)\n";
        }
        return v.ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "hangrix-verify: " << e.what() << "\n";
        return 2;
    }
}
