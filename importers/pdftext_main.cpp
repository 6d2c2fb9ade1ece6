// hangrix-pdftext [--] FILE: prints the text lines of every page of one PDF for the service,
// which runs it in a process of its own with CPU, memory and output limits.
// hangrix-pdftext --xls|--xlsx [--max-... N]... [--] FILE: prints the sheet of a workbook that
// the service imports (the first of an .xls, the active one of an .xlsx) as CSV, under the same
// limits; the --max options carry the service's SpreadsheetLimits.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <new>
#include <string>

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
    enum class Mode { Pdf, Xls, Xlsx } mode = Mode::Pdf;
    SpreadsheetLimits limits;
    int i = 1;
    for (; i < argc; ++i) {
        if (std::strcmp(argv[i], "--xls") == 0) {
            mode = Mode::Xls;
        } else if (std::strcmp(argv[i], "--xlsx") == 0) {
            mode = Mode::Xlsx;
        } else if (std::strncmp(argv[i], "--max-", 6) == 0 && i + 1 < argc) {
            if (!read_workbook_limit(argv[i], argv[i + 1], limits)) {
                std::fprintf(stderr, "hangrix-pdftext: bad option %s %s\n", argv[i], argv[i + 1]);
                return 1;
            }
            ++i;
        } else if (std::strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        } else {
            break;
        }
    }
    if (argc != i + 1) {
        std::fputs("usage: hangrix-pdftext [--xls|--xlsx [--max-... N]...] [--] FILE\n", stderr);
        return 1;
    }
    try {
        if (mode != Mode::Pdf) {
            std::string csv;
            if (mode == Mode::Xls) {
                csv = xls_file_to_csv(argv[i], limits);
            } else {
                std::ifstream in(argv[i], std::ios::binary);
                if (!in) {
                    throw ParseError("Cannot read the workbook");
                }
                std::string bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
                csv = xlsx_to_csv(bytes, limits);
            }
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
