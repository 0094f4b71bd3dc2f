// Which web blocks get a live page on each frame, a table page's edits, the table menu, and the
// chart and formula sheets.
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

#include "app/core_hooks.hpp"
#include "app/shell_ops.hpp"
#include "core/dialect/parse.hpp"
#include "core/dialect/plain_text.hpp"
#include "core/dialect/serialize.hpp"
#include "core/store/note_color.hpp"
#include "core/store/note_store.hpp"
#include "dialogs/form_model.hpp"
#include "foundation/ids.hpp"
#include "foundation/localisation.hpp"
#include "foundation/text.hpp"
#include "mainview/main_view.hpp"
#include "notes/note_saves.hpp"
#include "notes/notes_service.hpp"
#include "web/chart_content.hpp"
#include "web/host.hpp"
#include "web/table_content.hpp"

namespace wren {

namespace {

// A slide or fade moves the editor under the pages; they would lag behind it.
bool detail_at_rest(const tamble::NoteSwap& stack) {
  const auto& panes = stack.panes();
  if (panes.size() != 1) return false;
  return std::abs(panes[0]->position_y.presented[0]) < 0.01 &&
         panes[0]->opacity.presented[0] >= 0.999;
}


std::u16string without_final_line_feed(std::u16string text) {
  if (!text.empty() && text.back() == u'\n') text.pop_back();
  return text;
}

const char16_t kSampleFormula[] =
    u"When \\(a \\ne 0\\), there are two solutions to \\(ax^2 + bx + c = 0\\) and they are "
    u"$$x = {-b \\pm \\sqrt{b^2-4ac} \\over 2a}.$$";
const char16_t kSampleChart[] =
    u"January,February,March,April,May,June,July\nExpectations,6,2,7,1,10,11\n"
    u"Growth,12,19,3,5,2,3";

}  // namespace

std::pair<double, double> pointer_on_screen() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return {0, 0};
  GdkScreen* screen = nullptr;
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, &screen, &x, &y);
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  const int f = monitor ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
  return {static_cast<double>(x) * f, static_cast<double>(y) * f};
}

void MainView::hold_web_pages() {
  // Long enough for a person's next arrow, short enough that a sighted one sees the tables of
  // the note they stop at without waiting.
  constexpr double kRestSeconds = 0.6;
  web_pages_held = true;
  animator.cancel_timer(web_rest_timer);
  web_rest_timer = animator.after(kRestSeconds, [this] {
    web_rest_timer = 0;
    release_web_pages();
  });
}

void MainView::release_web_pages() {
  animator.cancel_timer(web_rest_timer);
  web_rest_timer = 0;
  if (!web_pages_held) return;
  web_pages_held = false;
  request_redraw();
}

