#include "mainview/big_paste.hpp"

#include <atomic>
#include <utility>

#include "app/shell_ops.hpp"
#include "dialogs/form_model.hpp"
#include "editor/clipboard_html.hpp"
#include "editor/editor.hpp"
#include "foundation/localisation.hpp"
#include "foundation/serial_queue.hpp"
#include "foundation/text.hpp"
#include "core/edit/typing.hpp"
#include "core/edit/commands.hpp"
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
    show_form_over_note(progress->window, form, [progress](DialogResult result, const DialogValues&) {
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
  std::vector<std::vector<core::dialect::Block>> parts;
  // A text paste: the blocks its first slice replaces, and the caret in the typed blocks.
  std::optional<editor::Editor::TextPasteStart> typed_into;
  core::dialect::BlockPosition typed_caret;
  std::int32_t typed_count = 0;
  std::u16string text;  // kept to paste at once should the block change first
  std::size_t next = 0;
  std::shared_ptr<core::edit::Selection> place;  // where the next slice goes
  std::size_t depth = 0;  // the undo history's depth with the paste's step on top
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
  const bool moved = theirs.anchor != run.place->anchor || theirs.caret != run.place->caret;
  auto kept = ed.keep_range(theirs.anchor, theirs.caret);
  ed.set_selection(run.place->anchor, run.place->caret, false);
  std::vector<core::dialect::Block> slice = std::move(run.parts[run.next]);
  ++run.next;
  if (first && run.typed_into) {
    if (!ed.paste_typed_block(std::move(slice), *run.typed_into, run.undo_name.c_str())) {
      // The person changed those blocks while the text was typed into copies: the text goes
      // in as it would have at once, here.
      ed.paste_text(run.text, run.undo_name.c_str());
      run.next = run.parts.size();
      run.typed_into.reset();
    }
  } else {
    ed.paste_blocks_slice(std::move(slice), run.undo_name.c_str(), first && !run.typed_into);
  }
  const std::int32_t at = ed.selection().caret;
  *run.place = {at, at};
  run.depth = ed.undo_stack().undo.size();
  if (moved) ed.set_selection(kept->anchor, kept->caret, false);
}

void run_slices(std::shared_ptr<SliceRun> run) {
  if (run->progress->cancelled || run->progress->view_alive.expired()) return;
  editor::Editor* ed = editable(*run);
  if (ed) put_slice(*run, *ed);
  if (!ed || run->next >= run->parts.size()) {
    if (ed && run->typed_into) {
      ed->end_text_paste(*run->typed_into, run->typed_caret, run->typed_count,
                         run->undo_name.c_str());
      run->depth = ed->undo_stack().undo.size();
    }
    finish(*run->progress);
    run->view->request_redraw();
    return;
  }
  // One slice per turn: what the desktop asks of the window is answered in between.
  notes::post_to_ui([run] { run_slices(run); });
}

}  // namespace

TypedBlock type_into_blocks(std::vector<core::dialect::Block> blocks, std::int32_t from,
                            std::int32_t to, bool whole_document, std::u16string_view text) {
  // As the editor's paste of text: line ends made LF, no NUL.
  std::u16string clean = clipboard_lf(text);
  std::erase(clean, u'\0');
  core::dialect::Document document{std::move(blocks)};
  core::dialect::ensure_block(document);
  const core::dialect::BlockStarts starts = core::edit::block_starts(document.blocks);
  core::edit::TypingResult typed = core::edit::apply_typed_text(
      document, starts, from, to, clean, std::nullopt, true, whole_document);
  return {std::move(document.blocks), typed.caret};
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
  if (!run.empty() || slices.empty()) slices.push_back(std::move(run));
  return slices;
}

