/*
 * Turns a password into the lock on a user's Ed25519 signing key, and signs and checks messages
 * with such keys. A new or opened secret lives in a SecretKey, which wipes its bytes, while the
 * stored UserKey holds hex text and the Argon2id costs needed to repeat the derivation. A password
 * change runs in two steps: reseal_for does the slow derivations and only reads the database, then
 * Resealing::store writes the result. Checking a stored signature ends in a Status, whose text
 * paper_line puts into the printed line.
 */
#include "app/routes/signing.hpp"

#include <sodium.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "app/models/database.hpp"

namespace hangrix::routes::signing {

using models::signatures::UserKey;

namespace {

// sodium_bin2hex also writes a closing NUL, so the buffer has one char more than the digits and
// pop_back drops it: a 64-byte signature needs 129 chars and returns 128.
std::string hex(const unsigned char* p, std::size_t n) {
    std::string out(n * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), p, n);
    out.pop_back();
    return out;
}

// Accepts only text that decodes to exactly `want` bytes. Longer or non-hex text makes
// sodium_hex2bin fail, and shorter text is caught by the length check, so callers can pass the
// result to libsodium's fixed-size parameters.
std::optional<std::vector<unsigned char>> unhex(const std::string& text, std::size_t want) {
    std::vector<unsigned char> out(want);
    std::size_t len = 0;
    if (sodium_hex2bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr) !=
            0 ||
        len != want)
        return std::nullopt;
    return out;
}

// The sealing key of a password and salt (Argon2id).
bool derive(unsigned char (&out)[crypto_secretbox_KEYBYTES], const std::string& password,
            const unsigned char* salt, std::int64_t ops, std::int64_t mem) {
    // Fails when the memory for `mem` cannot be had or a cost is out of libsodium's range.
    return crypto_pwhash(out, sizeof out, password.data(), password.size(), salt,
                         static_cast<unsigned long long>(ops), static_cast<std::size_t>(mem),
                         crypto_pwhash_ALG_ARGON2ID13) == 0;
}

}  // namespace

SecretKey::SecretKey() : bytes_(crypto_sign_SECRETKEYBYTES) {}
SecretKey::~SecretKey() {
    // A moved-from key has an empty vector and nothing left to wipe.
    if (!bytes_.empty())
        sodium_memzero(bytes_.data(), bytes_.size());
}
SecretKey::SecretKey(SecretKey&& other) noexcept : bytes_(std::move(other.bytes_)) {}
SecretKey& SecretKey::operator=(SecretKey&& other) noexcept {
    if (this != &other) {
        // The old secret is wiped first, because the vector would release its buffer without
        // clearing it.
        if (!bytes_.empty())
            sodium_memzero(bytes_.data(), bytes_.size());
        bytes_ = std::move(other.bytes_);
    }
    return *this;
}

// Replaces only the sealing fields; the id, owner and public key stay. A failed derivation throws
// before `key` is touched.
void seal(UserKey& key, const SecretKey& secret, const std::string& password) {
    unsigned char salt[crypto_pwhash_SALTBYTES];
    unsigned char nonce[crypto_secretbox_NONCEBYTES];
    randombytes_buf(salt, sizeof salt);
    randombytes_buf(nonce, sizeof nonce);
    const std::int64_t ops = crypto_pwhash_OPSLIMIT_INTERACTIVE;
    const std::int64_t mem = crypto_pwhash_MEMLIMIT_INTERACTIVE;
    unsigned char k[crypto_secretbox_KEYBYTES];
    if (!derive(k, password, salt, ops, mem))
        throw std::runtime_error("cannot derive the sealing key (out of memory)");
    // The box is the secret key plus its authentication tag: 64 + 16 = 80 bytes, stored as 160 hex
    // digits.
    std::vector<unsigned char> sealed(crypto_secretbox_MACBYTES + crypto_sign_SECRETKEYBYTES);
    crypto_secretbox_easy(sealed.data(), secret.data(), crypto_sign_SECRETKEYBYTES, nonce, k);
    sodium_memzero(k, sizeof k);
    key.salt = hex(salt, sizeof salt);
    key.nonce = hex(nonce, sizeof nonce);
    key.sealed_key = hex(sealed.data(), sealed.size());
    key.opslimit = ops;
    key.memlimit = mem;
}

UserKey new_sealed_key(std::int64_t user_id, const std::string& password, SecretKey* secret_out) {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    SecretKey secret;
    crypto_sign_keypair(pk, secret.data());
    UserKey key;
    key.user_id = user_id;
    key.public_key = hex(pk, sizeof pk);
    seal(key, secret, password);
    // Moved out only after seal has read it; without a receiver the secret is wiped on return.
    if (secret_out)
        *secret_out = std::move(secret);
    return key;
}

