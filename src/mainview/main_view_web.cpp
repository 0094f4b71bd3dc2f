// The view's side of its web pages: the host's answers, where each page goes, remembered
// heights and their deferred save, the table menu's page calls, and what the chart, formula and
// nested-note sheets and the sketch window bring back.
#include <algorithm>
#include <cmath>
#include <utility>

#include "app/app_window.hpp"
#include "app/shell_ops.hpp"
#include "core/dialect/drawing_state.hpp"
#include "core/dialect/plain_text.hpp"
#include "core/store/attachment_intake.hpp"
#include "dialogs/form_model.hpp"
#include "foundation/localisation.hpp"
#include "foundation/text.hpp"
#include "mainview/main_view.hpp"
#include "notes/notes_service.hpp"
#include "web/chart_content.hpp"
#include "web/host.hpp"

namespace wren {

namespace {

std::u16string without_trailing_breaks(std::u16string text) {
  while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n')) text.pop_back();
  return text;
}

const MenuItem kSeparator = [] {
  MenuItem item;
  item.separator = true;
  return item;
}();

// The block the editor's selection covers whole, as Editor::select_block leaves it; none for
// any other selection.
std::optional<std::size_t> wholly_selected_block(const editor::Editor& ed) {
  const core::edit::Selection& selection = ed.selection();
  const std::int32_t from = std::min(selection.anchor, selection.caret);
  const std::int32_t to = std::max(selection.anchor, selection.caret);
  const auto& starts = ed.block_starts();
  const auto at = std::find(starts.begin(), starts.end(), from);
  if (at == starts.end() || at + 1 == starts.end() || *(at + 1) - 1 != to || from == to)
    return std::nullopt;
  return static_cast<std::size_t>(at - starts.begin());
}

}  // namespace

MenuItem make_menu_item(const char16_t* title, std::int32_t id) {
  MenuItem item;
  item.id = id;
  item.title = wtr(title);
  return item;
}

std::vector<MenuItem> table_menu_items() {
  MenuItem text = make_menu_item(u"Text", 0);
  text.children = {make_menu_item(u"Align Left", 11),
                   make_menu_item(u"Center", 12),
                   make_menu_item(u"Justify", 13),
                   make_menu_item(u"Align Right", 14),
                   kSeparator,
                   make_menu_item(u"Font Small", 21),
                   make_menu_item(u"Font Medium", 22),
                   make_menu_item(u"Font Large", 23)};
  return {make_menu_item(u"Toggle Headers", 1),
          kSeparator,
          make_menu_item(u"Insert Column", 2),
          make_menu_item(u"Delete Column", 3),
          kSeparator,
          make_menu_item(u"Insert Row", 4),
          make_menu_item(u"Delete Row", 5),
          kSeparator,
          std::move(text),
          kSeparator,
          make_menu_item(u"Delete Table", 30)};
}

void MainView::HostDeleter::operator()(web::Host* host) const { delete host; }

void MainView::show_block_sheet(std::int32_t slot_id, core::dialect::EmbedKind kind,
                                const std::u16string& name, const DialogSpec& form,
                                SheetDone done) {
  ShellOps* ops = shell();
  if (!ops) return;
  // A second request (a double click, a click and the page's press) finds the sheet open or on
  // its way; it stays the only one, in front of its window while it shows.
  std::string sheet = std::to_string(slot_id) + ':' +
                      std::to_string(static_cast<int>(kind)) + ':' + core::narrow(name);
  if (!block_sheets.insert(sheet).second) return;
  std::weak_ptr<int> token = alive;
  DialogSpec spec = form;
  spec.saves_typing = true;  // its Save writes the block into the note
  // The sheet takes the keys: a table page still awaited is given up.
  show_form_over_note(
      spec,
      [this, token, sheet, done = std::move(done)](DialogResult result,
                                                   const DialogValues& values) {
        if (!token.expired()) block_sheets.erase(sheet);
        if (done) done(result, values);
      },
      KeyEditor::sheet);
}

web::Host* MainView::web_host() {
  if (host) return host.get();
  web::HostCallbacks callbacks;
  // A page of a note that was closed (its key marks it) tells the shown note nothing.
  callbacks.on_height = [this](const std::string& key, int height) {
    if (!web_closed_pages.count(key)) web_height_changed(key, height);
  };
  callbacks.on_cell_edited = [this](const std::string& key, const std::u16string& html) {
    web_block_changed(key, html);
  };
  callbacks.on_menu = [this](const std::string& key, int row, int column) {
    later([this, key, row, column] { table_menu(key, row, column); });
  };
  callbacks.on_press = [this](const std::string& key) { later([this, key] { web_panel(key); }); };
  callbacks.on_wheel = [this](double delta) {
    if (editor::Editor* ed = shown_editor(); ed && ed->scroll_by_wheel(delta * 3, false))
      request_redraw();
  };
  callbacks.on_snapshot = [this](const std::string& key, web::PageImage image) {
    if (web_closed_pages.count(key)) return;
    const web::Host::Page* page = host ? host->find_page(key) : nullptr;
    if (EditorSlot* slot = shown_slot(); page && slot && slot->attachments) {
      // The look the page drew in, which a dialog may have kept it from leaving; only a chart
      // draws in the note's colour.
      const NoteAttachments::WebLook drawn_in{
          page->dark, page->kind == web::PageKind::chart ? page->loaded_color
                                                          : slot->attachments->web_look().color};
      slot->attachments->set_web_snapshot(key, std::move(image), drawn_in);
      request_redraw();
    }
  };
  // The editor's selection stays where it was: selecting the block would let the next key typed
  // in the note (after Esc) replace it.
  callbacks.on_focus = [this](const std::string& key) {
    web_focus_key = key;
    apply_keys(keyboard.page_ready(key));
    hide_web_closed_bar();
    // A visit to the page begins: its edits make an undo step of their own.
    if (editor::Editor* ed = shown_editor()) ed->end_block_step();
  };
  callbacks.on_escape = [this] {
    web_focus_key.clear();
    if (EditorSlot* slot = shown_slot()) apply_keys(keyboard.focus({KeyEditor::note, slot->note_id}));
    if (ShellOps* ops = shell()) ops->focus(window_id);
    if (shown_editor()) set_focus(focus_editor);
    request_redraw();
  };
  callbacks.on_caret = [this](const std::string& key) { show_page_caret(key); };
  callbacks.on_changed = [this] { request_redraw(); };
  callbacks.on_page_gone = [this](const std::string& key, const web::PageGone& gone) {
    web_page_gone(key, gone);
  };
  host.reset(new web::Host(std::move(callbacks)));
  return host.get();
}

web::Want MainView::web_block_rect(const editor::WebBlockFrame& frame, double ox, double oy,
                                   double px, double py) const {
  web::Want want;
  want.key = frame.key;
  want.kind = static_cast<web::PageKind>(frame.page_kind);
  if (editor::Editor* ed = shown_editor()) want.block = ed->find_web_block(frame.key, nullptr);
  const double s = scale;
  // Each edge rounds on its own, so neighbouring blocks meet without a gap.
  auto edge = [s](double dips, double origin) {
    return static_cast<int>(std::lround(dips * s + origin));
  };
  want.rect.left = edge(ox + frame.x, px);
  want.rect.top = edge(oy + frame.y, py);
  want.rect.right = edge(ox + frame.x + frame.width, px);
  want.rect.bottom = edge(oy + frame.y + frame.height, py);
  return want;
}

bool MainView::snapshot_fits(const gfx::Image& shot, const editor::WebBlockFrame& frame) const {
  // Edges round on their own: a page may be a pixel wider or narrower than the frame. A picture
  // taken before the block took its page's height (a busy machine draws no frame in between) is
  // of another shape: the page shows until its own comes.
  const long height = std::lround(scale * frame.height);
  return std::abs(shot.width() - std::lround(scale * frame.width)) <= 1 &&
         std::abs(shot.height() - height) <= std::max(16L, height / 8);
}

std::shared_ptr<const gfx::Image> MainView::fitting_snapshot(
    const editor::WebBlockFrame& frame) const {
  const EditorSlot* slot = shown_slot();
  if (!slot || !slot->attachments) return nullptr;
  auto shot = slot->attachments->web_snapshot(frame.key);
  return shot && snapshot_fits(*shot, frame) ? shot : nullptr;
}

void MainView::activate_web_block(std::int32_t, const std::string& key, double x, double y) {
  if (web::runtime_status() == 3) {
    std::u16string text = tr_wstring(web::runtime_message());
    later([this, text] { show_message(window_id, u"Wrenfolio", text, false); });
    return;
  }
  web_focus_key = key;
  web_press.reset();
  hide_web_closed_bar();
  if (x >= 0 && y >= 0) {
    const editor::Editor* ed = shown_editor();
    const core::dialect::Block* block = ed ? ed->find_web_block(key, nullptr) : nullptr;
    const auto kind = block ? web::page_kind_for_block(*block) : std::nullopt;
    // A chart or formula is edited in its sheet, whether its page or its snapshot was clicked.
    if (kind && *kind != web::PageKind::table) {
      later([this, key] { web_panel(key); });
    } else if (kind) {
      web_press = WebPress{key, x, y};
      apply_keys(keyboard.page_loading(key));
    }
  }
  request_redraw();
}

bool MainView::enter_selected_web_block() {
  EditorSlot* slot = shown_slot();
  editor::Editor* ed = shown_editor();
  if (!slot || !ed) return false;
  const std::optional<std::size_t> index = wholly_selected_block(*ed);
  if (!index) return false;
  const core::dialect::Block& block = ed->blocks()[*index];
  const std::optional<std::string> key = core::dialect::embed_key(block);
  const auto kind = web::page_kind_for_block(block);
  if (!key || !kind || !ed->find_web_block(*key, nullptr)) return false;
  if (*kind != web::PageKind::table) {
    activate_web_block(slot->id, *key, 0, 0);
    return true;
  }
  activate_web_block(slot->id, *key, -1, -1);
  // No point was clicked: the page's first cell takes the caret.
  if (web_focus_key == *key) {
    web_press = WebPress{*key, -1, -1};
    apply_keys(keyboard.page_loading(*key));
  }
  return true;
}

void MainView::web_page_gone(const std::string& key, const web::PageGone& gone) {
  const KeyTarget cell{KeyEditor::cell, key};
  // The page's view knows best whether it had the window's keyboard.
  if (gone.had_keys && !keyboard.awaited() && keyboard.focused() != cell)
    apply_keys(keyboard.focus(cell));
  const bool awaited = keyboard.awaits_page(key);
  const bool had_keys = !awaited && keyboard.focused() == cell;
  const KeysMoved moved = keyboard.page_ended(key, gone.how);
  if (!awaited && !had_keys) return;
  if (keyboard.awaits_page(key)) {
    // Keys typed until the page is up again are held for it, as for a page still loading; a
    // page that never showed its caret takes the click that awaited it.
    const bool pressed = web_press && web_press->key == key;
    web_focus_key = key;
    if (!(pressed && gone.x < 0)) web_press = WebPress{key, gone.x, gone.y};
    return;
  }
  web_press.reset();
  web_focus_key.clear();
  // The caret goes just after the table: a table the note selected for the page is selected no
  // more, so nothing typed next replaces it, and what is typed shows beside it.
  editor::Editor* ed = shown_editor();
  std::int32_t index = -1;
  if (ed && ed->find_web_block(key, &index)) {
    const std::int32_t end = ed->block_starts()[static_cast<std::size_t>(index) + 1] - 1;
    ed->select(end, end);
  }
  if (moved.told == KeysBack::table_closed) {
    if (ShellOps* ops = shell()) ops->focus(window_id);
    if (ed) set_focus(focus_editor);
  }
  apply_keys(moved);
  request_redraw();
}

void MainView::hide_web_closed_bar() {
  if (std::exchange(web_closed_bar, false))
    if (ShellOps* ops = shell()) ops->hide_bar(window_id);
}

// ---- Heights ----

void MainView::web_height_changed(const std::string& key, std::int32_t height) {
  EditorSlot* slot = shown_slot();
  if (!slot || !slot->editor || !slot->attachments) return;
  if (!slot->attachments->set_web_height(key, height)) return;
  slot->editor->refresh_layout();
  schedule_heights_save(slot->id);
  // A page grown under its caret (a line typed at the end of a long cell) moves the caret down.
  show_page_caret(key);
  request_redraw();
}

void MainView::show_page_caret(const std::string& key) {
  if (key.empty() || key != web_focus_key || !host) return;
  const web::Host::Page* page = host->find_page(key);
  editor::Editor* ed = shown_editor();
  std::int32_t block = -1;
  if (!page || !page->caret || !ed || !ed->find_web_block(key, &block)) return;
  ed->scroll_block_span_into_view(block, {page->caret->top, page->caret->bottom});
  request_redraw();
}

void MainView::schedule_heights_save(std::int32_t slot_id) {
  animator.cancel_timer(heights_timer);
  heights_timer = animator.after(0.5, [this, slot_id] {
    heights_timer = 0;
    EditorSlot* slot = slot_by_id(slot_id);
    if (!slot || !slot->editor || !slot->attachments) return;
    core::IntMap kept =
        core::dialect::prune_embed_cache(slot->attachments->heights, slot->editor->document());
    if (slot->unlocked_protected && slot->package) {
      slot->package->meta.heights = std::move(kept);
      return;
    }
    if (slot->locked) return;
    notes::with_store([id = slot->note_id, kept = std::move(kept)](core::NoteStore* store) {
      if (!store) return;
      auto saved = store->save_heights(id, kept);
      if (!saved.ok()) notes::log("save heights " + id + ": " + saved.error);
    });
  });
}

// ---- Table menu ----

void MainView::table_menu_call(const std::string& key, std::int32_t row, std::int32_t column,
                               std::string_view function, std::string_view extra) {
  std::string argument = "{\"row\":" + std::to_string(row) + ",\"col\":" + std::to_string(column);
  argument += extra;
  argument += '}';
  if (host) host->execute_script(key, web::js_call(function, argument));
}

void MainView::table_menu_choice(const std::string& key, std::int32_t row, std::int32_t column,
                                 std::int32_t id) {
  auto call = [&](std::string_view function, std::string_view extra = {}) {
    table_menu_call(key, row, column, function, extra);
  };
  switch (id) {
    case 1:
      if (host) host->execute_script(key, web::js_call("toggle_headers", ""));
      break;
    case 2: call("insert_column"); break;
    case 3: call("delete_column"); break;
    case 4: call("insert_row"); break;
    case 5: call("delete_row"); break;
    case 11: call("toggle_align", ",\"align\":\"Left\""); break;
    case 12: call("toggle_align", ",\"align\":\"Center\""); break;
    case 13: call("toggle_align", ",\"align\":\"Justify\""); break;
    case 14: call("toggle_align", ",\"align\":\"Right\""); break;
    case 21: call("toggle_font", ",\"font\":\"Small\""); break;
    case 22: call("toggle_font", ",\"font\":\"Medium\""); break;
    case 23: call("toggle_font", ",\"font\":\"Large\""); break;
    case 30: {
      std::int32_t block = -1;
      if (editor::Editor* ed = shown_editor(); ed && ed->find_web_block(key, &block))
        if (ed->delete_block(block, wtr(u"Delete Table"))) request_redraw();
      break;
    }
    default: break;
  }
}

// ---- Sheets and the sketch window ----

const core::dialect::Block* MainView::find_embed_block(std::int32_t slot_id,
                                                       const std::u16string& name,
                                                       core::dialect::EmbedKind kind,
                                                       std::int32_t* index) const {
  EditorSlot* slot = slot_by_id(slot_id);
  if (!slot || !slot->editor) return nullptr;
  const auto& blocks = slot->editor->blocks();
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const core::dialect::Block& b = blocks[i];
    if (b.kind != core::dialect::BlockKind::embed || b.embed_kind != kind) continue;
    if (b.embed_name() != name) continue;
    if (index) *index = static_cast<std::int32_t>(i);
    return &b;
  }
  return nullptr;
}

