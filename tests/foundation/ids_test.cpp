/*
 * Checks identifiers, digests and text encodings by shape where the result is random and by known
 * vectors where it is fixed. The last test forces the random generator and the hash to fail and
 * expects the process to stop instead of returning a weak value.
 */
#include "foundation/ids.hpp"

#include <gtest/gtest.h>

namespace {

using namespace wren::core;

// RFC 9562's DNS namespace, 6ba7b810-9dad-11d1-80b4-00c04fd430c8.
const std::string kDns("\x6b\xa7\xb8\x10\x9d\xad\x11\xd1\x80\xb4\x00\xc0\x4f\xd4\x30\xc8", 16);
// RFC 9562's URL namespace, 6ba7b811-9dad-11d1-80b4-00c04fd430c8.
const std::string kUrl("\x6b\xa7\xb8\x11\x9d\xad\x11\xd1\x80\xb4\x00\xc0\x4f\xd4\x30\xc8", 16);

TEST(Ids, RandomUuidHasVersionVariantAndShape) {
  for (int i = 0; i < 200; ++i) {
    std::string id = new_uuid();
    ASSERT_EQ(id.size(), 36u);
    // Index 14 opens the third group and holds the version; index 19 opens the fourth, where the
    // variant bits 10 leave only 8, 9, A or B.
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89AB").find(id[19]), std::string::npos) << id;
    for (std::size_t k : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[k], '-');
    EXPECT_EQ(id.find_first_of("abcdef"), std::string::npos);
  }
  EXPECT_NE(new_uuid(), new_uuid());
}

TEST(Ids, NameBasedUuidMatchesKnownVector) {
  EXPECT_EQ(uuid_v5(kDns, "www.example.com"), "2ED6657D-E927-568B-95E1-2665A8AEA6A2");
  EXPECT_EQ(uuid_v5(kDns, "python.org"), "886313E1-3B8A-5372-9B90-0C9AEE199E5D");
  // The namespace takes part, and a name is hashed as its UTF-8 bytes.
  EXPECT_EQ(uuid_v5(kUrl, "https://www.example.com/"), "3D3ED9D2-AA3D-5FA6-90E8-ED662E90F559");
  // The literal is split because a hex escape takes every hex digit that follows, and the c of
  // "cher" is one.
  EXPECT_EQ(uuid_v5(kDns, "b\xC3\xBC" "cher.example"), "849D4D8F-6C8E-59FA-9721-89CCBA396BF9");
}

TEST(Ids, HexDigestsAndBase64) {
  EXPECT_EQ(to_hex(""), "");
  EXPECT_EQ(to_hex(std::string("\x00\xff", 2)), "00ff");
  EXPECT_EQ(to_hex(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(to_hex(hash_bytes(HashAlgorithm::sha1, 20, "abc")),
            "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(to_base64(""), "");
  EXPECT_EQ(to_base64("f"), "Zg==");
  EXPECT_EQ(to_base64("fo"), "Zm8=");
  EXPECT_EQ(to_base64("foobar"), "Zm9vYmFy");
  std::string hex = random_hex32();
  // Thirty-two bits make eight hex digits, leading zeros included.
  EXPECT_EQ(hex.size(), 8u);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(IdsDeathTest, FailedRandomOrHashStopsTheProcess) {
  // This style starts the test program anew for each death check, so the simulated failure stays
  // in the child process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        detail::simulate_crypto_failure(true);
        (void)new_uuid();
      },
      "random generator failed");
  EXPECT_DEATH(
      {
        detail::simulate_crypto_failure(true);
        (void)sha256("x");
      },
      "hashing failed");
}

}  // namespace
