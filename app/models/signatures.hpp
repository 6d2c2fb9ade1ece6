#pragma once
// Electronic signatures of sign-offs: the signer's certificate, their key pairs (the private
// key sealed under their password; the sealing itself is done by the routes), the signatures,
// and what a signature's record says now compared with what was signed. The tables are ordinary
// records, so the change history covers them like every other.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hangrix::models {

class Database;

namespace signatures {

// Start-up: creates the tables when missing (before the history's preparation).
void prepare_signature_tables(Database& db);

// The certificate kinds a profile may name.
const std::vector<std::string>& certificate_kinds();

struct Certificate {
    std::string kind;
    std::string number;
};
std::optional<Certificate> certificate_of(Database& db, std::int64_t user_id);
// An empty kind removes the certificate.
void set_certificate(Database& db, std::int64_t user_id, const Certificate& c);

struct UserKey {
    std::int64_t id = 0;
    std::int64_t user_id = 0;
    std::string public_key;  // hex, 32 bytes
    std::string sealed_key;  // hex: the secret key sealed with crypto_secretbox
    std::string salt;        // hex, for Argon2id
    std::string nonce;       // hex
    std::int64_t opslimit = 0;
    std::int64_t memlimit = 0;
    std::string created_at;
    std::optional<std::string> retired_at;
};
// The key that signs from now on; none until the user first signs with their password.
std::optional<UserKey> current_key(Database& db, std::int64_t user_id);
std::optional<UserKey> key_by_id(Database& db, std::int64_t id);
std::vector<UserKey> all_keys(Database& db);
void insert_key(Database& db, UserKey& key);
// Writes a re-sealed secret key (salt, nonce, sealed key, limits) of `key.id`.
void update_sealing(Database& db, const UserKey& key);
// Keeps earlier keys for verifying what they signed, but they sign no more.
void retire_keys(Database& db, std::int64_t user_id, const std::string& at);

// The kinds of record that may be signed.
inline constexpr const char* SIGNABLE[] = {"task_signoff", "inspection", "maintenance_event"};
bool is_signable(const std::string& record_type);

struct Signature {
    std::int64_t id = 0;
    std::string record_type;
    std::int64_t record_id = 0;
    std::optional<std::int64_t> aircraft_id;
    std::int64_t user_id = 0;
    std::string user_name;
    std::int64_t key_id = 0;
    std::string content;  // canonical JSON of what was signed
    std::string refs;     // JSON [[table, id], ...]: the records the content was read from
    std::int64_t head_seq = 0;
    std::string head_hash;
    std::string signed_at;
    std::string signature;  // hex, Ed25519 detached
};
void insert_signature(Database& db, Signature& s);
std::optional<Signature> signature_by_id(Database& db, std::int64_t id);
// Filters are optional; oldest first.
std::vector<Signature> list_signatures(Database& db, const std::optional<std::string>& record_type,
                                       std::optional<std::int64_t> record_id,
                                       std::optional<std::int64_t> aircraft_id);

// The bytes signed: the content and the chain head it was signed against.
std::string signed_message(const std::string& content, std::int64_t head_seq,
                           const std::string& head_hash);

// What a record says now, as the signed content's "record" part, and the records it was read
// from: fills `record` and `refs` (JSON texts). False when there is no such record.
bool read_record_content(Database& db, const std::string& record_type, std::int64_t record_id,
                         std::string& record, std::string& refs);

// Whether the records still say what was signed, and if not, which history entry first made
// them say something else. Does not check the signature bytes (see signed_message).
struct ContentCheck {
    bool unchanged = true;
    std::optional<std::int64_t> changed_by;  // the history entry's seq
    bool head_known = true;                  // the signed chain head is in the history
};
ContentCheck check_content(Database& db, const Signature& s);

}  // namespace signatures
}  // namespace hangrix::models
