/*
 * Builds zip packages, signs them with a test key and checks what extract_update_package makes of
 * them. The fixture's path runs from entries to zip bytes, to a package file with a matching feed
 * item, to the staging folder. A package must first pass the size and signature checks; then its
 * names are checked, and after that files are written. Most refusals are therefore judged twice,
 * by the error text and by the staging folder not existing. The last tests read a bundle's
 * identity from its manifest, which involves no signature.
 */
#include "updater/package_contents.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "foundation/zip_archive.hpp"
#include "support/temp_folder.hpp"
#include "updater/signing.hpp"
#include "updater/zip_builder.hpp"

namespace wrenupdate {
namespace {

namespace fs = std::filesystem;
using wren::testing::read_bytes;
using wren::testing::write_bytes;

// Gives paths relative to root, with "/" added to folders, so one set comparison covers names,
// kinds and strays. A missing root yields an empty set, because the error code ends the loop.
std::set<std::string> files_below(const fs::path& root) {
  std::set<std::string> names;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    names.insert(fs::relative(it->path(), root).string() + (it->is_directory() ? "/" : ""));
  return names;
}

// Uses lstat so that a link reports its own mode; a path that cannot be examined gives 0, as st
// starts zeroed.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode;
}

class PackageTest : public ::testing::Test {
 protected:
  // Writes the package and returns the feed item that describes it truthfully.
  AppcastItem publish(const std::string& bytes) {
    // Length and signature are taken from the same bytes that go to disk. Tests of a false feed
    // item alter the returned copy afterwards.
    write_bytes(package_, bytes);
    AppcastItem item;
    item.enclosure_length = bytes.size();
    item.ed_signature = signer_.sign_base64(bytes);
    return item;
  }
  bool extract(const AppcastItem& item, ExtractResult& result) {
    return extract_update_package(package_.string(), staging_.string(), item,
                                  signer_.public_base64(), &result);
  }
  // The entries are signed as they are, so a refusal here comes from the archive's contents and
  // not from verification.
  bool unpack(const std::vector<ZipEntry>& entries, ExtractResult& result) {
    return extract(publish(make_zip(entries)), result);
  }

