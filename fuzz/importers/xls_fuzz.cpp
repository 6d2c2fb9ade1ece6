// .xls workbooks read in this process, as the helper does. The .xls reader itself is known to
// fail on damaged files (which is why the service runs it in the helper); this target finds
// such files and faults in our code around the reader.
#include <unistd.h>

#include <fstream>
#include <string>

#include "fuzz/importers/fuzz_input.hpp"
#include "importers/error.hpp"
#include "importers/spreadsheet.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace hangrix;
    static const std::string path = "/tmp/hangrix-fuzz-xls-" + std::to_string(::getpid());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    importers::SpreadsheetLimits limits;
    limits.max_cells = 100'000;
    limits.max_csv_bytes = 1 << 20;
    try {
        importers::xls_file_to_csv(path, limits);
    } catch (const importers::ParseError&) {
    }
    return 0;
}
