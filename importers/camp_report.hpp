#pragma once
// CAMP Systems status report PDFs: "ATA nn - TITLE" chapter headings, a task header line per
// item ("<item> <description> <Service|Component|Package|AD> ATA:nn"), description lines, then
// PN/MOS, SN/HRS and AFL/ENC data lines.
#include <filesystem>

#include "importers/parsed_task.hpp"
#include "importers/pdf_text.hpp"

namespace hangrix::importers {

// The header (serial_number, tail_number, report_date, total_hours, total_landings,
// engN_serial) and one record per task header with a description. Never fails on text.
ParsedReport parse_camp_report(const PdfPages& pages);

// Reads the PDF through the helper in `program_dir`; throws ParseError when it cannot be read.
ParsedReport parse_camp_report(const std::filesystem::path& pdf_path,
                               const std::filesystem::path& program_dir);

// Whether the first two pages look like a CAMP report. Never fails.
bool detect_camp_report(const PdfPages& pages);
bool detect_camp_report(const std::filesystem::path& pdf_path,
                        const std::filesystem::path& program_dir);

}  // namespace hangrix::importers
