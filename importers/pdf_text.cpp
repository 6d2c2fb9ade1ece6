/*
 * Runs the reader program as a child process and turns what it prints into text or pages.
 * read_pdf_pages hands the path to run_reader_helper, which opens two pipes, spawns the child,
 * drains its output and error text until both streams end or a limit is hit, reaps it and maps its
 * exit to a result or a ParseError. decode_pdf_pages then checks and splits the output that
 * encode_pdf_page framed on the other side. The calls share no state; each holds its own pipes and
 * child.
 */
#include "importers/pdf_text.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "importers/error.hpp"

namespace hangrix::importers {
namespace {

// Error text past this size is still read from the pipe but dropped, so a child that writes a lot
// of it does not block.
constexpr std::size_t MAX_ERROR_BYTES = 4096;

// Owns one descriptor, with -1 for none. Copying is deleted and there is no move, so a Pipe has to
// be built in place from temporaries, as make_pipe does.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        // Without this the destructor would close the same number again, which another thread may
        // have been given meanwhile.
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

struct Pipe {
    Fd read, write;
};

Pipe make_pipe() {
    int fds[2];
    // The flag is set as the pipe is created, so a child started by another thread at that moment
    // cannot inherit a write end and hold back the end of file.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw ParseError("Could not start the document reader (no pipe)");
    }
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// Starts the helper with posix_spawn: no copy of the service's address space (which may be
// large) is made, and nothing of the service runs in the child. The helper sets its own limits
// from its first arguments before it reads anything (see pdftext_main.cpp).
pid_t spawn_helper(const char* program, char* const argv[], int out_fd, int err_fd, int null_fd,
                   int& error) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // The copies made by dup2 lose close-on-exec, so 0, 1 and 2 stay open in the child while the
    // originals close.
    posix_spawn_file_actions_adddup2(&actions, null_fd, 0);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    // Only the three standard streams: descriptors the service opened without O_CLOEXEC too.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // A signal mask of the service's thread would otherwise hold back the CPU limit's signal.
    sigset_t none, defaults;
    ::sigemptyset(&none);
    ::sigemptyset(&defaults);
    ::sigaddset(&defaults, SIGXCPU);
    posix_spawnattr_setsigmask(&attr, &none);
    // An ignored signal stays ignored across exec, so SIGXCPU is put back to its default, which
    // ends the process.
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char* const env[] = {nullptr};
    pid_t pid = -1;
    // posix_spawn returns the error number instead of setting errno, hence the separate `error`
    // for the caller's message.
    error = ::posix_spawn(&pid, program, &actions, &attr, argv, env);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

std::string trimmed_message(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) {
        s.pop_back();
    }
    return s;
}

}  // namespace

// "abc" becomes "3\nabc" and an empty page "0\n". Because the length comes first, the text may
// itself hold line feeds or a line reading END.
std::string encode_pdf_page(std::string_view page_text) {
    std::string out = std::to_string(page_text.size());
    out.push_back('\n');
    out.append(page_text);
    return out;
}

PdfPages decode_pdf_pages(std::string_view output) {
    auto bad = [] { return ParseError("The PDF reader gave an unreadable answer"); };
    if (!output.starts_with(PDFTEXT_HEADER)) {
        throw bad();
    }
    output.remove_prefix(PDFTEXT_HEADER.size());
    PdfPages pages;
    // The whole rest has to equal the end line, so bytes after it fail as a bad length, and output
    // that stops early fails for want of a line feed or of enough bytes.
    while (output != PDFTEXT_END) {
        std::size_t eol = output.find('\n');
        // A 64-bit length has at most 20 digits.
        if (eol == std::string_view::npos || eol == 0 || eol > 20) {
            throw bad();
        }
        std::size_t length = 0;
        auto [ptr, ec] = std::from_chars(output.data(), output.data() + eol, length);
        // Subtracting cannot wrap, as eol lies inside the output, while adding to a huge length
        // could. For "3\nabcEND\n" eol is 1 and 7 bytes follow it, so 3 fits and "END\n" is left
        // for the next round.
        if (ec != std::errc() || ptr != output.data() + eol || length > output.size() - eol - 1) {
            throw bad();
        }
        pages.emplace_back(output.substr(eol + 1, length));
        output.remove_prefix(eol + 1 + length);
    }
    return pages;
}