void MainView::sync_web_blocks() {
  follow_web_look();
  EditorSlot* slot = shown_slot();
  NoteAttachments* store = slot ? slot->attachments.get() : nullptr;
  auto stop = [&] {
    if (host) host->hide_all();
    if (store && !store->live_blocks.empty()) store->set_live_blocks({});
  };
  ShellOps* ops = shell();
  if (!slot || !slot->editor || !store || slot->locked || !ops || web_pages_held ||
      !detail_at_rest(detail_stack) ||
      !(width_px / static_cast<double>(scale) > detail_left())) {
    stop();
    return;
  }
  const std::vector<editor::WebBlockFrame> frames = slot->editor->web_block_frames(0);
  if (frames.empty() && !host) {
    if (!store->live_blocks.empty()) store->set_live_blocks({});
    return;
  }
  // Asked last, since it walks the menus and this runs at every frame.
  web_pages_modal = ops->modal_ui_open(window_id);
  if (web_pages_modal) {
    stop();
    picture_hidden_blocks(*slot, frames);
    return;
  }
  web::Host* pages = web_host();

  NativeWindow handle = nullptr;
  double cx = 0;
  double cy = 0;
  if (!ops->canvas_origin(window_id, &handle, &cx, &cy) || !handle) {
    stop();
    return;
  }

  const double ox = detail_left();
  const double oy = detail_top() + detail_stack.panes()[0]->position_y.presented[0];
  std::vector<web::Want> wants;
  bool active_visible = false;
  for (const auto& frame : frames) {
    if (frame.key != web_focus_key) continue;
    active_visible = true;
    wants.push_back(web_block_rect(frame, ox, oy, cx, cy));
  }
  for (const auto& frame : frames) {
    auto shot = store->web_snapshot(frame.key);
    // A snapshot of another width (the note was narrowed or widened) would show the block
    // stretched: it goes, and the page draws the block at its width.
    if (shot && !snapshot_fits(*shot, frame)) {
      store->set_web_snapshot(frame.key, nullptr);
      shot = nullptr;
    }
    if (frame.key == web_focus_key) continue;
    if (store->is_protected || !shot) wants.push_back(web_block_rect(frame, ox, oy, cx, cy));
  }
  if (!active_visible && !web_focus_key.empty() && !pages->page_has_focus(web_focus_key))
    web_focus_key.clear();

  const double s = scale;
  web::Rect clip;
  clip.left = static_cast<int>(std::round(s * detail_left() + cx));
  clip.top = static_cast<int>(std::round(s * detail_top() + cy));
  clip.right = static_cast<int>(std::round(width_px / s * s + cx));
  clip.bottom = static_cast<int>(std::round(height_px / s * s + cy));

  pages->sync(handle, wants, clip, dark, core::NoteColor::named(slot->color), store->is_protected);
  web_drawn_slot = slot->id;
  web_drawn_look = store->web_look();
  for (const web::Want& want : wants) web_page_slots[want.key] = slot->id;

  const std::vector<std::string> shown = pages->shown_page_keys();
  std::set<std::string> live(shown.begin(), shown.end());
  bool changed = false;
  for (const auto& frame : frames) {
    if (live.count(frame.key) != store->live_blocks.count(frame.key)) changed = true;
    // A page that showed the same block for another note reports no change of height: this
    // note takes the height the page holds.
    if (live.count(frame.key) && !store->web_height(frame.key))
      if (const web::Host::Page* page = pages->find_page(frame.key); page && page->state.height)
        web_height_changed(frame.key, static_cast<std::int32_t>(*page->state.height));
  }
  if (live != store->live_blocks) store->set_live_blocks(live);
  if (web_press && web_press->key != web_focus_key) web_press.reset();
  if (web_press && live.count(web_press->key)) {
    pages->press_at(web_press->key, web_press->x, web_press->y);
    web_press.reset();
  }
  if (changed) request_redraw();
}

void MainView::follow_web_look() {
  for (const auto& slot : slots)
    if (slot->attachments)
      slot->attachments->set_web_look({dark, std::string(core::NoteColor::named(slot->color).name)});
}

void MainView::picture_hidden_blocks(EditorSlot& slot,
                                     const std::vector<editor::WebBlockFrame>& frames) {
  NoteAttachments& store = *slot.attachments;
  const NoteAttachments::WebLook look = store.web_look();
  if (web_batch_look) {
    if (*web_batch_look == look) return;
    // Drawing a look already left: the one shown now goes first.
    if (host) host->cancel_offscreen();
    web_batch_look.reset();
  }
  // A note first shown under the dialog waits for its pages; a protected one keeps no pictures;
  // an export's batch comes first, and the pages come back after its dialog.
  if (web_drawn_slot != slot.id || web_drawn_look == look || store.is_protected ||
      (host && host->batch_running()))
    return;
  ShellOps* ops = shell();
  NativeWindow handle = nullptr;
  double cx = 0;
  double cy = 0;
  if (!ops || !ops->canvas_origin(window_id, &handle, &cx, &cy) || !handle) return;
  web_drawn_look = look;  // once, whatever comes of it: a block that cannot be drawn shows so
  std::vector<web::Offscreen> blocks;
  for (const auto& frame : frames) {
    const core::dialect::Block* block = slot.editor->find_web_block(frame.key, nullptr);
    if (!block || store.web_snapshot(frame.key)) continue;
    // Laid out at the block's width in DIPs, drawn at the screen's pixels.
    blocks.push_back({frame.key, static_cast<web::PageKind>(frame.page_kind), *block,
                      static_cast<int>(std::lround(frame.width * scale)),
                      static_cast<int>(std::lround(frame.height * scale)),
                      static_cast<double>(scale)});
  }
  if (blocks.empty()) return;
  web_batch_look = look;
  web_host()->snapshot_offscreen(
      handle, std::move(blocks), look.dark, core::NoteColor::named(look.color),
      [this, view_alive = std::weak_ptr<int>(alive), slot_id = slot.id,
       look](web::OffscreenImages images) {
        if (view_alive.expired()) return;
        web_batch_look.reset();
        EditorSlot* drawn = slot_by_id(slot_id);
        if (!drawn || !drawn->attachments) return;
        // A block taller than one picture comes in pieces, which the screen does not join: it
        // waits for its page.
        for (auto& [key, pieces] : images)
          if (pieces.size() == 1) drawn->attachments->set_web_snapshot(key, pieces.front(), look);
        request_redraw();
      });
}

