/*
 * Checks Ed25519 verification, the choice of the public key, the code and text given for a
 * refusal, and the base64 functions the checks depend on. verify_update_signature judges bytes in
 * memory; verify_update_file judges a file and can refuse it without reading it. Code 0 accepts; 1
 * and 2 concern the key, 3 and 4 the signature, and 5 a wrong size or an unreadable file. The
 * order matters when several faults meet: a missing key and a wrong length are both reported ahead
 * of a missing signature.
 */
#include "updater/signature.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>

#include "support/temp_folder.hpp"
#include "updater/package_contents.hpp"
#include "updater/signing.hpp"

namespace wrenupdate {
namespace {

using namespace std::string_literals;

// Turns two digits into one byte, so "d75a" gives 0xd7 0x5a; an odd last digit is dropped by the
// loop condition.
std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

TEST(SignatureTest, Rfc8032VectorsVerify) {
  const std::string key1 =
      from_hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  const std::string sig1 = from_hex(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701c"
      "f9b46bd25bf5f0595bbe24655141438e7a100b");
  const std::string key2 =
      from_hex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
  const std::string sig2 = from_hex(
      "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0"
      "f11d8c387b2eaeb4302aeeb00d291612bb0c00");
  // The first signature covers the empty message and the second the single byte 0x72, so swapping
  // message or key must fail.
  EXPECT_TRUE(ed25519_verify("", sig1, key1));
  EXPECT_TRUE(ed25519_verify("\x72", sig2, key2));
  EXPECT_FALSE(ed25519_verify("\x73", sig2, key2));
  EXPECT_FALSE(ed25519_verify("", sig2, key2));
  EXPECT_FALSE(ed25519_verify("\x72", sig2, key1));
  std::string bent = sig2;
  bent[10] ^= 1;
  EXPECT_FALSE(ed25519_verify("\x72", bent, key2));
  // Without its first byte the signature has 63 bytes instead of 64 and is refused.
  EXPECT_FALSE(ed25519_verify("\x72", sig2.substr(1), key2));
}

TEST(SignatureTest, TheKeyComesFromTheBuildElseTheEnvironment) {
  EXPECT_EQ(choose_public_key("BUILT", "ENV"), "BUILT");
  EXPECT_EQ(choose_public_key("BUILT", nullptr), "BUILT");
  // The environment counts only when the build has no key of its own; nullptr is what getenv gives
  // for an unset variable.
  EXPECT_EQ(choose_public_key("", "ENV"), "ENV");
  EXPECT_EQ(choose_public_key("", ""), "");
  EXPECT_EQ(choose_public_key("", nullptr), "");
  EXPECT_EQ(update_key_message(1), "This build has no update key: updates are disabled.");
}

TEST(SignatureTest, EveryCodeWithItsDetail) {
  const wren::testing::SigningKey signer;
  const std::string key = signer.public_base64();
  // The s suffix keeps the text after the zero byte, so a check that stopped there would not match
  // the signature.
  const std::string package = "the package bytes\0with a zero"s;
  const std::string signature = signer.sign_base64(package);
  // Valid base64 of the wrong size: 31 bytes where a key has 32, and below 65 where a signature
  // has 64.
  const std::string short_key = wren::base64_encode(std::string(31, 'k'));
  const std::string long_signature = wren::base64_encode(std::string(65, 's'));
  std::string with_breaks = signature;
  // The later position is filled first, so that the insertion at 10 does not shift it.
  with_breaks.insert(40, "\r\n \t");
  with_breaks.insert(10, "\n");
  std::string unpadded_key = key;
  // 32 bytes are ten groups of three and two left over, which encode to 44 characters ending in a
  // single "=".
  ASSERT_EQ(unpadded_key.back(), '=');
  unpadded_key.pop_back();
  std::string flipped = package;
  // Turns the space at index 3 into a zero byte; the length stays the same, so the signature has
  // to notice.
  flipped[3] ^= 0x20;
  const auto n = package.size();

  // A length of 0 means that none was announced and skips the comparison. Line breaks in the
  // signature and a missing "=" on the key are tolerated, but a character after the padding is
  // not.
  struct Case {
    std::string bytes;
    std::uint64_t length;
    std::string signature, key;
    int code;
    std::string detail;
  } cases[] = {
      {package, n, signature, key, 0, ""},
      {package, 0, signature, key, 0, ""},
      {package, n, with_breaks, key, 0, ""},
      {package, n, signature, unpadded_key, 0, ""},
      {package, n, signature, "", 1, "this build has no update key"},
      {package, n, "", "", 1, "this build has no update key"},
      {package, n, signature, short_key, 2, "the embedded public key is not 32 bytes of base64"},
      {package, n, signature, key + "A", 2, "the embedded public key is not 32 bytes of base64"},
      {package, n, signature, "not*base64", 2,
       "the embedded public key is not 32 bytes of base64"},
      {package, n + 1, signature, key, 5,
       "downloaded " + std::to_string(n) + " bytes, the appcast says " + std::to_string(n + 1)},
      {package, n + 1, "", key, 5,
       "downloaded " + std::to_string(n) + " bytes, the appcast says " + std::to_string(n + 1)},
      {package, n, "", key, 3, "the appcast item has no sparkle:edSignature"},
      {package, n, long_signature, key, 4, "sparkle:edSignature is not 64 bytes of base64"},
      {package, n, signature + "A", key, 4, "sparkle:edSignature is not 64 bytes of base64"},
      {flipped, n, signature, key, 4, "the Ed25519 signature does not verify"},
      {package, n, wren::testing::SigningKey().sign_base64(package), key, 4,
       "the Ed25519 signature does not verify"},
  };
  for (const auto& c : cases) {
    const SignatureCheck check = verify_update_signature(c.bytes, c.length, c.signature, c.key);
    EXPECT_EQ(check.code, c.code) << c.detail;
    EXPECT_EQ(check.detail, c.detail);
  }
  EXPECT_EQ(update_key_message(0), "");
  EXPECT_EQ(update_key_message(2), "This build's update key is invalid: updates are disabled.");
  EXPECT_EQ(update_key_message(3), "The update is improperly signed and will not be installed.");
  EXPECT_EQ(update_key_message(4), update_key_message(3));
  EXPECT_EQ(update_key_message(5), "The update is incomplete and will not be installed.");
  // A code without a message gives an empty text, as success does.
  EXPECT_EQ(update_key_message(6), "");
}

TEST(SignatureTest, FilesAreReadWholeAndAnUnreadableOneIsIncomplete) {
  wren::testing::TempFolder folder;
  const wren::testing::SigningKey signer;
  const std::string bytes(300000, 'z');
  wren::testing::write_bytes(folder / "update-3.zip", bytes);
  const std::string path = (folder / "update-3.zip").string();
  EXPECT_EQ(verify_update_file(path, bytes.size(), signer.sign_base64(bytes),
                               signer.public_base64()).code,
            0);
  // With or without a key the result is 5: a file that cannot be read is reported before a missing
  // key.
  for (const std::string& key : {std::string(), signer.public_base64()}) {
    const auto check = verify_update_file((folder / "missing.zip").string(), 0, "", key);
    EXPECT_EQ(check.code, 5);
    EXPECT_EQ(check.detail, "the downloaded file could not be read");
  }
  EXPECT_EQ(verify_update_file(folder.path().string(), 0, "", "").code, 5);  // a folder
}

// The value is in KiB on Linux and does not fall during the process, so it is used as a
// difference.
long peak_resident_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Sparse files stand for big downloads: a file refused by its size, its key or its signature
// text is never read, even at the size cap (reading it would take a gigabyte).
TEST(SignatureTest, AFileRefusedAnywayIsNeverRead) {
  wren::testing::TempFolder folder;
  const wren::testing::SigningKey signer;
  const std::string signature = signer.sign_base64("z");
  const std::string key = signer.public_base64();
  const std::string short_key = base64_encode(std::string(31, 'k'));
  // The signature belongs to the one byte "z", so it fits none of the larger files. With
  // kMaxPackageBytes and an expected length of 0 the size passes, at the ceiling and with nothing
  // to compare, and the malformed signature text decides. An expected length equal to the real one
  // does not lift the ceiling. Three times 1 << 30 is the 3221225472 in the detail.
  const struct {
    std::uint64_t size;
    std::uint64_t expected;
    std::string key, signature;
    int code;
    std::string detail;
  } cases[] = {
      {kMaxPackageBytes + 1, 0, key, signature, 5,
       "the file holds 1073741825 bytes, more than 1073741824"},
      {kMaxPackageBytes + 1, kMaxPackageBytes + 1, key, signature, 5,
       "the file holds 1073741825 bytes, more than 1073741824"},
      {std::uint64_t{3} << 30, 300000, key, signature, 5,
       "downloaded 3221225472 bytes, the appcast says 300000"},
      {1, 2, key, signature, 5, "downloaded 1 bytes, the appcast says 2"},
      {2, 2, "", signature, 1, "this build has no update key"},  // the key's faults come first
      {kMaxPackageBytes, kMaxPackageBytes, "", signature, 1, "this build has no update key"},
      {kMaxPackageBytes, kMaxPackageBytes, short_key, signature, 2,
       "the embedded public key is not 32 bytes of base64"},
      {kMaxPackageBytes, kMaxPackageBytes, key, "", 3,
       "the appcast item has no sparkle:edSignature"},
      {kMaxPackageBytes, 0, key, signature + "AA", 4,
       "sparkle:edSignature is not 64 bytes of base64"},
  };
  const std::string path = (folder / "update.zip").string();
  const long peak_before = peak_resident_kib();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    std::filesystem::remove(path);
    wren::testing::write_bytes(path, "z");
    // Extends the one-byte file without writing data, so even 3 GiB takes next to no disk space.
    std::filesystem::resize_file(path, c.size);
    const SignatureCheck check = verify_update_file(path, c.expected, c.signature, c.key);
    EXPECT_EQ(check.code, c.code);
    EXPECT_EQ(check.detail, c.detail);
  }
  // 64 MiB leaves room for ordinary growth, but not for a file of 1 GiB held in memory.
  EXPECT_LT(peak_resident_kib() - peak_before, 64 * 1024) << "a refused package was read";
}

TEST(SignatureTest, StrictBase64) {
  // Whitespace is skipped even between padding signs, and padding may be left out but not
  // exceeded: "TWE" decodes, "TQ===" does not. The URL alphabet's "-" and "_" are refused, as are
  // zero bytes and non-ASCII ones.
  struct Case {
    std::string text;
    bool ok;
    std::string bytes;
  } cases[] = {
      {"", true, ""},
      {"TWFu", true, "Man"},
      {"TWE=", true, "Ma"},
      {"TWE", true, "Ma"},  // the length need not be a multiple of four
      {"TQ==", true, "M"},
      {"T Q\r\n=\t=", true, "M"},
      {"TQ===", false, ""},
      {"TQ==A", false, ""},
      {"TQ=A=", false, ""},
      {"TW-u", false, ""},
      {"TW_u", false, ""},
      {std::string("TW\0u", 4), false, ""},
      {"TW\xc3\xa9u", false, ""},
  };
  for (const auto& c : cases) {
    // The old content must be replaced, which matters for the empty text: it has to give "" and
    // not "stale". After a failure the content is left unchecked.
    std::string bytes = "stale";
    EXPECT_EQ(base64_decode(c.text, bytes), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(bytes, c.bytes) << c.text;
    }
  }
  // All 256 byte values once. 256 is 85 groups of three and one left over, so the encoding also
  // ends in "==".
  const std::string all = [] {
    std::string s;
    for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
    return s;
  }();
  std::string back;
  ASSERT_TRUE(base64_decode(base64_encode(all), back));
  EXPECT_EQ(back, all);
  EXPECT_EQ(base64_encode("Ma"), "TWE=");
}

}  // namespace
}  // namespace wrenupdate