std::string run_reader_helper(const std::filesystem::path& program_dir,
                              std::vector<std::string> args, const PdfTextLimits& limits,
                              std::string_view document) {
    const std::string program = (program_dir / PDFTEXT_PROGRAM).string();
    const std::string noun(document);
    const std::vector<std::string> limit_args = {
        "--cpu-seconds", std::to_string(limits.cpu_time.count()), "--memory-bytes",
        std::to_string(limits.memory_bytes)};
    // Both inserts go to the front, so the limits come before the caller's arguments and the
    // program name, as argv[0], before the limits.
    args.insert(args.begin(), limit_args.begin(), limit_args.end());
    args.insert(args.begin(), PDFTEXT_PROGRAM);
    std::vector<char*> argv;
    for (std::string& a : args) {
        // These pointers lead into the strings of `args`, which must not change until the spawn
        // has returned.
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    Pipe out = make_pipe();
    Pipe err = make_pipe();
    Fd null_fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (null_fd.get() < 0) {
        throw ParseError("Could not start the " + noun + " reader (no /dev/null)");
    }
    int error = 0;
    const pid_t pid = spawn_helper(program.c_str(), argv.data(), out.write.get(), err.write.get(),
                                   null_fd.get(), error);
    if (pid < 0) {
        throw ParseError("Could not start the " + noun + " reader (" + std::strerror(error) + ")");
    }
    // Whatever happens from here on, the child does not outlive this call.
    struct Child {
        pid_t pid;
        // Once reaped, the pid may belong to another process, so the destructor must neither
        // signal it nor wait for it again.
        bool reaped = false;
        int wait() {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            reaped = true;
            return status;
        }
        ~Child() {
            if (!reaped) {
                ::kill(pid, SIGKILL);
                wait();
            }
        }
    } child{pid};
    // The pipes report end of file only when no writer is left, so the parent's own write ends
    // must go before the loop below.
    out.write.reset();
    err.write.reset();
    null_fd.reset();

    std::string output, errors;
    bool too_much = false, too_long = false, broken = false;
    const auto deadline = std::chrono::steady_clock::now() + limits.wall_time;
    char buf[65536];
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            too_long = true;
            break;
        }
        // poll skips a negative descriptor; a stream that has ended would otherwise report its
        // hangup at once in each round.
        pollfd fds[2] = {{out_open ? out.read.get() : -1, POLLIN, 0},
                         {err_open ? err.read.get() : -1, POLLIN, 0}};
        // The cap keeps the cast to int in range. A timeout gives 0 and the loop checks the
        // deadline again.
        int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            broken = true;
            break;
        }
        for (int k = 0; k < 2; ++k) {
            // revents also carries a hangup or an error, which the read below turns into 0 or -1.
            if (fds[k].fd < 0 || fds[k].revents == 0)
                continue;
            ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                broken = true;
                break;
            }
            if (n == 0) {
                (k == 0 ? out_open : err_open) = false;
                continue;
            }
            if (k == 0) {
                // A chunk that would pass the limit is dropped whole; the partial output is never
                // returned.
                if (output.size() + static_cast<std::size_t>(n) > limits.max_output_bytes) {
                    too_much = true;
                } else {
                    output.append(buf, static_cast<std::size_t>(n));
                }
            } else if (errors.size() < MAX_ERROR_BYTES) {
                errors.append(buf, std::min<std::size_t>(static_cast<std::size_t>(n),
                                                         MAX_ERROR_BYTES - errors.size()));
            }
        }
        // The break on a failed read leaves only the inner loop, so the outer one is ended here.
        if (too_much || broken)
            break;
    }
    // A reader left running could block on a full pipe, and waiting for it would hang.
    if (too_much || too_long || broken) {
        ::kill(pid, SIGKILL);
    }
    int status = child.wait();

    // These flags come before the signal check, because the kill above also shows as SIGKILL and
    // would turn "too much text" into "took too long".
    if (broken) {
        throw ParseError("Could not read from the " + noun + " reader");
    }
    if (too_much) {
        throw ParseError("The " + noun + " holds more text than an import can take");
    }
    if (too_long) {
        throw ParseError("Reading the " + noun + " took too long");
    }
    if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        // The helper sets its hard CPU limit one second above the soft one: SIGXCPU comes first,
        // SIGKILL if it runs on.
        if (sig == SIGXCPU || sig == SIGKILL) {
            throw ParseError("Reading the " + noun + " took too long");
        }
        // The reader crashed on the file's contents: what the user can do is save it anew.
        throw ParseError(noun == "PDF"
                             ? "The file could not be read as a PDF; it may be damaged. Open it "
                               "and save or print it as a new PDF, then import that file."
                             : "The file could not be read as a spreadsheet; it may be damaged. "
                               "Open it in Excel and save it again (or export it as CSV), then "
                               "import that file.");
    }
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The helper exits with 3 when an allocation fails. For a ParseError it exits with 2 and its
    // message on stderr, which is passed on below.
    if (code == 3) {
        throw ParseError("Reading the " + noun + " needed too much memory");
    }
    if (code != 0) {
        std::string message = trimmed_message(errors);
        throw ParseError(message.empty() ? "The " + noun + " reader failed (status " +
                                               std::to_string(code) + ")"
                                         : message);
    }
    return output;
}

PdfPages read_pdf_pages(const std::filesystem::path& pdf_path,
                        const std::filesystem::path& program_dir, const PdfTextLimits& limits) {
    // "--" ends the options, so a path that starts with dashes is still taken as the file.
    return decode_pdf_pages(
        run_reader_helper(program_dir, {"--", pdf_path.string()}, limits, "PDF"));
}

}  // namespace hangrix::importers
