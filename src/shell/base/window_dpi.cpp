/*
 * Works out a window's DPI, from an environment override or else the toolkit's scale factor, and
 * converts DIPs to toolkit sizes with it.
 */
#include "shell/base/window_dpi.hpp"

#include <gtk/gtk.h>

#include <cstdlib>
#include <cstring>

namespace wren {
namespace {

int scale_factor(NativeWindow window) {
  if (!window) return 1;
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  return scale > 0 ? scale : 1;
}

int forced_dpi() {
  static const int dpi = shell_internal::parse_forced_dpi(std::getenv("WREN_FORCE_DPI"));
  return dpi;
}

int round_half_away(double x) { return x < 0 ? static_cast<int>(x - 0.5) : static_cast<int>(x + 0.5); }

}  // namespace

namespace shell_internal {
int parse_forced_dpi(const char* text) {
  if (!text) return 0;
  const std::size_t length = std::strlen(text);
  if (length == 0 || length > 15) return 0;
  long value = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
    // Anything this large would be clamped to 960 below, so the loop ends early and `value` stays
    // small enough not to overflow.
    if (value > 100000) return 960;
  }
  if (value == 0) return 0;
  if (value < 48) return 48;
  if (value > 960) return 960;
  return static_cast<int>(value);
}
}  // namespace shell_internal

int window_dpi(NativeWindow window) {
  if (const int forced = forced_dpi()) return forced;
  return 96 * scale_factor(window);
}

int dips_to_pixels(NativeWindow window, double value) {
  const int dpi = window_dpi(window);
  const double scale = dpi > 0 ? dpi / 96.0 : 1.0;
  const int pixels = round_half_away(scale * value);
  const int factor = scale_factor(window);
  // The toolkit multiplies by the scale factor itself, so it is taken out here. At a forced 144
  // DPI and factor 2, 100 DIPs become 150 pixels and then 75.
  return factor == 1 ? pixels : round_half_away(static_cast<double>(pixels) / factor);
}

}  // namespace wren
