#pragma once
// A flowing document: blocks (paragraphs, tables, spacers, rules, page breaks) poured in order
// into one text frame per page, with a callback that decorates each page. `layout()` computes
// every position without touching a PDF library; `to_pdf()` draws that result. Measures are in
// points, coordinates from the lower-left page corner as in PDF.
//
// Thread-safety: a Document is a plain value; distinct documents may be laid out and drawn on
// different threads at once.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "reports/layout/color.hpp"
#include "reports/layout/font.hpp"

namespace hangrix::reports::layout {

inline constexpr double INCH = 72.0;

enum class Align { Left, Centre, Right };
enum class VAlign { Top, Middle, Bottom };

struct ParagraphStyle {
    Font font = Font::Helvetica;
    double size = 10;
    Color color{};
    double leading = 12;
    Align align = Align::Left;
    double space_before = 0;
    double space_after = 0;
    // Moves the paragraph to the next page when the start of the following block would not
    // fit beneath it (keeps headings with their tables).
    bool keep_with_next = false;
    // A figure that prints smaller rather than break at its separators.
    bool whole_words = false;
};

// Text is printed literally; runs of white space print as one space and white space at the
// ends is dropped.
struct Paragraph {
    std::string text;
    ParagraphStyle style;
};

struct Spacer {
    double height = 0;
};

struct HorizontalRule {
    double thickness = 1;
    Color color{};
    double space_before = 0;
    double space_after = 0;
    double width_fraction = 1.0;  // of the frame's width
};

struct PageBreak {};

struct Table;
struct Block;

// From here on, a page that begins because the content before it ran over (not after a page
// break) starts with `table` (a continuation header), and 'gap' points of space under it. An
// empty header ends the running one.
struct RunningHeader {
    std::shared_ptr<const Table> table;
    double gap = 0;
};

// One table cell: a stack of blocks (paragraphs or nested tables), or nothing at all.
struct Cell {
    std::vector<Block> content;

    Cell() = default;
    Cell(Paragraph p);  // NOLINT(google-explicit-constructor): cells read best as plain values
    Cell(Table t);      // NOLINT(google-explicit-constructor)
    explicit Cell(std::vector<Block> blocks);
};

// Cells addressed as in a spreadsheet range, inclusive; negative indices count from the end
// (-1 is the last column or row).
struct CellRange {
    int col0 = 0;
    int row0 = 0;
    int col1 = -1;
    int row1 = -1;

    static CellRange all() { return {}; }
    static CellRange row(int r) { return {0, r, -1, r}; }
    static CellRange rows(int r0, int r1) { return {0, r0, -1, r1}; }
    static CellRange col(int c) { return {c, 0, c, -1}; }
    static CellRange cell(int c, int r) { return {c, r, c, r}; }
};

enum class LineKind {
    Grid,    // every cell edge inside and around the range
    Box,     // the outline of the range
    Above,   // the top edge of each row of the range
    Below,   // the bottom edge of each row of the range
    Before,  // the left edge of each column of the range
    After,   // the right edge of each column of the range
};

struct Padding {
    double left = 6;
    double right = 6;
    double top = 3;
    double bottom = 3;
};

struct Table {
    std::vector<double> col_widths;
    std::vector<std::vector<Cell>> rows;
    std::vector<std::optional<double>> row_heights;  // fixed height per row; absent = natural
    std::vector<double> min_row_heights;             // lower bound per row; absent = 0
    int repeat_rows = 0;  // leading rows printed again at the top of each continued page
    // The whole table on one page when it fits a page (a block of labels and their values).
    bool keep_together = false;
    // Moves the table to the next page when the start of the following block would not fit
    // beneath it; spacers in between count with that block.
    bool keep_with_next = false;
    Align align = Align::Centre;  // placement between the page margins (or in its cell)
    Padding padding;              // for every cell unless a padding command says otherwise
    VAlign valign = VAlign::Bottom;

    Table& add_row(std::vector<Cell> cells);
    Table& background(CellRange range, Color color);
    // Colours cycled over the rows of the range, by row number.
    Table& row_backgrounds(CellRange range, std::vector<Color> colors);
    Table& pad(CellRange range, Padding p);
    Table& pad_left(CellRange range, double v);
    Table& pad_right(CellRange range, double v);
    Table& pad_top(CellRange range, double v);
    Table& pad_bottom(CellRange range, double v);
    Table& align_v(CellRange range, VAlign v);
    Table& line(LineKind kind, CellRange range, double width, Color color);
    Table& span(CellRange range);

    double width() const;

    // Style commands, applied in the order given (a later one wins where they overlap).
    struct Fill {
        CellRange range;
        std::vector<Color> colors;  // one for a plain background, several to cycle by row
    };
    struct PadCommand {
        CellRange range;
        int sides;  // bit mask: 1 left, 2 right, 4 top, 8 bottom
        double value;
    };
    struct VAlignCommand {
        CellRange range;
        VAlign valign;
    };
    struct Line {
        LineKind kind;
        CellRange range;
        double width;
        Color color;
    };
    std::vector<Fill> fills;
    std::vector<PadCommand> pads;
    std::vector<VAlignCommand> valigns;
    std::vector<Line> lines;  // drawn in this order, after backgrounds and contents
    std::vector<CellRange> spans;
};

// A long table given in pieces, so that only one piece is ever held: piece k is a table of its
// own with the header rows (`repeat_rows`) and the next body rows. It prints as one table: the
// header at its start and at the top of each page it runs onto.
struct TablePieces {
    std::size_t count = 0;
    std::function<Table(std::size_t piece)> piece;
};

struct Block {
    std::variant<Paragraph, Table, Spacer, HorizontalRule, PageBreak, RunningHeader, TablePieces>
        item;

