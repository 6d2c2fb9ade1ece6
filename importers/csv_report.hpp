#pragma once
// JSSI/CAMP maintenance item exports as CSV (spreadsheets are converted to the same CSV text
// first, see spreadsheet.hpp).
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "importers/parsed_task.hpp"

namespace hangrix::importers {

// An empty header and one record per data row with an item code or a description. The bytes
// are read as UTF-8, ill-formed sequences becoming U+FFFD; no content makes it fail.
ParsedReport parse_csv_report(std::string_view bytes);
// Reads the stream whole.
ParsedReport parse_csv_report(std::istream& in);
// Throws ParseError when the file cannot be read.
ParsedReport parse_csv_report_file(const std::filesystem::path& path);

// Rows of CSV text as the reports' tooling reads them: comma separator, double-quote quoting
// with doubled quotes, nothing else; the given lines carry no line ends, so a quoted cell that
// spans lines is joined without them.
std::vector<std::vector<std::string>> read_csv_rows(const std::vector<std::string_view>& lines);

}  // namespace hangrix::importers