std::optional<SecretKey> unseal(const UserKey& key, const std::string& password) {
    auto salt = unhex(key.salt, crypto_pwhash_SALTBYTES);
    auto nonce = unhex(key.nonce, crypto_secretbox_NONCEBYTES);
    auto sealed = unhex(key.sealed_key, crypto_secretbox_MACBYTES + crypto_sign_SECRETKEYBYTES);
    // Costs are checked here because derive casts them to unsigned, where a negative one would
    // become huge. They come from the key, so a key sealed under other costs still opens.
    if (!salt || !nonce || !sealed || key.opslimit <= 0 || key.memlimit <= 0)
        return std::nullopt;
    unsigned char k[crypto_secretbox_KEYBYTES];
    if (!derive(k, password, salt->data(), key.opslimit, key.memlimit))
        return std::nullopt;
    SecretKey secret;
    // A wrong password derives a different key, and the tag check then fails instead of yielding
    // garbage bytes.
    const bool ok = crypto_secretbox_open_easy(secret.data(), sealed->data(), sealed->size(),
                                               nonce->data(), k) == 0;
    sodium_memzero(k, sizeof k);
    if (!ok)
        return std::nullopt;
    return secret;
}

std::string sign(const SecretKey& secret, const std::string& message) {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), secret.data());
    return hex(sig, sizeof sig);
}

bool verify(const std::string& public_key_hex, const std::string& message,
            const std::string& signature_hex) {
    auto pk = unhex(public_key_hex, crypto_sign_PUBLICKEYBYTES);
    auto sig = unhex(signature_hex, crypto_sign_BYTES);
    // Malformed hex counts as a signature that does not match, not as an error.
    if (!pk || !sig)
        return false;
    return crypto_sign_verify_detached(sig->data(),
                                       reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), pk->data()) == 0;
}

Resealing reseal_for(models::Database& db, std::int64_t user_id, const std::string& old_password,
                     const std::string& new_password) {
    Resealing r;
    if (auto key = models::signatures::current_key(db, user_id)) {
        if (auto secret = unseal(*key, old_password)) {
            // The copy keeps the same id and public key, so signatures made earlier still verify
            // after the password change.
            r.key = *key;
            seal(r.key, *secret, new_password);
            return r;
        }
    }
    r.key = new_sealed_key(user_id, new_password);
    r.fresh = true;
    return r;
}

void Resealing::store(models::Database& db) const {
    if (fresh) {
        // Retiring comes before the insert, so the new key's row does not exist yet when the old
        // ones are retired.
        models::signatures::retire_keys(db, key.user_id, models::Database::now_stamp());
        UserKey k = key;
        models::signatures::insert_key(db, k);
    } else {
        models::signatures::update_sealing(db, key);
    }
}

Status status_of(models::Database& db, const models::signatures::Signature& s) {
    Status st;
    auto key = models::signatures::key_by_id(db, s.key_id);
    // The key must also belong to the signer named in the signature.
    if (!key || key->user_id != s.user_id) {
        st.text = "invalid: the signing key is not on record";
        return st;
    }
    // The message is rebuilt from the stored content and chain head, so altering any of them
    // breaks the match.
    if (!verify(key->public_key,
                models::signatures::signed_message(s.content, s.head_seq, s.head_hash),
                s.signature)) {
        st.text = "invalid: the signature does not match the signed content";
        return st;
    }
    const auto check = models::signatures::check_content(db, s);
    if (!check.head_known) {
        st.text = "invalid: the chain head it was signed against is not in the history";
        return st;
    }
    if (!check.unchanged) {
        st.changed_by = check.changed_by;
        st.text = check.changed_by
                      ? "invalid: content changed by change #" + std::to_string(*check.changed_by)
                      : "invalid: content changed outside the history";
        return st;
    }
    st.valid = true;
    st.text = "valid";
    return st;
}

std::string paper_line(const models::signatures::Signature& s, const Status& status) {
    // Parsing without exceptions turns broken content into a non-object, which leaves kind and
    // number blank.
    const auto content = nlohmann::json::parse(s.content, nullptr, false);
    std::string kind, number;
    if (content.is_object() && content.contains("certificate") &&
        content["certificate"].is_object()) {
        kind = content["certificate"].value("kind", "");
        number = content["certificate"].value("number", "");
    }
    // Stamps are "YYYY-MM-DD HH:MM:SS[.ffffff]"; the minute is enough on paper.
    const std::string when = s.signed_at.substr(0, 16);
    return "Signed electronically by " + s.user_name + ", " + kind + " " + number + ", " + when +
           " UTC \u2014 signature " + status.text;
}

}  // namespace hangrix::routes::signing
