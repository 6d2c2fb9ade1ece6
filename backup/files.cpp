/*
 * Wraps POSIX file calls so that a write or rename either takes full effect or throws
 * std::system_error. New content goes to a temporary sibling, is flushed, and only then takes the
 * target's name, with the folder flushed last. The private variants create with owner-only modes
 * from the start, not by a later chmod. Descriptors sit in a small owner that closes them on every
 * way out, throws included.
 */
#include "backup/files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace hangrix::backup::detail {

namespace {

[[noreturn]] void throw_errno(int err, const std::string& what) {
    throw std::system_error(err, std::generic_category(), what);
}

// Sole owner of a descriptor; a negative value means there is none, so a failed open can be stored
// and tested afterwards.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Gives up ownership, so that the caller can close by hand without the destructor closing the
    // same number a second time.
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

}  // namespace

// The pid keeps processes apart, the counter calls within one process, and the 32 random bits a
// later process that got the same pid.
std::string unique_suffix() {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 rng{std::random_device{}()};
    return fmt::format("{}-{}-{:08x}", ::getpid(), counter.fetch_add(1), rng() & 0xffffffffu);
}

void write_file_atomically(const std::filesystem::path& target, std::string_view content,
                           mode_t mode, bool exact_mode) {
    // A bare file name has an empty parent path, which open() would refuse.
    const auto dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    // The temporary file must share the target's folder, because rename() cannot cross file
    // systems. "data/a.json" becomes "data/.a.json.tmp-<suffix>".
    const auto tmp = dir / ("." + target.filename().string() + ".tmp-" + unique_suffix());
    // Built ahead of the system calls, so formatting the text cannot change errno between a
    // failure and its report.
    const std::string what = fmt::format("Could not write {}", target.string());

    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd.get() < 0)
        throw_errno(errno, what);
    // Takes the error as a value: unlink() may overwrite errno before the exception is built.
    auto fail = [&](int err) {
        ::unlink(tmp.c_str());
        throw_errno(err, what);
    };
    // The mode given to open() is reduced by the umask; fchmod() is not.
    if (exact_mode && ::fchmod(fd.get(), mode) != 0)
        fail(errno);
    const char* p = content.data();
    std::size_t left = content.size();
    // write() may take fewer bytes than offered, so the rest is offered again; a signal before the
    // first byte only repeats the call.
    while (left > 0) {
        ssize_t n = ::write(fd.get(), p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // The content must reach the disk before the rename, or a crash could leave the target's name
    // on an empty or partial file.
    if (::fsync(fd.get()) != 0)
        fail(errno);
    // Closed by hand because close() can still report a write error, which the destructor would
    // drop.
    if (::close(fd.release()) != 0)
        fail(errno);
    if (::rename(tmp.c_str(), target.c_str()) != 0)
        fail(errno);
    // Make the rename itself durable; a failure here loses nothing already visible.
    Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dfd.get() >= 0)
        ::fsync(dfd.get());
}

// O_EXCL makes an existing file, or a symbolic link of that name, an error (EEXIST).
void create_private_file(const std::filesystem::path& file) {
    Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        throw_errno(errno, fmt::format("Could not create {}", file.string()));
    if (::close(fd.release()) != 0)
        throw_errno(errno, fmt::format("Could not create {}", file.string()));
}

// Recurses to the nearest existing ancestor and creates downwards from there. The root is its own
// parent, which is why the recursion compares the two.
void create_private_directories(const std::filesystem::path& dir) {
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec))
        return;
    if (dir.has_parent_path() && dir.parent_path() != dir)
        create_private_directories(dir.parent_path());
    // EEXIST is no failure: another process may have created the folder since the check above.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        throw_errno(errno, fmt::format("Could not create {}", dir.string()));
    // The existing name may also be a plain file. No system call failed in that case, so ENOTDIR
    // is given explicitly.
    if (!std::filesystem::is_directory(dir, ec))
        throw_errno(ENOTDIR, fmt::format("Could not create {}", dir.string()));
}

namespace {

void sync_path(const std::filesystem::path& p, int flags) {
    Fd fd(::open(p.c_str(), flags | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0)
        throw_errno(errno, fmt::format("Could not write {} to disk", p.string()));
}

}  // namespace

void sync_file(const std::filesystem::path& file) {
    sync_path(file, O_RDONLY);
}

void sync_directory(const std::filesystem::path& dir) {
    // The parent path of a bare file name is empty and stands for the current folder.
    sync_path(dir.empty() ? std::filesystem::path(".") : dir, O_RDONLY | O_DIRECTORY);
}

std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // The stream library need not set errno, hence the fallback.
    if (!in)
        throw_errno(errno ? errno : ENOENT, fmt::format("Could not read {}", file.string()));
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad())
        throw_errno(EIO, fmt::format("Could not read {}", file.string()));
    return std::move(out).str();
}

// Tries three ways in turn, each used only when the one before is not supported here; an existing
// target gives false in all of them.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    const std::string what = fmt::format("Could not rename {} to {}", from.string(), to.string());
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    // These three codes say that the kernel or the file system does not know the flag; anything
    // else is a real failure.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        throw_errno(errno, what);
    // File systems without RENAME_NOREPLACE: a hard link fails on an existing name too.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return true;
    }
    if (errno == EEXIST)
        return false;
    // link() reports a file system without hard links as EPERM.
    if (errno != EPERM && errno != ENOTSUP)
        throw_errno(errno, what);
    // Neither is available (FAT and the like): check, then rename.
    std::error_code ec;
    if (std::filesystem::exists(to, ec))
        return false;
    if (::rename(from.c_str(), to.c_str()) != 0)
        throw_errno(errno, what);
    return true;
}

}  // namespace hangrix::backup::detail
