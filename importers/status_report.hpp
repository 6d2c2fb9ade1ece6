#pragma once
// Status report PDFs in the default import layout ("traxxall"): numbered section headings, a
// task line per item ("<task no> <description> RE ..."), then its category, Hrs and Ldg lines.
#include <filesystem>
#include <optional>
#include <string>

#include "importers/parsed_task.hpp"
#include "importers/pdf_text.hpp"

namespace hangrix::importers {

// The header (serial_number, report_date, total_hours, total_landings, from the first airframe
// line) and one record per task line. Never fails on text.
ParsedReport parse_status_report(const PdfPages& pages);

// Reads the PDF through the helper in `program_dir`; throws ParseError when it cannot be read.
ParsedReport parse_status_report(const std::filesystem::path& pdf_path,
                                 const std::filesystem::path& program_dir);

// The registration ("N" and a digit first) that begins the title line "N123AB STATUS REPORT"
// of the first page, or none.
std::optional<std::string> extract_tail_number(const PdfPages& pages);

// As above, reading the PDF through the helper; any failure gives none.
std::optional<std::string> extract_tail_number(const std::filesystem::path& pdf_path,
                                               const std::filesystem::path& program_dir);

}  // namespace hangrix::importers
