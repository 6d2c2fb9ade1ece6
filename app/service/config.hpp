#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace hangrix::service {

inline constexpr std::size_t MAX_CONTENT_LENGTH = 16 * 1024 * 1024;

struct Config {
    std::filesystem::path program_dir;  // where the service's program files are
    std::filesystem::path data_dir;
    std::filesystem::path database;  // data_dir / aircraft_maintenance.db, or HANGRIX_DATABASE_URL
    std::filesystem::path upload_folder;  // data_dir / uploads, or HANGRIX_UPLOADS_DIR
    std::filesystem::path templates_dir;
    std::filesystem::path static_dir;
    std::string secret_key;  // bytes of the session-signing key
    int port = 5000;
    // Desktop start only: requests must name this loopback port in their Host header.
    std::optional<int> loopback_host_port;
    // HANGRIX_REGISTRATION: "open" or "closed" fixes self-registration whatever the
    // administrators' setting says; unset, the setting decides.
    std::optional<std::string> registration;
};

// Sessions end after this long without use, and after SESSION_LIFETIME in all.
inline constexpr std::int64_t SESSION_IDLE_SECONDS = 12 * 60 * 60;
inline constexpr std::int64_t SESSION_LIFETIME_SECONDS = 30 * 24 * 60 * 60;

// The data directory of a packaged (installed) server.
inline constexpr const char* PACKAGED_DATA_DIR = "/var/lib/hangrix";

// The data directory: the first non-empty of HANGRIX_DATA_DIR and RAILWAY_VOLUME_MOUNT_PATH;
// else PACKAGED_DATA_DIR for a program installed under /usr, which never writes beside itself;
// else the program's own folder.
std::filesystem::path choose_data_dir(const std::string& hangrix_data_dir,
                                      const std::string& volume_mount_path,
                                      const std::filesystem::path& program_dir);

// The folder of the running executable.
std::filesystem::path executable_dir();

// Reads SECRET_KEY, HANGRIX_DATA_DIR, RAILWAY_VOLUME_MOUNT_PATH (see choose_data_dir),
// PORT and HANGRIX_REGISTRATION. A
// missing or empty SECRET_KEY gives 32 fresh random bytes. Throws std::runtime_error for a PORT
// that is not a whole number in range, or a HANGRIX_REGISTRATION other than "open" or "closed".
Config config_from_environment(const std::filesystem::path& program_dir);

// UI files: beside the program, or in ../share/hangrix after an install.
std::filesystem::path find_program_files(const std::filesystem::path& program_dir);

}  // namespace hangrix::service
