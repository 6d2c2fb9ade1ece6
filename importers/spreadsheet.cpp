// Spreadsheet import shared by both formats: the CSV grid, and the workbook helper that runs each
// reader in its own process.
#include "importers/spreadsheet.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>

#include "importers/error.hpp"
#include "importers/pdf_text.hpp"
#include "importers/spreadsheet_grid.hpp"

namespace hangrix::importers {

// Turns workbook bytes into CSV by copying them to a temporary file and running a helper program
// on that copy. The leading bytes choose the format, and both formats then take the same path
// through the helper. The limits cross to the helper as command-line arguments, written and read
// back with the same table so that the two sides agree. Cells read from a sheet end up in the grid
// function here, which places them by row and column and passes the finished rows to the CSV
// writer.
std::string number_text(double v) {
    // Magnitudes below 1e16 fit a long long, so the cast is defined. Infinities fail the size test
    // and NaN fails the equality; -0.0 comes out as 0.
    if (std::trunc(v) == v && std::fabs(v) < 1e16) {
        return std::to_string(static_cast<long long>(v));
    }
    char buf[64];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, ptr) : std::string();
}

std::string write_grid(std::vector<Cell>& cells, std::uint64_t max_cells) {
    if (cells.empty()) {
        return std::string();
    }
    // The sort is stable, so cells with the same row and column keep their reading order and the
    // last one read wins in the grid below.
    std::stable_sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) {
        return a.row != b.row ? a.row < b.row : a.col < b.col;
    });
    std::uint64_t rows = 0, cols = 0;
    for (const Cell& c : cells) {
        rows = std::max(rows, c.row);
        cols = std::max(cols, c.col);
    }
    // Rows and columns count from 1, so the maxima are the grid's size: a lone cell at row 3,
    // column 5 already needs 15 cells. The test comes before the allocation, which one far-off
    // cell could make huge.
    if (rows * cols > max_cells) {
        throw ParseError("The sheet is too large to import (more than " +
                         std::to_string(max_cells) + " cells)");
    }
    std::vector<std::vector<std::string>> grid(rows, std::vector<std::string>(cols));
    for (Cell& c : cells) {
        grid[c.row - 1][c.col - 1] = std::move(c.text);
    }
    return write_csv(grid);
}

std::string write_csv(const std::vector<std::vector<std::string>>& rows) {
    std::string out;
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (c > 0)
                out.push_back(',');
            const std::string& cell = row[c];
            // A row made of one empty cell is written as a pair of quotes, since a bare line break
            // would read as a blank line.
            bool quote = cell.find_first_of(",\"\r\n") != std::string::npos ||
                         (cell.empty() && row.size() == 1);
            if (!quote) {
                out += cell;
                continue;
            }
            out.push_back('"');
            for (char ch : cell) {
                if (ch == '"')
                    out.push_back('"');
                out.push_back(ch);
            }
            out.push_back('"');
        }
        out += "\r\n";
    }
    return out;
}

namespace {

// Removes the file on leaving the scope, by return or by exception. An empty path means that no
// file was created.
struct TempFile {
    std::string path;
    ~TempFile() {
        if (!path.empty())
            ::unlink(path.c_str());
    }
};

// Runs the helper on a private temporary copy of the workbook.
std::string workbook_in_helper(std::string_view bytes, std::string_view kind,
                               const std::filesystem::path& program_dir,
                               const SpreadsheetLimits& limits) {
    TempFile temp;
    std::string pattern = (std::filesystem::temp_directory_path() / "hangrix-book-XXXXXX").string();
    // mkstemp fills in the X characters of the pattern and creates the file, so the path is known
    // only after the call.
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        throw ParseError("Cannot store the workbook for reading");
    }
    temp.path = pattern;
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n <= 0) {
            ::close(fd);
            throw ParseError("Cannot store the workbook for reading");
        }
        written += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, and the helper must not be given a
    // short copy.
    if (::close(fd) != 0) {
        throw ParseError("Cannot store the workbook for reading");
    }
    std::vector<std::string> args = workbook_helper_args(kind, limits);
    args.push_back("--");
    args.push_back(temp.path);
    PdfTextLimits helper_limits;
    helper_limits.max_output_bytes = limits.max_csv_bytes;
    return run_reader_helper(program_dir, std::move(args), helper_limits, "workbook");
}

// One table serves both directions, so a limit added here is both sent and understood.
// max_csv_bytes is handled apart because its type is size_t, which need not match the member
// pointer type.
const std::pair<const char*, std::uint64_t SpreadsheetLimits::*> NUMERIC_LIMITS[] = {
    {"--max-sheet-bytes", &SpreadsheetLimits::max_sheet_bytes},
    {"--max-shared-strings-bytes", &SpreadsheetLimits::max_shared_strings_bytes},
    {"--max-part-bytes", &SpreadsheetLimits::max_part_bytes},
    {"--max-cells", &SpreadsheetLimits::max_cells},
};

}  // namespace

std::vector<std::string> workbook_helper_args(std::string_view kind,
                                              const SpreadsheetLimits& limits) {
    std::vector<std::string> args{std::string(kind)};
    for (const auto& [name, member] : NUMERIC_LIMITS) {
        args.push_back(name);
        args.push_back(std::to_string(limits.*member));
    }
    args.push_back("--max-csv-bytes");
    args.push_back(std::to_string(limits.max_csv_bytes));
    return args;
}

bool read_workbook_limit(std::string_view name, std::string_view value, SpreadsheetLimits& limits) {
    std::uint64_t v = 0;
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
    // The whole value must be a number: 12x, -1, an empty value or one past 64 bits gives false
    // and leaves the limits as they were.
    if (ec != std::errc() || ptr != value.data() + value.size()) {
        return false;
    }
    if (name == "--max-csv-bytes") {
        limits.max_csv_bytes = static_cast<std::size_t>(v);
        return true;
    }
    for (const auto& [known, member] : NUMERIC_LIMITS) {
        if (name == known) {
            limits.*member = v;
            return true;
        }
    }
    return false;
}

std::string xls_to_csv(std::string_view bytes, const std::filesystem::path& program_dir,
                       const SpreadsheetLimits& limits) {
    return workbook_in_helper(bytes, "--xls", program_dir, limits);
}

std::string spreadsheet_to_csv(std::string_view bytes, const std::filesystem::path& program_dir,
                               const SpreadsheetLimits& limits) {
    if (bytes.starts_with(std::string_view("PK\x03\x04", 4))) {
        return workbook_in_helper(bytes, "--xlsx", program_dir, limits);
    }
    if (bytes.starts_with(std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))) {
        return xls_to_csv(bytes, program_dir, limits);
    }
    throw ParseError("The file is not an Excel workbook");
}

}  // namespace hangrix::importers
