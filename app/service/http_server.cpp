#include "app/service/http_server.hpp"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/service/errors.hpp"
#include "app/service/multipart.hpp"
#include "app/service/session_cookie.hpp"

namespace hangrix::service {

namespace {

using Clock = std::chrono::steady_clock;

std::string lower(std::string s) {
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A fixed set of threads running queued jobs; the destructor finishes what is queued.
class WorkerPool {
  public:
    explicit WorkerPool(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            threads_.emplace_back([this] { run(); });
    }
    ~WorkerPool() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_)
            t.join();
    }
    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
    }

  private:
    void run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
                if (jobs_.empty())
                    return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool closing_ = false;
    std::vector<std::thread> threads_;
};

// One request between its head and its answer. Shared between the event loop and the worker that
// runs the handler, so that a worker outliving a stop never touches freed memory.
struct Pending {
    enum class State { Reading, Dispatched, Answered, Abandoned };
    Request request;
    std::size_t body_limit = 0;
    // A body over the limit is read and dropped, then refused: a client that does not wait for
    // "100 Continue" would otherwise never see the refusal.
    bool discarding = false;
    std::size_t discarded = 0;
    std::atomic<State> state{State::Reading};
    MHD_Response* response = nullptr;
    int status = 200;
    ~Pending() {
        if (response)
            MHD_destroy_response(response);
    }
};

// Connection bookkeeping for the deadlines the library does not enforce itself.
struct ConnectionState {
    enum class Phase { Head, Body, Busy };
    int fd = -1;
    Phase phase = Phase::Head;
    Clock::time_point since;
    std::size_t body_bytes = 0;
    bool cut = false;
};

bool compressible(const std::string& type) {
    return type.rfind("text/", 0) == 0 || type.find("json") != std::string::npos ||
           type.find("javascript") != std::string::npos || type.find("xml") != std::string::npos;
}

bool offers_gzip(const Request& r) {
    auto v = r.header("accept-encoding");
    return v && lower(*v).find("gzip") != std::string::npos;
}

std::optional<std::string> gzip(const std::string& data) {
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    deflateEnd(&z);
    if (rc != Z_STREAM_END)
        return std::nullopt;
    out.resize(z.total_out);
    return out;
}

void free_string(void* p) {
    delete static_cast<std::string*>(p);
}

MHD_Response* make_response(std::string body) {
    auto* owned = new std::string(std::move(body));
    MHD_Response* r = MHD_create_response_from_buffer_with_free_callback_cls(
        owned->size(), owned->data(), &free_string, owned);
    if (!r)
        delete owned;
    return r;
}

MHD_Response* json_error_response(const std::string& message) {
    MHD_Response* r = make_response(dump_json(json{{"error", message}}));
    if (r)
        MHD_add_response_header(r, "Content-Type", "application/json");
    return r;
}

// Beyond this much a too-large body is not read to its end: the connection is dropped.
constexpr std::size_t DISCARD_CAP = 32 * 1024 * 1024;

std::string size_text(std::size_t bytes) {
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
        return std::to_string(bytes / (1024 * 1024)) + " MiB";
    return std::to_string(bytes / 1024) + " KiB";
}

}  // namespace

struct HttpServer::Impl {
    const Service& service;
    ServerLimits limits;
    int listen_fd = -1;
    MHD_Daemon* daemon = nullptr;
    std::unique_ptr<WorkerPool> pool;

    std::mutex mutex;  // guards connections, pendings, running, stopping
    std::condition_variable changed;
    std::unordered_map<MHD_Connection*, ConnectionState> connections;
    std::unordered_map<Pending*, std::pair<MHD_Connection*, std::shared_ptr<Pending>>> in_flight;
    bool running = false;
    bool stopping = false;
    bool stopped = false;
    bool finished = true;
    std::mutex stop_mutex;
    std::thread sweeper;

    Impl(const Service& s, ServerLimits l) : service(s), limits(l) {}

    // ---- connection bookkeeping (event loop thread) ----
    static void on_connection(void* cls, MHD_Connection* c, void**,
                              MHD_ConnectionNotificationCode code) {
        auto* self = static_cast<Impl*>(cls);
        std::lock_guard lock(self->mutex);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            const auto* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
            ConnectionState st;
            st.fd = info ? info->connect_fd : -1;
            // Answers leave as headers then body: with Nagle on, a kept-alive client's delayed
            // acknowledgement holds every small answer back by ~40 ms.
            if (st.fd >= 0) {
                const int one = 1;
                ::setsockopt(st.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            }
            st.since = Clock::now();
            self->connections[c] = st;
        } else {
            // Called before the library closes the socket, so the sweeper never sees a reused fd.
            self->connections.erase(c);
        }
    }

