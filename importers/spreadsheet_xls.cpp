// The .xls reader: the first worksheet of a BIFF workbook through freexl.
#include <freexl.h>

#include <memory>

#include "importers/error.hpp"
#include "importers/spreadsheet.hpp"
#include "importers/spreadsheet_grid.hpp"

namespace hangrix::importers {

namespace {

// Reads the first worksheet of an .xls file through freexl and returns it as CSV. The handle is
// opened, checked for sheets and for a password, and pointed at sheet 0 before the size and cells
// are asked for, because those calls work on the selected sheet. Non-empty cells are gathered as
// text, counted against the CSV limit, and laid out by the shared grid code. Once opening has
// succeeded, a smart pointer closes the handle on return or exception.
struct XlsCloser {
    void operator()(const void* handle) const { freexl_close(handle); }
};

}  // namespace

std::string xls_file_to_csv(const std::filesystem::path& path, const SpreadsheetLimits& limits) {
    const void* raw = nullptr;
    int rc = freexl_open(path.c_str(), &raw);
    if (rc != FREEXL_OK || !raw) {
        // Not closed: on some damaged files the reader has freed the handle itself already.
        throw ParseError("The file is not a readable Excel workbook");
    }
    std::unique_ptr<const void, XlsCloser> handle(raw);
    unsigned int sheets = 0;
    if (freexl_get_info(raw, FREEXL_BIFF_SHEET_COUNT, &sheets) != FREEXL_OK || sheets == 0) {
        throw ParseError("The workbook has no sheets");
    }
    unsigned int password = 0;
    if (freexl_get_info(raw, FREEXL_BIFF_PASSWORD, &password) == FREEXL_OK &&
        password == FREEXL_BIFF_OBFUSCATED) {
        throw ParseError("The workbook is password-protected");
    }
    if (freexl_select_active_worksheet(raw, 0) != FREEXL_OK) {
        throw ParseError("Cannot read the workbook's first sheet");
    }
    unsigned int rows = 0;
    unsigned short cols = 0;
    if (freexl_worksheet_dimensions(raw, &rows, &cols) != FREEXL_OK) {
        throw ParseError("Cannot read the workbook's first sheet");
    }
    // Widened first, since the product of the two counts could wrap in 32 bits. The test precedes
    // the loop, which asks for each position of the rectangle, blank ones too.
    if (static_cast<std::uint64_t>(rows) * cols > limits.max_cells) {
        throw ParseError("The sheet is too large to import (more than " +
                         std::to_string(limits.max_cells) + " cells)");
    }
    std::vector<Cell> cells;
    TextBudget budget{limits.max_csv_bytes};
    for (unsigned int r = 0; r < rows; ++r) {
        for (unsigned short c = 0; c < cols; ++c) {
            FreeXL_CellValue cell;
            if (freexl_get_cell_value(raw, r, c, &cell) != FREEXL_OK) {
                throw ParseError("Cannot read a cell of the workbook");
            }
            std::string text;
            switch (cell.type) {
                case FREEXL_CELL_INT:
                    text = std::to_string(cell.value.int_value);
                    break;
                case FREEXL_CELL_DOUBLE:
                    text = number_text(cell.value.double_value);
                    break;
                case FREEXL_CELL_TEXT:
                case FREEXL_CELL_SST_TEXT:
                case FREEXL_CELL_DATE:
                case FREEXL_CELL_TIME:
                    text = cell.value.text_value ? cell.value.text_value : "";
                    break;
                case FREEXL_CELL_DATETIME: {
                    std::string_view v = cell.value.text_value ? cell.value.text_value : "";
                    // A time of midnight is taken as a plain date: 2024-03-05 00:00:00 loses its
                    // last 9 characters and becomes 2024-03-05.
                    text = v.ends_with(" 00:00:00") ? std::string(v.substr(0, v.size() - 9))
                                                    : std::string(v);
                    break;
                }
                default:
                    // Blank cells and types not listed leave the text empty, so the cell is
                    // skipped below and its place in the grid stays empty.
                    break;
            }
            if (!text.empty()) {
                budget.take(text.size());
                // freexl counts rows and columns from 0, Cell from 1.
                cells.push_back(Cell{r + 1u, c + 1u, std::move(text)});
            }
        }
    }
    return write_grid(cells, limits.max_cells);
}

}  // namespace hangrix::importers
