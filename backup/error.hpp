#pragma once
#include <stdexcept>

namespace hangrix::backup {

// A failure of a backup step, with a text meant for the user (it ends up in the settings'
// `last_error` and in the answers of the backup endpoints). Never carries a credential.
class BackupError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace hangrix::backup
