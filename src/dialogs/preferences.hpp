// The Preferences: an ordinary sectioned form with one Close button. Every change is stored
// and takes effect at once; the form rebuilds its texts when the language changes, even the
// change made in the form itself.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dialogs/form_model.hpp"

namespace wren {

// Shows the Preferences over the window; nothing without a shell.
void preferences_show(int window);
// The form as the settings and the main window stand now, in the active language.
DialogSpec preferences_spec();
// The form's change handler for `key`, on behalf of the window the form stands over.
void apply_preference(DialogValues& values, const std::string& key, int window);
// Stores the language row and switches the program to it.
void apply_language_choice(DialogValues& values);
// "Use System Setting" and the twelve languages in their own names; `selected` is the stored
// language's item.
std::vector<std::u16string> language_choices(std::int32_t& selected);
// Opens the folder in the file manager; nothing for an empty path.
void reveal_in_explorer(const std::string& folder);

namespace preferences_testing {
// Replaces what opens a folder; empty restores.
void set_reveal(std::function<void(const std::string&)> reveal);
}  // namespace preferences_testing

}  // namespace wren
