/*
 * Writes zips in memory, alters single header fields or bytes, and checks what reading and
 * importing make of them. The helpers rename_entry and set_sizes go through patch_entry, which
 * walks the central directory and hands over where an entry's two headers are. read_package_zip is
 * tested for the limits and entry rules, import_package_zip for the note as a whole, and
 * write_package_zip for its order, times and methods, which unzip and zipinfo confirm from
 * outside.
 */
#include "core/store/note_zip.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "core/store/note_json.hpp"
#include "foundation/text.hpp"
#include "support/temp_folder.hpp"

namespace {

using namespace wren::core;
using wren::testing::TempFolder;
using wren::testing::write_bytes;
using Entries = std::vector<std::pair<std::string, std::string>>;

// Only Photo.JPG has an entry in the metadata; the other files go along without one. The names
// cover an upper-case extension, a double one and none.
NotePackage sample_note() {
  NotePackage p;
  p.meta.id = "6F1C2A8E-0000-4000-8000-000000000001";
  p.meta.title = "Trip";
  p.markdown = "# Trip\n\nSee the photo.\n";
  p.files["attachments/Photo.JPG"] = std::string(3000, 'j');
  p.files["attachments/notes.txt"] = std::string(3000, 'n');
  p.files["attachments/archive.tar.gz"] = std::string(3000, 'g');
  p.files["attachments/README"] = std::string(3000, 'r');
  AttachmentEntry e;
  e.kind = AttachmentKind::image;
  e.file = "attachments/Photo.JPG";
  p.meta.attachments["photo"] = e;
  p.thumbnail = "png";
  return p;
}

// Only standard output is captured, so commands add 2>&1 to get errors too. If the pipe cannot be
// opened, status keeps the caller's value, so a caller should start it at a failure such as -1.
std::string run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  const int rc = ::pclose(pipe);
  if (status != nullptr) *status = rc;
  return out;
}

// Zip numbers are little-endian, so the loop goes from the last byte to the first: 50 4B 05 06
// gives 0x06054b50. The cast stops bytes above 7F from being sign-extended into the result. At
// most 4 bytes fit.
std::uint32_t get(const std::string& z, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(z[at + i]);
  return v;
}

