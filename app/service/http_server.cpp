#include "app/service/http_server.hpp"

#include <httplib.h>

#include "app/service/session_cookie.hpp"

namespace hangrix::service {

namespace {

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

Request to_request(const httplib::Request& in, const Config& config) {
    Request r;
    r.method = in.method;
    r.path = in.path;
    for (const auto& [k, v] : in.params) r.query.emplace(k, v);  // first value wins
    for (const auto& [k, v] : in.headers) r.headers.emplace(lower(k), v);
    r.body = in.body;
    for (const auto& [field, f] : in.files) {
        if (f.filename.empty())
            r.form.emplace(field, f.content);
        else
            r.files.push_back({field, f.filename, f.content_type, f.content});
    }
    if (auto cookie = cookie_value(in.get_header_value("Cookie"), SESSION_COOKIE)) {
        if (auto s = verify_session(*cookie, config.secret_key)) r.session = *s;
    }
    return r;
}

// The library compresses an answer with Brotli whenever the browser offers it, at its top
// quality: over a second of CPU for an aircraft page of 600 kB, where gzip takes milliseconds and
// compresses the same JSON nearly as well. So the offer is narrowed to gzip before the library
// reads it (it reads the request's headers after our handler returns; the request it hands us is
// its own non-const object, so the change is well defined).
void offer_gzip_only(const httplib::Request& in) {
    auto& headers = const_cast<httplib::Request&>(in).headers;
    const auto range = headers.equal_range("Accept-Encoding");
    bool gzip = false;
    for (auto it = range.first; it != range.second; ++it)
        gzip = gzip || lower(it->second).find("gzip") != std::string::npos;
    headers.erase(range.first, range.second);
    if (gzip) headers.emplace("Accept-Encoding", "gzip");
}

void write_reply(const Reply& reply, httplib::Response& out, const Config& config) {
    out.status = reply.status;
    for (const auto& [k, v] : reply.headers) out.set_header(k, v);
    if (reply.session_change == Reply::SessionChange::Set)
        out.set_header("Set-Cookie", set_cookie_header(sign_session(reply.new_session, config.secret_key)));
    else if (reply.session_change == Reply::SessionChange::Clear)
        out.set_header("Set-Cookie", clear_cookie_header());
    out.set_content(reply.body, reply.content_type.c_str());
}

}  // namespace

struct HttpServer::Impl {
    const Service& service;
    httplib::Server server;
    explicit Impl(const Service& s) : service(s) {}
};

HttpServer::HttpServer(const Service& service) : impl_(new Impl(service)) {
    auto& svr = impl_->server;
    svr.new_task_queue = [] { return new httplib::ThreadPool(HTTP_THREADS); };
    svr.set_payload_max_length(MAX_CONTENT_LENGTH);
    svr.set_keep_alive_timeout(2);
    const Service* s = &service;
    auto handler = [s](const httplib::Request& in, httplib::Response& out) {
        Request req = to_request(in, s->config());
        Reply reply = s->handle(req);
        write_reply(reply, out, s->config());
        offer_gzip_only(in);
    };
    // Every method goes through our own route table; the library only moves bytes.
    svr.Get(".*", handler);
    svr.Post(".*", handler);
    svr.Put(".*", handler);
    svr.Patch(".*", handler);
    svr.Delete(".*", handler);
    svr.Options(".*", handler);
    svr.set_error_handler([](const httplib::Request&, httplib::Response& out) {
        if (out.status == 413) {
            out.set_content("{\"error\":\"Request too large (16 MiB at most)\"}", "application/json");
        } else if (out.body.empty()) {
            out.set_content("{\"error\":\"Bad request\"}", "application/json");
        }
    });
}

HttpServer::~HttpServer() { stop(); }

int HttpServer::bind(const std::string& host, int port) {
    if (port == 0) return impl_->server.bind_to_any_port(host);
    return impl_->server.bind_to_port(host, port) ? port : -1;
}

bool HttpServer::listen() { return impl_->server.listen_after_bind(); }

void HttpServer::stop() {
    if (impl_) impl_->server.stop();
}

bool HttpServer::is_running() const { return impl_->server.is_running(); }

}  // namespace hangrix::service
