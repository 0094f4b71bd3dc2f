// The find bar over the shown note: a one-line field the view draws and edits itself, its
// options menu, the match counter and the previous, next and close buttons. Matches are found
// in the editor's plain text and handed to the editor, which highlights them.
#include <algorithm>
#include <cmath>

#include "canvas/chrome.hpp"
#include "core/edit/find.hpp"
#include "foundation/localisation.hpp"
#include "foundation/settings.hpp"
#include "foundation/text.hpp"
#include "mainview/main_view.hpp"

namespace wren {

namespace {

// The height belongs in step with find_bar_layout, whose center_y of y + 22 is half of 44, and
// with draw_find_bar, whose separator starts at 43 and fills the last row.
constexpr double kBarHeight = 44;
constexpr double kFieldHeight = 30;
// The limit counts UTF-16 units, not characters. A longer selection is not taken over as the
// query.
constexpr std::size_t kMaxSelectionQuery = 200;
// The order is shared by position: refresh_find_matches reads entries 0, 1 and 2 into its options,
// and show_find_options pairs entry i with title i and menu id i + 1. A reordering must be made in
// all three places.
const char* const kOptionKeys[] = {"WrenfolioFindCaseSensitive", "WrenfolioFindWholeWord",
                                   "WrenfolioFindRegularExpression"};

bool control_unit(char16_t unit) { return unit <= 31 || unit == 127; }

// The baseline that centres a line of the font on `center_y` (ascent is negative).
double centred_baseline(const gfx::Font& font, double center_y) {
  const gfx::FontMetrics m = font.metrics();
  // With an ascent of -12 and a descent of 3 the sum is -9, so the baseline falls 4.5 below the
  // centre.
  return center_y - (m.ascent + m.descent) / 2;
}

}  // namespace

// This is the one source of positions for drawing, hover and presses, so what is drawn and what
// reacts stay together. Names ending in _x are the centres of icons and buttons, the left and
// right ones are edges. With x = 0 and w = 600 the field spans 12 to 292, the counter 302 to 362,
// and the buttons centre on 380, 406 and 576.
FindBarLayout find_bar_layout(double x, double y, double w) {
  FindBarLayout l;
  l.left = x;
  l.top = y;
  l.width = w;
  l.field_left = x + 12;
  l.field_top = y + 7;
  // The 182 leaves room for the margins, counter and buttons. A width of 300 gives a field of 118;
  // from 462 upwards it stays at 280, and from 272 downwards at 90.
  l.field_width = std::clamp(w - 182, 90.0, 280.0);
  l.center_y = y + 22;
  l.search_icon_x = l.field_left + 16;
  l.options_x = l.field_left + 31;
  l.text_left = l.field_left + 43;
  l.text_right = l.field_left + l.field_width - 26;
  l.clear_x = l.field_left + l.field_width - 15;
  l.counter_left = l.field_left + l.field_width + 10;
  l.counter_width = 60;
  // The terms are the counter's width, a gap of 6 and half of a 24-wide button, because previous_x
  // is a centre.
  l.previous_x = l.counter_left + 60 + 6 + 12;
  l.next_x = l.previous_x + 26;
  l.close_x = x + w - 24;
  return l;
}

// find_current counts from 0 and the reader from 1, so index 2 of 7 matches reads "3 of 7". An
// empty query gives an empty string rather than "0 of 0".
std::u16string MainView::find_counter_text() const {
  if (find_text.empty()) return {};
  if (find_matches.empty()) return wtr(u"0 of 0");
  return to_utf16(tr_format("%d of %d", find_current + 1, static_cast<int>(find_matches.size())));
}

FindBarLayout MainView::find_layout() const {
  const double x = detail_left();
  // The width is divided by the scale because the layout works in unscaled units, as detail_left()
  // does.
  const double W = width_px / static_cast<double>(scale);
  const auto& panes = detail_stack.panes();
  // The top pane's presented position is used, so the bar moves together with the pane while that
  // is animated. Without a pane the bar sits at 0.
  const double y = panes.empty() || !panes.back() ? 0 : panes.back()->position_y.presented[0];
  return find_bar_layout(x, y, W - x);
}

// ---- Availability and actions ----

bool MainView::find_available() const {
  if (!shown_editor() || shown_note_locked()) return false;
  // Focus in the find field counts too; otherwise find would become unavailable as soon as its own
  // bar took the keys from the editor.
  return editor_has_focus() || (focus == focus_find && find_bar.shown());
}

// Codes 2 and 3 step to the next and previous match, 11 closes the bar, and 1, 7 and 12 open it or
// bring the keys back to it. Other codes change nothing here beyond stepping the animations.
void MainView::find_action(std::int32_t code) {
  editor::Editor* ed = shown_editor();
  if (!ed || shown_note_locked()) return;
  const bool steps = code == 2 || code == 3;
  // Stepping needs a shown bar. With the bar closed, codes 2 and 3 fall through and open it
  // instead, keeping the last query if no usable text is selected.
  if (steps && find_bar.shown()) {
    step_find_match(code == 2 ? 1 : -1);
    step_animations();
    return;
  }
  if (code == 11) {
    hide_find_bar();
    step_animations();
    return;
  }
  if (!steps && code != 1 && code != 7 && code != 12) {
    step_animations();
    return;
  }
  find_bar.show();
  // The selection becomes the query when it is one short line.
  std::u16string selected = ed->selected_text();
  // A rejected selection is treated like no selection at all, so the test below needs to look only
  // at emptiness.
  if (selected.size() > kMaxSelectionQuery ||
      selected.find_first_of(u"\r\n") != std::u16string::npos)
    selected.clear();
  // Code 7 takes the selection even when it is empty, which clears the query. The other codes keep
  // the previous query in that case.
  if (code == 7 || !selected.empty()) find_text = std::move(selected);
  find_caret = static_cast<std::int32_t>(find_text.size());
  // Marking the whole query as selected lets the next typed character replace it. An empty query
  // is left unmarked so that the caret is still drawn.
  find_all_selected = !find_text.empty();
  move_keys(focus_find);
  refresh_find_matches(true);
  request_redraw();
  step_animations();
}

// Searches the whole plain text again and picks the current match. With reset the choice starts
// from the editor's selection; without it the old index is kept as far as the new count allows.
// The options are read from the settings on each call, so a changed option takes effect at the
// next refresh.
void MainView::refresh_find_matches(bool reset) {
  editor::Editor* ed = shown_editor();
  if (!ed) return;
  core::FindOptions options;
  options.case_sensitive = setting_bool(kOptionKeys[0], false);
  options.whole_word = setting_bool(kOptionKeys[1], false);
  options.regular_expression = setting_bool(kOptionKeys[2], false);
  find_matches = core::find_matches(ed->plain_text(), find_text, options);
  const auto n = static_cast<std::int32_t>(find_matches.size());
  if (n == 0) {
    // The value -1 goes with an empty match list, and the code that indexes the list tests for it
    // first.
    find_current = -1;
  } else if (reset || find_current < 0) {
    // The first match at or after the selection, else the first of the note.
    const std::int32_t start = ed->selection_start();
    // This relies on the matches being in ascending order. With matches starting at 5, 20 and 40,
    // a selection at 12 picks index 1, while one at 50 finds none and wraps to index 0.
    const auto at = std::find_if(find_matches.begin(), find_matches.end(),
                                 [start](const editor::OffsetRange& m) { return m.first >= start; });
    find_current = at == find_matches.end() ? 0 : static_cast<std::int32_t>(at - find_matches.begin());
  } else {
    // When the list has shrunk from 8 matches to 3, an index of 6 becomes 2, the last valid one.
    find_current = std::min(find_current, n - 1);
  }
  show_find_matches();
}

void MainView::step_find_match(std::int32_t direction) {
  // With nothing to step through, the text is searched afresh, and a match found this way becomes
  // current without a further step.
  if (find_matches.empty()) {
    refresh_find_matches(true);
    return;
  }
  const auto n = static_cast<std::int32_t>(find_matches.size());
  // The remainder of a negative number is negative in C++, so n is added before the second
  // remainder. With 3 matches, stepping back from 0 gives -1, then 2, the last match.
  find_current = ((find_current + direction) % n + n) % n;
  show_find_matches();
}

void MainView::show_find_matches() {
  editor::Editor* ed = shown_editor();
  if (!ed) return;
  // The editor is handed a copy because the view goes on using its own list for the counter and
  // for stepping.
  std::vector<editor::OffsetRange> copy = find_matches;
  ed->set_find_matches(std::move(copy), find_current);
  // Without a current match the editor still receives the empty list, which replaces earlier
  // highlights, but the scroll position is left alone.
  if (find_current >= 0) {
    const editor::OffsetRange& m = find_matches[static_cast<std::size_t>(find_current)];
    ed->scroll_range_into_view(m.first, m.second);
  }
  request_redraw();
}

// Closes the bar on request and returns to the note with the current match selected. The query
// itself is kept, so opening the bar again can offer it once more.
void MainView::hide_find_bar() {
  if (find_bar.hidden() || !find_bar.shown()) return;
  editor::Editor* ed = shown_editor();
  if (ed) {
    if (find_current >= 0 && find_current < static_cast<std::int32_t>(find_matches.size())) {
      const editor::OffsetRange m = find_matches[static_cast<std::size_t>(find_current)];
      // The matches date from the last search and the note may have become shorter since, so a
      // range that reaches past the end is not selected.
      if (m.second <= ed->text_length()) ed->select(m.first, m.second);
    }
    ed->clear_find_matches();
  }
  find_matches.clear();
  find_current = -1;
  animator.cancel_timer(find_timer);
  find_timer = 0;
  find_bar.hide();
  // The keys go back to the editor only if there is one; otherwise the focus stays where it was.
  if (ed) set_focus(focus_editor);
  request_redraw();
}

// Drops the bar at once instead of through hide(), and selects no match in the note. If the find
// field held the focus it goes to the list, not to an editor.
void MainView::clear_find() {
  // A bar that is neither hidden nor shown gets past this test, whereas hide_find_bar returns
  // early for it.
  if (find_bar.hidden() && !find_bar.shown()) return;
  find_bar.hide_now();
  find_matches.clear();
  find_current = -1;
  animator.cancel_timer(find_timer);
  find_timer = 0;
  if (focus == focus_find) set_focus(focus_list);
}

void MainView::center_caret() {
  editor::Editor* ed = shown_editor();
  if (!ed) return;
  const editor::CaretRect r = ed->layout().caret_rect(ed->selection_start());
  // The middle of the caret is placed at half the view's height: a caret at 1000 that is 20 high,
  // in a view of 600, asks for a scroll position of 710.
  ed->scroll_to(r.y + r.height / 2 - ed->view_height() / 2);
  step_animations();
}

// ---- The field ----

void MainView::find_insert(const std::u16string& text) {
  // Text entered while the whole query is selected replaces it, so the caret has to start again
  // from 0.
  if (find_all_selected) {
    find_text.clear();
    find_caret = 0;
    find_all_selected = false;
  }
  // The caret is an offset in UTF-16 units and must lie within the text, since insert throws for a
  // position past the end.
  find_caret = std::clamp(find_caret, 0, static_cast<std::int32_t>(find_text.size()));
  find_text.insert(static_cast<std::size_t>(find_caret), text);
  find_caret += static_cast<std::int32_t>(text.size());
  // Each edit chooses the current match anew from the editor's selection, so a growing query does
  // not drift away from the place where the search began.
  refresh_find_matches(true);
  step_animations();
}

// Control characters are swallowed: the result is true for them as well, though nothing is
// inserted.
bool MainView::find_type_char(char16_t unit) {
  if (!control_unit(unit)) find_insert(std::u16string(1, unit));
  return true;
}

void MainView::find_paste(const std::u16string& text) {
  std::u16string line;
  for (char16_t c : text) {
    if (c == u'\t' || c == u'\n' || c == u'\r') {
      // A run of breaks and tabs becomes one space, and none is put at the start: "a\r\n\tb" turns
      // into "a b". A break at the end does leave a space.
      if (!line.empty() && line.back() != u' ') line.push_back(u' ');
    } else if (!control_unit(c)) {
      line.push_back(c);
    }
  }
  // If nothing usable remains, the query and its selected state stay as they were, rather than
  // being replaced by nothing.
  if (!line.empty()) find_insert(line);
}

void MainView::find_select_all() {
  find_caret = static_cast<std::int32_t>(find_text.size());
  find_all_selected = !find_text.empty();
  request_redraw();
}

// Returns true when the key has been dealt with and false when the caller may use it otherwise.
// Printable characters are not entered here but through find_type_char.
bool MainView::find_edit_key(std::int32_t key, bool shift, bool ctrl, bool alt) {
  const auto length = static_cast<std::int32_t>(find_text.size());
  find_caret = std::clamp(find_caret, 0, length);
  const auto edited = [this] {
    refresh_find_matches(true);
    step_animations();
    return true;
  };
  // Moving the caret only ends the select-all state; the query is unchanged, so no new search is
  // needed.
  const auto moved = [this](std::int32_t caret) {
    find_caret = caret;
    find_all_selected = false;
    request_redraw();
    return true;
  };
  switch (key) {
    case vk::back:
    case vk::del:
      if (find_all_selected) {
        find_text.clear();
        find_caret = 0;
        find_all_selected = false;
      } else if (key == vk::back && find_caret > 0) {
        // step_back treats a surrogate pair as one character. After a letter and an emoji the
        // caret is at 3, from becomes 1, and both units of the pair are erased together.
        const std::int32_t from = step_back(find_text, find_caret);
        find_text.erase(static_cast<std::size_t>(from), static_cast<std::size_t>(find_caret - from));
        find_caret = from;
      } else if (key == vk::del && find_caret < length) {
        const std::int32_t to = step_forward(find_text, find_caret);
        find_text.erase(static_cast<std::size_t>(find_caret), static_cast<std::size_t>(to - find_caret));
      }
      return edited();
    case vk::tab:
      // Tab gives the focus to the note but leaves the bar open with its matches.
      set_focus(focus_editor);
      step_animations();
      return true;
    case vk::enter:
      step_find_match(shift ? -1 : 1);
      step_animations();
      return true;
    case vk::escape:
      hide_find_bar();
      step_animations();
      return true;
    case vk::end: return moved(length);
    case vk::home: return moved(0);
    case vk::left: return moved(step_back(find_text, find_caret));
    case vk::right: return moved(step_forward(find_text, find_caret));
    default: break;
  }
  // This test comes after the first switch, so the editing keys act the same with Ctrl or Alt
  // held. Other combinations are handed back to the caller.
  if (ctrl || alt) return false;
  switch (key) {
    // These keys have no use in a one-line field, but they are reported as handled so that they do
    // not act elsewhere.
    case vk::clear: case vk::pause: case vk::caps_lock: case vk::page_up: case vk::page_down:
    case vk::up: case vk::down: case vk::print_screen: case vk::insert: case vk::apps:
    case vk::num_lock: case vk::scroll_lock:
      return true;
    default:
      return false;
  }
}

// ---- Pointer ----

bool MainView::in_find_bar(double x, double y) const {
  // A bar that has almost faded out no longer catches the pointer.
  if (find_bar.hidden() || find_bar.alpha.presented[0] <= 0.01) return false;
  const FindBarLayout l = find_layout();
  // No right limit is tested because the bar extends to the window's edge.
  return x >= detail_left() && y >= l.top && y < l.top + kBarHeight;
}

// The result is 3, 4 or 5 for the previous, next and close buttons, 6 for the text and 0
// elsewhere; draw_find_bar uses the same numbers. Only x is examined, so the caller has to know
// that the pointer is in the bar.
std::int32_t MainView::find_hover_at(double x) const {
  const FindBarLayout l = find_layout();
  if (std::abs(x - l.previous_x) <= 12) return 3;
  if (std::abs(x - l.next_x) <= 12) return 4;
  if (std::abs(x - l.close_x) <= 12) return 5;
  if (x >= l.text_left && x < l.text_right) return 6;
  return 0;
}

bool MainView::find_pointer_down(const CanvasPointer& p, double x, double y) {
  // Other buttons do nothing, yet the press is reported as handled.
  if (p.button != 0) return true;
  const FindBarLayout l = find_layout();
  const double dy = std::abs(y - l.center_y);
  // The options and clear icons lie inside the field's rectangle, so they must be tested before
  // the field or a press on them would merely place the caret.
  if (std::abs(x - l.options_x) <= 8 && dy <= 8) {
    later([this] { show_find_options(); });
  } else if (!find_text.empty() && std::abs(x - l.clear_x) <= 8 && dy <= 8) {
    find_text.clear();
    find_caret = 0;
    find_all_selected = false;
    set_focus(focus_find);
    refresh_find_matches(true);
  } else if (std::abs(x - l.previous_x) <= 12 && dy <= 12) {
    step_find_match(-1);
  } else if (std::abs(x - l.next_x) <= 12 && dy <= 12) {
    step_find_match(1);
  } else if (std::abs(x - l.close_x) <= 12 && dy <= 12) {
    hide_find_bar();
  } else if (x >= l.field_left && x < l.field_left + l.field_width && y >= l.field_top &&
             y < l.field_top + kFieldHeight) {
    set_focus(focus_find);
    find_all_selected = false;
    // The boundary nearest the press; the earlier one on a tie.
    const gfx::Font font = chrome_font(13, false);
    const auto length = static_cast<std::int32_t>(find_text.size());
    std::int32_t best = 0;
    double best_distance = std::abs(x - l.text_left);
    for (std::int32_t i = 1; i <= length; ++i) {
      // Each boundary is the width of the text before it. With boundaries at 0, 7 and 14 and a
      // press at 10, the distances are 10, 3 and 4, so the caret goes to 1.
      const double at = l.text_left + chrome_text_width(font, std::u16string_view(find_text).substr(0, i));
      const double distance = std::abs(x - at);
      if (distance < best_distance) {
        best = i;
        best_distance = distance;
      }
    }
    find_caret = best;
    request_redraw();
  }
  step_animations();
  return true;
}

void MainView::show_find_options() {
  std::vector<MenuItem> items;
  const char16_t* const titles[] = {u"Case Sensitive", u"Whole Word", u"Regular Expression"};
  for (std::int32_t i = 0; i < 3; ++i) {
    // The ids start at 1, which keeps 0 apart from the real choices; a result outside 1 to 3
    // changes nothing.
    MenuItem item = make_menu_item(titles[i], i + 1);
    item.checked = setting_bool(kOptionKeys[i], false);
    items.push_back(std::move(item));
  }
  const FindBarLayout l = find_layout();
  const auto [sx, sy] = to_screen(l.options_x - 7, l.center_y + 11);
  const std::int32_t chosen = popup_menu(items, sx, sy);
  if (chosen < 1 || chosen > 3) return;
  const char* key = kOptionKeys[chosen - 1];
  // The choice flips the stored setting, which refresh_find_matches then reads back.
  set_setting_bool(key, !setting_bool(key, false));
  refresh_find_matches(true);
  step_animations();
}

// ---- Drawing ----

void MainView::draw_find_bar(gfx::Canvas& canvas, bool dark_now) {
  const double o = std::clamp(find_bar.alpha.presented[0], 0.0, 1.0);
  if (o <= 0) return;
  const FindBarLayout l = find_layout();
  // An opaque bar needs no layer; a fading one gets a layer the size of the bar and its shadow.
  const long alpha = std::lround(o * 255);
  // Both branches push one canvas state, which the last restore takes off again. The early return
  // above comes before either, so the two stay balanced.
  if (alpha >= 255)
    canvas.save();
  else
    canvas.save_layer(gfx::Rect::ltrb(gfx::to_float(l.left), gfx::to_float(l.top), gfx::to_float(l.left + l.width), gfx::to_float(l.top + 50)),
                      static_cast<float>(alpha / 255.0));

  // The shadow shows only below the opaque panel: its lower 8 rows blur to the same pixels
  // there as the whole 44-high rectangle (8 is over five sigmas) at a fifth of the cost.
  gfx::Paint shadow(0x1F000000);
  shadow.blur_sigma = 1.5f;
  canvas.draw_rect(gfx::Rect::ltrb(gfx::to_float(l.left), gfx::to_float(l.top + 37), gfx::to_float(l.left + l.width), gfx::to_float(l.top + 45)),
                   shadow);
  canvas.draw_rect(gfx::Rect::ltrb(gfx::to_float(l.left), gfx::to_float(l.top), gfx::to_float(l.left + l.width), gfx::to_float(l.top + kBarHeight)),
                   gfx::Paint(find_bar_panel_color(dark_now)));
  canvas.draw_rect(
      gfx::Rect::ltrb(gfx::to_float(l.left), gfx::to_float(l.top + 43), gfx::to_float(l.left + l.width), gfx::to_float(l.top + kBarHeight)),
      gfx::Paint(chrome_separator_color(dark_now)));

  const bool focused = focus == focus_find;
  const double b = focused ? 3 : 1;
  // A stroke is centred on its outline, so the rectangle is drawn in by half the stroke: 1.5 when
  // focused, 0.5 otherwise. The thicker focus ring therefore stays within the field.
  const gfx::Rect field = gfx::Rect::ltrb(gfx::to_float(l.field_left + b / 2), gfx::to_float(l.field_top + b / 2),
                                          gfx::to_float(l.field_left + l.field_width - b / 2),
                                          gfx::to_float(l.field_top + kFieldHeight - b / 2));
  canvas.draw_round_rect(field, 8, 8, gfx::Paint(chrome_panel_color(dark_now)));
  canvas.draw_round_rect(
      field, 8, 8,
      gfx::Paint::stroked(focused ? chrome_accent_color(dark_now) : chrome_separator_color(dark_now),
                          gfx::to_float(b)));

  const gfx::Color secondary = chrome_secondary_text_color(dark_now);
  draw_chrome_icon(canvas, chrome_icon_search, gfx::to_float(l.search_icon_x), gfx::to_float(l.center_y), 12, secondary,
                   1.4f);
  draw_chrome_icon(canvas, chrome_icon_chevron_down, gfx::to_float(l.options_x), gfx::to_float(l.center_y), 9, secondary,
                   1.6f);

  const gfx::Font font = chrome_font(13, false);
  const float baseline = gfx::to_float(centred_baseline(font, l.center_y));
  const gfx::Color text_color = chrome_text_color(dark_now);
  canvas.save();
  // A long query is cut off at text_right, before the clear icon; the text does not scroll
  // sideways.
  canvas.clip_rect(gfx::Rect::ltrb(gfx::to_float(l.text_left), gfx::to_float(l.field_top), gfx::to_float(l.text_right),
                                   gfx::to_float(l.field_top + kFieldHeight)),
                   false);
  if (!find_text.empty()) {
    // The highlight has to be painted before the text, which would otherwise be covered.
    if (focused && find_all_selected)
      canvas.draw_rect(gfx::Rect::ltrb(gfx::to_float(l.text_left), gfx::to_float(l.center_y - 8),
                                       gfx::to_float(l.text_left + chrome_text_width(font, find_text)),
                                       gfx::to_float(l.center_y + 8)),
                       gfx::Paint(dark_now ? 0xFF3F638B : 0xFFB3D7FF));
    draw_chrome_text(canvas, font, find_text, gfx::to_float(l.text_left), baseline, text_color);
  } else {
    draw_chrome_text(canvas, font, wtr(u"Search"), gfx::to_float(l.text_left), baseline,
                     find_bar_field_color(dark_now));
  }
  if (focused && !find_all_selected) {
    const auto caret = static_cast<std::size_t>(
        std::clamp(find_caret, 0, static_cast<std::int32_t>(find_text.size())));
    const double cx = l.text_left + chrome_text_width(font, std::u16string_view(find_text).substr(0, caret));
    canvas.draw_rect(gfx::Rect::ltrb(gfx::to_float(cx), gfx::to_float(l.center_y - 8), gfx::to_float(cx + 1), gfx::to_float(l.center_y + 8)),
                     gfx::Paint(text_color));
  }
  canvas.restore();

  if (!find_text.empty()) {
    draw_chrome_icon(canvas, chrome_icon_clear, gfx::to_float(l.clear_x), gfx::to_float(l.center_y), 13, secondary, 1.4f);
    const std::u16string counter = find_counter_text();
    const gfx::Font small = chrome_font(12, false);
    // The counter is aligned to the right of its fixed column, so the buttons do not shift when
    // the number of digits changes.
    const double right = l.counter_left + l.counter_width;
    draw_chrome_text(canvas, small, counter, gfx::to_float(right - chrome_text_width(small, counter)),
                     gfx::to_float(centred_baseline(small, l.center_y)), secondary);
  }

  // Only the three buttons get a hover background; code 6, the text area, is passed over.
  if (find_hover >= 3 && find_hover <= 5) {
    const double cx = find_hover == 3 ? l.previous_x : find_hover == 4 ? l.next_x : l.close_x;
    canvas.draw_round_rect(
        gfx::Rect::ltrb(gfx::to_float(cx - 12), gfx::to_float(l.center_y - 12), gfx::to_float(cx + 12), gfx::to_float(l.center_y + 12)), 5, 5,
        gfx::Paint(dark_now ? 0x1AFFFFFF : 0x0D000000));
  }
  draw_chrome_icon(canvas, chrome_icon_chevron_left, gfx::to_float(l.previous_x), gfx::to_float(l.center_y), 12, secondary,
                   1.8f);
  draw_chrome_icon(canvas, chrome_icon_chevron_right, gfx::to_float(l.next_x), gfx::to_float(l.center_y), 12, secondary,
                   1.8f);
  draw_chrome_icon(canvas, chrome_icon_cross, gfx::to_float(l.close_x), gfx::to_float(l.center_y), 12, secondary, 1.8f);
  canvas.restore();
}

}  // namespace wren
