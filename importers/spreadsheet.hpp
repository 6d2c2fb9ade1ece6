#pragma once
// Spreadsheet exports (.xlsx, and .xls in the old binary format) turned into the CSV text that
// parse_csv_report reads: the active sheet, one line per row from the first row to the last used
// one, each across the used columns from the first; formula cells give their stored results;
// numbers as decimal text (100, 12.5); date cells as YYYY-MM-DD, or YYYY-MM-DD HH:MM:SS when they
// carry a time of day.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace hangrix::importers {

struct SpreadsheetLimits {
    // Refuse any part of a workbook that inflates past this, and sheets larger than this grid.
    std::uint64_t max_part_bytes = std::uint64_t{256} << 20;
    std::uint64_t max_cells = 1'000'000;
};

// Reads the workbook by its content: a zip archive as Office Open XML (in this process), a
// compound document as a BIFF (.xls) workbook (in the helper program found in `program_dir`,
// as the .xls reader is not safe on damaged files). Throws ParseError for anything else, a
// damaged or password-protected workbook, or one past the limits. Thread-safe.
std::string spreadsheet_to_csv(std::string_view bytes, const std::filesystem::path& program_dir,
                               const SpreadsheetLimits& limits = {});

std::string xlsx_to_csv(std::string_view bytes, const SpreadsheetLimits& limits = {});

// The first worksheet of a .xls workbook (the reader cannot tell which one was active); its
// formula cells come out empty, as the reader gives no formula results. Runs the helper.
std::string xls_to_csv(std::string_view bytes, const std::filesystem::path& program_dir,
                       const SpreadsheetLimits& limits = {});

// The same in this process: the helper's side only.
std::string xls_file_to_csv(const std::filesystem::path& path,
                            const SpreadsheetLimits& limits = {});

// Rows as CSV: comma separator, double quotes around cells that hold a comma, a quote or a line
// break (quotes doubled inside), CR LF after every row.
std::string write_csv(const std::vector<std::vector<std::string>>& rows);

}  // namespace hangrix::importers