namespace {

// A sheet's text goes back into its embed block; a chart's also sets the type attribute.
struct EmbedWrite {
  core::dialect::EmbedKind kind;
  const char* text_key;
  bool chart;
};

MainView::SheetDone embed_sheet_done(MainView* view, std::int32_t slot_id, std::u16string name,
                                     EmbedWrite what) {
  std::weak_ptr<int> alive = view->alive;
  // The block as the sheet shows it: one that changed meanwhile (an undo, the note reloaded,
  // another sheet) is newer than the sheet's text, which must not go over it.
  std::optional<core::dialect::Block> opened;
  if (const core::dialect::Block* block = view->find_embed_block(slot_id, name, what.kind, nullptr))
    opened = *block;
  return [view, alive, slot_id, name = std::move(name), what, opened = std::move(opened)](
             DialogResult result, const DialogValues& values) {
    if (alive.expired() || result != DialogResult::ok) return;
    std::int32_t index = -1;
    const core::dialect::Block* block = view->find_embed_block(slot_id, name, what.kind, &index);
    if (!block || !opened) return;
    if (block->code_text() != opened->code_text() ||
        block->embed_attributes() != opened->embed_attributes()) {
      const std::u16string text = wtr(
          u"The block changed while its sheet was open. The sheet's edit was not saved, so "
          u"that the newer content stays.");
      view->later([view, text] { show_message(view->window_id, u"Wrenfolio", text, false); });
      return;
    }
    std::map<std::u16string, std::u16string> attributes = block->embed_attributes();
    if (what.chart) {
      const auto& types = web::chart_types();
      const std::int32_t last = static_cast<std::int32_t>(types.size()) - 1;
      const std::int32_t chosen = std::clamp(values.selected_index("type"), 0, last);
      attributes[u"type"] = types[static_cast<std::size_t>(chosen)].second;
    }
    auto replacement = core::dialect::Block::embed(
        what.kind, name, without_trailing_breaks(values.text(what.text_key)),
        std::move(attributes));
    // A chart or formula keeps its key (its name) through the edit, so its snapshot would go
    // on showing the old content: drop it, and the page draws the new one.
    const std::optional<std::string> key = core::dialect::embed_key(*block);
    MainView::EditorSlot* slot = view->slot_by_id(slot_id);
    if (!slot->editor->replace_block(index, std::move(replacement))) return;
    if (key && slot->attachments) slot->attachments->set_web_snapshot(*key, nullptr);
    view->request_redraw();
  };
}

}  // namespace

