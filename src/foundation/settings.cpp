// Sections: 1 data folder, 2 the settings cache and its file, 3 getters and setters.
#include "foundation/settings.hpp"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "foundation/files.hpp"
#include "foundation/json.hpp"
#include "foundation/text.hpp"

namespace wren {
namespace {

// ---- 1 Data folder ----------------------------------------------------------------------

constexpr const char* kDevVariable = "WREN_DEV_DATA_DIR";
constexpr std::size_t kMaxSettingsBytes = 16 * 1024 * 1024;

// The variable's value when it is a usable path: 1 to PATH_MAX - 1 bytes of valid UTF-8 (the
// folder is handed out as UTF-16 and must name the same bytes when converted back).
std::string usable_variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return {};
  std::string text(value);
  if (text.empty() || text.size() >= PATH_MAX) return {};
  if (to_utf8(to_utf16(text)) != text) return {};
  return text;
}

std::string without_trailing_slashes(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

std::string dev_folder() { return without_trailing_slashes(usable_variable(kDevVariable)); }

// The data folder as a UTF-8 path, created when it is missing; empty when there is none.
std::string data_folder() {
  std::string folder = dev_folder();
  if (folder.empty()) {
    std::string xdg = usable_variable("XDG_DATA_HOME");
    std::string home = usable_variable("HOME");
    // Relative values do not count: the folder must not move with the working directory.
    if (!xdg.empty() && xdg.front() == '/')
      folder = without_trailing_slashes(xdg) + "/Wrenfolio";
    else if (!home.empty() && home.front() == '/')
      folder = without_trailing_slashes(home) + "/.local/share/Wrenfolio";
    else
      return {};
  }
  core::create_private_directories(folder);  // failures show when the folder is used
  return folder;
}

std::string settings_file() {
  std::string folder = data_folder();
  return folder.empty() ? std::string() : folder + "/settings.json";
}

// ---- 2 The settings cache and its file --------------------------------------------------

struct Store {
  std::mutex lock;           // guards everything below and the file
  bool loaded = false;       // the file has been read (or found unusable)
  wrenwin::JsonValue cache;  // an object: the settings by key
};

Store& store() {
  static Store* s = new Store;  // never destroyed: setters may run while statics go away
  return *s;
}

// Reads the file once; any trouble leaves the settings empty. Lock held.
void load_settings(Store& s) {
  if (s.loaded) return;
  s.loaded = true;
  s.cache = wrenwin::JsonValue();
  s.cache.type = wrenwin::JsonValue::object_type;
  std::string path = settings_file();
  if (path.empty()) return;
  core::Result<std::string> bytes = core::read_file(path, kMaxSettingsBytes);
  if (!bytes.ok()) return;
  wrenwin::JsonValue parsed;
  if (wrenwin::JsonValue::parse(bytes.value(), &parsed) &&
      parsed.type == wrenwin::JsonValue::object_type)
    s.cache = std::move(parsed);
}

// Rewrites the whole file with sorted keys. Lock held. On failure the file is as it was, no
// temporary file remains and the cache keeps the new value.
void save_settings(Store& s) {
  std::string path = settings_file();
  if (path.empty()) return;
  core::Result<void> written =
      core::write_file_atomic_via(path, path + ".tmp", s.cache.dump(/*sort_keys=*/true));
  if (!written.ok())
    std::fprintf(stderr, "settings: the settings were not saved: %s\n", written.error.c_str());
}

// Runs `read` on the stored value of `key` (or null) under the lock.
template <class Read>
auto with_setting(const char* key, Read read) {
  Store& s = store();
  std::lock_guard<std::mutex> guard(s.lock);
  load_settings(s);
  return read(key ? s.cache.find(key) : nullptr);
}

void store_setting(const char* key, wrenwin::JsonValue value) {
  if (!key) return;
  Store& s = store();
  std::lock_guard<std::mutex> guard(s.lock);
  load_settings(s);
  s.cache.set(key, std::move(value));
  save_settings(s);
}

}  // namespace

// ---- 1 Data folder ----------------------------------------------------------------------

std::u16string app_data_dir() { return to_utf16(data_folder()); }

std::u16string dev_data_dir() { return to_utf16(dev_folder()); }

std::u16string settings_path() { return to_utf16(settings_file()); }

// ---- 3 Getters and setters --------------------------------------------------------------

bool setting_bool(const char* key, bool fallback) {
  return with_setting(key, [&](const wrenwin::JsonValue* v) {
    return v && v->type == wrenwin::JsonValue::bool_type ? v->boolean : fallback;
  });
}

double setting_double(const char* key, double fallback) {
  return with_setting(key, [&](const wrenwin::JsonValue* v) {
    return v && v->type == wrenwin::JsonValue::number_type ? v->number : fallback;
  });
}

std::string setting_string(const char* key, const std::string& fallback) {
  return with_setting(key, [&](const wrenwin::JsonValue* v) {
    return v && v->type == wrenwin::JsonValue::string_type ? v->text : fallback;
  });
}

std::vector<std::string> setting_string_list(const char* key) {
  return with_setting(key, [](const wrenwin::JsonValue* v) {
    std::vector<std::string> out;
    if (!v || v->type != wrenwin::JsonValue::array_type) return out;
    for (const wrenwin::JsonValue& item : v->items)
      if (item.type == wrenwin::JsonValue::string_type) out.push_back(item.text);
    return out;
  });
}

void set_settings(const std::vector<std::pair<std::string, double>>& doubles,
                  const std::vector<std::pair<std::string, bool>>& bools) {
  if (doubles.empty() && bools.empty()) return;
  Store& s = store();
  std::lock_guard<std::mutex> guard(s.lock);
  load_settings(s);
  for (const auto& [key, value] : doubles) s.cache.set(key, wrenwin::JsonValue(value));
  for (const auto& [key, value] : bools) s.cache.set(key, wrenwin::JsonValue(value));
  save_settings(s);
}

void set_setting_bool(const char* key, bool value) {
  store_setting(key, wrenwin::JsonValue(value));
}

void set_setting_double(const char* key, double value) {
  store_setting(key, wrenwin::JsonValue(value));
}

void set_setting_string(const char* key, std::string value) {
  store_setting(key, wrenwin::JsonValue(std::move(value)));
}

void set_setting_string_list(const char* key, const std::vector<std::string>& values) {
  wrenwin::JsonValue list;
  list.type = wrenwin::JsonValue::array_type;
  list.items.reserve(values.size());
  for (const std::string& v : values) list.items.emplace_back(v);
  store_setting(key, std::move(list));
}

void settings_testing::forget_loaded_settings() {
  Store& s = store();
  std::lock_guard<std::mutex> guard(s.lock);
  s.loaded = false;
  s.cache = wrenwin::JsonValue();
}

}  // namespace wren
