#include "notes/recovered_texts.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/main_loop.hpp"
#include "support/notes_fixture.hpp"
#include "support/seed.hpp"
#include "support/stored_note.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace wren;
using notes::StoredNote;
using wren::testing::loop_until;
using wren::testing::read_bytes;
using wren::testing::TempFolder;
using wren::testing::write_bytes;

// Gives the file a modification time `seconds` after a fixed moment.
void set_age(const fs::path& file, int seconds) {
  const timespec times[2] = {{1'700'000'000 + seconds, 0}, {1'700'000'000 + seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << file;
}

// Every file under the folders with its bytes: what the search must leave as it found it.
std::map<fs::path, std::string> contents(const std::vector<fs::path>& folders) {
  std::map<fs::path, std::string> seen;
  for (const fs::path& folder : folders)
    for (const auto& entry : fs::directory_iterator(folder))
      seen[entry.path()] = entry.is_regular_file() && !entry.is_symlink() ? read_bytes(entry.path())
                                                                           : "(not a file)";
  return seen;
}

TEST(RecoveredTexts, OnlyTheNamesWeWriteNameANote) {
  const struct {
    const char* name;
    std::optional<std::string> note;
  } cases[] = {
      {"Wrenfolio recovered kept.md", "kept"},
      {"Wrenfolio recovered 3f2a-9C_01.md", "3f2a-9C_01"},
      {"Wrenfolio recovered .md", std::nullopt},
      {"Wrenfolio recovered a b.md", std::nullopt},
      {"Wrenfolio recovered ..md", std::nullopt},
      {"Wrenfolio recovered kept.md.tmp", std::nullopt},
      {".Wrenfolio recovered kept.md.tmp", std::nullopt},
      {"wrenfolio recovered kept.md", std::nullopt},
      {"Wrenfolio recovered kept.txt", std::nullopt},
      {"Wrenfolio recovered k\xC3\xA9pt.md", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(notes::recovered_note_of(c.name), c.note) << c.name;
    if (c.note) EXPECT_EQ(notes::recovery_file_name(*c.note), c.name);
  }
  EXPECT_FALSE(notes::recovered_note_of("Wrenfolio recovered " + std::string(65, 'a') + ".md"));
}

// Files that are not ours, damaged, or whose note is gone or protected are passed over, each
// with a line saying why, and left exactly as they were.
TEST(RecoveredTexts, WhatIsNotOursOrDamagedIsPassedOverAndLeftAlone) {
  TempFolder folder;
  const auto name = [&](const std::string& id) { return folder / notes::recovery_file_name(id); };
  write_bytes(name("plain"), "Plan\nmilk\n");
  write_bytes(name("gone"), "typed in a note deleted since\n");
  write_bytes(name("locked"), "plain text of a note protected since\n");
  write_bytes(name("latin1"), "caf\xE9\n");
  write_bytes(name("nul"), std::string("a\0b", 3));
  write_bytes(folder / "elsewhere.md", "someone else's\n");
  fs::create_symlink(folder / "elsewhere.md", name("link"));
  fs::create_directory(name("folder"));
  write_bytes(name("huge"), "");
  fs::resize_file(name("huge"), notes::kMaxRecoveredBytes + 1);  // sparse
  write_bytes(folder / "Wrenfolio recovered a b.md", "not a name we write\n");
  const auto before = contents({folder.path()});

  std::vector<std::string> log;
  const auto texts = notes::find_recovered_texts(
      {folder.path(), folder / "missing"},
      [](const std::string& id) {
        if (id == "gone") return StoredNote::gone;
        return id == "locked" ? StoredNote::protected_note : StoredNote::plain;
      },
      &log);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].note_id, "plain");
  EXPECT_EQ(texts[0].markdown, "Plan\nmilk\n");
  EXPECT_EQ(texts[0].files, std::vector<fs::path>{name("plain")});
  EXPECT_EQ(contents({folder.path()}), before);
  std::string all;
  for (const std::string& line : log) all += line + "\n";
  for (const char* id : {"gone", "locked", "latin1", "nul", "link", "folder", "huge"})
    EXPECT_NE(all.find(name(id).string() + " left as it is: "), std::string::npos) << id << "\n" << all;
  EXPECT_EQ(all.find("a b.md"), std::string::npos) << all;
  EXPECT_EQ(log.size(), 7u) << all;
}

// Drawn at random: notes stored plain, protected or gone, each with up to three recovery
// files over two folders, of random ages, some damaged. A note is offered exactly when it is
// stored plain and its newest file is sound; the text offered is that file's, and every file
// of the note goes with it.
TEST(RecoveredTexts, EachPlainNoteIsOfferedItsNewestSoundFile) {
  const unsigned seed = wren::testing::test_seed(118);
  std::mt19937 random(seed);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
    TempFolder first, second;
    const std::vector<fs::path> folders = {first.path(), second.path()};
    std::map<std::string, StoredNote> stored;
    std::map<std::string, std::vector<std::pair<int, fs::path>>> files;  // by age
    std::map<fs::path, bool> sound;
    const int notes_drawn = 1 + static_cast<int>(random() % 5);
    for (int n = 0; n < notes_drawn; ++n) {
      const std::string id = "note" + std::to_string(n);
      stored[id] = static_cast<StoredNote>(random() % 3);
      const int count = static_cast<int>(random() % 4);
      for (int f = 0; f < count && f < 2; ++f) {
        const fs::path file = folders[static_cast<std::size_t>(f)] / notes::recovery_file_name(id);
        const bool ok = random() % 4 != 0;
        write_bytes(file, ok ? id + " typed " + std::to_string(round) + "\n" : "\xFF\xFE");
        const int age = static_cast<int>(random() % 50);
        set_age(file, age);
        files[id].emplace_back(age, file);
        sound[file] = ok;
      }
    }
    const auto before = contents(folders);
    const auto texts = notes::find_recovered_texts(
        folders, [&](const std::string& id) { return stored.at(id); }, nullptr);
    EXPECT_EQ(contents(folders), before);
    for (auto& [note, list] : files) {
      const std::string id = note;
      // Newest first; of two of the same age the first folder's, as the search lists them.
      std::stable_sort(list.begin(), list.end(),
                       [](const auto& a, const auto& b) { return a.first > b.first; });
      const fs::path& newest = list.front().second;
      const bool offered = stored[id] == StoredNote::plain && sound[newest];
      const auto it = std::find_if(texts.begin(), texts.end(),
                                   [&](const notes::RecoveredText& t) { return t.note_id == id; });
      ASSERT_EQ(it != texts.end(), offered) << id;
      if (!offered) continue;
      EXPECT_EQ(it->file, newest);
      EXPECT_EQ(it->markdown, read_bytes(newest));
      std::vector<fs::path> expected;
      for (const auto& [age, file] : list) expected.push_back(file);
      EXPECT_EQ(it->files, expected);
    }
    EXPECT_LE(texts.size(), files.size());
  }
}

