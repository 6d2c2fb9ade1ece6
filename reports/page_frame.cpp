// The landscape page and its banner and footer.
#include "reports/frame.hpp"

namespace hangrix::reports {

// The banner and footer below use fixed depths, 0.78 inch from the top and 0.41 inch from the
// bottom, so changes to this geometry must be checked against them.
layout::PageGeometry landscape_page() {
    return layout::PageGeometry{11 * INCH,  8.5 * INCH,  0.4 * INCH, 0.4 * INCH,
                                0.9 * INCH, 0.55 * INCH, 6};
}

// Heights are measured from the bottom edge, so the banner is placed by subtracting from h. Each
// band is filled before its texts are drawn, or it would cover them.
void _header_footer(layout::Canvas& c, const layout::PageInfo& doc, const std::string& title,
                    const ReportAircraft& aircraft, const std::string& generated,
                    const FooterText& extra) {
    const double w = doc.width;
    const double h = doc.height;
    c.fill_rect(0, h - 0.75 * INCH, w, 0.75 * INCH, NAVY);
    c.fill_rect(0, h - 0.78 * INCH, w, 0.03 * INCH, ACCENT);
    c.draw_string(0.4 * INCH, h - 0.48 * INCH, "HANGRIX", Font::HelveticaBold, 14, WHITE);
    // The aircraft's texts at the right end of the banner, each within a third of the page.
    const double room = w / 3;
    const std::string tail = fit_width(aircraft.tail_number, Font::HelveticaBold, 12, room);
    c.draw_right_string(w - 0.4 * INCH, h - 0.44 * INCH, tail, Font::HelveticaBold, 12, WHITE);
    const std::string year = aircraft.year ? std::to_string(*aircraft.year) : "";
    const std::string model = fit_width(join_present({year, aircraft.make, aircraft.model}, " "),
                                        Font::Helvetica, 8, room);
    c.draw_right_string(w - 0.4 * INCH, h - 0.60 * INCH, model, Font::Helvetica, 8, LIGHT_BLUE);
    // The title keeps left of the model line: smaller when it is long, and on two lines when
    // even that is not enough.
    const double model_w = layout::text_width(model, Font::Helvetica, 8);
    // Takes off both 0.4 inch side margins and, only when there is a model line, its width plus a
    // gap of 12.
    const double title_room = w - 0.8 * INCH - (model_w > 0 ? model_w + 12 : 0);
    constexpr double LEAST = 7;
    const double full = layout::text_width(title, Font::Helvetica, 9);
    if (full <= title_room) {
        c.draw_string(0.4 * INCH, h - 0.64 * INCH, title, Font::Helvetica, 9, LIGHT_BLUE);
    } else if (full * LEAST / 9 <= title_room) {
        // Text width grows in proportion to size, so this fills the room exactly, and the test
        // above keeps it from falling below LEAST. A title 400 wide at size 9 in a room of 350
        // gets 9 * 350 / 400 = 7.875; in a room of 250 it would need less than 7 and is wrapped
        // instead.
        const double size = 9 * title_room / full;
        c.draw_string(0.4 * INCH, h - 0.64 * INCH, title, Font::Helvetica, size, LIGHT_BLUE);
    } else {
        // A title of blanks alone wraps to no lines, hence the check before taking the first.
        // Everything after the first line is joined and fitted into one, so the title never takes
        // a third line and stays inside the banner.
        auto lines = layout::wrap_text(title, Font::Helvetica, LEAST, title_room);
        const std::string first = lines.empty() ? "" : lines[0];
        std::string rest;
        for (std::size_t i = 1; i < lines.size(); ++i) {
            rest += (i > 1 ? " " : "") + lines[i];
        }
        c.draw_string(0.4 * INCH, h - 0.60 * INCH, first, Font::Helvetica, LEAST, LIGHT_BLUE);
        c.draw_string(0.4 * INCH, h - 0.71 * INCH,
                      fit_width(rest, Font::Helvetica, LEAST, title_room), Font::Helvetica, LEAST,
                      LIGHT_BLUE);
    }
    c.fill_rect(0, 0, w, 0.4 * INCH, LGRAY);
    c.fill_rect(0, 0.40 * INCH, w, 0.01 * INCH, MGRAY);
    c.draw_string(0.4 * INCH, 0.14 * INCH,
                  "Generated: " + generated + "  |  Hangrix Maintenance Tracking", Font::Helvetica,
                  7, DGRAY);
    c.draw_right_string(w - 0.4 * INCH, 0.14 * INCH,
                        "Page " + std::to_string(doc.number) + " of " + std::to_string(doc.total),
                        Font::Helvetica, 7, DGRAY);
    // The callback is optional and runs once per page drawn, so its text can vary with the page
    // number; an empty result draws nothing. The line sits above the generated stamp, within the
    // footer band.
    if (extra) {
        if (const std::string more = extra(PageNumber{doc.number, doc.total}); !more.empty()) {
            c.draw_centred_string(w / 2, 0.27 * INCH,
                                  fit_width(more, Font::Helvetica, 6.5, w - 0.8 * INCH),
                                  Font::Helvetica, 6.5, DGRAY);
        }
    }
}

void draw_footer_note(layout::Canvas& c, const layout::PageInfo& doc, const std::string& footer) {
    if (!footer.empty())
        c.draw_centred_string(doc.width / 2, 0.05 * INCH, footer, Font::Helvetica, 5, DGRAY);
}

void frame_pages(layout::Document& doc, std::string title, const ReportAircraft& aircraft,
                 std::string generated, std::string footer, FooterText footer_text) {
    // The callback is stored in the document and can run after this function returns, so it owns
    // copies of all it needs, including the aircraft, which arrives by reference. Assigning it
    // replaces any page callback set before.
    doc.on_page = [title = std::move(title), aircraft, stamp = std::move(generated),
                   footer = std::move(footer), footer_text = std::move(footer_text)](
                      layout::Canvas& c, const layout::PageInfo& page) {
        // The frame must come first: its footer band is filled over the strip where the note is
        // drawn.
        _header_footer(c, page, title, aircraft, stamp, footer_text);
        draw_footer_note(c, page, footer);
    };
}

}  // namespace hangrix::reports