void put(std::string& z, std::size_t at, int bytes, std::uint32_t v) {
  for (int i = 0; i < bytes; ++i) z[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Calls `edit` with the offsets of the central and the local header of the entry `name` of an
// archive we wrote (no comment, no zip64).
void patch_entry(std::string& zip, const std::string& name,
                 const std::function<void(std::size_t central, std::size_t local)>& edit) {
  // Without an archive comment the end record is the last 22 bytes. It gives the number of entries
  // at 10 and the start of the central directory at 16.
  const std::size_t end = zip.size() - 22;
  ASSERT_EQ(get(zip, end, 4), 0x06054b50u);
  std::size_t at = get(zip, end + 16, 4);
  for (std::uint32_t n = get(zip, end + 10, 2); n > 0; --n) {
    ASSERT_EQ(get(zip, at, 4), 0x02014b50u);
    const std::size_t name_len = get(zip, at + 28, 2);
    // A central header is 46 fixed bytes followed by name, extra field and comment: a 3-byte name
    // with neither of the others puts the next header 49 bytes on.
    const std::size_t next = at + 46 + name_len + get(zip, at + 30, 2) + get(zip, at + 32, 2);
    if (zip.compare(at + 46, name_len, name) == 0) {
      // The edit must not change the length of the archive, since the stored offsets would then be
      // wrong. Only the first entry of that name is edited.
      edit(at, get(zip, at + 42, 4));
      return;
    }
    at = next;
  }
  FAIL() << "no entry " << name;
}

// Renames an entry in place (same length), so that names our writer refuses can be tested.
void rename_entry(std::string& zip, const std::string& from, const std::string& to) {
  ASSERT_EQ(from.size(), to.size());
  // The name stands in both headers and both copies are changed, so that the reader meets a bad
  // name and not a mismatch.
  patch_entry(zip, from, [&](std::size_t central, std::size_t local) {
    zip.replace(central + 46, to.size(), to);
    zip.replace(local + 30, to.size(), to);
  });
}

void set_sizes(std::string& zip, const std::string& name, std::uint32_t size) {
  // Only the uncompressed size changes; the compressed size, the checksum and the data stay true.
  patch_entry(zip, name, [&](std::size_t central, std::size_t local) {
    put(zip, central + 24, 4, size);
    put(zip, local + 22, 4, size);
  });
}

std::string note_json_bytes() { return write_note_json(sample_note().meta); }

std::string zip_of(const Entries& entries) {
  auto zip = write_zip(entries);
  EXPECT_TRUE(zip.ok()) << zip.error();
  return zip.ok() ? zip.value() : std::string();
}

TEST(NoteZip, WritesAndImportsTheSamePackage) {
  const NotePackage note = sample_note();
  auto first = write_package_zip(note);
  ASSERT_TRUE(first.ok()) << first.error();
  auto second = write_package_zip(note);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(first.value(), second.value());

  auto back = import_package_zip(first.value());
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value(), note);
}

TEST(NoteZip, IndependentToolsSeeOrderMethodsAndTimes) {
  NotePackage note = sample_note();
  note.content_enc = "sealed";  // an unlocked note may carry it; it comes last
  auto zip = write_package_zip(note);
  ASSERT_TRUE(zip.ok()) << zip.error();
  TempFolder tmp;
  const auto file = tmp / "n.wrenfolio";
  write_bytes(file, zip.value());

  int status = -1;
  const std::string tested = run("unzip -t '" + file.string() + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << tested;
  EXPECT_THAT(tested, testing::HasSubstr("No errors detected"));

  // One line per entry: permissions, version, system, size, type, method, date, time, name.
  std::vector<std::string> names, methods, times;
  for (const auto& line :
       wren::core::split_lines(wren::core::widen(run("zipinfo '" + file.string() + "' 2>&1")))) {
    // Some heading and total lines of zipinfo have nine words too, so the first must also be ten
    // characters long, as -rw-r--r-- is. Splitting at spaces works because no name here contains
    // one.
    std::vector<std::string> fields;
    std::string text = wren::core::narrow(line), field;
    for (char c : text + " ") {
      if (c != ' ')
        field += c;
      else if (!field.empty())
        fields.push_back(std::exchange(field, {}));
    }
    if (fields.size() != 9 || fields[0].size() != 10) continue;
    methods.push_back(fields[5]);
    times.push_back(fields[6] + " " + fields[7]);
    names.push_back(fields[8]);
  }
  // Attachments follow the byte order of the map, which puts capitals first: Photo.JPG and README
  // before archive.tar.gz.
  EXPECT_THAT(names, testing::ElementsAre("note.json", "note.md", "attachments/Photo.JPG",
                                          "attachments/README", "attachments/archive.tar.gz",
                                          "attachments/notes.txt", "thumb.png", "content.enc"));
  // The extension decides, not the size: the 3-byte thumb.png is stored, the 6-byte content.enc
  // deflated.
  EXPECT_THAT(methods,
              testing::ElementsAre("defX", "defX", "stor", "defX", "defX", "defX", "stor", "defX"));
  EXPECT_THAT(times, testing::Each("80-Jan-01 00:00"));

  const std::string verbose = run("zipinfo -v '" + file.string() + "' 2>&1");
  EXPECT_THAT(verbose, testing::Not(testing::ContainsRegex("extra field: +[1-9]")));
  EXPECT_THAT(verbose, testing::Not(testing::ContainsRegex("file comment: +[1-9]")));
}

TEST(NoteZip, ImportDoesNotDependOnEntryOrder) {
  const NotePackage note = sample_note();
  Entries entries = {{"thumb.png", *note.thumbnail},
                     {"note.md", *note.markdown},
                     {"readme.txt", "unknown entries are read and ignored"}};
  // Inserting at the front reverses the attachments, and note.json comes last, so the members
  // cannot be checked against the metadata until the whole archive has been read.
  for (const auto& [path, bytes] : note.files) entries.emplace(entries.begin(), path, bytes);
  entries.emplace_back("note.json", note_json_bytes());
  auto back = import_package_zip(zip_of(entries));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value(), note);
}

TEST(NoteZip, NameThatIsNotUtf8SurvivesWriteAndImport) {
  NotePackage note = sample_note();
  // A lone E9 byte is Latin-1 and not valid UTF-8.
  note.files["attachments/caf\xE9.txt"] = "latin-1 name";
  note.files["attachments/a..b.png"] = "dots inside a segment";
  note.files["attachments/\xC3\xA9t\xC3\xA9.txt"] = "utf-8 name";
  auto zip = write_package_zip(note);
  ASSERT_TRUE(zip.ok()) << zip.error();
  auto back = import_package_zip(zip.value());
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value(), note);

  // UTF-8 names carry the language-encoding flag and no extra field; other names go raw.
  std::string bytes = zip.value();
  auto flag_and_extra = [&](const std::string& name) {
    std::pair<std::uint32_t, std::uint32_t> seen;
    // patch_entry serves here only to find the header; nothing is changed. The mask 0x800 picks
    // the UTF-8 flag, and the second number is the extra field's length.
    patch_entry(bytes, name, [&](std::size_t c, std::size_t) {
      seen = {get(bytes, c + 8, 2) & 0x800, get(bytes, c + 30, 2)};
    });
    return seen;
  };
  EXPECT_EQ(flag_and_extra("attachments/\xC3\xA9t\xC3\xA9.txt"), std::make_pair(0x800u, 0u));
  EXPECT_EQ(flag_and_extra("attachments/caf\xE9.txt"), std::make_pair(0u, 0u));
}

