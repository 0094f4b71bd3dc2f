/*
 * Runs desktop_system_theme() in three surroundings: a private session bus with a fake settings
 * portal, no bus address at all, and an unreachable bus with freshly compiled settings schemas. A
 * last table checks how toolkit theme names are read. The portal answers from its own thread,
 * while change callbacks reach a test when it turns the default main context. For that reason the
 * waits poll that context up to a deadline. The environment is always set up before the theme
 * object is created.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <chrono>
#include <filesystem>
#include <thread>

#include "foundation/theme.hpp"
#include "support/environment.hpp"
#include "support/temp_folder.hpp"

namespace {

using namespace std::chrono_literals;

constexpr const char* kPortalXml = R"(
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
  </interface>
</node>)";

// A settings portal on a private session bus, served from a thread of its own so that the
// synchronous calls of the code under test can be answered.
class FakePortal {
 public:
  // The bus has to be up before the thread starts, because serve() asks bus_ for its address.
  // Waiting for ready_ means that a constructed portal can be called and can emit signals at once.
  FakePortal() {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);  // sets DBUS_SESSION_BUS_ADDRESS for this process
    thread_ = std::thread([this] { serve(); });
    while (!ready_) std::this_thread::sleep_for(1ms);
  }
  // The order matters: quitting the loop lets serve() close its connection and free what it made,
  // the join waits for that, and only then is the bus taken down.
  ~FakePortal() {
    g_main_loop_quit(loop_);
    thread_.join();
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }

  // Changes the colour scheme and announces it.
  void set_color_scheme(std::uint32_t value) {
    // Stored before the signal goes out, so that a client that reads again on hearing it gets the
    // new value.
    scheme_ = value;
    g_dbus_connection_emit_signal(
        connection_, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
        "SettingChanged",
        g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                      g_variant_new_uint32(value)),
        nullptr);
    // The flush only hands the signal to the bus. The receiver still gets it later through its
    // main context, so callers have to wait for the effect.
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  }

 private:
  // Runs on the serving thread, while set_color_scheme() writes from the test's thread, hence the
  // atomic scheme_. The arguments are not looked at: a Read of whatever key gets the scheme, so 1
  // is answered as (<<uint32 1>>).
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GVariant*, GDBusMethodInvocation* invocation, gpointer self) {
    const auto scheme = static_cast<FakePortal*>(self)->scheme_.load();
    // The portal answers a variant inside the variant.
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(scheme))));
  }

  void serve() {
    GMainContext* context = g_main_context_new();
    // GDBus delivers the calls for a registered object to the context that is thread default at
    // registration. Without this push they would go to the default context, which nobody turns
    // while the test's thread is blocked in a synchronous read.
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    // A connection of its own instead of the shared session one, so that portal and client are two
    // separate peers on the bus.
    connection_ = g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(bus_),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kPortalXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakePortal::on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(connection_, "/org/freedesktop/portal/desktop",
                                      node->interfaces[0], &vtable, this, nullptr, nullptr);
    // The name is asked for after the object is registered, so a client that finds the name also
    // finds the object behind it.
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 0u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    // This store also publishes loop_ and connection_, which are plain pointers, to the thread
    // waiting in the constructor.
    ready_ = true;
    g_main_loop_run(loop_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    g_dbus_node_info_unref(node);
    g_main_loop_unref(loop_);
    // The pop must happen on the thread that did the push, so the clean-up belongs here and not in
    // the destructor.
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  GTestDBus* bus_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::atomic<std::uint32_t> scheme_{0};
  std::atomic<bool> ready_{false};
  std::thread thread_;
};

// The portal values as used here: 1 reads as dark, 2 as light, and 0 leaves the choice to the
// toolkit probe. The inner scope ends the theme object before the context is drained and the
// portal goes away.
TEST(DesktopSystemTheme, ReadsThePortalAndFollowsItsChangeSignal) {
  FakePortal portal;
  portal.set_color_scheme(1);
  std::atomic<int> changes{0};
  {
    auto desktop = wren::desktop_system_theme();
    desktop->watch([&] { ++changes; });
    EXPECT_TRUE(desktop->read().dark);

    portal.set_color_scheme(2);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (changes == 0 && std::chrono::steady_clock::now() < deadline)
      if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
    // At least one, not exactly one: the test does not care how often a single change is reported.
    EXPECT_GE(changes.load(), 1);
    EXPECT_FALSE(desktop->read().dark);

    // "No preference" leaves it to the toolkit's theme.
    portal.set_color_scheme(0);
    EXPECT_FALSE(desktop->read().dark);
    wren::set_toolkit_dark_probe([] { return true; });
    // A stale 2 would still read as light here. Dark therefore shows that read() saw the 0,
    // although the test has not turned the main loop since it was set.
    EXPECT_TRUE(desktop->read().dark);
    wren::set_toolkit_dark_probe(nullptr);
  }
  // A signal still queued here holds the session connection, and taking the bus down waits
  // 30 s for that connection to go.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

using wren::testing::ScopedEnvironment;

// Without a session bus in the environment nothing starts one: GIO's autolaunch would spawn
// dbus-launch, found on PATH, at every start of the program.
TEST(DesktopSystemTheme, StartsNoBusOfItsOwn) {
  wren::testing::TempFolder folder;
  const std::filesystem::path marker = folder / "launched";
  // The script uses shell builtins only, because PATH will hold nothing but this folder. If it is
  // ever run, the marker file appears.
  wren::testing::write_bytes(folder / "dbus-launch",
                             "#!/bin/sh\n: > '" + marker.string() + "'\nexit 1\n");
  // Without the execute bit the script could not be started, and the missing marker would prove
  // nothing.
  std::filesystem::permissions(folder / "dbus-launch", std::filesystem::perms::owner_all);
  ScopedEnvironment env;
  env.set("DBUS_SESSION_BUS_ADDRESS", nullptr);
  // GIO also looks for a socket named "bus" in this folder before it thinks of autolaunch, so it
  // is pointed at one that has none.
  env.set("XDG_RUNTIME_DIR", folder.path().c_str());
  // Autolaunch gives up early when no display is set. A value is needed for the attempt to be
  // possible at all.
  env.set("DISPLAY", ":99");
  env.set("PATH", folder.path().c_str());
  env.set("GSETTINGS_BACKEND", "memory");

  EXPECT_FALSE(wren::desktop_system_theme()->read().dark);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// Just the desktop settings keys that are read, with the desktop's defaults.
constexpr const char* kSchemas = R"(<schemalist>
  <enum id="org.gnome.desktop.GDesktopColorScheme">
    <value nick="default" value="0"/>
    <value nick="prefer-dark" value="1"/>
    <value nick="prefer-light" value="2"/>
  </enum>
  <schema id="org.gnome.desktop.interface" path="/org/gnome/desktop/interface/">
    <key name="color-scheme" enum="org.gnome.desktop.GDesktopColorScheme">
      <default>'default'</default>
    </key>
  </schema>
  <schema id="org.gnome.desktop.a11y.interface" path="/org/gnome/desktop/a11y/interface/">
    <key name="high-contrast" type="b"><default>false</default></key>
  </schema>
</schemalist>
)";

TEST(DesktopSystemTheme, WithoutPortalFollowsTheDesktopSettings) {
  wren::testing::TempFolder schemas;
  wren::testing::write_bytes(schemas / "wren-test.gschema.xml", kSchemas);
  // The compiler only picks up files ending in .gschema.xml and puts its result in the same
  // folder. This is an ASSERT because g_settings_new() aborts the process when a schema is
  // missing.
  ASSERT_EQ(std::system(("glib-compile-schemas " + schemas.path().string()).c_str()), 0);
  ScopedEnvironment env;
  // Connecting to this address fails, which rules the portal out and leaves the desktop settings
  // as the source.
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  env.set("DISPLAY", nullptr);
  // The memory backend is shared within the process, so writes through the test's own GSettings
  // objects reach those of the theme code, and the user's real settings stay untouched.
  env.set("GSETTINGS_BACKEND", "memory");
  env.set("GSETTINGS_SCHEMA_DIR", schemas.path().c_str());

  auto desktop = wren::desktop_system_theme();
  std::atomic<int> changes{0};
  desktop->watch([&] { ++changes; });
  EXPECT_FALSE(desktop->read().dark);

  // The signal may come at once or from the main loop.
  auto wait_for_change = [&](int before) {
    // `before` is taken ahead of the write, so a callback that already ran during the write ends
    // the loop at once.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (changes == before && std::chrono::steady_clock::now() < deadline)
      if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
    return changes > before;
  };
  // "default" states nothing: a dark toolkit theme decides, unless the desktop prefers light.
  wren::set_toolkit_dark_probe([] { return true; });
  EXPECT_TRUE(desktop->read().dark);
  GSettings* interface = g_settings_new("org.gnome.desktop.interface");
  int before = changes;
  g_settings_set_string(interface, "color-scheme", "prefer-light");
  EXPECT_TRUE(wait_for_change(before));
  // The toolkit probe still answers dark here, so a light result shows that the desktop's explicit
  // choice outranks it.
  EXPECT_FALSE(desktop->read().dark);
  // Taken out before the next step, so that the dark result there can only come from
  // "prefer-dark".
  wren::set_toolkit_dark_probe(nullptr);

  before = changes;
  g_settings_set_string(interface, "color-scheme", "prefer-dark");
  EXPECT_TRUE(wait_for_change(before));
  EXPECT_TRUE(desktop->read().dark);

  GSettings* a11y = g_settings_new("org.gnome.desktop.a11y.interface");
  before = changes;
  g_settings_set_boolean(a11y, "high-contrast", TRUE);
  EXPECT_TRUE(wait_for_change(before));
  const wren::SystemThemeState state = desktop->read();
  EXPECT_TRUE(state.high_contrast);
  // The colour scheme is still "prefer-dark" at this point, and the window colour expected with
  // high contrast is black.
  EXPECT_EQ(state.window_color, 0x000000u) << "the inverse high-contrast theme";
  g_object_unref(a11y);
  g_object_unref(interface);
}

// The word counts only as a suffix after ":" or "-", in either case: "Yaru-Dark" is dark, while
// "Darkness" and a bare "dark" are not.
TEST(ToolkitThemeNames, ADarkVariantOrADarkThemeNameIsDark) {
  const std::pair<const char*, bool> cases[] = {
      {"Adwaita:dark", true},  {"Adwaita-dark", true}, {"Yaru-Dark", true}, {"Adwaita", false},
      {"HighContrast", false}, {"Darkness", false},    {"dark", false},     {"", false},
      {"Adwaita:light", false}};
  for (const auto& [name, dark] : cases) EXPECT_EQ(wren::theme_name_is_dark(name), dark) << name;
}

}  // namespace
