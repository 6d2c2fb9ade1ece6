#include "app/service/http_server.hpp"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/service/compression.hpp"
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

// A streamed body on its way from the worker that writes it to the event loop that sends it:
// at most STREAM_QUEUE_BYTES wait in between, so a slow client holds its writer back instead of
// the answer piling up in memory.
constexpr std::size_t STREAM_PAGE_BYTES = 64 * 1024;
constexpr std::size_t STREAM_QUEUE_BYTES = 4 * STREAM_PAGE_BYTES;

struct BodyQueue {
    std::mutex mutex;
    std::condition_variable space;
    std::deque<std::string> pages;
    std::size_t front_sent = 0;  // of pages.front()
    std::size_t queued = 0;
    bool done = false;    // the writer wrote everything
    bool failed = false;  // the writer failed part-way (or the service stops): cut the connection
    bool closed = false;  // nobody sends the rest: the request ended or its response is gone
    // Set while the connection is suspended for want of bytes; the writer resumes it.
    MHD_Connection* waiting = nullptr;

    void wake_locked() {
        if (waiting) {
            MHD_resume_connection(waiting);
            waiting = nullptr;
        }
    }
    // Waits for room; throws StreamClosed once nobody will send the page.
    void push(std::string page) {
        std::unique_lock lock(mutex);
        space.wait(lock, [&] { return closed || failed || queued < STREAM_QUEUE_BYTES; });
        if (closed || failed)
            throw StreamClosed{};
        queued += page.size();
        pages.push_back(std::move(page));
        wake_locked();
    }
    void end(bool ok) {
        std::lock_guard lock(mutex);
        (ok ? done : failed) = true;
        wake_locked();
    }
    // The request is over (answered, cut or abandoned): the connection may be gone.
    void close() {
        {
            std::lock_guard lock(mutex);
            closed = true;
            waiting = nullptr;
        }
        space.notify_all();
    }
    // The service stops: a connection waiting for bytes is resumed to be cut.
    void abort() {
        {
            std::lock_guard lock(mutex);
            failed = true;
            wake_locked();
        }
        space.notify_all();
    }

    // The library's content reader, on the event loop: what is queued, or a suspension until the
    // writer has more.
    static ssize_t read(void* cls, uint64_t, char* buf, size_t max);
    static void release(void* cls) {
        auto* holder = static_cast<std::shared_ptr<BodyQueue>*>(cls);
        (*holder)->close();
        delete holder;
    }
    MHD_Connection* connection = nullptr;
};

ssize_t BodyQueue::read(void* cls, uint64_t, char* buf, size_t max) {
    BodyQueue& q = **static_cast<std::shared_ptr<BodyQueue>*>(cls);
    std::unique_lock lock(q.mutex);
    if (!q.pages.empty()) {
        std::size_t n = 0;
        while (n < max && !q.pages.empty()) {
            const std::string& page = q.pages.front();
            const std::size_t take = std::min(max - n, page.size() - q.front_sent);
            std::memcpy(buf + n, page.data() + q.front_sent, take);
            n += take;
            q.front_sent += take;
            if (q.front_sent == page.size()) {
                q.queued -= page.size();
                q.pages.pop_front();
                q.front_sent = 0;
            }
        }
        lock.unlock();
        q.space.notify_all();
        return static_cast<ssize_t>(n);
    }
    if (q.failed || q.closed)
        return MHD_CONTENT_READER_END_WITH_ERROR;
    if (q.done)
        return MHD_CONTENT_READER_END_OF_STREAM;
    q.waiting = q.connection;
    MHD_suspend_connection(q.connection);
    return 0;
}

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
    // A body still being written, while its response is on its way.
    std::shared_ptr<BodyQueue> body;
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

void free_string(void* p) {
    delete static_cast<std::string*>(p);
}

void free_shared(void* p) {
    delete static_cast<std::shared_ptr<const std::string>*>(p);
}