namespace {

// Whether two versions of a table block hold the same table: the same cells (how the Markdown
// source spaces them aside), or the same HTML of an embed.
bool same_table(const core::dialect::Block& a, const core::dialect::Block& b) {
  using core::dialect::BlockKind;
  if (a.kind != b.kind) return false;
  if (a.kind == BlockKind::embed)
    return a.embed_kind == b.embed_kind && a.code_text() == b.code_text();
  if (a.kind != BlockKind::table) return false;
  auto same_cells = [](const std::vector<core::dialect::TableCell>& x,
                       const std::vector<core::dialect::TableCell>& y) {
    return std::equal(x.begin(), x.end(), y.begin(), y.end(),
                      [](const auto& c, const auto& d) { return c.content == d.content; });
  };
  const auto& ra = a.rows();
  const auto& rb = b.rows();
  return same_cells(a.header_cells(), b.header_cells()) &&
         std::equal(ra.begin(), ra.end(), rb.begin(), rb.end(), same_cells);
}

}  // namespace

void MainView::web_block_changed(const std::string& page_key, const std::u16string& table_html) {
  // A copy: the host passes its page's own key, which the rekeying below changes.
  const std::string key = page_key;
  // The page stands for this table now: the same report again is no edit.
  if (web::Host::Page* page = host ? host->find_page(key) : nullptr)
    page->state.given_html = table_html;
  if (web_closed_pages.count(key)) {
    closed_table_edit(key, table_html);
    return;
  }
  // The note the page was showing, which may no longer be the shown one (a report that
  // arrives while the next note slides in).
  EditorSlot* slot = nullptr;
  if (auto owner = web_page_slots.find(key); owner != web_page_slots.end())
    slot = slot_by_id(owner->second);
  if (!slot || !slot->editor || !slot->editor->find_web_block(key, nullptr)) slot = shown_slot();
  if (slot) apply_table_edit(*slot, key, table_html, core::widen(core::random_hex32()));
}

void MainView::apply_table_edit(EditorSlot& slot, const std::string& key,
                                const std::u16string& table_html, const std::u16string& name) {
  if (!slot.editor || !slot.attachments) return;
  std::int32_t index = -1;
  const core::dialect::Block* old = slot.editor->find_web_block(key, &index);
  if (!old) return;
  core::dialect::Block replacement = web::table_from_html(table_html, old, name);
  if (same_table(*old, replacement)) return;
  const std::string new_key = core::dialect::embed_key(replacement).value_or(key);
  // Ctrl+Z in the note, after the visit, puts back the table as the visit found it.
  if (!slot.editor->replace_block_in_step(index, replacement, u"Table")) return;
  if (new_key != key) {
    if (host)
      host->rekey_page(key, new_key, slot.editor->blocks()[static_cast<std::size_t>(index)]);
    NoteAttachments& store = *slot.attachments;
    // The block was laid out under its new key before it had a height: take the page's now.
    if (auto it = store.heights.find(key); it != store.heights.end()) {
      const auto height = static_cast<std::int32_t>(it->second);
      if (&slot == shown_slot())
        web_height_changed(new_key, height);
      else
        store.set_web_height(new_key, height);
    }
    store.set_web_snapshot(key, nullptr);
    web_page_slots.erase(key);
    web_page_slots[new_key] = slot.id;
    if (web_focus_key == key) web_focus_key = new_key;
    if (web_press && web_press->key == key) web_press->key = new_key;
    keyboard.page_renamed(key, new_key);
    if (web_menu_key == key) web_menu_key = new_key;
  }
  request_redraw();
}

