/*
 * Finds installed TrueType fonts by file name and reads from their raw bytes what layout needs:
 * the glyph number for a character and its advance width. A request to fallback_font runs through
 * file search, reading and parsing the first time and is answered from a function-local static
 * afterwards. A font that is not found gives nullptr, so callers must test the result. Callers map
 * a code point with glyph() and pass that number to advance().
 */
#include "reports/layout/fallback_font.hpp"

#include <array>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace hangrix::reports::layout::detail {
namespace {

// TrueType numbers are big-endian, so bytes 01 02 give 258 on any host. The bounds check turns a
// bad offset taken from the file into an exception in place of a read past the end.
std::uint32_t be16(const std::string& d, std::size_t at) {
    if (at + 2 > d.size()) {
        throw std::runtime_error("truncated font file");
    }
    return (std::uint32_t(std::uint8_t(d[at])) << 8) | std::uint8_t(d[at + 1]);
}

std::uint32_t be32(const std::string& d, std::size_t at) {
    return (be16(d, at) << 16) | be16(d, at + 2);
}

// Walks the table directory: a 12-byte header, then 16-byte records with the tag first and the
// table's offset at byte 8. Record 2 starts at byte 44, its offset at 52. The result counts from
// the start of the file. The array type of tag admits just four letters and the terminator.
std::optional<std::uint32_t> find_table(const std::string& d, const char (&tag)[5]) {
    const std::uint32_t count = be16(d, 4);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t rec = 12 + 16 * std::size_t(i);
        if (d.compare(rec, 4, tag) == 0) {
            return be32(d, rec + 8);
        }
    }
    return std::nullopt;
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
    // Binary mode matters: newline translation on some platforms would shift the offsets.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream out;
    out << in.rdbuf();
    return std::move(out).str();
}

std::optional<std::filesystem::path> find_font_file(const char* name) {
    namespace fs = std::filesystem;
    // Order decides: the first directory that holds the file wins, system directories before those
    // of the user.
    std::vector<fs::path> dirs = {
        "/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/truetype/droid",
        "/usr/share/fonts/dejavu",          "/usr/share/fonts/TTF",
        "/usr/local/share/fonts",           "/Library/Fonts"};
    if (const char* home = std::getenv("HOME")) {
        dirs.emplace_back(fs::path(home) / ".local/share/fonts");
        dirs.emplace_back(fs::path(home) / ".fonts");
        dirs.emplace_back(fs::path(home) / "Library/Fonts");
    }
    if (const char* windir = std::getenv("WINDIR")) {
        dirs.emplace_back(fs::path(windir) / "Fonts");
    }
    std::error_code ec;
    for (const auto& dir : dirs) {
        // The error_code form makes a missing directory count as no match, where the other
        // overload could throw.
        if (fs::is_regular_file(dir / name, ec)) {
            return dir / name;
        }
    }
    // Distributions differ in where they file fonts: look through the whole font tree once.
    for (const fs::path root : {"/usr/share/fonts", "/usr/local/share/fonts"}) {
        fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied,
                                            ec);
        // An error ends the walk of this root without throwing, and the search goes on with the
        // next one.
        for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->path().filename() == name && it->is_regular_file(ec)) {
                return it->path();
            }
        }
        ec.clear();
    }
    return std::nullopt;
}

std::optional<FallbackFont> load_fallback(const char* name, const char* postscript) {
    const auto path = find_font_file(name);
    if (!path) {
        return std::nullopt;
    }
    auto data = read_file(*path);
    if (!data) {
        return std::nullopt;
    }
    try {
        // A runtime_error from the parser is treated like a font that is not installed, so the
        // caller can try another name.
        return FallbackFont{*path, TrueTypeMetrics(std::move(*data)), postscript};
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

}  // namespace

TrueTypeMetrics::TrueTypeMetrics(std::string data) : data_(std::move(data)) {
    // From here on the code must read data_, since the parameter has been moved from.
    const auto& d = data_;
    if (d.size() < 12) {
        throw std::runtime_error("not a TrueType font");
    }
    const auto head = find_table(d, "head");
    const auto hhea = find_table(d, "hhea");
    const auto hmtx = find_table(d, "hmtx");
    const auto cmap = find_table(d, "cmap");
    if (!head || !hhea || !hmtx || !cmap) {
        throw std::runtime_error("TrueType font without metrics");
    }
    units_per_em_ = be16(d, *head + 18);
    // Refused here because advance() divides by this value.
    if (units_per_em_ == 0) {
        throw std::runtime_error("TrueType font without units per em");
    }
    // Count of full records in hmtx. Each takes 4 bytes, the advance and then a side bearing that
    // is skipped; the count may be smaller than the number of glyphs.
    const std::uint32_t metrics = be16(d, *hhea + 34);
    advances_.reserve(metrics);
    for (std::uint32_t i = 0; i < metrics; ++i) {
        advances_.push_back(std::uint16_t(be16(d, *hmtx + 4 * std::size_t(i))));
    }
    // Prefer the full Unicode map (format 12), else the basic plane map (format 4).
    const std::uint32_t subtables = be16(d, *cmap + 2);
    for (std::uint32_t i = 0; i < subtables; ++i) {
        const std::size_t rec = *cmap + 4 + 8 * std::size_t(i);
        const auto platform = be16(d, rec);
        const auto encoding = be16(d, rec + 2);
        const std::uint32_t at = *cmap + be32(d, rec + 4);
        const auto format = std::uint16_t(be16(d, at));
        const bool unicode = platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10));
        if (unicode && format == 12) {
            cmap_ = at;
            cmap_format_ = 12;
            break;
        }
        // No break here, so a format 12 table found later still replaces this one; among several
        // format 4 tables the first is kept.
        if (unicode && format == 4 && cmap_format_ != 4) {
            cmap_ = at;
            cmap_format_ = 4;
        }
    }
    // An empty advance list is refused too, because advance() falls back on its last entry.
    if (cmap_format_ == 0 || advances_.empty()) {
        throw std::runtime_error("TrueType font without a Unicode character map");
    }
}

