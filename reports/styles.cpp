// The paragraph styles of the writers; the palette itself is in frame.hpp.
#include "reports/frame.hpp"

namespace hangrix::reports {

// Sets no spacing and no keep_with_next; callers change those on the copy they get back.
ParagraphStyle style(Font font, double size, Color color, double leading, Align align) {
    ParagraphStyle s;
    s.font = font;
    s.size = size;
    s.color = color;
    s.leading = leading;
    s.align = align;
    return s;
}

// The heading stays with the table below it, so it is not stranded at the foot of a page. The cell
// styles share size and leading, so a change of colour or weight leaves the line height alone.
Styles _styles() {
    Styles s;
    s.h2 = style(Font::HelveticaBold, 10, NAVY, 12);
    s.h2.space_before = 10;
    s.h2.space_after = 4;
    s.h2.keep_with_next = true;
    s.cell = style(Font::Helvetica, 7.5, BLACK, 10);
    s.cellb = style(Font::HelveticaBold, 7.5, BLACK, 10);
    s.ovd = style(Font::HelveticaBold, 7.5, RED, 10);
    s.warn = style(Font::HelveticaBold, 7.5, AMBER, 10);
    s.center = style(Font::Helvetica, 7.5, BLACK, 10, Align::Centre);
    return s;
}

}  // namespace hangrix::reports
