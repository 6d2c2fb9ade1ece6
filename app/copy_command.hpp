#pragma once
#include <string>

namespace hangrix {

// `hangrix-server --copy-database-to URL`: copies the data directory's SQLite database into the
// empty PostgreSQL database at `url`, prints the comparison of each table and answers 0 when
// every table has the same row count and checksum on both, 1 otherwise or on failure.
int copy_database_command(const std::string& url);

}  // namespace hangrix
