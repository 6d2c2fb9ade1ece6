#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct pcre2_real_code_8;

namespace hangrix::importers {

// One successful match: the subject it was taken from and the offsets of each group.
class RegexMatch {
  public:
    RegexMatch(std::string_view subject, std::vector<std::size_t> offsets)
        : subject_(subject), offsets_(std::move(offsets)) {}

    // Whether group i took part in the match (group 0 always does).
    bool has(int i) const;
    // The text of group i; empty when the group did not take part.
    std::string_view group(int i = 0) const;
    std::size_t start(int i = 0) const { return offsets_[2 * i]; }
    std::size_t end(int i = 0) const { return offsets_[2 * i + 1]; }

  private:
    std::string_view subject_;
    std::vector<std::size_t> offsets_;
};

enum RegexFlag : unsigned {
    REGEX_DEFAULT = 0,
    REGEX_CASELESS = 1u << 0,
    REGEX_MULTILINE = 1u << 1,
};

// A Perl-style pattern with Unicode semantics (\d, \w, \s and \b cover all of Unicode),
// compiled once at construction (with the JIT where the platform has one). Const member
// functions may be called from several threads at once. Subjects are UTF-8; invalid bytes
// never match a character class but do not make matching fail.
class Regex {
  public:
    // Throws std::invalid_argument when the pattern does not compile.
    explicit Regex(std::string_view pattern, unsigned flags = REGEX_DEFAULT);
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;
    Regex(Regex&& other) noexcept;
    Regex& operator=(Regex&& other) noexcept;

    // "matches": the pattern matches a prefix of the subject.
    std::optional<RegexMatch> match(std::string_view subject) const;
    bool matches(std::string_view subject) const { return match(subject).has_value(); }

    // "found": the pattern matches anywhere, searching from byte offset `from`.
    std::optional<RegexMatch> search(std::string_view subject, std::size_t from = 0) const;
    bool found(std::string_view subject) const { return search(subject).has_value(); }

    // Every non-overlapping match, left to right.
    std::vector<RegexMatch> find_all(std::string_view subject) const;

    // The subject with every match replaced by `replacement` (taken literally).
    std::string replace_all(std::string_view subject, std::string_view replacement = {}) const;

  private:
    std::optional<RegexMatch> run(pcre2_real_code_8* code, std::string_view subject,
                                  std::size_t from) const;
    pcre2_real_code_8* search_code_ = nullptr;
    pcre2_real_code_8* anchored_code_ = nullptr;
};

}  // namespace hangrix::importers
