// What hostile clients cost a running hangrix-server (a Release build, in its own process):
//  - with 100 connections trickling their request head and 100 idle ones open, how long a normal
//    request takes;
//  - how far one request raises the server's peak memory: a 16 MiB body of brackets, a deeply
//    nested body under the limit, 100,000 header lines, a 15 MB CSV preview.
// Prints one line per figure. Usage: bench_abuse [hangrix-server]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Returns a connected socket that the caller must close, or -1 when the connection fails. Binding
// to `from` before connecting sets the client address the server sees; the port in `local` stays
// 0, so the kernel picks a free one.
int connect_from(const char* from, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    // Ends a recv after 20 s without data, so a server that never answers or closes cannot hang
    // the benchmark.
    timeval tv{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// send may take only part of a large buffer, so this goes on from where it stopped. An error ends
// it quietly: a server may refuse a request and close before reading it all, and the caller still
// wants to read the answer. MSG_NOSIGNAL turns the SIGPIPE of such a close, which would kill the
// benchmark, into an error return.
void send_all(int fd, const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

// One request on a fresh connection; the status and the answer's body.
std::pair<int, std::string> request(int port, const std::string& raw) {
    const int fd = connect_from("127.0.0.1", port);
    if (fd < 0)
        return {0, ""};
    send_all(fd, raw);
    std::string out;
    char buf[65536];
    // The length of the answer is not parsed: reading stops when the server closes or the receive
    // timeout passes. That is why post() and the timed requests ask for Connection: close.
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Stays 0 when no status line can be read, the same value a failed connection gives. From
    // "HTTP/1.1 401 ..." the scan skips the minor version and stores 401.
    int status = 0;
    std::sscanf(out.c_str(), "HTTP/1.%*d %d", &status);
    const auto body = out.find("\r\n\r\n");
    return {status, body == std::string::npos ? "" : out.substr(body + 4)};
}

// `extra` holds whole header lines, each with its own \r\n, because the blank line that ends the
// head follows it directly.
std::string post(const std::string& path, const std::string& type, const std::string& body,
                 const std::string& extra = "") {
    return "POST " + path +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

// A server process with a port and a data directory of its own, both gone when the object is. The
// directory name joins this process's id and the port, so servers on different ports never share a
// database.
class Server {
  public:
    Server(const std::string& binary, int port) : port_(port) {
        dir_ = std::filesystem::temp_directory_path() /
               ("hangrix-abuse-" + std::to_string(::getpid()) + "-" + std::to_string(port));
        std::filesystem::create_directories(dir_);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setenv("HANGRIX_DATA_DIR", dir_.c_str(), 1);
            ::setenv("PORT", std::to_string(port).c_str(), 1);
            // Keeps the server's own output from mixing with the printed figures; its stderr stays
            // visible.
            std::freopen("/dev/null", "w", stdout);
            ::execl(binary.c_str(), binary.c_str(), nullptr);
            ::_exit(127);
        }
        // Any status ends the wait, a 401 included, since it proves the server is answering. While
        // connections are refused, 200 tries with 25 ms pauses come to about 5 s.
        for (int i = 0; i < 200; ++i) {
            if (request(port, "GET /api/auth/me HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                    .first)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds{25});
        }
    }
    // The wait comes before the removal, so the server has exited and no longer writes to the
    // directory being deleted.
    ~Server() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        std::filesystem::remove_all(dir_);
    }
    // Peak resident memory so far, in MiB.
    double peak_mib() const {
        // The kernel gives the figure in kB: a line with 204800 kB comes back as 200.0. The value
        // only rises during the life of the process.
        std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("VmHWM:", 0) == 0)
                return std::stod(line.substr(6)) / 1024.0;
        return 0;
    }
    // A session cookie of a freshly registered administrator.
    std::string cookie() {
        request(port_, post("/api/auth/register", "application/json",
                            R"({"username":"ann","email":"a@x","password":"pw"})"));
        // Reads the raw answer here because request() drops the head, and the cookie is in a
        // Set-Cookie header.
        const int fd = connect_from("127.0.0.1", port_);
        send_all(fd, post("/api/auth/login", "application/json",
                          R"({"username":"ann","password":"pw"})"));
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
            out.append(buf, static_cast<std::size_t>(n));
        ::close(fd);
        const auto at = out.find("hangrix_session=");
        // Keeps name=value and leaves out the attributes after the first semicolon, which is the
        // form a Cookie header takes.
        return out.substr(at, out.find(';', at) - at);
    }
    int port() const { return port_; }

  private:
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    int port_;
};

void slow_and_idle_clients(const std::string& binary) {
    Server server(binary, 5790);
    // Spread over several addresses, as real clients would be (each address is bounded).
    auto address = [](int i) { return "127.0.0." + std::to_string(2 + i / 20); };
    std::vector<int> trickling, idle;
    for (int i = 0; i < 100; ++i) {
        // The head sent here has no closing blank line, so the server has to keep waiting for the
        // rest of it.
        const int fd = connect_from(address(i).c_str(), server.port());
        if (fd >= 0)
            send_all(fd, "GET /api/auth/me HTTP/1.1\r\nHost: x\r\n");
        trickling.push_back(fd);
    }
    for (int i = 0; i < 100; ++i) {
        const int fd = connect_from(address(100 + i).c_str(), server.port());
        // Kept alive after one answered request, then silent.
        if (fd >= 0)
            send_all(fd, "GET /api/auth/me HTTP/1.1\r\nHost: x\r\n\r\n");
        idle.push_back(fd);
    }
    bool stop = false;
    // Every half second each unfinished head grows by one byte, so these connections are slow but
    // never silent.
    std::thread trickle([&] {
        while (!stop) {
            for (int fd : trickling)
                if (fd >= 0)
                    ::send(fd, "X", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds{500});
        }
    });
    // Lets the server take up the 200 connections before the first measurement.
    std::this_thread::sleep_for(std::chrono::milliseconds{500});
    std::vector<double> ms;
    for (int i = 0; i < 20; ++i) {
        // The time covers a new connection, the request and reading until the server closes.
        const auto t0 = Clock::now();
        auto [status, body] = request(
            server.port(), "GET /api/auth/me HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        // The request carries no cookie, so 401 is the normal answer here. Another status is
        // reported, but its time still counts.
        if (status != 401)
            std::printf("  unexpected status %d\n", status);
        std::this_thread::sleep_for(std::chrono::milliseconds{100});
    }
    stop = true;
    // Joined before the sockets are closed, or the thread could send on a descriptor that is
    // closed or already reused.
    trickle.join();
    // The median and maximum below are read by position: of 20 sorted times, index 10 is the
    // eleventh and back() the slowest.
    std::sort(ms.begin(), ms.end());
    std::printf(
        "normal request with 100 trickling + 100 idle connections open: median %.2f ms, max %.2f "
        "ms\n",
        ms[ms.size() / 2], ms.back());
    for (int fd : trickling)
        ::close(fd);
    for (int fd : idle)
        ::close(fd);
}

// Sends each oversized request to a fresh server and compares the peak before and after. One
// shared server would not do: its peak never falls, so an early large case would hide the later
// ones.
void peak_memory(const std::string& binary) {
    // `request` builds the raw bytes and is given the running server, so that the import cases can
    // sign in to it first.
    struct Case {
        const char* name;
        std::function<std::string(Server&)> request;
    };
    const std::string boundary = "bench-boundary";
    std::ifstream fixture(std::string(HANGRIX_SOURCE_DIR) +
                          "/tests/fixtures/importers/maintenance_items.csv");
    std::stringstream whole;
    whole << fixture.rdbuf();
    const std::string sample = whole.str();
    // The column line with its newline, kept apart so that it appears once however often the rows
    // are repeated.
    const std::string head = sample.substr(0, sample.find('\n') + 1);
    const std::string rows = sample.substr(head.size());
    // Whole copies of the rows are added, so the text ends at or a little past 15,000,000 bytes
    // and never in the middle of a row.
    std::string csv = head;
    while (csv.size() < 15'000'000)
        csv += rows;
    const std::string multipart =
        "--" + boundary +
        "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"items.csv\"\r\n"
        "Content-Type: text/csv\r\n\r\n" +
        csv + "\r\n--" + boundary + "--\r\n";
    // The most an import takes: 20,000 items.
    std::string largest = head;
    for (std::size_t at = 0, lines = 0; lines < 20'000; ++lines) {
        const std::size_t end = rows.find('\n', at);
        largest += rows.substr(at, end - at + 1);
        // Goes back to the first row after the last: with 300 bytes of rows and the final newline
        // at 299, end + 1 is 300, so `at` becomes 0.
        at = end + 1 < rows.size() ? end + 1 : 0;
    }
    const std::string largest_multipart =
        "--" + boundary +
        "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"items.csv\"\r\n"
        "Content-Type: text/csv\r\n\r\n" +
        largest + "\r\n--" + boundary + "--\r\n";
    std::vector<Case> cases = {
        {"16 MiB of '[' to the login",
         [](Server&) {
             return post("/api/auth/login", "application/json", std::string(16 * 1024 * 1024, '['));
         }},
        {"1 MiB JSON nested 500,000 deep to the login",
         [](Server&) {
             // 524,288 opening and 524,287 closing brackets make 1,048,575 bytes, one short of 1
             // MiB.
             return post("/api/auth/login", "application/json",
                         std::string(512 * 1024, '[') + std::string(512 * 1024 - 1, ']'));
         }},
        {"100,000 headers of 1 KB",
         [](Server&) {
             // The number in each name keeps the headers distinct. With names and line ends they
             // come to about 101 MB.
             std::string h;
             for (int i = 0; i < 100'000; ++i)
                 h += "X-H" + std::to_string(i) + ": " + std::string(1000, 'v') + "\r\n";
             return "GET /api/auth/me HTTP/1.1\r\nHost: x\r\n" + h + "\r\n";
         }},
        {"CSV import preview of 20,000 items",
         [&](Server& s) {
             return post("/api/import/csv-preview", "multipart/form-data; boundary=" + boundary,
                         largest_multipart, "Cookie: " + s.cookie() + "\r\n");
         }},
        {"15 MB CSV import preview",
         [&](Server& s) {
             return post("/api/import/csv-preview", "multipart/form-data; boundary=" + boundary,
                         multipart, "Cookie: " + s.cookie() + "\r\n");
         }},
    };
    // Starts after the port of the slow-client test; the five cases use 5791 to 5795.
    int port = 5791;
    for (auto& c : cases) {
        Server server(binary, port++);
        // Built before the first reading, so registering and signing in already count in `before`
        // and not in the growth.
        const std::string raw = c.request(server);
        const double before = server.peak_mib();
        auto [status, body] = request(server.port(), raw);
        std::this_thread::sleep_for(std::chrono::milliseconds{200});
        const double after = server.peak_mib();
        // The growth is 0 when the request stays under a peak the server had already reached, and
        // status 0 means no answer could be read.
        std::printf("%-48s status %d, peak RSS %.1f -> %.1f MiB (+%.1f)\n", c.name, status, before,
                    after, after - before);
    }
}

}  // namespace

// The first argument names the server binary to measure; without it the path set at build time is
// used.
int main(int argc, char** argv) {
    const std::string binary = argc > 1 ? argv[1] : HANGRIX_SERVER_BINARY;
    slow_and_idle_clients(binary);
    peak_memory(binary);
}
