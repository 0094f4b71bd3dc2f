// The one owner of a window's keyboard: which editor has each key typed (the note, a table
// page's cell, a sheet's field, a list, a form), from one state that every event that moves the
// keys updates. A key for an editor not ready yet (a table page loading or made again, a new
// note the store has not made) waits in one queue and reaches that editor once it is ready, in
// order; when the editor cannot come, the waiting keys go back to where they were typed from and
// the owner names what to tell the person. Pure: keys are numbers the caller keeps the events
// of, and the caller applies what each event returns.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mainview/page_keys.hpp"

namespace wren {

enum class KeyEditor : std::uint8_t {
  none,   // no editor: the window has no note and nothing else takes keys
  note,   // the note's caret; id is the note
  cell,   // a cell of a table page; id is the table's block key
  sheet,  // a field of a sheet over the note
  list,   // the notes list or the sidebar
  field,  // the search field or the find field
  form,   // a form over the note
};

struct KeyTarget {
  KeyEditor editor = KeyEditor::none;
  std::string id;
  bool operator==(const KeyTarget&) const = default;
};

// A key that reached an editor.
struct KeyGiven {
  std::uint64_t key = 0;
  KeyTarget to;
  bool operator==(const KeyGiven&) const = default;
};

// Why keys went elsewhere than where they were typed for; the view says it in the note's bar.
enum class KeysBack : std::uint8_t {
  nothing,
  table_closed,     // the page with the keys stopped: typing goes into the note
  table_not_opened, // keys typed for a table page that never came went to the note's caret
  note_not_made,    // keys typed for a new note went to the note shown before
};

// What an event did to the keys: those given now, in order, where the keyboard is now, and
// what to tell.
struct KeysMoved {
  std::vector<KeyGiven> given;
  KeyTarget focus;
  KeysBack told = KeysBack::nothing;
};

class KeyboardOwner {
 public:
  // A key typed now: given at once to the editor with the keys, or held for the one awaited.
  KeysMoved key(std::uint64_t key);

  // The person put the keys somewhere at once: a click in the note's text, a list selection, a
  // sheet or form opening, F6. An editor still awaited is given up: its keys go back.
  KeysMoved focus(const KeyTarget& to);
  // A click anywhere: an editor still awaited is given up, and its keys go back.
  KeysMoved clicked();
  // The note whose caret takes keys that come back; follows the note shown.
  KeysMoved note_shown(const std::string& note_id);
  // A sheet or form over the note closed: the keys go back to what had them before it opened.
  KeysMoved overlay_closed();

  // A click or Return on a table's block or placeholder whose page is not ready yet.
  KeysMoved page_loading(const std::string& key);
  // The page of `key` shows with the focus in a cell: keys held for it reach it.
  KeysMoved page_ready(const std::string& key);
  // The page of `key` stopped (its process died or was killed, its document did not load) or is
  // being made again.
  KeysMoved page_ended(const std::string& key, web::PageEnd how);
  // The page of `key`, whose view holds the window's focus, stopped, and where its keys go is not
  // known yet: they wait, for the page made again or, when it ends, for the note's caret.
  KeysMoved page_stopping(const std::string& key);
  // A key typed while a page's cell has the keys, which the window passes to the page, whose
  // process may answer it later; false when no cell has the keys.
  bool sent_to_page(std::uint64_t key);
  // A key sent to a page came back from it unhandled. It goes on from the page while the page
  // has the keys; once they moved (a click in the note, another page), it was typed for no
  // other editor and reaches none (`KeyEditor::none`).
  KeysMoved declined(std::uint64_t key);
  // A table's block key changed with an edit of the note.
  void page_renamed(const std::string& from, const std::string& to);

  // New Note asked for note `id`: keys wait for it. made: it shows and takes them; failed: it
  // could not be made. A note made after its wait was given up (a later Retry) takes nothing.
  KeysMoved new_note_asked(const std::string& id);
  KeysMoved new_note_made(const std::string& id);
  KeysMoved new_note_failed(const std::string& id);

  const KeyTarget& focused() const { return focus_; }
  // The editor the keys wait for, when one is awaited.
  std::optional<KeyTarget> awaited() const;
  bool awaits_page(const std::string& key) const;
  bool awaits_note() const;
  std::size_t held_count() const;

 private:
  struct Wait {
    KeyTarget target;
    KeyTarget from;  // where the keys go back to when the target cannot come
    std::vector<std::uint64_t> held;
    KeysBack told_then = KeysBack::nothing;
  };
  // Gives the held keys to `to`, ends the wait, and tells `told` when keys moved.
  void end_wait(KeysMoved& moved, const KeyTarget& to, KeysBack told);
  // Gives the wait up: its keys go back where they were typed from.
  void give_up(KeysMoved& moved);
  KeysMoved done(KeysMoved moved) const;
  KeyTarget note_caret() const;

  KeyTarget focus_;
  std::string note_;  // the note shown
  std::optional<KeyTarget> under_overlay_;
  std::optional<Wait> wait_;
  std::map<std::uint64_t, std::string> with_pages_;  // keys sent to a page, by the page's key
};

}  // namespace wren
