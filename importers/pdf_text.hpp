#pragma once
// The text of a PDF as the importers read it: per page, the printed lines from top to bottom,
// joined by line feeds, with the words of a line separated by single spaces. A page without
// text is empty.
//
// The PDF is read by the helper program hangrix-pdftext in a process of its own, with limits on
// CPU time, memory and output, so a hostile or broken file can only fail its own preview. The
// same helper reads .xls workbooks (see spreadsheet.hpp).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace hangrix::importers {

using PdfPages = std::vector<std::string>;

inline constexpr const char* PDFTEXT_PROGRAM = "hangrix-pdftext";

struct PdfTextLimits {
    std::chrono::seconds cpu_time{30};
    std::uint64_t memory_bytes = std::uint64_t{1} << 30;
    std::size_t max_output_bytes = std::size_t{64} << 20;
    // Wall-clock bound for a helper that waits instead of computing.
    std::chrono::seconds wall_time{90};
};

// Runs `program_dir`/hangrix-pdftext on the file (no shell, an empty environment, only the
// three standard streams open) and returns its pages. Throws ParseError when the helper cannot
// be started, fails on the file, is stopped by a limit or writes something unreadable.
// Thread-safe: each call has its own process and pipes.
PdfPages read_pdf_pages(const std::filesystem::path& pdf_path,
                        const std::filesystem::path& program_dir, const PdfTextLimits& limits = {});

// Runs the helper with `args` under the same rules and limits and returns what it wrote;
// `document` names what it reads ("PDF", "workbook") in the error messages.
std::string run_reader_helper(const std::filesystem::path& program_dir,
                              std::vector<std::string> args, const PdfTextLimits& limits,
                              std::string_view document);

// The helper's output format: a header line, then per page its byte length on a line of its own
// followed by the text, then an end line (so a cut-off output is noticed).
std::string encode_pdf_page(std::string_view page_text);
inline constexpr std::string_view PDFTEXT_HEADER = "HANGRIX-PDFTEXT 1\n";
inline constexpr std::string_view PDFTEXT_END = "END\n";
// Throws ParseError on anything but a complete, well-formed output.
PdfPages decode_pdf_pages(std::string_view output);

}  // namespace hangrix::importers
