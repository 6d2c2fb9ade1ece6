/*
 * Checks how passwords are stored and how a session travels in a signed cookie. A new hash must
 * verify and need no rehash, while stored hashes in older formats still verify but are reported as
 * due for one, so a caller can replace them after a sign-in. The cookie half signs a session,
 * reads it back with the same key, and expects an empty result for another key or altered text.
 */
#include <gtest/gtest.h>

#include "app/service/passwords.hpp"
#include "app/service/session_cookie.hpp"

using namespace hangrix::service;

TEST(Passwords, NewHashesAreArgon2idAndCheck) {
    std::string h = hash_password("correct horse");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(h.rfind("$argon2id$", 0), 0u);
    EXPECT_LE(h.size(), 256u);
    EXPECT_TRUE(check_password(h, "correct horse"));
    EXPECT_FALSE(check_password(h, "correct horsE"));
    EXPECT_FALSE(needs_rehash(h));
    // Two hashes of one password differ, so stored hashes cannot be compared as strings;
    // check_password has to do it.
    EXPECT_NE(hash_password("correct horse"), h);  // salted
}

TEST(Passwords, EarlierFormsStillCheck) {
    struct Case {
        const char* hash;
        const char* password;
        bool ok;
    } cases[] = {
        {"pbkdf2:sha256:1000$saltsalt$"
         "11266897461fd23b564861b91e812c63d10ff0d668e09c262354fd1a2e1eec98",
         "secret-pw", true},
        {"pbkdf2:sha256:1000$saltsalt$"
         "11266897461fd23b564861b91e812c63d10ff0d668e09c262354fd1a2e1eec98",
         "secret-px", false},
        {"pbkdf2:sha256:600$abc$f66c233e1ecfbf3e66fa7887e50a0b5521deebf9205778afc97720f97db399b3",
         "p\xc3\xa4ssw\xc3\xb6rd", true},
        {"scrypt:1024:8:1$NaClsalt$"
         "7af313d75b85534a0e3de9035a10d3e4dffff90848e841c3dfa7b5f04335b4e42348141f1b42886d584daaafe"
         "f6dd47d07f8d55b6ec417eeadf388ce0098898c",
         "secret-pw", true},
        {"scrypt:1024:8:1$NaClsalt$"
         "7af313d75b85534a0e3de9035a10d3e4dffff90848e841c3dfa7b5f04335b4e42348141f1b42886d584daaafe"
         "f6dd47d07f8d55b6ec417eeadf388ce0098898c",
         "secret", false},
        {"md5$abc$def", "x", false},
        {"pbkdf2:sha256:abc$s$00", "x", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_password(c.hash, c.password), c.ok) << c.hash;
        // This holds for the wrong-password, unknown and empty rows too: the answer depends on the
        // stored string alone, not on whether the password matched.
        EXPECT_TRUE(needs_rehash(c.hash));
    }
}

TEST(SessionCookie, SignedValuesRoundTripAndTamperingFails) {
    Session s{42, "ann", "admin"};
    std::string v = sign_session(s, "key-1");
    auto back = verify_session(v, "key-1");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->user_id, 42);
    EXPECT_EQ(back->username, "ann");
    EXPECT_EQ(back->role, "admin");
    EXPECT_FALSE(verify_session(v, "key-2"));
    std::string tampered = v;
    // Choosing between two letters guarantees a real change, even when the character was already
    // 'A'.
    tampered[3] = tampered[3] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(verify_session(tampered, "key-1"));
    EXPECT_FALSE(verify_session("garbage", "key-1"));
    EXPECT_FALSE(verify_session("", "key-1"));
    EXPECT_EQ(cookie_value("a=1; hangrix_session=xyz; b=2", "hangrix_session"), "xyz");
    EXPECT_EQ(cookie_value("a=1", "hangrix_session"), std::nullopt);
}
