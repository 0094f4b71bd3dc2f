// The theme decision, its caches and listeners. The desktop half lives in system_theme.cpp.
#include "foundation/theme.hpp"

#include <string>
#include <utility>
#include <vector>

#include "foundation/settings.hpp"

namespace wren {
namespace {

struct ThemeState {
  std::unique_ptr<SystemTheme> system;  // created at first use
  bool watching = false;                // system->watch() was called
  bool system_stale = true;             // the next question reads the desktop again
  SystemThemeState system_state;
  int preference = -1;                  // -1: not read from the settings yet
  std::vector<std::function<void()>> listeners;
  std::function<void(bool)> mode_hook;
  bool applied = false;                 // a re-theme or init happened
  // This and the next field mean something only once `applied` is set. theme_on_system_change
  // compares them with a fresh reading.
  bool applied_dark = false;
  bool applied_high_contrast = false;
};

// Built at the first call, so hooks and listeners can be registered before theme_init.
ThemeState& theme_state() {
  static ThemeState s;
  return s;
}

SystemTheme& system() {
  ThemeState& s = theme_state();
  if (!s.system) s.system = desktop_system_theme();
  return *s.system;
}

// The reference points into the shared state, so its contents change at the next read after
// system_stale is set.
const SystemThemeState& system_state() {
  ThemeState& s = theme_state();
  if (s.system_stale) {
    s.system_state = system().read();
    s.system_stale = false;
  }
  return s.system_state;
}

bool dark_toolkit_drawing() { return is_dark_theme() && !is_high_contrast(); }

void apply_mode() {
  if (theme_state().mode_hook) theme_state().mode_hook(dark_toolkit_drawing());
}

void retheme_all() {
  ThemeState& s = theme_state();
  // Recorded before the hook and the listeners run, so a change reported from inside one of them
  // is compared with the new look, not the old.
  s.applied = true;
  s.applied_dark = is_dark_theme();
  s.applied_high_contrast = is_high_contrast();
  apply_mode();
  // A copy, so that a listener may register others; they join at the next round.
  const std::vector<std::function<void()>> round = s.listeners;
  for (const auto& listener : round) listener();
}

}  // namespace

void theme_init() {
  ThemeState& s = theme_state();
  s.system_stale = true;
  apply_mode();
  s.applied = true;
  s.applied_dark = is_dark_theme();
  s.applied_high_contrast = is_high_contrast();
  // Listeners are not called at init. The flag keeps a repeated init from calling watch() twice on
  // the same object.
  if (!s.watching) {
    s.watching = true;
    system().watch([] { theme_on_system_change(); });
  }
}

void theme_shutdown() {
  ThemeState& s = theme_state();
  // Destroying the object is what ends the watch. Preference, listeners and hook survive, so a
  // later theme_init can create a new object and watch again.
  s.system.reset();
  s.watching = false;
  s.system_stale = true;
}

int theme_preference() {
  ThemeState& s = theme_state();
  // Read once and then cached: a value written to the settings by other means goes unnoticed until
  // the state is reset.
  if (s.preference < 0) {
    const std::string text = setting_string("wren_theme", "");
    s.preference = text == "dark" ? 2 : text == "system" ? 0 : 1;
  }
  return s.preference;
}

void set_theme_preference(int preference) {
  // Indexed by the preference number, so the order must match the numbers theme_preference
  // returns.
  static const char* const names[] = {"system", "light", "dark"};
  if (preference < 0 || preference > 2) return;
  ThemeState& s = theme_state();
  s.preference = preference;
  set_setting_string("wren_theme", names[preference]);
  // The desktop is read afresh, so a switch to 0 follows its present scheme. Listeners run even
  // when the preference is the same as before.
  s.system_stale = true;
  retheme_all();
}

bool is_dark_theme() {
  const SystemThemeState& sys = system_state();
  if (sys.high_contrast) {
    const std::uint32_t r = (sys.window_color >> 16) & 0xFF;
    const std::uint32_t g = (sys.window_color >> 8) & 0xFF;
    const std::uint32_t b = sys.window_color & 0xFF;
    // The weights add up to 1000, so the result stays within 0 to 255: 0x7F7F7F gives 127 and is
    // dark, 0x808080 gives 128 and is not.
    return (299 * r + 587 * g + 114 * b) / 1000 < 128;
  }
  switch (theme_preference()) {
    case 2: return true;
    case 0: return sys.dark;
    default: return false;
  }
}

bool is_high_contrast() { return system_state().high_contrast; }

void add_theme_listener(std::function<void()> listener) {
  if (listener) theme_state().listeners.push_back(std::move(listener));
}

bool theme_on_system_change() {
  ThemeState& s = theme_state();
  s.system_stale = true;
  const bool dark = is_dark_theme();
  const bool high_contrast = is_high_contrast();
  // Compares the final decision, not the desktop's state: with preference 1 and no high contrast,
  // a desktop turning dark changes nothing here.
  if (s.applied && dark == s.applied_dark && high_contrast == s.applied_high_contrast)
    return false;
  retheme_all();
  return true;
}

void set_theme_mode_hook(std::function<void(bool prefer_dark)> hook) {
  // A hook installed after theme_init is not called until the next re-theme.
  theme_state().mode_hook = std::move(hook);
}

namespace theme_testing {
void reset(std::unique_ptr<SystemTheme> system) {
  // Also clears `watching`, so the next theme_init calls watch() on the new object.
  theme_state() = ThemeState{};
  theme_state().system = std::move(system);
}
}  // namespace theme_testing

}  // namespace wren