  // folder_ must stay declared before package_ and staging_, whose initialisers use it. Neither
  // staging-3 nor its parent "updates" exists at the start, so extraction has to create both.
  wren::testing::TempFolder folder_;
  const fs::path package_ = folder_ / "update-3.zip";
  const fs::path staging_ = folder_ / "updates" / "staging-3";
  const wren::testing::SigningKey signer_;
};

TEST_F(PackageTest, TheCommonFolderIsDroppedAndNamed) {
  // The explicit length keeps the leading zero byte, which would otherwise end the string at once;
  // 13 also takes in the literal's closing zero.
  const std::string binary("\0\x01\x02\xff program", 13);
  ExtractResult result;
  // All five names share the first segment, whether it is followed by "/" or "\". "Wrenfolio/bin"
  // has no trailing slash and is a folder by its mode alone, and the "." segment in "share/./b"
  // vanishes.
  ASSERT_TRUE(unpack({{"Wrenfolio/", "", 040755},
                       {"Wrenfolio/wrenfolio", binary, 0100755},
                       {"Wrenfolio\\lib\\a.txt", "text"},
                       {"Wrenfolio/bin", "", 040755},
                       {"Wrenfolio/share/./b", "b"}},
                      result))
      << result.error;
  EXPECT_EQ(result.error, "");
  // Folders are not counted: the three are wrenfolio, lib/a.txt and share/b.
  EXPECT_EQ(result.files, 3u);
  EXPECT_EQ(result.root, "Wrenfolio");
  EXPECT_EQ(result.signature.code, 0);
  EXPECT_EQ(files_below(staging_), (std::set<std::string>{"wrenfolio", "lib/", "lib/a.txt",
                                                          "bin/", "share/", "share/b"}));
  EXPECT_EQ(read_bytes(staging_ / "wrenfolio"), binary);
  EXPECT_EQ(read_bytes(staging_ / "lib" / "a.txt"), "text");
}

TEST_F(PackageTest, ALooseFileKeepsEveryName) {
  ExtractResult result;
  // readme.txt lies in no folder, so there is no common one to drop and "Wrenfolio/" stays. Two
  // dots inside a name, as in "a..b", do not make a parent segment.
  ASSERT_TRUE(unpack({{"readme.txt", "r"}, {"Wrenfolio/wrenfolio", "w"}, {"a..b/c", "c"}},
                      result))
      << result.error;
  EXPECT_EQ(result.root, "");
  EXPECT_EQ(files_below(staging_), (std::set<std::string>{"readme.txt", "Wrenfolio/",
                                                          "Wrenfolio/wrenfolio", "a..b/",
                                                          "a..b/c"}));
}

TEST_F(PackageTest, UnsafeNamesAreRefusedBeforeAnythingIsWritten) {
  for (const std::string bad : {"../x", "a/../../x", "/x", "\\x", "D:x", "D:\\x", "a\\..\\x",
                                "..", "Wrenfolio/.."}) {
    ExtractResult result;
    // The harmless entry comes first on purpose: if names were checked while unpacking, first.txt
    // would already have created the staging folder.
    EXPECT_FALSE(unpack({{"Wrenfolio/first.txt", "1"}, {bad, "evil"}}, result)) << bad;
    EXPECT_EQ(result.error, "the package contains an unsafe path: " + bad);
    EXPECT_FALSE(fs::exists(staging_)) << bad;
  }
  EXPECT_TRUE(is_safe_zip_path("a/./b"));
  EXPECT_TRUE(is_safe_zip_path("a//b"));
  // Three dots are an ordinary name; just the segment ".." climbs.
  EXPECT_TRUE(is_safe_zip_path("...x/.../\xc3\xa9"));
  EXPECT_FALSE(is_safe_zip_path(""));
  // A doubled separator after the common folder would make the rest absolute.
  ExtractResult result;
  EXPECT_FALSE(unpack({{"Wrenfolio/a", "1"}, {"Wrenfolio//x", "2"}}, result));
  // The error names "/x" and not "Wrenfolio//x": the full name passes, like "a//b" above, and the
  // remainder is refused after the common folder is dropped.
  EXPECT_EQ(result.error, "the package contains an unsafe path: /x");
  EXPECT_FALSE(fs::exists(staging_));
  // A machine may have its own /x, so its existence proves nothing; content equal to the entry's
  // "2" would.
  EXPECT_FALSE(fs::exists("/x") && read_bytes("/x") == "2");
}

// A name no zip library writes as given: added under a stand-in of the same length, whose
// bytes are then replaced in the local header and the central directory alike.
std::string zip_with_raw_name(const std::string& raw_name) {
  // Equal length keeps the name lengths and offsets stored in the archive valid after the swap.
  const std::string stand_in(raw_name.size(), 'Q');
  std::string bytes = make_zip({{"Wrenfolio/first.txt", "1"}, {stand_in, "evil"}});
  int replaced = 0;
  for (std::size_t at = bytes.find(stand_in); at != std::string::npos;
       at = bytes.find(stand_in, at + 1), ++replaced)
    bytes.replace(at, stand_in.size(), raw_name);
  // Exactly two hits are expected. Another number would mean that the run of Q also stood
  // elsewhere, or that the name was not stored as given.
  EXPECT_EQ(replaced, 2);
  return bytes;
}

TEST_F(PackageTest, ControlBytesInANameAreRefusedBeforeAnythingIsWritten) {
  using namespace std::string_literals;
  // This file sits where "..\0/victim.txt" would land if a system call cut the segment at its zero
  // byte and saw "..". Compared as a std::string, "..\0" differs from "..", so a plain test for
  // ".." would miss it.
  const fs::path beside = staging_.parent_path() / "victim.txt";
  fs::create_directories(beside.parent_path());
  write_bytes(beside, "keep");
  // The s suffix gives the literals their full length; without it they would end at the first zero
  // byte.
  for (const std::string& bad :
       {"..\0/victim.txt"s, "..\0\\victim.txt"s, "..\0/..\0/..\0/victim.txt"s, "\0a/b.txt"s,
        "a\0b/c.txt"s, "a/b.txt\0"s, "a\x01/b"s, "\x1f\\b"s, "a/\n.txt"s, "a\x7f/b"s}) {
    ExtractResult result;
    EXPECT_FALSE(extract(publish(zip_with_raw_name(bad)), result)) << bad;
    EXPECT_EQ(result.error, "the package contains an unsafe path: " + bad);
    EXPECT_FALSE(fs::exists(staging_)) << bad;
    EXPECT_FALSE(is_safe_zip_path(bad));
  }
  EXPECT_EQ(read_bytes(beside), "keep");
  // Besides the untouched file nothing may appear next to the staging folder, not even a leftover.
  EXPECT_EQ(files_below(staging_.parent_path()), std::set<std::string>{"victim.txt"});
  EXPECT_TRUE(is_safe_zip_path("caf\xc3\xa9/\x80\xff"));  // bytes above the controls pass
}

TEST_F(PackageTest, ALinkAtTheStagingFolderIsRefused) {
  wren::testing::TempFolder outside;
  fs::create_directories(staging_.parent_path());
  // The target exists and is empty, so following the link would work and leave the program
  // outside; the emptiness check below would show it.
  fs::create_directory_symlink(outside.path(), staging_);
  ExtractResult result;
  EXPECT_FALSE(unpack({{"wrenfolio", "program"}}, result));
  EXPECT_EQ(result.error, "the staging folder could not be created");
  EXPECT_TRUE(fs::is_empty(outside.path()));

  // A dangling link neither: nothing is made where it points.
  fs::remove(staging_);
  fs::create_directory_symlink(outside / "made", staging_);
  EXPECT_FALSE(unpack({{"wrenfolio", "program"}}, result));
  EXPECT_EQ(result.error, "the staging folder could not be created");
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

// ru_maxrss is in KiB on Linux and is a high-water mark for the whole process that does not fall
// again, so callers compare a value taken before with one taken after.
long peak_memory_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST_F(PackageTest, APackageOfAnotherSizeIsRefusedUnread) {
  const long before = peak_memory_kib();
  // 1 GiB of holes against a feed item of 10 bytes, and just over the ceiling against none and
  // against a feed item that gives that very length.
  const struct {
    std::uint64_t announced;
    std::uint64_t size;
    std::string detail;
  } cases[] = {
      {10, std::uint64_t{1} << 30, "the package holds 1073741824 bytes, the appcast says 10"},
      {0, kMaxPackageBytes + 1, "the package holds 1073741825 bytes, the appcast says nothing"},
      {kMaxPackageBytes + 1, kMaxPackageBytes + 1,
       "the package holds 1073741825 bytes, more than 1073741824"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    write_bytes(package_, "");
    // Growing the empty file with truncate gives it the size without writing data, so the case
    // costs almost no disk space.
    ASSERT_EQ(::truncate(package_.c_str(), static_cast<off_t>(c.size)), 0);
    AppcastItem item;
    item.enclosure_length = c.announced;
    // The signature covers no bytes at all and would not match; code 5 below shows that the size
    // is judged before it.
    item.ed_signature = signer_.sign_base64("");
    ExtractResult result;
    EXPECT_FALSE(extract(item, result));
    EXPECT_EQ(result.signature.code, 5);
    EXPECT_EQ(result.error, "the package is not verified: " + c.detail);
    EXPECT_FALSE(fs::exists(staging_));
  }
  // The limit is 64 MiB, while reading even one of these files into memory would add about 1 GiB.
  EXPECT_LT(peak_memory_kib() - before, 64 * 1024) << "the package was read";

  // Without a key the key's own failure comes first, as for a package of the right size.
  ExtractResult result;
  AppcastItem item;
  item.enclosure_length = 10;
  // The package is still the oversized one from the last case and the item says 10 bytes, so code
  // 1 shows that the missing key outranks the size.
  EXPECT_FALSE(extract_update_package(package_.string(), staging_.string(), item, "", &result));
  EXPECT_EQ(result.signature.code, 1);

  // Neither a FIFO nor a link stands for a package, and the FIFO is never waited on.
  fs::remove(package_);
  ASSERT_EQ(::mkfifo(package_.c_str(), 0600), 0);
  // Opening a FIFO for reading normally blocks until a writer appears, so code that waited would
  // hang here instead of failing.
  EXPECT_FALSE(extract(item, result));
  EXPECT_EQ(result.error, "the package could not be read");
  std::string bytes;
  EXPECT_FALSE(read_file_bytes(package_.string(), bytes));
  fs::remove(package_);
  const std::string zip = make_zip({{"wrenfolio", "program"}});
  write_bytes(folder_ / "real.zip", zip);
  fs::create_symlink(folder_ / "real.zip", package_);
  // Length and signature fit the real file, which leaves the link as the one ground for refusal.
  item.enclosure_length = zip.size();
  item.ed_signature = signer_.sign_base64(zip);
  EXPECT_FALSE(extract(item, result));
  EXPECT_EQ(result.error, "the package could not be read");
  EXPECT_FALSE(fs::exists(staging_));
}

TEST_F(PackageTest, CommonRoots) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(common_root(Names{"W/a", "W\\b", "W/"}), "W");
  EXPECT_EQ(common_root(Names{"W/a", "V/b"}), "");
  EXPECT_EQ(common_root(Names{"W/a", "top"}), "");
  // A leading separator makes the first segment empty, and that is no common folder.
  EXPECT_EQ(common_root(Names{"/W/a"}), "");
  EXPECT_EQ(common_root(Names{}), "");
}

TEST_F(PackageTest, ArchivesThatAreNoPackage) {
  ExtractResult result;
  // publish signs these bytes too, so verification passes and the archive itself is what fails.
  EXPECT_FALSE(extract(publish(make_zip({})), result));
  EXPECT_EQ(result.error, "the package is empty");
  EXPECT_FALSE(extract(publish("just some text, not an archive"), result));
  EXPECT_EQ(result.error, "the package is not a zip archive");
  // The default item has neither length nor signature, yet the unreadable file is what gets
  // reported.
  EXPECT_FALSE(extract_update_package((folder_ / "missing.zip").string(), staging_.string(),
                                      AppcastItem(), signer_.public_base64(), &result));
  EXPECT_EQ(result.error, "the package could not be read");
  EXPECT_FALSE(fs::exists(staging_));
}

TEST_F(PackageTest, OnlyAVerifiedPackageIsUnpacked) {
  const std::string bytes = make_zip({{"wrenfolio", "program", 0100755}});
  const AppcastItem good = publish(bytes);
  struct Case {
    std::string what;
    AppcastItem item;
    std::string key;
    int code;
  };
  AppcastItem wrong_signature = good;
  // A correct signature of the right bytes, but made with a new key that does not belong to
  // signer_.
  wrong_signature.ed_signature = wren::testing::SigningKey().sign_base64(bytes);
  AppcastItem unsigned_item = good;
  unsigned_item.ed_signature.clear();
  AppcastItem longer = good;
  // The signature still fits, so this case rests on the length being off by one.
  longer.enclosure_length += 1;
  const Case cases[] = {
      {"another key's signature", wrong_signature, signer_.public_base64(), 4},
      {"no signature", unsigned_item, signer_.public_base64(), 3},
      {"a longer download announced", longer, signer_.public_base64(), 5},
      {"no key", good, "", 1},
      {"another key", good, wren::testing::SigningKey().public_base64(), 4},
  };
  for (const auto& c : cases) {
    ExtractResult result;
    EXPECT_FALSE(extract_update_package(package_.string(), staging_.string(), c.item, c.key,
                                        &result))
        << c.what;
    EXPECT_EQ(result.signature.code, c.code) << c.what;
    // The detail from the signature check is passed on word for word after the fixed prefix.
    EXPECT_EQ(result.error, "the package is not verified: " + result.signature.detail);
    EXPECT_EQ(result.files, 0u);
    EXPECT_FALSE(fs::exists(staging_)) << c.what;
  }
  // One changed byte after signing.
  std::string tampered = bytes;
  // Flipping one bit keeps the length, so the size check passes and the signature has to catch it.
  tampered[tampered.size() / 2] ^= 1;
  write_bytes(package_, tampered);
  ExtractResult result;
  EXPECT_FALSE(extract(good, result));
  EXPECT_EQ(result.signature.detail, "the Ed25519 signature does not verify");
  EXPECT_FALSE(fs::exists(staging_));
  // The file as signed unpacks.
  write_bytes(package_, bytes);
  EXPECT_TRUE(extract(good, result)) << result.error;
  EXPECT_EQ(read_bytes(staging_ / "wrenfolio"), "program");
}

TEST_F(PackageTest, ADamagedEntryStopsTheUnpacking) {
  // Signed as it is, damaged before signing: only the entry's checksum can tell.
  std::string bytes = make_zip({{"a.txt", "first"},
                                {"b.txt", std::string(64, 'B'), 0, false, true},
                                {"c.txt", "never"}});
  // The 64 letters can be found only if b.txt is stored uncompressed; the assertion below guards
  // that.
  const std::size_t at = bytes.find(std::string(64, 'B'));
  ASSERT_NE(at, std::string::npos);
  // The entry keeps its size while its data no longer fits the checksum recorded for it.
  bytes[at + 10] = 'C';
  ExtractResult result;
  EXPECT_FALSE(extract(publish(bytes), result));
  EXPECT_EQ(result.error, "could not extract b.txt");
  // a.txt was counted before the failure, and c.txt, which follows it, is not attempted.
  EXPECT_EQ(result.files, 1u);
  EXPECT_FALSE(fs::exists(staging_ / "c.txt"));
}

TEST_F(PackageTest, ModesAreRunnableOrPlainAndNeverSpecial) {
  ExtractResult result;
  // Any execute bit makes a file 0755, otherwise it becomes 0644. For example 0102710 is a regular
  // file with setgid and 0710: the special bit is dropped and the execute bits give 0755. 0100600
  // has none and widens to 0644.
  ASSERT_TRUE(unpack({{"run", "r", 0104755},
                       {"group", "g", 0102710},
                       {"sticky", "s", 0101777},
                       {"plain", "p", 0100600},
                       {"dos", "d", 0x20, true},
                       {"default", "x"}},
                      result))
      << result.error;
  // The mask 07777 removes the file type but keeps setuid, setgid and sticky, so a special bit
  // that survived would fail the comparison.
  for (const auto& [name, mode] : std::vector<std::pair<std::string, mode_t>>{
           {"run", 0755}, {"group", 0755}, {"sticky", 0755}, {"plain", 0644}, {"dos", 0644},
           {"default", 0644}})
    EXPECT_EQ(mode_of(staging_ / name) & 07777, mode) << name;
}

TEST_F(PackageTest, LinksAreNeitherMadeNorFollowed) {
  wren::testing::TempFolder outside;
  write_bytes(outside / "precious", "keep");
  // A link entry becomes a plain file holding its target.
  ExtractResult result;
  ASSERT_TRUE(unpack({{"link", (outside / "precious").string(), 0120777}}, result))
      << result.error;
  // symlink_status does not follow links; plain status would report the regular file behind a link
  // and hide the mistake.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(staging_ / "link")));
  EXPECT_EQ(read_bytes(staging_ / "link"), (outside / "precious").string());
  // The link entry's 0777 does not make it runnable: the file gets 0644.
  EXPECT_EQ(mode_of(staging_ / "link") & 07777, 0644u);

  // Links already in the staging folder are replaced or refused, never written through.
  fs::remove(staging_ / "link");
  fs::create_symlink(outside / "precious", staging_ / "file");
  fs::create_directory_symlink(outside.path(), staging_ / "sub");
  // The staging folder may already exist; here just the link at "file" gives way to a new regular
  // file.
  ASSERT_TRUE(unpack({{"file", "new"}}, result)) << result.error;
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(staging_ / "file")));
  EXPECT_EQ(read_bytes(staging_ / "file"), "new");
  // top.txt keeps "sub" from being the common folder. Without it "sub" would be dropped and the
  // linked folder never entered.
  EXPECT_FALSE(unpack({{"top.txt", "t"}, {"sub/precious", "overwritten"}}, result));
  EXPECT_EQ(result.error, "could not write sub/precious");
  EXPECT_EQ(read_bytes(outside / "precious"), "keep");
  EXPECT_EQ(files_below(outside.path()), std::set<std::string>{"precious"});
}

