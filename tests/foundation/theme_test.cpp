/*
 * Checks how the theme code decides between dark and light from the stored preference, the desktop
 * and high contrast, and whom it tells when that changes. The fixture hands it a fake desktop
 * through theme_testing::reset(); the state behind the fake belongs to the test, which edits it
 * and fires the stored callback itself. The last test instead runs the real desktop reader in a
 * child process and judges it by what it prints.
 */
#include "foundation/theme.hpp"

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/settings.hpp"
#include "support/data_folder.hpp"
#include "support/environment.hpp"
#include "support/temp_folder.hpp"

namespace wren {
namespace {


// What the fake desktop reports, kept by the test so that it can change it later.
struct FakeDesktop {
  SystemThemeState state;
  int reads = 0;
  int watches = 0;
  std::function<void()> changed;
};

// Owned by the theme code once handed over, but it only refers to the FakeDesktop, which must
// outlive it. State and counters therefore survive when one fake is replaced by another.
class FakeSystemTheme final : public SystemTheme {
 public:
  explicit FakeSystemTheme(FakeDesktop& desktop) : desktop_(desktop) {}
  SystemThemeState read() override {
    ++desktop_.reads;
    return desktop_.state;
  }
  // Only keeps the callback; a test plays the desktop's signal by calling desktop.changed().
  void watch(std::function<void()> changed) override {
    ++desktop_.watches;
    desktop_.changed = std::move(changed);
  }

 private:
  FakeDesktop& desktop_;
};

class Theme : public ::testing::Test {
 protected:
  void SetUp() override { theme_testing::reset(std::make_unique<FakeSystemTheme>(desktop)); }
  // Runs before the fixture's members are destroyed, so `desktop` is still alive while the fake is
  // being replaced.
  void TearDown() override { theme_testing::reset(nullptr); }