    void set_phase(MHD_Connection* c, ConnectionState::Phase phase) {
        std::lock_guard lock(mutex);
        auto it = connections.find(c);
        if (it == connections.end())
            return;
        it->second.phase = phase;
        it->second.since = Clock::now();
        it->second.body_bytes = 0;
    }

    static void on_completed(void* cls, MHD_Connection* c, void** req_cls,
                             MHD_RequestTerminationCode) {
        auto* self = static_cast<Impl*>(cls);
        auto* holder = static_cast<std::shared_ptr<Pending>*>(*req_cls);
        if (holder) {
            {
                std::lock_guard lock(self->mutex);
                self->in_flight.erase(holder->get());
            }
            delete holder;
            *req_cls = nullptr;
        }
        self->set_phase(c, ConnectionState::Phase::Head);
        self->changed.notify_all();
    }

    // ---- the sweeper: head deadlines, slow bodies, idle connections under pressure ----
    void sweep_loop() {
        const auto tick = std::clamp(limits.head_deadline / 10, std::chrono::milliseconds{20},
                                     std::chrono::milliseconds{250});
        std::unique_lock lock(mutex);
        while (!stopping) {
            changed.wait_for(lock, tick);
            if (stopping)
                break;
            const auto now = Clock::now();
            const bool crowded = connections.size() > limits.max_connections * 3 / 4;
            for (auto& [c, st] : connections) {
                if (st.cut || st.fd < 0)
                    continue;
                const auto age = now - st.since;
                bool cut = false;
                if (st.phase == ConnectionState::Phase::Head) {
                    cut = age > limits.head_deadline || (crowded && age > std::chrono::seconds{1});
                } else if (st.phase == ConnectionState::Phase::Body && age > limits.body_grace) {
                    const double seconds =
                        std::chrono::duration<double>(age - limits.body_grace).count();
                    cut = static_cast<double>(st.body_bytes) <
                          seconds * static_cast<double>(limits.min_body_rate);
                }
                if (cut) {
                    // The event loop sees the end of the stream and closes the connection.
                    ::shutdown(st.fd, SHUT_RDWR);
                    st.cut = true;
                }
            }
        }
    }

    // ---- requests ----
    static MHD_Result collect(void* cls, MHD_ValueKind kind, const char* key, const char* value) {
        auto* r = static_cast<Request*>(cls);
        if (!key)
            return MHD_YES;
        if (kind == MHD_HEADER_KIND)
            r->headers.emplace(lower(key), value ? value : "");
        else if (kind == MHD_GET_ARGUMENT_KIND)
            r->query.emplace(key, value ? value : "");  // first value wins
        return MHD_YES;
    }

    static MHD_Result refuse(MHD_Connection* c, int status, const std::string& message) {
        MHD_Response* r = json_error_response(message);
        if (!r)
            return MHD_NO;
        const MHD_Result ret = MHD_queue_response(c, static_cast<unsigned>(status), r);
        MHD_destroy_response(r);
        return ret;
    }

    static MHD_Result on_request(void* cls, MHD_Connection* c, const char* url, const char* method,
                                 const char*, const char* upload_data, size_t* upload_size,
                                 void** req_cls) {
        auto* self = static_cast<Impl*>(cls);
        auto* holder = static_cast<std::shared_ptr<Pending>*>(*req_cls);
        if (!holder) {
            auto p = std::make_shared<Pending>();
            *req_cls = new std::shared_ptr<Pending>(p);
            return self->begin(c, *p, url, method);
        }
        Pending& p = **holder;
        const auto state = p.state.load();
        if (state == Pending::State::Reading) {
            if (*upload_size) {
                const std::size_t n = *upload_size;
                *upload_size = 0;
                if (!p.discarding && p.request.body.size() + n > p.body_limit) {
                    p.discarding = true;  // a body of no announced length grew too large
                    p.discarded = p.request.body.size();
                    std::string().swap(p.request.body);
                }
                if (p.discarding) {
                    p.discarded += n;
                    return p.discarded > DISCARD_CAP ? MHD_NO : MHD_YES;
                }
                p.request.body.append(upload_data, n);
                std::lock_guard lock(self->mutex);
                if (auto it = self->connections.find(c); it != self->connections.end())
                    it->second.body_bytes += n;
                return MHD_YES;
            }
            if (p.discarding)
                return too_large(c, p);
            return self->dispatch(c, *holder);
        }
        if (state == Pending::State::Dispatched)
            return MHD_YES;  // not resumed yet
        // Answered (or abandoned by a stop, which left a refusal in its place).
        if (!p.response)
            return MHD_NO;
        return MHD_queue_response(c, static_cast<unsigned>(p.status), p.response);
    }

    static MHD_Result too_large(MHD_Connection* c, const Pending& p) {
        return refuse(c, 413, "Request too large (" + size_text(p.body_limit) + " at most)");
    }

