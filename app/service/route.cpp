/*
 * Matches request paths to route patterns one segment at a time and gives handlers their database
 * and UTC date. Pattern and path are split by the same function, so slashes count equally in both.
 */
#include "app/service/route.hpp"

#include <cerrno>
#include <cstdlib>

namespace hangrix::service {

models::Database& Context::database() const {
    if (!db)
        throw std::logic_error("route declared without a database");
    return *db;
}

std::chrono::year_month_day Context::today() const {
    return std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(now)};
}

namespace {
// The views point into the caller's string. Only one leading slash is dropped: "/a/" gives "a" and
// "", so it does not match "/a".
std::vector<std::string_view> segments(std::string_view p) {
    std::vector<std::string_view> out;
    if (!p.empty() && p.front() == '/')
        p.remove_prefix(1);
    std::size_t pos = 0;
    while (true) {
        auto next = p.find('/', pos);
        out.push_back(p.substr(pos, next == std::string_view::npos ? p.npos : next - pos));
        if (next == std::string_view::npos)
            break;
        pos = next + 1;
    }
    return out;
}
}  // namespace

bool match_route(const std::string& pattern, const std::string& path,
                 std::vector<std::int64_t>& params, std::string& rest) {
    auto pat = segments(pattern);
    auto got = segments(path);
    // Cleared up front, but a later mismatch can leave numbers already collected in params.
    params.clear();
    rest.clear();
    for (std::size_t i = 0; i < pat.size(); ++i) {
        if (pat[i] == "{*}") {
            if (i >= got.size())
                return false;
            std::string tail;
            for (std::size_t j = i; j < got.size(); ++j) {
                if (j > i)
                    tail += '/';
                tail += got[j];
            }
            // "/static/" has an empty tail and fails; "/static/css/a.js" leaves "css/a.js".
            if (tail.empty())
                return false;
            rest = tail;
            return true;
        }
        if (i >= got.size())
            return false;
        if (pat[i] == "{}") {
            auto s = got[i];
            // Eighteen digits fit in int64, so strtoll cannot overflow.
            if (s.empty() || s.size() > 18)
                return false;
            for (char c : s)
                if (c < '0' || c > '9')
                    return false;
            params.push_back(std::strtoll(std::string(s).c_str(), nullptr, 10));
        } else if (pat[i] != got[i]) {
            return false;
        }
    }
    return pat.size() == got.size();
}

}  // namespace hangrix::service