// Returns 0, the missing-glyph number, for a character the font does not map. Both formats are
// sorted by code point, which the binary searches rely on.
std::uint16_t TrueTypeMetrics::glyph(std::uint32_t cp) const {
    const auto& d = data_;
    if (cmap_format_ == 12) {
        const std::uint32_t groups = be32(d, cmap_ + 12);
        std::uint32_t lo = 0;
        std::uint32_t hi = groups;
        while (lo < hi) {
            const std::uint32_t mid = (lo + hi) / 2;
            // Groups are 12 bytes: first code point, last code point, glyph of the first. In a
            // group starting at 0x4E00 with glyph 100, 0x4E05 gives 105.
            const std::size_t g = cmap_ + 16 + 12 * std::size_t(mid);
            if (cp < be32(d, g)) {
                hi = mid;
            } else if (cp > be32(d, g + 4)) {
                lo = mid + 1;
            } else {
                return std::uint16_t(be32(d, g + 8) + (cp - be32(d, g)));
            }
        }
        return 0;
    }
    if (cp > 0xFFFF) {
        return 0;
    }
    // The file stores twice the segment count. Four parallel arrays follow, with 2 bytes of
    // padding after the first: for three segments they start 14, 22, 28 and 34 bytes into the
    // subtable.
    const std::uint32_t segments = be16(d, cmap_ + 6) / 2;
    const std::size_t ends = cmap_ + 14;
    const std::size_t starts = ends + 2 * std::size_t(segments) + 2;
    const std::size_t deltas = starts + 2 * std::size_t(segments);
    const std::size_t ranges = deltas + 2 * std::size_t(segments);
    std::uint32_t lo = 0;
    std::uint32_t hi = segments;
    // Finds the first segment whose end is not below cp; its start, tested afterwards, tells
    // whether cp falls in a gap between segments.
    while (lo < hi) {
        const std::uint32_t mid = (lo + hi) / 2;
        if (be16(d, ends + 2 * std::size_t(mid)) < cp) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    if (lo == segments) {
        return 0;
    }
    const std::uint32_t start = be16(d, starts + 2 * std::size_t(lo));
    if (cp < start) {
        return 0;
    }
    const std::uint32_t delta = be16(d, deltas + 2 * std::size_t(lo));
    const std::size_t range_at = ranges + 2 * std::size_t(lo);
    const std::uint32_t range = be16(d, range_at);
    if (range == 0) {
        // The sum wraps at 65536, which is how negative deltas work: cp 65 with delta 65507 gives
        // 65572, hence glyph 36.
        return std::uint16_t((cp + delta) & 0xFFFF);
    }
    // The stored offset counts from its own position in the file, which is why range_at is part of
    // the sum. An entry of 0 means no glyph and must not have the delta added.
    const std::uint32_t g = be16(d, range_at + range + 2 * (cp - start));
    return g == 0 ? 0 : std::uint16_t((g + delta) & 0xFFFF);
}

double TrueTypeMetrics::advance(std::uint16_t glyph) const {
    // Glyphs beyond the list share the last advance, as fixed-width fonts use to save space. The
    // result is in thousandths of the font size: 1024 units of 2048 per em give 500.
    const std::uint16_t units = glyph < advances_.size() ? advances_[glyph] : advances_.back();
    return units * 1000.0 / units_per_em_;
}

// Each face is loaded at most once, and a failure is remembered as well, so a font installed later
// is not seen until the program restarts. Initialisation of the statics is thread-safe, and the
// returned pointer stays valid until they are destroyed at program exit.
const FallbackFont* fallback_font(Embedded which) {
    switch (which) {
        case Embedded::Regular: {
            static const auto regular = load_fallback("DejaVuSans.ttf", "DejaVuSans");
            return regular ? &*regular : nullptr;
        }
        case Embedded::Bold: {
            static const auto heavy = [] {
                auto f = load_fallback("DejaVuSans-Bold.ttf", "DejaVuSans-Bold");
                // Without a bold file the regular face stands in, so bold text still gets its
                // glyphs.
                return f ? f : load_fallback("DejaVuSans.ttf", "DejaVuSans");
            }();
            return heavy ? &*heavy : nullptr;
        }
        case Embedded::Cjk: {
            // Loaded only when a text first needs it: the file is large.
            static const auto cjk = [] {
                auto f = load_fallback("DroidSansFallbackFull.ttf", "DroidSansFallbackFull");
                return f ? f : load_fallback("DroidSansFallback.ttf", "DroidSansFallback");
            }();
            return cjk ? &*cjk : nullptr;
        }
        case Embedded::Hangul: {
            static const auto hangul = load_fallback("NanumGothic.ttf", "NanumGothic");
            return hangul ? &*hangul : nullptr;
        }
    }
    return nullptr;
}

}  // namespace hangrix::reports::layout::detail
