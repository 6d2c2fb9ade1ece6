/*
 * Checks a backup ZIP, unpacks it beside the live data and puts its database and uploads in place
 * of the current ones. Both entry points go through unpack(), which lists the members, extracts
 * the database into a ScratchDir and checks it; inspect_archive() stops there, while
 * restore_backup() also extracts the uploads and goes on to the swap. The swap needs its order:
 * upgrade of an SQLite copy, safety backup, uploads folder, then database, with the folder
 * exchanged back if the database step throws. An archive that fails a check raises RestoreRefused
 * through refuse(), and other failures come out as BackupError or std::system_error. The last
 * functions hold an uploaded archive and list or look up those in the archive folder.
 */
#include "backup/restore.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "backup/archive.hpp"
#include "backup/cycle.hpp"
#include "backup/files.hpp"
#include "backup/local_time.hpp"
#include "backup/settings.hpp"
#include "backup/store.hpp"
#include "base/time.hpp"

namespace hangrix::backup {

namespace fs = std::filesystem;

namespace {

// Serves both as the member name inside an SQLite archive and as the file name of the live
// database under the data directory.
constexpr const char* DATABASE_FILE = "aircraft_maintenance.db";
constexpr const char* UPLOADS_PREFIX = "uploads/";
// Tables every Hangrix database has had; the upgrades add the later ones.
constexpr const char* REQUIRED_TABLES[] = {"user",       "aircraft", "maintenance_event",
                                           "inspection", "document", "imported_task"};

// RestoreRefused is itself a BackupError, so a handler for BackupError also catches what is thrown
// here unless RestoreRefused is handled first.
[[noreturn]] void refuse(const std::string& why) {
    throw RestoreRefused(why);
}

// Owns one SQLite handle and turns SQLite's errors into BackupError. The handle is opened without
// SQLite's own mutex, so one Connection must not be used by two threads at once.
class Connection {
  public:
    Connection(const fs::path& file, int flags) {
        // SQLite can hand back a handle even when opening fails. The message is read from it
        // before it is closed; without a handle the text comes from the result code alone.
        int rc = sqlite3_open_v2(file.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
            sqlite3_close_v2(db_);
            db_ = nullptr;
            throw BackupError(fmt::format("Could not open {}: {}", file.filename().string(), msg));
        }
        // Waits up to 5 seconds for another connection's lock before a statement fails as busy.
        sqlite3_busy_timeout(db_, 5000);
    }
    ~Connection() { sqlite3_close_v2(db_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    sqlite3* get() const { return db_; }

    // The first column of every row; throws BackupError with SQLite's message.
    std::vector<std::string> column(const char* sql) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK)
            throw BackupError(sqlite3_errmsg(db_));
        std::vector<std::string> out;
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            // An SQL NULL comes back as a null pointer and is stored as an empty string.
            const auto* text = sqlite3_column_text(st, 0);
            out.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
        }
        // Finalized before the result is judged, so the throw below does not leak the statement.
        // The error text stays with the connection.
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE)
            throw BackupError(sqlite3_errmsg(db_));
        return out;
    }
    void exec(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw BackupError(sqlite3_errmsg(db_));
    }

  private:
    sqlite3* db_ = nullptr;
};

// Leaves a database file on its own: a hot journal rolled back, a WAL checkpointed into the
// file and removed, rollback journal mode from then on.
void settle(const fs::path& file) {
    // Leaving WAL mode needs the file to itself, so this is for files no other connection has
    // open: an unpacked copy, or the live database of a stopped service.
    Connection c(file, SQLITE_OPEN_READWRITE);
    c.column("PRAGMA journal_mode=DELETE");
}

