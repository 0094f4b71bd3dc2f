/*
 * Builds the Preferences form from the stored settings and the live main window, and carries out
 * its changes row by row as they are reported. The form's change callback passes a key to
 * apply_preference, which tries the rows handled here first, then the MCP client rows, then
 * folders and styles. The spec builder doubles as the rebuild function, so a form whose texts are
 * renewed reads the current state again. A language switch made here can reach this same form
 * while it runs, and a flag stops it from starting another.
 */
#include "dialogs/preferences.hpp"

#include <array>
#include <utility>

#include "app/about_logs.hpp"
#include "app/app_core.hpp"
#include "app/core_hooks.hpp"
#include "app/services_hub.hpp"
#include "app/shell_ops.hpp"
#include "canvas/canvas_engine.hpp"
#include "dialogs/mcp_client_page.hpp"
#include "dialogs/text_style_editor.hpp"
#include "foundation/file_manager.hpp"
#include "foundation/localisation.hpp"
#include "foundation/settings.hpp"
#include "foundation/string_table.hpp"
#include "foundation/text.hpp"
#include "foundation/theme.hpp"
#include "foundation/version.hpp"
#include "mainview/main_view.hpp"

namespace wren {

namespace {

constexpr const char* kLanguageKey = "wren_ui_language";
constexpr const char* kSidebarEnabled = "WrenfolioSidebarEnabled";

// The Appearance items are Light, Dark, System; the stored preference counts system, light,
// dark.
constexpr std::array<int, 3> kPreferenceOfItem{1, 2, 0};
// The inverse of the array above, so the two must change together: item 0 (Light) is stored as 1,
// and kItemOfPreference[1] gives item 0 again.
constexpr std::array<int, 3> kItemOfPreference{2, 0, 1};

// Set while a switch made here re-texts the program, whose forms include this one.
bool switching_language = false;

std::function<void(const std::string&)>& reveal_override() {
  static std::function<void(const std::string&)> f;
  return f;
}

MainView* main_view() { return window_view(main_window()); }

// The boolean settings that a check box row stores as it is.
struct CheckSetting {
  const char* row;
  const char* setting;
  bool fallback;
};
// Reading and writing both go through this table, so a plain check box needs an entry here and a
// check_row call with the same key. The fallback is what the box shows while the setting is
// absent.
constexpr std::array<CheckSetting, 6> kCheckSettings{{
    {"links_bg", "pref_open_link_in_bg", false},
    {"find_case", "WrenfolioFindCaseSensitive", false},
    {"find_word", "WrenfolioFindWholeWord", false},
    {"find_regex", "WrenfolioFindRegularExpression", false},
    {"diagnostics", "QJVSendDiagnosticLogs", true},
    {"external_control", "WrenfolioAllowExternalControl", false},
}};

bool stored_check(const char* row) {
  // The string_view makes this compare characters; two const char pointers would compare
  // addresses.
  for (const CheckSetting& c : kCheckSettings)
    if (std::string_view(c.row) == row) return setting_bool(c.setting, c.fallback);
  return false;
}

DialogField check_row(const char* key, const char16_t* caption) {
  return DialogField::check(key, wtr(caption), stored_check(key));
}

// The view offers toggles, not setters, so each box is compared with the live state first and a
// toggle runs only when they differ. Afterwards the boxes are written back from the view, so a
// toggle that had no effect doesn't leave a wrong tick.
void apply_sidebar(DialogValues& values, const std::string& key) {
  MainView* view = main_view();
  if (!view) return;
  const bool wanted = values.checked(key);
  if (key == "sidebar_show" && wanted != view->split.enabled) view->toggle_sidebar();
  // The extended state follows the sidebar's width, which is still moving: the box shows where
  // it goes.
  bool extended = view->split.extended;
  if (key == "sidebar_ext" && wanted != extended) {
    view->toggle_extended_sidebar();
    // While the width is still moving the view reports the old state, so the wanted one is shown.
    // Without an animation the value read before the toggle stays.
    if (view->split.animating) extended = wanted;
  }
  values.set_checked("sidebar_show", view->split.enabled);
  values.set_checked("sidebar_ext", extended);
  values.set_enabled("sidebar_ext", view->split.enabled);
}

void reveal_app_folder(const std::string& key) {
  if (key == "reveal_data") reveal_in_explorer(to_utf8(app_data_dir()));
  if (key == "reveal_logs" || key == "reveal_logs_2") reveal_in_explorer(to_utf8(logs_folder()));
}

}  // namespace

// Item 0 stands for the system setting, stored as an empty code, so a language's item is its index
// in the language tables plus one.
std::vector<std::u16string> language_choices(std::int32_t& selected) {
  std::vector<std::u16string> items{wtr(u"Use System Setting")};
  for (const char16_t* name : strings::language_names) items.emplace_back(name);
  const std::string stored = setting_string(kLanguageKey, "");
  selected = stored.empty() ? 0 : language_index(stored) + 1;
  return items;
}

// Stores the choice first, then switches the active language, and re-texts the program only if
// that language really changed.
void apply_language_choice(DialogValues& values) {
  // Re-texting updates open forms, which may report their language row as changed; without this
  // check that would start a switch inside a switch.
  if (switching_language) return;
  const std::int32_t item = values.selected_index("language");
  // Item 3 reads language_codes[2]; item 0, no selection or an index past the table gives the
  // empty code.
  const std::string code =
      item > 0 && static_cast<std::size_t>(item) <= strings::language_codes.size()
          ? strings::language_codes[item - 1]
          : "";
  if (code == setting_string(kLanguageKey, "")) return;
  set_setting_string(kLanguageKey, code);
  const std::string before = active_language();
  set_ui_language(normalize_language_code(code));
  // Picking by name the language the system setting already yields is stored, but nothing on
  // screen needs new text.
  if (active_language() == before) return;
  // The destructor clears the flag even if the update throws; a flag left set would make later
  // language choices do nothing.
  struct Guard {
    Guard() { switching_language = true; }
    ~Guard() { switching_language = false; }
  } guard;
  app_language_changed();
}

void reveal_in_explorer(const std::string& folder) {
  if (folder.empty()) return;
  if (reveal_override())
    reveal_override()(folder);
  else
    show_in_file_manager(folder, false, nullptr);
}

// Also runs as the form's rebuild function, so it must only read state. The keys given here are
// the ones apply_preference compares, and a new row needs a branch there.
DialogSpec preferences_spec() {
  DialogSpec spec;
  spec.title = wtr(u"Preferences");
  spec.close_only = true;
  auto& rows = spec.fields;
  auto heading = [&](const char16_t* text) { rows.push_back(DialogField::heading(wtr(text))); };
  auto note = [&](const char16_t* text) { rows.push_back(DialogField::note(wtr(text))); };
  auto button = [&](const char* key, const char16_t* caption) {
    rows.push_back(DialogField::button(key, u"", wtr(caption)));
  };

  rows.push_back(DialogField::section("general", wtr(u"General")));
  heading(u"Appearance");
  const int preference = theme_preference();
  // A stored preference outside 0..2 counts as 0 and so shows Use System Setting, item 2.
  rows.push_back(DialogField::choice(
      "appearance", wtr(u"Appearance:"), {wtr(u"Light"), wtr(u"Dark"), wtr(u"Use System Setting")},
      kItemOfPreference[preference >= 0 && preference <= 2 ? preference : 0]));
  heading(u"Language");
  std::int32_t language = 0;
  // Fills `language` with the selected item as well, so it has to run before the row is built.
  std::vector<std::u16string> languages = language_choices(language);
  rows.push_back(
      DialogField::choice("language", wtr(u"Language:"), std::move(languages), language));
  note(
      u"Menus, windows and open dialogs switch to the new language at once. Your notes are not "
      u"translated.");
  heading(u"Links");
  rows.push_back(check_row("links_bg", u"Open links in the background"));
  note(
      u"The browser opens the link and Wrenfolio comes back to the front (the desktop always "
      u"shows the browser first).");
  heading(u"Graphics");
  rows.push_back(
      DialogField::choice("engine", wtr(u"Graphics engine:"),
                          {wtr(u"Automatic"), wtr(u"Graphics card (GPU)"), wtr(u"Software (CPU)")},
                          wrenwin::canvas_engine_pref()));
  note(
      u"Automatic draws with the graphics card and switches to the CPU when the graphics card "
      u"is not available. The change applies to windows opened from now on and at the next "
      u"launch.");

  rows.push_back(DialogField::section("editor", wtr(u"Editor")));
  heading(u"Find in note");
  rows.push_back(check_row("find_case", u"Case sensitive"));
  rows.push_back(check_row("find_word", u"Whole words"));
  rows.push_back(check_row("find_regex", u"Regular expression"));
  note(
      u"The options of the find bar (Ctrl+F in a note); the bar's menu changes the same "
      u"settings.");

  rows.push_back(DialogField::section("styles", wtr(u"Styles")));
  add_styles_section(spec);

  rows.push_back(DialogField::section("sidebar", wtr(u"Sidebar")));
  heading(u"Sidebar");
  const MainView* view = main_view();
  // With a main window the boxes show its live state. Without one the first falls back to the
  // stored setting and the extended box is ticked.
  const bool shown = view ? view->split.enabled : setting_bool(kSidebarEnabled, true);
  rows.push_back(DialogField::check("sidebar_show", wtr(u"Show the sidebar"), shown));
  DialogField extended =
      DialogField::check("sidebar_ext", wtr(u"Extended sidebar (icons and names)"),
                         view ? view->split.extended : true);
  extended.enabled = shown;
  rows.push_back(std::move(extended));
  note(u"The same as the View menu: the main window animates the change.");
  heading(u"Panes");
  button("reset_panes", u"Reset Pane Widths");
  note(u"Sidebar and note list go back to their default widths at the next launch.");

  rows.push_back(DialogField::section("support", wtr(u"Support")));
  rows.push_back(DialogField::heading(u"Wrenfolio"));
  rows.push_back(DialogField::note(
      to_utf16(std::string("Version ") + kVersionText + " (" + kBuildNumber + ")")));
  heading(u"Feedback");
  button("send_feedback", u"Send Feedback…");
  rows.push_back(check_row("diagnostics", u"Send diagnostic logs with error and crash reports"));
  heading(u"Logs");
  button("reveal_logs", u"Reveal Logs in the File Manager");

  rows.push_back(DialogField::section("advanced", wtr(u"Advanced")));
  heading(u"External control");
  rows.push_back(check_row("external_control", u"Allow external control (MCP)"));
  note(
      u"Scripts and MCP clients reach Wrenfolio through “wrenfolio --mcp-stdio”. When this is "
      u"off they can still read notes; every change is refused.");
  add_mcp_client_fields(spec);
  heading(u"Folders");
  button("reveal_data", u"Reveal Data Folder in the File Manager");
  // Does the same as reveal_logs, under a key of its own because rows are looked up by key.
  button("reveal_logs_2", u"Reveal Logs in the File Manager");
  return spec;
}

void preferences_show(int window) {
  ShellOps* ops = shell();
  if (!ops) return;
  DialogSpec spec = preferences_spec();
  // `window` is captured by value because the callback runs after this function has returned.
  spec.on_change = [window](DialogValues& values, const std::string& key) {
    apply_preference(values, key, window);
  };
  spec.rebuild = preferences_spec;
  // A rebuilt form carries client 0's hint; the chosen client keeps its own.
  spec.on_retexted = [](DialogValues& values) { mcp_client_field_changed(values, "mcp_client"); };
  ops->show_form(window, spec, {});
}

// Each branch returns once its key is handled, so a key has one owner. A key that none of them
// claims reaches both calls at the end, which pick out their own.
void apply_preference(DialogValues& values, const std::string& key, int window) {
  if (key == "appearance") {
    const std::int32_t item = values.selected_index(key);
    // An index outside 0..2 is taken as item 2, which stores preference 0, the system setting.
    set_theme_preference(kPreferenceOfItem[item >= 0 && item <= 2 ? item : 2]);
    refresh_style_rows(values);  // default colours follow the theme
    return;
  }
  if (key == "language") {
    apply_language_choice(values);
    return;
  }
  for (const CheckSetting& c : kCheckSettings) {
    if (key == c.row) {
      set_setting_bool(c.setting, values.checked(key));
      return;
    }
  }
  if (key == "engine") {
    const std::int32_t item = values.selected_index(key);
    // Clamps to 0..2, so a row without a selection, with a negative index, stores 0, Automatic.
    wrenwin::set_canvas_engine_pref(item < 0 ? 0 : item > 2 ? 2 : item);
    return;
  }
  if (key == "sidebar_show" || key == "sidebar_ext") {
    apply_sidebar(values, key);
    return;
  }
  if (key == "reset_panes") {
    // Only the stored widths are set to 0 here; the open window isn't touched, which is why the
    // note beside the button speaks of the next launch.
    set_settings({{"WrenfolioSidebarWidth", 0},
                  {"WrenfolioFullscreenSidebarWidth", 0},
                  {"WrenfolioSidebarExtendedWidth", 0},
                  {"WrenfolioListWidth", 0},
                  {"WrenfolioMessageViewWidth", 0}},
                 {});
    return;
  }
  if (key == "send_feedback") {
    open_feedback(shell() ? shell()->hwnd(window) : nullptr);
    return;
  }
  // Must follow the sidebar and check box branches only in the sense that their keys don't start
  // with "mcp_"; a new key here with that prefix has to be tested above this line or it is
  // swallowed.
  if (mcp_client_field_changed(values, key)) return;
  reveal_app_folder(key);
  apply_style_change(values, key);
}

namespace preferences_testing {
// An empty function restores the real file manager, since reveal_in_explorer tests the override
// before calling it.
void set_reveal(std::function<void(const std::string&)> reveal) {
  reveal_override() = std::move(reveal);
}
}  // namespace preferences_testing

}  // namespace wren
