/*
 * Checks the building blocks of note locking from the bottom up. A password is stretched into a
 * key, that key wraps a random note key with AES-GCM, and associated data binds the result to one
 * note's identity. Known answers pin the exact bytes, since notes already locked could not be
 * opened if they changed. The rest covers refused parameters, the password dialog's checks and the
 * wiping of secrets.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/store/note_lock.hpp"
#include "foundation/ids.hpp"

namespace wren::core::crypto {
namespace {

// Takes two digits per byte. A last digit without a partner is dropped, and std::stoi throws if a
// pair does not start with a hex digit.
std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

TEST(DerivePasswordKey, MatchesPbkdf2HmacSha256KnownAnswers) {
  struct Case {
    std::u16string password;
    std::string salt;
    std::int64_t iterations;
    std::string_view hex;
  };
  const Case cases[] = {
      {u"passwd", "salt", 1, "55a1fa4ae808556f7f2768adb58865222bdc39ffaea92a38ec66276b6d81d7a5"},
      {u"password", "salt", 4096,
       "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
      // The password enters as UTF-8, supplementary planes included.
      {u"p\u00e4ssw\u00f6rd\U0001F511", "salt", 2,
       "679c3ec744bf1d5e9b700be155308f0328c9244cd29346f0d8c995e01033dd75"},
  };
  for (const Case& c : cases) {
    auto key = derive_password_key(c.password, c.salt, c.iterations);
    ASSERT_TRUE(key) << c.hex;
    EXPECT_EQ(to_hex(*key), c.hex);
  }
}

// The counts around 1 << 32 catch a check made after narrowing: cut to 32 bits, (1 << 32) + 1000
// would be 1000 and look acceptable. The range must be tested on the 64-bit value.
TEST(DerivePasswordKey, RefusesIterationCountsOutsideTheAcceptedRange) {
  for (std::int64_t n : {std::int64_t{0}, std::int64_t{-1}, kMaxIterations + 1,
                         std::int64_t{1} << 32, (std::int64_t{1} << 32) + 1000, INT64_MIN})
    EXPECT_FALSE(derive_password_key(u"pw", "salt", n)) << n;
  EXPECT_TRUE(derive_password_key(u"pw", "salt", 1));
}

TEST(AesGcm, MatchesKnownAnswerWithAssociatedData) {
  const std::string key =
      unhex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  const std::string nonce = unhex("cafebabefacedbaddecaf888");
  const std::string plain = unhex(
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e24"
      "49a6b525b16aedf5aa0de657ba637b39");
  const std::string aad = unhex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  const std::string_view sealed_hex =
      "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b10"
      "56828838c5f61e6393ba7a0abcc9f66276fc6ece0f4e1768cddf8853bb2d551b";
  // The sealed text is the ciphertext followed by the 16-byte tag, so 60 bytes of input give 76.
  auto sealed = aes_gcm(Direction::encrypt, key, nonce, aad, plain);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(to_hex(*sealed), sealed_hex);
  auto opened = aes_gcm(Direction::decrypt, key, nonce, aad, *sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, plain);

  // Empty input: the output is the tag alone.
  auto tag = aes_gcm(Direction::encrypt, std::string(32, '\0'), std::string(12, '\0'), "", "");
  ASSERT_TRUE(tag);
  EXPECT_EQ(to_hex(*tag), "530f8afbc74536b9a963b4f1c4cb738b");
}

TEST(AesGcm, RefusesAlteredInputAndBadParameters) {
  const std::string key(32, 'k'), nonce(12, 'n');
  auto sealed = aes_gcm(Direction::encrypt, key, nonce, "aad", "secret words");
  ASSERT_TRUE(sealed);
  // Alters each of the 28 bytes in turn, 12 of ciphertext and 16 of tag, as a change in either
  // must be noticed.
  for (std::size_t i = 0; i < sealed->size(); ++i) {
    std::string bad = *sealed;
    bad[i] = static_cast<char>(bad[i] ^ 0x01);
    EXPECT_FALSE(aes_gcm(Direction::decrypt, key, nonce, "aad", bad)) << i;
  }
  EXPECT_FALSE(aes_gcm(Direction::decrypt, key, nonce, "aaD", *sealed));
  // Fifteen bytes are fewer than the tag alone, so there is nothing that could be checked.
  EXPECT_FALSE(aes_gcm(Direction::decrypt, key, nonce, "aad", sealed->substr(0, 15)));
  // Sizes are fixed at 12 bytes for the nonce and 32 for the key; a 16-byte key, though valid for
  // AES-128, is refused.
  EXPECT_FALSE(aes_gcm(Direction::decrypt, key, nonce.substr(0, 11), "aad", *sealed));
  EXPECT_FALSE(aes_gcm(Direction::encrypt, key.substr(0, 16), nonce, "aad", "x"));
  EXPECT_FALSE(aes_gcm(Direction::encrypt, key, nonce + "x", "aad", "x"));
}

TEST(WrapKey, RoundTripsAndRefusesWrongKeyIdentityOrLength) {
  const std::string password_key(32, 'p'), note_key = random_bytes(32);
  const std::string aad = associated_data("NOTE-1");
  auto wrapped = wrap_key(password_key, note_key, aad);
  ASSERT_TRUE(wrapped);
  // A wrapped key is the 12-byte nonce, the 32 encrypted key bytes and the 16-byte tag, 60 in all.
  // The lengths 59 and 61 are refused below.
  ASSERT_EQ(wrapped->size(), kWrappedKeyBytes);
  auto again = wrap_key(password_key, note_key, aad);
  EXPECT_NE(wrapped->substr(0, 12), again->substr(0, 12));  // a fresh nonce every time
  EXPECT_EQ(unwrap_key(password_key, *wrapped, aad), note_key);
  EXPECT_FALSE(unwrap_key(std::string(32, 'q'), *wrapped, aad));
  // The right password key is not enough: a wrap moved to another note fails, because the identity
  // is part of what the tag covers.
  EXPECT_FALSE(unwrap_key(password_key, *wrapped, associated_data("NOTE-2")));
  EXPECT_FALSE(unwrap_key(password_key, wrapped->substr(0, 59), aad));
  EXPECT_FALSE(unwrap_key(password_key, *wrapped + "x", aad));
  // A well-formed wrap of a key of the wrong size is refused too.
  auto short_wrap = aes_gcm(Direction::encrypt, password_key, std::string(12, 'n'), aad,
                            std::string(32 - 4, 'k'));
  ASSERT_TRUE(short_wrap);
  // Nonce, 28 key bytes and tag make 56, and four more bytes bring it to 60, so the length alone
  // does not give it away.
  std::string odd = std::string(12, 'n') + *short_wrap + "1234";
  EXPECT_FALSE(unwrap_key(password_key, odd, aad));
}

// Only ASCII letters are raised: the two bytes of é stay as they are. Changing this folding would
// change the associated data, and existing wraps would no longer open.
TEST(AssociatedData, IsTheFixedLabelAndTheUpperCasedIdentity) {
  const std::string aad = associated_data("ab-Z\xc3\xa9z9");
  ASSERT_EQ(aad.size(), 10u + 8u);
  EXPECT_EQ(aad.substr(10), "AB-Z\xc3\xa9Z9");
  EXPECT_EQ(aad.substr(0, 10), associated_data("").substr(0, 10));
  EXPECT_EQ(aad[9], ':');
  LockInfo lock;
  EXPECT_EQ(associated_data_of(lock, "id"), associated_data("ID"));
  // An identity recorded in the lock wins over the id passed in, and it is upper-cased in the same
  // way.
  lock.aad = "old";
  EXPECT_EQ(associated_data_of(lock, "id"), associated_data("OLD"));
}

TEST(CheckAlgorithms, NamesTheCipherBeforeTheKdf) {
  LockInfo lock;
  EXPECT_TRUE(check_algorithms(lock).ok());
  lock.kdf = "scrypt";
  EXPECT_EQ(check_algorithms(lock).error, "unknown key derivation: scrypt");
  // The kdf is still unknown at this point, so the message shows which of two faults is reported
  // first.
  lock.cipher = "AES-128-CBC";
  EXPECT_EQ(check_algorithms(lock).error, "unknown cipher: AES-128-CBC");
}

TEST(RandomBytes, GivesTheCountAskedFor) {
  EXPECT_EQ(random_bytes(16).size(), 16u);
  // Two equal draws of 32 random bytes are so unlikely that a match means the generator repeats
  // itself.
  EXPECT_NE(random_bytes(32), random_bytes(32));
}

// Passwords are trimmed before they are judged, so blanks alone count as empty and " secret\n"
// equals "secret ". Case still matters.
TEST(PasswordChecks, FollowTheDialogRules) {
  EXPECT_EQ(check_new_password(u"   ", u"   "), u"Invalid Password");
  EXPECT_EQ(check_new_password(u"Secret", u"secret"), u"Password Mismatch");
  EXPECT_EQ(check_new_password(u" secret\n", u"secret "), std::nullopt);

  // The check of the old password is an optional callback, which receives the trimmed text.
  // Without it any old password is accepted, as the last case shows.
  auto yes = [](std::u16string_view p) { return p == u"old"; };
  EXPECT_EQ(check_old_password(u"old", u"", u"new"), u"Invalid Password");
  EXPECT_EQ(check_old_password(u" old ", u"new", u"new", yes), std::nullopt);
  EXPECT_EQ(check_old_password(u"bad", u"new", u"new", yes), u"Invalid Old Password");
  EXPECT_EQ(check_old_password(u"old", u"new", u"New", yes), u"Password Mismatch");
  EXPECT_EQ(check_old_password(u"anything", u"new", u"new"), std::nullopt);
}

TEST(Wipe, ZeroesAndEmpties) {
  std::string s(100, 'x');
  // Taken before the wipe, so that the old buffer can be looked at once the string is empty.
  const char* p = s.data();
  wipe_string(s);
  EXPECT_TRUE(s.empty());
  for (int i = 0; i < 100; ++i) EXPECT_EQ(p[i], '\0');  // same buffer: clear() keeps it
  std::u16string w(40, u'y');
  wipe_wstring(w);
  EXPECT_TRUE(w.empty());
}

}  // namespace
}  // namespace wren::core::crypto
