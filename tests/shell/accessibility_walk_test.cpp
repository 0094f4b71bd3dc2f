// The program on three notes, walked over the accessibility bus by a script as a screen reader
// would: the panel, the lists and their rows, the note's text, caret and typing, attachments.
// Runs inside its own session bus (see the CMake file).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>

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

TEST(AccessibilityBus, AScreenReaderFindsTheListsReadsTheNoteAndFollowsTheCaret) {
  TempFolder data, runtime, work;
  write_notes(data.path());
  ChildProcess::Options options;
  options.env = {{"WREN_DEV_DATA_DIR", data.path().string()},
                 {"XDG_RUNTIME_DIR", runtime.path().string()},
                 {"WREN_DEV_SEPARATE_INSTANCE", ""},
                 {"WREN_NO_SPLASH", "1"}};
  options.cwd = work.path().string();
  ChildProcess program;
  ASSERT_TRUE(program.start({WREN_PROGRAM}, options));

  ChildProcess walk;
  ASSERT_TRUE(walk.start(
      {"/usr/bin/python3", WREN_WALK_SCRIPT, std::to_string(program.pid()), "--typing"}));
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

}  // namespace
}  // namespace wren