TEST_F(PackageTest, FoldersByNameOrAttributes) {
  ExtractResult result;
  // Four ways to mark a folder: Unix type bits, the DOS attribute 0x10, a trailing "/" and a
  // trailing "\". The first two names carry no separator at all.
  ASSERT_TRUE(unpack({{"unix", "", 040755}, {"dos", "", 0x10, true}, {"slash/", ""},
                       {"back\\", ""}},
                      result))
      << result.error;
  EXPECT_EQ(result.files, 0u);
  EXPECT_EQ(files_below(staging_), (std::set<std::string>{"unix/", "dos/", "slash/", "back/"}));
}

class BundleTest : public PackageTest {
 protected:
  // Writes an unsigned archive holding just the manifest, since reading the identity checks no
  // signature.
  bool identity_of(const std::string& manifest, BundleIdentity& identity, std::string& error) {
    write_bytes(package_, make_zip({{"AppxMetadata/AppxBundleManifest.xml", manifest}}));
    return read_bundle_identity(package_.string(), identity, &error);
  }
};

TEST_F(BundleTest, IdentityOfTheFirstTag) {
  BundleIdentity identity;
  std::string error;
  // One manifest covers several rules: single and double quotes both work, &amp; is decoded while
  // the numeric &#65; stays as text, and the second Identity tag is ignored.
  ASSERT_TRUE(identity_of("<Bundle><Identity Name=\"A&amp;B&#65;\" Publisher='CN=x' "
                          "Version=\"1.0.3.0\"/><Identity Name=\"later\"/></Bundle>",
                          identity, error))
      << error;
  EXPECT_EQ(identity.name, "A&B&#65;");
  EXPECT_EQ(identity.publisher, "CN=x");
  EXPECT_EQ(identity.version, "1.0.3.0");
  EXPECT_EQ(error, "");

  // In turn: a first tag without Publisher is not made good by a complete second one, spaces
  // around "=" are not accepted, a longer tag name does not count, the tag must be closed by ">",
  // MyName does not pass for Name, and an empty manifest has no tag.
  struct Case {
    std::string manifest;
  } failing[] = {
      {"<Identity Name=\"A\"/><Identity Name=\"A\" Publisher=\"P\"/>"},
      {"<Identity Name = \"A\" Publisher = \"P\"/>"},
      {"<IdentityX Name=\"A\" Publisher=\"P\"/>"},
      {"<Identity Name=\"A\" Publisher=\"P\""},
      {"<Identity MyName=\"A\" Publisher=\"P\">"},
      {""},
  };
  for (const auto& c : failing) {
    EXPECT_FALSE(identity_of(c.manifest, identity, error)) << c.manifest;
    EXPECT_EQ(error, "the bundle manifest has no Identity") << c.manifest;
  }
  EXPECT_EQ(identity.name, "A&B&#65;");  // a failure leaves the identity as it was
}

