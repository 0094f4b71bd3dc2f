#include "mainview/big_paste.hpp"

#include <atomic>
#include <utility>

#include "app/shell_ops.hpp"
#include "dialogs/form_model.hpp"
#include "editor/editor.hpp"
#include "foundation/localisation.hpp"
#include "foundation/serial_queue.hpp"
#include "foundation/text.hpp"
#include "mainview/main_view.hpp"
#include "notes/notes_service.hpp"

namespace wren {

struct PasteProgress {
  std::weak_ptr<int> view_alive;
  int window = 0;
  std::atomic<bool> cancelled = false;
  bool done = false;
  const DialogValues* form = nullptr;  // while it is on screen
  // Takes back the slices put in so far; set while slices go in.
  std::function<void()> take_back;
};

namespace {

core::SerialQueue& paste_queue() {
  // Never deleted: a conversion may still be queued while the process ends.
  static core::SerialQueue* queue =
      new core::SerialQueue([] { core::set_thread_name("Wrenfolio paste"); }, nullptr);
  return *queue;
}

bool high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// Ends the paste: its form, when on screen, closes.
void finish(PasteProgress& progress) {
  if (progress.done) return;
  progress.done = true;
  progress.take_back = nullptr;
  if (progress.form) finish_form(progress.form, DialogResult::other);
}

// A progress form with Cancel over the window, shown only when the paste is still going a
// second after it started: quick pastes never flash one.
std::shared_ptr<PasteProgress> start_progress(MainView& view) {
  auto progress = std::make_shared<PasteProgress>();
  progress->view_alive = view.alive;
  progress->window = view.window_id;
  view.animator.after(1.0, [progress] {
    ShellOps* ops = shell();
    if (progress->done || progress->view_alive.expired() || !ops) return;
    DialogSpec form;
    form.title = wtr(u"Paste");
    form.message = wtr(u"Pasting…");
    form.close_only = true;
    form.ok_text = wtr(u"Cancel");
    form.on_change = [progress](DialogValues& values, const std::string& key) {
      if (key.empty()) progress->form = &values;
    };
    ops->show_form(progress->window, form, [progress](DialogResult result, const DialogValues&) {
      progress->form = nullptr;
      if (result == DialogResult::other || progress->done) return;
      // The person stopped the paste: what went in comes out, and nothing more goes in.
      progress->cancelled = true;
      if (progress->take_back) progress->take_back();
      finish(*progress);
    });
  });
  return progress;
}

// The slices of one paste still to go into a note, and where they go.
struct SliceRun {
  MainView* view;
  std::shared_ptr<PasteProgress> progress;
  std::int32_t slot_id;
  std::string note_id;
  std::u16string undo_name;
  std::u16string text;  // a text paste: the slices are views into it
  std::vector<std::u16string_view> text_parts;
  std::vector<std::vector<core::dialect::Block>> block_parts;
  std::size_t next = 0;
  std::shared_ptr<core::edit::Selection> place;  // where the next slice goes
  std::size_t depth = 0;  // the undo history's depth with the paste's step on top