MainView::EditorSlot* MainView::open_slot_of(const std::string& note_id) const {
  for (const auto& slot : slots)
    if (slot->note_id == note_id && slot->editor && !slot->locked) return slot.get();
  return nullptr;
}

namespace {

// Gives a table edit that a closed page reported to the note where it is open again: in
// `first` (may be null), else in another window. True when the note is open in one of them;
// there its table takes the edit when it still stands as the page had it, else the table the
// person has changed since stays.
bool edit_reopened_note(MainView* first, const std::string& note_id, const std::string& key,
                        const std::u16string& table_html, const std::u16string& name) {
  std::vector<MainView*> views;
  if (first) views.push_back(first);
  for (int id : window_ids())
    if (MainView* view = window_view(id); view && view != first) views.push_back(view);
  for (MainView* view : views) {
    if (MainView::EditorSlot* slot = view->open_slot_of(note_id)) {
      view->apply_table_edit(*slot, key, table_html, name);
      return true;
    }
  }
  return false;
}

}  // namespace

// A page of a note that was closed reports its edit: it goes to the note's editor where the
// note is open again, saved with whatever else was typed there; else into the stored note.
void MainView::closed_table_edit(const std::string& page_key, const std::u16string& table_html) {
  ClosedPage& closed = web_closed_pages.at(page_key);
  const std::optional<std::string> key = core::dialect::embed_key(closed.table);
  if (!key) return;
  const std::u16string name = core::widen(core::random_hex32());
  core::dialect::Block replacement = web::table_from_html(table_html, &closed.table, name);
  if (same_table(closed.table, replacement)) return;
  closed.table = std::move(replacement);
  if (edit_reopened_note(this, closed.note_id, *key, table_html, name)) return;
  save_closed_table_edit(closed.note_id, *key, table_html, name);
}

// The note is open nowhere: the edit goes into the stored note, after the save its slot posted
// when it closed (the store's jobs run in order). A note opened while the job ran read it
// without the edit; its editor takes the edit too. A protected note is never written here.
void MainView::save_closed_table_edit(const std::string& note_id, const std::string& key,
                                      const std::u16string& table_html,
                                      const std::u16string& name) {
  notes::SaveRequest request;
  request.note_id = note_id;
  request.what = "table " + key;
  request.change = [key, table_html, name](core::NoteStore&,
                                           core::NotePackage& package) -> core::Result<bool> {
    if (package.meta.lock || !package.markdown) return false;
    std::vector<core::dialect::Block> blocks = core::dialect::parse(core::widen(*package.markdown));
    for (core::dialect::Block& block : blocks) {
      if (core::dialect::embed_key(block) != key) continue;
      core::dialect::Block replacement = web::table_from_html(table_html, &block, name);
      if (same_table(block, replacement)) return false;
      block = std::move(replacement);
      package.markdown = core::narrow(core::dialect::to_markdown(blocks));
      package.meta.modified = package.meta.date = system_time_ms();
      return true;
    }
    return false;
  };
  request.done = [this, weak = std::weak_ptr<int>(alive), note_id, key, table_html,
                  name](const notes::SaveOutcome& outcome) {
    if (outcome.saved)
      edit_reopened_note(weak.lock() ? this : nullptr, note_id, key, table_html, name);
  };
  notes::save_note(std::move(request));
}

void MainView::close_web_pages(std::int32_t slot_id) {
  EditorSlot* slot = slot_by_id(slot_id);
  if (!host || !slot) return;
  // Pages whose key no page holds any more are gone for good.
  std::erase_if(web_closed_pages,
                [this](const auto& entry) { return !host->find_page(entry.first); });
  for (auto it = web_page_slots.begin(); it != web_page_slots.end();) {
    if (it->second != slot_id) {
      ++it;
      continue;
    }
    // The page keeps the note's table under a key of its own: an equal table of another note,
    // or of this note opened again, gets a fresh page, and a report that comes late (keys the
    // page had still to take) goes to this note.
    if (host->find_page(it->first)) {
      if (const core::dialect::Block* block =
              slot->editor ? slot->editor->find_web_block(it->first, nullptr) : nullptr) {
        const std::string closed = it->first + "#closed-" + std::to_string(slot_id);
        host->rekey_page(it->first, closed, *block);
        host->find_page(closed)->retired = true;
        web_closed_pages[closed] = {slot->note_id, *block};
      }
    }
    it = web_page_slots.erase(it);
  }
}