    MHD_Result begin(MHD_Connection* c, Pending& p, const char* url, const char* method) {
        Request& r = p.request;
        r.method = method;
        r.path = url;
        MHD_get_connection_values(
            c, static_cast<MHD_ValueKind>(MHD_HEADER_KIND | MHD_GET_ARGUMENT_KIND), &collect, &r);
        if (const auto* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
            info && info->client_addr) {
            char text[INET6_ADDRSTRLEN] = {};
            const sockaddr* sa = info->client_addr;
            if (sa->sa_family == AF_INET)
                inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text,
                          sizeof text);
            else if (sa->sa_family == AF_INET6)
                inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text,
                          sizeof text);
            r.remote_address = text;
        }
        set_phase(c, ConnectionState::Phase::Body);
        std::size_t header_count = 0;
        MHD_get_connection_values(
            c, MHD_HEADER_KIND,
            [](void* n, MHD_ValueKind, const char*, const char*) -> MHD_Result {
                ++*static_cast<std::size_t*>(n);
                return MHD_YES;
            },
            &header_count);
        if (header_count > limits.max_headers)
            return refuse(
                c, 431,
                "Too many request headers (" + std::to_string(limits.max_headers) + " at most)");
        p.body_limit = service.body_limit(r.method, r.path);
        if (auto length = r.header("content-length")) {
            errno = 0;
            char* end = nullptr;
            const unsigned long long n = std::strtoull(length->c_str(), &end, 10);
            if (errno == 0 && end && *end == '\0' && n <= p.body_limit) {
                // Reserved only up to a small size: a client that announces a large body and
                // sends it slowly must not cost its whole size up front.
                r.body.reserve(
                    static_cast<std::size_t>(std::min<unsigned long long>(n, 256 * 1024)));
            } else if (errno == 0 && end && *end == '\0' && n <= DISCARD_CAP &&
                       !r.header("expect")) {
                p.discarding = true;
            } else {
                return too_large(c, p);
            }
        }
        return MHD_YES;
    }

    MHD_Result dispatch(MHD_Connection* c, const std::shared_ptr<Pending>& p) {
        {
            std::lock_guard lock(mutex);
            if (stopping)
                return refuse(c, 503, "Service is stopping");
            in_flight[p.get()] = {c, p};
            if (auto it = connections.find(c); it != connections.end()) {
                it->second.phase = ConnectionState::Phase::Busy;
                it->second.since = Clock::now();
            }
        }
        p->state = Pending::State::Dispatched;
        MHD_suspend_connection(c);
        pool->post([this, c, p] { run_handler(c, p); });
        return MHD_YES;
    }

    void run_handler(MHD_Connection* c, const std::shared_ptr<Pending>& p) {
        Request& req = p->request;
        Reply reply;
        try {
            if (auto cookie = cookie_value(req.header("cookie").value_or(""), SESSION_COOKIE)) {
                if (auto s = verify_session(*cookie, service.config().secret_key))
                    req.session = *s;
            }
            if (auto type = req.header("content-type"); type && is_multipart(*type)) {
                parse_multipart(req.body, *type, req.files, req.form);
                std::string().swap(req.body);
            }
            reply = service.handle(req);
        } catch (...) {
            reply = error_reply(std::current_exception(), req);
        }
        MHD_Response* response = build(req, std::move(reply), p->status);
        std::string().swap(req.body);
        req.files.clear();
        Pending::State expected = Pending::State::Dispatched;
        if (!p->state.compare_exchange_strong(expected, Pending::State::Answered)) {
            if (response)
                MHD_destroy_response(response);  // a stop answered in our place
            return;
        }
        p->response = response;
        MHD_resume_connection(c);
    }

    MHD_Response* build(const Request& req, Reply reply, int& status) {
        status = reply.status;
        bool gzipped = false;
        if (reply.body.size() >= 128 && compressible(reply.content_type) && offers_gzip(req)) {
            if (auto z = gzip(reply.body)) {
                reply.body = std::move(*z);
                gzipped = true;
            }
        }
        MHD_Response* r = make_response(std::move(reply.body));
        if (!r)
            return nullptr;
        MHD_add_response_header(r, "Content-Type", reply.content_type.c_str());
        if (gzipped)
            MHD_add_response_header(r, "Content-Encoding", "gzip");
        if (compressible(reply.content_type))
            MHD_add_response_header(r, "Vary", "Accept-Encoding");
        for (const auto& [k, v] : reply.headers)
            MHD_add_response_header(r, k.c_str(), v.c_str());
        const auto& key = service.config().secret_key;
        if (reply.session_change == Reply::SessionChange::Set)
            MHD_add_response_header(
                r, "Set-Cookie", set_cookie_header(sign_session(reply.new_session, key)).c_str());
        else if (reply.session_change == Reply::SessionChange::Clear)
            MHD_add_response_header(r, "Set-Cookie", clear_cookie_header().c_str());
        return r;
    }

    // Answers 503 for every request still in a worker, so that the library can be stopped.
    void abandon_in_flight() {
        std::vector<std::pair<MHD_Connection*, std::shared_ptr<Pending>>> left;
        {
            std::lock_guard lock(mutex);
            for (auto& [_, entry] : in_flight)
                left.push_back(entry);
        }
        for (auto& [c, p] : left) {
            Pending::State expected = Pending::State::Dispatched;
            if (!p->state.compare_exchange_strong(expected, Pending::State::Abandoned))
                continue;
            p->status = 503;
            p->response = json_error_response("Service is stopping");
            MHD_resume_connection(c);
        }
    }
};