// Owns the libzip handle of an archive opened read-only. Files opened from it with zip_fopen_index
// must be closed before it goes.
class ZipReader {
  public:
    explicit ZipReader(const fs::path& file) {
        int err = 0;
        // ZIP_CHECKCONS makes libzip run stricter consistency checks while opening, so many
        // damaged archives are turned away before any member is looked at.
        za_ = zip_open(file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
        if (!za_)
            refuse("The file is not a readable ZIP archive (it may be damaged or incomplete)");
    }
    ~ZipReader() {
        // Discards instead of closing, as there are no changes to write back.
        if (za_)
            zip_discard(za_);
    }
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;
    zip_t* get() const { return za_; }

  private:
    zip_t* za_ = nullptr;
};

// One entry of the archive's table of contents. The index is what extract() opens it by, and the
// size is the archive's own claim, which extract() holds the real data to.
struct Member {
    zip_uint64_t index;
    std::string name;
    std::uint64_t size;
    std::time_t mtime;
};

// What list_members() accepted. The database is set whenever that function returns, and the names
// in uploads still carry the "uploads/" prefix.
struct Contents {
    std::optional<Member> database;
    bool postgres = false;  // the database is a pg_dump of a PostgreSQL server
    std::vector<Member> uploads;
};

// Takes the part of a member name after "uploads/". "photo.jpg" passes; an empty name, "..",
// "a/b.jpg" and names with control characters do not. unpack() joins the name to the scratch
// uploads folder, so this rule keeps each file directly inside it.
bool is_flat_upload_name(const std::string& rest) {
    if (rest.empty() || rest == "." || rest == "..")
        return false;
    // The cast matters where char is signed: the bytes of a UTF-8 letter would be negative there,
    // count as less than 0x20 and get the name refused.
    return std::none_of(rest.begin(), rest.end(), [](char c) {
        return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
    });
}

// Every member's name and size checked against what our archives hold.
Contents list_members(ZipReader& zip, const RestoreLimits& limits) {
    const zip_int64_t n = zip_get_num_entries(zip.get(), 0);
    if (n < 0)
        refuse("The file is not a readable ZIP archive");
    // The cast to unsigned is sound only after the negative count was refused above.
    if (static_cast<std::uint64_t>(n) > limits.max_members)
        refuse(fmt::format("The archive holds too many files ({})", n));
    Contents c;
    std::set<std::string> seen;
    std::uint64_t total = 0;
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(zip.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 || !st.name ||
            !(st.valid & ZIP_STAT_SIZE))
            refuse("The archive's table of contents is damaged");
        const std::string name = st.name;
        // Two members of one name would leave it open which one counts, and the second could not
        // be extracted anyway, since extract() insists on a new file.
        if (!seen.insert(name).second)
            refuse(fmt::format("The archive holds the file \"{}\" twice", name));
        if (name == UPLOADS_PREFIX && st.size == 0)
            continue;  // the folder's own entry, as other ZIP tools write it
        // Checked before the size is added to the total, which keeps the sum from wrapping. With
        // the default limits the total is at most 16 GiB before an addition and 20 GiB after it,
        // far below what 64 bits hold.
        if (st.size > limits.max_member_size)
            refuse(fmt::format("The file \"{}\" in the archive is too large ({} bytes)", name,
                               st.size));
        total += st.size;
        if (total > limits.max_total_size)
            refuse("The archive's content is too large to restore");
        // A member without a time stamp gets the current time, which then becomes its file's
        // modification time.
        Member m{static_cast<zip_uint64_t>(i), name, st.size,
                 (st.valid & ZIP_STAT_MTIME) ? st.mtime : std::time(nullptr)};
        // Only the first database is taken. A DATABASE_FILE that follows a PostgreSQL dump fails
        // both tests here, is no upload either, and ends in the refusal below.
        if (name == DATABASE_FILE && !c.database) {
            c.database = m;
        } else if (name == POSTGRES_MEMBER && !c.database) {
            c.database = m;
            c.postgres = true;
        } else if (name.rfind(UPLOADS_PREFIX, 0) == 0 &&
                   is_flat_upload_name(name.substr(std::strlen(UPLOADS_PREFIX)))) {
            c.uploads.push_back(m);
        } else {
            refuse(fmt::format("The archive holds \"{}\", which is not part of a Hangrix backup",
                               name));
        }
    }
    if (!c.database)
        refuse(fmt::format("The archive holds no database ({})", DATABASE_FILE));
    return c;
}

