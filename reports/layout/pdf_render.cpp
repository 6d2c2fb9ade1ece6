// The PDF file itself: pages with compressed content streams, the standard fonts by name, and
// the fallback faces embedded as subsets (CID-keyed TrueType with a map back to Unicode, so
// that text extracts as it was given).
#include <zlib.h>

#include <array>
#include <charconv>
#include <map>
#include <optional>
#include <set>

#include "base/text.hpp"
#include "reports/layout/document.hpp"
#include "reports/layout/fallback_font.hpp"
#include "reports/layout/placed.hpp"
#include "reports/layout/truetype_subset.hpp"

namespace hangrix::reports::layout {
namespace {

// A number as PDF writes it: at most three decimals, no trailing zeros.
void number(std::string& out, double v) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3);
    std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
    // Zeros are trimmed only behind a decimal point, so the zeros of a whole number such as 100
    // cannot be eaten.
    if (s.find('.') != std::string_view::npos) {
        while (s.back() == '0') {
            s.remove_suffix(1);
        }
        if (s.back() == '.') {
            s.remove_suffix(1);
        }
    }
    // A tiny negative value such as -0.0001 rounds to -0.000 and is trimmed to -0, so the sign is
    // dropped here.
    if (s == "-0") {
        s = "0";
    }
    out += s;
}

// Each value is followed by a space, so an operator or a further number can be appended directly.
// Callers that want no space before a closing bracket write their last value with number().
void numbers(std::string& out, std::initializer_list<double> vs) {
    for (double v : vs) {
        number(out, v);
        out.push_back(' ');
    }
}

std::string deflate(std::string_view data) {
    // compressBound gives the worst-case size, so the buffer cannot be too small for compress2.
    // The variable size goes in as the capacity and comes back as the bytes really written, which
    // is why the string is cut to it afterwards.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                  reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK) {
        throw RenderError("cannot compress a PDF stream");
    }
    out.resize(size);
    return out;
}

// A string of single-byte codes, as a literal.
void literal(std::string& out, std::string_view bytes) {
    out.push_back('(');
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        // Parentheses and the backslash have a meaning inside a PDF literal, so a(b is written as
        // (a\(b).
        if (ch == '(' || ch == ')' || ch == '\\') {
            out.push_back('\\');
            out.push_back(ch);
        } else if (c < 0x20) {
            char buf[8];
            // The octal escape has a fixed three digits, so a digit that follows in the text is
            // not read as part of it: a line feed becomes \012.
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out.push_back(ch);
        }
    }
    out.push_back(')');
}

// Writes exactly four digits from the low 16 bits, highest digit first, so 0x41 gives 0041. Higher
// bits are dropped, which is why utf16_hex splits large code points before calling it.
void hex4(std::string& out, std::uint32_t v) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    for (int shift = 12; shift >= 0; shift -= 4) {
        out.push_back(HEX[(v >> shift) & 0xF]);
    }
}

// A text as UTF-16BE hex digits.
void utf16_hex(std::string& out, std::uint32_t cp) {
    // Code points beyond 16 bits become a surrogate pair. For 0x1F600 the remainder v is 0xF600;
    // its upper bits give D83D and its low ten bits DE00.
    if (cp >= 0x10000) {
        const std::uint32_t v = cp - 0x10000;
        hex4(out, 0xD800 + (v >> 10));
        hex4(out, 0xDC00 + (v & 0x3FF));
    } else {
        hex4(out, cp);
    }
}

// Null means the face has no font program to embed. glyphs() then writes single-byte codes, and
// write_font() reaches its null check only for faces it does not name as standard ones.
const detail::FallbackFont* embedded_font(Face face) {
    switch (face) {
        case Face::Fallback:
            return detail::fallback_font(detail::Embedded::Regular);
        case Face::FallbackBold:
            return detail::fallback_font(detail::Embedded::Bold);
        case Face::Cjk:
            return detail::fallback_font(detail::Embedded::Cjk);
        case Face::Hangul:
            return detail::fallback_font(detail::Embedded::Hangul);
        default:
            return nullptr;
    }
}

// What a document draws of an embedded face: its glyphs (by their number in the whole font,
// which is also their CID) and the character each stands for.
struct FaceUse {
    bool used = false;
    // The ascending order of the set matters to write_font(): it makes the subset's tag
    // repeatable, lets neighbouring widths be grouped, and puts the highest glyph last.
    std::set<std::uint16_t> glyphs;
    std::map<std::uint16_t, std::uint32_t> unicode;
};

}  // namespace

