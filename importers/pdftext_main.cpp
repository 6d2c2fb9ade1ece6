// hangrix-pdftext FILE: prints the text lines of every page of one PDF for the service, which
// runs it in a process of its own with CPU, memory and output limits.
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "importers/error.hpp"
#include "importers/pdf_text.hpp"
#include "importers/pdf_words.hpp"

namespace {

bool put(std::string_view s) {
    return std::fwrite(s.data(), 1, s.size(), stdout) == s.size();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace hangrix::importers;
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "--") == 0) {
        first = 2;
    }
    if (argc != first + 1) {
        std::fputs("usage: hangrix-pdftext [--] FILE\n", stderr);
        return 1;
    }
    try {
        bool ok = put(PDFTEXT_HEADER);
        for_each_pdf_page(argv[first],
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