// Unpacks one member into a new owner-only file, never writing more than the member claims.
void extract(ZipReader& zip, const Member& m, const fs::path& to) {
    // Errors in the archive's data are refused, while errors in writing the target become
    // std::system_error, so the caller can tell a bad archive from a full disk.
    zip_file_t* f = zip_fopen_index(zip.get(), m.index, 0);
    if (!f)
        refuse(fmt::format("The file \"{}\" in the archive cannot be read", m.name));
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(f, zip_fclose);
    // O_EXCL makes the open fail if anything, even a symbolic link, already has that name, so no
    // existing file is overwritten.
    const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(),
                                fmt::format("Could not write {}", to.string()));
    // Closes the descriptor on every way out, including the throws in the loop below.
    std::unique_ptr<int, void (*)(int*)> guard(new int(fd), [](int* p) {
        ::close(*p);
        delete p;
    });
    std::vector<char> buf(1 << 16);
    std::uint64_t written = 0;
    for (;;) {
        const zip_int64_t got = zip_fread(file.get(), buf.data(), buf.size());
        if (got < 0)
            refuse(fmt::format("The file \"{}\" in the archive is damaged", m.name));
        if (got == 0)
            break;
        written += static_cast<std::uint64_t>(got);
        // Tested before the block is written, so a member that unpacks to more than it claimed
        // never puts more than m.size bytes on disk. The limits checked in list_members()
        // therefore hold for the real data too.
        if (written > m.size)
            refuse(fmt::format("The file \"{}\" in the archive is damaged", m.name));
        const char* p = buf.data();
        std::size_t left = static_cast<std::size_t>(got);
        // write() may take only part of the block or be interrupted by a signal. The pointer and
        // the rest move on by what was taken: of 65536 bytes with 40000 written, the next call
        // gets the remaining 25536.
        while (left > 0) {
            const ssize_t w = ::write(fd, p, left);
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                throw std::system_error(errno, std::generic_category(),
                                        fmt::format("Could not write {}", to.string()));
            p += w;
            left -= static_cast<std::size_t>(w);
        }
    }
    if (written != m.size)
        refuse(fmt::format("The file \"{}\" in the archive is incomplete", m.name));
    // The data has to be on disk before the file is moved into the live folders, or a power cut
    // could leave a name there without its content.
    if (::fsync(fd) != 0)
        throw std::system_error(errno, std::generic_category(),
                                fmt::format("Could not write {}", to.string()));
    // Set after the last write, since each write would move the modification time to now. A
    // failure here is ignored: the content is complete without it.
    const struct timespec times[2] = {{m.mtime, 0}, {m.mtime, 0}};
    ::futimens(fd, times);
}

std::int64_t count_rows(Connection& c, const char* table) {
    // The table name goes into the SQL text as it is, so callers pass fixed names only. The count
    // always yields one row, which at(0) relies on.
    const std::string sql = fmt::format("SELECT count(*) FROM \"{}\"", table);
    return std::stoll(c.column(sql.c_str()).at(0));
}

