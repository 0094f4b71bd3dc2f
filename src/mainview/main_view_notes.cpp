// Editor slots: a list selection becomes an open note (read on the store's worker, built on the
// UI thread), the editor is wired to the view, edits are saved a second after typing stops, an
// open note changed elsewhere is reloaded when it has no unsaved edits, and the detail pane
// draws its stack of slots.
//
// Store jobs carry copies, never the view or a slot: replies hold the view's liveness token
// weakly and find their slot again by id. A failed save never loses text: it marks its slot, so
// a later reload cannot put the older stored text over the edits and the next save writes them
// whatever it compares; the window's bar says once which note and why; a note whose editor
// closed meanwhile is kept by the save path and comes back when it opens again.
#include <algorithm>
#include <cmath>

#include "app/core_hooks.hpp"
#include "app/shell_ops.hpp"
#include "canvas/app_log.hpp"
#include "core/dialect/parse.hpp"
#include "core/dialect/plain_text.hpp"
#include "core/store/attachment_intake.hpp"
#include "core/store/content_hash.hpp"
#include "core/store/note_color.hpp"
#include "core/store/note_lock.hpp"
#include "core/store/note_store.hpp"
#include "editor/text_styles.hpp"
#include "foundation/heap.hpp"
#include "foundation/localisation.hpp"
#include "foundation/settings.hpp"
#include "foundation/text.hpp"
#include "mainview/main_view.hpp"
#include "mainview/unsaved_notes.hpp"
#include "notes/notes_service.hpp"

namespace wren {

namespace {

// A note from this size on leaves enough freed memory behind its opening to hand back.
constexpr std::size_t kBigNoteBytes = 1 << 20;

}  // namespace

editor::Theme note_theme(const std::string& color_name, bool dark) {
  return editor::make_theme(dark, core::NoteColor::named(color_name).argb());
}

MainView::EditorSlot::~EditorSlot() { core::crypto::wipe_string(password); }

namespace {

// A slot's editor as its note's unsaved state sees it.
class SlotView final : public notes::NoteView {
 public:
  SlotView(MainView* view, std::int32_t slot_id, std::string note_id)
      : view_(view), slot_id_(slot_id), note_id_(std::move(note_id)) {}
  ~SlotView() override { notes::stop_showing_note(note_id_, this); }
  SlotView(const SlotView&) = delete;
  SlotView& operator=(const SlotView&) = delete;

  bool has_changes() const override {
    const MainView::EditorSlot* slot = view_->slot_by_id(slot_id_);
    return slot && slot->editor &&
           static_cast<std::int64_t>(slot->editor->version()) != slot->saved_revision;
  }
  std::string shown_text() const override {
    const MainView::EditorSlot* slot = view_->slot_by_id(slot_id_);
    return slot && slot->editor ? to_utf8(slot->editor->markdown()) : std::string();
  }
  void take_text(const std::shared_ptr<const std::string>& text) override {
    view_->take_note_text(slot_id_, text);
  }
  void save_changes() override { view_->save_slot(view_->slot_by_id(slot_id_)); }
  std::vector<std::shared_ptr<core::att::New>> added_attachments() const override {
    std::vector<std::shared_ptr<core::att::New>> added;
    const MainView::EditorSlot* slot = view_->slot_by_id(slot_id_);
    if (slot && slot->attachments)
      for (const auto& [id, record] : slot->attachments->added) added.push_back(record);
    return added;
  }

