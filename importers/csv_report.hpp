#pragma once
// JSSI/CAMP maintenance item exports as CSV (spreadsheets are converted to the same CSV text
// first, see spreadsheet.hpp).
#include <cstddef>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "importers/parsed_task.hpp"

namespace hangrix::importers {

struct CsvLimits {
    // Each record costs the service about 3 KB while the preview is built and answered, so this
    // bounds one import to well under 200 MB; one aircraft's maintenance items number in the
    // thousands.
    std::size_t max_items = 20'000;
};

// An empty header and one record per data row with an item code or a description. The bytes
// are read as UTF-8, ill-formed sequences becoming U+FFFD; rows are read one at a time, with no
// copy of well-formed text. Throws ParseError only for more records than `limits` allow.
// Thread-safe.
ParsedReport parse_csv_report(std::string_view bytes, const CsvLimits& limits = {});
// Reads the stream whole.
ParsedReport parse_csv_report(std::istream& in);
// Throws ParseError when the file cannot be read.
ParsedReport parse_csv_report_file(const std::filesystem::path& path);

// Rows of CSV text as the reports' tooling reads them: comma separator, double-quote quoting
// with doubled quotes, nothing else; the given lines carry no line ends, so a quoted cell that
// spans lines is joined without them.
std::vector<std::vector<std::string>> read_csv_rows(const std::vector<std::string_view>& lines);

}  // namespace hangrix::importers