// A body shared with the answer cache: the response holds a reference until it is sent.
MHD_Response* make_shared_response(const std::shared_ptr<const std::string>& body) {
    auto* owned = new std::shared_ptr<const std::string>(body);
    MHD_Response* r = MHD_create_response_from_buffer_with_free_callback_cls(
        body->size(), const_cast<char*>(body->data()), &free_shared, owned);
    if (!r)
        delete owned;
    return r;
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

// The allocator's side of a long-running server: at most 8 arenas (by default each of the
// workers gets one, and each keeps what it freed; 2 made the workers queue on the arena locks),
// and what the arenas hold given back to the system once the server is idle. Memory then
// follows the load down instead of staying at its peak.
#ifdef __GLIBC__
void limit_allocator_arenas() {
    mallopt(M_ARENA_MAX, 8);
}
void give_back_free_memory() {
    malloc_trim(0);
}
#else
void limit_allocator_arenas() {}
void give_back_free_memory() {}
#endif

// How long the server must have been idle before it trims. A handler's peak (a report's layout,
// a long list) says nothing in the size of its answer, so any answer since the last trim counts.
constexpr auto TRIM_WHEN_IDLE_FOR = std::chrono::seconds{1};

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
    // Whether anything was answered since the allocator was last trimmed, and when last.
    std::atomic<bool> answered_since_trim{false};
    Clock::time_point last_answer;  // guarded by mutex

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
            // A body still being written: its writer stops at its next page.
            if (Pending& p = **holder; p.state.load() == Pending::State::Answered && p.body)
                p.body->close();
            {
                std::lock_guard lock(self->mutex);
                self->in_flight.erase(holder->get());
            }
            delete holder;
            *req_cls = nullptr;
        }
        self->set_phase(c, ConnectionState::Phase::Head);
        {
            std::lock_guard lock(self->mutex);
            self->last_answer = Clock::now();
        }
        self->changed.notify_all();
    }

    // Called by the sweeper with the lock held; trims without it.
    void trim_when_idle(std::unique_lock<std::mutex>& lock, Clock::time_point now) {
        if (!answered_since_trim.load() || !in_flight.empty() ||
            now - last_answer < TRIM_WHEN_IDLE_FOR)
            return;
        answered_since_trim = false;
        lock.unlock();
        give_back_free_memory();
        lock.lock();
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
            trim_when_idle(lock, now);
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
        answered_since_trim = true;
        std::string().swap(req.body);
        req.files.clear();
        if (reply.stream)
            return stream(c, p, std::move(reply));
        int status = 200;
        MHD_Response* response = build(req, std::move(reply), status);
        answer(c, p, response, status);
    }

    // Hands the response to the connection; false when a stop answered in its place.
    bool answer(MHD_Connection* c, const std::shared_ptr<Pending>& p, MHD_Response* response,
                int status, std::shared_ptr<BodyQueue> body = nullptr) {
        p->status = status;
        p->body = std::move(body);
        Pending::State expected = Pending::State::Dispatched;
        if (!p->state.compare_exchange_strong(expected, Pending::State::Answered)) {
            if (response)
                MHD_destroy_response(response);
            return false;
        }
        p->response = response;
        MHD_resume_connection(c);
        return true;
    }

    // Writes a streamed body a page at a time. The first page is held back until it is full, so
    // that a failure before it still answers as a refusal, and a body that fits in it leaves
    // whole; after that each page goes out chunked as it is written.
    struct PagedWriter final : BodyWriter {
        PagedWriter(Impl& server, MHD_Connection* c, const std::shared_ptr<Pending>& p,
                    const Reply& reply, bool gzipped)
            : server(server), c(c), p(p), reply(reply) {
            if (gzipped)
                zip.emplace();
            page.reserve(STREAM_PAGE_BYTES + STREAM_PAGE_BYTES / 4);
        }
        void write(std::string_view bytes) override {
            if (zip)
                zip->add(bytes, page);
            else
                page.append(bytes);
            if (page.size() >= STREAM_PAGE_BYTES)
                send_page();
        }
        void finish() {
            if (zip)
                zip->finish(page);
            if (!queue) {
                MHD_Response* r = make_response(std::move(page));
                if (r)
                    server.add_headers(r, reply, zip.has_value());
                server.answer(c, p, r, reply.status);
                return;
            }
            if (!page.empty())
                send_page();
            queue->end(true);
        }
        void send_page() {
            if (!queue)
                start();
            std::string full = std::move(page);
            page = std::string();
            page.reserve(STREAM_PAGE_BYTES + STREAM_PAGE_BYTES / 4);
            queue->push(std::move(full));
        }
        void start() {
            auto q = std::make_shared<BodyQueue>();
            q->connection = c;
            auto* holder = new std::shared_ptr<BodyQueue>(q);
            MHD_Response* r = MHD_create_response_from_callback(
                MHD_SIZE_UNKNOWN, STREAM_PAGE_BYTES, &BodyQueue::read, holder, &BodyQueue::release);
            if (!r) {
                delete holder;
                throw std::bad_alloc();
            }
            server.add_headers(r, reply, zip.has_value());
            if (!server.answer(c, p, r, reply.status, q))
                throw StreamClosed{};
            queue = std::move(q);
        }
        Impl& server;
        MHD_Connection* c;
        const std::shared_ptr<Pending>& p;
        const Reply& reply;
        std::optional<GzipStream> zip;
        std::string page;
        std::shared_ptr<BodyQueue> queue;
    };

    void stream(MHD_Connection* c, const std::shared_ptr<Pending>& p, Reply reply) {
        const Request& req = p->request;
        const bool gzipped = offers_gzip(req) && compressible(reply.content_type);
        const BodyStream write = std::move(reply.stream);
        reply.stream = nullptr;
        PagedWriter out(*this, c, p, reply, gzipped);
        try {
            write(out);
            out.finish();
        } catch (const StreamClosed&) {
            // The client went away: nothing left to answer.
        } catch (...) {
            if (out.queue) {
                spdlog::error("{} {}: the answer failed part-way", req.method, req.path);
                out.queue->end(false);
            } else {
                int status = 200;
                MHD_Response* r = build(req, error_reply(std::current_exception(), req), status);
                answer(c, p, r, status);
            }
        }
    }

    void add_headers(MHD_Response* r, const Reply& reply, bool gzipped) const {
        if (!reply.content_type.empty())  // a 304 has none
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
    }

    MHD_Response* build(const Request& req, Reply reply, int& status) {
        status = reply.status;
        bool gzipped = false;
        const bool wants_gzip = offers_gzip(req);
        MHD_Response* r = nullptr;
        if (reply.gzipped && wants_gzip) {
            r = make_shared_response(reply.gzipped);  // compressed once, for every reader
            gzipped = true;
        } else {
            if (reply.body.size() >= GZIP_MIN_BYTES && compressible(reply.content_type) &&
                wants_gzip) {
                if (auto z = gzip(reply.body)) {
                    reply.body = std::move(*z);
                    gzipped = true;
                }
            }
            r = make_response(std::move(reply.body));
        }
        if (!r)
            return nullptr;
        add_headers(r, reply, gzipped);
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
            if (!p->state.compare_exchange_strong(expected, Pending::State::Abandoned)) {
                if (expected == Pending::State::Answered && p->body)
                    p->body->abort();  // a body still being written: cut it off
                continue;
            }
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
    limit_allocator_arenas();  // before the workers take arenas of their own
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