// The checks of the unpacked database; fills the counts.
void check_database(const fs::path& file, ArchiveSummary& summary) {
    try {
        // Comes before the checks so that they read one self-contained file in rollback journal
        // mode, the state the later page size change and rename also count on.
        settle(file);
        Connection c(file, SQLITE_OPEN_READWRITE);
        // SQLite answers with the single row "ok" or with one row for each problem. Only the first
        // problem goes into the message.
        const auto problems = c.column("PRAGMA integrity_check");
        if (problems.empty() || problems.front() != "ok")
            refuse(fmt::format("The database in the archive is damaged: {}",
                               problems.empty() ? "no answer" : problems.front()));
        const auto names = c.column("SELECT name FROM sqlite_master WHERE type = 'table'");
        const std::set<std::string> tables(names.begin(), names.end());
        for (const char* t : REQUIRED_TABLES)
            if (!tables.count(t))
                refuse(
                    fmt::format("The database in the archive is not a Hangrix database (it "
                                "has no {} table)",
                                t));
        summary.aircraft = count_rows(c, "aircraft");
        summary.documents = count_rows(c, "document");
    } catch (const RestoreRefused&) {
        // Without this the next handler would catch the refusal as a BackupError and wrap its text
        // in a second message.
        throw;
    } catch (const BackupError& e) {
        refuse(fmt::format("The database in the archive cannot be used: {}", e.what()));
    }
}

// The rows of `table` in a pg_dump custom-format file (its COPY block, as pg_restore prints it).
std::int64_t count_dump_rows(const fs::path& dump, const fs::path& scratch, const char* table) {
    // Both row counts use this same scratch file one after the other; it is removed at the end of
    // each count.
    const fs::path out = scratch / "rows.sql";
    run_tool("pg_restore", {"--data-only", std::string("--table=") + table,
                            "--file=" + out.string(), dump.string()});
    std::ifstream in(out);
    std::string line;
    std::int64_t rows = 0;
    bool inside = false;
    while (std::getline(in, line)) {
        // The COPY line itself only switches counting on. COPY's text format writes a line break
        // inside a value as an escape, so one line is one row: a COPY line, two data lines and
        // "\." give 2. A table without a COPY block gives 0.
        if (!inside)
            inside = line.rfind("COPY ", 0) == 0;
        else if (line == "\\.")
            break;
        else
            ++rows;
    }
    std::error_code ec;
    fs::remove(out, ec);
    return rows;
}

// The checks of a PostgreSQL dump: pg_restore reads its table of contents, which must hold the
// Hangrix tables; fills the counts.
void check_dump(const fs::path& dump, const fs::path& scratch, ArchiveSummary& summary) {
    const fs::path list = scratch / "contents.txt";
    try {
        // A dump that pg_restore cannot list is the archive's fault, so the error is turned into a
        // refusal.
        run_tool("pg_restore", {"--list", "--file=" + list.string(), dump.string()});
    } catch (const BackupError& e) {
        refuse(fmt::format("The database in the archive cannot be used: {}", e.what()));
    }
    std::set<std::string> tables;
    std::ifstream in(list);
    for (std::string line; std::getline(in, line);) {
        // Lines starting with a semicolon are pg_restore's header comments.
        if (line.empty() || line[0] == ';')
            continue;
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string x; words >> x;)
            w.push_back(x);
        // "215; 1259 16386 TABLE public aircraft owner"
        if (w.size() >= 6 && w[3] == "TABLE")
            tables.insert(w[5]);
    }
    for (const char* t : REQUIRED_TABLES)
        if (!tables.count(t))
            refuse(fmt::format(
                "The database in the archive is not a Hangrix database (it has no {} table)", t));
    summary.aircraft = count_dump_rows(dump, scratch, "aircraft");
    summary.documents = count_dump_rows(dump, scratch, "document");
}

// "Hangrix_backup_YYYY-MM-DD_HH-MM-SS..." gives its stamp; otherwise the database's time.
std::string archive_date(const std::string& name, std::time_t database_mtime) {
    const std::string prefix = ARCHIVE_PREFIX;
    // The stamp is 19 characters long, so a shorter rest falls through to the database's time and
    // substr() always yields the full length.
    if (name.rfind(prefix, 0) == 0 && name.size() >= prefix.size() + 19) {
        std::string s = name.substr(prefix.size(), 19);
        static constexpr const char* shape = "####-##-##_##-##-##";
        bool fits = true;
        for (std::size_t i = 0; i < s.size(); ++i)
            fits = fits && (shape[i] == '#' ? (s[i] >= '0' && s[i] <= '9') : s[i] == shape[i]);
        if (fits) {
            // Only these three separators differ from the result's form: "2024-03-05_14-30-00"
            // becomes "2024-03-05T14:30:00". The test above looks at digits and separators, not at
            // whether the date exists.
            s[10] = 'T';
            s[13] = ':';
            s[16] = ':';
            return s;
        }
    }
    return base::format_local(std::chrono::system_clock::from_time_t(database_mtime),
                              "%Y-%m-%dT%H:%M:%S");
}

