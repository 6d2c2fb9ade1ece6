#pragma once
// The signers' keys: Ed25519 pairs whose secret half is sealed (XSalsa20-Poly1305) under a key
// derived from the owner's password with Argon2id, so only that password unlocks it. Sealing
// and unsealing are slow on purpose (tens of milliseconds or more): do them outside the write
// transaction. Thread-safe.
#include <optional>
#include <string>
#include <vector>

#include "app/models/signatures.hpp"

namespace hangrix::routes::signing {

// A secret signing key in memory, wiped when it goes.
class SecretKey {
  public:
    SecretKey();
    ~SecretKey();
    SecretKey(SecretKey&& other) noexcept;
    SecretKey& operator=(SecretKey&& other) noexcept;
    SecretKey(const SecretKey&) = delete;
    SecretKey& operator=(const SecretKey&) = delete;
    unsigned char* data() { return bytes_.data(); }
    const unsigned char* data() const { return bytes_.data(); }

  private:
    std::vector<unsigned char> bytes_;
};

// A fresh pair for `user_id`, sealed under `password`; the secret key is handed out too.
models::signatures::UserKey new_sealed_key(std::int64_t user_id, const std::string& password,
                                           SecretKey* secret = nullptr);
// The secret key of `key`; nullopt when `password` does not unlock it.
std::optional<SecretKey> unseal(const models::signatures::UserKey& key,
                                const std::string& password);
// Seals `secret` anew under `password` (new salt and nonce) into `key`.
void seal(models::signatures::UserKey& key, const SecretKey& secret, const std::string& password);

// Hex Ed25519 detached signature of `message`.
std::string sign(const SecretKey& secret, const std::string& message);
// Whether `signature_hex` is `public_key_hex`'s signature of `message`.
bool verify(const std::string& public_key_hex, const std::string& message,
            const std::string& signature_hex);

// What a password change does to the user's key: re-sealed under the new password, or (no key
// yet, or one the old password does not open) a fresh pair. Call before the transaction;
// `store` inside it.
struct Resealing {
    models::signatures::UserKey key;
    bool fresh = false;
    void store(models::Database& db) const;
};
Resealing reseal_for(models::Database& db, std::int64_t user_id, const std::string& old_password,
                     const std::string& new_password);

// A signature checked against its key, the history and the records now: valid, or "invalid: "
// and why ("content changed by change #n").
struct Status {
    bool valid = false;
    std::string text;
    std::optional<std::int64_t> changed_by;
};
Status status_of(models::Database& db, const models::signatures::Signature& s);

// The line a printed record carries: "Signed electronically by NAME, KIND NUMBER, DATE TIME UTC
// — signature valid" (or what made it invalid).
std::string paper_line(const models::signatures::Signature& s, const Status& status);

}  // namespace hangrix::routes::signing
