// Light or dark: the user's preference (setting `wren_theme`: "system", "light" or "dark";
// anything else, a missing value included, is light), else the desktop's colour scheme, with
// high contrast taking over. The desktop is asked at start-up and again whenever it reports a
// change, never polled. Listeners hear every re-theme.
//
// Everything here belongs to the user-interface thread (the one that runs the default GLib
// main context): no locks, and change signals arrive there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace wren {

// What the desktop says about its appearance.
struct SystemThemeState {
  bool dark = false;                   // the desktop prefers dark applications
  bool high_contrast = false;          // a high-contrast theme is on
  std::uint32_t window_color = 0xFFFFFF;  // 0xRRGGBB of window backgrounds; decides under high contrast
};

// Where the desktop's appearance comes from. The program uses desktop_system_theme(); tests
// install a fake.
class SystemTheme {
 public:
  virtual ~SystemTheme() = default;
  // The current state; quick enough for start-up and change signals, not for every frame.
  virtual SystemThemeState read() = 0;
  // Calls `changed` on the user-interface thread whenever the appearance may have changed,
  // until the object is destroyed. Called at most once.
  virtual void watch(std::function<void()> changed) = 0;
};

// The desktop settings portal (org.freedesktop.appearance color-scheme, 1 = dark, 2 = light)
// when a session bus and the portal answer with a preference, else GSettings
// org.gnome.desktop.interface color-scheme when it is not "default", else the toolkit probe
// below; high contrast from GSettings org.gnome.desktop.a11y.interface high-contrast. Whatever
// cannot be read counts as light and not high contrast.
std::unique_ptr<SystemTheme> desktop_system_theme();

// Where the desktop states no colour scheme (the portal says "no preference" or does not
// answer, and the desktop settings say "default"), desktop_system_theme asks `probe` whether
// the toolkit's theme is dark; the shell sets it. Without one, not dark.
void set_toolkit_dark_probe(std::function<bool()> probe);
// Whether a toolkit theme name (or "name:variant") names a dark theme: it ends in "-dark" or
// ":dark", in any case.
bool theme_name_is_dark(std::string_view name);

// Reads the desktop, tells the mode hook and starts following desktop changes (once).
void theme_init();
// Stops following desktop changes.
void theme_shutdown();

// 0 follow the system, 1 light, 2 dark.
int theme_preference();
// Stores 0, 1 or 2 (other values are ignored) and re-themes everything.
void set_theme_preference(int preference);

// Under high contrast: dark when the window colour's luminance is below 128. Otherwise the
// preference, and with preference 0 the desktop's colour scheme.
bool is_dark_theme();
bool is_high_contrast();

// Appends a non-empty listener; listeners run in registration order after every re-theme.
void add_theme_listener(std::function<void()> listener);

// The desktop's appearance may have changed: re-reads it and, when the result differs from
// the last re-theme (or none happened yet), re-themes everything. True when it did.
bool theme_on_system_change();

// The shell's switch for its toolkit's dark variant; called with whether toolkit-drawn parts
// should prefer dark (dark and not high contrast, whose own theme wins) at init and every
// re-theme.
void set_theme_mode_hook(std::function<void(bool prefer_dark)> hook);

namespace theme_testing {
// Tests only: forgets the preference cache, the listeners, the hook and the last re-theme,
// and takes `system` as the desktop (null: the real one at next use).
void reset(std::unique_ptr<SystemTheme> system);
}  // namespace theme_testing

}  // namespace wren
