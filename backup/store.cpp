/*
 * Keeps a process-wide, mutex-guarded registry of where each data directory's database and uploads
 * live, and runs external programs for callers. Lookups return copies with the uploads default
 * filled in, so callers hold no lock while using them. Programs are spawned directly with an
 * argument list, and a failed start or a bad exit becomes a BackupError.
 */
#include "backup/store.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "backup/error.hpp"
#include "backup/files.hpp"

extern char** environ;

namespace hangrix::backup {

namespace {

std::mutex& registry_mutex() {
    static std::mutex m;
    return m;
}

std::map<std::filesystem::path, StoreLocation>& registry() {
    static std::map<std::filesystem::path, StoreLocation> r;
    return r;
}

}  // namespace

// The path is used as given, so a lookup must spell the directory the same way: "data" and
// "./data" are separate entries.
void set_store_location(const std::filesystem::path& data_dir, StoreLocation where) {
    std::lock_guard lock(registry_mutex());
    auto& entry = registry()[data_dir];
    // Registered again for the same database: the instance keeps its place among the others.
    if (entry.database_url == where.database_url && entry.runs_daily_backup)
        where.runs_daily_backup = std::move(entry.runs_daily_backup);
    // A first registration finds a fresh entry with no callback and is stored unchanged; so is one
    // that names another database.
    entry = std::move(where);
}

StoreLocation store_location(const std::filesystem::path& data_dir) {
    StoreLocation out;
    {
        std::lock_guard lock(registry_mutex());
        if (auto it = registry().find(data_dir); it != registry().end())
            out = it->second;
    }
    if (out.uploads.empty())
        out.uploads = data_dir / "uploads";
    return out;
}

void run_tool(const std::string& program, const std::vector<std::string>& args,
              const std::filesystem::path& out) {
    // Its messages go to a private file that is read back for the error text.
    char err_name[] = "/tmp/hangrix-tool-XXXXXX";
    // The name is unlinked right after creation, so the file disappears with its last open
    // descriptor, whichever way this function ends.
    const int err_fd = ::mkstemp(err_name);
    if (err_fd < 0)
        throw BackupError(fmt::format("Could not run {}: {}", program, std::strerror(errno)));
    ::unlink(err_name);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    if (!out.empty())
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // The array starts with the program name and ends with a null pointer, as exec requires. The
    // pointers refer to the caller's strings, which outlive the spawn call.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ::close(err_fd);
        // posix_spawnp returns its error number instead of setting errno, hence `rc` here.
        throw BackupError(fmt::format("Could not run {}: {}", program, std::strerror(rc)));
    }
    int status = 0;
    // A signal can interrupt the wait; without the retry the child would be left unreaped and its
    // status unknown.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The child wrote through a duplicate of this descriptor, which shares its file offset, so
    // reading must first go back to the start. Only the beginning of a long output is kept.
    std::string text;
    ::lseek(err_fd, 0, SEEK_SET);
    char buf[4096];
    for (ssize_t n; (n = ::read(err_fd, buf, sizeof buf)) > 0 && text.size() < 4096;)
        text.append(buf, static_cast<std::size_t>(n));
    ::close(err_fd);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        throw BackupError(
            fmt::format("{} failed: {}", program, text.empty() ? "no message" : text));
    }
}

}  // namespace hangrix::backup
