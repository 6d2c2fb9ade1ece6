// .xlsx workbooks, as archives (xlsx_archive) or as their XML parts stored in an archive made
// for the input (xlsx_parts, see fuzz_input.hpp), through to the CSV import.
#include "fuzz/importers/fuzz_input.hpp"
#include "importers/csv_report.hpp"
#include "importers/error.hpp"
#include "importers/spreadsheet.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace hangrix;
    // Limits a fuzzer's few-KB inputs cannot reach slowly.
    importers::SpreadsheetLimits limits;
    limits.max_sheet_bytes = limits.max_shared_strings_bytes = limits.max_part_bytes = 4 << 20;
    limits.max_cells = 100'000;
    limits.max_csv_bytes = 1 << 20;
    std::string_view input = fuzz::bytes_of(data, size);
#if defined(HANGRIX_FUZZ_XLSX_PARTS)
    std::string book = fuzz::xlsx_from_parts(input);
    input = book;
#endif
    try {
        std::string csv = importers::xlsx_to_csv(input, limits);
        importers::parse_csv_report(csv, importers::CsvLimits{1000});
    } catch (const importers::ParseError&) {
    }
    return 0;
}