TEST(NoteZip, RefusesWhatIsNotAZip) {
  for (std::string bytes : {std::string(), std::string("just some text\n")}) {
    auto read = read_package_zip(bytes);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), "not a zip: Not a zip archive") << bytes;
  }
}

TEST(NoteZip, RefusesBadEntriesWithTheirMessages) {
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    std::string error;
  };
  // XX/note.md and a_b have the length of the bad names put over them, as rename_entry requires.
  // The .png extension keeps p.png uncompressed, so its text can be found and changed in the
  // bytes.
  const Entries entries = {{"note.json", note_json_bytes()},
                           {"note.md", "body"},
                           {"XX/note.md", "x"},
                           {"a_b", "y"},
                           {"attachments/p.png", "stored bytes"}};
  // p.png holds 12 bytes, so both 5 and 50 contradict its data. The NUL case needs a length of 24,
  // 21 for the prefix and 3 for the name, or the literal would end at the NUL.
  const std::vector<Case> cases = {
      {"parent segment", [](std::string& z) { rename_entry(z, "XX/note.md", "../note.md"); },
       "invalid member name: ../note.md"},
      {"backslash", [](std::string& z) { rename_entry(z, "a_b", "a\\b"); },
       "invalid member name: a\\b"},
      {"NUL byte", [](std::string& z) { rename_entry(z, "a_b", std::string("a\0b", 3)); },
       std::string("invalid member name: a\0b", 24)},
      {"leading slash", [](std::string& z) { rename_entry(z, "a_b", "/ab"); },
       "invalid member name: /ab"},
      {"encrypted",
       [](std::string& z) {
         // Bit 0 of the flags marks an encrypted entry. The data stays plain, so the flag alone
         // leads to refusal.
         patch_entry(z, "a_b", [&](std::size_t c, std::size_t l) {
           put(z, c + 8, 2, get(z, c + 8, 2) | 1);
           put(z, l + 6, 2, get(z, l + 6, 2) | 1);
         });
       },
       "encrypted zip entry"},
      {"crc", [](std::string& z) { z[z.find("stored bytes")] = 'S'; },
       "cannot read attachments/p.png: CRC error"},
      {"method",
       [](std::string& z) {
         patch_entry(z, "attachments/p.png", [&](std::size_t c, std::size_t l) {
           put(z, c + 10, 2, 12);
           put(z, l + 8, 2, 12);
         });
       },
       "cannot read attachments/p.png: Compression method not supported"},
      {"longer than declared", [](std::string& z) { set_sizes(z, "attachments/p.png", 5); },
       "cannot read attachments/p.png: Zip archive inconsistent"},
      {"shorter than declared", [](std::string& z) { set_sizes(z, "attachments/p.png", 50); },
       "cannot read attachments/p.png: Zip archive inconsistent"},
  };
  for (const Case& c : cases) {
    std::string zip = zip_of(entries);
    c.damage(zip);
    auto read = read_package_zip(zip);
    ASSERT_FALSE(read.ok()) << c.what;
    EXPECT_EQ(read.error(), c.error) << c.what;
  }
}

