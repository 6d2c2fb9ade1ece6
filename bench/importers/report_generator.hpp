#pragma once
// Synthetic reports of a given size for the importer benchmarks.
#include <filesystem>
#include <string>

namespace hangrix::bench {

// A status report in the default layout: per page a title, the airframe line, a section heading
// and ten tasks with their category, Hrs and Ldg lines, each line set in table columns.
void write_status_report_pdf(const std::filesystem::path& path, int pages);

// A CAMP report: per page the page header, column headings, a chapter heading and nine items
// with a description line and MOS, HRS and AFL lines.
void write_camp_report_pdf(const std::filesystem::path& path, int pages);

// A maintenance items export with the columns the CSV importer reads.
std::string maintenance_items_csv(int rows);

// The same rows as an .xlsx workbook (shared strings, numbers, date-formatted cells).
std::string maintenance_items_xlsx(int rows);

}  // namespace hangrix::bench