void paste_into_note(MainView& view, Pasted what, const char16_t* undo_name,
                     std::shared_ptr<PasteProgress> progress) {
  MainView::EditorSlot* slot = view.shown_slot();
  editor::Editor* ed = slot ? slot->editor.get() : nullptr;
  std::u16string* text = std::get_if<std::u16string>(&what);
  const auto units_of = [](const std::vector<core::dialect::Block>& blocks) {
    std::size_t units = 0;
    for (const core::dialect::Block& block : blocks)
      units += static_cast<std::size_t>(std::max(block.text_length(), 0)) + 1;
    return units;
  };
  auto* runs = std::get_if<BlockRuns>(&what);
  // As block_slices cuts: fewer units than one slice holds make one slice.
  const bool small = text   ? text->size() <= kPasteSliceUnits
                     : runs ? runs->size() < 2
                            : std::get<1>(what).size() < 2 ||
                                  units_of(std::get<1>(what)) < kPasteSliceUnits;
  if (!ed || ed->read_only() || small) {
    // Small enough for one step: as the editor pastes it.
    if (ed && text)
      ed->paste_text(*text, undo_name);
    else if (ed && runs)
      ed->paste_blocks(runs->empty() ? std::vector<core::dialect::Block>{}
                                     : std::move(runs->front()),
                       undo_name);
    else if (ed)
      ed->paste_blocks(std::move(std::get<1>(what)), undo_name);
    if (progress) finish(*progress);
    return;
  }
  auto run = std::make_shared<SliceRun>();
  run->view = &view;
  run->progress = progress ? std::move(progress) : start_progress(view);
  run->slot_id = slot->id;
  run->note_id = slot->note_id;
  run->undo_name = undo_name ? undo_name : u"Paste";
  run->progress->take_back = [weak = std::weak_ptr<SliceRun>(run)] {
    const std::shared_ptr<SliceRun> r = weak.lock();
    editor::Editor* e = r ? editable(*r) : nullptr;
    // Only while the paste's step is still the last one: the person's later edits stay.
    if (e && r->next > 0 && e->undo_stack().undo.size() == r->depth &&
        e->undo_stack().undo.back().name == r->undo_name)
      e->undo();
  };
  if (!text) {
    if (auto* runs = std::get_if<BlockRuns>(&what))
      run->parts = std::move(*runs);
    else
      run->parts = block_slices(std::move(std::get<1>(what)), kPasteSliceUnits);
    std::size_t blocks = 0;
    for (const auto& part : run->parts) blocks += part.size();
    ed->reserve_blocks(blocks);
    const core::edit::Selection at = ed->selection();
    run->place = ed->keep_range(at.anchor, at.caret);
    run_slices(std::move(run));
    return;
  }
  // Text: typed into copies of the selection's blocks on a worker, then in slices of blocks.
  run->typed_into = ed->start_text_paste();
  const core::edit::Selection at = ed->selection();
  run->place = ed->keep_range(at.anchor, at.caret);
  run->text = std::move(*text);
  paste_queue().post([run] {
    if (run->progress->cancelled) return;
    auto typed = std::make_shared<TypedBlock>(
        type_into_blocks(run->typed_into->blocks, run->typed_into->from, run->typed_into->to,
                         run->typed_into->whole_document, run->text));
    notes::post_to_ui([run, typed] {
      if (run->progress->cancelled || run->progress->view_alive.expired()) return;
      run->typed_caret = typed->caret;
      run->typed_count = static_cast<std::int32_t>(typed->blocks.size());
      if (editor::Editor* e = editable(*run)) e->reserve_blocks(typed->blocks.size());
      run->parts = block_slices(std::move(typed->blocks), kPasteSliceUnits);
      run_slices(run);
    });
  });
}

void plan_paste_later(MainView& view, std::string text, std::optional<std::string> html,
                      std::function<void(PastePlan, std::shared_ptr<PasteProgress>)> land) {
  std::shared_ptr<PasteProgress> progress = start_progress(view);
  paste_queue().post([progress, text = std::move(text), html = std::move(html),
                      land = std::move(land)]() mutable {
    if (progress->cancelled) return;
    if (html) html = clipboard_html_from_data(*html);
    auto plan = std::make_shared<PastePlan>(
        plan_paste(clipboard_lf(to_utf16(text)), std::move(html)));
    // Text the landing will not read is let go here, not on the window's thread.
    if (plan->html && plan->html->images.empty()) std::u16string().swap(plan->html->markdown);
    if (plan->markdown_text || plan->html_says_more) std::u16string().swap(plan->text);
    if (!plan->blocks.empty())
      plan->block_runs = block_slices(std::move(plan->blocks), kPasteSliceUnits);
    notes::post_to_ui([progress, plan, land = std::move(land)] {
      if (progress->cancelled || progress->view_alive.expired()) return;
      land(std::move(*plan), progress);
      if (!progress->take_back) finish(*progress);  // no slices went on from there
    });
  });
}

}  // namespace wren
