// The desktop's appearance through GIO: the settings portal on the session bus, else the
// GNOME desktop settings. Each schema is looked up before use, since g_settings_new aborts on
// a missing one. Signals are delivered on the main context of the thread that creates the
// object, the user-interface thread.
#include <gio/gio.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "foundation/theme.hpp"

namespace wren {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr int kPortalTimeoutMs = 1000;

std::function<bool()>& toolkit_dark_probe() {
  static std::function<bool()> probe;
  return probe;
}

// Whether the desktop runs a session bus: named in the environment, or the user bus's socket.
// Without either, GIO would start a private bus (autolaunch): a process spawned and waited for
// at every start, and a bus with no portal on it.
bool desktop_session_bus() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  gchar* socket = g_build_filename(runtime, "bus", nullptr);
  const bool present = g_file_test(socket, G_FILE_TEST_EXISTS);
  g_free(socket);
  return present;
}

// A GSettings object for `schema_id` when that schema is installed and has `key`, else null.
GSettings* settings_if_installed(const char* schema_id, const char* key) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return nullptr;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, schema_id, TRUE);
  if (!schema) return nullptr;
  GSettings* settings = nullptr;
  if (g_settings_schema_has_key(schema, key))
    settings = g_settings_new_full(schema, nullptr, nullptr);
  g_settings_schema_unref(schema);
  return settings;
}

class DesktopSystemTheme final : public SystemTheme {
 public:
  DesktopSystemTheme() {
    // No session bus (a bare CI machine) leaves bus_ null: the portal is skipped.
    if (desktop_session_bus()) bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    interface_ = settings_if_installed("org.gnome.desktop.interface", "color-scheme");
    a11y_ = settings_if_installed("org.gnome.desktop.a11y.interface", "high-contrast");
  }

  ~DesktopSystemTheme() override {
    if (bus_ && subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    for (GSettings* settings : {interface_, a11y_}) {
      if (!settings) continue;
      g_signal_handlers_disconnect_by_data(settings, this);
      g_object_unref(settings);
    }
    if (bus_) g_object_unref(bus_);
  }

  SystemThemeState read() override {
    SystemThemeState out;
    std::optional<bool> dark;
    if (std::optional<std::uint32_t> scheme = portal_color_scheme(); scheme && *scheme != 0)
      dark = *scheme == 1;
    if (!dark && interface_) dark = gsettings_scheme();
    if (!dark) dark = toolkit_dark_probe() && toolkit_dark_probe()();
    out.dark = *dark;
    out.high_contrast = a11y_ && g_settings_get_boolean(a11y_, "high-contrast");
    // The high-contrast theme turns inverse (white on black) when the desktop prefers dark.
    out.window_color = out.high_contrast && out.dark ? 0x000000 : 0xFFFFFF;
    return out;
  }

  void watch(std::function<void()> changed) override {
    changed_ = std::move(changed);
    if (bus_)
      subscription_ = g_dbus_connection_signal_subscribe(
          bus_, kPortalName, kPortalSettings, "SettingChanged", kPortalPath, kAppearance,
          G_DBUS_SIGNAL_FLAGS_NONE, &DesktopSystemTheme::on_portal_signal, this, nullptr);
    if (interface_)
      g_signal_connect(interface_, "changed::color-scheme",
                       G_CALLBACK(&DesktopSystemTheme::on_settings_changed), this);
    if (a11y_)
      g_signal_connect(a11y_, "changed::high-contrast",
                       G_CALLBACK(&DesktopSystemTheme::on_settings_changed), this);
  }

 private:
  // The portal's colour scheme (0 none, 1 dark, 2 light), or nothing when it does not answer.
  std::optional<std::uint32_t> portal_color_scheme() {
    if (!bus_) return std::nullopt;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, kPortalName, kPortalPath, kPortalSettings, "Read",
        g_variant_new("(ss)", kAppearance, "color-scheme"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, kPortalTimeoutMs, nullptr, nullptr);
    if (!reply) return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    // Read answers a variant inside the variant; unwrap however deep it goes.
    while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
      GVariant* inner = g_variant_get_variant(value);
      g_variant_unref(value);
      value = inner;
    }
    std::optional<std::uint32_t> out;
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32))
      out = g_variant_get_uint32(value);
    if (value) g_variant_unref(value);
    return out;
  }

  // Dark or light as the desktop settings prefer; nothing for "default".
  std::optional<bool> gsettings_scheme() {
    gchar* scheme = g_settings_get_string(interface_, "color-scheme");
    std::optional<bool> dark;
    if (scheme && std::strcmp(scheme, "prefer-dark") == 0) dark = true;
    if (scheme && std::strcmp(scheme, "prefer-light") == 0) dark = false;
    g_free(scheme);
    return dark;
  }

  static void on_portal_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar*, GVariant*, gpointer self) {
    static_cast<DesktopSystemTheme*>(self)->notify();
  }

  static void on_settings_changed(GSettings*, const gchar*, gpointer self) {
    static_cast<DesktopSystemTheme*>(self)->notify();
  }

  void notify() {
    if (changed_) changed_();
  }

  GDBusConnection* bus_ = nullptr;
  guint subscription_ = 0;
  GSettings* interface_ = nullptr;
  GSettings* a11y_ = nullptr;
  std::function<void()> changed_;
};

}  // namespace

std::unique_ptr<SystemTheme> desktop_system_theme() {
  return std::make_unique<DesktopSystemTheme>();
}

void set_toolkit_dark_probe(std::function<bool()> probe) {
  toolkit_dark_probe() = std::move(probe);
}

bool theme_name_is_dark(std::string_view name) {
  constexpr std::string_view kDark = "dark";
  if (name.size() <= kDark.size()) return false;
  const char before = name[name.size() - kDark.size() - 1];
  if (before != '-' && before != ':') return false;
  for (std::size_t i = 0; i < kDark.size(); ++i)
    if (g_ascii_tolower(name[name.size() - kDark.size() + i]) != kDark[i]) return false;
  return true;
}

}  // namespace wren
