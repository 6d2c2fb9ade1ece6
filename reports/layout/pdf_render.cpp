#include <hpdf.h>

#include <array>
#include <cstdio>
#include <memory>

#include "reports/layout/document.hpp"
#include "reports/layout/fallback_font.hpp"

namespace hangrix::reports::layout {
namespace {

// libharu reports errors through a C callback; exceptions must not cross the C frames, so the
// first error is kept here and raised once control is back in C++.
struct ErrorState {
    HPDF_STATUS error = 0;
    HPDF_STATUS detail = 0;
};

extern "C" void keep_error(HPDF_STATUS error, HPDF_STATUS detail, void* user) {
    auto* state = static_cast<ErrorState*>(user);
    if (state->error == 0) {
        state->error = error;
        state->detail = detail;
    }
}

struct DocDeleter {
    void operator()(HPDF_Doc d) const { HPDF_Free(d); }
};
using DocHandle = std::unique_ptr<std::remove_pointer_t<HPDF_Doc>, DocDeleter>;

class Renderer {
  public:
    Renderer() : doc_(HPDF_New(keep_error, &errors_)) {
        if (!doc_) {
            throw RenderError("cannot create a PDF document");
        }
        HPDF_SetCompressionMode(doc_.get(), HPDF_COMP_ALL);
        HPDF_SetInfoAttr(doc_.get(), HPDF_INFO_CREATOR, "Hangrix");
        check();
    }

    std::string render(const LaidOutDocument& laid) {
        for (const auto& page : laid.pages) {
            draw_page(page, laid.page_width, laid.page_height);
        }
        if (HPDF_SaveToStream(doc_.get()) != HPDF_OK) {
            check();
        }
        std::string bytes(HPDF_GetStreamSize(doc_.get()), '\0');
        HPDF_UINT32 size = static_cast<HPDF_UINT32>(bytes.size());
        HPDF_ResetStream(doc_.get());
        HPDF_ReadFromStream(doc_.get(), reinterpret_cast<HPDF_BYTE*>(bytes.data()), &size);
        bytes.resize(size);
        check();
        return bytes;
    }

  private:
    ErrorState errors_;
    DocHandle doc_;
    std::array<HPDF_Font, 5> fonts_{};
    bool utf_encodings_ = false;

    void check() const {
        if (errors_.error != 0) {
            char text[96];
            std::snprintf(text, sizeof text, "PDF library error 0x%04X (detail %u)",
                          static_cast<unsigned>(errors_.error),
                          static_cast<unsigned>(errors_.detail));
            throw RenderError(text);
        }
    }

    HPDF_Font font(Face face) {
        auto& f = fonts_[static_cast<std::size_t>(face)];
        if (f) {
            return f;
        }
        switch (face) {
            case Face::Helvetica:
                f = HPDF_GetFont(doc_.get(), "Helvetica", "WinAnsiEncoding");
                break;
            case Face::HelveticaBold:
                f = HPDF_GetFont(doc_.get(), "Helvetica-Bold", "WinAnsiEncoding");
                break;
            case Face::ZapfDingbats:
                f = HPDF_GetFont(doc_.get(), "ZapfDingbats", nullptr);
                break;
            case Face::Fallback:
            case Face::FallbackBold: {
                // Embedded only here, when a document first needs it.
                const auto* fb = detail::fallback_font(face == Face::FallbackBold);
                if (!fb) {
                    throw RenderError("no fallback font for characters outside the standard fonts");
                }
                if (!utf_encodings_) {
                    HPDF_UseUTFEncodings(doc_.get());
                    utf_encodings_ = true;
                }
                const char* name =
                    HPDF_LoadTTFontFromFile(doc_.get(), fb->path.string().c_str(), HPDF_TRUE);
                check();
                f = HPDF_GetFont(doc_.get(), name, "UTF-8");
                break;
            }
        }
        check();
        return f;
    }

    void draw_page(const LaidOutPage& laid, double width, double height) {
        HPDF_Page page = HPDF_AddPage(doc_.get());
        check();
        HPDF_Page_SetWidth(page, static_cast<HPDF_REAL>(width));
        HPDF_Page_SetHeight(page, static_cast<HPDF_REAL>(height));

        // Colour, line and font state is tracked so that each change is written once.
        std::optional<Color> fill;
        std::optional<Color> stroke;
        double line_width = -1;
        int cap = -1;
        HPDF_Font current_font = nullptr;
        double current_size = -1;
        bool in_text = false;
        bool in_path = false;

        auto set_fill = [&](Color c) {
            if (fill != c) {
                HPDF_Page_SetRGBFill(page, HPDF_REAL(c.r), HPDF_REAL(c.g), HPDF_REAL(c.b));
                fill = c;
            }
        };
        auto end_path = [&] {
            if (in_path) {
                HPDF_Page_Stroke(page);
                in_path = false;
            }
        };
        auto end_text = [&] {
            if (in_text) {
                HPDF_Page_EndText(page);
                in_text = false;
            }
        };

        for (const auto& op : laid.ops) {
            if (const auto* r = std::get_if<FillRect>(&op)) {
                end_path();
                end_text();
                set_fill(r->color);
                HPDF_Page_Rectangle(page, HPDF_REAL(r->x), HPDF_REAL(r->y), HPDF_REAL(r->width),
                                    HPDF_REAL(r->height));
                HPDF_Page_Fill(page);
            } else if (const auto* l = std::get_if<StrokeLine>(&op)) {
                end_text();
                const int want_cap = l->square_cap ? HPDF_PROJECTING_SCUARE_END : HPDF_BUTT_END;
                if (in_path && (stroke != l->color || line_width != l->width || cap != want_cap)) {
                    end_path();
                }
                if (!in_path) {
                    if (stroke != l->color) {
                        HPDF_Page_SetRGBStroke(page, HPDF_REAL(l->color.r), HPDF_REAL(l->color.g),
                                               HPDF_REAL(l->color.b));
                        stroke = l->color;
                    }
                    if (line_width != l->width) {
                        HPDF_Page_SetLineWidth(page, HPDF_REAL(l->width));
                        line_width = l->width;
                    }
                    if (cap != want_cap) {
                        HPDF_Page_SetLineCap(page, static_cast<HPDF_LineCap>(want_cap));
                        cap = want_cap;
                    }
                    in_path = true;
                }
                // Consecutive lines of one pen share a single path.
                HPDF_Page_MoveTo(page, HPDF_REAL(l->x1), HPDF_REAL(l->y1));
                HPDF_Page_LineTo(page, HPDF_REAL(l->x2), HPDF_REAL(l->y2));
            } else if (const auto* t = std::get_if<TextOp>(&op)) {
                end_path();
                if (!in_text) {
                    HPDF_Page_BeginText(page);
                    in_text = true;
                }
                set_fill(t->color);
                double x = t->x;
                for (const auto& run : text_runs(t->text, t->font)) {
                    HPDF_Font f = font(run.face);
                    if (f != current_font || current_size != t->size) {
                        HPDF_Page_SetFontAndSize(page, f, HPDF_REAL(t->size));
                        current_font = f;
                        current_size = t->size;
                    }
                    HPDF_Page_TextOut(page, HPDF_REAL(x), HPDF_REAL(t->y), run.bytes.c_str());
                    x += run.width * t->size / 1000.0;
                }
            }
        }
        end_path();
        end_text();
        check();
    }
};

}  // namespace

std::string render_pdf(const LaidOutDocument& doc) {
    return Renderer().render(doc);
}

}  // namespace hangrix::reports::layout
