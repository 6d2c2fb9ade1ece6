#pragma once
// Restoring a backup archive from the command line (hangrix-server --restore ARCHIVE), and the
// backup the servers take before they upgrade a database.
#include <filesystem>
#include <iosfwd>
#include <string>

#include "app/service/config.hpp"

namespace hangrix::routes {

// Restores `archive` into the data directory of a stopped server: the checks and the safety
// backup of the endpoint, then the files replaced. Prints what it did to `out` and answers 0,
// or prints the reason to `err` and answers 1. Never throws.
int restore_from_command_line(const service::Config& config, const std::string& archive,
                              std::ostream& out, std::ostream& err);

// Tells the backups where the service keeps its records and uploads (PostgreSQL, a shared
// uploads folder); before the service is made, so that a backup before an upgrade finds them.
void register_store(const service::Config& config);

// Takes a backup archive of the data directory and logs its name; for Service's BeforeUpgrade.
// Throws when the archive cannot be made, so that no database is upgraded without its backup.
void backup_before_upgrade(const std::filesystem::path& data_dir);

}  // namespace hangrix::routes
