/*
 * Builds the service's settings from environment variables, with defaults where a variable is
 * unset or empty. The data directory is chosen first, because the database and uploads paths
 * derive from it before their own variables may replace them. An unacceptable database URL, port
 * or registration value throws instead of falling back to the default.
 */
#include "app/service/config.hpp"

#include "app/models/database.hpp"

#include <sodium.h>
#include <unistd.h>

#include <cstdlib>
#include <iterator>
#include <stdexcept>

namespace hangrix::service {

namespace {
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}
}  // namespace

std::filesystem::path choose_data_dir(const std::string& hangrix_data_dir,
                                      const std::string& volume_mount_path,
                                      const std::filesystem::path& program_dir) {
    if (!hangrix_data_dir.empty())
        return hangrix_data_dir;
    if (!volume_mount_path.empty())
        return volume_mount_path;
    // Whole components of the normalised path are compared, so "/usr/bin" splits into "/", "usr"
    // and "bin" and matches, while "/usrlocal" does not.
    const auto dir = program_dir.lexically_normal();
    const auto first = dir.begin();
    if (dir.is_absolute() && first != dir.end() && std::next(first) != dir.end() &&
        *std::next(first) == "usr")
        return PACKAGED_DATA_DIR;
    return program_dir;
}

std::filesystem::path executable_dir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return std::filesystem::current_path();
    return exe.parent_path();
}

std::filesystem::path find_program_files(const std::filesystem::path& program_dir) {
    if (std::filesystem::exists(program_dir / "templates" / "index.html"))
        return program_dir;
    // From /usr/bin this resolves to /usr/share/hangrix. If neither place has the index page,
    // program_dir is returned without an error.
    auto shared = program_dir / ".." / "share" / "hangrix";
    if (std::filesystem::exists(shared / "templates" / "index.html"))
        return std::filesystem::weakly_canonical(shared);
    return program_dir;
}

Config config_from_environment(const std::filesystem::path& program_dir) {
    Config c;
    c.program_dir = program_dir;
    c.data_dir =
        choose_data_dir(env("HANGRIX_DATA_DIR"), env("RAILWAY_VOLUME_MOUNT_PATH"), program_dir);
    c.database = c.data_dir / "aircraft_maintenance.db";
    c.upload_folder = c.data_dir / "uploads";
    // Several instances on one PostgreSQL database share it and one uploads folder.
    const std::string database_url = env("HANGRIX_DATABASE_URL");
    if (!database_url.empty()) {
        if (models::store_of(database_url) != models::Store::Postgres)
            throw std::runtime_error(
                "HANGRIX_DATABASE_URL must be a postgresql:// URL (unset it for SQLite)");
        c.database = database_url;
    }
    const std::string uploads = env("HANGRIX_UPLOADS_DIR");
    if (!uploads.empty())
        c.upload_folder = uploads;
    auto files = find_program_files(program_dir);
    c.templates_dir = files / "templates";
    c.static_dir = files / "static";

    c.secret_key = env("SECRET_KEY");
    if (c.secret_key.empty()) {
        // sodium_init must succeed before random bytes are drawn; it returns 1 when already
        // initialised, hence the test for a negative value. The random key lasts only for this
        // run, so sessions signed with it do not verify after a restart.
        if (sodium_init() < 0)
            throw std::runtime_error("libsodium failed to initialise");
        c.secret_key.resize(32);
        randombytes_buf(c.secret_key.data(), c.secret_key.size());
    }

    std::string port = env("PORT");
    if (!port.empty()) {
        std::size_t pos = 0;
        int p = 0;
        try {
            p = std::stoi(port, &pos);
        } catch (...) {
            pos = 0;
        }
        // stoi stops at the first character it cannot use, so "80x" gives pos 2 against a length
        // of 3 and is refused. A failed parse sets pos to 0, which cannot equal the length of a
        // non-empty string.
        if (pos != port.size() || p < 1 || p > 65535)
            throw std::runtime_error("PORT must be a whole number from 1 to 65535, not '" + port +
                                     "'");
        c.port = p;
    }

    std::string registration = env("HANGRIX_REGISTRATION");
    if (!registration.empty()) {
        if (registration != "open" && registration != "closed")
            throw std::runtime_error("HANGRIX_REGISTRATION must be open or closed, not '" +
                                     registration + "'");
        // Left unset when the variable is empty, which is how later code can tell that no value
        // was forced.
        c.registration = registration;
    }
    return c;
}

}  // namespace hangrix::service
