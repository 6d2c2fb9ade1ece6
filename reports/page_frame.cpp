// The landscape page and its banner and footer.
#include "reports/frame.hpp"

namespace hangrix::reports {

layout::PageGeometry landscape_page() {
    return layout::PageGeometry{11 * INCH,  8.5 * INCH,  0.4 * INCH, 0.4 * INCH,
                                0.9 * INCH, 0.55 * INCH, 6};
}

void _header_footer(layout::Canvas& c, const layout::PageInfo& doc, const std::string& title,
                    const ReportAircraft& aircraft, const std::string& generated) {
    const double w = doc.width;
    const double h = doc.height;
    c.fill_rect(0, h - 0.75 * INCH, w, 0.75 * INCH, NAVY);
    c.fill_rect(0, h - 0.78 * INCH, w, 0.03 * INCH, ACCENT);
    c.draw_string(0.4 * INCH, h - 0.48 * INCH, "HANGRIX", Font::HelveticaBold, 14, WHITE);
    c.draw_string(0.4 * INCH, h - 0.64 * INCH, fit_width(title, Font::Helvetica, 9, w - 0.8 * INCH),
                  Font::Helvetica, 9, LIGHT_BLUE);
    // The aircraft's texts at the right end of the banner, each within a third of the page.
    const double room = w / 3;
    c.draw_right_string(w - 0.4 * INCH, h - 0.44 * INCH,
                        fit_width(aircraft.tail_number, Font::HelveticaBold, 12, room),
                        Font::HelveticaBold, 12, WHITE);
    const std::string year = aircraft.year ? std::to_string(*aircraft.year) : "";
    c.draw_right_string(w - 0.4 * INCH, h - 0.60 * INCH,
                        fit_width(join_present({year, aircraft.make, aircraft.model}, " "),
                                  Font::Helvetica, 8, room),
                        Font::Helvetica, 8, LIGHT_BLUE);
    c.fill_rect(0, 0, w, 0.4 * INCH, LGRAY);
    c.fill_rect(0, 0.40 * INCH, w, 0.01 * INCH, MGRAY);
    c.draw_string(0.4 * INCH, 0.14 * INCH,
                  "Generated: " + generated + "  |  Hangrix Maintenance Tracking", Font::Helvetica,
                  7, DGRAY);
    c.draw_right_string(w - 0.4 * INCH, 0.14 * INCH, "Page " + std::to_string(doc.number),
                        Font::Helvetica, 7, DGRAY);
}

void draw_footer_note(layout::Canvas& c, const layout::PageInfo& doc, const std::string& footer) {
    if (!footer.empty())
        c.draw_centred_string(doc.width / 2, 0.05 * INCH, footer, Font::Helvetica, 5, DGRAY);
}

void frame_pages(layout::Document& doc, std::string title, const ReportAircraft& aircraft,
                 std::string generated, std::string footer) {
    doc.on_page = [title = std::move(title), aircraft, stamp = std::move(generated),
                   footer = std::move(footer)](layout::Canvas& c, const layout::PageInfo& page) {
        _header_footer(c, page, title, aircraft, stamp);
        draw_footer_note(c, page, footer);
    };
}

}  // namespace hangrix::reports
