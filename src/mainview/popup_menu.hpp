// Popup menus over a window: a tree of items shown as a toolkit menu at a screen point, tracked
// until it closes. The menu never runs a command: the caller acts on the id that comes back.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/native_window.hpp"

struct _cairo_surface;
struct _GtkWidget;

namespace wren {

// An entry of a popup menu.
struct MenuItem {
  std::u16string title;      // shown as given: already translated, "&" and "_" literal
  std::int32_t id = 0;       // returned when chosen; 0 shows the item greyed
  bool enabled = true;
  bool checked = false;
  bool separator = false;    // every other field is then ignored
  std::uint32_t swatch = 0;  // 0xAARRGGBB, alpha ignored; 0 for none (black is 0xFF000000)
  std::u16string shortcut;   // display only
  std::vector<MenuItem> children;  // non-empty: a submenu; its id, check and swatch unused
};
using PopupItem = MenuItem;

// Shows `items` at the screen point (`x`, `y`), in device pixels, over `owner` and returns the
// chosen id, or 0 when the menu was dismissed or could not be shown (no owner among them).
std::int32_t popup_menu(NativeWindow owner, const std::vector<MenuItem>& items, std::int32_t x,
                        std::int32_t y);

// The side of a swatch in device pixels at `dpi`: 14 at 96, rounded to the nearest.
int swatch_size(int dpi);
// The premultiplied ARGB pixels, row by row, of a round swatch of `colour` `n` pixels across: an
// anti-aliased disc with a faint dark ring at its edge, transparent elsewhere.
std::vector<std::uint32_t> swatch_pixels(std::uint32_t colour, int n);
// The same swatch as an image surface with the device scale `scale`; null when it cannot be made.
_cairo_surface* make_swatch_bitmap(std::uint32_t colour, int n, int scale);

namespace mainview_testing {
// While set, `popup_menu` shows nothing: it hands the items and the point to `chooser` and returns
// its answer. An empty function restores the real menu.
void script_popup(
    std::function<std::int32_t(const std::vector<MenuItem>&, std::int32_t x, std::int32_t y)>
        chooser);
// The menu `popup_menu` would show, not yet shown; the caller destroys it.
_GtkWidget* build_popup(const std::vector<MenuItem>& items, int swatch_side, int scale);
}  // namespace mainview_testing

}  // namespace wren
