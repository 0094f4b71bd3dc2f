// Notes whose text no editor holds any more and whose last save failed: what the save would
// have written stays here, for the process, until a save of that note succeeds. Opening the
// note again takes its text back into the editor, File ▸ Save and quitting try it again, and
// quitting names it before the text would go. UI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/store/attachment_intake.hpp"
#include "core/store/note_record.hpp"

namespace wren {

class MainView;

// One save of a plain note as the store job receives it.
struct NoteSave {
  std::string note_id;
  std::u16string title;  // for what the person is told
  std::shared_ptr<const std::string> markdown;
  std::vector<std::shared_ptr<core::att::New>> added;
  core::IntMap heights;
};

struct UnsavedNote {
  NoteSave save;
  std::u16string reason;  // why the last try failed, in plain words
};

// One save on its way through the store: filled in on the store's worker, read on the UI thread
// once the job posted back, or once a wait for the store ended.
struct SaveAttempt {
  NoteSave save;  // the markdown is null for a protected note: its text is never kept here
  MainView* view = nullptr;
  std::weak_ptr<int> view_alive;
  std::int32_t slot_id = 0;  // 0 for a kept note tried again
  std::int64_t revision = 0;
  bool told = false;  // the person already heard that this note is not saved
  std::string error;  // empty once saved
  bool done = false;
  bool handled = false;
};

// Runs the outcome of `attempt` once (a second call does nothing): a success forgets the kept
// note; a failure goes to its slot when the slot is still there, else the note is kept.
void finish_save(const std::shared_ptr<SaveAttempt>& attempt);
// Writes a plain note on the store's worker and reports back through finish_save.
void post_note_save(std::shared_ptr<SaveAttempt> attempt);
// Tries every kept note again; gives the attempts started.
std::vector<std::shared_ptr<SaveAttempt>> retry_unsaved_notes();
// Waits for the store to run `attempts` (a few seconds at most) and finishes them now: one line
// per note still not saved.
std::vector<std::u16string> settle_saves(const std::vector<std::shared_ptr<SaveAttempt>>& attempts);

// The kept notes in the order they first failed.
std::vector<UnsavedNote>& unsaved_notes();
// Keeps `note` (replacing an earlier one of the same note).
void keep_unsaved(UnsavedNote note);
// Takes the kept note out; null when there is none.
std::unique_ptr<UnsavedNote> take_unsaved(const std::string& note_id);
void forget_unsaved(const std::string& note_id);

// The reason of a failed save for the person: the plain words of the error number its message
// ends in, translated, else the message itself.
std::u16string failure_reason(const std::string& message);
// "“<title>” could not be saved: <reason>.", translated.
std::u16string not_saved_text(const std::u16string& title, const std::u16string& reason);

}  // namespace wren
