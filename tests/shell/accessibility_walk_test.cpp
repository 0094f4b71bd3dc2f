// The program walked over the accessibility bus by scripts as a screen reader would: the panel,
// the lists and their rows, the note's text, caret and typing, attachments; and as a keyboard
// user would, with the events a screen reader speaks from.
// Runs inside its own session bus (see the CMake file).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/store/index_text.hpp"
#include "core/store/note_json.hpp"
#include "core/store/note_lock.hpp"
#include "core/store/note_store.hpp"
#include "foundation/image_codec.hpp"
#include "support/child_process.hpp"
#include "support/temp_folder.hpp"

namespace wren {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::TempFolder;

std::string small_png() {
  std::vector<std::uint8_t> px(16 * 16 * 4, 0xC0);
  std::string out;
  EXPECT_TRUE(encode_png(px, 16, 16, out));
  return out;
}

void write_notes(const fs::path& data) {
  core::NoteStore::Options options;
  options.data_folder = data;
  auto store = core::NoteStore::open(options);
  ASSERT_TRUE(store.ok()) << store.error();
  ASSERT_TRUE(store.value()->ensure_system_labels().ok());
  const auto save = [&](core::NotePackage p) {
    auto saved = store.value()->save(std::move(p), 0);
    ASSERT_TRUE(saved.ok()) << saved.error();
  };
  core::NotePackage groceries;
  groceries.meta.id = "groceries";
  groceries.meta.created = groceries.meta.modified = groceries.meta.date = 1'700'000'000'000;
  groceries.meta.starred = true;
  groceries.markdown = "Groceries\n\nmilk\n";
  save(std::move(groceries));

  core::NotePackage trip;
  trip.meta.id = "trip";
  trip.meta.created = trip.meta.modified = trip.meta.date = 1'700'000'100'000;
  trip.markdown = "Trip \xF0\x9F\x98\x80 plan\n\nsecond line\n";
  save(std::move(trip));

  core::NotePackage photos;
  photos.meta.id = "photos";
  photos.meta.created = photos.meta.modified = photos.meta.date = 1'700'000'200'000;
  photos.markdown =
      "Photos\n\n![pic.png](attachments/pic.png)\n\n| a | b |\n| --- | --- |\n| 1 | 2 |\n";
  photos.files["attachments/pic.png"] = small_png();
  core::AttachmentEntry entry;
  entry.kind = core::AttachmentKind::image;
  entry.file = "attachments/pic.png";
  entry.name = "pic.png";
  entry.type = "image/png";
  photos.meta.attachments["pic"] = entry;
  save(std::move(photos));
}

// Starts the program on the notes `write` leaves in a fresh data folder and runs a walk script
// against it; the script's output is the test's. An argument that starts with "<data>" names a
// path in that folder.
void walk_program(const std::function<void(const fs::path&)>& write, const char* script,
                  const std::vector<std::string>& arguments) {
  TempFolder data, runtime, work;
  write(data.path());
  ChildProcess::Options options;
  options.env = {{"WREN_DEV_DATA_DIR", data.path().string()},
                 {"XDG_RUNTIME_DIR", runtime.path().string()},
                 {"WREN_DEV_SEPARATE_INSTANCE", ""},
                 {"WREN_NO_SPLASH", "1"}};
  options.cwd = work.path().string();
  ChildProcess program;
  ASSERT_TRUE(program.start({WREN_PROGRAM}, options));

  std::vector<std::string> command = {"/usr/bin/python3", script, std::to_string(program.pid())};
  for (const std::string& argument : arguments)
    command.push_back(argument.rfind("<data>", 0) == 0
                          ? data.path().string() + argument.substr(6)
                          : argument);
  ChildProcess walk;
  ASSERT_TRUE(walk.start(command));
  std::string out, err;
  walk.communicate("", out, err);
  const int status = walk.wait();
  std::printf("%s%s", out.c_str(), err.c_str());
  const bool walked = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  EXPECT_TRUE(walked) << out << err;
  EXPECT_NE(out.find("OK"), std::string::npos);
  if (!walked) {
    // Whether the program had ended, and what it said, tell a program that never reached the
    // bus from a walk that went wrong.
    int ended = 0;
    const bool gone = program.wait_for(std::chrono::milliseconds(0), ended);
    if (!gone) ::kill(program.pid(), SIGTERM);
    std::string program_out, program_err;
    program.communicate("", program_out, program_err);
    ADD_FAILURE() << "the program " << (gone ? "had ended, status " + std::to_string(ended)
                                             : std::string("was still running"))
                  << "; it printed:\n" << program_out << program_err;
  }
}

TEST(AccessibilityBus, AScreenReaderFindsTheListsReadsTheNoteAndFollowsTheCaret) {
  walk_program(write_notes, WREN_WALK_SCRIPT, {"--typing"});
}

// Two notes for the keyboard walk: a long paragraph that wraps, and a short one.
void write_keyboard_notes(const fs::path& data) {
  core::NoteStore::Options options;
  options.data_folder = data;
  auto store = core::NoteStore::open(options);
  ASSERT_TRUE(store.ok()) << store.error();
  ASSERT_TRUE(store.value()->ensure_system_labels().ok());
  const auto save = [&](const char* id, std::int64_t when, std::string markdown) {
    core::NotePackage note;
    note.meta.id = id;
    note.meta.created = note.meta.modified = note.meta.date = when;
    note.markdown = std::move(markdown);
    auto saved = store.value()->save(std::move(note), 0);
    ASSERT_TRUE(saved.ok()) << saved.error();
  };
  std::string wrapped = "Wrapped\n\n";
  for (int i = 0; i < 40; ++i) wrapped += "lorem ipsum dolor ";
  wrapped += "end.\n\nlast line\n";
  save("wrapped", 1'700'000'200'000, wrapped);
  save("short", 1'700'000'100'000, "Short\n\nbody\n");
  save("third", 1'700'000'000'000, "Third\n\nbody\n");
}

// Without a mouse: F6 between the panes, Enter into the note, arrows and the AT-SPI selection
// with their events, menus that keep their keys, line by line over a wrapped paragraph, and the
// dialogs' controls.
TEST(AccessibilityBus, AKeyboardUserReachesEveryPaneAndEveryMoveIsAnnounced) {
  walk_program(write_keyboard_notes, WREN_KEYS_SCRIPT, {});
}

// Three notes for the screen reader: two plain ones and, oldest, a locked one.
void write_screen_reader_notes(const fs::path& data) {
  core::NoteStore::Options options;
  options.data_folder = data;
  auto store = core::NoteStore::open(options);
  ASSERT_TRUE(store.ok()) << store.error();
  ASSERT_TRUE(store.value()->ensure_system_labels().ok());
  const auto note = [](const char* id, std::int64_t when, std::string markdown) {
    core::NotePackage package;
    package.meta.id = id;
    package.meta.created = package.meta.modified = package.meta.date = when;
    package.markdown = std::move(markdown);
    return package;
  };
  for (auto& package : {note("first", 1'700'000'200'000, "First\n\nbody of the first\n"),
                        note("second", 1'700'000'100'000, "Second\n\nbody of the second\n")}) {
    auto saved = store.value()->save(package, 0);
    ASSERT_TRUE(saved.ok()) << saved.error();
  }
  auto locked = core::crypto::lock_note(note("locked", 1'700'000'000'000, "Hidden\n"), u"pw", 1000);
  ASSERT_TRUE(locked.ok()) << locked.error();
  auto saved = store.value()->save(std::move(locked).value(), 0);
  ASSERT_TRUE(saved.ok()) << saved.error();
}

// The keys a screen reader hears before the program does, with AT-SPI key listeners of the
// script's own and with the screen reader itself running: consumed keys leave the note alone,
// every other press reaches both; the find field, a locked note and the menus' shortcuts.
TEST(AccessibilityBus, AScreenReaderHearsEveryKeyFirstAndKeepsWhatItConsumes) {
  walk_program(write_screen_reader_notes, WREN_SCREEN_READER_SCRIPT, {});
}

// One note of `markdown` saved in the data folder, listed by `date`.
void save_note(const fs::path& data, const char* id, std::int64_t date, std::string markdown) {
  core::NoteStore::Options options;
  options.data_folder = data;
  auto store = core::NoteStore::open(options);
  ASSERT_TRUE(store.ok()) << store.error();
  ASSERT_TRUE(store.value()->ensure_system_labels().ok());
  core::NotePackage note;
  note.meta.id = id;
  note.meta.created = note.meta.modified = note.meta.date = date;
  note.markdown = std::move(markdown);
  auto saved = store.value()->save(std::move(note), 0);
  ASSERT_TRUE(saved.ok()) << saved.error();
}

// One note whose table has a row without a quantity, as a shopping list has.
void write_table_note(const fs::path& data) {
  save_note(data, "groceries", 1'700'000'000'000,
            "Groceries\n\n| Ingredient | Qty |\n| --- | --- |\n| Eggs |   |\n| Milk | 1 |\n");
}

// A table's page entered from the keyboard, under a window manager, with the screen reader
// started after the program and a plain page of the web engine's own beside it: every move is
// spoken as on the plain page, a header cell by its own text and a body cell with its column
// and its header once; each cell is named and placed in a table with column headers; the arrows
// and Tab move from cell to cell, Tab selects what the cell holds, and typing replaces it.
TEST(AccessibilityBus, ATableCellIsReadByItsHeaderAndTheKeysMoveFromCellToCell) {
  ChildProcess manager;
  ASSERT_TRUE(manager.start({"/usr/bin/openbox", "--sm-disable"}));
  walk_program(write_table_note, WREN_TABLE_SCRIPT, {"<data>/notes/groceries/note.md"});
}

// The note with the table, and an older plain one to move to.
void write_table_and_plain_notes(const fs::path& data) {
  write_table_note(data);
  save_note(data, "trip", 1'600'000'000'000, "Trip\n\nplan\n");
}

// Under a window manager, a keyboard user enters a table's page and leaves it twice, with
// another note, the notes list, a menu and the Link form between, then takes random steps of the
// same kinds: after each, exactly one object reports FOCUSED, the one with the keys.
// A reader that found the notes list keeps reading it while notes are made and searched for:
// the list is one object for its whole life, and its rows coming and going are told as its
// children changing.
TEST(AccessibilityBus, TheNotesListFoundOnceReadsItsRowsAsTheyComeAndGo) {
  walk_program(write_notes, WREN_LIST_ROWS_SCRIPT, {});
}

TEST(AccessibilityBus, OneObjectIsFocusedAtATimeTheOneWithTheKeys) {
  ChildProcess manager;
  ASSERT_TRUE(manager.start({"/usr/bin/openbox", "--sm-disable"}));
  walk_program(write_table_and_plain_notes, WREN_FOCUS_SCRIPT, {"12"});
}

// Four notes with a table, a plain one and, oldest, a locked one.
void write_told_notes(const fs::path& data) {
  core::NoteStore::Options options;
  options.data_folder = data;
  auto store = core::NoteStore::open(options);
  ASSERT_TRUE(store.ok()) << store.error();
  ASSERT_TRUE(store.value()->ensure_system_labels().ok());
  std::int64_t when = 1'700'000'900'000;
  const auto note = [&when](const char* id, std::string markdown) {
    core::NotePackage package;
    package.meta.id = id;
    package.meta.created = package.meta.modified = package.meta.date = when;
    when -= 100'000;
    package.markdown = std::move(markdown);
    return package;
  };
  const auto table = [](const char* title, const char* header, const char* cell) {
    return std::string(title) + "\n\n| " + header + " | Qty |\n| --- | --- |\n| " + cell + " | 4 |\n";
  };
  for (auto& package : {note("tomato", table("Tomato soup", "Ingredient", "Tomato")),
                        note("orange", table("Orange", "Fruit", "Orange")),
                        note("purple", table("Purple", "Colour", "Plum")),
                        note("yellow", table("Yellow", "Colour", "Lemon")),
                        note("plain", "Plain\n\nno table here\n")}) {
    auto saved = store.value()->save(package, 0);
    ASSERT_TRUE(saved.ok()) << saved.error();
  }
  auto locked = core::crypto::lock_note(note("locked", "Locked\n"), u"pw", 1000);
  ASSERT_TRUE(locked.ok()) << locked.error();
  auto saved = store.value()->save(std::move(locked).value(), 0);
  ASSERT_TRUE(saved.ok()) << saved.error();
}

// With the screen reader on: passing over notes with tables builds no page per step and never
// speaks a cell on a row; Ctrl+A leaves one row with the keys and the count told; a field
// without a selection says so; the locked note's placeholder takes F6 and says how to open it;
// a wrong password is spoken. Then, from screenshots before and after F6, the row with the keys
// is ringed at 3:1 or more in the sidebar and the list.
TEST(AccessibilityBus, AScreenReaderIsToldErrorsSelectionsAndTheLockedNoteAndFocusShows) {
  walk_program(write_told_notes, WREN_TOLD_SCRIPT, {WREN_PNG_FOLDER});
}

// Ten thousand notes as an earlier session left them, "Note 9999" the newest: written as plain
// files, their index built once.
void write_many_notes(const fs::path& data) {
  for (int i = 0; i < 10'000; ++i) {
    core::NotePackage note;
    note.meta.id = "note-" + std::to_string(i);
    note.meta.created = note.meta.modified = note.meta.date = 1'600'000'000'000 + i * 60'000LL;
    note.markdown = "Note " + std::to_string(i) + "\n\nline\n";
    note = core::derive_index_fields(std::move(note));
    const fs::path folder = data / "notes" / note.meta.id;
    fs::create_directories(folder);
    std::ofstream(folder / "note.md", std::ios::binary) << *note.markdown;
    std::ofstream(folder / "note.json", std::ios::binary) << core::write_note_json(note.meta);
  }
  core::NoteStore::Options options;
  options.data_folder = data;
  auto store = core::NoteStore::open(options);
  ASSERT_TRUE(store.ok()) << store.error();
  ASSERT_TRUE(store.value()->ensure_system_labels().ok());
  ASSERT_TRUE(store.value()->reconcile().ok());
}

// The screen reader started after the program, F6 from the sidebar into a list of ten thousand
// notes: it says the list, its row count and the first row's title.
TEST(AccessibilityBus, AScreenReaderEnteringTenThousandNotesSpeaksTheListAndItsFirstRow) {
  walk_program(write_many_notes, WREN_LIST_SPEECH_SCRIPT, {"10000"});
}

// Thirty notes, "Note 30" the newest: more rows than one page of the list shows.
void write_thirty_notes(const fs::path& data) {
  for (int i = 1; i <= 30; ++i)
    save_note(data, ("note-" + std::to_string(i)).c_str(), 1'700'000'000'000 + i * 60'000LL,
              "Note " + std::to_string(i) + "\n\nline\n");
}

// The selection moved by the arrows, Home/End, Page Up/Down, a click, the bus, F6 and the
// sidebar's rows, in an order drawn from the seed: each row is told selected before it is told
// focused, so a reader never hears a row it moves to as not selected.
TEST(AccessibilityBus, ARowIsToldSelectedBeforeItIsToldFocusedOnEveryRoute) {
  walk_program(write_thirty_notes, WREN_ROW_ORDER_SCRIPT, {"40"});
}

}  // namespace
}  // namespace wren
