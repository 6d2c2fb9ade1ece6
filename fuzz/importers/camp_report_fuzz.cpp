// CAMP report text lines: detection and the parser never fail on text.
#include "fuzz/importers/fuzz_input.hpp"
#include "importers/camp_report.hpp"
#include "importers/error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace hangrix;
    importers::PdfPages pages = fuzz::pages_of(fuzz::bytes_of(data, size));
    try {
        importers::detect_camp_report(pages);
        importers::parse_camp_report(pages);
    } catch (const importers::ParseError&) {
    }
    return 0;
}