// A private folder in the data directory for the unpacked archive, removed with its content.
class ScratchDir {
  public:
    // Being inside the data directory, the folder is normally on the same file system as the live
    // data, which the renames of the swap need. After exchange_folders() it holds the former
    // uploads, so the destructor is what deletes them.
    explicit ScratchDir(const fs::path& data_dir)
        : path_(data_dir / (".restore-" + detail::unique_suffix())) {
        detail::create_private_directories(path_);
    }
    ~ScratchDir() {
        // The error code keeps remove_all() from throwing out of the destructor; a folder that
        // cannot be removed stays behind.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// The result of unpack(). Its paths point into the scratch folder and are good only while the
// ScratchDir lives.
struct Unpacked {
    ArchiveSummary summary;
    bool postgres = false;
    fs::path database;
    fs::path uploads;  // empty unless unpacked
};

Unpacked unpack(const fs::path& data_dir, const fs::path& archive, const std::string& name,
                const fs::path& scratch, const RestoreLimits& limits, bool with_uploads) {
    // The names, the sizes and the kind of store are all settled before the first byte is
    // extracted, so an unsuitable archive costs no disk space.
    ZipReader zip(archive);
    const Contents contents = list_members(zip, limits);
    // Each store restores its own kind of archive; moving between them is a copy of the
    // database (hangrix-server --copy-database-to), not a restore.
    const bool here_postgres = !store_location(data_dir).database_url.empty();
    if (contents.postgres && !here_postgres)
        refuse(
            "The archive comes from a server on PostgreSQL; this server keeps its data in "
            "SQLite");
    if (!contents.postgres && here_postgres)
        refuse(
            "The archive comes from a server on SQLite; this server keeps its data in "
            "PostgreSQL");
    Unpacked u;
    u.postgres = contents.postgres;
    u.database = scratch / (contents.postgres ? POSTGRES_MEMBER : DATABASE_FILE);
    extract(zip, *contents.database, u.database);
    u.summary.database_size = contents.database->size;
    u.summary.files = contents.uploads.size();
    // The user's name for the archive is used because an uploaded one lies on disk under a working
    // name without the stamp.
    u.summary.date = archive_date(fs::path(name).filename().string(), contents.database->mtime);
    if (contents.postgres)
        check_dump(u.database, scratch, u.summary);
    else
        check_database(u.database, u.summary);
    // Left out for an inspection, which takes the number of uploads from the table of contents
    // without reading their data.
    if (with_uploads) {
        u.uploads = scratch / "uploads";
        detail::create_private_directories(u.uploads);
        for (const auto& m : contents.uploads)
            extract(zip, m, u.uploads / m.name.substr(std::strlen(UPLOADS_PREFIX)));
        // Makes the new names durable before the folder as a whole is moved into place.
        detail::sync_directory(u.uploads);
    }
    return u;
}

// Writes `from` into the live database in one transaction of the live database, so every
// connection open on it (and its journal, rollback or WAL) stays consistent.
void copy_into_live(const fs::path& from, const fs::path& live,
                    const std::function<void(const std::function<void()>&)>& with_write_lock) {
    Connection dst(live, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    dst.exec("PRAGMA synchronous=FULL");
    dst.exec("PRAGMA wal_autocheckpoint=0");  // checkpoints are the store's own business
    // Closing the last connection to a WAL database normally checkpoints it; this turns that off
    // for the same reason as the setting above.
    sqlite3_db_config(dst.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    const auto mode = dst.column("PRAGMA journal_mode");
    const std::string live_page = dst.column("PRAGMA page_size").at(0);
    {
        // Into a WAL database SQLite copies only between equal page sizes.
        Connection src(from, SQLITE_OPEN_READWRITE);
        // With a live page size of 4096 and a copy at 1024, the scratch copy is rebuilt at 4096.
        // VACUUM can change the page size only outside WAL mode, which settle() has seen to. The
        // block ends this writing connection before the copy is opened read-only.
        if (!mode.empty() && mode.front() == "wal" &&
            src.column("PRAGMA page_size").at(0) != live_page) {
            // Passing the answer through stoi leaves nothing but a number to go into the SQL text.
            const std::string sql = "PRAGMA page_size=" + std::to_string(std::stoi(live_page));
            src.exec(sql.c_str());
            src.exec("VACUUM");
        }
    }
    Connection src(from, SQLITE_OPEN_READONLY);
    // Holds references to the two connections above, so with_write_lock has to run it before
    // returning and must not keep it for later.
    auto copy = [&] {
        sqlite3_backup* b = sqlite3_backup_init(dst.get(), "main", src.get(), "main");
        if (!b)
            throw BackupError(
                fmt::format("Could not restore the database: {}", sqlite3_errmsg(dst.get())));
        int rc = SQLITE_OK;
        for (int attempt = 0;; ++attempt) {
            // -1 copies all pages in one step. A busy or locked database is tried again up to 40
            // times with 250 ms between, 10 seconds of pauses in all, on top of any waiting inside
            // the call.
            rc = sqlite3_backup_step(b, -1);
            if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && attempt < 40) {
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
                continue;
            }
            break;
        }
        // Called before either result is judged: it frees the backup object and rolls back an
        // unfinished copy, so a failure leaves the live database with its old content.
        const int finish = sqlite3_backup_finish(b);
        if (rc != SQLITE_DONE)
            throw BackupError(
                fmt::format("Could not restore the database: {}",
                            rc == SQLITE_BUSY ? "the database stayed busy" : sqlite3_errstr(rc)));
        if (finish != SQLITE_OK)
            throw BackupError(
                fmt::format("Could not restore the database: {}", sqlite3_errstr(finish)));
    };
    if (with_write_lock)
        with_write_lock(copy);
    else
        copy();
}

// With nothing holding the database open: the old file settled (its journal or WAL folded in
// or removed), its side files gone, then the new file renamed over it.
void rename_over_stopped(const fs::path& from, const fs::path& live) {
    std::error_code ec;
    if (fs::exists(live, ec)) {
        // A live file too damaged to open must not stop the restore that replaces it, so this
        // failure is only logged.
        try {
            settle(live);
        } catch (const BackupError& e) {
            spdlog::warn("Replacing a database that could not be opened: {}", e.what());
        }
    }
    // A journal or WAL left beside the new file would be applied to it as its own.
    for (const char* side : {"-wal", "-shm", "-journal"}) {
        fs::path p = live;
        p += side;
        if (::unlink(p.c_str()) != 0 && errno != ENOENT)
            throw std::system_error(errno, std::generic_category(),
                                    fmt::format("Could not remove {}", p.string()));
    }
    // Content first, then the rename, then the directory: after a crash the live name leads to
    // either the old file or the complete new one.
    detail::sync_file(from);
    if (::rename(from.c_str(), live.c_str()) != 0)
        throw std::system_error(errno, std::generic_category(),
                                fmt::format("Could not put {} in place", live.string()));
    detail::sync_directory(live.parent_path());
}

// Puts folder `a` at `b` and whatever was at `b` at `a`, in one step where the system can; `b`
// may be missing.
void exchange_folders(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    // symlink_status does not follow links, so a symbolic link at `b` counts as present even when
    // its target is gone.
    if (!fs::exists(fs::symlink_status(b, ec))) {
        if (::rename(a.c_str(), b.c_str()) != 0)
            throw std::system_error(errno, std::generic_category(),
                                    fmt::format("Could not put {} in place", b.string()));
        return;
    }
    // Swaps both names at once, so there is no moment without a folder at `b`. A second call with
    // the same arguments undoes the first, which restore_backup() uses after a failure.
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0)
        return;
    // Only errors that mean the exchange is not supported lead on to the separate renames; others,
    // such as missing permission, are reported.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        throw std::system_error(errno, std::generic_category(),
                                fmt::format("Could not put {} in place", b.string()));
    const fs::path aside = a.string() + ".aside";
    // Moves `b` aside, `a` to `b`, and the old folder to `a`. The chain stops at the first rename
    // that fails, so errno belongs to that one.
    if (::rename(b.c_str(), aside.c_str()) != 0 || ::rename(a.c_str(), b.c_str()) != 0 ||
        ::rename(aside.c_str(), a.c_str()) != 0)
        throw std::system_error(errno, std::generic_category(),
                                fmt::format("Could not put {} in place", b.string()));
}

}  // namespace