void MainView::commit_web_edits(std::int32_t slot_id) {
  if (!host) return;
  std::vector<std::pair<std::string, std::u16string>> edits;
  for (const auto& page : host->pages()) {
    if (page->key.empty() || web_closed_pages.count(page->key)) continue;
    auto owner = web_page_slots.find(page->key);
    if (owner == web_page_slots.end() || (slot_id >= 0 && owner->second != slot_id)) continue;
    if (auto html = page->state.edited_html()) edits.emplace_back(page->key, std::move(*html));
  }
  // Each edit may give its page a new key: the list is taken before any of them.
  for (const auto& [key, html] : edits) web_block_changed(key, html);
}

void MainView::table_menu(const std::string& key, std::int32_t row, std::int32_t column) {
  editor::Editor* ed = shown_editor();
  if (!ed || !host) return;
  const core::dialect::Block* block = ed->find_web_block(key, nullptr);
  if (!block) return;
  const auto kind = web::page_kind_for_block(*block);
  if (!kind) return;
  if (*kind != web::PageKind::table) {
    web_panel(key);
    return;
  }
  if (ed->read_only()) return;
  const auto [x, y] = pointer_on_screen();
  // Opening the menu takes the focus from the page, which may end a cell's edit now: the table
  // then gets a new key, and the command must reach the page under it.
  web_menu_key = key;
  const std::int32_t chosen = popup_menu(table_menu_items(), x, y);
  const std::string target = std::move(web_menu_key);
  web_menu_key.clear();
  if (chosen == 30 && web_focus_key == target) web_focus_key.clear();
  table_menu_choice(target, row, column, chosen);
}

void MainView::web_panel(const std::string& key) {
  EditorSlot* slot = shown_slot();
  ShellOps* ops = shell();
  if (!slot || !slot->editor || slot->editor->read_only() || !ops) return;
  const core::dialect::Block* block = slot->editor->find_web_block(key, nullptr);
  if (!block || block->kind != core::dialect::BlockKind::embed) return;
  DialogSpec form;
  form.ok_text = wtr(u"Save");
  if (block->embed_kind == core::dialect::EmbedKind::math) {
    std::u16string tex = without_final_line_feed(block->code_text());
    if (tex.empty()) tex = kSampleFormula;
    form.title = wtr(u"MathJax");
    form.fields.push_back(DialogField::text_area("tex", wtr(u"TeX:"), std::move(tex), 6, false));
    form.focus_key = "tex";
    show_block_sheet(slot->id, block->embed_kind, block->embed_name(), form,
                     math_sheet_done(slot->id, block->embed_name()));
    return;
  }
  if (block->embed_kind != core::dialect::EmbedKind::chart) return;
  std::u16string data = without_final_line_feed(block->code_text());
  if (data.empty()) data = kSampleChart;
  const auto& attributes = block->embed_attributes();
  auto type_it = attributes.find(u"type");
  const std::u16string type =
      type_it == attributes.end() || type_it->second.empty() ? u"bar" : type_it->second;
  std::vector<std::u16string> labels;
  std::int32_t selected = 0;
  for (const auto& [label, id] : web::chart_types()) {
    if (id == type) selected = static_cast<std::int32_t>(labels.size());
    labels.push_back(tr_wstring(label));
  }
  form.title = wtr(u"Chart");
  form.fields.push_back(DialogField::choice("type", wtr(u"Type:"), std::move(labels), selected));
  form.fields.push_back(
      DialogField::text_area("csv", wtr(u"Data (CSV):"), std::move(data), 8, false));
  form.focus_key = "csv";
  show_block_sheet(slot->id, block->embed_kind, block->embed_name(), form,
                   chart_sheet_done(slot->id, block->embed_name()));
}

}  // namespace wren
