// An editor's saves as the one save path (notes/note_saves.hpp) carries them, and the words the
// person reads about a note that is not saved. A save that fails is kept there, text and all,
// until a save of that note succeeds: opening the note again takes its text back into the
// editor. UI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/store/attachment_intake.hpp"
#include "core/store/note_record.hpp"
#include "notes/note_saves.hpp"

namespace wren {

class MainView;

// One save of a plain note's text.
struct NoteSave {
  std::string note_id;
  std::u16string title;  // for what the person is told
  std::shared_ptr<const std::string> markdown;
  std::vector<std::shared_ptr<core::att::New>> added;
  core::IntMap heights;
};

// One save of an editor on its way through the store; its outcome is filled in on the UI thread.
struct SaveAttempt {
  NoteSave save;  // the markdown is null for a protected note
  MainView* view = nullptr;
  std::weak_ptr<int> view_alive;
  std::int32_t slot_id = 0;
  std::int64_t revision = 0;
  notes::SaveOutcome outcome;
  bool done = false;
};

// Runs the outcome of `attempt` for its slot: a success marks what was stored, a failure marks
// the slot unsaved and drops the attachments that could not be written.
void finish_save(const std::shared_ptr<SaveAttempt>& attempt);
// Writes a plain note's text through the one save path.
void post_note_save(std::shared_ptr<SaveAttempt> attempt);

// The reason of a failed save for the person: the plain words of its error number, translated
// (core::failure_cause); never a path.
std::u16string failure_reason(const notes::SaveOutcome& outcome);
// "“<title>” could not be saved: <reason>.", translated.
std::u16string not_saved_text(const std::u16string& title, const std::u16string& reason);
// "“<title>” could not be protected with a password: <reason>.", translated.
std::u16string not_protected_text(const std::u16string& title, const std::u16string& reason);
// "Text typed in “<title>” was kept when Wrenfolio last ended without saving it.", translated.
std::u16string recovered_line(const std::u16string& title);
// One line per kept save, one per note, for the bar and the question at closing.
std::vector<std::u16string> unsaved_lines();

}  // namespace wren