ArchiveSummary inspect_archive(const fs::path& data_dir, const fs::path& archive,
                               const std::string& name, const RestoreLimits& limits) {
    // Does not go through run_exclusive_of_cycles(), so an archive can be inspected while a backup
    // runs. The unique suffix keeps this scratch folder apart from that of a restore.
    ScratchDir scratch(data_dir);
    return unpack(data_dir, archive, name, scratch.path(), limits, false).summary;
}

RestoreResult restore_backup(const fs::path& data_dir, const fs::path& archive,
                             const std::string& name, Swap swap, const RestoreOptions& options) {
    // Filled inside the callback through its reference capture, and returned only when neither of
    // the two busy outcomes was reported.
    RestoreResult result;
    const auto outcome = run_exclusive_of_cycles(data_dir, [&] {
        ScratchDir scratch(data_dir);
        Unpacked u = unpack(data_dir, archive, name, scratch.path(), options.limits, true);
        const StoreLocation where = store_location(data_dir);
        // An SQLite database is upgraded while still a scratch copy, so a failing upgrade leaves
        // the live data untouched. A PostgreSQL dump has no such copy and is upgraded after
        // loading.
        if (options.upgrade && !u.postgres) {
            options.upgrade(u.database);
            settle(u.database);  // whatever journal the upgrade used is folded in
        }
        result.restored = u.summary;

        // Taken once the archive has passed its checks and before the first live change. If it
        // throws, nothing has been replaced yet.
        result.safety_backup = create_backup_zip(data_dir).filename().string();

        const fs::path live_uploads = where.uploads;
        std::error_code ec;
        // Remembered before the exchange, because afterwards the live folder exists either way and
        // the undo below could not tell the two cases apart.
        const bool had_uploads = fs::exists(fs::symlink_status(live_uploads, ec));
        // The uploads go first because their swap can be undone by another one, which is what the
        // handler below does when the database step fails.
        exchange_folders(u.uploads, live_uploads);
        try {
            const fs::path live = data_dir / DATABASE_FILE;
            if (u.postgres) {
                // The dump's tables replace the live ones in one transaction; into an empty
                // database it is a plain restore. The upgrades run on the result.
                run_tool("pg_restore", {"--clean", "--if-exists", "--single-transaction",
                                        "--no-owner", "--no-privileges",
                                        "--dbname=" + where.database_url, u.database.string()});
                if (options.upgrade)
                    options.upgrade(where.database_url);
            } else if (swap == Swap::Live)
                copy_into_live(u.database, live, options.with_write_lock);
            else
                rename_over_stopped(u.database, live);
        } catch (...) {
            // The database is as it was: so must the uploads be.
            try {
                // Without an earlier uploads folder the exchange was a plain rename and left
                // nothing at u.uploads, so a second exchange would fail; the folder is moved back
                // instead.
                if (had_uploads)
                    exchange_folders(u.uploads, live_uploads);
                else
                    fs::rename(live_uploads, u.uploads);
            } catch (const std::exception& e) {
                // Logged and not thrown, so the caller gets the error that made the restore fail.
                spdlog::error("Could not put the uploads back after a failed restore: {}",
                              e.what());
            }
            throw;
        }
        // Makes the renames in the data directory durable before success is logged.
        detail::sync_directory(data_dir);
        spdlog::info("Restored backup {} ({} aircraft, {} documents); the state before is in {}",
                     fs::path(name).filename().string(), result.restored.aircraft,
                     result.restored.documents, result.safety_backup);
    });
    if (outcome == Exclusive::CycleRunning)
        throw RestoreBusy("A backup is running; restore once it has finished");
    if (outcome == Exclusive::AlreadyExclusive)
        throw RestoreBusy("Another restore is running");
    return result;
}