TEST(NoteZip, RefusesANameGivenTwice) {
  std::string zip = zip_of({{"note.json", note_json_bytes()}, {"a.txt", "1"}, {"b.txt", "2"}});
  // The second a.txt is made in the finished bytes. Were it let through, a map of members could
  // hold only one of the two and the other would vanish unnoticed.
  rename_entry(zip, "b.txt", "a.txt");
  auto read = read_package_zip(zip);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "duplicate member: a.txt");
}

// Our writer refuses a name ending in "/": a stand-in of its length is renamed in the bytes.
std::string zip_with_folder_entry(const Entries& entries) {
  std::string zip = zip_of(entries);
  rename_entry(zip, "attachmentsX", "attachments/");
  return zip;
}

TEST(NoteZip, SkipsFolderEntries) {
  std::string zip =
      zip_with_folder_entry({{"note.json", note_json_bytes()}, {"attachmentsX", ""}, {"x", "1"}});
  // A DOS folder attribute marks a folder whatever its name.
  patch_entry(zip, "x", [&](std::size_t c, std::size_t) { put(zip, c + 38, 4, 0x10); });
  // x holds a byte, yet the attribute alone gets it skipped, which leaves note.json as the one
  // member.
  auto read = read_package_zip(zip);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value().size(), 1u);
  EXPECT_TRUE(read.value().contains("note.json"));
}

TEST(NoteZip, CountsEntriesBesidesNoteJson) {
  Entries entries = {{"note.json", note_json_bytes()}, {"attachmentsX", ""}};
  // The loop adds 4095 files, and the folder entry makes 4096: it counts although it yields no
  // member.
  for (int i = 1; i < 4096; ++i) entries.emplace_back("f" + std::to_string(i), "");
  EXPECT_TRUE(read_package_zip(zip_with_folder_entry(entries)).ok());  // note.json + 4096 others

  entries.emplace_back("one-more", "");
  auto read = read_package_zip(zip_with_folder_entry(entries));
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "too many members");

  entries.erase(entries.begin());  // without note.json, 4097 entries fail just the same
  entries.pop_back();
  entries.emplace_back("last", "");
  EXPECT_EQ(read_package_zip(zip_with_folder_entry(entries)).error(), "too many members");
}

TEST(NoteZip, LimitsDeclaredSizesBeforeReading) {
  const std::uint32_t limit = 536'870'912;
  const std::string mib(1 << 20, 'z');
  const Entries entries = {{"note.json", note_json_bytes()}, {"a", mib}, {"b", "small"}};

  std::string zip = zip_of(entries);
  // a declares 1,048,576 bytes and b 535,822,337, together one more than the limit. b really holds
  // 5 bytes, so if its data were read first the error would be another one.
  set_sizes(zip, "b", limit - (1 << 20) + 1);
  EXPECT_EQ(read_package_zip(zip).error(), "zip too large");

  // At the limit the size passes and the data is found wanting instead.
  zip = zip_of(entries);
  set_sizes(zip, "b", limit - (1 << 20));
  EXPECT_EQ(read_package_zip(zip).error(), "cannot read b: Zip archive inconsistent");

  // note.json is counted apart from the other members.
  zip = zip_of(entries);
  // With the mebibyte of a added this would exceed the limit, yet the size check lets it through;
  // one byte more and note.json breaks its own limit.
  set_sizes(zip, "note.json", limit);
  EXPECT_EQ(read_package_zip(zip).error(), "cannot read note.json: Zip archive inconsistent");
  set_sizes(zip, "note.json", limit + 1);
  EXPECT_EQ(read_package_zip(zip).error(), "zip too large");
}