namespace detail {

// Builds the file front to back. The constructor reserves numbers for the shared objects, page()
// writes each page and records the faces it draws, and finish() writes the fonts, the shared
// objects and the cross-reference table. Objects may refer to numbers whose bodies come later, but
// bodies must not nest: each begin() needs its end() before the next begin().
class PdfWriter {
  public:
    PdfWriter() {
        // The bytes above 127 in the second header line mark the file as binary for tools that
        // would otherwise treat it as text.
        out_ = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
        // These four take the numbers 1 to 4, so pages can point at the page tree and the
        // resources long before finish() writes them.
        catalog_ = reserve();
        pages_ = reserve();
        resources_ = reserve();
        info_ = reserve();
    }

    void page(const LaidOutPage& laid, double width, double height) {
        const int contents = reserve();
        const int page = reserve();
        kids_.push_back(page);
        // The content stream is a whole object of its own, so it has to be written before the page
        // object is opened.
        stream(contents, "", content(laid));
        begin(page);
        out_ += "<< /Type /Page /Parent ";
        ref(pages_);
        out_ += " /MediaBox [0 0 ";
        numbers(out_, {width});
        number(out_, height);
        out_ += "] /Resources ";
        ref(resources_);
        out_ += " /Contents ";
        ref(contents);
        out_ += " >>\n";
        end();
        // The file grows in pieces: one buffer doubling to the size of a long document would
        // hold up to three times its size while it moves.
        if (out_.size() > PIECE) {
            // The size is added before the buffer is moved away, so offsets recorded later still
            // count from the start of the file. The clear() brings the moved-from string back to a
            // known empty state.
            written_ += out_.size();
            done_.push_back(std::move(out_));
            out_.clear();
        }
    }

    // Callable only on an rvalue because it uses the writer up: the buffers are moved out or
    // freed, so nothing may be added afterwards.
    std::string finish() && {
        // Fonts come after all pages, since only then is the set of drawn glyphs complete. An
        // entry left at 0 means the face is unused; object numbers start at 1, so 0 cannot be a
        // real one.
        std::array<int, FACE_COUNT> font_objects{};
        for (std::size_t f = 0; f < FACE_COUNT; ++f) {
            if (faces_[f].used) {
                font_objects[f] = write_font(static_cast<Face>(f));
            }
        }
        begin(resources_);
        out_ += "<< /ProcSet [/PDF /Text] /Font <<";
        for (std::size_t f = 0; f < FACE_COUNT; ++f) {
            if (font_objects[f]) {
                // The name is F plus the face's index, and content() builds the same name for its
                // Tf operator, so the two must change together.
                out_ += " /F" + std::to_string(f) + " ";
                ref(font_objects[f]);
            }
        }
        out_ += " >> >>\n";
        end();
        begin(pages_);
        out_ += "<< /Type /Pages /Kids [";
        for (std::size_t i = 0; i < kids_.size(); ++i) {
            if (i) {
                out_ += ' ';
            }
            ref(kids_[i]);
        }
        out_ += "] /Count " + std::to_string(kids_.size()) + " >>\n";
        end();
        begin(catalog_);
        out_ += "<< /Type /Catalog /Pages ";
        ref(pages_);
        out_ += " >>\n";
        end();
        begin(info_);
        out_ += "<< /Creator (Hangrix) /Producer (Hangrix) >>\n";
        end();

        // This position has to be taken before the table is appended, because startxref must point
        // at the word xref itself.
        const std::size_t xref = written_ + out_.size();
        out_ += "xref\n0 " + std::to_string(offsets_.size() + 1) + "\n0000000000 65535 f \n";
        for (const std::size_t at : offsets_) {
            char line[24];
            // A cross-reference entry must be exactly 20 bytes: ten digits of offset, five of
            // generation, the letter, the separators, and the space and newline at the end.
            // Readers find entries by multiplication, so the trailing space cannot go.
            std::snprintf(line, sizeof line, "%010zu 00000 n \n", at);
            out_ += line;
        }
        // Size is one more than the number of objects because the table also holds the free entry
        // 0.
        out_ += "trailer\n<< /Size " + std::to_string(offsets_.size() + 1) + " /Root ";
        ref(catalog_);
        out_ += " /Info ";
        ref(info_);
        out_ += " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
        if (done_.empty()) {
            return std::move(out_);
        }
        // One buffer of the final size, each piece freed once it is copied.
        std::string file;
        file.reserve(written_ + out_.size());
        for (auto& piece : done_) {
            file += piece;
            // Swapping with a temporary releases the piece's memory at once, whereas clear() could
            // keep its capacity.
            std::string().swap(piece);
        }
        file += out_;
        return file;
    }

