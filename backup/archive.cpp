#include "backup/archive.hpp"

#include <sqlite3.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "backup/error.hpp"
#include "backup/files.hpp"
#include "backup/local_time.hpp"
#include "backup/store.hpp"
#include "base/time.hpp"

namespace hangrix::backup {

namespace fs = std::filesystem;

namespace {

constexpr const char* DATABASE_FILE = "aircraft_maintenance.db";

class SqliteConnection {
  public:
    SqliteConnection(const fs::path& file, int flags) {
        int rc = sqlite3_open_v2(file.c_str(), &db_, flags, nullptr);
        if (rc != SQLITE_OK) {
            std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
            sqlite3_close_v2(db_);
            throw std::runtime_error(
                fmt::format("Could not open database {}: {}", file.string(), msg));
        }
    }
    ~SqliteConnection() { sqlite3_close_v2(db_); }
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;
    sqlite3* get() const { return db_; }
    void close() {
        int rc = sqlite3_close(db_);
        if (rc != SQLITE_OK)
            throw std::runtime_error(
                fmt::format("Could not close database snapshot: {}", sqlite3_errstr(rc)));
        db_ = nullptr;
    }

  private:
    sqlite3* db_ = nullptr;
};

class BackupHandle {
  public:
    BackupHandle(sqlite3* dst, sqlite3* src) : b_(sqlite3_backup_init(dst, "main", src, "main")) {
        if (!b_)
            throw std::runtime_error(
                fmt::format("Could not start the database snapshot: {}", sqlite3_errmsg(dst)));
    }
    ~BackupHandle() {
        if (b_)
            sqlite3_backup_finish(b_);
    }
    BackupHandle(const BackupHandle&) = delete;
    BackupHandle& operator=(const BackupHandle&) = delete;
    sqlite3_backup* get() const { return b_; }
    int finish() { return sqlite3_backup_finish(std::exchange(b_, nullptr)); }

