// The view as an object: construction with the callbacks it wires, teardown, deferred calls,
// frame ticks and the half-second buffer in front of the pane-width settings.
#include "mainview/main_view.hpp"

#include <algorithm>
#include <cmath>

#include "app/shell_ops.hpp"
#include "foundation/settings.hpp"
#include "foundation/theme.hpp"
#include "notes/notes_service.hpp"

namespace wren {

namespace {

// The override lives inside a function, so it is built on first use and `set_clock` can assign
// through the reference.
std::function<anim::Nanos()>& clock_override() {
  static std::function<anim::Nanos()> clock;
  return clock;
}

// The clock is picked once, when a view is constructed. A later `set_clock` reaches views made
// after it, not those that exist.
std::function<anim::Nanos()> view_clock() {
  if (clock_override()) return clock_override();
  return [] { return tamble::monotonic_ns(); };
}

anim::TransactionOptions without_animation() {
  anim::TransactionOptions options;
  options.disable_animation = true;
  return options;
}

// A bool counts only when the key holds one: both defaults then give the same answer.
std::optional<bool> stored_bool(const char* key) {
  const bool a = setting_bool(key, false);
  const bool b = setting_bool(key, true);
  if (a != b) return std::nullopt;
  return a;
}

}  // namespace

namespace mainview_testing {
void set_clock(std::function<anim::Nanos()> clock) { clock_override() = std::move(clock); }
}  // namespace mainview_testing

// The sidebar gets the address of `palette`, so a theme change assigns to that same object. The
// mode is set before `wire_parts`, and without animation, so the window opens in its stored layout
// with no slide.
MainView::MainView(std::int32_t id)
    : window_id(id),
      alive(std::make_shared<int>(0)),
      animator(view_clock()),
      detail_stack(animator),
      find_bar(animator),
      detail_buttons(animator, 16),
      metrics(std::make_unique<tamble::SkiaSidebarMetrics>()),
      palette(tamble::sidebar_palette(false)),
      split(animator, make_split_prefs()),
      sidebar(animator, metrics.get()),
      autoscroll(animator),
      header(animator),
      list(animator) {
  dark = is_dark_theme();
  palette = tamble::sidebar_palette(dark);
  list.dark = dark;
  sidebar.set_palette(&palette);
  animator.begin_transaction(without_animation());
  sidebar.set_mode(split.extended ? 0 : 1);
  animator.commit_transaction();

  wire_parts();

  // The store's callback may fire after the view is gone. The weak pointer to `alive` is checked
  // before `this` is touched.
  std::weak_ptr<int> weak = alive;
  notes::on_changed([this, weak] {
    if (weak.lock()) notes_changed();
  });
  if (notes::status() == notes::status_open) refresh(RefreshMode::reload);
}

// Connects the parts to the view. The lambdas hold a plain `this`, which holds up because the
// parts are members and go with the view. The window's own hooks are looked up at each call, so
// they may be set after construction or left empty.
void MainView::wire_parts() {
  split.is_fullscreen = [this] { return is_fullscreen ? is_fullscreen() : false; };
  split.current_window_width = [this] {
    if (current_window_width) return current_window_width();
    // Pixels to view units: 1800 px at scale 1.5 gives 1200.
    return width_px / static_cast<double>(scale);
  };
  split.resize_window = [this](double width) {
    if (resize_window) resize_window(width);
  };
  split.on_extended_changed = [this](bool extended) {
    sidebar.set_mode(extended ? 0 : 1);
    request_redraw();
  };
  split.on_layout_changed = [this] { request_redraw(); };

  list.on_selection = [this](const std::vector<std::string>& ids, tamble::SelectionDirection,
                             tamble::EventSource) { notes_selected(ids); };
  list.on_scroll_ended = [this] { pull_to_refresh(); };

  header.on_search_shown = [this] {
    move_keys(focus_search);
    search_caret = 0;
  };
  header.on_search_changed = [this](const std::u16string& text) {
    search_text = text;
    // The text may have shrunk under the caret: a caret at 8 in a text now 3 long moves to 3.
    search_caret = std::min<std::int32_t>(search_caret, static_cast<std::int32_t>(text.size()));
    refresh(RefreshMode::reload);
  };
  header.on_search_cleared = [this] {
    // The keys move to the list only if the search field had them; clearing from elsewhere leaves
    // the focus where it is.
    if (focus == focus_search) set_focus(focus_list);
    search_caret = 0;
    // An empty search filtered nothing, so the reload is skipped.
    if (!search_text.empty()) {
      search_text.clear();
      refresh(RefreshMode::reload);
    }
  };

  autoscroll.scroll_offset = [this] { return sidebar_scroll; };
  autoscroll.view_height = [this] { return height_px / static_cast<double>(scale); };
  autoscroll.content_height = [this] { return sidebar.content_height(); };
  // The drag point is in view coordinates and the scroll offset turns it into content ones: 40
  // with the sidebar scrolled by 300 is 340.
  autoscroll.pointer_y = [this] { return drag_point.second + sidebar_scroll; };
  autoscroll.set_scroll_offset = [this](double value) {
    sidebar_scroll = value;
    request_redraw();
  };
  // The pointer may rest while the rows move beneath it, so the drop target is worked out again
  // after each scroll.
  autoscroll.on_scrolled = [this] { drag_hover(drag_point.first, drag_point.second); };

  detail_stack.on_pane_removed = [this](std::int32_t pane) { slot_closed(pane); };
  detail_stack.on_pane_settled = [this](std::int32_t pane) { slot_shown(pane); };
}

// The order matters. Notes are saved while `host` still exists, and the pane callbacks are cleared
// so that nothing calls into a view half torn down. Dropping `alive` turns calls still queued into
// no-ops. Pane widths waiting for the timer are written here, or the last half second of changes
// would be lost.
MainView::~MainView() {
  save_all();
  host.reset();
  detail_stack.on_pane_removed = nullptr;
  detail_stack.on_pane_settled = nullptr;
  alive.reset();
  animator.cancel_timer(prefs_timer);
  flush_prefs();
}

void MainView::later(std::function<void()> fn) {
  // `fn` may capture the view freely: it is run only if `alive` still exists when the UI thread
  // reaches it.
  std::weak_ptr<int> weak = alive;
  notes::post_to_ui([weak, fn = std::move(fn)] {
    if (weak.lock()) fn();
  });
}

void MainView::request_redraw() {
  damage_all();
  request_frame();
}

// Asks for a frame without naming damage; `request_redraw` is the one that also marks the whole
// view.
void MainView::request_frame() {
  if (on_redraw) on_redraw();
}

void MainView::step_animations() {
  animator.run_timers();
  if (animator.busy()) request_redraw();
}

// Moves time on by one frame and answers whether to paint. The timers run again after the frame
// callbacks, so one that a callback made due takes effect in this frame. `take_dirty` comes after
// all of them, to catch what they changed.
bool MainView::advance_frame() {
  const anim::Nanos t = animator.now();
  animator.run_timers();
  animator.run_frame_callbacks(t);
  animator.run_timers();
  // Properties that move inside a list row or a style button repaint that area alone.
  damage_animations();
  const bool dirty = animator.take_dirty();
  editor::Editor* shown = shown_editor();
  const bool caret = shown && shown->needs_frames();
  if (spinner_shown()) {
    damage_all();
    return true;
  }
  if (web_pages_modal && !modal_ui_still_open()) {
    // The frame that brings the pages back, in whatever changed under the dialog.
    web_pages_modal = false;
    damage_all();
    return true;
  }
  if (!dirty && !caret) return false;
  if (caret) {
    // A blink step changes the caret's two pixels alone.
    double ox = 0, oy = 0;
    // The caret's rectangle is in the editor's coordinates, so the editor's origin in the view is
    // added.
    editor_origin(ox, oy);
    const editor::Rect c = shown->caret_rect(shown->selection().caret);
    damage(gfx::Rect::xywh(static_cast<float>(ox + c.x), static_cast<float>(oy + c.y),
                           static_cast<float>(c.width), static_cast<float>(c.height)));
  }
  return true;
}

bool MainView::needs_frames() { return next_frame_in_ms() >= 0; }

// Milliseconds until a frame is wanted: 0 is at once, and a negative number means none is needed.
// With a dialog open and the caret due in 400 the answer is 250, the smaller; with no caret change
// due it is 250 as well.
std::int64_t MainView::next_frame_in_ms() {
  if (animator.busy() || spinner_shown()) return 0;
  // Often enough that the pages are back within a second of the dialog's closing.
  constexpr std::int64_t kModalPollMs = 250;
  const std::int64_t modal = web_pages_modal ? kModalPollMs : -1;
  const editor::Editor* shown = shown_editor();
  if (!shown || !(editor_has_focus() || shown->needs_frames())) return modal;
  const std::int64_t caret = shown->caret_change_in_ms();
  return modal < 0 ? caret : caret < 0 ? modal : std::min(caret, modal);
}

bool MainView::modal_ui_still_open() {
  ShellOps* ops = shell();
  // Without a shell there is no dialog to wait for, so `advance_frame` brings the pages back.
  return ops && ops->modal_ui_open(window_id);
}

// The rectangles a frame repaints at most, before the nearest are joined.
constexpr std::size_t kDamageRects = 4;

void MainView::damage(const gfx::Rect& rect) {
  // Once the whole view is marked, single rectangles add nothing until `take_damage` starts
  // afresh.
  if (damage_state == Damage::whole) return;
  if (damage_state == Damage::unknown) {
    // Rectangles named before `damage_all` are still in the list, as `take_damage` returns early
    // for a whole repaint. They must not leak into this frame.
    damaged.clear();
    damage_state = Damage::named;
  }
  // A few rectangles: a caret and a list row far apart repaint two small areas, not the band
  // between them.
  gfx::add_to_region(damaged, rect, kDamageRects);
}

void MainView::damage_all() { damage_state = Damage::whole; }

// Hands over the frame's damage in pixels and resets it. Nothing is returned when the whole view
// is marked or no area was named.
std::optional<std::vector<gfx::Rect>> MainView::take_damage() {
  // What the animator moved since the last frame shows in this one.
  if (damage_state == Damage::named) damage_animations();
  // Clears the flag, so the next `advance_frame` does not paint again for changes this frame
  // already shows.
  animator.take_dirty();
  const Damage state = std::exchange(damage_state, Damage::unknown);
  if (state != Damage::named) return std::nullopt;
  // A pixel either side: the fills are anti-aliased at fractional edges.
  const double s = scale > 0 ? scale : 1.0;
  std::vector<gfx::Rect> pixels;
  // At scale 1.5 an area from 10.5 to 20 covers 15.75 to 30 and becomes 14 to 31. Areas grown this
  // way can meet, so they are joined again under the same limit.
  for (const gfx::Rect& r : damaged)
    gfx::add_to_region(pixels,
                       gfx::Rect::ltrb(static_cast<float>(std::floor(r.left * s) - 1),
                                       static_cast<float>(std::floor(r.top * s) - 1),
                                       static_cast<float>(std::ceil(r.right * s) + 1),
                                       static_cast<float>(std::ceil(r.bottom * s) + 1)),
                       kDamageRects);
  damaged.clear();
  return pixels;
}

void MainView::language_changed() {
  refresh(RefreshMode::relabel);
  if (!detached_id.empty() && on_title) on_title(shown_note_text());
  request_redraw();
}

void MainView::toggle_sidebar() {
  split.set_sidebar_enabled(!split.enabled);
  step_animations();
}

void MainView::toggle_extended_sidebar() {
  split.set_sidebar_extended(!split.extended);
  step_animations();
}

void MainView::toggle_list_search() {
  header.toggle_search();
  step_animations();
}

void MainView::select_all_notes() {
  move_keys(focus_list);
  tamble::SelectModifiers mods;
  mods.toggle = true;
  list.table().perform_command(tamble::TableView::select_all_rows, &mods);
  step_animations();
}

// The sidebar takes the new colours at once; the list and the open notes follow.
void MainView::apply_appearance(bool now_dark) {
  dark = now_dark;
  palette = tamble::sidebar_palette(dark);
  list.dark = dark;
  // The colours switch at once instead of fading.
  animator.begin_transaction(without_animation());
  sidebar.set_palette(&palette);
  animator.commit_transaction();
  retheme_editors();
  refresh(RefreshMode::reload);
  request_redraw();
}

// ---- Buffered pane widths ----

tamble::SplitPrefs MainView::make_split_prefs() {
  tamble::SplitPrefs prefs;
  prefs.get_double = [this](const char* key) -> std::optional<double> {
    double v;
    // A width still in the buffer wins over the stored one, so a value just set reads back
    // correctly before it is written.
    if (auto it = pending_doubles.find(key); it != pending_doubles.end())
      v = it->second;
    else
      v = setting_double(key, -1);
    // The default of -1 marks a missing key, and zero or less counts as no stored width.
    if (v > 0) return v;  // NaN fails this too
    return std::nullopt;
  };
  prefs.get_bool = [this](const char* key) -> std::optional<bool> {
    if (auto it = pending_bools.find(key); it != pending_bools.end()) return it->second;
    return stored_bool(key);
  };
  prefs.set_double = [this](const char* key, double value) {
    pending_doubles[key] = value;
    schedule_prefs_flush();
  };
  prefs.set_bool = [this](const char* key, bool value) {
    pending_bools[key] = value;
    schedule_prefs_flush();
  };
  return prefs;
}

void MainView::schedule_prefs_flush() {
  // A running timer is not restarted, so a long drag still writes every half second. Changes at
  // 0.0, 0.2 and 0.4 s go out together at 0.5 s.
  if (prefs_timer != 0) return;
  prefs_timer = animator.after(0.5, [this] {
    // Zeroed first, so that the next change can start a new timer.
    prefs_timer = 0;
    flush_prefs();
  });
}

void MainView::flush_prefs() {
  // One rewrite of settings.json for the whole batch.
  std::vector<std::pair<std::string, double>> doubles;
  std::vector<std::pair<std::string, bool>> bools;
  // Only values that differ from the stored ones are passed on: a pane dragged away and back
  // within one batch adds nothing to write.
  for (const auto& [key, value] : pending_doubles) {
    const double stored = setting_double(key.c_str(), -1);
    if (std::isnan(stored) || std::isnan(value) || stored != value) doubles.emplace_back(key, value);
  }
  for (const auto& [key, value] : pending_bools) {
    const std::optional<bool> stored = stored_bool(key.c_str());
    if (!stored || *stored != value) bools.emplace_back(key, value);
  }
  pending_doubles.clear();
  pending_bools.clear();
  set_settings(doubles, bools);
}

}  // namespace wren
