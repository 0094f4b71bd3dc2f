/*
 * Keeps one state for a window's typed keys: the editor with the keys, the note shown, what lay
 * under a sheet or form, and at most one wait with its queue. Each event changes that state and
 * returns which keys went where. While a wait exists, new keys join its queue and `focus_` keeps
 * its old value, until `end_wait`, the one place a wait is dropped, empties the queue and moves
 * the focus.
 */
#include "mainview/keyboard_owner.hpp"

namespace wren {

namespace {

bool overlay(const KeyTarget& t) {
  return t.editor == KeyEditor::sheet || t.editor == KeyEditor::form;
}

KeyTarget cell(const std::string& key) { return {KeyEditor::cell, key}; }

}  // namespace

// With no note shown this is `KeyEditor::none`, so keys sent back then reach no editor.
KeyTarget KeyboardOwner::note_caret() const {
  if (note_.empty()) return {};
  return {KeyEditor::note, note_};
}

KeysMoved KeyboardOwner::done(KeysMoved moved) const {
  moved.focus = focus_;
  return moved;
}

void KeyboardOwner::end_wait(KeysMoved& moved, const KeyTarget& to, KeysBack told) {
  // The wait is moved out before the reset because its queue and target are still needed below.
  Wait wait = std::move(*wait_);
  wait_.reset();
  focus_ = to;
  for (const std::uint64_t k : wait.held) moved.given.push_back({k, to});
  // A person typing in a table hears that it closed even when no key waited.
  if (to != wait.target && (!wait.held.empty() || told == KeysBack::table_closed))
    moved.told = told;
}

void KeyboardOwner::give_up(KeysMoved& moved) {
  if (!wait_) return;
  // A copy, since `end_wait` takes `to` by reference and moves the wait it would point into.
  const KeyTarget from = wait_->from;
  end_wait(moved, from, wait_->told_then);
}

KeysMoved KeyboardOwner::key(std::uint64_t key) {
  KeysMoved moved;
  if (wait_) wait_->held.push_back(key);
  else moved.given.push_back({key, focus_});
  return done(std::move(moved));
}

KeysMoved KeyboardOwner::focus(const KeyTarget& to) {
  // Focus landing in the awaited cell is the arrival itself; going on to `give_up` would send its
  // keys back instead.
  if (to.editor == KeyEditor::cell && wait_ && wait_->target == to) return page_ready(to.id);
  KeysMoved moved;
  give_up(moved);
  if (overlay(to)) {
    // Only the first overlay records what lies beneath. A form opened from a sheet keeps the
    // sheet's entry, so closing returns to the editor under both.
    if (!overlay(focus_)) under_overlay_ = focus_;
  } else {
    under_overlay_.reset();
  }
  if (to.editor == KeyEditor::note) note_ = to.id;
  focus_ = to;
  return done(std::move(moved));
}

KeysMoved KeyboardOwner::clicked() {
  KeysMoved moved;
  give_up(moved);
  return done(std::move(moved));
}

// Keys held for a table of note A go back to A's caret when B is shown, while the focus returned
// is B's caret. A wait for a new note goes on, but its way back now leads to B.
KeysMoved KeyboardOwner::note_shown(const std::string& note_id) {
  KeysMoved moved;
  if (note_id == note_) return done(std::move(moved));
  // A table page of the note shown before never comes for this one.
  if (wait_ && wait_->target.editor == KeyEditor::cell) give_up(moved);
  note_ = note_id;
  if (focus_.editor == KeyEditor::note || focus_.editor == KeyEditor::cell) focus_ = note_caret();
  if (wait_ && wait_->from.editor == KeyEditor::note) wait_->from = note_caret();
  return done(std::move(moved));
}

KeysMoved KeyboardOwner::overlay_closed() {
  KeysMoved moved;
  // During a wait the focus is settled by how the wait ends, so a closing overlay changes nothing.
  if (!overlay(focus_) || wait_) return done(std::move(moved));
  focus_ = under_overlay_.value_or(note_caret());
  under_overlay_.reset();
  return done(std::move(moved));
}

KeysMoved KeyboardOwner::page_loading(const std::string& key) {
  KeysMoved moved;
  // A second click on the same loading page must not empty the queue.
  if (wait_ && wait_->target == cell(key)) return done(std::move(moved));
  give_up(moved);
  // The page has the keys already.
  if (focus_ == cell(key)) return done(std::move(moved));
  under_overlay_.reset();
  // Typed while the note showed: they come back to its caret.
  wait_ = Wait{cell(key), note_caret(), {}, KeysBack::table_not_opened};
  return done(std::move(moved));
}

KeysMoved KeyboardOwner::page_ready(const std::string& key) {
  // `focus` calls back here only when this page is awaited, so the two cannot loop.
  if (!wait_ || wait_->target != cell(key)) return focus(cell(key));
  KeysMoved moved;
  end_wait(moved, cell(key), KeysBack::nothing);
  return done(std::move(moved));
}

KeysMoved KeyboardOwner::page_ended(const std::string& key, web::PageEnd how) {
  // Both facts are read before anything below changes the state. They exclude each other, because
  // `had_keys` needs no wait at all.
  KeysMoved moved;
  const bool awaited = awaits_page(key);
  const bool had_keys = !wait_ && focus_ == cell(key);
  const PageKeys rule = keys_after_page_end({how, had_keys, awaited});
  // A wait for another editor that began in this page sends its keys back to the note.
  if (wait_ && wait_->from == cell(key) && rule.go != KeysGo::wait_for_page)
    wait_->from = note_caret();
  // An overlay closing later must not hand the keys to a page that has ended.
  if (!had_keys && under_overlay_ == cell(key)) under_overlay_ = note_caret();
  switch (rule.go) {
    case KeysGo::stay:
      break;
    case KeysGo::wait_for_page:
      // A page already awaited keeps its wait and queue; only one that had the keys starts a new
      // wait.
      if (had_keys) wait_ = Wait{cell(key), note_caret(), {}, KeysBack::table_closed};
      break;
    case KeysGo::note:
      if (awaited) {
        give_up(moved);
      } else {
        focus_ = note_caret();
        moved.told = KeysBack::table_closed;
      }
      break;
  }
  return done(std::move(moved));
}

KeysMoved KeyboardOwner::page_stopping(const std::string& key) {
  KeysMoved moved;
  // The dead page's view holds the window's focus: it had the keys, whatever was heard before.
  if (wait_) return done(std::move(moved));
  // The wait set here makes the page awaited, so a later `page_ended` either lets the queue stand
  // or gives it back to the note.
  focus_ = cell(key);
  wait_ = Wait{cell(key), note_caret(), {}, KeysBack::table_closed};
  return done(std::move(moved));
}

bool KeyboardOwner::sent_to_page(std::uint64_t key) {
  if (wait_ || focus_.editor != KeyEditor::cell) return false;
  // Most are handled and never come back: the oldest are forgotten.
  if (with_pages_.size() >= 256) with_pages_.erase(with_pages_.begin());
  with_pages_[key] = focus_.id;
  return true;
}

KeysMoved KeyboardOwner::declined(std::uint64_t key) {
  KeysMoved moved;
  const auto sent = with_pages_.find(key);
  if (sent == with_pages_.end()) return done(std::move(moved));
  // Key 7 sent to a page and declined after a click in the note comes out as 7 for
  // `KeyEditor::none`.
  const bool kept = !wait_ && focus_ == cell(sent->second);
  moved.given.push_back({key, kept ? focus_ : KeyTarget{}});
  with_pages_.erase(sent);
  return done(std::move(moved));
}

void KeyboardOwner::page_renamed(const std::string& from, const std::string& to) {
  auto rename = [&](KeyTarget& t) {
    if (t == cell(from)) t = cell(to);
  };
  rename(focus_);
  if (under_overlay_) rename(*under_overlay_);
  // Keys still out with the page follow the new name too, or `declined` would find them at a page
  // without the focus.
  for (auto& [k, page] : with_pages_)
    if (page == from) page = to;
  if (wait_) {
    rename(wait_->target);
    rename(wait_->from);
  }
}

KeysMoved KeyboardOwner::new_note_asked(const std::string& id) {
  KeysMoved moved;
  // Comes before `from` is read, since giving up an earlier wait moves the focus.
  give_up(moved);
  // Typed where the person was: the note shown before, or the list.
  KeyTarget from = overlay(focus_) ? under_overlay_.value_or(note_caret()) : focus_;
  if (from.editor == KeyEditor::none) from = note_caret();
  under_overlay_.reset();
  wait_ = Wait{{KeyEditor::note, id}, from, {}, KeysBack::note_not_made};
  return done(std::move(moved));
}

KeysMoved KeyboardOwner::new_note_made(const std::string& id) {
  KeysMoved moved;
  if (!wait_ || wait_->target != KeyTarget{KeyEditor::note, id}) return done(std::move(moved));
  // With `note_` set here, a following `note_shown` for the same note returns early.
  note_ = id;
  end_wait(moved, {KeyEditor::note, id}, KeysBack::nothing);
  return done(std::move(moved));
}

KeysMoved KeyboardOwner::new_note_failed(const std::string& id) {
  KeysMoved moved;
  // A failure for any other note leaves the present wait alone.
  if (wait_ && wait_->target == KeyTarget{KeyEditor::note, id}) give_up(moved);
  return done(std::move(moved));
}

std::optional<KeyTarget> KeyboardOwner::awaited() const {
  if (!wait_) return std::nullopt;
  return wait_->target;
}

bool KeyboardOwner::awaits_page(const std::string& key) const {
  return wait_ && wait_->target == cell(key);
}

bool KeyboardOwner::awaits_note() const {
  return wait_ && wait_->target.editor == KeyEditor::note;
}

std::size_t KeyboardOwner::held_count() const { return wait_ ? wait_->held.size() : 0; }

}  // namespace wren