  private:
    sqlite3_backup* b_;
};

// Copies the live database into `copy` in one step, under one read lock, so the copy is a
// state some transaction committed. The live file is opened by SQLite only: a plain file handle
// closed on it would release SQLite's POSIX locks held by other connections of this process.
void snapshot_database(const fs::path& live, const fs::path& copy) {
    SqliteConnection src(live, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    sqlite3_busy_timeout(src.get(), 5000);
    // Checkpoints of the live WAL are the store's own, under its write lock: closing this
    // connection last must not run one.
    sqlite3_db_config(src.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    SqliteConnection dst(copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    sqlite3_exec(dst.get(), "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    BackupHandle backup(dst.get(), src.get());
    for (int attempt = 0;; ++attempt) {
        int rc = sqlite3_backup_step(backup.get(), -1);
        if (rc == SQLITE_DONE)
            break;
        if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && attempt < 60) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            continue;
        }
        throw std::runtime_error(
            fmt::format("Could not snapshot the database: {}", sqlite3_errstr(rc)));
    }
    int rc = backup.finish();
    if (rc != SQLITE_OK)
        throw std::runtime_error(
            fmt::format("Could not snapshot the database: {}", sqlite3_errstr(rc)));
    // The copy carries the live file's WAL mark: the archive holds one self-contained file in
    // rollback mode, as any SQLite reader can open it.
    // (Read first: the mark takes effect when the file is next read.)
    rc = sqlite3_exec(dst.get(), "SELECT count(*) FROM sqlite_master; PRAGMA journal_mode=DELETE",
                      nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throw std::runtime_error(
            fmt::format("Could not snapshot the database: {}", sqlite3_errmsg(dst.get())));
    dst.close();
}

class ZipArchive {
  public:
    explicit ZipArchive(const fs::path& file) {
        int err = 0;
        // Opened over an empty file made beforehand: libzip keeps that file's mode (owner-only).
        za_ = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        if (!za_) {
            zip_error_t ze;
            zip_error_init_with_code(&ze, err);
            std::string msg = zip_error_strerror(&ze);
            zip_error_fini(&ze);
            throw std::runtime_error(
                fmt::format("Could not create archive {}: {}", file.string(), msg));
        }
    }
    ~ZipArchive() {
        if (za_)
            zip_discard(za_);
    }
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    void add_file(const fs::path& file, const std::string& name, std::time_t mtime) {
        zip_source_t* src = zip_source_file(za_, file.c_str(), 0, -1);
        if (!src)
            fail(fmt::format("Could not add {}", file.string()));
        zip_int64_t idx = zip_file_add(za_, name.c_str(), src, ZIP_FL_ENC_GUESS);
        if (idx < 0) {
            zip_source_free(src);
            fail(fmt::format("Could not add {}", file.string()));
        }
        const auto i = static_cast<zip_uint64_t>(idx);
        if (zip_set_file_compression(za_, i, ZIP_CM_DEFLATE, 0) != 0 ||
            zip_file_set_mtime(za_, i, mtime, 0) != 0)
            fail(fmt::format("Could not add {}", file.string()));
        ++members_;
    }

    std::size_t members() const { return members_; }

    void set_comment(const std::string& text) {
        if (zip_set_archive_comment(za_, text.data(), static_cast<zip_uint16_t>(text.size())) != 0)
            fail("Could not write the archive comment");
    }

    // Drops the archive, leaving the file as it was.
    void discard() {
        zip_discard(za_);
        za_ = nullptr;
    }

    // Reads every member file and writes the archive.
    void close() {
        if (zip_close(za_) != 0)
            fail("Could not write the archive");
        za_ = nullptr;
    }

  private:
    [[noreturn]] void fail(const std::string& what) {
        throw std::runtime_error(fmt::format("{}: {}", what, zip_strerror(za_)));
    }
    zip_t* za_ = nullptr;
    std::size_t members_ = 0;
};

// Removes a file when the scope ends unless released.
class TempFile {
  public:
    explicit TempFile(fs::path p) : path_(std::move(p)) {}
    ~TempFile() {
        std::error_code ec;
        if (!path_.empty())
            fs::remove(path_, ec);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const fs::path& path() const { return path_; }
    void release() { path_.clear(); }

  private:
    fs::path path_;
};

std::time_t mtime_of(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        throw std::system_error(errno, std::generic_category(),
                                fmt::format("Could not read {}", file.string()));
    return st.st_mtime;
}

// Regular files below `dir`, each folder's files before its subfolders, names sorted, symbolic
// links not followed (they could lead out of the data directory).
void walk_uploads(const fs::path& dir, const std::string& prefix,
                  std::vector<std::pair<fs::path, std::string>>& out) {
    std::vector<fs::directory_entry> entries;
    for (const auto& e : fs::directory_iterator(dir))
        entries.push_back(e);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.path().filename() < b.path().filename();
    });
    std::vector<fs::path> subdirs;
    for (const auto& e : entries) {
        const auto st = e.symlink_status();
        const std::string name = e.path().filename().string();
        if (fs::is_regular_file(st))
            out.emplace_back(e.path(), prefix + name);
        else if (fs::is_directory(st))
            subdirs.push_back(e.path());
    }
    for (const auto& sub : subdirs)
        walk_uploads(sub, prefix + sub.filename().string() + "/", out);
}

// An archive without members, as a ZIP reader expects it: just the end-of-directory record.
void write_empty_zip(const fs::path& file) {
    static constexpr char eocd[22] = {'P', 'K', 5, 6};
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(eocd, sizeof eocd);
    out.close();
    if (!out)
        throw std::runtime_error(fmt::format("Could not write {}", file.string()));
}

// The change history's head in a database copy ("" when it has none), as the archive comment
// names it: "hangrix-history-head: COUNT HASH". hangrix-verify reads the same form.
std::string history_head_comment(const fs::path& database) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT seq, hash FROM audit_head WHERE id = 1", -1, &s,
                               nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW) {
            const auto* hash = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
            out = fmt::format("hangrix-history-head: {} {}", sqlite3_column_int64(s, 0),
                              hash ? hash : "");
        }
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return out;
}

// The same of a pg_dump file, read from the dump itself (its audit_head rows, as pg_restore
// prints them), so that it is the head of the dumped snapshot.
std::string dump_head_comment(const fs::path& dump, const fs::path& scratch) {
    try {
        run_tool("pg_restore", {"--data-only", "--table=audit_head", "--file=" + scratch.string(),
                                dump.string()});
    } catch (const BackupError&) {
        return "";
    }
    std::ifstream in(scratch);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (!inside) {
            inside = line.rfind("COPY ", 0) == 0;
            continue;
        }
        if (line == "\\.")
            break;
        std::vector<std::string> fields;
        std::size_t from = 0;
        for (std::size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
            fields.push_back(line.substr(from, tab - from));
        fields.push_back(line.substr(from));
        if (fields.size() == 3 && fields[0] == "1")  // id, seq, hash
            return fmt::format("hangrix-history-head: {} {}", fields[1], fields[2]);
    }
    return "";
}

bool is_archive_name(const std::string& name) {
    const std::string prefix = ARCHIVE_PREFIX;
    return name.size() >= prefix.size() + 4 && name.compare(0, prefix.size(), prefix) == 0 &&
           name.compare(name.size() - 4, 4, ".zip") == 0;
}

}  // namespace

fs::path create_backup_zip(const fs::path& data_dir) {
    const fs::path dir = data_dir / BACKUP_DIR;
    detail::create_private_directories(dir);
    const std::string stamp =
        base::format_local(std::chrono::system_clock::now(), "%Y-%m-%d_%H-%M-%S");
    const std::string base = ARCHIVE_PREFIX + stamp;
    // Working names start with a dot and never end in ".zip": they cannot pass for a backup,
    // whenever the process ends.
    const std::string work = "." + base + "-" + detail::unique_suffix();
    detail::create_private_file(dir / (work + ".zip.partial"));
    TempFile archive(dir / (work + ".zip.partial"));

    {
        std::optional<TempFile> snapshot;
        ZipArchive zip(archive.path());
        const StoreLocation where = store_location(data_dir);
        const fs::path db = data_dir / DATABASE_FILE;
        std::error_code ec;
        if (!where.database_url.empty()) {
            // PostgreSQL's own consistent dump, in its custom format (pg_restore reads it).
            detail::create_private_file(dir / (work + ".pgdump"));
            snapshot.emplace(dir / (work + ".pgdump"));
            run_tool("pg_dump",
                     {"--format=custom", "--no-owner", "--no-privileges",
                      "--file=" + snapshot->path().string(), "--dbname=" + where.database_url});
            zip.add_file(snapshot->path(), POSTGRES_MEMBER, std::time(nullptr));
            TempFile head_rows(dir / (work + ".head.sql"));
            const std::string head = dump_head_comment(snapshot->path(), head_rows.path());
            zip.set_comment("Hangrix backup; store: postgresql" +
                            (head.empty() ? std::string() : "; " + head));
        } else if (fs::exists(db, ec)) {
            // The snapshot holds the password hashes too: owner-only from its first byte.
            detail::create_private_file(dir / (work + ".db.snapshot"));
            snapshot.emplace(dir / (work + ".db.snapshot"));
            snapshot_database(db, snapshot->path());
            zip.add_file(snapshot->path(), DATABASE_FILE, mtime_of(db));
            // The comment ties the archive to the history without touching any member.
            if (auto head = history_head_comment(snapshot->path()); !head.empty())
                zip.set_comment(head);
        }
        const fs::path uploads = where.uploads;
        if (fs::is_directory(uploads, ec)) {
            std::vector<std::pair<fs::path, std::string>> files;
            walk_uploads(uploads, "uploads/", files);
            for (const auto& [file, name] : files)
                zip.add_file(file, name, mtime_of(file));
        }
        if (zip.members() == 0) {
            zip.discard();
            write_empty_zip(archive.path());
        } else {
            zip.close();
        }
    }
    // On disk before it takes its name, so a crash never leaves an archive-named torso.
    detail::sync_file(archive.path());

    fs::path final_path;
    for (int n = 1;; ++n) {
        const std::string name = n == 1 ? base + ".zip" : fmt::format("{}_{}.zip", base, n);
        if (detail::rename_no_replace(archive.path(), dir / name)) {
            final_path = dir / name;
            break;
        }
        if (n >= 1000)
            throw std::runtime_error(fmt::format("Could not find a free name for {}", base));
    }
    archive.release();
    detail::sync_directory(dir);
    const double kb = static_cast<double>(fs::file_size(final_path)) / 1024.0;
    spdlog::info("Backup zip created: {} ({:.1f} KB)", final_path.filename().string(), kb);
    return final_path;
}

void prune_local_backups(const fs::path& data_dir, std::size_t keep) {
    struct Archive {
        fs::path path;
        fs::file_time_type mtime;
    };
    std::vector<Archive> archives;
    std::error_code ec;
    fs::directory_iterator it(data_dir / BACKUP_DIR, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!is_archive_name(name) || it->is_directory(ec))
            continue;
        auto t = fs::last_write_time(it->path(), ec);
        if (ec)
            continue;
        archives.push_back({it->path(), t});
    }
    // Newest first; the name (which carries the time) settles equal modification times.
    std::sort(archives.begin(), archives.end(), [](const Archive& a, const Archive& b) {
        if (a.mtime != b.mtime)
            return a.mtime > b.mtime;
        return a.path.filename() > b.path.filename();
    });
    for (std::size_t i = keep; i < archives.size(); ++i) {
        std::error_code rm;
        if (fs::remove(archives[i].path, rm) && !rm)
            spdlog::info("Pruned old local backup: {}", archives[i].path.filename().string());
    }
}

}  // namespace hangrix::backup