// The service finds the files of the notes it stores; taking a text in makes it the note's
// text and removes its files, discarding removes the files and leaves the note as it was.
class RecoveredTextsOffered : public wren::testing::NotesServiceTest {
 protected:
  void store(const std::string& id, const std::string& markdown) {
    ASSERT_TRUE(wren::testing::store_one_note(data.path(), id, markdown));
  }
  fs::path note_md(const std::string& id) { return data.path() / "notes" / id / "note.md"; }
  void look(const std::vector<fs::path>& folders) {
    bool found = false;
    notes::look_for_recovered_texts(folders, [&] { found = true; });
    ASSERT_TRUE(loop_until([&] { return found; }));
  }
  void TearDown() override {
    notes::forget_recovered_texts();
    NotesServiceTest::TearDown();
  }
  TempFolder home;
};

TEST_F(RecoveredTextsOffered, TakingInSavesTheTextAndDiscardingLeavesTheNote) {
  store("taken", "Plan\n");
  store("dropped", "List\n");
  write_bytes(home / notes::recovery_file_name("taken"), "Plan\nLINE kept\n");
  write_bytes(home / notes::recovery_file_name("dropped"), "List\neggs\n");
  start_notes();
  look({data.path() / "Recovered", home.path()});
  ASSERT_EQ(notes::recovered_texts().size(), 2u);
  ASSERT_TRUE(notes::recovered_text("taken"));
  EXPECT_EQ(notes::recovered_text("taken")->title, u"Plan");
  // Nothing was written over while the offer waits.
  EXPECT_EQ(read_bytes(note_md("taken")), "Plan\n");

  std::optional<notes::SaveOutcome> outcome;
  notes::take_in_recovered_text("taken", [&](const notes::SaveOutcome& o) { outcome = o; });
  ASSERT_TRUE(loop_until([&] { return outcome.has_value(); }));
  EXPECT_TRUE(outcome->saved) << outcome->error;
  EXPECT_EQ(read_bytes(note_md("taken")), "Plan\nLINE kept\n");
  EXPECT_FALSE(fs::exists(home / notes::recovery_file_name("taken")));
  EXPECT_FALSE(notes::recovered_text("taken"));

  notes::discard_recovered_text("dropped");
  EXPECT_FALSE(fs::exists(home / notes::recovery_file_name("dropped")));
  EXPECT_FALSE(notes::recovered_text("dropped"));
  EXPECT_EQ(read_bytes(note_md("dropped")), "List\n");
}

}  // namespace