  std::size_t count() const { return text_parts.size() + block_parts.size(); }
};

editor::Editor* editable(const SliceRun& run) {
  MainView::EditorSlot* slot = run.view->slot_by_id(run.slot_id);
  if (!slot || slot->note_id != run.note_id || !slot->editor || slot->locked ||
      slot->editor->read_only())
    return nullptr;
  return slot->editor.get();
}

// Puts the next slice in where the last one ended, leaving the person's own selection as it is.
void put_slice(SliceRun& run, editor::Editor& ed) {
  const core::edit::Selection theirs = ed.selection();
  const bool first = run.next == 0;
  const bool moved = !first && (theirs.anchor != run.place->anchor || theirs.caret != run.place->caret);
  auto kept = ed.keep_range(theirs.anchor, theirs.caret);
  ed.set_selection(run.place->anchor, run.place->caret, false);
  if (!run.text_parts.empty())
    ed.paste_text_slice(std::u16string(run.text_parts[run.next]), run.undo_name.c_str(), first);
  else
    ed.paste_blocks_slice(std::move(run.block_parts[run.next]), run.undo_name.c_str(), first);
  ++run.next;
  const std::int32_t caret = ed.selection().caret;
  *run.place = {caret, caret};
  run.depth = ed.undo_stack().undo.size();
  if (moved) ed.set_selection(kept->anchor, kept->caret, false);
}

void run_slices(std::shared_ptr<SliceRun> run) {
  if (run->progress->cancelled || run->progress->view_alive.expired()) return;
  editor::Editor* ed = editable(*run);
  if (ed) put_slice(*run, *ed);
  if (!ed || run->next >= run->count()) {
    finish(*run->progress);
    run->view->request_redraw();
    return;
  }
  // One slice per turn: what the desktop asks of the window is answered in between.
  notes::post_to_ui([run] { run_slices(run); });
}

}  // namespace

std::vector<std::u16string_view> text_slices(std::u16string_view text, std::size_t units) {
  std::vector<std::u16string_view> slices;
  units = std::max<std::size_t>(units, 2);
  while (!text.empty()) {
    std::size_t cut = std::min(units, text.size());
    if (cut < text.size()) {
      const std::size_t lf = text.rfind(u'\n', cut - 1);
      if (lf != std::u16string_view::npos && lf >= cut / 2)
        cut = lf + 1;
      else if (high_surrogate(text[cut - 1]))
        --cut;
    }
    slices.push_back(text.substr(0, cut));
    text.remove_prefix(cut);
  }
  return slices;
}

std::vector<std::vector<core::dialect::Block>> block_slices(
    std::vector<core::dialect::Block> blocks, std::size_t units) {
  std::vector<std::vector<core::dialect::Block>> slices;
  std::vector<core::dialect::Block> run;
  std::size_t size = 0;
  for (core::dialect::Block& block : blocks) {
    size += static_cast<std::size_t>(std::max(block.text_length(), 0)) + 1;
    run.push_back(std::move(block));
    const bool first_ready = !slices.empty() || run.size() >= 2;
    if (size >= units && first_ready) {
      slices.push_back(std::move(run));
      run.clear();
      size = 0;
    }
  }
  if (!run.empty()) slices.push_back(std::move(run));
  return slices;
}

void paste_into_note(MainView& view, Pasted what, const char16_t* undo_name,
                     std::shared_ptr<PasteProgress> progress) {
  MainView::EditorSlot* slot = view.shown_slot();
  editor::Editor* ed = slot ? slot->editor.get() : nullptr;
  if (!ed || ed->read_only()) {
    if (progress) finish(*progress);
    return;
  }
  auto run = std::make_shared<SliceRun>();
  if (auto* text = std::get_if<std::u16string>(&what)) {
    run->text = std::move(*text);
    run->text_parts = text_slices(run->text, kPasteSliceUnits);
  } else {
    run->block_parts = block_slices(std::move(std::get<1>(what)), kPasteSliceUnits);
  }
  if (run->count() <= 1) {
    // Small enough for one step: as the editor pastes it.
    if (!run->text_parts.empty())
      ed->paste_text(run->text, undo_name);
    else if (!run->block_parts.empty())
      ed->paste_blocks(std::move(run->block_parts.front()), undo_name);
    if (progress) finish(*progress);
    return;
  }
  run->view = &view;
  run->progress = progress ? std::move(progress) : start_progress(view);
  run->slot_id = slot->id;
  run->note_id = slot->note_id;
  run->undo_name = undo_name ? undo_name : u"Paste";
  const core::edit::Selection at = ed->selection();
  run->place = ed->keep_range(at.anchor, at.caret);
  run->progress->take_back = [weak = std::weak_ptr<SliceRun>(run)] {
    const std::shared_ptr<SliceRun> r = weak.lock();
    editor::Editor* e = r ? editable(*r) : nullptr;
    // Only while the paste's step is still the last one: the person's later edits stay.
    if (e && r->next > 0 && e->undo_stack().undo.size() == r->depth &&
        e->undo_stack().undo.back().name == r->undo_name)
      e->undo();
  };
  run_slices(std::move(run));
}

void plan_paste_later(MainView& view, std::string text, std::optional<std::string> html,
                      std::function<void(PastePlan, std::shared_ptr<PasteProgress>)> land) {
  std::shared_ptr<PasteProgress> progress = start_progress(view);
  paste_queue().post([progress, text = std::move(text), html = std::move(html),
                      land = std::move(land)]() mutable {
    if (progress->cancelled) return;
    auto plan = std::make_shared<PastePlan>(
        plan_paste(clipboard_lf(to_utf16(text)), std::move(html)));
    notes::post_to_ui([progress, plan, land = std::move(land)] {
      if (progress->cancelled || progress->view_alive.expired()) return;
      land(std::move(*plan), progress);
      if (!progress->take_back) finish(*progress);  // no slices went on from there
    });
  });
}

}  // namespace wren
