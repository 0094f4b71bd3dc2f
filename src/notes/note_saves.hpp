// The one way a note is written: every change of a note, from the editor, a table page, a
// sheet, a command or the tool server, goes through save_note. The change runs on the store's
// worker against the note as stored; its outcome comes back to the user-interface thread.
// Each note has one unsaved state here, whichever windows show it: its failed saves, kept with
// their changes (typed text included) until the same change saves (the next change of that
// kind replaces one, retry_kept_saves tries them again, and every exit does), whether the
// person was told, the newest text the windows showing it gave, which each of them shows, and
// the attachments that text refers to whose files are not stored yet, which every save of the
// note's text writes, whichever window it comes from.
// The person is told of a note once, through the failure listener, until it saves. Unless a
// function says otherwise, it belongs to the user-interface thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/store/attachment_intake.hpp"
#include "foundation/result.hpp"

namespace wren::core {
class NoteStore;
struct NotePackage;
}  // namespace wren::core

namespace wren::notes {

// How one save ended.
struct SaveOutcome {
  std::string note_id;
  std::u16string title;  // the request's, for what the person is told
  bool saved = false;    // written, or nothing needed writing
  bool written = false;  // the note changed on disk
  std::string error;     // the store's message, for the log
  int error_code = 0;    // the errno behind the failure; 0 when none is known
  bool gone = false;     // the note is no longer stored: nothing to keep
};

struct SaveRequest {
  std::string note_id;
  // The kind of change ("text", "star", "table 3" …): a later request for the same note and
  // kind takes the place of a kept one.
  std::string what;
  std::u16string title;
  // A note not stored yet: the change starts from an empty package.
  bool create = false;
  // The change holds a protected note's text: it never leaves the store's own files.
  bool protected_text = false;
  // False for a change the person waits on in a sheet, which says why it failed and lets them
  // try again: it is never kept to be made later behind their back.
  bool keep = true;
  // The whole text the change writes, when it writes one, with the attachments it adds: an
  // editor that opens the note while the save is kept takes them back. A text save carries
  // every attachment of the note not stored yet, its giver's or another window's, which
  // write_note stores.
  std::shared_ptr<const std::string> markdown;
  std::vector<std::shared_ptr<core::att::New>> added;
  // Worker thread. Changes the stored note; false when there is nothing to write, a failure
  // when the change cannot be made.
  std::function<core::Result<bool>(core::NoteStore&, core::NotePackage&)> change;
  // Called with the outcome, also when the service dropped the save unrun, and again with each
  // retry's while the change is kept.
  std::function<void(const SaveOutcome&)> done;
};

// A failed save waiting for another try.
struct KeptSave {
  std::shared_ptr<const SaveRequest> request;
  SaveOutcome outcome;
};

// Store's worker: the write itself, as save_note makes it: loads the note (or starts a new
// one), makes the change, adds the request's attachments (never to a protected note), saves.
// Nothing else writes a note; the tool server, whose client hears of a failure in its answer,
// calls it from its own store jobs.
SaveOutcome write_note(core::NoteStore* store, const SaveRequest& request);

// Saves the change; a kept save of the same note and kind is dropped, this one carries it on.
// When no save was under way, the kept saves are tried again with it.
void save_note(SaveRequest request);
// Tries every kept save again, oldest first.
void retry_kept_saves();
// Runs `then` once no save is under way (at once when none is).
void when_saves_settled(std::function<void()> then);
int saves_under_way();

const std::vector<KeptSave>& kept_saves();
bool has_kept_save(const std::string& note_id);
// A note whose making failed is kept with the changes given since: each later change of it
// makes it, with all of them, once there is room. Whether the note is one, and every one.
bool unmade(const std::string& note_id);
struct UnmadeNote {
  std::string note_id;
  std::shared_ptr<const std::string> text;  // the newest it waits with, or null
};
std::vector<UnmadeNote> unmade_notes();

// Drops the kept saves of a note that is gone.
void drop_kept_saves(const std::string& note_id);

// Writes the text of each kept save that holds one (never a protected note's) to a file
// "Wrenfolio recovered <note id>.md" in the first of `folders` that takes it; gives a log line
// per note, saying where it went or that it was lost.
std::vector<std::string> write_recovery_files(const std::vector<std::filesystem::path>& folders);

// The kept save of the note's text, or null.
const KeptSave* kept_text(const std::string& note_id);
// Forgets every kept save (the service stopped).
void forget_kept_saves();

// The one listener, or none: called for every failed save with `first` true when the note was
// not waiting already (the one time the person is told), and with a saved outcome once a
// note's last kept save succeeded.
void set_save_listener(std::function<void(const SaveOutcome&, bool first)> listener);

// A window's editor of a note, as the note's unsaved state sees it.
class NoteView {
 public:
  virtual ~NoteView() = default;
  // It shows changes not yet given to give_text.
  virtual bool has_changes() const = 0;
  virtual std::string shown_text() const = 0;
  // Shows the note's newest text in place of its own, whose changes that text holds.
  virtual void take_text(const std::shared_ptr<const std::string>& text) = 0;
  // Gives its changes (give_text) and saves them now.
  virtual void save_changes() = 0;
  // The attachments it added whose files may not be stored yet.
  virtual std::vector<std::shared_ptr<core::att::New>> added_attachments() const = 0;
};

// The view shows the note from now on: the changes other windows have not given yet are given
// first. Returns the note's newest text when one is known that the store may not hold (another
// window's, or a failed save's), which the view shows in place of the stored one.
std::shared_ptr<const std::string> show_note_text(const std::string& note_id, NoteView* view);
void stop_showing_note(const std::string& note_id, NoteView* view);
// The view's text, joined with the changes every other view of the note has not given and with
// the note's newest text: the newest from now on, which every view whose text differs takes
// and the caller saves. Changes made from an older text than the newest are joined, never
// written over it; the attachments of the joined views go with it into the note's next save.
std::shared_ptr<const std::string> give_text(const std::string& note_id, NoteView* view,
                                             std::string text);

// Why a save failed, in plain English words for the person, from the error's number: never the
// store's message, which names paths and is for the log.
std::string failure_words(const SaveOutcome& outcome);

}  // namespace wren::notes
