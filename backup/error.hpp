#pragma once
#include <stdexcept>
#include <string>

namespace hangrix::backup {

// A failure of a backup step, with a text meant for the user (it ends up in the settings'
// `last_error` and in the answers of the backup endpoints). Never carries a credential.
// Refused: an archive that may not be restored; Busy: the data directory is held by another
// restore or a backup cycle; Failed: anything else.
class BackupError : public std::runtime_error {
  public:
    enum class Kind { Failed, Refused, Busy };
    explicit BackupError(const std::string& message, Kind kind = Kind::Failed)
        : std::runtime_error(message), kind_(kind) {}
    explicit BackupError(const char* message, Kind kind = Kind::Failed)
        : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

}  // namespace hangrix::backup