    Block(Paragraph p) : item(std::move(p)) {}      // NOLINT(google-explicit-constructor)
    Block(Table t) : item(std::move(t)) {}          // NOLINT(google-explicit-constructor)
    Block(Spacer s) : item(s) {}                    // NOLINT(google-explicit-constructor)
    Block(HorizontalRule r) : item(r) {}            // NOLINT(google-explicit-constructor)
    Block(PageBreak b) : item(b) {}                 // NOLINT(google-explicit-constructor)
    Block(RunningHeader h) : item(std::move(h)) {}  // NOLINT(google-explicit-constructor)
    Block(TablePieces t) : item(std::move(t)) {}    // NOLINT(google-explicit-constructor)
};

// ---- Laid-out result: what each page draws, in drawing order -----------------------------

struct FillRect {
    double x, y, width, height;
    Color color;
};
struct StrokeLine {
    double x1, y1, x2, y2;
    double width;
    Color color;
    bool square_cap = true;  // table rules overlap at the corners; plain rules end flush
};
// Text with its left end at x and its baseline at y.
struct TextOp {
    double x, y;
    std::string text;
    Font font;
    double size;
    Color color;
    double width;  // measured width, points
};
using DrawOp = std::variant<FillRect, StrokeLine, TextOp>;

struct LaidOutPage {
    std::vector<DrawOp> ops;
};

// One piece of a table row as placed on a page.
struct RowSlice {
    int row;     // row index in the table
    double top;  // y of the row's top edge
    double height;
    bool repeated = false;   // a header row printed again on a continued page
    bool continued = false;  // a row split across pages: this is not its first piece
};

// Where a top-level block (or one page's piece of it) landed.
struct Placement {
    std::size_t block;  // index in the story
    int page;           // 1-based
    double x, top, width, height;
    std::vector<RowSlice> rows;  // tables only
};

struct LaidOutDocument {
    double page_width = 0;
    double page_height = 0;
    std::vector<LaidOutPage> pages;
    std::vector<Placement> placements;

    std::vector<const TextOp*> texts(int page) const;  // 1-based page
    // The first text op, on any page, whose text equals `text`; nullptr when none does.
    const TextOp* find_text(std::string_view text, int* page = nullptr) const;
};

struct PageInfo {
    double width;
    double height;
    int number;  // 1-based
    int total;   // pages in the document
};

// What a page callback draws on. Texts drawn here keep their spaces as given.
class Canvas {
  public:
    explicit Canvas(std::vector<DrawOp>& ops) : ops_(&ops) {}

    void fill_rect(double x, double y, double width, double height, Color color);
    void line(double x1, double y1, double x2, double y2, double width, Color color);
    void draw_string(double x, double y, std::string_view text, Font font, double size,
                     Color color);
    void draw_right_string(double x, double y, std::string_view text, Font font, double size,
                           Color color);
    void draw_centred_string(double x, double y, std::string_view text, Font font, double size,
                             Color color);

  private:
    std::vector<DrawOp>* ops_;
};

using PageCallback = std::function<void(Canvas&, const PageInfo&)>;

struct PageGeometry {
    double width = 8.5 * INCH;
    double height = 11 * INCH;
    double left = INCH;
    double right = INCH;
    double top = INCH;
    double bottom = INCH;
    double frame_padding = 6;  // kept clear inside the margins on every side
};

class RenderError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct Document {
    PageGeometry page;
    std::vector<Block> story;
    // Called for every page once the page count is known; what it draws lies beneath the
    // page's content.
    PageCallback on_page;

    Document& add(Block b) {
        story.push_back(std::move(b));
        return *this;
    }

    LaidOutDocument layout() const;
    // The finished PDF file. A document with tables in pieces is laid out twice (once to count
    // its pages) and written page by page, holding one page's drawing at a time; the others in
    // one pass. Throws RenderError when a font cannot be embedded.
    std::string to_pdf() const;
};

// The height of the blocks stacked on one page of the given frame width, as if the page had no
// end (page breaks take no room).
double stacked_height(const std::vector<Block>& blocks, double frame_width);

// Draws a laid-out document as a PDF file (standard fonts not embedded, streams compressed).
std::string render_pdf(const LaidOutDocument& doc);

// Lines of text as a paragraph of the given style breaks them within `width`: white space
// collapsed, words kept whole where they fit, a word wider than the line broken after its "/"
// and "-" (numbers and identifiers), and only a piece wider than the line without them broken
// between characters. A word up to `overflow` points wider than the line is kept whole on a line
// of its own (table cells let it reach into their padding).
std::vector<std::string> wrap_text(std::string_view text, Font font, double size, double width,
                                   double overflow = 0);

// The size, at most `size` and at least `min_size`, at which no word of the text has to be
// broken (other than after its "/" and "-", unless `whole_words`) within `width`. Paragraphs
// print at this size.
double fitting_size(std::string_view text, Font font, double size, double width, double min_size,
                    bool whole_words = false);

}  // namespace hangrix::reports::layout
