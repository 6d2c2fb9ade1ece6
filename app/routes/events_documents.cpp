#include "app/routes/events_documents.hpp"
#include "base/time.hpp"

#include <fcntl.h>
#include <utf8proc.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

#include "app/models/database.hpp"
#include "app/rules/text.hpp"
#include "app/service/service.hpp"

namespace hangrix::routes {

namespace fs = std::filesystem;
using service::HttpError;
using service::Reply;

namespace {

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}
char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

// The compatibility decomposition of `s`, keeping only what is ASCII. Decomposing one code point
// at a time gives the same ASCII characters as decomposing the whole text: canonical reordering
// moves only combining marks, which are never ASCII. Bytes that are not UTF-8 are dropped.
std::string ascii_of_nfkd(std::string_view s) {
    std::string out;
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
    auto left = static_cast<utf8proc_ssize_t>(s.size());
    while (left > 0) {
        utf8proc_int32_t cp = -1;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        if (n <= 0) {
            ++p;
            --left;
            continue;
        }
        p += n;
        left -= n;
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
            continue;
        }
        utf8proc_int32_t parts[32];
        int boundclass = UTF8PROC_BOUNDCLASS_START;
        utf8proc_ssize_t k = utf8proc_decompose_char(
            cp, parts, 32, static_cast<utf8proc_option_t>(UTF8PROC_COMPAT | UTF8PROC_DECOMPOSE),
            &boundclass);
        for (utf8proc_ssize_t i = 0; i < k && i < 32; ++i)
            if (parts[i] >= 0 && parts[i] < 0x80)
                out.push_back(static_cast<char>(parts[i]));
    }
    return out;
}

bool kept_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
}

[[maybe_unused]] bool reserved_device_name(std::string_view name) {
    std::string head(name.substr(0, name.find('.')));
    for (char& c : head)
        c = ascii_upper(c);
    if (head == "CON" || head == "PRN" || head == "AUX" || head == "NUL")
        return true;
    return head.size() == 4 && (head.rfind("COM", 0) == 0 || head.rfind("LPT", 0) == 0) &&
           head[3] >= '0' && head[3] <= '9';
}

std::string utc_stamp(std::chrono::system_clock::time_point now) {
    return base::format_utc(now, "%Y%m%d%H%M%S");
}

