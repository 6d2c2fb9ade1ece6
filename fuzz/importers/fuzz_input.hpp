/*
 * Turns the raw bytes of a fuzz run into what the importers take: a text view, a list of pages or
 * a workbook archive built in memory. A target wraps its bytes with bytes_of first and, where it
 * needs more structure, passes that view to pages_of or xlsx_from_parts. Both of these split at a
 * single separator byte, so a small mutation can add, drop or move a piece.
 */
#pragma once
// Shared by the importer fuzz targets: how a fuzz input becomes an importer's input.
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "importers/pdf_text.hpp"

namespace hangrix::fuzz {

// The view owns nothing and is valid only as long as the fuzzer's buffer.
inline std::string_view bytes_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// PDF text as pages: the input split at form feeds.
inline importers::PdfPages pages_of(std::string_view input) {
    importers::PdfPages pages;
    std::size_t start = 0;
    while (true) {
        std::size_t ff = input.find('\f', start);
        // "a\fb" gives "a" and "b"; empty input or a trailing form feed still adds an empty page.
        pages.emplace_back(input.substr(start, ff == std::string_view::npos ? ff : ff - start));
        if (ff == std::string_view::npos)
            return pages;
        start = ff + 1;
    }
}

// The parts of a workbook, in this order, separated by NUL bytes in an xlsx_parts input.
inline const std::vector<std::string>& xlsx_part_names() {
    static const std::vector<std::string> names = {"_rels/.rels",
                                                   "xl/workbook.xml",
                                                   "xl/_rels/workbook.xml.rels",
                                                   "xl/worksheets/sheet1.xml",
                                                   "xl/sharedStrings.xml",
                                                   "xl/styles.xml"};
    return names;
}

// An .xlsx archive (parts stored, not compressed) holding the input's parts.
inline std::string xlsx_from_parts(std::string_view input) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Stops at six parts, dropping what follows the sixth NUL; input without a NUL fills only
    // "_rels/.rels".
    while (parts.size() < xlsx_part_names().size()) {
        std::size_t nul = input.find('\0', start);
        parts.push_back(input.substr(start, nul == std::string_view::npos ? nul : nul - start));
        if (nul == std::string_view::npos)
            break;
        start = nul + 1;
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* z = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!z)
        throw std::runtime_error("cannot create an archive");
    // zip_close releases the archive's reference to the buffer; this extra one keeps the bytes
    // readable until zip_source_free below.
    zip_source_keep(buffer);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        zip_source_t* src = zip_source_buffer(z, parts[i].data(), parts[i].size(), 0);
        zip_int64_t index = zip_file_add(z, xlsx_part_names()[i].c_str(), src, ZIP_FL_OVERWRITE);
        zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    // The parts are read only here, so the input they point into must still be alive.
    if (zip_close(z) != 0)
        throw std::runtime_error("cannot write an archive");
    zip_source_open(buffer);
    zip_source_seek(buffer, 0, SEEK_END);
    zip_int64_t size = zip_source_tell(buffer);
    zip_source_seek(buffer, 0, SEEK_SET);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    zip_source_read(buffer, bytes.data(), static_cast<zip_uint64_t>(size));
    zip_source_close(buffer);
    zip_source_free(buffer);
    zip_error_fini(&error);
    return bytes;
}

}  // namespace hangrix::fuzz
