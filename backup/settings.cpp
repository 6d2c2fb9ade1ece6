/*
 * Loads and saves the backup settings as one JSON object, with defaults filling whatever the file
 * lacks. The public functions take the process-wide lock and hand over to the unlocked helpers, so
 * a read-modify-write can load and save under a single lock.
 */
#include "backup/settings.hpp"

#include <mutex>

#include <nlohmann/json.hpp>

#include "backup/files.hpp"

namespace hangrix::backup {

namespace {

std::mutex& settings_lock() {
    static std::mutex m;
    return m;
}

Settings load_unlocked(const std::filesystem::path& data_dir) {
    Settings cfg = default_config();
    std::string text;
    try {
        text = detail::read_file(data_dir / SETTINGS_FILE);
    } catch (const std::system_error&) {
        return cfg;
    }
    // With exceptions switched off, damaged text comes back as a discarded value, which the next
    // test turns into the defaults.
    Settings loaded = Settings::parse(text, nullptr, false);
    if (loaded.is_discarded() || !loaded.is_object())
        return cfg;
    // Known keys keep their default position and unknown ones are appended, so a later save does
    // not lose them.
    for (auto it = loaded.begin(); it != loaded.end(); ++it)
        cfg[it.key()] = std::move(it.value());
    return cfg;
}

void save_unlocked(const std::filesystem::path& data_dir, const Settings& settings) {
    // Texts that are not valid UTF-8 (an error message quoting a file name) must not make the
    // save fail, so they are written with replacement characters.
    const std::string text = settings.dump(2, ' ', true, nlohmann::json::error_handler_t::replace);
    // Owner-only, as every file the backup writes.
    detail::write_file_atomically(data_dir / SETTINGS_FILE, text, 0600);
}

}  // namespace

Settings default_config() {
    Settings cfg = Settings::object();
    cfg["enabled"] = false;
    cfg["hour"] = 0;
    cfg["minute"] = 0;
    cfg["last_backup"] = nullptr;
    cfg["last_status"] = nullptr;
    cfg["last_error"] = nullptr;
    return cfg;
}

Settings load_config(const std::filesystem::path& data_dir) {
    std::lock_guard lock(settings_lock());
    return load_unlocked(data_dir);
}

void save_config(const std::filesystem::path& data_dir, const Settings& settings) {
    std::lock_guard lock(settings_lock());
    save_unlocked(data_dir, settings);
}

// `change` runs with the non-recursive lock held, so it must not call load_config, save_config or
// update_config. If it throws, nothing is written.
Settings update_config(const std::filesystem::path& data_dir,
                       const std::function<void(Settings&)>& change) {
    std::lock_guard lock(settings_lock());
    Settings cfg = load_unlocked(data_dir);
    change(cfg);
    save_unlocked(data_dir, cfg);
    return cfg;
}

bool client_secrets_present(const std::filesystem::path& data_dir) {
    // The error_code overload does not throw; a path that cannot be examined counts as absent.
    std::error_code ec;
    return std::filesystem::exists(data_dir / CLIENT_FILE, ec);
}

bool token_present(const std::filesystem::path& data_dir) {
    std::error_code ec;
    return std::filesystem::exists(data_dir / TOKEN_FILE, ec);
}

}  // namespace hangrix::backup
