// The program's preferences and its data folder. All settings live in one small JSON object,
// `settings.json` in the data folder, read once per process on first use and rewritten whole
// (atomically) after every change. The data folder also holds the notes, the index and the
// logs, which other parts find through app_data_dir().
//
// - Data folder: $WREN_DEV_DATA_DIR without trailing slashes when set (development and tests),
//   else $XDG_DATA_HOME/Wrenfolio when XDG_DATA_HOME is absolute, else
//   $HOME/.local/share/Wrenfolio. Worked out from the environment on every call and created
//   (0700, parents included) each time. Empty when no variable is usable: then settings live
//   in memory only.
// - A getter returns its default when the key is missing or holds another type (a boolean
//   stored as a number reads as absent). Setters replace a value of any type.
// - A missing, unreadable, oversized (over 16 MiB) or malformed file starts the settings
//   empty; the file is left alone until the first change replaces it.
// - A failed save leaves `settings.json` as it was and no temporary file behind; it is
//   reported on standard error, since no caller could act on it.
// - Safe to call from any thread (one lock guards the cache and the file); the program calls
//   it from the user-interface thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace wren {

// The data folder (UTF-16, no trailing slash), or empty when there is none.
std::u16string app_data_dir();
// The developer override of the data folder, or empty.
std::u16string dev_data_dir();
// The data folder's "settings.json", or empty when there is no data folder.
std::u16string settings_path();

bool setting_bool(const char* key, bool fallback);
double setting_double(const char* key, double fallback);
std::string setting_string(const char* key, const std::string& fallback);
// The string elements of a stored array, in order, other elements skipped; empty when the key
// is missing or not an array.
std::vector<std::string> setting_string_list(const char* key);

// Each stores the value and saves the file at once.
void set_setting_bool(const char* key, bool value);
void set_setting_double(const char* key, double value);
void set_setting_string(const char* key, std::string value);
void set_setting_string_list(const char* key, const std::vector<std::string>& values);
// Stores several numbers and booleans and saves the file once; nothing when both are empty.
void set_settings(const std::vector<std::pair<std::string, double>>& doubles,
                  const std::vector<std::pair<std::string, bool>>& bools);

namespace settings_testing {
// Tests only: forgets the loaded settings so that the next access reads the file again, as a
// new process would.
void forget_loaded_settings();
}  // namespace settings_testing

}  // namespace wren