  wren::testing::ScopedDataFolder data;
  FakeDesktop desktop;
};

TEST_F(Theme, DecidesFromPreferenceDesktopAndHighContrast) {
  // Navy must count as dark and yellow as light, so comparing the window colour with plain black
  // or white would not be enough.
  constexpr std::uint32_t black = 0x000000, white = 0xFFFFFF, navy = 0x000080, yellow = 0xFFFF00;
  struct Case {
    const char* setting;  // nullptr: no wren_theme
    bool system_dark;
    bool high_contrast;
    std::uint32_t window;
    bool dark;
  } cases[] = {
      {nullptr, true, false, white, false},   // light by default, whatever the desktop says
      {"system", true, false, white, true},
      {"system", false, false, white, false},
      {"dark", false, false, white, true},
      {"light", true, false, white, false},
      {"Dark", true, false, white, false},    // unknown texts read as light
      {"light", false, true, black, true},    // high contrast decides by the window colour
      {"dark", true, true, white, false},
      {"system", false, true, navy, true},
      {"dark", true, true, yellow, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.setting ? c.setting : "(none)") + " system dark " +
                 std::to_string(c.system_dark) + " hc " + std::to_string(c.high_contrast));
    // Nothing removes the setting again, so the case without one has to stay first in the table.
    if (c.setting) set_setting_string("wren_theme", c.setting);
    // The preference is read once and then kept, so each case needs a reset after its setting is
    // stored. The desktop state may follow the reset because it is not needed until
    // is_dark_theme() asks.
    theme_testing::reset(std::make_unique<FakeSystemTheme>(desktop));
    desktop.state = {c.system_dark, c.high_contrast, c.window};
    EXPECT_EQ(is_dark_theme(), c.dark);
    EXPECT_EQ(is_high_contrast(), c.high_contrast);
  }
}

// With high contrast the theme itself may be dark, yet the toolkit is told false. Once high
// contrast is off and the preference is 0, the same dark outcome is passed on as true.
TEST_F(Theme, HighContrastDarkKeepsToolkitOutOfDarkVariant) {
  desktop.state = {false, true, 0x000000};
  std::vector<bool> modes;
  set_theme_mode_hook([&](bool prefer_dark) { modes.push_back(prefer_dark); });
  theme_init();
  EXPECT_TRUE(is_dark_theme());
  EXPECT_EQ(modes, std::vector<bool>{false});

  desktop.state = {true, false, 0xFFFFFF};
  set_theme_preference(0);
  EXPECT_EQ(modes, (std::vector<bool>{false, true}));
}

// The numbers stand for texts: 0 is "system", 1 is light and the default, 2 is "dark".
TEST_F(Theme, PreferenceIsCachedAndStoredAsText) {
  EXPECT_EQ(theme_preference(), 1);
  set_setting_string("wren_theme", "dark");
  EXPECT_EQ(theme_preference(), 1) << "read once, then kept";

  int heard = 0;
  add_theme_listener([&] { ++heard; });
  // The store already says "dark", but the kept value is still 1, so this counts as a change and
  // the listener hears it.
  set_theme_preference(2);
  EXPECT_EQ(setting_string("wren_theme", ""), "dark");
  EXPECT_TRUE(is_dark_theme());
  set_theme_preference(0);
  EXPECT_EQ(setting_string("wren_theme", ""), "system");
  // A value out of range is ignored: the preference stays 0, and the listener has been called only
  // for the two valid changes.
  set_theme_preference(7);
  EXPECT_EQ(theme_preference(), 0);
  EXPECT_EQ(heard, 2);
}

TEST_F(Theme, DesktopChangeRethemesOnlyWhenTheOutcomeChanges) {
  set_setting_string("wren_theme", "system");
  theme_init();
  theme_init();
  EXPECT_EQ(desktop.watches, 1) << "a second init follows the desktop once";
  ASSERT_TRUE(desktop.changed);

  std::vector<std::string> heard;
  // This listener adds another while the listeners are being called. The list has to bear growing
  // at that moment, and the newcomer is not called in the same round.
  add_theme_listener([&] {
    heard.push_back("first");
    add_theme_listener([&] { heard.push_back("late"); });
  });
  add_theme_listener([&] { heard.push_back("second"); });
  // An empty listener must be harmless when the others are called.
  add_theme_listener(nullptr);

  const int reads = desktop.reads;
  EXPECT_FALSE(theme_on_system_change());
  EXPECT_GT(desktop.reads, reads) << "a change signal reads the desktop again";
  EXPECT_TRUE(heard.empty());

  desktop.state.dark = true;
  desktop.changed();  // the signal path
  EXPECT_TRUE(is_dark_theme());
  EXPECT_EQ(heard, (std::vector<std::string>{"first", "second"}));
  // Nothing has changed since the signal was handled, so a second look reports no change.
  EXPECT_FALSE(theme_on_system_change());
}

// In a fresh process, so that no earlier test has already connected a bus or loaded the
// installed settings schemas: without either, the desktop reads as light and never signals.
// Reaching for a missing schema would abort the child.
TEST(DesktopSystemThemeDeathTest, WithoutSessionBusOrSettingsCountsAsLight) {
  // This style starts the test program anew for the child instead of merely forking, which is what
  // gives it untouched GLib state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Empty on purpose: it serves as both the data and the schema folder, so no schema can be found.
  // The "bare=1" in the expected output confirms that.
  wren::testing::TempFolder nothing;
  // A failed EXPECT inside the child would not reach the parent, so the child prints its findings
  // to stderr and the parent matches that line.
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
        ::unsetenv("DISPLAY");
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
        ::setenv("XDG_DATA_DIRS", nothing.path().c_str(), 1);
        ::setenv("GSETTINGS_SCHEMA_DIR", nothing.path().c_str(), 1);
        GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
        GSettingsSchema* schema =
            schemas ? g_settings_schema_source_lookup(schemas, "org.gnome.desktop.interface", TRUE)
                    : nullptr;
        const bool bare = !schema;
        if (schema) g_settings_schema_unref(schema);
        auto desktop = desktop_system_theme();
        int changes = 0;
        desktop->watch([&] { ++changes; });
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        const SystemThemeState state = desktop->read();
        std::fprintf(stderr, "bare=%d dark=%d high_contrast=%d window=%06X changes=%d\n", bare,
                     state.dark, state.high_contrast, state.window_color, changes);
        desktop.reset();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "bare=1 dark=0 high_contrast=0 window=FFFFFF changes=0");
}

}  // namespace
}  // namespace wren
