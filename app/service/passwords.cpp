/*
 * Creates and checks password hash strings. New hashes are Argon2id only; a check picks its
 * verifier from the stored string's prefix, and whatever does not start with "$argon2" goes to
 * check_legacy, which derives the PBKDF2 or scrypt key again and compares it as hex text. Hashing
 * and checking both initialise libsodium first, then hold one of the shared slots until they
 * return.
 */
#include "app/service/passwords.hpp"

#include <openssl/evp.h>
#include <sodium.h>

#include <semaphore>
#include <stdexcept>
#include <vector>

namespace hangrix::service {

namespace {

// Argon2id at 2 passes over 32 MiB: four at once stay well inside a desktop's memory.
constexpr unsigned long long OPS_LIMIT = 2;
constexpr std::size_t MEM_LIMIT = 32u * 1024u * 1024u;
// Shared by the whole process: a fifth caller blocks until a slot is free. Four new hashes
// together take 4 x 32 = 128 MiB.
std::counting_semaphore<4> hashing_slots(4);

// Ties a slot to a scope, so it is given back on early returns and when hash_password throws.
struct Slot {
    Slot() { hashing_slots.acquire(); }
    ~Slot() { hashing_slots.release(); }
};

std::string to_hex(const unsigned char* data, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

bool same_text(const std::string& a, const std::string& b) {
    // Lengths must match first, because sodium_memcmp reads a.size() bytes from both buffers.
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::size_t pos = 0;
    for (;;) {
        auto next = s.find(sep, pos);
        parts.push_back(s.substr(pos, next - pos));
        if (next == std::string::npos)
            break;
        pos = next + 1;
    }
    return parts;
}

bool parse_u64(const std::string& s, unsigned long long& out) {
    // Twelve digits cannot overflow 64 bits. On a later failure `out` may already hold a partial
    // value.
    if (s.empty() || s.size() > 12)
        return false;
    out = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        out = out * 10 + static_cast<unsigned>(c - '0');
    }
    return true;
}

// method$salt$hex, method split by ':'.
bool check_legacy(const std::string& stored, const std::string& password) {
    auto d1 = stored.find('$');
    // A missing first '$' is carried on as npos, so the single test below covers both separators.
    auto d2 = d1 == std::string::npos ? d1 : stored.find('$', d1 + 1);
    if (d2 == std::string::npos)
        return false;
    auto method = split(stored.substr(0, d1), ':');
    std::string salt = stored.substr(d1 + 1, d2 - d1 - 1);
    std::string hex = stored.substr(d2 + 1);
    if (method.size() == 3 && method[0] == "pbkdf2" && method[1] == "sha256") {
        unsigned long long iterations = 0;
        // The upper bound also keeps the cast to int below lossless.
        if (!parse_u64(method[2], iterations) || iterations == 0 || iterations > 10000000)
            return false;
        unsigned char key[32];
        if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                              reinterpret_cast<const unsigned char*>(salt.data()),
                              static_cast<int>(salt.size()), static_cast<int>(iterations),
                              EVP_sha256(), sizeof key, key) != 1)
            return false;
        return same_text(to_hex(key, sizeof key), hex);
    }
    if (method.size() == 4 && method[0] == "scrypt") {
        unsigned long long n = 0, r = 0, p = 0;
        if (!parse_u64(method[1], n) || !parse_u64(method[2], r) || !parse_u64(method[3], p))
            return false;
        if (n < 2 || n > (1ull << 20) || r == 0 || r > 32 || p == 0 || p > 16)
            return false;
        unsigned char key[64];
        // The working memory grows with n and r: n=32768, r=8, p=1 gives 33,557,504 bytes plus 1
        // MiB of headroom. Without an explicit limit OpenSSL applies its own, lower default and
        // refuses such parameters.
        std::uint64_t maxmem = 128ull * r * (n + 2 + p) + (1ull << 20);
        if (EVP_PBE_scrypt(password.data(), password.size(),
                           reinterpret_cast<const unsigned char*>(salt.data()), salt.size(), n, r,
                           p, maxmem, key, sizeof key) != 1)
            return false;
        return same_text(to_hex(key, sizeof key), hex);
    }
    return false;
}

}  // namespace

std::string hash_password(const std::string& password) {
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium failed to initialise");
    Slot slot;
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, password.data(), password.size(), OPS_LIMIT, MEM_LIMIT,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::runtime_error("password hashing ran out of memory");
    return out;
}

bool check_password(const std::string& stored, const std::string& password) {
    if (sodium_init() < 0)
        return false;
    Slot slot;
    if (stored.rfind("$argon2", 0) == 0)
        return crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0;
    return check_legacy(stored, password);
}

bool needs_rehash(const std::string& stored) {
    // Narrower than the prefix check_password accepts: an "$argon2i$" string still verifies but is
    // reported for replacement. Cost parameters are not compared.
    return stored.rfind("$argon2id$", 0) != 0;
}

}  // namespace hangrix::service
