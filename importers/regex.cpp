#include "importers/regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <stdexcept>

namespace hangrix::importers {
namespace {

struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

struct CompileContextDeleter {
    void operator()(pcre2_compile_context* ctx) const { pcre2_compile_context_free(ctx); }
};

// Enough pairs for every pattern of the importers; larger ones get their own block.
constexpr uint32_t SHARED_PAIRS = 32;

pcre2_match_data* thread_match_data() {
    thread_local MatchData data{pcre2_match_data_create(SHARED_PAIRS, nullptr)};
    return data.get();
}

pcre2_code* compile(std::string_view pattern, unsigned flags, bool anchored) {
    uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
    if (flags & REGEX_CASELESS) {
        options |= PCRE2_CASELESS;
    }
    if (flags & REGEX_MULTILINE) {
        options |= PCRE2_MULTILINE;
    }
    if (anchored) {
        options |= PCRE2_ANCHORED;
    }
    // Line feed alone ends a line, whatever the library was built with.
    std::unique_ptr<pcre2_compile_context, CompileContextDeleter> ctx{
        pcre2_compile_context_create(nullptr)};
    if (!ctx) {
        throw std::bad_alloc();
    }
    pcre2_set_newline(ctx.get(), PCRE2_NEWLINE_LF);
    int error = 0;
    PCRE2_SIZE error_offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     options, &error, &error_offset, ctx.get());
    if (!code) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error, message, sizeof message);
        throw std::invalid_argument("bad pattern \"" + std::string(pattern) +
                                    "\": " + reinterpret_cast<const char*>(message));
    }
    // Without a JIT the interpreter runs the same pattern, only slower.
    (void)pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    return code;
}

// Length in bytes of the UTF-8 sequence that starts with `lead` (1 for a stray byte). Read from
// the lead byte alone, not decoded: on damaged text it steps as PCRE2 itself did so far.
std::size_t utf8_length(unsigned char lead) {
    if (lead >= 0xF0 && lead < 0xF8)
        return 4;
    if (lead >= 0xE0)
        return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

}  // namespace

bool RegexMatch::has(int i) const {
    return 2 * static_cast<std::size_t>(i) + 1 < offsets_.size() && offsets_[2 * i] != PCRE2_UNSET;
}

std::string_view RegexMatch::group(int i) const {
    if (!has(i)) {
        return {};
    }
    return subject_.substr(offsets_[2 * i], offsets_[2 * i + 1] - offsets_[2 * i]);
}

Regex::Regex(std::string_view pattern, unsigned flags) {
    search_code_ = compile(pattern, flags, false);
    try {
        anchored_code_ = compile(pattern, flags, true);
    } catch (...) {
        pcre2_code_free(search_code_);
        throw;
    }
}

Regex::~Regex() {
    pcre2_code_free(search_code_);
    pcre2_code_free(anchored_code_);
}

Regex::Regex(Regex&& other) noexcept
    : search_code_(other.search_code_), anchored_code_(other.anchored_code_) {
    other.search_code_ = nullptr;
    other.anchored_code_ = nullptr;
}

Regex& Regex::operator=(Regex&& other) noexcept {
    if (this != &other) {
        pcre2_code_free(search_code_);
        pcre2_code_free(anchored_code_);
        search_code_ = other.search_code_;
        anchored_code_ = other.anchored_code_;
        other.search_code_ = nullptr;
        other.anchored_code_ = nullptr;
    }
    return *this;
}

std::optional<RegexMatch> Regex::run(pcre2_code* code, std::string_view subject,
                                     std::size_t from) const {
    if (from > subject.size()) {
        return std::nullopt;
    }
    pcre2_match_data* data = thread_match_data();
    MatchData own;
    uint32_t groups = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups);
    if (groups + 1 > SHARED_PAIRS || data == nullptr) {
        own.reset(pcre2_match_data_create_from_pattern(code, nullptr));
        if (!own) {
            throw std::bad_alloc();
        }
        data = own.get();
    }
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from,
                         0, data, nullptr);
    if (rc < 0) {
        // No match, or a match limit hit on a pathological subject: both are "no match".
        return std::nullopt;
    }
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
    std::vector<std::size_t> offsets(ov, ov + 2 * (groups + 1));
    // Groups past the highest one that matched hold stale offsets from an earlier match.
    for (uint32_t g = static_cast<uint32_t>(rc); g <= groups; ++g) {
        offsets[2 * g] = offsets[2 * g + 1] = PCRE2_UNSET;
    }
    return RegexMatch(subject, std::move(offsets));
}

std::optional<RegexMatch> Regex::match(std::string_view subject) const {
    return run(anchored_code_, subject, 0);
}

std::optional<RegexMatch> Regex::search(std::string_view subject, std::size_t from) const {
    return run(search_code_, subject, from);
}

std::vector<RegexMatch> Regex::find_all(std::string_view subject) const {
    std::vector<RegexMatch> all;
    std::size_t from = 0;
    while (from <= subject.size()) {
        auto m = search(subject, from);
        if (!m) {
            break;
        }
        from = m->end();
        if (m->end() == m->start()) {
            // An empty match moves on by one character so the loop always ends.
            from +=
                from < subject.size() ? utf8_length(static_cast<unsigned char>(subject[from])) : 1;
        }
        all.push_back(std::move(*m));
    }
    return all;
}

std::string Regex::replace_all(std::string_view subject, std::string_view replacement) const {
    std::string out;
    out.reserve(subject.size());
    std::size_t copied = 0;
    for (const auto& m : find_all(subject)) {
        out.append(subject.substr(copied, m.start() - copied));
        out.append(replacement);
        copied = m.end();
    }
    if (copied < subject.size()) {
        out.append(subject.substr(copied));
    }
    return out;
}

}  // namespace hangrix::importers