TEST_F(BundleTest, MissingMembersAndFiles) {
  BundleIdentity identity;
  std::string error;
  // The tag is complete but sits in another member, so the member's name decides.
  write_bytes(package_, make_zip({{"other.xml", "<Identity Name=\"A\" Publisher=\"P\"/>"}}));
  EXPECT_FALSE(read_bundle_identity(package_.string(), identity, &error));
  EXPECT_EQ(error, "the package has no AppxMetadata/AppxBundleManifest.xml");
  EXPECT_FALSE(read_bundle_identity((folder_ / "missing").string(), identity, &error));
  EXPECT_EQ(error, "the package could not be read");
  write_bytes(package_, "text");
  EXPECT_FALSE(read_bundle_identity(package_.string(), identity, &error));
  EXPECT_EQ(error, "the package is not a zip archive");
  std::string bytes;
  write_bytes(package_, make_zip({{"m", "member bytes"}}));
  EXPECT_TRUE(read_zip_member(package_.string(), "m", bytes));
  EXPECT_EQ(bytes, "member bytes");
  EXPECT_EQ(manifest_attribute("<I a=\"x\"", "a"), "x");
  // An unquoted value is skipped and the search goes on to the next attribute of that name.
  EXPECT_EQ(manifest_attribute("<I a=x a=\"y\"", "a"), "y");
  // Five entities are decoded; the unknown &nbsp; and the lone "&" come through unchanged.
  EXPECT_EQ(decode_basic_entities("&lt;&gt;&quot;&apos;&amp;&nbsp;&"), "<>\"'&&nbsp;&");
}

}  // namespace
}  // namespace wrenupdate