  private:
    // A threshold in bytes (1 MiB), not a limit: it is tested only after a complete page, so a
    // piece may be larger.
    static constexpr std::size_t PIECE = 1 << 20;
    std::string out_;
    std::vector<std::string> done_;  // the file before out_
    std::size_t written_ = 0;        // bytes in done_
    // The offset of object n is at index n - 1 and stays 0 until begin(n) is called, so every
    // reserved number must also be written.
    std::vector<std::size_t> offsets_;
    int catalog_, pages_, resources_, info_;
    std::vector<int> kids_;
    std::array<FaceUse, FACE_COUNT> faces_;

    // Hands out the next object number without writing anything, which is why it may be called
    // while another object is open.
    int reserve() {
        offsets_.push_back(0);
        return static_cast<int>(offsets_.size());
    }
    void begin(int n) {
        offsets_[std::size_t(n - 1)] = written_ + out_.size();
        out_ += std::to_string(n) + " 0 obj\n";
    }
    void end() { out_ += "endobj\n"; }
    void ref(int n) { out_ += std::to_string(n) + " 0 R"; }
    void stream(int n, std::string_view entries, std::string_view data) {
        // The data is compressed before the dictionary is written, because Length has to state the
        // packed size. Extra entries are pasted in as they are and must bring their own leading
        // space.
        const std::string packed = deflate(data);
        begin(n);
        out_ += "<< /Length " + std::to_string(packed.size()) + " /Filter /FlateDecode";
        out_ += entries;
        out_ += " >>\nstream\n";
        out_ += packed;
        out_ += "\nendstream\n";
        end();
    }

    // The page's drawing operations; colour, pen and font state is written only when it changes.
    std::string content(const LaidOutPage& laid) {
        std::string c;
        // The state starts out unknown for each page, since a content stream does not inherit it
        // from the previous page. The empty optionals and the -1 values match no real setting, so
        // the first use writes it.
        std::optional<Color> fill;
        std::optional<Color> stroke;
        double line_width = -1;
        int cap = -1;
        int current_face = -1;
        double current_size = -1;
        // A text object and an open path are never active together: each kind of operation closes
        // the other's before it begins.
        bool in_text = false;
        bool in_path = false;

        auto colour = [&](Color col, const char* op) {
            numbers(c, {col.r, col.g, col.b});
            c += op;
            c += '\n';
        };
        auto end_path = [&] {
            if (in_path) {
                c += "S\n";
                in_path = false;
            }
        };
        auto end_text = [&] {
            if (in_text) {
                c += "ET\n";
                in_text = false;
            }
        };
        auto set_fill = [&](Color col) {
            if (fill != col) {
                colour(col, "rg");
                fill = col;
            }
        };

        for (const auto& op : laid.ops) {
            if (const auto* r = std::get_if<FillRect>(&op)) {
                end_path();
                end_text();
                set_fill(r->color);
                numbers(c, {r->x, r->y, r->width, r->height});
                c += "re f\n";
            } else if (const auto* l = std::get_if<StrokeLine>(&op)) {
                end_text();
                const int want_cap = l->square_cap ? 2 : 0;
                // One S strokes the whole path with a single pen, and PDF allows no state changes
                // while a path is being built. A different pen therefore strokes the old path
                // first; with the same pen the path just grows.
                if (in_path && (stroke != l->color || line_width != l->width || cap != want_cap)) {
                    end_path();
                }
                if (!in_path) {
                    if (stroke != l->color) {
                        colour(l->color, "RG");
                        stroke = l->color;
                    }
                    if (line_width != l->width) {
                        numbers(c, {l->width});
                        c += "w\n";
                        line_width = l->width;
                    }
                    if (cap != want_cap) {
                        c += std::to_string(want_cap) + " J\n";
                        cap = want_cap;
                    }
                    in_path = true;
                }
                // Consecutive lines of one pen share a single path.
                numbers(c, {l->x1, l->y1});
                c += "m ";
                numbers(c, {l->x2, l->y2});
                c += "l\n";
            } else if (const auto* t = std::get_if<TextOp>(&op)) {
                end_path();
                if (!in_text) {
                    c += "BT\n";
                    in_text = true;
                }
                set_fill(t->color);
                double x = t->x;
                for (const auto& run : text_runs(t->text, t->font)) {
                    const int face = static_cast<int>(run.face);
                    // Font and size outlive the ET operator, so text that resumes after a
                    // rectangle in the same font needs no new Tf.
                    if (face != current_face || current_size != t->size) {
                        c += "/F" + std::to_string(face) + " ";
                        numbers(c, {t->size});
                        c += "Tf\n";
                        current_face = face;
                        current_size = t->size;
                    }
                    // Tm sets an absolute position, so each run is placed from x and not from
                    // where the reader's own widths left the previous one.
                    c += "1 0 0 1 ";
                    numbers(c, {x, t->y});
                    c += "Tm ";
                    glyphs(c, run);
                    c += " Tj\n";
                    // Widths are in thousandths of the font size: a run 500 wide at size 12 moves
                    // x by 6.
                    x += run.width * t->size / 1000.0;
                }
            }
        }
        // Without the final S the last group of lines would be defined but not painted.
        end_path();
        end_text();
        return c;
    }

