/*
 * Reads a font's table directory, follows composite glyphs until the set of needed glyphs is
 * closed, then writes a new font file holding only those glyphs. The old-to-new glyph map drives
 * the rewrite: glyph data, offsets and metrics are emitted in one pass in map order, so the three
 * stay aligned. The header tables are copied and patched only where counts, the offset format or
 * the checksum change. Reads go through bounds-checked big-endian helpers that throw on truncated
 * input, while an unusable glyph range merely yields an empty glyph.
 */
#include "reports/layout/truetype_subset.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace hangrix::reports::layout::detail {
namespace {

std::uint32_t u16(std::string_view d, std::size_t at) {
    if (at + 2 > d.size()) {
        throw std::runtime_error("truncated font file");
    }
    return (std::uint32_t(std::uint8_t(d[at])) << 8) | std::uint8_t(d[at + 1]);
}
std::uint32_t u32(std::string_view d, std::size_t at) {
    return (u16(d, at) << 16) | u16(d, at + 2);
}
// Narrowing to 16 bits before the signed cast is what makes the value negative: 0xFFFE gives -2,
// not 65534.
double s16(std::string_view d, std::size_t at) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(u16(d, at)));
}
// Overwrites two bytes in place without a bounds check, so callers first read the same position
// with u16, which throws if it is out of range.
void put16(std::string& d, std::size_t at, std::uint32_t v) {
    d[at] = static_cast<char>((v >> 8) & 0xFF);
    d[at + 1] = static_cast<char>(v & 0xFF);
}
void add16(std::string& d, std::uint32_t v) {
    d.push_back(static_cast<char>((v >> 8) & 0xFF));
    d.push_back(static_cast<char>(v & 0xFF));
}
void add32(std::string& d, std::uint32_t v) {
    add16(d, v >> 16);
    add16(d, v & 0xFFFF);
}

// The tables are views into the font's bytes, not copies, so the font must outlive this object and
// everything taken from it. If a tag occurs twice, the later record wins.
struct Tables {
    std::string_view font;
    std::map<std::string, std::string_view> by_tag;

    explicit Tables(std::string_view f) : font(f) {
        const std::uint32_t count = u16(f, 4);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::size_t rec = 12 + 16 * std::size_t(i);
            const std::uint32_t offset = u32(f, rec + 8);
            const std::uint32_t length = u32(f, rec + 12);
            if (std::size_t(offset) + length > f.size()) {
                throw std::runtime_error("font table outside the file");
            }
            by_tag[std::string(f.substr(rec, 4))] = f.substr(offset, length);
        }
    }
    std::optional<std::string_view> find(const char* tag) const {
        const auto it = by_tag.find(tag);
        return it == by_tag.end() ? std::nullopt : std::optional(it->second);
    }
    std::string_view need(const char* tag) const {
        const auto t = find(tag);
        if (!t) {
            throw std::runtime_error(std::string("font without a ") + tag + " table");
        }
        return *t;
    }
};

// Composite glyph flags.
constexpr std::uint32_t ARGS_ARE_WORDS = 0x0001;
constexpr std::uint32_t HAVE_SCALE = 0x0008;
constexpr std::uint32_t MORE_COMPONENTS = 0x0020;
constexpr std::uint32_t HAVE_XY_SCALE = 0x0040;
constexpr std::uint32_t HAVE_TWO_BY_TWO = 0x0080;

// Calls f(offset of the component's glyph index) for each component of a composite glyph.
template <class F>
void for_each_component(std::string_view glyph, F&& f) {
    // A negative contour count marks a composite glyph; its components start after the 10-byte
    // header.
    if (glyph.size() < 10 || s16(glyph, 0) >= 0) {
        return;  // empty or a simple glyph
    }
    std::size_t at = 10;
    std::uint32_t flags = 0;
    do {
        flags = u16(glyph, at);
        f(at + 2);
        // Each component is flags, glyph index, two arguments and an optional transform, so its
        // length depends on its flags. With flags 0x0021 the arguments are words and more follows:
        // the next component is 8 bytes on, at 18 after 10.
        at += 4 + ((flags & ARGS_ARE_WORDS) ? 4 : 2);
        if (flags & HAVE_SCALE) {
            at += 2;
        } else if (flags & HAVE_XY_SCALE) {
            at += 4;
        } else if (flags & HAVE_TWO_BY_TWO) {
            at += 8;
        }
    } while ((flags & MORE_COMPONENTS) && at + 4 <= glyph.size());
}

