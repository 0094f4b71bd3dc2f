// The Preferences form on a private data folder with a fake shell and a desktop the test
// switches: what the form shows, and what each change stores and switches.
#include "dialogs/preferences.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_core.hpp"
#include "app/core_hooks.hpp"
#include "app/shell_ops.hpp"
#include "canvas/canvas_engine.hpp"
#include "dialogs/form_model.hpp"
#include "foundation/localisation.hpp"
#include "foundation/settings.hpp"
#include "foundation/text.hpp"
#include "foundation/theme.hpp"
#include "mainview/main_view.hpp"
#include "support/data_folder.hpp"
#include "support/environment.hpp"
#include "support/fake_shell.hpp"
#include "support/notes_fixture.hpp"

namespace {

using namespace wren;
using wren::testing::FakeShellOps;

// Reads the settings file again, as a new process would.
void reload() { settings_testing::forget_loaded_settings(); }

// Runs each test on the app core with a fake shell and plays the user on a plain copy of the
// form's fields: a helper puts the new state into the copy, then passes the key to
// apply_preference, which stores the change and refreshes the rows that depend on it.
class Preferences : public wren::testing::NotesServiceTest {
 protected:
  void SetUp() override {
    NotesServiceTest::SetUp();
    app_init(&fake);
  }
  // Undoes SetUp in reverse. The language goes back to English because tests here switch it, and
  // others compare English captions.
  void TearDown() override {
    app_shutdown();
    set_ui_language("en");
    NotesServiceTest::TearDown();
  }
  // The form as shown, with its change handler bound to window 1.
  DialogValues open() {
    // The fields are built from the settings at this moment. A change made elsewhere later does
    // not reach this copy until a preference applied to it refreshes the rows, or a test opens the
    // form again.
    DialogValues values;
    values.fields = preferences_spec().fields;
    return values;
  }
  // Window 1 exists only in the tests that create it. Without it the sidebar rows have nothing to
  // act on, while the other rows still store their settings.
  void change(DialogValues& values, const std::string& key) { apply_preference(values, key, 1); }
  // The row is set first because apply_preference gets only the key and reads the new choice from
  // the values. The key must exist, since the result of find is not checked, and the item is
  // passed on unclamped, which the engine test uses.
  void choose(DialogValues& values, const std::string& key, int item) {
    values.find(key)->selected = item;
    change(values, key);
  }
  void check(DialogValues& values, const std::string& key, bool on) {
    values.set_checked(key, on);
    change(values, key);
  }
  FakeShellOps fake;
};

TEST_F(Preferences, TheFormReadsTheSettingsIntoItsSections) {
  // Preference numbers and row items are different scales: preference 2 is expected as item 1 of
  // the appearance row, the item stored as "dark".
  set_theme_preference(2);
  set_setting_string("wren_ui_language", "de");
  set_setting_bool("pref_open_link_in_bg", true);
  set_setting_bool("WrenfolioFindWholeWord", true);
  set_setting_bool("WrenfolioSidebarEnabled", false);
  wrenwin::set_canvas_engine_pref(2);
  reload();
  // German stays stored while English is active, so the captions can be compared in English and
  // the language row must still show item 2, taken from the setting.
  set_ui_language("en");

  const DialogSpec spec = preferences_spec();
  EXPECT_EQ(spec.title, u"Preferences");
  EXPECT_TRUE(spec.close_only);
  EXPECT_TRUE(spec.ok_text.empty());
  EXPECT_TRUE(spec.start_section.empty());
  std::vector<std::string> sections;
  for (const DialogField& f : spec.fields)
    if (f.kind == 11) sections.push_back(f.key);
  // The order matters beyond looks: the tests on a display choose a page by its index, such as 2
  // for styles and 5 for advanced.
  EXPECT_EQ(sections, (std::vector<std::string>{"general", "editor", "styles", "sidebar", "support",
                                                "advanced"}));

  DialogValues values;
  values.fields = spec.fields;
  struct Row {
    const char* key;
    int kind;
    int selected;  // drop-downs
    bool checked;  // check boxes
  };
  // Rows set above must show those values; the rest show what the form gives when this test stores
  // nothing, such as diagnostics on. The extended sidebar box keeps its tick although the sidebar
  // is off; it is only disabled, as checked below. For kinds other than 5 and 6 just the presence
  // and the kind count.
  const Row rows[] = {
      {"appearance", 5, 1, false},     {"language", 5, 2, false},
      {"links_bg", 6, 0, true},        {"engine", 5, 2, false},
      {"find_case", 6, 0, false},      {"find_word", 6, 0, true},
      {"find_regex", 6, 0, false},     {"sidebar_show", 6, 0, false},
      {"sidebar_ext", 6, 0, true},     {"reset_panes", 12, 0, false},
      {"send_feedback", 12, 0, false}, {"diagnostics", 6, 0, true},
      {"reveal_logs", 12, 0, false},   {"external_control", 6, 0, false},
      {"mcp_client", 5, 0, false},     {"reveal_data", 12, 0, false},
      {"reveal_logs_2", 12, 0, false}, {"line_spacing", 10, 0, false},
  };
  for (const Row& r : rows) {
    const DialogField* f = values.find(r.key);
    ASSERT_NE(f, nullptr) << r.key;
    EXPECT_EQ(f->kind, r.kind) << r.key;
    if (r.kind == 5) {
      EXPECT_EQ(f->selected, r.selected) << r.key;
    }
    if (r.kind == 6) {
      EXPECT_EQ(f->checked, r.checked) << r.key;
    }
  }
  // Without a main window the sidebar rows come from the setting; the extended box follows.
  EXPECT_FALSE(values.find("sidebar_ext")->enabled);
  // The language items: "Use System Setting", then the twelve in their own names.
  const DialogField* language = values.find("language");
  // Stops the test on a wrong count, because the lines below index up to item 12.
  ASSERT_EQ(language->choices.size(), 13u);
  EXPECT_EQ(language->choices[0], u"Use System Setting");
  EXPECT_EQ(language->choices[2], u"Deutsch");
  EXPECT_EQ(language->choices[12], u"繁體中文");
  // The MCP rows sit between external control and the folders.
  std::vector<std::string> order;
  for (const DialogField& f : spec.fields)
    if (!f.key.empty()) order.push_back(f.key);
  // A missing key gives end(), which fails a comparison when it stands on the left. The two keys
  // on the right were already found by the table of rows above.
  const auto at = [&](const char* key) { return std::find(order.begin(), order.end(), key); };
  EXPECT_LT(at("external_control"), at("mcp_client"));
  EXPECT_LT(at("mcp_where"), at("reveal_data"));
  EXPECT_EQ(order.back(), "reveal_logs_2");
}

TEST_F(Preferences, ShowHandsTheFormToTheShellBoundToTheWindow) {
  preferences_show(3);
  ASSERT_EQ(fake.forms.size(), 1u);
  EXPECT_EQ(fake.forms[0].window, 3);
  EXPECT_EQ(fake.forms[0].caption, u"Preferences");
  app_internal::set_shell(nullptr);
  preferences_show(3);  // no shell: nothing
  app_internal::set_shell(&fake);
  EXPECT_EQ(fake.forms.size(), 1u);
}

TEST_F(Preferences, AppearanceStoresTheThemeAndTheDefaultColoursFollow) {
  DialogValues values = open();
  struct Step {
    int item;
    const char* stored;
    bool dark;
  };
  // Dark comes first so that each step changes something. The last step expects light because the
  // desktop is not dark until the test makes it so.
  for (const Step& s : {Step{1, "dark", true}, Step{0, "light", false}, Step{2, "system", false}}) {
    choose(values, "appearance", s.item);
    reload();
    EXPECT_EQ(setting_string("wren_theme", ""), s.stored);
    EXPECT_EQ(is_dark_theme(), s.dark);
    // No colour of their own is stored for the code styles, so their rows show the theme's
    // default, recomputed in the same open values by the appearance change.
    const std::uint32_t expected = s.dark ? 0xFFFFFF : 0x404040;
    EXPECT_EQ(values.color("st.codeBlock.color"), expected) << s.stored;
    EXPECT_EQ(values.color("st.inlineCode.color"), expected) << s.stored;
  }
  // Following the system: a dark desktop gives the dark default once the rows refresh.
  set_desktop_dark(true);
  // Item 2 is already chosen; applying it again is what recomputes the colour rows for the
  // desktop's new state.
  choose(values, "appearance", 2);
  EXPECT_EQ(values.color("st.codeBlock.color"), 0xFFFFFFu);
}

TEST_F(Preferences, LanguageSwitchesAndRetextsOpenFormsOnlyWhenTheLanguageChanges) {
  wren::testing::ScopedEnvironment env;
  // With these out of the way, LANGUAGE alone decides what the system's language is, whatever the
  // machine is set to.
  env.set("LC_ALL", nullptr);
  env.set("LC_MESSAGES", nullptr);
  env.set("LANG", nullptr);
  int retexts = 0;
  DialogSpec registered;
  DialogValues registered_values;
  FormHooks hooks;
  DialogValues* inner = nullptr;
  hooks.retext = [&] {
    ++retexts;
    // The form's own re-texting offers the language row again: the switch under way wins.
    if (inner) {
      // Item 4 is French. Were this nested choice applied, French would replace the German being
      // switched to, and a further re-text would push the count past 1.
      inner->find("language")->selected = 4;
      apply_language_choice(*inner);
    }
  };
  // The registration holds addresses of locals and a hook that captures locals by reference, so it
  // has to end before this test returns.
  const std::int32_t id = register_form(&registered, &registered_values, "xaml", nullptr, hooks);

  DialogValues values = open();
  env.set("LANGUAGE", "fr");
  inner = &values;
  // LANGUAGE already says French, but the comparison is with the stored choice: "" against nothing
  // stored is equal, so the interface stays as it is and no form is re-texted.
  choose(values, "language", 0);  // nothing stored yet: "" is no change
  EXPECT_EQ(retexts, 0);
  choose(values, "language", 2);
  EXPECT_EQ(active_language(), "de");
  EXPECT_EQ(retexts, 1);
  reload();
  EXPECT_EQ(setting_string("wren_ui_language", "?"), "de");

  inner = nullptr;
  choose(values, "language", 0);  // the system's language, French
  reload();
  // The fallback "?" tells an empty stored value, meaning the system's language, from one that was
  // never stored.
  EXPECT_EQ(setting_string("wren_ui_language", "?"), "");
  EXPECT_EQ(active_language(), "fr");
  EXPECT_EQ(retexts, 2);

  // Storing follows the choice, re-texting follows the active language: the setting goes from ""
  // to "fr" while French stays active, so the count remains 2.
  choose(values, "language", 4);  // French named: stored, nothing to re-text
  reload();
  EXPECT_EQ(setting_string("wren_ui_language", "?"), "fr");
  EXPECT_EQ(retexts, 2);

  // No language matches "xx", so the system's choice falls back to English. That is a real change
  // from French and gives the third re-text.
  env.set("LANGUAGE", "xx");
  choose(values, "language", 0);
  EXPECT_EQ(active_language(), "en");
  EXPECT_EQ(retexts, 3);
  unregister_form(id);
}

TEST_F(Preferences, CheckBoxesAndTheEngineStoreTheirSettings) {
  DialogValues values = open();
  EXPECT_TRUE(values.checked("diagnostics"));  // on by default
  const std::pair<const char*, const char*> checks[] = {
      {"links_bg", "pref_open_link_in_bg"},
      {"find_case", "WrenfolioFindCaseSensitive"},
      {"find_word", "WrenfolioFindWholeWord"},
      {"find_regex", "WrenfolioFindRegularExpression"},
      {"diagnostics", "QJVSendDiagnosticLogs"},
      {"external_control", "WrenfolioAllowExternalControl"},
  };
  for (bool on : {true, false}) {
    for (const auto& [row, setting] : checks) {
      check(values, row, on);
      reload();
      // The fallback is the opposite of the expected value, so a setting that never reached the
      // file fails the check in both rounds.
      EXPECT_EQ(setting_bool(setting, !on), on) << row;
    }
  }
  // Pairs of chosen item and resulting engine. Items outside 0 to 2 go to the nearest end: 5 gives
  // 2 and -3 gives 0.
  for (const auto& [item, engine] : {std::pair{1, 1}, {5, 2}, {0, 0}, {-3, 0}}) {
    choose(values, "engine", item);
    EXPECT_EQ(wrenwin::canvas_engine_pref(), engine) << item;
  }
}

TEST_F(Preferences, ResetPanesWritesFiveZeros) {
  const char* widths[] = {"WrenfolioSidebarWidth", "WrenfolioFullscreenSidebarWidth",
                          "WrenfolioSidebarExtendedWidth", "WrenfolioListWidth",
                          "WrenfolioMessageViewWidth"};
  // Starting from 240 shows that the reset overwrites stored widths, and the fallback -1 below
  // tells a written 0 from a missing setting.
  for (const char* w : widths) set_setting_double(w, 240);
  DialogValues values = open();
  change(values, "reset_panes");
  reload();
  for (const char* w : widths) EXPECT_EQ(setting_double(w, -1), 0) << w;
}

TEST_F(Preferences, SidebarRowsFollowTheMainWindow) {
  DialogValues values = open();
  check(values, "sidebar_show", false);  // no main window: nothing changes
  reload();
  EXPECT_TRUE(setting_bool("WrenfolioSidebarEnabled", true));
  EXPECT_TRUE(values.find("sidebar_ext")->enabled);

  fake.open.insert(1);
  app_window_created(1, "");
  MainView& view = *window_view(1);
  view.set_size(1200, 800, 1);
  // Steps the view's frames by hand until the sidebar stops moving. The split's extended state is
  // read only after this.
  const auto settle = [&] {
    return wren::testing::loop_until([&] {
      view.advance_frame();
      return !view.split.animating;
    });
  };
  // Opened again because the refused change left the sidebar box unticked in the old copy; the new
  // one reads the window's state.
  values = open();
  EXPECT_TRUE(values.checked("sidebar_show"));
  check(values, "sidebar_show", false);
  EXPECT_FALSE(view.split.enabled);
  EXPECT_FALSE(values.checked("sidebar_show"));
  EXPECT_FALSE(values.find("sidebar_ext")->enabled);
  ASSERT_TRUE(settle());

  // A change the View menu made meanwhile shows after the next change of either box.
  view.toggle_sidebar();
  ASSERT_TRUE(settle());
  // The copy still has the sidebar off and this box disabled, since the toggle went past it.
  // Applying the key refreshes both rows from the window, so the sidebar box is ticked again
  // below.
  check(values, "sidebar_ext", false);
  EXPECT_FALSE(values.checked("sidebar_ext"));  // where the moving sidebar goes
  ASSERT_TRUE(settle());
  EXPECT_FALSE(view.split.extended);
  EXPECT_TRUE(values.checked("sidebar_show"));
  EXPECT_TRUE(values.find("sidebar_ext")->enabled);
  EXPECT_FALSE(values.checked("sidebar_ext"));
}

TEST_F(Preferences, StyleChangesRedrawTheWindowsAndOpeningAGroupDoesNot) {
  fake.open.insert(1);
  app_window_created(1, "");
  DialogValues values = open();
  // Loading the notes may itself ask for redraws, so the test waits for it to end before clearing
  // the recorded calls.
  ASSERT_TRUE(wren::testing::loop_until([] { return window_view(1)->notes_ready(); }));
  fake.calls.clear();
  values.find("st.quote.open")->checked = true;
  change(values, "st.quote.open");
  EXPECT_EQ(fake.count("request_render"), 0);
  values.find("st.quote.size")->value = 30;
  change(values, "st.quote.size");
  // At least one, because a single style change may ask for more than one redraw.
  EXPECT_GE(fake.count("request_render"), 1);
}

TEST_F(Preferences, MCPKeysGoToTheirPageAndTheRestFallThrough) {
  DialogValues values = open();
  // A copy of client 0's text, taken before the row is rewritten. Coming back to client 0 must
  // give exactly this text again.
  const std::u16string claude_code = values.text("mcp_config");
  values.find("mcp_client")->selected = 2;
  change(values, "mcp_client");
  EXPECT_NE(values.text("mcp_config").find(u"\"servers\""), std::u16string::npos);
  EXPECT_EQ(values.find("mcp_where")->label,
            u"Goes in .vscode/mcp.json in the workspace, or in the user MCP configuration.");
  values.find("mcp_client")->selected = 0;
  change(values, "mcp_client");
  EXPECT_EQ(values.text("mcp_config"), claude_code);
}

TEST(PreferencesFolders, RevealOpensTheDataAndLogsFoldersOnlyWithADataFolder) {
  std::vector<std::string> revealed;
  // Records the folders in place of opening them. The callback refers to a local vector, so it is
  // removed before the test ends.
  preferences_testing::set_reveal([&](const std::string& f) { revealed.push_back(f); });
  DialogValues values;
  {
    // The block ends this scope without a folder before the real one below begins. The empty
    // values suffice because the reveal keys need no rows of the form.
    wren::testing::ScopedDataFolder none(false);
    for (const char* key : {"reveal_data", "reveal_logs", "reveal_logs_2"})
      apply_preference(values, key, 0);
    EXPECT_TRUE(revealed.empty());
  }
  wren::testing::ScopedDataFolder data;
  for (const char* key : {"reveal_data", "reveal_logs", "reveal_logs_2"})
    apply_preference(values, key, 0);
  preferences_testing::set_reveal(nullptr);
  const std::string folder = data.path().string();
  EXPECT_EQ(revealed, (std::vector<std::string>{folder, folder + "/logs", folder + "/logs"}));
}

}  // namespace
