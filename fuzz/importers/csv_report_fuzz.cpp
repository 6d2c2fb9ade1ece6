// Maintenance item CSV exports.
#include "fuzz/importers/fuzz_input.hpp"
#include "importers/csv_report.hpp"
#include "importers/error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace hangrix;
    // ParseError is the accepted refusal of bad input; any other exception escapes and ends the
    // run as a finding.
    try {
        importers::parse_csv_report(fuzz::bytes_of(data, size), importers::CsvLimits{1000});
    } catch (const importers::ParseError&) {
    }
    return 0;
}