// The unique suffix lets several uploads be kept at the same time without sharing a file.
UploadedArchive::UploadedArchive(const fs::path& data_dir, std::string_view content)
    : path_(data_dir / (".restore-upload-" + detail::unique_suffix() + ".zip.partial")) {
    detail::write_file_atomically(path_, content, 0600);
}

UploadedArchive::~UploadedArchive() {
    // A file that is already gone or cannot be removed is ignored, as a destructor must not throw.
    std::error_code ec;
    fs::remove(path_, ec);
}

std::vector<LocalArchive> list_local_archives(const fs::path& data_dir) {
    struct Found {
        LocalArchive a;
        // Kept at full precision for sorting; the text in LocalArchive ends at whole seconds.
        fs::file_time_type t;
    };
    std::vector<Found> found;
    std::error_code ec;
    // A missing archive folder sets ec, the loop does not start and the list is empty. An error
    // while stepping on ends the loop with what was found so far.
    fs::directory_iterator it(data_dir / BACKUP_DIR, ec), end;
    const std::string prefix = ARCHIVE_PREFIX;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code e2;
        // The length test keeps ".zip" from overlapping the prefix. is_regular_file() follows
        // links, so symbolic links need their own test.
        if (name.rfind(prefix, 0) != 0 || name.size() < prefix.size() + 4 ||
            name.compare(name.size() - 4, 4, ".zip") != 0 || !it->is_regular_file(e2) ||
            it->is_symlink(e2))
            continue;
        const auto t = fs::last_write_time(it->path(), e2);
        const auto size = fs::file_size(it->path(), e2);
        if (e2)
            continue;
        // File times have their own clock, so the time is converted to the system clock before it
        // can be shown as local time.
        const auto sys = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
            std::chrono::file_clock::to_sys(t));
        found.push_back({{name, size, base::format_local(sys, "%Y-%m-%dT%H:%M:%S")}, t});
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        // Files with the same time are ordered by name, descending, so the one with the later
        // stamp in its name comes first.
        return a.t != b.t ? a.t > b.t : a.a.name > b.a.name;
    });
    std::vector<LocalArchive> out;
    for (auto& f : found)
        out.push_back(std::move(f.a));
    return out;
}

std::optional<fs::path> find_local_archive(const fs::path& data_dir, const std::string& name) {
    // The name comes from outside and is joined to a path. Without separators or a leading dot it
    // can name only an entry of the archive folder itself, and a zero byte would cut the path
    // short in system calls.
    if (name.empty() || name.front() == '.' || name.find('/') != std::string::npos ||
        name.find('\\') != std::string::npos || name.find('\0') != std::string::npos)
        return std::nullopt;
    const fs::path p = data_dir / BACKUP_DIR / name;
    std::error_code ec;
    // The link itself is looked at, not its target, so a symbolic link gives nullopt. The prefix
    // and ".zip" are not asked for here, unlike in list_local_archives().
    if (!fs::is_regular_file(fs::symlink_status(p, ec)))
        return std::nullopt;
    return p;
}

}  // namespace hangrix::backup
