// Pointer, wheel, key and character input of the view. A press decides what the following moves
// mean (`drag`); the release always ends it first. Menus, note windows and drags out of the
// window start through `later`, so they never run inside the shell's pointer callback.
#include <algorithm>
#include <cmath>

#include "app/core_hooks.hpp"
#include "foundation/text.hpp"
#include "mainview/key_codes.hpp"
#include "mainview/link_policy.hpp"
#include "mainview/main_view.hpp"

namespace wren {

namespace {

// The table's rows start this far below the top of the view, so the list code subtracts it from y
// before it adds the scroll offset.
constexpr double kHeader = MainView::list_header_height();
// A wheel notch scrolls this many lines: the desktop offers no setting for it.
constexpr double kWheelLines = 3;
// One notch is 3 lines, so it moves the sidebar by 3 * 12 = 36 DIPs.
constexpr double kSidebarLine = 12;  // DIPs per wheel line in the sidebar
// The comparison is strict: a move of exactly 4 DIPs is still a click.
constexpr double kDragSlop = 4;      // DIPs a pressed row may move before it is dragged

// Compares addresses without reading through `cell`, so a pointer saved at an earlier event can be
// tested here before it is used. Views with a negative row do not count as shown.
bool is_shown_cell(tamble::NoteListController& list, const tamble::NoteCell* cell) {
  if (!cell) return false;
  for (const auto& view : list.table().rows())
    if (view && view->row >= 0 && view->cell.get() == cell) return true;
  return false;
}

editor::Modifiers editor_mods(bool shift, bool ctrl, bool alt) {
  editor::Modifiers m;
  m.shift = shift;
  m.control = ctrl;
  m.alt = alt;
  return m;
}

// Translates the platform's key code for the editor. A key without an entry gives nullopt, and
// key_down then reports it as not handled.
std::optional<editor::Key> editor_key(std::int32_t key) {
  switch (key) {
    case vk::left: return editor::Key::left;
    case vk::right: return editor::Key::right;
    case vk::up: return editor::Key::up;
    case vk::down: return editor::Key::down;
    case vk::home: return editor::Key::home;
    case vk::end: return editor::Key::end;
    case vk::page_up: return editor::Key::page_up;
    case vk::page_down: return editor::Key::page_down;
    case vk::back: return editor::Key::backspace;
    case vk::del: return editor::Key::del;
    case vk::enter: return editor::Key::enter;
    case vk::tab: return editor::Key::tab;
    case vk::escape: return editor::Key::escape;
    default: return std::nullopt;
  }
}

}  // namespace

// ---- Pointer ----

bool MainView::pointer_down(const CanvasPointer& p) {
  // Pointer positions come in pixels; hit testing and layout work in DIPs. At scale 1.5 a press at
  // 300 pixels is at 200 DIPs.
  const double x = p.x / scale;
  const double y = p.y / scale;
  press_point = {x, y};
  press_screen = {p.screen_x, p.screen_y};
  // A click anywhere takes the keyboard: a page still coming for an earlier one must not.
  web_press.reset();
  // Runs before the hit test, so keys released by this click land under the focus that was set
  // before it; the branches below may move the focus.
  apply_keys(keyboard.clicked());
  drag_origin = press_point;
  switch (hit_test(x, y)) {
    case Hit::feedback_button:
      if (p.button != 0) return false;
      drag = DragState::button;
      pressed_hit = hover_hit = Hit::feedback_button;
      return true;
    case Hit::sidebar:
      if (!sidebar_pointer_down(p, x, y)) return false;
      break;
    case Hit::sidebar_divider:
    case Hit::list_divider:
      if (p.button != 0) return false;
      drag = DragState::divider;
      // Divider numbers depend on the sidebar: with it shown, the list's divider is 1 and the
      // sidebar's is 0. With it hidden, the list's divider is 0.
      dragged_divider = (hit_test(x, y) == Hit::list_divider && split.shown) ? 1 : 0;
      split.begin_divider_drag(dragged_divider);
      return true;
    case Hit::list:
      // A press the list does not take returns at once, without stepping the animations below. The
      // sidebar and detail branches do the same.
      if (!list_pointer_down(p, x, y)) return false;
      break;
    case Hit::detail:
      if (!detail_pointer_down(p, x, y)) return false;
      break;
    case Hit::list_title:
      // Another button over the title does nothing but still counts as handled, unlike one over
      // the feedback button or a divider.
      if (p.button != 0) break;
      later([this] { list_header_menu(); });
      break;
    case Hit::search_field: {
      if (p.button != 0) break;
      set_focus(focus_search);
      search_caret = tamble::notes_header_hit(header, split.list_width, x - list_left());
      break;
    }
    case Hit::new_note_button:
    case Hit::search_button:
    case Hit::search_clear:
      if (p.button != 0) break;
      // The press just remembers the button. pointer_up runs its action, and only if the release
      // is over the same one.
      drag = DragState::button;
      pressed_hit = hit_test(x, y);
      break;
    case Hit::none:
      break;
  }
  step_animations();
  return true;
}

// Takes the focus even when the press is then refused. Order matters below: the context menu comes
// first, then the star, and the selection changes last.
bool MainView::list_pointer_down(const CanvasPointer& p, double x, double y) {
  set_focus(focus_list);
  if (y < kHeader) return false;
  tamble::TableView& table = list.table();
  // Turns the window's y into a position in the scrolled rows. With an offset of 200, a press 50
  // below the header is at 250; rows of 80 then give row 3, and in_y below becomes 250 - 240 = 10.
  const double content_y = table.scroll_view().offset() + (y - kHeader);
  const double row_height = table.row_height();
  // floor, not a plain cast: a position of -5 must give row -1, which is invalid, where truncation
  // would give row 0.
  const auto row = static_cast<std::int32_t>(std::floor(content_y / row_height));
  const bool valid = row >= 0 && row < table.row_count();

  if (p.button == 1) {
    if (valid) later([this, row] { list_context_menu(row); });
    return true;
  }
  if (p.button != 0) return false;

  if (valid) {
    tamble::RowView* view = table.row_view(row);
    auto* cell = view ? dynamic_cast<tamble::NoteCell*>(view->cell.get()) : nullptr;
    const double in_x = x - list_left();
    const double in_y = content_y - row * row_height;
    // The star takes presses in a square of 20 by 20 DIPs, 3 wider on each side than the one
    // hover_star lights. It returns before select_at, so pressing a star leaves the selection
    // alone.
    if (cell && in_x >= 6 && in_x < 26 && in_y >= 15 && in_y < 35) {
      pressed_star = cell;
      cell->press_star();
      drag = DragState::star_press;
      return true;
    }
  }
  tamble::SelectModifiers mods;
  mods.extend = p.shift;
  mods.toggle = p.ctrl;
  // Called for a press below the last row too, so the table decides what blank space does to the
  // selection.
  table.select_at(content_y, &mods);
  if (valid) {
    drag = DragState::row_press;
    pressed_row = row;
    if (p.clicks > 1) {
      // Cancels the row press set just above, so a move after a double click cannot start dragging
      // the row.
      drag = DragState::none;
      std::vector<std::string> ids = list.selected_ids();
      // The selection can be empty after the click, for example when Ctrl toggles the row off; the
      // row under the pointer is opened then. The ids are copied into the callback because the
      // selection may differ when it runs.
      if (ids.empty() && row < static_cast<std::int32_t>(list.items().size()))
        ids.push_back(list.items()[static_cast<std::size_t>(row)].id);
      later([ids = std::move(ids)] {
        for (const std::string& id : ids) open_note_in_window(id);
      });
    }
  }
  return true;
}

bool MainView::sidebar_pointer_down(const CanvasPointer& p, double x, double y) {
  // Rows are laid out in content coordinates, so the scroll offset is added to y. A press where
  // there is no row is left unhandled.
  tamble::SidebarRowLayer* row = sidebar.row_at(x, y + sidebar_scroll);
  if (!row) return false;
  const tamble::SidebarItem& item = row->item;
  if (p.button == 1) {
    // The key is copied into the callback, since `item` refers into a row that may be gone when
    // the menu opens.
    if (item.row_type == 1) later([this, key = item.key] { label_menu(key); });
    return true;
  }
  if (p.button != 0) return false;
  switch (item.row_type) {
    // A row of type 2 stands for one note. A single click sets `current_note` before it selects
    // the all_label row, so the note is already named when the selection changes; a repeated click
    // opens the note's window.
    case 2:
      if (p.clicks > 1) {
        later([id = item.target] { open_note_in_window(id); });
      } else {
        current_note = item.target;
        select_sidebar(all_label, true);
      }
      break;
    case 3:
      // Opens the menu and leaves the sidebar's selection as it is. sidebar_key steps over rows of
      // this type for the same reason.
      later([this] { tag_menu({}); });
      break;
    default:
      select_sidebar(item.key, true);
      break;
  }
  return true;
}

// A press in the detail pane goes, in this order, to the find bar, the list of tag suggestions,
// a style button, the locked note's placeholder and the editor.
bool MainView::detail_pointer_down(const CanvasPointer& p, double x, double y) {
  if (in_find_bar(x, y)) return find_pointer_down(p, x, y);
  if (!tag_suggestions.empty()) {
    if (tag_suggestion_click(x, y)) return true;
    // A press outside the suggestions closes them and then goes on to whatever lies under it, so
    // one click is enough.
    tag_suggestions.clear();
    request_redraw();
  }
  // A negative index means no button is there. Any press on a style button is taken, so a
  // secondary one does not open the editor's context menu behind it.
  if (const std::int32_t button = style_button_at(x, y); button >= 0) {
    if (p.button == 0) {
      detail_buttons.pressed = button;
      drag = DragState::style_button;
      request_redraw();
    }
    return true;
  }
  EditorSlot* slot = shown_slot();
  if (!slot || !slot->editor) return false;
  // A locked note's placeholder asks for the password on a primary press and swallows others.
  if (slot->locked) {
    if (p.button == 0) later([this] { unlock_shown_note(u""); });
    return true;
  }
  double ox = 0, oy = 0;
  // The editor works in coordinates relative to its own origin, so each pointer position is
  // shifted by (ox, oy) before it is passed on.
  editor_origin(ox, oy);
  if (p.button == 0) {
    set_focus(focus_editor);
    slot->editor->pointer_down(x - ox, y - oy, p.clicks, editor_mods(p.shift, p.ctrl, p.alt));
    drag = DragState::editor_drag;
    return true;
  }
  if (p.button == 1) {
    set_focus(focus_editor);
    // The caret is placed now and the menu is opened later, so the menu already finds it at the
    // pressed spot.
    slot->editor->place_caret_at(x - ox, y - oy);
    later([this] { editor_context_menu(); });
    return true;
  }
  return false;
}

// Carries on the gesture chosen by the press and tells pointer_move whether to redraw. It can also
// change the gesture: a row press becomes a note drag, and a note drag that leaves the window ends
// here.
bool MainView::drag_move(double x, double y) {
  switch (drag) {
    case DragState::button: {
      // While a button is held, no other control lights up. Sliding off it gives Hit::none, and
      // sliding back restores its look.
      const Hit h = hit_test(x, y) == pressed_hit ? pressed_hit : Hit::none;
      if (h == hover_hit) return false;
      hover_hit = h;
      return true;
    }
    case DragState::divider:
      split.drag_divider(dragged_divider, x);
      step_animations();
      return true;
    case DragState::row_press:
      // Measured in a straight line from the press: a move by (3, 4) is 5 DIPs and starts the
      // drag, while one by (2, 3) is about 3.6 and does not.
      if (std::hypot(x - drag_origin.first, y - drag_origin.second) > kDragSlop) {
        drag_ids.clear();
        const tamble::TableView& table = list.table();
        // Dragging a selected row takes the whole selection along. A row that is not selected,
        // such as one just toggled off with Ctrl, is dragged alone.
        if (table.selection().count(pressed_row)) {
          drag_ids = list.selected_ids();
        } else if (pressed_row >= 0 &&
                   pressed_row < static_cast<std::int32_t>(list.items().size())) {
          drag_ids.push_back(list.items()[static_cast<std::size_t>(pressed_row)].id);
        }
        // With nothing to drag the state stays row_press, so the next move tries again.
        if (!drag_ids.empty()) drag = DragState::note_drag;
      }
      // The move that starts the drag also looks for its target, so the highlight does not wait
      // for another one.
      if (drag == DragState::note_drag) drag_hover(x, y);
      step_animations();
      return true;
    case DragState::note_drag: {
      const double W = width_px / static_cast<double>(scale);
      const double H = height_px / static_cast<double>(scale);
      if (x < 0 || y < 0 || x >= W || y >= H) {
        // The drag inside the window is taken down completely before drag_notes is queued. With
        // `drag` at none, a release that still arrives finds nothing to drop, so the notes are not
        // handled twice.
        std::vector<std::string> ids = std::move(drag_ids);
        drag_ids.clear();
        drag = DragState::none;
        autoscroll.stop();
        drop_key.clear();
        sidebar.highlight_row("");
        later([this, ids = std::move(ids)] { drag_notes(ids); });
        request_redraw();
      } else {
        drag_hover(x, y);
        step_animations();
      }
      return true;
    }
    case DragState::editor_drag:
      if (editor::Editor* ed = shown_editor()) {
        double ox = 0, oy = 0;
        editor_origin(ox, oy);
        // The last argument tells the editor that the button is held; the hover path in
        // pointer_move passes false.
        ed->pointer_move(x - ox, y - oy, true);
      }
      step_animations();
      return true;
    // pointer_move does not send these states here; they take its hover path instead.
    case DragState::none:
    case DragState::star_press:
    case DragState::style_button:
      break;
  }
  return false;
}

bool MainView::pointer_move(const CanvasPointer& p) {
  const double x = p.x / scale;
  const double y = p.y / scale;
  if (drag != DragState::none && drag != DragState::star_press &&
      drag != DragState::style_button) {
    // A drag's frames are whole: what it moves crosses the window.
    const bool changed = drag_move(x, y);
    if (changed) damage_all();
    return changed;
  }

  // A hover names the areas whose look it changes; what cannot be named redraws the window.
  const Hit h = hit_test(x, y);
  // Kept before detail_hover runs, which may change find_hover; the comparison below needs the old
  // value.
  const std::int32_t hover_before = find_hover;
  // An x of -1 means the pointer is outside the detail pane, so what was lit there can go out.
  detail_hover(h == Hit::detail ? x : -1, y);
  if (editor::Editor* ed = shown_editor()) {
    if (h == Hit::detail && !shown_note_locked() && !in_find_bar(x, y)) {
      double ox = 0, oy = 0;
      editor_origin(ox, oy);
      if (ed->pointer_move(x - ox, y - oy, false)) damage_all();
    } else {
      ed->pointer_exited();
    }
  }
  // Numbers the header's parts from 1 to 4; 0 means that the pointer is over none of them.
  std::int32_t new_header_hover = 0;
  switch (h) {
    case Hit::new_note_button: new_header_hover = 1; break;
    case Hit::search_button: new_header_hover = 2; break;
    case Hit::search_clear: new_header_hover = 3; break;
    case Hit::list_title: new_header_hover = 4; break;
    default: break;
  }
  // The star's hover look is set without an animation: the change itself asks for the frame.
  const bool star_changed = hover_star(x, y);
  // These checks compare with the fields of the previous move, so they must come before
  // header_hover and hover_hit are overwritten below.
  if (new_header_hover != header_hover) damage(header_area());
  if ((h == Hit::feedback_button) != (hover_hit == Hit::feedback_button))
    damage(feedback_button_area());
  const bool changed = new_header_hover != header_hover || h != hover_hit ||
                       find_hover != hover_before || star_changed;
  header_hover = new_header_hover;
  hover_hit = h;
  settle_hover();
  // A running animation still needs frames even when this move changed nothing itself.
  return changed || animator.busy();
}

gfx::Rect MainView::header_area() const {
  return gfx::Rect::ltrb(static_cast<float>(list_left()), 0, static_cast<float>(list_right()),
                         static_cast<float>(kHeader));
}

gfx::Rect MainView::feedback_button_area() const {
  // The button's centre is 34 DIPs from the right and bottom edges. In a window of 1000 by 700 at
  // scale 1 that is (966, 666), and the area runs from (934, 634) to (998, 698).
  const double cx = width_px / static_cast<double>(scale) - 34;
  const double cy = height_px / static_cast<double>(scale) - 34;
  // The face's radius, its drop and three sigmas of its shadow.
  return gfx::Rect::ltrb(static_cast<float>(cx - 32), static_cast<float>(cy - 32),
                         static_cast<float>(cx + 32), static_cast<float>(cy + 32));
}

void MainView::settle_hover() {
  // Timers run before the changed properties are read, so that a change one of them makes can be
  // counted in this pass.
  animator.run_timers();
  damage_animations();
  // Whatever else changed was named above: a frame of nothing draws nothing.
  damage(gfx::Rect{});
}

void MainView::damage_animations() {
  const auto* changed = animator.changed_properties();
  // Without a list of changes, or with a property whose area is unknown, the whole window is
  // redrawn: too large an area costs time, too small a one leaves old pixels.
  if (!changed) return damage_all();
  for (const anim::Property* property : *changed) {
    const std::optional<gfx::Rect> area = property_area(property);
    if (!area) return damage_all();
    damage(*area);
  }
}

// Moves the hover look from the last star to the one under the pointer and returns whether it
// moved. At most one cell is hovered, and `hovered_star` is its address, or null.
bool MainView::hover_star(double x, double y) {
  tamble::NoteCell* found = nullptr;
  const double left = list_left();
  if (x >= left && x < list_right() && y >= kHeader) {
    tamble::TableView& table = list.table();
    const double content_y = table.scroll_view().offset() + (y - kHeader);
    const auto row = static_cast<std::int32_t>(std::floor(content_y / table.row_height()));
    const double in_x = x - left;
    const double in_y = content_y - row * table.row_height();
    // The lit square is 14 by 14 DIPs, centred in the 20 by 20 one that takes the press, so a
    // press just outside the lit area still hits the star.
    if (row >= 0 && row < table.row_count() && in_x >= 9 && in_x < 23 && in_y >= 18 &&
        in_y < 32)
      if (tamble::RowView* view = table.row_view(row))
        found = dynamic_cast<tamble::NoteCell*>(view->cell.get());
  }
  if (found == hovered_star) return false;
  // The hover star shows by a flag of its cell, not an animated property: name its row here.
  const auto damage_row = [this](const tamble::NoteCell& cell) {
    // A cell without a row view has no known place, so everything is redrawn.
    if (!cell.row_view) return damage_all();
    if (const std::optional<gfx::Rect> area = row_area(*cell.row_view)) damage(*area);
  };
  // The old cell may have left the table since the last move, so it is looked up among the shown
  // rows before it is touched.
  if (is_shown_cell(list, hovered_star)) {
    hovered_star->set_hovered(false);
    damage_row(*hovered_star);
  }
  if (found) {
    found->set_hovered(true);
    damage_row(*found);
  }
  hovered_star = found;
  return true;
}

// Finds the sidebar row that would take the dragged notes and highlights it. `drop_key` holds that
// row's key and is empty where nothing can be dropped; drop_dragged_notes relies on this.
void MainView::drag_hover(double x, double y) {
  drag_point = {x, y};
  std::string target;
  if (split.shown && x >= 0 && x < sidebar_width()) {
    const tamble::SidebarRowLayer* row = sidebar.row_at(x, y + sidebar_scroll);
    if (row && drop_allowed(row, drag_ids)) target = row->item.key;
    autoscroll.update();
  } else {
    autoscroll.stop();
  }
  // The highlight is set only when the target changes, not on each move over the same row.
  if (target != drop_key) {
    drop_key = target;
    sidebar.highlight_row(drop_key);
  }
  request_redraw();
}

bool MainView::pointer_up(const CanvasPointer& p) {
  const double x = p.x / scale;
  const double y = p.y / scale;
  // The state is cleared before any action runs, so code called from here already sees the gesture
  // as over.
  const DragState was = drag;
  drag = DragState::none;
  switch (was) {
    case DragState::button: {
      const Hit h = hit_test(x, y);
      const Hit pressed = pressed_hit;
      pressed_hit = Hit::none;
      hover_hit = h;
      // Releasing elsewhere cancels the click; the return still asks for a redraw, since the
      // pressed look ends.
      if (h != pressed) return true;
      if (pressed == Hit::feedback_button) {
        if (on_feedback) on_feedback();
      } else if (pressed == Hit::new_note_button) {
        new_note();
      } else if (pressed == Hit::search_button) {
        header.toggle_search();
      } else if (pressed == Hit::search_clear) {
        header.set_search_text(u"", true);
        set_focus(focus_search);
      }
      break;
    }
    case DragState::divider:
      split.end_divider_drag();
      dragged_divider = -1;
      return true;
    case DragState::star_press: {
      tamble::NoteCell* cell = pressed_star;
      pressed_star = nullptr;
      // The list may have changed while the button was held. A cell no longer shown is dropped
      // without being read.
      if (!is_shown_cell(list, cell)) return true;
      const bool inside = x >= list_left() && x < list_right() && y >= kHeader;
      // The new state is the opposite of the cell's current one, and it is applied only if the
      // cell accepts the release.
      if (cell->release_star(inside)) star_notes({cell->item.id}, !cell->item.starred);
      break;
    }
    case DragState::note_drag:
      drop_dragged_notes(x, y);
      break;
    case DragState::editor_drag:
      // The editor is asked for again, since the one that took the press may no longer be shown.
      if (editor::Editor* ed = shown_editor()) {
        double ox = 0, oy = 0;
        editor_origin(ox, oy);
        ed->pointer_up(x - ox, y - oy);
      }
      break;
    case DragState::style_button: {
      // The command runs only when the release is over the pressed button.
      const std::int32_t pressed = detail_buttons.pressed;
      detail_buttons.pressed = -1;
      if (pressed >= 0 && style_button_at(x, y) == pressed)
        later([this, pressed] { apply_style_button(pressed); });
      request_redraw();
      break;
    }
    // A row press did its work when the button went down, so its release has nothing to add.
    case DragState::none:
    case DragState::row_press:
      return false;
  }
  step_animations();
  return true;
}

void MainView::drop_dragged_notes(double x, double y) {
  autoscroll.stop();
  // Looks up the target once more at the release point, which may differ from the last move. It
  // must run while `drag_ids` is still filled, because drop_allowed judges the row by those notes.
  drag_hover(x, y);
  // Both members are moved into locals and cleared before the drop, so the drop starts with no
  // drag data left in the view.
  const std::string key = std::move(drop_key);
  std::vector<std::string> ids = std::move(drag_ids);
  drop_key.clear();
  drag_ids.clear();
  sidebar.highlight_row("");
  if (key.empty()) return;
  if (const tamble::SidebarRowLayer* row = sidebar.row_for_key(key))
    drop_on_sidebar(row, std::move(ids));
}

void MainView::pointer_exited() {
  // A drag goes on outside the window, so leaving it must not reset anything.
  if (drag != DragState::none) return;
  if (editor::Editor* ed = shown_editor()) ed->pointer_exited();
  // The old hover fields say what to repaint, so they are read before they are reset below.
  if (header_hover != 0) damage(header_area());
  if (hover_hit == Hit::feedback_button) damage(feedback_button_area());
  hover_hit = Hit::none;
  header_hover = 0;
  detail_hover(-1, 0);
  if (is_shown_cell(list, hovered_star)) {
    hovered_star->set_hovered(false);
    if (!hovered_star->row_view) damage_all();
    else if (const std::optional<gfx::Rect> area = row_area(*hovered_star->row_view)) damage(*area);
  }
  hovered_star = nullptr;
  settle_hover();
}

// Returns the shell's cursor number: 3 over a divider, 9 over text, 1 over a link's hand and 0
// otherwise. The running drag is asked first, so its cursor stays even when the pointer gets ahead
// of the divider or leaves the text.
std::int32_t MainView::cursor_at(double x_px, double y_px) {
  if (drag == DragState::divider) return 3;
  if (drag == DragState::editor_drag) return 9;
  const double x = x_px / scale;
  const double y = y_px / scale;
  switch (hit_test(x, y)) {
    case Hit::sidebar_divider:
    case Hit::list_divider:
      return 3;
    case Hit::search_field:
      return 9;
    case Hit::detail: {
      if (in_find_bar(x, y)) return find_hover_at(x) == 6 ? 9 : 0;
      editor::Editor* ed = shown_editor();
      if (!ed || shown_note_locked()) return 0;
      double ox = 0, oy = 0;
      editor_origin(ox, oy);
      switch (ed->cursor_at(x - ox, y - oy)) {
        case editor::CursorKind::text: return 9;
        case editor::CursorKind::hand: return 1;
        default: return 0;
      }
    }
    default:
      return 0;
  }
}

// Gives a link's target as the tooltip, for its text or its icon. An empty string means no
// tooltip.
std::u16string MainView::tooltip_at(double x_px, double y_px) {
  const double x = x_px / scale;
  const double y = y_px / scale;
  if (hit_test(x, y) != Hit::detail || in_find_bar(x, y)) return {};
  editor::Editor* ed = shown_editor();
  if (!ed || shown_note_locked()) return {};
  double ox = 0, oy = 0;
  editor_origin(ox, oy);
  const editor::TextHit hit = ed->hit_test(x - ox, y - oy);
  if (hit.kind != editor::TextHit::link_text && hit.kind != editor::TextHit::link_icon) return {};
  return link_as_shown(hit.target);
}

// ---- Wheel ----

bool MainView::wheel(double delta, bool horizontal, const KeyState&, double x_px, double) {
  if (horizontal) return false;
  const double amount = kWheelLines * delta;
  // A delta that is not a whole number of notches is precise, as from a touchpad: 1.0 differs by 0
  // and is not, 0.25 differs by 30 and is. The margin of 0.5 absorbs rounding errors.
  const bool precise = std::abs(delta * 120 - std::round(delta) * 120) > 0.5;
  const double x = x_px / scale;
  // The wheel goes to the column under the pointer, whatever has the focus, and only x decides
  // which.
  if (x >= list_left() && x < list_right()) {
    list.table().scroll_view().scroll_wheel(amount, precise, tamble::ScrollPhase::none);
    step_animations();
    return true;
  }
  if (x >= detail_left()) {
    editor::Editor* ed = shown_editor();
    if (!ed) return false;
    ed->scroll_by_wheel(amount, precise);
    step_animations();
    return true;
  }
  if (split.shown && x < sidebar_width()) {
    const double H = height_px / static_cast<double>(scale);
    // Content shorter than the window gives 0, so the sidebar cannot scroll at all then.
    const double most = std::max(0.0, sidebar.content_height() - H);
    // A positive delta moves towards the top: from 100, one notch gives 64; from 20 it would give
    // -16 and is held at 0.
    sidebar_scroll = std::clamp(sidebar_scroll - amount * kSidebarLine, 0.0, most);
    request_redraw();
    return true;
  }
  return false;
}

// ---- Keys ----

bool MainView::find_has_focus() const {
  // The focus value alone is not enough: the bar may have been hidden or the editor closed while
  // it still says focus_find.
  return focus == focus_find && find_bar.shown() && shown_editor() != nullptr;
}

// Moves the focus to the next pane that exists, in the order sidebar, list, editor, and wraps
// round. With a detached_id only the editor pane can qualify.
bool MainView::cycle_focus(bool backward) {
  const bool panes[3] = {
      detached_id.empty() && sidebar_width() > 0,
      detached_id.empty() && list_right() > list_left(),
      shown_editor() != nullptr,
  };
  // Any other focus, the search field included, counts as the list's pane.
  std::int32_t at = 1;
  if (focus == focus_sidebar) at = 0;
  else if (focus == focus_editor || focus == focus_find) at = 2;
  for (std::int32_t step = 1; step <= 3; ++step) {
    // Backward adds 2, then 1, then 0. From the editor (2) that tries 1, 0 and 2, while forward
    // tries 0, 1 and 2. The third step is the pane itself, so a lone pane gets the focus again.
    const std::int32_t pane = (at + (backward ? 3 - step : step)) % 3;
    if (!panes[pane]) continue;
    // A locked note's pane takes the keys for its placeholder, where Enter asks for the password.
    if (pane == 2) set_focus(focus_editor);
    else set_focus(pane == 0 ? focus_sidebar : focus_list);
    step_animations();
    return true;
  }
  return false;
}

bool MainView::sidebar_key(std::int32_t key) {
  const std::vector<AccessItem> rows = accessibility_sidebar_rows();
  const auto count = static_cast<std::int32_t>(rows.size());
  if (count == 0) return false;
  // Stays -1 when no row is selected. Down then goes to row 0, and Up runs out of range and
  // changes nothing.
  std::int32_t at = -1;
  for (std::int32_t i = 0; i < count && at < 0; ++i)
    if (rows[static_cast<std::size_t>(i)].selected) at = i;
  // `step` is the direction in which rows that open a popup are skipped: downwards for Home and
  // Down, upwards for End and Up.
  std::int32_t to = at, step = 1;
  switch (key) {
    case vk::up: to = at - 1, step = -1; break;
    case vk::down: to = at + 1; break;
    case vk::home: to = 0; break;
    case vk::end: to = count - 1, step = -1; break;
    default: return false;
  }
  // The row that opens the labels popup is chosen by a click or Enter, not passed over by arrows.
  const auto opens_popup = [&](std::int32_t i) {
    const tamble::SidebarRowLayer* layer = sidebar.row_for_key(rows[static_cast<std::size_t>(i)].key);
    return layer && layer->item.row_type == 3;
  };
  while (to >= 0 && to < count && opens_popup(to)) to += step;
  // At either end the key is still taken, so it does not go on to do something else.
  if (to < 0 || to >= count || to == at) return true;
  hold_web_pages();
  accessibility_select_sidebar(to);
  // The chosen row comes into view; the offset stays within the content, never above the
  // first row nor past the last page.
  const double H = height_px / static_cast<double>(scale);
  const std::string& chosen = rows[static_cast<std::size_t>(to)].key;
  if (const tamble::SidebarRowLayer* layer = sidebar.row_for_key(chosen)) {
    // Uses the values the row's frame is heading for, not those of a running animation, so the
    // offset fits the final layout.
    const double top = layer->frame.y.target[0], bottom = top + layer->frame.h.target[0];
    // A row above the view is aligned with its top, one below with its bottom. A row from 700 to
    // 740 in a window of 600 scrolls an offset of 0 to 140.
    if (top < sidebar_scroll) sidebar_scroll = top;
    else if (bottom > sidebar_scroll + H) sidebar_scroll = bottom - H;
  }
  sidebar_scroll = std::clamp(sidebar_scroll, 0.0, std::max(0.0, sidebar.content_height() - H));
  step_animations();
  return true;
}

bool MainView::key_down(std::int32_t key, const KeyState& keys, bool) {
  // Checked before keys are held, so F6 can move the focus even while a note is awaited.
  if (key == vk::function_key(6) && !keys.ctrl && !keys.alt) return cycle_focus(keys.shift);
  // Function keys and Alt chords still reach the menus and the focus.
  const bool function = key >= vk::function_key(1) && key <= vk::function_key(24);
  if (!function && !keys.alt && hold_key(HeldKey{false, key, keys})) return true;
  // From here on the first owner of the focus that matches decides the key: find bar, locked
  // placeholder, editor, search field, sidebar, and the list as the rest.
  if (find_has_focus()) return find_edit_key(key, keys.shift, keys.ctrl, keys.alt);

  // The placeholder of a locked note: Enter asks for the password, as a click on it does.
  if (focus == focus_editor && shown_note_locked()) {
    if (key != vk::enter || keys.ctrl || keys.alt || keys.shift) return false;
    later([this] { unlock_shown_note(u""); });
    return true;
  }

  if (editor_has_focus()) {
    // The suggestions get the key before the editor does, and what they do not use goes on to it.
    if (!tag_suggestions.empty() && tag_suggestion_key(key)) {
      step_animations();
      return true;
    }
    if (keys.alt && !keys.ctrl) return false;
    // A plain Enter on a selected web block enters the block; otherwise the editor gets the key.
    if (key == vk::enter && !keys.ctrl && !keys.shift && enter_selected_web_block()) {
      step_animations();
      return true;
    }
    const std::optional<editor::Key> code = editor_key(key);
    if (!code || (keys.ctrl && keys.alt)) return false;
    const bool taken =
        shown_editor()->key_down(*code, editor_mods(keys.shift, keys.ctrl, keys.alt));
    step_animations();
    return taken;
  }

  if (focus == focus_search && header.search_shown()) {
    std::u16string text = header.search_text();
    const auto length = static_cast<std::int32_t>(text.size());
    // The text may have been replaced since the caret was last set, so the caret is brought into
    // range before it is used as an index.
    search_caret = std::clamp(search_caret, 0, length);
    switch (key) {
      case vk::back:
        if (search_caret > 0) {
          // step_back gives the start of what is deleted, which can be more than one unit away:
          // from 5 to 3, units 3 and 4 go.
          const std::int32_t from = step_back(text, search_caret);
          text.erase(static_cast<std::size_t>(from), static_cast<std::size_t>(search_caret - from));
          search_caret = from;
          header.set_search_text(std::move(text), true);
        }
        step_animations();
        return true;
      case vk::enter:
        return true;
      case vk::escape:
        header.hide_search(true);
        step_animations();
        return true;
      case vk::end:
        search_caret = length;
        return true;
      case vk::home:
        search_caret = 0;
        return true;
      case vk::left:
        search_caret = step_back(text, search_caret);
        return true;
      case vk::right:
        search_caret = step_forward(text, search_caret);
        return true;
      case vk::del:
        if (search_caret < length) {
          const std::int32_t to = step_forward(text, search_caret);
          text.erase(static_cast<std::size_t>(search_caret),
                     static_cast<std::size_t>(to - search_caret));
          header.set_search_text(std::move(text), true);
        }
        step_animations();
        return true;
      default:
        // Both results leave the function, so Up, Down and the page keys pressed in the search
        // field do not move the list's selection.
        if (keys.ctrl || keys.alt) return false;
        switch (key) {
          case vk::tab: case vk::clear: case vk::pause: case vk::caps_lock:
          case vk::page_up: case vk::page_down: case vk::up: case vk::down:
          case vk::print_screen: case vk::insert: case vk::apps: case vk::num_lock:
          case vk::scroll_lock:
            return true;
          default:
            return false;
        }
    }
  }

  if (accessibility_sidebar_focused()) {
    if (key == vk::enter && !keys.ctrl && !keys.alt) {
      set_focus(focus_list);
      return true;
    }
    // Keys the sidebar does not use are reported as unhandled; they do not fall through to the
    // list's commands.
    return !keys.ctrl && !keys.alt && sidebar_key(key);
  }

  // The table's commands by number: 0 down, 1 up, 2 first, 3 last, 4 page up, 5 page down.
  std::int32_t command = -1;
  switch (key) {
    case vk::enter:
      if (keys.ctrl || keys.alt || keys.shift || !shown_editor()) return false;
      if (shown_note_locked()) {
        later([this] { unlock_shown_note(u""); });
        return true;
      }
      focus_shown_editor();
      step_animations();
      return true;
    case vk::escape:
    case vk::space: {
      // A selection of many notes gives way to its focused one, as after any key move.
      tamble::SelectModifiers mods;
      mods.device = 1;
      bool taken = !keys.ctrl && !keys.alt &&
                   list.table().perform_command(tamble::TableView::collapse, &mods);
      if (taken) hold_web_pages();
      // Escape can do both at once: collapse the selection and close the search. Space only
      // collapses.
      if (key == vk::escape && header.search_shown()) {
        header.hide_search(true);
        taken = true;
      }
      if (taken) step_animations();
      return taken;
    }
    case vk::page_up: command = 4; break;
    case vk::page_down: command = 5; break;
    case vk::end: command = 3; break;
    case vk::home: command = 2; break;
    case vk::up: command = 1; break;
    case vk::down: command = 0; break;
    default: return false;
  }
  tamble::SelectModifiers mods;
  mods.device = 1;
  mods.extend = keys.shift;
  mods.toggle = keys.ctrl;
  hold_web_pages();
  // The result is ignored: a movement key belongs to the list even when the selection is already
  // at the end.
  list.table().perform_command(command, &mods);
  step_animations();
  return true;
}

// Keeps a key or character back while the keyboard waits for a note. Once the keyboard gives its
// number back, apply_keys replays it through key_down or char_received; during that replay this
// returns false, so the key is acted on.
bool MainView::hold_key(const HeldKey& key) {
  if (replaying_keys || !keyboard.awaits_note()) return false;
  const std::uint64_t id = ++keys_typed;
  // Stored before the keyboard is told, because apply_keys may get this number back at once and
  // looks it up here.
  held_keys[id] = key;
  apply_keys(keyboard.key(id));
  return true;
}

// Numbers a key that the window itself holds while a table cell is awaited. No entry goes into
// `held_keys`, and that is how apply_keys knows to hand it to give_window_key. 0 means the key is
// not held.
std::uint64_t MainView::hold_window_key() {
  const std::optional<KeyTarget> awaited = keyboard.awaited();
  if (!awaited || awaited->editor != KeyEditor::cell) return 0;
  const std::uint64_t id = ++keys_typed;
  apply_keys(keyboard.key(id));
  return id;
}

std::uint64_t MainView::key_to_page() {
  // The number is offered first and used up only if accepted. With keys_typed at 7, a refused 8
  // returns 0, and the next key is offered 8 again.
  const std::uint64_t id = keys_typed + 1;
  if (!keyboard.sent_to_page(id)) return 0;
  return ++keys_typed;
}

void MainView::canvas_took_keys() {
  // An awaited page, or one made again, takes the keys back itself.
  if (keyboard.awaited() || keyboard.focused().editor != KeyEditor::cell) return;
  // A focus without a key target leaves the keyboard's record as it is.
  const KeyTarget to = key_target(focus);
  if (to.editor != KeyEditor::none) apply_keys(keyboard.focus(to));
}

// Returns where the declined key should go instead of delivering it through apply_keys; nullopt
// means the keyboard gave nothing back.
std::optional<KeyTarget> MainView::key_declined(std::uint64_t id) {
  const KeysMoved moved = keyboard.declined(id);
  if (moved.given.empty()) return std::nullopt;
  return moved.given.front().to;
}

void MainView::page_stopped_with_keys() {
  if (!web_focus_key.empty()) apply_keys(keyboard.page_stopping(web_focus_key));
}

// Carries out what the keyboard decided: the given keys are delivered in their order, and then the
// user is told why, if there is a reason.
void MainView::apply_keys(const KeysMoved& moved) {
  for (const KeyGiven& given : moved.given) {
    const auto held = held_keys.find(given.key);
    if (held == held_keys.end()) {
      if (give_window_key) give_window_key(given.key, given.to);
      continue;
    }
    // Copied and erased before the replay, since handling the key can come back here and change
    // the map.
    const HeldKey key = held->second;
    held_keys.erase(held);
    // Its wait is over: it lands where the keyboard is now, never held again for a wait that
    // began since.
    const bool replaying = std::exchange(replaying_keys, true);
    // `unit` marks a typed character; otherwise the code is a key.
    if (key.unit) char_received(static_cast<char16_t>(key.code), key.keys);
    else key_down(key.code, key.keys, false);
    // Restores the earlier value rather than false, so a nested call does not end the replay of
    // the outer one.
    replaying_keys = replaying;
  }
  tell_keys(moved.told);
}

void MainView::tell_keys(KeysBack told) {
  const char16_t* text = nullptr;
  switch (told) {
    case KeysBack::nothing: return;
    case KeysBack::table_closed:
      text = u"The table closed because its page stopped. Typing goes into the note; click the "
             u"table to edit it again.";
      break;
    case KeysBack::table_not_opened:
      text = u"The table could not be opened, so the keys typed for it went into the note.";
      break;
    case KeysBack::note_not_made:
      text = u"The new note could not be shown, so the keys typed for it went where they were "
             u"typed.";
      break;
  }
  // Without a shell there is nowhere to show the message, and `web_closed_bar` stays unset.
  if (ShellOps* ops = shell()) {
    ops->show_bar(window_id, wtr(text), {}, nullptr);
    web_closed_bar = true;
  }
}

bool MainView::char_received(char16_t unit, const KeyState& keys) {
  if (!keys.alt && hold_key(HeldKey{true, unit, keys})) return true;
  // Ctrl together with Alt is how Windows reports AltGr, which types characters on many layouts,
  // so only Ctrl without Alt counts as a shortcut.
  const bool shortcut = keys.ctrl && !keys.alt;
  if (find_has_focus()) return !shortcut && find_type_char(unit);
  // Backspace (8), Tab (9) and Enter (13) also arrive as characters. key_down deals with those
  // keys, so the branches below take them without inserting anything.
  const bool control = unit < 32 || unit == 127;
  if (editor_has_focus()) {
    if (shortcut) return false;
    if (!control)
      if (editor::Editor* ed = focused_editor()) ed->insert_text(std::u16string(1, unit));
    step_animations();
    return true;
  }
  if (focus == focus_search && header.search_shown()) {
    if (shortcut) return false;
    if (!control) search_insert(std::u16string(1, unit));
    step_animations();
    return true;
  }
  return false;
}

// Replaces the search text. The caret is limited by the text the header holds afterwards, so it
// moves only if the new text is shorter than its position.
void MainView::set_header_title(const std::u16string& text) {
  header.set_search_text(text, true);
  search_caret = std::min(search_caret, static_cast<std::int32_t>(header.search_text().size()));
}

}  // namespace wren
