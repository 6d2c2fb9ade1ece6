#pragma once
// Spreadsheet exports (.xlsx, and .xls in the old binary format) turned into the CSV text that
// parse_csv_report reads: the active sheet, one line per row from the first row to the last used
// one, each across the used columns from the first; formula cells give their stored results;
// numbers as decimal text (100, 12.5); date cells as YYYY-MM-DD, or YYYY-MM-DD HH:MM:SS when they
// carry a time of day.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace hangrix::importers {

struct SpreadsheetLimits {
    // Inflated sizes past which a part is refused, whatever the archive claims. A sheet at the
    // cell limit takes about 50 bytes a cell; shared strings cost 16 bytes of markup an item
    // on top of text that must fit the CSV below; the workbook, relationship and style parts
    // of real files stay within a few MiB (styles are capped at 64,000 formats).
    std::uint64_t max_sheet_bytes = std::uint64_t{64} << 20;
    std::uint64_t max_shared_strings_bytes = std::uint64_t{32} << 20;
    std::uint64_t max_part_bytes = std::uint64_t{16} << 20;
    // Sheets larger than this grid are refused.
    std::uint64_t max_cells = 1'000'000;
    // The CSV a workbook may become: as much as a CSV upload may hold.
    std::size_t max_csv_bytes = std::size_t{16} << 20;
};

// Reads the workbook by its content, a zip archive as Office Open XML, a compound document as a
// BIFF (.xls) workbook, in the helper program found in `program_dir` (hangrix-pdftext) with its
// time and memory limits, so a hostile workbook costs this process no more than the CSV it
// becomes. Throws ParseError for anything else, a damaged or password-protected workbook, one
// past the limits, or a helper that fails. Thread-safe.
std::string spreadsheet_to_csv(std::string_view bytes, const std::filesystem::path& program_dir,
                               const SpreadsheetLimits& limits = {});

// The active sheet of an .xlsx workbook, read in this process: the helper's side, and for
// tests. Throws ParseError as above.
std::string xlsx_to_csv(std::string_view bytes, const SpreadsheetLimits& limits = {});

// The first worksheet of a .xls workbook (the reader cannot tell which one was active); its
// formula cells come out empty, as the reader gives no formula results. Runs the helper.
std::string xls_to_csv(std::string_view bytes, const std::filesystem::path& program_dir,
                       const SpreadsheetLimits& limits = {});

// The same in this process: the helper's side only, as the .xls reader is not safe on damaged
// files.
std::string xls_file_to_csv(const std::filesystem::path& path,
                            const SpreadsheetLimits& limits = {});

// The helper's command line for a workbook kind ("--xlsx", "--xls") under `limits`, and the
// limits read back from it; false for an argument it does not know.
std::vector<std::string> workbook_helper_args(std::string_view kind,
                                              const SpreadsheetLimits& limits);
bool read_workbook_limit(std::string_view name, std::string_view value, SpreadsheetLimits& limits);

// Rows as CSV: comma separator, double quotes around cells that hold a comma, a quote or a line
// break (quotes doubled inside), CR LF after every row.
std::string write_csv(const std::vector<std::vector<std::string>>& rows);

}  // namespace hangrix::importers