MainView::SheetDone MainView::chart_sheet_done(std::int32_t slot_id, std::u16string name) {
  return embed_sheet_done(this, slot_id, std::move(name),
                          {core::dialect::EmbedKind::chart, "csv", true});
}

MainView::SheetDone MainView::math_sheet_done(std::int32_t slot_id, std::u16string name) {
  return embed_sheet_done(this, slot_id, std::move(name),
                          {core::dialect::EmbedKind::math, "tex", false});
}

MainView::SheetDone MainView::nested_note_done(std::int32_t slot_id, std::u16string name,
                                               bool read_only) {
  if (read_only) return [](DialogResult, const DialogValues&) {};
  return embed_sheet_done(this, slot_id, std::move(name),
                          {core::dialect::EmbedKind::note, "text", false});
}

std::function<void(std::string, const core::drawing::State&)> MainView::finish_drawing(
    std::int32_t slot_id, std::optional<core::dialect::AttachmentRef> edited, std::int32_t anchor,
    std::int32_t caret) {
  std::weak_ptr<int> alive = this->alive;
  return [this, alive, slot_id, edited = std::move(edited), anchor, caret](
             std::string png, const core::drawing::State& state) {
    if (alive.expired() || png.empty()) return;
    EditorSlot* slot = slot_by_id(slot_id);
    if (!slot || !slot->editor || !slot->attachments || slot->locked || slot->editor->read_only())
      return;
    std::string json = core::drawing::write_state(state);
    core::NotePackage* package =
        slot->unlocked_protected && slot->package ? slot->package.get() : nullptr;
    if (edited) {
      core::att::New sketch = core::att::make_sketch(std::move(png), std::move(json),
                                                     to_utf8(edited->stem()), edited->name);
      if (package) core::att::add_to_package(*package, sketch);
      slot->attachments->add(sketch);
      slot->editor->refresh_layout();
      schedule_save(*slot);
      request_redraw();
      return;
    }
    // A new drawing belongs where the caret was; once another note shows, there is no such place.
    if (slot != shown_slot()) return;
    std::vector<core::att::New> records;
    records.push_back(
        core::att::make_sketch(std::move(png), std::move(json), {}, u"Sketch", package));
    slot->editor->select(anchor, caret);
    add_attachments(std::move(records), u"Draw");
  };
}

}  // namespace wren
