// The shell's record of one top-level window: the toolkit's widgets of its layout, its
// drawing surface and the state of its renders, ticks and menus.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/native_window.hpp"
#include "canvas/canvas.hpp"
#include "canvas/vsync_pump.hpp"
#include "gfx/types.hpp"

namespace wrenwin::gpu {
class SwapChain;
}

namespace wrenshell {

using wren::NativeWindow;

struct MenuBinding {
  GtkWidget* item = nullptr;
  int command = 0;
  std::u16string tooltip;
};

struct XamlWindow {
  XamlWindow() = default;
  // Pump first (joins its thread), then the timer, the canvas and the layout's reference.
  ~XamlWindow();
  XamlWindow(const XamlWindow&) = delete;
  XamlWindow& operator=(const XamlWindow&) = delete;

  // The frame's size in pixels and the scale; false while the canvas has no area.
  bool canvas_size(int* width, int* height, float* scale) const;
  // Replaces a graphics-card canvas that could not recover by a software one; true when it did.
  bool fall_back_to_cpu_canvas();
  // Shows the core's text over the canvas, or hides it when there is none.
  void sync_canvas_message();

  int id = 0;
  GtkWindow* window = nullptr;
  NativeWindow hwnd = nullptr;  // the same window, as the code below the shell holds it
  GtkWidget* root = nullptr;    // the layout's root
  GtkWidget* title_bar_root = nullptr;
  GtkWidget* menu_bar = nullptr;
  GtkWidget* app_icon = nullptr;
  int icon_px = 0;
  bool icons_set = false;  // its title bar's and window manager's icons, after its first frame
  GtkWidget* window_title = nullptr;
  GtkWidget* canvas_host = nullptr;
  GtkWidget* swap_chain_panel = nullptr;  // "Canvas": its allocation is the frame's size
  GtkWidget* canvas_message = nullptr;
  // The bar under the notes that tells of notes not saved (show_bar), made when first shown.
  GtkWidget* bar = nullptr;
  GtkWidget* bar_label = nullptr;
  GtkWidget* bar_button = nullptr;
  std::function<void()> bar_action;
  GtkWidget* cpu_image = nullptr;  // shows the software canvas's frames
  cairo_surface_t* cpu_bitmap = nullptr;  // the last software frame, reused while its size holds
  wrenwin::gpu::SwapChain* swap_chain = nullptr;  // what the graphics-card canvas attached
  float scale = 1.0f;              // of the last render
  std::vector<MenuBinding> menu_items;
  GtkWidget* recent_menu = nullptr;
  std::vector<std::u16string> recent_paths;
  int recent_count = 0;
  std::unique_ptr<wrenwin::CanvasD3D12> canvas;
  bool canvas_tried = false;
  bool render_queued = false;
  // The next render repaints the whole window, not only what its view named as changed.
  bool render_whole = true;
  // The pixels the frame being presented changed; all of them when none.
  std::vector<wren::gfx::Rect> present_area;
  bool closing = false;
  int cursor_kind = -1;
  guint tick_timer = 0;  // GLib source of the frame ticks without a pump
  guint tick_period = 0;  // its milliseconds
  std::unique_ptr<wrenwin::VsyncPump> vsync_pump;
  // The minimum size last pushed to the toolkit, in its logical pixels.
  int min_width = 0;
  int min_height = 0;
  // The toplevel's top-left corner on the screen, from its last configure event: asking the
  // X server for it on every key would cost a round trip each.
  bool origin_known = false;
  int origin_x = 0;
  int origin_y = 0;
};

}  // namespace wrenshell
