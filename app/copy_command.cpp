/*
 * Copies the SQLite database into PostgreSQL and reports how the two compare. The configuration
 * supplies the data directory, copy_database does the work and returns the per-table results, and
 * the loop prints these while it gathers the overall verdict. A mismatch or a std::exception gives
 * status 1.
 */
#include "app/copy_command.hpp"

#include <fmt/format.h>

#include <iostream>

#include "app/models/copy_database.hpp"
#include "app/service/config.hpp"

namespace hangrix {

int copy_database_command(const std::string& url) {
    try {
        const auto config = service::config_from_environment(service::executable_dir());
        // The SQLite file of the data directory, whatever HANGRIX_DATABASE_URL says.
        const auto file = config.data_dir / "aircraft_maintenance.db";
        // std::endl flushes, so this line is visible while the copy is still running.
        std::cout << "Copying " << file.string() << " into PostgreSQL" << std::endl;
        const auto tables = models::copy_database(file, url);
        std::cout << fmt::format("{:<22} {:>10} {:>10}  {:<16}  {}\n", "table", "SQLite",
                                 "PostgreSQL", "checksum", "");
        bool all_same = true;
        std::int64_t rows = 0;
        for (const auto& t : tables) {
            // Once false this stays false, while the row below asks same() again for its own
            // verdict: a matching table after a differing one still prints "same".
            all_same = all_same && t.same();
            rows += t.source_rows;
            std::cout << fmt::format("{:<22} {:>10} {:>10}  {:<16}  {}\n", t.table, t.source_rows,
                                     t.target_rows, t.source_checksum,
                                     t.same() ? "same" : "DIFFERENT (" + t.target_checksum + ")");
        }
        if (!all_same) {
            std::cout << "The copy differs from the SQLite database: do not use it." << std::endl;
            return 1;
        }
        std::cout << fmt::format(
                         "Copy verified: {} tables, {} rows, the same row counts and checksums "
                         "in both databases.",
                         tables.size(), rows)
                  << std::endl;
        return 0;
    } catch (const std::exception& e) {
        // Errors go to standard error, apart from the comparison table on standard output.
        std::cerr << "hangrix-server: " << e.what() << std::endl;
        return 1;
    }
}

}  // namespace hangrix
