// hangrix-pdftext [--] FILE: prints the text lines of every page of one PDF for the service,
// which runs it in a process of its own with CPU, memory and output limits.
// hangrix-pdftext --xls [--max-cells N] [--] FILE: prints the first sheet of an .xls workbook
// as CSV, under the same limits.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "importers/error.hpp"
#include "importers/pdf_text.hpp"
#include "importers/pdf_words.hpp"
#include "importers/spreadsheet.hpp"

namespace {

bool put(std::string_view s) {
    return std::fwrite(s.data(), 1, s.size(), stdout) == s.size();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace hangrix::importers;
    bool xls = false;
    SpreadsheetLimits limits;
    int i = 1;
    for (; i < argc; ++i) {
        if (std::strcmp(argv[i], "--xls") == 0) {
            xls = true;
        } else if (std::strcmp(argv[i], "--max-cells") == 0 && i + 1 < argc) {
            limits.max_cells = std::strtoull(argv[++i], nullptr, 10);
        } else if (std::strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        } else {
            break;
        }
    }
    if (argc != i + 1) {
        std::fputs("usage: hangrix-pdftext [--xls [--max-cells N]] [--] FILE\n", stderr);
        return 1;
    }
    try {
        if (xls) {
            std::string csv = xls_file_to_csv(argv[i], limits);
            return put(csv) && std::fflush(stdout) == 0 ? 0 : 4;
        }
        bool ok = put(PDFTEXT_HEADER);
        for_each_pdf_page(argv[i],
                          [&](const std::string& text) { ok = ok && put(encode_pdf_page(text)); });
        ok = ok && put(PDFTEXT_END) && std::fflush(stdout) == 0;
        return ok ? 0 : 4;
    } catch (const ParseError& e) {
        std::fputs(e.what(), stderr);
        return 2;
    } catch (const std::bad_alloc&) {
        return 3;
    } catch (const std::exception& e) {
        std::fputs(e.what(), stderr);
        return 2;
    }
}