HttpServer::HttpServer(const Service& service, ServerLimits limits)
    : impl_(new Impl(service, limits)) {}

HttpServer::~HttpServer() {
    stop();
    if (impl_->listen_fd >= 0)
        ::close(impl_->listen_fd);
}

int HttpServer::bind(const std::string& host, int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    const std::string h = host == "localhost" ? "127.0.0.1" : host;
    if (inet_pton(AF_INET, h.c_str(), &addr.sin_addr) != 1) {
        errno = EINVAL;
        return -1;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 511) != 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    if (impl_->listen_fd >= 0)
        ::close(impl_->listen_fd);
    impl_->listen_fd = fd;
    return ntohs(addr.sin_port);
}

bool HttpServer::listen() {
    Impl& s = *impl_;
    {
        std::lock_guard lock(s.mutex);
        if (s.listen_fd < 0 || s.stopping || s.daemon)
            return false;
    }
    s.pool = std::make_unique<WorkerPool>(s.limits.workers);
    const unsigned flags =
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
    const auto idle = static_cast<unsigned>(std::max<long long>(1, s.limits.idle_timeout.count()));
    MHD_Daemon* daemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &Impl::on_request, &s, MHD_OPTION_LISTEN_SOCKET,
        static_cast<MHD_socket>(s.listen_fd), MHD_OPTION_CONNECTION_TIMEOUT, idle,
        MHD_OPTION_CONNECTION_LIMIT, s.limits.max_connections, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
        s.limits.connections_per_address, MHD_OPTION_CONNECTION_MEMORY_LIMIT, s.limits.head_memory,
        MHD_OPTION_NOTIFY_COMPLETED, &Impl::on_completed, &s, MHD_OPTION_NOTIFY_CONNECTION,
        &Impl::on_connection, &s, MHD_OPTION_END);
    if (!daemon) {
        s.pool.reset();
        return false;
    }
    std::unique_lock lock(s.mutex);
    s.listen_fd = -1;  // the library owns it now
    if (s.stopping) {  // stop() came while the library started
        lock.unlock();
        MHD_stop_daemon(daemon);
        s.pool.reset();
        return false;
    }
    s.daemon = daemon;
    s.running = true;
    s.sweeper = std::thread([&s] { s.sweep_loop(); });
    s.changed.wait(lock, [&s] { return s.stopped; });
    return true;
}

bool HttpServer::stop(std::chrono::milliseconds grace) {
    Impl& s = *impl_;
    std::lock_guard one_at_a_time(s.stop_mutex);
    MHD_Daemon* daemon;
    {
        std::lock_guard lock(s.mutex);
        s.stopping = true;
        daemon = s.daemon;
    }
    s.changed.notify_all();
    if (!daemon)
        return s.finished;
    // No new connections; the listening socket closes now.
    const MHD_socket fd = MHD_quiesce_daemon(daemon);
    if (fd != MHD_INVALID_SOCKET)
        ::close(fd);
    bool finished;
    {
        std::unique_lock lock(s.mutex);
        finished = s.changed.wait_for(lock, grace, [&s] { return s.in_flight.empty(); });
    }
    if (!finished)
        s.abandon_in_flight();
    if (s.sweeper.joinable())
        s.sweeper.join();
    // Give resumed connections a moment to take their answers before the library closes them.
    for (int i = 0; i < 200; ++i) {
        {
            std::lock_guard lock(s.mutex);
            if (s.in_flight.empty())
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{5});
    }
    MHD_stop_daemon(daemon);
    if (finished) {
        s.pool.reset();  // idle: joins at once
    } else {
        // A handler is still running; its thread is left to the process's exit.
        (void)s.pool.release();
    }
    {
        std::lock_guard lock(s.mutex);
        s.daemon = nullptr;
        s.running = false;
        s.stopped = true;
        s.finished = finished;
    }
    s.changed.notify_all();
    return finished;
}

bool HttpServer::is_running() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->running;
}

}  // namespace hangrix::service