 private:
  MainView* view_;
  std::int32_t slot_id_;
  std::string note_id_;
};

}  // namespace

// ---- Selection to open request ----

void MainView::detail_selection(const std::vector<std::string>& ids) {
  if (ids.size() == 1) {
    const std::string& id = ids.front();
    const auto& panes = detail_stack.panes();
    if (!panes.empty() && panes.back()->note_id == id) return;
    bool just_created = false;
    if (!note_to_type_in.empty() && id == note_to_type_in) {
      note_to_type_in.clear();
      just_created = true;
    }
    const tamble::SelectionDirection direction = list.last_direction();
    later([this, id, direction, just_created] { open_note(id, direction, just_created); });
    return;
  }
  ++open_generation;
  if (!detail_stack.panes().empty()) {
    if (focus == focus_editor) set_focus(focus_list);
    detail_stack.clear();
    request_redraw();
  }
}

// ---- Opening ----

namespace {
struct Loaded {
  bool ok = false;
  bool locked = false;
  std::string digest;  // of the Markdown
  std::size_t bytes = 0;
  editor::Editor::PreparedNote note;  // parsed and its items built here, off the window's thread
  std::string color;
  core::NotePackage package;  // only for a note that is not locked
};
}  // namespace

void MainView::open_note(const std::string& note_id, tamble::SelectionDirection direction,
                         bool just_created) {
  if (selected_ids.size() != 1 || selected_ids.front() != note_id) return;
  const auto& panes = detail_stack.panes();
  if (!panes.empty() && panes.back()->note_id == note_id) return;
  const std::uint64_t generation = ++open_generation;
  auto loaded = std::make_shared<Loaded>();
  std::weak_ptr<int> weak = alive;
  // A new note the disk has not taken yet opens from what waits to be saved.
  std::optional<std::string> unmade;
  if (notes::unmade(note_id)) {
    const notes::KeptSave* kept = notes::kept_text(note_id);
    unmade = kept ? *kept->request->markdown : std::string();
  }
  // The editor's layout as it will most likely be: the note's colour changes no place.
  editor::Theme theme = note_theme(std::string(), dark);
  const double width = std::max(0.0, width_px / static_cast<double>(scale) - detail_left());
  notes::with_store([this, weak, generation, note_id, direction, just_created, loaded,
                     unmade = std::move(unmade), theme = std::move(theme),
                     width](core::NoteStore* store) {
    if (!store) return;
    core::Result<core::NotePackage> package = store->load(note_id);
    if (!package.ok() && unmade) {
      core::NotePackage made;
      made.meta.id = note_id;
      made.meta.color = "yellow";
      made.markdown = *unmade;
      package = std::move(made);
    }
    if (!package.ok()) {
      notes::log("open note " + note_id + ": " + package.error());
    } else {
      loaded->ok = true;
      core::NotePackage& p = package.value();
      loaded->locked = p.meta.lock.has_value();
      // Moved, not copied: the attachments read the package's files alone.
      std::string markdown;
      if (p.markdown) markdown = std::move(*p.markdown);
      p.markdown.reset();
      loaded->digest = core::sha256_hex(markdown);
      loaded->bytes = markdown.size();
      loaded->color = p.meta.color;
      if (!loaded->locked) {
        loaded->package = std::move(p);
        // Converting, parsing and building the layout's items of a big note take seconds:
        // done here, the window goes on answering. Each form is gone once the next is made,
        // before the layout copies the text into its items.
        std::u16string wide = to_utf16(markdown);
        std::string().swap(markdown);
        std::vector<core::dialect::Block> blocks = core::dialect::parse(wide);
        std::u16string().swap(wide);
        loaded->note = editor::Editor::prepare(std::move(blocks), theme, width);
      }
    }
    notes::post_to_ui([this, weak, generation, note_id, direction, just_created, loaded] {
      if (!weak.lock() || generation != open_generation || !loaded->ok) return;
      if (selected_ids.size() != 1 || selected_ids.front() != note_id) return;
      const auto& top = detail_stack.panes();
      if (!top.empty() && top.back()->note_id == note_id) return;

      auto slot = std::make_unique<EditorSlot>();
      slot->id = detail_stack.next_number();
      slot->note_id = note_id;
      slot->locked = loaded->locked;
      slot->focus_on_show = just_created;
      slot->color = loaded->color;
      slot->editor = std::make_unique<editor::Editor>(&animator);
      editor::Editor& ed = *slot->editor;
      ed.set_theme(note_theme(slot->color, dark));
      const bool big = loaded->bytes >= kBigNoteBytes;
      slot->text_digest = std::move(loaded->digest);
      // The note's newest text comes in place of the stored one: another window's, or one
      // whose save failed after its editor closed, still unsaved.
      std::shared_ptr<const std::string> newest;
      if (!slot->locked) {
        slot->shared = std::make_unique<SlotView>(this, slot->id, note_id);
        newest = notes::show_note_text(note_id, slot->shared.get());
      }
      const notes::KeptSave* unsaved = slot->locked ? nullptr : notes::kept_text(note_id);
      if (slot->locked)
        ed.set_markdown(std::u16string(), true);
      else if (newest)
        ed.set_markdown(to_utf16(*newest), false);
      else
        ed.set_prepared(std::move(loaded->note), false);
      slot->saved_revision = static_cast<std::int64_t>(ed.version());
      if (unsaved) {
        slot->save_failed = true;
        slot->failure_reason = failure_reason(unsaved->outcome);
      }
      ed.set_window_active(window_active);
      const double W = width_px / static_cast<double>(scale);
      const double H = height_px / static_cast<double>(scale);
      ed.set_view_size(std::max(0.0, W - detail_left()), std::max(0.0, H - detail_top()));
      wire_editor(*slot);
      if (!slot->locked) {
        slot->attachments->load(std::move(loaded->package));
        if (unsaved)
          for (const auto& record : unsaved->request->added) slot->attachments->add(*record);
        ed.refresh_layout();
      }
      web_focus_key.clear();
      clear_find();
      // A locked note's title stays inside the program: it is not remembered, and an entry
      // from before it was locked goes.
      if (slot->locked)
        forget_recent_notes({note_id});
      else
        remember_recent_note(note_id, core::dialect::document_title(ed.document()));
      slots.push_back(std::move(slot));

      detail_stack.slide_distance = H;
      detail_stack.swap(note_id, direction, just_created);
      if (!detached_id.empty()) {
        if (on_title) on_title(shown_note_text());
        set_focus(focus_editor);
      }
      refresh_menus();
      step_animations();
      request_redraw();
      // Reading, parsing and laying out a big note freed as much again as it keeps; once its
      // first frames are drawn that memory goes back to the system.
      if (big) animator.after(1.0, [] { core::trim_heap(); });
    });
  });
}

void MainView::slot_shown(std::int32_t pane) {
  request_redraw();
  EditorSlot* slot = slot_by_id(pane);
  if (!slot || slot != shown_slot()) return;
  editor::Editor& ed = *slot->editor;
  if (slot->focus_on_show && !slot->locked) {
    slot->focus_on_show = false;
    set_focus(focus_editor);
    if (auto range = ed.content_range()) ed.select(range->first, range->second);
    apply_keys(keyboard.note_shown(slot->note_id));
    apply_keys(keyboard.new_note_made(slot->note_id));
  } else if (slot->note_id == remembered_note) {
    ed.select(remembered_anchor, remembered_caret);
  }
  if (focus == focus_editor) ed.set_focused(true);
  text::notify(window_id, text::Change::view);
  request_redraw();
}

std::unique_ptr<MainView::EditorSlot> MainView::take_slot(std::int32_t id) {
  auto it = std::find_if(slots.begin(), slots.end(), [id](const auto& s) { return s->id == id; });
  if (it == slots.end()) return nullptr;
  std::unique_ptr<EditorSlot> slot = std::move(*it);
  slots.erase(it);
  return slot;
}

void MainView::slot_closed(std::int32_t pane) {
  request_redraw();
  EditorSlot* slot = slot_by_id(pane);
  if (!slot) return;
  // A cell being edited when the note was left is part of it.
  commit_web_edits(slot->id);
  close_web_pages(slot->id);
  save_slot(slot);
  animator.cancel_timer(slot->save_timer);
  const bool had_focus = focus == focus_editor || focus == focus_find;
  // Its pictures for paper, kept for the next export, are megabytes each: they go back to the
  // system with the note.
  const bool had_paper = !slot->paper.empty();
  take_slot(pane).reset();
  if (had_paper) core::trim_heap();
  const EditorSlot* shown = shown_slot();
  if (had_focus && !shown) set_focus(focus_list);
  if (!shown) clear_find();
  update_capture_protection();
  text::notify(window_id, text::Change::focus);
}

// ---- Wiring ----

void MainView::wire_editor(EditorSlot& slot) {
  editor::Editor& ed = *slot.editor;
  const std::int32_t id = slot.id;
  ed.on_redraw = [this] { request_redraw(); };
  ed.on_edit = [this, id] {
    if (EditorSlot* s = slot_by_id(id)) schedule_save(*s);
  };
  ed.on_change = [this, id](editor::Change change) { editor_changed(id, change); };
  ed.on_link_chip = [this](const core::edit::cmd::LinkAt&) { later([this] { edit_link(); }); };
  ed.on_tag = [this](const std::u16string& tag) { show_tag(tag); };
  ed.on_open_link = [this](const std::u16string& link, const core::edit::LinkText& shown) {
    open_link(link, shown);
  };
  ed.on_live_rules = [](const std::vector<std::int32_t>& rules) {
    std::string line = "markdown live:";
    for (std::int32_t rule : rules) line += " " + std::to_string(rule);
    wrenwin::app_log(line);
  };
  ed.set_smart_quotes(setting_bool("NSAutomaticQuoteSubstitutionEnabled", false));
  ed.set_smart_dashes(setting_bool("NSAutomaticDashSubstitutionEnabled", false));
  wire_attachments(slot);
}

void MainView::wire_attachments(EditorSlot& slot) {
  const std::int32_t id = slot.id;
  slot.attachments = std::make_unique<NoteAttachments>([this, id] {
    if (EditorSlot* s = slot_by_id(id); s && s->editor) s->editor->refresh_layout();
  });
  slot.editor->attachments_changed(slot.attachments.get());
  slot.editor->on_web_block = [this, id](const std::string& key, double x, double y) {
    activate_web_block(id, key, x, y);
  };
  slot.editor->on_open_note = [this, id](std::int32_t block) {
    later([this, id, block] { open_nested_note(id, block); });
  };
  slot.editor->on_open_attachment = [this, id](const core::dialect::AttachmentRef& ref) {
    later([this, id, ref] { open_attachment(id, ref); });
  };
}

void MainView::editor_changed(std::int32_t slot_id, editor::Change change) {
  EditorSlot* slot = slot_by_id(slot_id);
  if (!slot || slot != shown_slot()) return;
  switch (change) {
    case editor::Change::selection:
      remembered_note = slot->note_id;
      remembered_anchor = slot->editor->selection().anchor;
      remembered_caret = slot->editor->selection().caret;
      update_tag_suggestions(false);
      text::notify(window_id, text::Change::selection);
      break;
    case editor::Change::content:
      if (find_bar.shown()) {
        animator.cancel_timer(find_timer);
        find_timer = animator.after(0.05, [this] {
          find_timer = 0;
          if (find_bar.shown()) refresh_find_matches(false);
        });
      }
      update_tag_suggestions();
      schedule_spelling();
      text::notify(window_id, text::Change::text);
      break;
    case editor::Change::view:
      schedule_spelling();
      text::notify(window_id, text::Change::view);
      break;
    default:
      text::notify(window_id, text::Change::view);
  }
}

// ---- Saving ----

void MainView::schedule_save(EditorSlot& slot) {
  animator.cancel_timer(slot.save_timer);
  const std::int32_t id = slot.id;
  slot.save_timer = animator.after(1.0, [this, id] {
    EditorSlot* s = slot_by_id(id);
    if (!s) return;
    s->save_timer = 0;
    save_slot(s);
  });
}

// ---- Outcomes of saves ----

void finish_save(const std::shared_ptr<SaveAttempt>& attempt) {
  MainView* view = attempt->view_alive.lock() ? attempt->view : nullptr;
  MainView::EditorSlot* slot = view ? view->slot_by_id(attempt->slot_id) : nullptr;
  if (!slot || slot->note_id != attempt->save.note_id) return;
  if (attempt->outcome.saved) {
    if (slot->attachments)
      for (const auto& record : attempt->save.added) slot->attachments->stored.insert(record->id);
    return;
  }
  view->save_failed(slot, *attempt);
}

void MainView::save_failed(EditorSlot* slot, const SaveAttempt& attempt) {
  // A picture whose file was not written stays, as the text does: the note's next save or
  // Retry, from any window, writes it.
  if (slot->saved_revision == attempt.revision) slot->save_failed = true;
  slot->failure_reason = failure_reason(attempt.outcome);
}

void post_note_save(std::shared_ptr<SaveAttempt> attempt) {
  const NoteSave& save = attempt->save;
  notes::SaveRequest request;
  request.note_id = save.note_id;
  request.what = "text";
  request.title = save.title;
  request.markdown = save.markdown;
  request.added = save.added;
  // The note's unsaved attachments go in with the text (write_note).
  request.change = [markdown = save.markdown, heights = save.heights](
                       core::NoteStore&, core::NotePackage& package) -> core::Result<bool> {
    if (package.meta.lock) return false;  // protected meanwhile: never written as plain text
    if (package.markdown && *package.markdown == *markdown) return false;
    package.markdown = *markdown;
    package.meta.heights = heights;
    package.meta.modified = package.meta.date = system_time_ms();
    return true;
  };
  request.done = [attempt](const notes::SaveOutcome& outcome) {
    attempt->outcome = outcome;
    attempt->done = true;
    finish_save(attempt);
  };
  notes::save_note(std::move(request));
}

std::shared_ptr<SaveAttempt> MainView::save_slot(EditorSlot* slot) {
  if (!slot || slot->locked || !slot->editor) return nullptr;
  animator.cancel_timer(slot->save_timer);
  editor::Editor& ed = *slot->editor;
  const bool attachments_changed = slot->attachments && slot->attachments->modified;
  const bool retry = slot->save_failed;
  const auto revision = static_cast<std::int64_t>(ed.version());
  if (!retry && revision == slot->saved_revision && !attachments_changed) return nullptr;
  slot->saved_revision = revision;
  auto text = std::make_shared<std::string>(to_utf8(ed.markdown()));
  std::string digest = core::sha256_hex(*text);
  if (!retry && digest == slot->text_digest && !attachments_changed) return nullptr;
  slot->save_failed = false;
  slot->text_digest = std::move(digest);

  auto attempt = std::make_shared<SaveAttempt>();
  NoteSave& save = attempt->save;
  save.note_id = slot->note_id;
  save.title = core::dialect::document_title(ed.document());
  if (slot->attachments) {
    for (const auto& [name, record] : slot->attachments->added) save.added.push_back(record);
    save.heights = core::dialect::prune_embed_cache(slot->attachments->heights, ed.document());
    slot->attachments->modified = false;
  }
  attempt->view = this;
  attempt->view_alive = alive;
  attempt->slot_id = slot->id;
  attempt->revision = revision;

  if (slot->unlocked_protected && slot->package && slot->lock) {
    core::NotePackage& kept = *slot->package;
    kept.markdown = *text;
    kept.meta.modified = kept.meta.date = system_time_ms();
    kept.meta.heights = save.heights;
    save.added.clear();  // they travel in the kept package
    core::crypto::wipe_string(*text);
    // The copies are wiped when the save is done with them, kept or not.
    std::shared_ptr<core::NotePackage> package(new core::NotePackage(kept),
                                               [](core::NotePackage* p) {
                                                 if (p->markdown)
                                                   core::crypto::wipe_string(*p->markdown);
                                                 delete p;
                                               });
    auto lock = std::make_shared<core::LockInfo>(*slot->lock);
    std::shared_ptr<std::string> key(new std::string(slot->password), [](std::string* k) {
      core::crypto::wipe_string(*k);
      delete k;
    });
    notes::SaveRequest request;
    request.note_id = save.note_id;
    request.what = "text";
    request.title = save.title;
    request.protected_text = true;
    request.change = [package, lock, key](core::NoteStore&,
                                          core::NotePackage& stored) -> core::Result<bool> {
      // A star, trash or colour given since the unlock lives only in the stored note.
      package->meta.starred = stored.meta.starred;
      package->meta.trashed = stored.meta.trashed;
      package->meta.color = stored.meta.color;
      core::Result<core::NotePackage> locked =
          core::crypto::encrypt_package_with(*package, *lock, *key);
      if (!locked.ok()) return locked.failure();
      stored = std::move(locked).value();
      return true;
    };
    request.done = [attempt](const notes::SaveOutcome& outcome) {
      attempt->outcome = outcome;
      attempt->done = true;
      finish_save(attempt);
    };
    notes::save_note(std::move(request));
    return attempt;
  }

  // Saved as the note's newest text: the changes of other windows showing the note are
  // joined, never written over.
  if (slot->shared) {
    save.markdown = notes::give_text(slot->note_id, slot->shared.get(), std::move(*text));
    attempt->revision = slot->saved_revision;
  } else {
    save.markdown = std::move(text);
  }
  post_note_save(attempt);
  return attempt;
}

namespace {

// Where an offset of `before` lies in `after`, which differs from it in one run: the text
// before and after that run keeps its place.
std::int32_t offset_in(const std::u16string& before, const std::u16string& after, std::int32_t at) {
  const std::size_t shorter = std::min(before.size(), after.size());
  std::size_t head = 0;
  while (head < shorter && before[head] == after[head]) ++head;
  std::size_t tail = 0;
  while (tail < shorter - head && before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
    ++tail;
  const auto offset = static_cast<std::size_t>(std::max(at, 0));
  if (offset <= head) return at;
  if (offset >= before.size() - tail)
    return static_cast<std::int32_t>(offset + after.size() - before.size());
  return static_cast<std::int32_t>(std::min(offset, after.size() - tail));
}

}  // namespace

void MainView::take_note_text(std::int32_t slot_id, const std::shared_ptr<const std::string>& text) {
  EditorSlot* slot = slot_by_id(slot_id);
  if (!slot || !slot->editor) return;
  editor::Editor& ed = *slot->editor;
  const core::edit::Selection selection = ed.selection();
  const double scroll = ed.scroll_y();
  const std::u16string before = ed.plain_text();
  ed.set_markdown(to_utf16(*text), slot->edit_locked);
  // The caret stays by the text it was at, whatever the other window added before it.
  const std::u16string& after = ed.plain_text();
  ed.select_range(offset_in(before, after, selection.anchor), offset_in(before, after, selection.caret));
  ed.scroll_to(scroll);
  slot->saved_revision = static_cast<std::int64_t>(ed.version());
  slot->text_digest = core::sha256_hex(*text);
  if (!detached_id.empty() && on_title && slot == shown_slot()) on_title(shown_note_text());
  request_redraw();
}

std::vector<std::shared_ptr<SaveAttempt>> MainView::save_all() {
  commit_web_edits(-1);
  std::vector<std::shared_ptr<SaveAttempt>> attempts;
  for (std::size_t i = 0; i < slots.size(); ++i)
    if (auto attempt = save_slot(slots[i].get())) attempts.push_back(std::move(attempt));
  return attempts;
}

bool MainView::has_unsaved_edits() const {
  for (const auto& slot : slots) {
    if (slot->locked || !slot->editor) continue;
    if (slot->save_failed || static_cast<std::int64_t>(slot->editor->version()) != slot->saved_revision ||
        (slot->attachments && slot->attachments->modified))
      return true;
  }
  return false;
}

// ---- Reloading ----

void MainView::reload_open_note_if_clean() {
  EditorSlot* slot = shown_slot();
  if (!slot || !slot->editor || slot->locked || slot->unlocked_protected) return;
  const auto revision = static_cast<std::int64_t>(slot->editor->version());
  if (revision != slot->saved_revision) return;
  if (slot->save_failed) {
    if (notes::kept_text(slot->note_id)) return;
    // The text that failed was saved since, by a retry or from another window: what is stored
    // decides again, and this editor never writes its older text back over it.
    slot->save_failed = false;
  }
  // Text that another window could not save is newer than the stored one: it comes here too,
  // still unsaved, so that this editor's next save carries it on instead of saving over it.
  if (const notes::KeptSave* unsaved = notes::kept_text(slot->note_id)) {
    editor::Editor& ed = *slot->editor;
    const core::edit::Selection selection = ed.selection();
    const double scroll = ed.scroll_y();
    ed.set_markdown(to_utf16(*unsaved->request->markdown), slot->edit_locked);
    if (slot->attachments)
      for (const auto& record : unsaved->request->added) slot->attachments->add(*record);
    ed.select_range(selection.anchor, selection.caret);
    ed.scroll_to(scroll);
    slot->saved_revision = static_cast<std::int64_t>(ed.version());
    slot->save_failed = true;
    slot->failure_reason = failure_reason(unsaved->outcome);
    if (!detached_id.empty() && on_title && slot == shown_slot()) on_title(shown_note_text());
    request_redraw();
    return;
  }
  std::weak_ptr<int> weak = alive;
  const std::int32_t slot_id = slot->id;
  const std::string note_id = slot->note_id;
  notes::with_store([this, weak, slot_id, revision, note_id](core::NoteStore* store) {
    if (!store || weak.expired()) return;
    core::Result<core::NotePackage> package = store->load(note_id);
    if (!package.ok() || package.value().meta.lock || !package.value().markdown) return;
    std::string digest = core::sha256_hex(*package.value().markdown);
    notes::post_to_ui([this, weak, slot_id, revision, digest = std::move(digest),
                       markdown = std::move(*package.value().markdown),
                       color = package.value().meta.color] {
      if (!weak.lock()) return;
      EditorSlot* s = slot_by_id(slot_id);
      if (!s || !s->editor || s->save_failed) return;
      editor::Editor& ed = *s->editor;
      if (static_cast<std::int64_t>(ed.version()) != revision) return;
      if (color != s->color) {
        s->color = color;
        ed.set_theme(note_theme(color, dark));
      }
      if (digest == s->text_digest) return;
      const core::edit::Selection selection = ed.selection();
      const double scroll = ed.scroll_y();
      s->text_digest = digest;
      // A note locked against changes stays read-only; anything else becomes writable.
      ed.set_markdown(to_utf16(markdown), s->edit_locked);
      s->saved_revision = static_cast<std::int64_t>(ed.version());
      // select_range keeps the scroll position; select would bring the caret into view.
      ed.select_range(selection.anchor, selection.caret);
      ed.scroll_to(scroll);
      s->saved_revision = static_cast<std::int64_t>(ed.version());
      // The title set when the change was announced came from the older text.
      if (!detached_id.empty() && on_title && s == shown_slot()) on_title(shown_note_text());
      request_redraw();
    });
  });
}

void MainView::retheme_editors() {
  for (const auto& slot : slots)
    if (slot->editor) slot->editor->set_theme(note_theme(slot->color, dark));
}

// ---- The detail pane ----

void MainView::draw_detail(gfx::Canvas& canvas, bool dark_now) {
  const double x0 = detail_left();
  const double W = width_px / static_cast<double>(scale);
  const double H = height_px / static_cast<double>(scale);
  const double w = W - x0;
  if (w <= 0 || detail_stack.panes().empty()) return;
  canvas.save();
  canvas.clip_rect(gfx::Rect::ltrb(gfx::to_float(x0), 0, gfx::to_float(x0 + w), gfx::to_float(H)), false);
  const double top = detail_top();
  for (const auto& pane : detail_stack.panes()) {
    EditorSlot* slot = slot_by_id(pane->number);
    if (!slot || !slot->editor) continue;
    const double opacity = std::clamp(pane->opacity.presented[0], 0.0, 1.0);
    if (opacity <= 0) continue;
    const double h = std::max(0.0, H - top);
    const bool resized = slot->editor->view_width() != w || slot->editor->view_height() != h;
    slot->editor->set_view_size(w, h);
    // The page with the keys keeps its caret in sight as the note keeps its own.
    if (resized && slot == shown_slot()) show_page_caret(web_focus_key);
    if (opacity < 1)
      canvas.save_layer(std::nullopt, static_cast<float>(std::lround(opacity * 255) / 255.0));
    else
      canvas.save();
    const double y = pane->position_y.presented[0];
    if (top > 0)
      canvas.draw_rect(gfx::Rect::ltrb(gfx::to_float(x0), gfx::to_float(y), gfx::to_float(x0 + w), gfx::to_float(y + top)),
                       gfx::Paint(dark_now ? 0xFF1E1E1E : 0xFFFFFFFF));
    slot->editor->draw(&canvas, x0, y + top);
    if (slot->locked)
      draw_locked_placeholder(canvas, x0, y, w);
    else
      draw_style_buttons(canvas, dark_now, y);
    canvas.restore();
  }
  if (!find_bar.hidden()) draw_find_bar(canvas, dark_now);
  draw_tag_suggestions(canvas, dark_now);
  canvas.restore();
}

// ---- Selection and changes from the list ----

void MainView::notes_selected(const std::vector<std::string>& ids) {
  selected_ids = ids;
  if (!ids.empty()) current_note = ids.front();
  std::set<std::string> lower;
  for (const std::string& id : ids)
    if (std::find(starred_ids.begin(), starred_ids.end(), id) != starred_ids.end())
      lower.insert("note:" + id);
  sidebar.update_rows(selected_key, std::move(lower), true);
  detail_selection(ids);
  refresh_menus();
  request_redraw();
}

void MainView::notes_changed() {
  if (detached_id.empty()) {
    refresh(!pending_reveal.empty() ? RefreshMode::update_instant
            : list_loaded           ? RefreshMode::update
                                    : RefreshMode::reload);
    reload_open_note_if_clean();
    return;
  }
  reload_open_note_if_clean();
  if (on_title) on_title(shown_note_text());
}

std::u16string MainView::shown_note_text() const {
  const EditorSlot* slot = shown_slot();
  if (!slot || !slot->editor) return {};
  if (slot->locked) return u"Locked Note";
  return core::dialect::document_title(slot->editor->document());
}

}  // namespace wren
