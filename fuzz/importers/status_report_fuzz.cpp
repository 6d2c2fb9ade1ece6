// Status report text lines: the parser and the tail number never fail on text.
#include "fuzz/importers/fuzz_input.hpp"
#include "importers/error.hpp"
#include "importers/status_report.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace hangrix;
    importers::PdfPages pages = fuzz::pages_of(fuzz::bytes_of(data, size));
    try {
        importers::parse_status_report(pages);
        importers::extract_tail_number(pages);
    } catch (const importers::ParseError&) {
    }
    return 0;
}