    // A run's string: single-byte codes for the standard fonts, two-byte glyph numbers for an
    // embedded face.
    void glyphs(std::string& c, const Run& run) {
        auto& use = faces_[static_cast<std::size_t>(run.face)];
        use.used = true;
        const auto* font = embedded_font(run.face);
        if (!font) {
            literal(c, run.bytes);
            return;
        }
        c.push_back('<');
        std::size_t i = 0;
        while (i < run.bytes.size()) {
            // Decoding moves i past the character, and the loop relies on that as its only step.
            const std::uint32_t cp = base::next_code_point(run.bytes, i);
            const std::uint16_t g = font->metrics.glyph(cp);
            use.glyphs.insert(g);
            use.unicode.emplace(g, cp);
            hex4(c, g);
        }
        c.push_back('>');
    }

    int write_font(Face face) {
        const int font = reserve();
        begin(font);
        switch (face) {
            case Face::Helvetica:
            case Face::HelveticaBold:
                out_ += std::string("<< /Type /Font /Subtype /Type1 /BaseFont /") +
                        (face == Face::Helvetica ? "Helvetica" : "Helvetica-Bold") +
                        " /Encoding /WinAnsiEncoding >>\n";
                end();
                return font;
            case Face::ZapfDingbats:
                // No Encoding is given here, unlike for Helvetica, so the codes select glyphs
                // through the font's built-in encoding.
                out_ += "<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >>\n";
                end();
                return font;
            default:
                break;
        }
        const auto& use = faces_[static_cast<std::size_t>(face)];
        const auto* fb = embedded_font(face);
        if (!fb) {
            throw RenderError("no fallback font for characters outside the standard fonts");
        }
        detail::TrueTypeSubset subset;
        try {
            // A failure to subset is rethrown as RenderError with the font's name, so callers meet
            // the same type as for the other errors raised here.
            subset = detail::subset_truetype(fb->metrics.data(), use.glyphs);
        } catch (const std::runtime_error& e) {
            throw RenderError(std::string("cannot embed ") + fb->name + ": " + e.what());
        }
        // The subset's tag follows from its glyphs, so that equal documents are equal bytes.
        std::uint32_t hash = 2166136261u;
        for (const auto g : use.glyphs) {
            hash = (hash ^ g) * 16777619u;
        }
        std::string name;
        // PDF expects six capital letters and a plus sign before a subset's name. The letters are
        // the base-26 digits of the hash, lowest first, so a hash of 27 would give BBAAAA.
        for (int k = 0; k < 6; ++k) {
            name.push_back(static_cast<char>('A' + hash % 26));
            hash /= 26;
        }
        name += "+" + fb->name;

        // Only numbers are taken here while the Type0 font object is still open; the bodies follow
        // once end() has closed it.
        const int cid_font = reserve();
        const int descriptor = reserve();
        const int file = reserve();
        const int to_unicode = reserve();
        const int cid_to_gid = reserve();
        out_ += "<< /Type /Font /Subtype /Type0 /BaseFont /" + name +
                " /Encoding /Identity-H /DescendantFonts [";
        ref(cid_font);
        out_ += "] /ToUnicode ";
        ref(to_unicode);
        out_ += " >>\n";
        end();

        begin(cid_font);
        out_ += "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /" + name +
                " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
                " /FontDescriptor ";
        ref(descriptor);
        out_ += " /CIDToGIDMap ";
        ref(cid_to_gid);
        out_ += " /DW 1000 /W [";
        // Widths are grouped by runs of consecutive glyph numbers. Glyphs 5, 6 and 9 come out as 5
        // [w5 w6] 9 [w9], each w being that glyph's advance.
        std::optional<std::uint16_t> last;
        for (const auto g : use.glyphs) {
            if (!last || g != *last + 1) {
                if (last) {
                    out_ += "] ";
                }
                out_ += std::to_string(g) + " [";
            } else {
                out_ += ' ';
            }
            number(out_, fb->metrics.advance(g));
            last = g;
        }
        if (last) {
            out_ += ']';
        }
        out_ += "] >>\n";
        end();

        begin(descriptor);
        out_ += "<< /Type /FontDescriptor /FontName /" + name + " /Flags 32 /FontBBox [";
        numbers(out_, {subset.x_min, subset.y_min, subset.x_max});
        number(out_, subset.y_max);
        out_ += "] /ItalicAngle 0 /Ascent ";
        number(out_, subset.ascent);
        out_ += " /Descent ";
        number(out_, subset.descent);
        out_ += " /CapHeight ";
        number(out_, subset.ascent * 0.9);
        out_ += " /StemV 80 /FontFile2 ";
        ref(file);
        out_ += " >>\n";
        end();

        // Length1 is the size of the font program before compression, while stream() writes the
        // packed size as Length.
        stream(file, " /Length1 " + std::to_string(subset.file.size()), subset.file);

        // CID (the glyph's number in the whole font) to its number in the subset.
        std::string map;
        const std::uint16_t top = use.glyphs.empty() ? 0 : *use.glyphs.rbegin();
        map.reserve(2 * (std::size_t(top) + 1));
        // The map needs two bytes, high byte first, for every CID up to the highest one drawn,
        // gaps included. If glyph 5 became number 2 in the subset, bytes 10 and 11 are 00 02. The
        // counter is wider than 16 bits so that the loop still ends when top is 65535.
        for (std::uint32_t cid = 0; cid <= top; ++cid) {
            const auto it = subset.glyph.find(static_cast<std::uint16_t>(cid));
            // CIDs that the document does not draw map to glyph 0, even if the subset holds an
            // outline for them.
            const std::uint32_t g =
                it != subset.glyph.end() && use.glyphs.count(cid) ? it->second : 0;
            map.push_back(static_cast<char>(g >> 8));
            map.push_back(static_cast<char>(g & 0xFF));
        }
        stream(cid_to_gid, "", map);

        std::string cmap =
            "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
            "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
            "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
            "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
        std::vector<std::pair<std::uint16_t, std::uint32_t>> pairs(use.unicode.begin(),
                                                                   use.unicode.end());
        // A bfchar block may hold at most 100 entries, so 250 pairs are written as blocks of 100,
        // 100 and 50.
        for (std::size_t i = 0; i < pairs.size(); i += 100) {
            const std::size_t n = std::min<std::size_t>(100, pairs.size() - i);
            cmap += std::to_string(n) + " beginbfchar\n";
            for (std::size_t k = i; k < i + n; ++k) {
                cmap += '<';
                hex4(cmap, pairs[k].first);
                cmap += "> <";
                utf16_hex(cmap, pairs[k].second);
                cmap += ">\n";
            }
            cmap += "endbfchar\n";
        }
        cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
        stream(to_unicode, "", cmap);
        return font;
    }
};

PdfStream::PdfStream() : writer_(std::make_unique<PdfWriter>()) {}
// Defined here, where PdfWriter is a complete type, because the unique_ptr needs that to delete
// it.
PdfStream::~PdfStream() = default;

void PdfStream::page(const LaidOutPage& page, double width, double height) {
    writer_->page(page, width, height);
}

// Spends the writer, so neither page() nor finish() may be called on this stream again.
std::string PdfStream::finish() {
    return std::move(*writer_).finish();
}

}  // namespace detail

// Feeds the pages in document order, all with the same size; the fonts are settled only in
// finish(), so an embedding error surfaces after every page has been laid down.
std::string render_pdf(const LaidOutDocument& doc) {
    detail::PdfStream pdf;
    for (const auto& page : doc.pages) {
        pdf.page(page, doc.page_width, doc.page_height);
    }
    return pdf.finish();
}

}  // namespace hangrix::reports::layout
