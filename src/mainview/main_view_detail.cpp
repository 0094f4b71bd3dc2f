// The detail pane's own controls over the editor: the column of block-style buttons, the
// suggestions of labels while a #tag is typed, hover over the buttons and the find bar, and a
// click on a #tag of the note.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>

#include "app/core_hooks.hpp"
#include "app/shell_ops.hpp"
#include "canvas/chrome.hpp"
#include "core/edit/find.hpp"
#include "foundation/files.hpp"
#include "foundation/image_codec.hpp"
#include "foundation/localisation.hpp"
#include "foundation/text.hpp"
#include "mainview/main_view.hpp"
#include "mainview/menu_commands.hpp"

namespace wren {

namespace {

// The command is the key looked up in the menu commands, so a button does what its menu item does.
// The label is kept untranslated and goes through wtr() only when it is shown as a message
// caption.
struct StyleButton {
  const char* command;
  const char* image;
  const char16_t* label;
};

// The order here is the order on screen, top to bottom, and the index into this table is also the
// index for the image cache, the hit test and the animated opacities and scales. When fewer
// buttons fit, the last ones are left out.
constexpr StyleButton kStyleButtons[] = {
    {"heading-1", "btn_heading_1.png", u"Heading 1"},
    {"heading-2", "btn_heading_2.png", u"Heading 2"},
    {"heading-3", "btn_heading_3.png", u"Heading 3"},
    {"paragraph-style", "btn_paragraph.png", u"Paragraph"},
    {"ordered-list", "btn_numbered_list.png", u"Ordered List"},
    {"unordered-list", "btn_ordered_list.png", u"Unordered List"},
    {"checkbox-list", "btn_checkbox_list.png", u"Checkbox List"},
    {"link", "btn_html_link.png", u"Link"},
    {"line", "btn_line.png", u"Line"},
    {"attach-file", "btn_attach.png", u"Attach File"},
    {"code", "btn_code.png", u"Code"},
    {"table", "btn_table.png", u"Table"},
    {"mathjax", "btn_formula.png", u"MathJax"},
    {"chart", "btn_math.png", u"Chart"},
    {"nested-note", "btn_note.png", u"Note"},
    {"share", "btn_share.png", u"Share"},
};
// Written out by hand; the assertion below stops the build if the table grows or shrinks without
// it.
constexpr std::int32_t kStyleButtonCount = 16;
static_assert(std::size(kStyleButtons) == kStyleButtonCount);

constexpr double kRow = 22;  // a suggestion row

// Where the last pane of the stack is presented right now, so that hit tests and redraw areas
// follow a pane still in motion; 0 when there is none.
double pane_offset(const tamble::NoteSwap& stack) {
  const auto& panes = stack.panes();
  return panes.empty() || !panes.back() ? 0 : panes.back()->position_y.presented[0];
}

struct SuggestionBox {
  double left, top, width, height;
};

// Drawing and clicking both take the box from here, which keeps them in step. The width is the
// widest "#name" plus 12 on either side, at least 150; the height adds 4 above and 4 below the
// rows, so three names give 3 * 22 + 8 = 74.
SuggestionBox suggestion_box(const std::vector<std::u16string>& names, double left, double top) {
  const gfx::Font font = chrome_font(13, false);
  double width = 150;
  for (const std::u16string& name : names)
    width = std::max(width, chrome_text_width(font, u"#" + name) + 24);
  return {left, top, width, kRow * static_cast<double>(names.size()) + 8};
}

}  // namespace

// ---- Style buttons ----

std::shared_ptr<const gfx::Image> style_button_image(std::int32_t index) {
  // A failed load is stored too, as null, so a missing or undecodable picture costs one read and
  // not one for each frame. The map has no lock: calls must not overlap on different threads.
  static auto* cache = new std::map<std::int32_t, std::shared_ptr<const gfx::Image>>();
  if (index < 0 || index >= kStyleButtonCount) return nullptr;
  if (auto it = cache->find(index); it != cache->end()) return it->second;
  std::shared_ptr<const gfx::Image> image;
  const std::filesystem::path path =
      std::filesystem::path(exe_folder()) / "buttons" / kStyleButtons[index].image;
  auto bytes = core::read_file(path, 1'048'575);
  std::int32_t w = 0, h = 0;
  std::vector<std::uint8_t> pixels;
  bool alpha = false;
  if (bytes.ok() && !bytes.value().empty() && decode_image(bytes.value(), w, h, pixels, alpha) &&
      w > 0 && h > 0)
    image = gfx::Image::from_bgra(pixels.data(), w, h, static_cast<std::size_t>(w) * 4,
                                  gfx::AlphaType::unpremul);
  (*cache)[index] = image;
  return image;
}

// The room runs from the first button's top, 30 below the detail's top, to 10 above the window's
// bottom: a window 600 DIPs high with detail_top() at 50 leaves 510.
std::int32_t MainView::style_button_count() const {
  const double H = height_px / static_cast<double>(scale);
  return tamble::list_row_at(kStyleButtonCount, H - (detail_top() + 30) - 10);
}

// Returns -1 for no button, which includes a locked note or one without an editor. The geometry
// must match draw_style_buttons, where the centre is at W - 30 and rows are 31 apart.
std::int32_t MainView::style_button_at(double x, double y) const {
  const EditorSlot* slot = shown_slot();
  if (!slot || !slot->editor || slot->locked) return -1;
  const double W = width_px / static_cast<double>(scale);
  if (x < W - 45 || x >= W - 15) return -1;
  const double top = detail_top() + pane_offset(detail_stack) + 30;
  // Without this test a point well above the column would give a row of -2 or less, which callers
  // would not see as the plain "none".
  if (y < top) return -1;
  const auto row = static_cast<std::int32_t>(std::floor((y - top) / 31));
  // Each cell takes 30 of its 31 DIPs. At 61 below the top the row is 1 with 30 left over, which
  // is the gap, so nothing is hit; at 62 it is row 2.
  if (row >= style_button_count() || y - top - row * 31 >= 30) return -1;
  return row;
}

void MainView::apply_style_button(std::int32_t index) {
  if (index < 0 || index >= kStyleButtonCount) return;
  const std::int32_t row = find_menu_command(kStyleButtons[index].command);
  if (row < 0) return;
  const std::int32_t id = menu_command_id(row);
  // Focus moves to the editor before the command runs, since commands such as attach_file() return
  // at once when no editor has the focus.
  if (command_enabled(window_id, id)) {
    if (focus != focus_editor && shown_editor()) set_focus(focus_editor);
    run_command(window_id, id);
    return;
  }
  // A disabled command explains itself in a message; with no reason to give, the click does
  // nothing.
  const std::u16string reason = command_disabled_reason(window_id, id);
  if (reason.empty()) return;
  if (ShellOps* ops = shell()) ops->message(window_id, wtr(kStyleButtons[index].label), reason, false);
}

// The caller passes the pane's offset as y; it stands where style_button_at uses pane_offset().
void MainView::draw_style_buttons(gfx::Canvas& canvas, bool dark_now, double y) {
  const double W = width_px / static_cast<double>(scale);
  const double top = detail_top() + y + 30;
  // Bounded by the animation values as well, since they are indexed below; opacities must be as
  // long as scales.
  const std::int32_t count =
      std::min(style_button_count(), static_cast<std::int32_t>(detail_buttons.scales.size()));
  for (std::int32_t k = 0; k < count; ++k) {
    // The square grows and shrinks around a fixed centre, so the scale animation never moves the
    // button: scale 1 gives 16 DIPs, 1.25 gives 20.
    const double s = 16 * detail_buttons.scales[static_cast<std::size_t>(k)]->presented[0];
    const double cx = W - 30, cy = top + 31 * k + 15;
    const gfx::Rect square = gfx::Rect::ltrb(gfx::to_float(cx - s / 2), gfx::to_float(cy - s / 2), gfx::to_float(cx + s / 2), gfx::to_float(cy + s / 2));
    if (detail_buttons.pressed == k) canvas.draw_rect(square, gfx::Paint(0x4DAAAAAA));
    const std::shared_ptr<const gfx::Image> image = style_button_image(k);
    if (!image) continue;
    // The clamp keeps an animation that overshoots from spilling out of the alpha byte. Half
    // opacity rounds 127.5 to 128, giving 0x80FFFFFF.
    const double opacity =
        std::clamp(detail_buttons.opacities[static_cast<std::size_t>(k)]->presented[0], 0.0, 1.0);
    gfx::Paint paint(static_cast<gfx::Color>(std::lround(opacity * 255)) << 24 | 0xFFFFFF);
    if (dark_now) paint.tint = 0xFFFFFFFF;
    canvas.draw_image_rect(*image, std::nullopt, square, gfx::Sampling::linear_mipmap, &paint);
  }
}

// ---- Hover ----

gfx::Rect MainView::style_button_area(std::int32_t index) const {
  const double W = width_px / static_cast<double>(scale);
  const double cy = detail_top() + pane_offset(detail_stack) + 30 + 31 * index + 15;
  // The button's cell, 30 DIPs, holds the 16-DIP image at every scale it animates through.
  return gfx::Rect::ltrb(gfx::to_float(W - 46), gfx::to_float(cy - 16), gfx::to_float(W - 14), gfx::to_float(cy + 16));
}

// Finds the part of the window an animated property affects by comparing addresses: first the
// style buttons, then the looks of the note cells in the list. No value means the property belongs
// to neither.
std::optional<gfx::Rect> MainView::property_area(const anim::Property* property) {
  for (std::size_t k = 0; k < detail_buttons.opacities.size(); ++k) {
    if (detail_buttons.opacities[k].get() == property || detail_buttons.scales[k].get() == property)
      return style_button_area(static_cast<std::int32_t>(k));
  }
  for (const tamble::RowViewPtr& view : list.table().rows()) {
    const auto* cell = view ? dynamic_cast<const tamble::NoteCell*>(view->cell.get()) : nullptr;
    if (!cell) continue;
    const anim::Property* looks[] = {&cell->selection,    &cell->tag,           &cell->detail_right,
                                     &cell->thumb_shown,  &cell->star_contents, &cell->star_overlay};
    if (std::find(std::begin(looks), std::end(looks), property) != std::end(looks))
      return row_area(*view);
  }
  return std::nullopt;
}

// A negative x means the pointer is over nothing here, which clears both the button's hover and
// the find bar's.
void MainView::detail_hover(double x, double y) {
  const std::int32_t button = x < 0 ? -1 : style_button_at(x, y);
  const std::int32_t was = detail_buttons.hovered();
  if (button != was) {
    if (was >= 0) detail_buttons.set_hover(was, false);
    if (button >= 0) detail_buttons.set_hover(button, true);
    if (was >= 0) damage(style_button_area(was));
    if (button >= 0) damage(style_button_area(button));
    request_frame();
  }
  const std::int32_t part = x >= 0 && in_find_bar(x, y) ? find_hover_at(x) : 0;
  if (part != find_hover) {
    // Only the previous, next and close buttons (parts 3 to 5) show the hover.
    const FindBarLayout l = find_layout();
    // Both the part left and the part entered need repainting, so this runs over the old
    // find_hover and the new one before the member is overwritten.
    for (const std::int32_t shown : {find_hover, part}) {
      if (shown < 3 || shown > 5) continue;
      const double cx = shown == 3 ? l.previous_x : shown == 4 ? l.next_x : l.close_x;
      damage(gfx::Rect::ltrb(gfx::to_float(cx - 13), gfx::to_float(l.center_y - 13), gfx::to_float(cx + 13), gfx::to_float(l.center_y + 13)));
    }
    find_hover = part;
    request_frame();
  }
}

// ---- Tag suggestions ----

void MainView::update_tag_suggestions(bool may_open) {
  // Without editor focus or a tag at the caret nothing is found, and an open list closes. With
  // may_open false an open list is refreshed but a closed one stays closed.
  editor::Editor* ed = editor_has_focus() ? shown_editor() : nullptr;
  const std::optional<core::TagAt> tag = ed ? ed->tag_at_caret() : std::nullopt;
  std::vector<std::u16string> found;
  if (tag) {
    std::vector<std::u16string> names;
    names.reserve(tag_rows.size());
    for (const auto& [id, name] : tag_rows) names.push_back(to_utf16(name));
    found = core::tag_suggestions(tag->text, names, true, {});
  }
  if (found.empty() || (!may_open && tag_suggestions.empty())) {
    if (!tag_suggestions.empty()) {
      tag_suggestions.clear();
      request_redraw();
    }
    return;
  }
  if (tag_suggestions.empty()) {
    // The place is fixed once, at the tag's start when the list opens, so the box does not slide
    // along as more letters are typed. The editor is not null here: names are found only through
    // it.
    const editor::Rect r = ed->caret_rect(tag->start);
    double ox = 0, oy = 0;
    editor_origin(ox, oy);
    tag_anchor_x = r.x + ox;
    tag_anchor_y = r.y + oy + r.height + 2;
    tag_choice = 0;
  }
  tag_suggestions = std::move(found);
  // The choice keeps its row number as the list changes; if row 4 was chosen and three names
  // remain, it becomes row 2.
  tag_choice = std::clamp(tag_choice, 0, static_cast<std::int32_t>(tag_suggestions.size()) - 1);
  request_redraw();
}

void MainView::take_tag_suggestion(std::int32_t index) {
  if (index < 0 || index >= static_cast<std::int32_t>(tag_suggestions.size())) return;
  // A copy, because the list may change during the insertion.
  const std::u16string name = tag_suggestions[static_cast<std::size_t>(index)];
  if (editor::Editor* ed = focused_editor()) ed->insert_tag(name);
  // After the insertion: the tag at the caret would otherwise bring the list straight back.
  tag_suggestions.clear();
  request_redraw();
}

// True means the key is used up. Left and right close the list but return false, so the caret
// still moves.
bool MainView::tag_suggestion_key(std::int32_t key) {
  const auto count = static_cast<std::int32_t>(tag_suggestions.size());
  if (count == 0) return false;
  switch (key) {
    case vk::tab:
    case vk::enter:
      take_tag_suggestion(tag_choice);
      return true;
    case vk::escape:
      tag_suggestions.clear();
      request_redraw();
      return true;
    case vk::left:
    case vk::right:
      tag_suggestions.clear();
      request_redraw();
      return false;
    case vk::up:
      // Adding count - 1 steps back without going negative: with three rows, 0 becomes 2.
      tag_choice = (tag_choice + count - 1) % count;
      request_redraw();
      return true;
    case vk::down:
      tag_choice = (tag_choice + 1) % count;
      request_redraw();
      return true;
    default:
      return false;
  }
}

bool MainView::tag_suggestion_click(double x, double y) {
  const SuggestionBox box = suggestion_box(tag_suggestions, tag_anchor_x, tag_anchor_y);
  if (x < box.left || x >= box.left + box.width || y < box.top || y >= box.top + box.height)
    return false;
  const auto row = static_cast<std::int32_t>(std::trunc((y - box.top - 4) / kRow));
  // Truncation rounds towards zero, so a click in the 4 DIPs above the first row would otherwise
  // count as row 0. One in the padding below the last row gives an index past the end, which
  // take_tag_suggestion ignores; both clicks are still used up.
  if (y - box.top - 4 >= 0) take_tag_suggestion(row);
  request_redraw();
  return true;
}

void MainView::draw_tag_suggestions(gfx::Canvas& canvas, bool dark_now) {
  if (tag_suggestions.empty()) return;
  const SuggestionBox box = suggestion_box(tag_suggestions, tag_anchor_x, tag_anchor_y);
  const gfx::Rect panel =
      gfx::Rect::ltrb(gfx::to_float(box.left), gfx::to_float(box.top), gfx::to_float(box.left + box.width), gfx::to_float(box.top + box.height));
  const gfx::Rect shadow = gfx::Rect::ltrb(gfx::to_float(box.left), gfx::to_float(box.top + 2), gfx::to_float(box.left + box.width),
                                           gfx::to_float(box.top + box.height + 2));
  canvas.draw_round_rect(shadow, 6, 6, gfx::Paint(0x28000000));
  canvas.draw_round_rect(panel, 6, 6, gfx::Paint(dark_now ? 0xFF2C2C2E : 0xFFFFFFFF));
  canvas.draw_round_rect(panel, 6, 6, gfx::Paint::stroked(chrome_separator_color(dark_now), 1));
  // Must be the font suggestion_box measures with, or names could run past the panel.
  const gfx::Font font = chrome_font(13, false);
  const gfx::FontMetrics m = font.metrics();
  for (std::size_t i = 0; i < tag_suggestions.size(); ++i) {
    const double y = box.top + 4 + kRow * static_cast<double>(i);
    const bool chosen = static_cast<std::int32_t>(i) == tag_choice;
    if (chosen)
      canvas.draw_round_rect(
          gfx::Rect::ltrb(gfx::to_float(box.left + 4), gfx::to_float(y), gfx::to_float(box.left + box.width - 4), gfx::to_float(y + kRow)), 4, 4,
          gfx::Paint(chrome_accent_color(dark_now)));
    // Centres the text on the row's middle, 11 below its top, with ascent counted as negative: -12
    // and 3 put the baseline at 11 + 4.5 = 15.5.
    draw_chrome_text(canvas, font, u"#" + tag_suggestions[i], gfx::to_float(box.left + 12),
                     gfx::to_float(y + 11 - (m.ascent + m.descent) / 2),
                     chosen ? 0xFFFFFFFF : chrome_text_color(dark_now));
  }
}

// ---- Tags in the note ----

void MainView::show_tag(const std::u16string& tag) {
  const std::string name = to_utf8(tag);
  for (const auto& [id, row_name] : tag_rows) {
    // Compared byte for byte, so a tag that differs only in case is not this row.
    if (row_name != name) continue;
    select_sidebar(id, true);
    step_animations();
    return;
  }
  // A label typed but not saved yet: its row exists after the save's refresh.
  pending_tag = name;
  // The name is set before saving so that it is already in place when the refresh comes.
  save_all();
}

}  // namespace wren