// A file descriptor, closed on scope exit.
class FileHandle {
  public:
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle() {
        if (fd_ >= 0)
            close_fd();
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int get() const { return fd_; }
    int close_fd() {
#ifdef _WIN32
        int rc = _close(fd_);
#else
        int rc = ::close(fd_);
#endif
        fd_ = -1;
        return rc;
    }

  private:
    int fd_;
};

// Creates the file only when no file of that name exists: -1 with errno EEXIST otherwise.
int create_exclusive(const fs::path& path) {
#ifdef _WIN32
    return _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
#endif
}

void write_all(const FileHandle& file, const std::string& content, const fs::path& path) {
    std::size_t done = 0;
    while (done < content.size()) {
        const std::size_t chunk = std::min<std::size_t>(content.size() - done, 1 << 20);
#ifdef _WIN32
        auto n = _write(file.get(), content.data() + done, static_cast<unsigned>(chunk));
#else
        auto n = ::write(file.get(), content.data() + done, chunk);
#endif
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
        done += static_cast<std::size_t>(n);
    }
#ifdef _WIN32
    if (_commit(file.get()) != 0)
#else
    if (::fsync(file.get()) != 0)
#endif
        throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
}

// Writes `content` under `name` in `folder`, or under name_2.ext, name_3.ext, ... when a file
// of that name exists: no upload ever replaces another. Answers the name used.
std::string write_new_file(const fs::path& folder, const std::string& name,
                           const std::string& content) {
    const auto dot = name.rfind('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
    for (int n = 1; n < 100000; ++n) {
        std::string candidate = n == 1 ? name : stem + "_" + std::to_string(n) + ext;
        const fs::path path = folder / candidate;
        FileHandle file(create_exclusive(path));
        if (file.get() < 0) {
            if (errno == EEXIST)
                continue;
            throw std::runtime_error("cannot create " + path.string() + ": " +
                                     std::strerror(errno));
        }
        try {
            write_all(file, content, path);
            if (file.close_fd() != 0)
                throw std::runtime_error("cannot close " + path.string());
        } catch (...) {
            std::error_code ec;
            fs::remove(path, ec);
            throw;
        }
        return candidate;
    }
    throw std::runtime_error("no free name for " + name);
}

// A stored file name names one entry of the upload folder itself, nothing below or above it.
bool plain_file_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string::npos && name.find('\0') == std::string::npos;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw service::NotFound{};
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

bool allowed_file(std::string_view filename) {
    const auto dot = filename.rfind('.');
    if (dot == std::string_view::npos)
        return false;
    std::string ext(filename.substr(dot + 1));
    for (char& c : ext)
        c = ascii_lower(c);
    for (const char* allowed : ALLOWED_EXTENSIONS)
        if (ext == allowed)
            return true;
    return false;
}

std::string sanitise_filename(std::string_view filename) {
    std::string s = ascii_of_nfkd(filename);
    for (char& c : s) {
        if (c == '/')
            c = ' ';
#ifdef _WIN32
        if (c == '\\')
            c = ' ';
#endif
    }
    std::string joined;
    for (const auto& word : rules::text::split_words(s)) {
        if (!joined.empty())
            joined += '_';
        joined += word;
    }
    std::string kept;
    for (char c : joined)
        if (kept_char(c))
            kept += c;
    const auto b = kept.find_first_not_of("._");
    if (b == std::string::npos)
        return "";
    kept = kept.substr(b, kept.find_last_not_of("._") - b + 1);
#ifdef _WIN32
    if (reserved_device_name(kept))
        kept = "_" + kept;
#endif
    return kept;
}

std::string document_name(std::string_view uploaded) {
    const std::string ext(uploaded.substr(uploaded.rfind('.') + 1));
    std::string name = sanitise_filename(uploaded);
    // Nothing left before the extension (a name in non-Latin letters, say): "pdf" alone would
    // lose the type, so the document gets a plain name of its own.
    const std::string tail = "." + ext;
    if (name.size() <= tail.size() ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        return "document" + tail;
    return name;
}

std::string stored_document_name(std::int64_t event_id, std::chrono::system_clock::time_point now,
                                 std::string_view name) {
    std::string prefix = std::to_string(event_id) + "_" + utc_stamp(now) + "_";
    std::string n(name);
    // File systems take 255 bytes a name; keep room for a clash suffix and keep the extension.
    constexpr std::size_t LIMIT = 240;
    if (prefix.size() + n.size() > LIMIT) {
        const auto dot = n.rfind('.');
        std::string ext = dot == std::string::npos ? "" : n.substr(dot);
        std::string stem = dot == std::string::npos ? n : n.substr(0, dot);
        const std::size_t room =
            LIMIT > prefix.size() + ext.size() ? LIMIT - prefix.size() - ext.size() : 1;
        n = stem.substr(0, room) + ext;
    }
    return prefix + n;
}

Reply upload_document(service::Context& ctx, const service::Request& req) {
    const auto event = ctx.get_or_404<models::MaintenanceEvent>(req.param(0));
    const service::UploadedFile* file = req.file("file");
    if (!file)
        throw HttpError(400, "No file");
    if (file->filename.empty() || !allowed_file(file->filename))
        throw HttpError(400, "Invalid file type");
    const std::string name = document_name(file->filename);
    const std::string stored = write_new_file(
        ctx.config.upload_folder, stored_document_name(*event.id, ctx.now, name), file->content);

    models::Document doc;
    doc.maintenance_event_id = event.id;
    doc.filename = stored;
    doc.original_filename = name;
    doc.file_size = static_cast<std::int64_t>(file->content.size());
    auto& db = ctx.database();
    try {
        db.insert(doc);
        db.commit();  // here, so that a failed commit can take its file with it
    } catch (...) {
        std::error_code ec;
        fs::remove(ctx.config.upload_folder / stored, ec);
        throw;
    }
    return Reply::json({{"id", *doc.id}, {"original_filename", name}}, 201);
}

Reply delete_document(service::Context& ctx, const service::Request& req) {
    const auto doc = ctx.get_or_404<models::Document>(req.param(0));
    auto& db = ctx.database();
    db.remove<models::Document>(*doc.id);
    // The record goes first: a failed commit must not leave a record without its file.
    db.commit();
    const std::string name = doc.filename.value_or("");
    if (plain_file_name(name)) {
        std::error_code ec;
        fs::remove(ctx.config.upload_folder / name, ec);  // a link goes, never what it points to
    }
    return Reply::message("Deleted");
}

// Stored files lie flat in the upload folder; the route's guard answers deeper paths and
// refusals, and holds no lock while the file is read.
Reply serve_upload(service::Context& ctx, const service::Request& req) {
    auto path = service::safe_file_in(ctx.config.upload_folder, req.rest);
    if (!path)
        throw service::NotFound{};
    Reply r = Reply::bytes(read_file(*path), service::content_type_for(*path));
    r.headers.emplace_back("X-Content-Type-Options", "nosniff");
    return r;
}

}  // namespace hangrix::routes
