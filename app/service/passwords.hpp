#pragma once
// Password hash strings. New ones are Argon2id (libsodium); strings of two earlier forms,
// "pbkdf2:sha256:ITER$SALT$HEX" and "scrypt:N:R:P$SALT$HEX", are still checked.
// Thread-safe; at most a few hashes are computed at once so a burst of logins cannot exhaust
// memory.
#include <string>

namespace hangrix::service {

// Throws std::runtime_error when hashing fails (out of memory).
std::string hash_password(const std::string& password);
// False for a wrong password and for a string of no known form. Constant-time comparison.
bool check_password(const std::string& stored_hash, const std::string& password);
// True when the string is of an earlier form and should be replaced after a good login.
bool needs_rehash(const std::string& stored_hash);

}  // namespace hangrix::service