TEST(NoteZip, RefusesAZipBombWithoutInflatingIt) {
  std::string zip = zip_of(
      {{"note.json", note_json_bytes()}, {"attachments/zeros.txt", std::string(50u << 20, '\0')}});
  // The data unpacks to 52,428,800 bytes. Since 100 passes the size check, the refusal has to come
  // from reading, where data beyond the declared size is an error.
  set_sizes(zip, "attachments/zeros.txt", 100);
  auto read = read_package_zip(zip);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "cannot read attachments/zeros.txt: Zip archive inconsistent");
}

TEST(NoteZip, ImportNeedsAConsistentNote) {
  EXPECT_EQ(import_package_zip(zip_of({{"note.md", "x"}})).error(), "missing note.json");
  // The parser's message is passed on unchanged, and asking for it here keeps the test free of its
  // wording.
  EXPECT_EQ(import_package_zip(zip_of({{"note.json", "[1]"}, {"note.md", "x"}})).error(),
            read_note_json("[1]").error());
  // note.json names attachments/Photo.JPG, which the archive lacks.
  EXPECT_EQ(
      import_package_zip(zip_of({{"note.json", note_json_bytes()}, {"note.md", "x"}})).error(),
      "missing attachment: attachments/Photo.JPG");
}

TEST(NoteZip, WriteRefusesBadPackagesAndNames) {
  NotePackage note = sample_note();
  note.markdown.reset();
  EXPECT_EQ(write_package_zip(note).error(), "missing note.md");

  note = sample_note();
  note.files["attachments/../x"] = "escape";
  EXPECT_EQ(write_package_zip(note).error(), "invalid member name: attachments/../x");
  // write_zip checks names itself, so a list that never was a package meets the same rule; one bad
  // name fails the whole call.
  EXPECT_EQ(write_zip({{"ok", "1"}, {"a\\b", "2"}}).error(), "invalid member name: a\\b");
}

TEST(NoteZip, StoresPrecompressedNamesAndMimetype) {
  for (const char* name : {"attachments/Photo.JPG", "a/b.webp", "x.MP3", "clip.mov", "doc.pdf"})
    EXPECT_TRUE(is_precompressed(name)) << name;
  // Only what follows the last dot of the last segment counts: jpg has no dot, and in a.jpg/b the
  // dot belongs to the folder.
  for (const char* name : {"notes.txt", "archive.tar.gz", "README", "jpg", "a.jpg/b", "mimetype"})
    EXPECT_FALSE(is_precompressed(name)) << name;
  EXPECT_EQ(lower_extension("dir.v2/Archive.TAR.GZ"), "gz");
  EXPECT_EQ(lower_extension("dir.v2/plain"), "");

  // "mimetype" leads ODT files uncompressed.
  const std::string zip = zip_of({{"mimetype", "application/x-test"}, {"content.xml", "<x/>"}});
  // A local header has 30 fixed bytes, so the 8-byte name is at 30 and, with no extra field, the
  // data at 38. is_precompressed says no to mimetype, yet the entry must be stored.
  EXPECT_EQ(zip.compare(30, 8, "mimetype"), 0);
  EXPECT_EQ(get(zip, 8, 2), 0u);  // method of the first local header: stored
  EXPECT_EQ(zip.compare(38, 18, "application/x-test"), 0);
}

TEST(NoteZip, WriterMustBeStarted) {
  ZipWriterScope writer;
  EXPECT_EQ(add_zip_member(writer, "a", "1", zip_member_time()).error,
            "cannot add a to the zip: Invalid argument");
  EXPECT_EQ(writer.finish().error(), "cannot finish the zip: Invalid argument");
}

TEST(NoteZip, EmptyEntryListIsAnEmptyArchive) {
  const std::string zip = zip_of({});
  // Reading accepts an archive with no entries, unlike an empty string; note.json is demanded only
  // on import.
  auto read = read_package_zip(zip);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_TRUE(read.value().empty());
}

}  // namespace