// Sums big-endian 32-bit words modulo 2^32, a short tail being filled with zero bytes: 00 00 00 01
// 02 gives 1 + 0x02000000 = 0x02000001.
std::uint32_t checksum(std::string_view t) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < t.size(); i += 4) {
        std::uint32_t word = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            word = (word << 8) | (i + k < t.size() ? std::uint8_t(t[i + k]) : 0);
        }
        sum += word;
    }
    return sum;
}

}  // namespace

TrueTypeSubset subset_truetype(const std::string& font, const std::set<std::uint16_t>& wanted) {
    const Tables t(font);
    const auto head = t.need("head");
    const auto hhea = t.need("hhea");
    const auto maxp = t.need("maxp");
    const auto hmtx = t.need("hmtx");
    const auto loca = t.need("loca");
    const auto glyf = t.need("glyf");
    const std::uint32_t glyph_count = u16(maxp, 4);
    const bool long_loca = u16(head, 50) != 0;
    const std::uint32_t metrics = u16(hhea, 34);
    const double per_em = u16(head, 18);
    // Later steps rely on these being nonzero: metrics - 1 would wrap around, and the scale
    // divides by per_em.
    if (glyph_count == 0 || metrics == 0 || per_em == 0) {
        throw std::runtime_error("font without glyphs");
    }

    // A glyph's bytes run from its own loca entry to the next one, so equal entries mean an empty
    // glyph. Short entries hold half the offset, hence the doubling. Reversed or overlong ranges
    // also come back empty.
    auto glyph_data = [&](std::uint32_t g) -> std::string_view {
        if (g >= glyph_count) {
            return {};
        }
        const std::uint32_t a = long_loca ? u32(loca, 4 * std::size_t(g)) : 2 * u16(loca, 2 * g);
        const std::uint32_t b =
            long_loca ? u32(loca, 4 * std::size_t(g) + 4) : 2 * u16(loca, 2 * std::size_t(g) + 2);
        if (b < a || b > glyf.size()) {
            return {};
        }
        return glyf.substr(a, b - a);
    };

    // The glyphs asked for, .notdef, and every component they are built from.
    std::set<std::uint16_t> used;
    std::vector<std::uint16_t> todo(wanted.begin(), wanted.end());
    // Glyph 0 is always included, and being the lowest in the ordered set it keeps number 0.
    todo.push_back(0);
    while (!todo.empty()) {
        const std::uint16_t g = todo.back();
        todo.pop_back();
        // A glyph already in the set is not expanded again, which ends the walk even if composites
        // refer to each other in a circle. Requested ids beyond the font are dropped and get no
        // entry in the map.
        if (g >= glyph_count || !used.insert(g).second) {
            continue;
        }
        const std::string_view data = glyph_data(g);
        for_each_component(data, [&](std::size_t at) {
            todo.push_back(static_cast<std::uint16_t>(u16(data, at)));
        });
    }

    TrueTypeSubset out;
    std::uint16_t next = 0;
    // Numbers follow the original order: if 5 and 9 are wanted and 9 uses 3, then 0, 3, 5, 9
    // become 0, 1, 2, 3.
    for (const std::uint16_t g : used) {
        out.glyph[g] = next++;
    }
    const std::uint32_t n = next;

    std::string new_glyf;
    std::string new_loca;
    std::string new_hmtx;
    for (const auto& [old_id, new_id] : out.glyph) {
        add32(new_loca, static_cast<std::uint32_t>(new_glyf.size()));
        std::string g(glyph_data(old_id));
        // The indices are patched while the walk is still reading g; this works because put16
        // changes neither its length nor its flags. A component outside the font points to glyph
        // 0.
        for_each_component(g, [&](std::size_t at) {
            const auto it = out.glyph.find(static_cast<std::uint16_t>(u16(g, at)));
            put16(g, at, it == out.glyph.end() ? 0 : it->second);
        });
        new_glyf += g;
        while (new_glyf.size() % 4) {
            new_glyf.push_back('\0');
        }
        // Glyphs from metrics onwards share the last advance and store only a side bearing. With
        // metrics 3, glyph 5 takes its advance at byte 8 and its bearing at 12 + 2 * 2 = 16.
        const std::uint32_t m = std::min<std::uint32_t>(old_id, metrics - 1);
        const std::uint32_t advance = u16(hmtx, 4 * std::size_t(m));
        const std::uint32_t lsb =
            old_id < metrics
                ? u16(hmtx, 4 * std::size_t(old_id) + 2)
                : u16(hmtx, 4 * std::size_t(metrics) + 2 * std::size_t(old_id - metrics));
        add16(new_hmtx, advance);
        add16(new_hmtx, lsb);
    }
    // One entry more than there are glyphs, so that the last glyph has an end.
    add32(new_loca, static_cast<std::uint32_t>(new_glyf.size()));

    std::string new_head(head);
    put16(new_head, 8, 0);  // checkSumAdjustment, left at 0
    put16(new_head, 10, 0);
    put16(new_head, 50, 1);  // long loca offsets
    std::string new_hhea(hhea);
    // Each glyph in the subset was given a full advance and bearing pair, so the metric count
    // equals the glyph count.
    put16(new_hhea, 34, n);
    std::string new_maxp(maxp);
    put16(new_maxp, 4, n);

    std::vector<std::pair<std::string, std::string>> tables = {
        {"glyf", std::move(new_glyf)}, {"head", std::move(new_head)},
        {"hhea", std::move(new_hhea)}, {"hmtx", std::move(new_hmtx)},
        {"loca", std::move(new_loca)}, {"maxp", std::move(new_maxp)}};
    // Glyph instructions are copied unchanged and may depend on these tables, so they go along
    // whole when the font has them.
    for (const char* hinting : {"cvt ", "fpgm", "prep"}) {
        if (const auto h = t.find(hinting)) {
            tables.emplace_back(hinting, std::string(*h));
        }
    }
    // Directory records must be in tag order, since readers may search them by halving.
    std::sort(tables.begin(), tables.end());

    const auto count = static_cast<std::uint32_t>(tables.size());
    std::uint32_t power = 1;
    std::uint32_t log2 = 0;
    // The largest power of two within count, for the directory's search fields: 6 tables give
    // power 4 and log2 2, written as 64, 2 and 32.
    while (power * 2 <= count) {
        power *= 2;
        ++log2;
    }
    std::string& file = out.file;
    add32(file, 0x00010000);
    add16(file, count);
    add16(file, power * 16);
    add16(file, log2);
    add16(file, count * 16 - power * 16);
    std::size_t offset = 12 + 16 * std::size_t(count);
    for (const auto& [tag, data] : tables) {
        file += tag;
        add32(file, checksum(data));
        add32(file, static_cast<std::uint32_t>(offset));
        add32(file, static_cast<std::uint32_t>(data.size()));
        // The record holds the unpadded length, but the offset advances by the padded one,
        // matching the zero bytes added when the data is written below.
        offset += (data.size() + 3) / 4 * 4;
    }
    for (const auto& [tag, data] : tables) {
        file += data;
        while (file.size() % 4) {
            file.push_back('\0');
        }
    }

    // Converts font units to 1/1000 em: at 2048 units per em, 1024 becomes 500. The box is that of
    // the whole original font, not narrowed to the subset.
    const double k = 1000.0 / per_em;
    out.x_min = s16(head, 36) * k;
    out.y_min = s16(head, 38) * k;
    out.x_max = s16(head, 40) * k;
    out.y_max = s16(head, 42) * k;
    out.ascent = s16(hhea, 4) * k;
    out.descent = s16(hhea, 6) * k;
    return out;
}

}  // namespace hangrix::reports::layout::detail
