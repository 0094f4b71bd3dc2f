// One note's unsaved state as windows share it, on the real save path and a real full disk:
// the joining of two windows' changes, and random runs of typing and adding pictures in several
// windows, saves, a disk that fills and empties, Retry from any window, windows that open and
// close, and exits.
#include "notes/note_saves.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/store/attachment_intake.hpp"
#include "core/store/note_store.hpp"
#include "notes/notes_service.hpp"
#include "notes/text_merge.hpp"
#include "support/full_disk.hpp"
#include "support/main_loop.hpp"
#include "support/notes_fixture.hpp"
#include "support/seed.hpp"

namespace {

using namespace wren;
using wren::testing::loop_until;

TEST(MergeTexts, EveryLineEitherWindowTypedStaysOnce) {
  struct Case {
    const char* base;
    const char* first;
    const char* second;
    const char* merged;
  };
  const Case cases[] = {
      // One side unchanged: the other's text, whatever it did.
      {"Plan\n", "Plan\nA\n", "Plan\n", "Plan\nA\n"},
      {"Plan\n", "Plan\n", "", ""},
      // Lines added at different places, or at the same place, in either order.
      {"a\nb\nc\n", "a\nX\nb\nc\n", "a\nb\nc\nY\n", "a\nX\nb\nc\nY\n"},
      {"a\nb\nc\n", "a\nb\nc\nY\n", "a\nX\nb\nc\n", "a\nX\nb\nc\nY\n"},
      {"Plan\n", "Plan\nA\n", "Plan\nB\n", "Plan\nA\nB\n"},
      // Several lines added in each, interleaved around kept ones: nothing kept twice.
      {"1\n2\n3\n4\n", "A\n1\n2\nB\n3\n4\n", "1\nC\n2\n3\n4\nD\n", "A\n1\nC\n2\nB\n3\n4\nD\n"},
      // One edits a line, the other removes another; changed lines that touch are changed
      // by both, and both versions stay.
      {"a\nb\nc\nd\n", "a\nbb\nc\nd\n", "a\nb\nc\n", "a\nbb\nc\n"},
      {"a\nb\nc\n", "a\nbb\nc\n", "a\nb\n", "a\nbb\nc\nb\n"},
      // Both changed one line differently: both versions stay.
      {"a\nb\n", "a\nb1\n", "a\nb2\n", "a\nb1\nb2\n"},
      // The same change in both is made once.
      {"a\n", "a\nsame\n", "a\nsame\n", "a\nsame\n"},
      // A last line without its line feed never runs into the next.
      {"a", "a\nX", "a\nY", "a\nX\nY"},
      {"", "X", "Y", "X\nY"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(notes::merge_texts(c.base, c.first, c.second), c.merged)
        << "base " << c.base << " first " << c.first << " second " << c.second;
}

// A window showing the note, as the person uses it: it types lines and adds pictures, and
// saves them a second later, as the editor does: each save carries every picture the window
// added, its own only.
class Window final : public notes::NoteView {
 public:
  Window(std::string note, const std::string& stored) : note_(std::move(note)) {
    const auto newest = notes::show_note_text(note_, this);
    text = newest ? *newest : stored;
  }
  ~Window() override { notes::stop_showing_note(note_, this); }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  bool has_changes() const override { return changed; }
  std::string shown_text() const override { return text; }
  void take_text(const std::shared_ptr<const std::string>& newest) override {
    text = *newest;
    changed = false;
  }
  void save_changes() override { save(); }
  std::vector<std::shared_ptr<core::att::New>> added_attachments() const override { return added; }

  void type_line(const std::string& line, std::mt19937& random) {
    std::vector<std::size_t> starts{0};
    for (std::size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n') starts.push_back(i + 1);
    const std::size_t at = starts[std::uniform_int_distribution<std::size_t>(0, starts.size() - 1)(random)];
    text.insert(at, line + "\n");
    changed = true;
  }
  // A picture on a line of its own at a random line start; its reference is that line.
  std::string add_picture(const std::string& id, std::mt19937& random) {
    auto picture = std::make_shared<core::att::New>(
        core::att::make(u"photo.png", "image/png", "png bytes of " + id, id));
    const std::string line = core::narrow(picture->ref.markdown);
    added.push_back(std::move(picture));
    type_line(line, random);
    return line;
  }
  void save() {
    if (!changed) return;
    changed = false;
    notes::SaveRequest request;
    request.note_id = note_;
    request.what = "text";
    request.markdown = notes::give_text(note_, this, text);
    request.added = added;
    request.change = [markdown = request.markdown](core::NoteStore&,
                                                    core::NotePackage& package) -> core::Result<bool> {
      if (package.markdown && *package.markdown == *markdown) return false;
      package.markdown = *markdown;
      return true;
    };
    notes::save_note(std::move(request));
  }

  std::string text;
  bool changed = false;
  std::vector<std::shared_ptr<core::att::New>> added;

 private:
  std::string note_;
};

class SharedNote : public wren::testing::NotesServiceTest {
 protected:
  void SetUp() override {
    disk.emplace(data.path(), 8u << 20);
    NotesServiceTest::SetUp();
    start_notes();
    ASSERT_EQ(notes::status(), notes::status_open);
    on_store([](core::NoteStore& store) {
      core::NotePackage p;
      p.meta.id = "note-x";
      p.meta.created = p.meta.modified = p.meta.date = 1000;
      p.markdown = "Plan\n";
      ASSERT_TRUE(store.save(std::move(p), 0).ok());
    });
  }
  void TearDown() override {
    full.reset();
    NotesServiceTest::TearDown();
    disk.reset();
  }
  static void settle() {
    ASSERT_TRUE(loop_until([] { return notes::saves_under_way() == 0; }));
    on_store([](core::NoteStore&) {});
  }
  static std::string stored() {
    std::string text;
    on_store([&](core::NoteStore& store) { text = store.load("note-x").value().markdown.value_or(""); });
    return text;
  }
  // The pictures of `pictures` (id, reference line) whose line note.md holds without their file.
  static std::vector<std::string> stored_without_file(
      const std::vector<std::pair<std::string, std::string>>& pictures) {
    std::vector<std::string> missing;
    on_store([&](core::NoteStore& store) {
      const core::NotePackage package = store.load("note-x").value();
      const std::string text = package.markdown.value_or("");
      for (const auto& [id, line] : pictures)
        if (text.find(line + "\n") != std::string::npos &&
            !package.files.count("attachments/" + id + ".png"))
          missing.push_back(id);
    });
    return missing;
  }

  std::optional<wren::testing::FillableDisk> disk;
  std::optional<wren::testing::FillableDisk::Full> full;
};

// Random runs of what people do with one note in several windows. After every step: each line
// typed is in a window or in what waits to be saved; each line saved is in every window and in
// note.md or the kept save; the windows with nothing unsaved show one text; note.md names no
// picture whose file it lacks. Once there is room and the person retries or exits, note.md is that
// text, with every line ever typed, each once, and the file of every picture it shows.
TEST_F(SharedNote, NoLineTypedInAnyWindowIsLostThroughFailuresRetriesAndExits) {
  const unsigned seed = wren::testing::test_seed(4021);
  std::mt19937 random(seed);
  std::vector<std::unique_ptr<Window>> windows;
  windows.push_back(std::make_unique<Window>("note-x", stored()));
  std::vector<std::string> typed;    // every line typed
  std::vector<std::string> given;    // every line a save carried
  std::vector<std::pair<std::string, std::string>> pictures;  // (id, line) of every picture added
  int next_line = 0;
  std::string log;
  const auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  const auto retry = [&] {
    for (auto& w : windows) w->save();
    notes::retry_kept_saves();
  };
  const auto given_now = [&] {
    for (const std::string& line : typed)
      if (std::find(given.begin(), given.end(), line) == given.end())
        for (const auto& w : windows)
          if (!w->changed && w->text.find(line + "\n") != std::string::npos) given.push_back(line);
  };
  for (int step = 0; step < 160; ++step) {
    SCOPED_TRACE(::testing::Message() << "WREN_TEST_SEED=" << seed << " replays it; steps:" << log);
    const int what = static_cast<int>(pick(100));
    if (what < 30) {
      const std::size_t w = pick(windows.size());
      const std::string line = "line " + std::to_string(next_line++) + " from window " + std::to_string(w);
      windows[w]->type_line(line, random);
      typed.push_back(line);
      log += " type(" + std::to_string(w) + ")";
    } else if (what < 35) {
      const std::size_t w = pick(windows.size());
      const std::string id = "pic" + std::to_string(next_line++);
      const std::string line = windows[w]->add_picture(id, random);
      typed.push_back(line);
      pictures.emplace_back(id, line);
      log += " picture(" + std::to_string(w) + ")";
    } else if (what < 60) {
      const std::size_t w = pick(windows.size());
      windows[w]->save();
      log += " save(" + std::to_string(w) + ")";
    } else if (what < 70) {
      if (full) {
        full.reset();
        log += " room";
      } else {
        full.emplace(&*disk);
        log += " full";
      }
    } else if (what < 78) {
      retry();
      log += " retry";
    } else if (what < 86 && windows.size() < 4) {
      windows.push_back(std::make_unique<Window>("note-x", stored()));
      log += " open";
    } else if (what < 93 && windows.size() > 1) {
      const std::size_t w = pick(windows.size());
      windows[w]->save();  // a closing window saves first
      windows.erase(windows.begin() + static_cast<std::ptrdiff_t>(w));
      log += " close(" + std::to_string(w) + ")";
    } else {
      // Exit: every window saves, the kept saves are tried again.
      retry();
      log += " exit";
    }
    settle();
    given_now();

    const std::string on_disk = stored();
    const notes::KeptSave* kept = notes::kept_text("note-x");
    const std::string waiting = kept ? *kept->request->markdown : on_disk;
    std::optional<std::string> shared;
    for (const auto& w : windows) {
      if (w->changed) continue;
      if (shared) ASSERT_EQ(w->text, *shared) << "two windows with nothing unsaved differ";
      shared = w->text;
    }
    for (const std::string& line : typed) {
      bool somewhere = waiting.find(line + "\n") != std::string::npos;
      for (const auto& w : windows) somewhere |= w->text.find(line + "\n") != std::string::npos;
      ASSERT_TRUE(somewhere) << line << " lost";
    }
    for (const std::string& line : given) {
      for (const auto& w : windows)
        ASSERT_NE(w->text.find(line + "\n"), std::string::npos) << line << " left a window";
      ASSERT_NE(waiting.find(line + "\n"), std::string::npos) << line << " saved nowhere";
    }
    if (!full && !kept && shared) ASSERT_EQ(on_disk, *shared);
    ASSERT_EQ(stored_without_file(pictures), std::vector<std::string>{}) << "pictures lost";
  }
  full.reset();
  retry();
  settle();
  const std::string on_disk = stored();
  EXPECT_FALSE(notes::has_kept_save("note-x"));
  for (const auto& w : windows) EXPECT_EQ(w->text, on_disk);
  for (const std::string& line : typed) {
    const std::string with_feed = line + "\n";
    const std::size_t at = on_disk.find(with_feed);
    EXPECT_NE(at, std::string::npos) << line << " lost; steps:" << log;
    EXPECT_EQ(on_disk.find(with_feed, at + 1), std::string::npos) << line << " twice; steps:" << log;
  }
  EXPECT_EQ(on_disk.find("Plan\n"), on_disk.rfind("Plan\n"));
  EXPECT_EQ(stored_without_file(pictures), std::vector<std::string>{}) << "steps:" << log;
}

}  // namespace
