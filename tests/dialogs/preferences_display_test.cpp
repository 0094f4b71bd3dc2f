// The Preferences on a display. The built program: Ctrl+, opens them over the main window, the
// keyboard switches the appearance (stored, and the window redraws dark) and the language (the
// open form re-texts itself). In this process: the real sheet over a plain window, its Styles
// and MCP rows driven as a user would, with a picture of every section in both themes.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell_ops.hpp"
#include "dialogs/mcp_client_page.hpp"
#include "dialogs/preferences.hpp"
#include "foundation/localisation.hpp"
#include "foundation/settings.hpp"
#include "foundation/text.hpp"
#include "foundation/theme.hpp"
#include "shell/forms/sheet.hpp"
#include "support/child_process.hpp"
#include "support/data_folder.hpp"
#include "support/fake_shell.hpp"
#include "support/main_loop.hpp"
#include "support/notes_fixture.hpp"
#include "support/program_window.hpp"
#include "support/stored_note.hpp"
#include "support/temp_folder.hpp"

// Last: X11's macros (Status, None) clash with names above.
#include <gdk/gdkx.h>
#include "support/foreign_window.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using wren::testing::ChildProcess;
using wren::testing::loop_until;
using wren::testing::program_options;
using wren::testing::run_tool;
using wren::testing::TempFolder;

// The program's visible window named exactly `name`, waited for; empty when none came.
std::string wait_for_window(const std::string& name, ChildProcess& program, const fs::path& data) {
  const wren::testing::WindowSearch window = wren::testing::find_window(name, &program, 30s, data);
  EXPECT_FALSE(window.id.empty()) << window.why;
  return window.id;
}

void keys(const std::vector<std::string>& names) {
  std::vector<std::string> argv{"/usr/bin/xdotool", "key", "--delay", "60"};
  argv.insert(argv.end(), names.begin(), names.end());
  run_tool(argv);
}

// The brightness (0..255) of a window's pixel at a fraction of its size; -1 when unreadable.
int brightness(unsigned long xid, double fx, double fy, const std::string& png = {}) {
  GdkPixbuf* pixbuf = wren::testing::foreign_window_pixels(xid);
  if (!pixbuf) return -1;
  const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  const guchar* p = gdk_pixbuf_get_pixels(pixbuf) +
                    static_cast<int>(fy * height) * gdk_pixbuf_get_rowstride(pixbuf) +
                    static_cast<int>(fx * width) * gdk_pixbuf_get_n_channels(pixbuf);
  const int value = (p[0] + p[1] + p[2]) / 3;
  if (!png.empty()) gdk_pixbuf_save(pixbuf, png.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return value;
}

// A hash of the window's pixels, saved as a PNG when `png` is given; 0 when unreadable.
std::size_t pixels_hash(unsigned long xid, const std::string& png = {}) {
  GdkPixbuf* pixbuf = wren::testing::foreign_window_pixels(xid);
  if (!pixbuf) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(gdk_pixbuf_read_pixels(pixbuf)),
                               gdk_pixbuf_get_byte_length(pixbuf));
  const std::size_t hash = std::hash<std::string_view>()(bytes);
  if (!png.empty()) gdk_pixbuf_save(pixbuf, png.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return hash;
}

std::string file_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void init_display() {
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("GDK_CORE_DEVICE_EVENTS", "1", 1);
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  // Pictures show the state reached, not a selection still fading.
  g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
}

// Starts the program in English on `data`; its main window's id, empty when none came.
std::string start_in_english(ChildProcess& program, const fs::path& data, const fs::path& runtime) {
  ChildProcess::Options options = program_options(data, runtime);
  options.env.push_back({"LANGUAGE", "en"});
  if (!program.start({WREN_PROGRAM}, options)) return {};
  return wait_for_window("Wrenfolio", program, data);
}

// Ctrl+, in the main window `id`; the Preferences' window, focused, or empty when none came.
std::string open_preferences(const std::string& id, ChildProcess& program, const fs::path& data) {
  run_tool({"/usr/bin/xdotool", "windowfocus", "--sync", id, "key", "ctrl+comma"});
  const std::string sheet = wait_for_window("Preferences", program, data);
  if (!sheet.empty()) run_tool({"/usr/bin/xdotool", "windowfocus", "--sync", sheet});
  return sheet;
}

TEST(PreferencesInTheProgram, CtrlCommaThenTheKeyboardSwitchesAppearanceAndLanguage) {
  init_display();
  TempFolder data, runtime;
  ChildProcess program;
  const std::string id = start_in_english(program, data.path(), runtime.path());
  ASSERT_FALSE(id.empty());
  const unsigned long xid = std::stoul(id);
  // An empty stretch of the note list, below its rows.
  constexpr double kListX = 0.28, kListY = 0.93;
  ASSERT_TRUE(loop_until([&] { return brightness(xid, kListX, kListY) > 200; }));

  std::string sheet = open_preferences(id, program, data.path());
  ASSERT_FALSE(sheet.empty());
  // The page list has the focus; backwards from Close the last row of General comes first.
  keys({"shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "Down", "Escape"});
  const fs::path settings = data.path() / "settings.json";
  EXPECT_TRUE(loop_until(
      [&] { return file_text(settings).find("\"wren_theme\":\"dark\"") != std::string::npos; }));
  EXPECT_TRUE(loop_until([&] { return brightness(xid, kListX, kListY) < 80; }));
  brightness(xid, kListX, kListY, WREN_PNG_FOLDER "/preferences_program_dark.png");

  sheet = open_preferences(id, program, data.path());
  ASSERT_FALSE(sheet.empty());
  const std::size_t english = pixels_hash(std::stoul(sheet));
  // The language row, then English (already active: nothing re-texts), then Deutsch.
  keys({"shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "Down", "Down"});
  const std::string german = wait_for_window("Einstellungen", program, data.path());
  ASSERT_EQ(german, sheet);  // the same sheet, re-texted
  EXPECT_NE(file_text(settings).find("\"wren_ui_language\":\"de\""), std::string::npos);
  // A picture to look at, once the sheet no longer shows what it showed in English.
  loop_until([&] { return pixels_hash(std::stoul(german)) != english; });
  pixels_hash(std::stoul(german), WREN_PNG_FOLDER "/preferences_program_german.png");

  ::kill(program.pid(), SIGTERM);
  int status = -1;
  EXPECT_TRUE(program.wait_for(20s, status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// What the box (fractions of the window's size) of a window shows: its mean brightness (0..255,
// -1 when unreadable) and the lines of ink across it that stand out from a dark ground (bright
// pixels) and from a light one (dark pixels): a table's rows and rules, where a block's
// placeholder has one line at most.
struct BoxLook {
  double mean = -1;
  int bright_lines = 0, dark_lines = 0;
  bool dark_table() const { return mean >= 0 && mean < 100 && bright_lines >= 4; }
  bool light_table() const { return mean > 160 && dark_lines >= 4; }
};
BoxLook box_look(unsigned long xid, double x0, double y0, double x1, double y1,
                 const std::string& png = {}) {
  BoxLook look;
  GdkPixbuf* pixbuf = wren::testing::foreign_window_pixels(xid);
  if (!pixbuf) return look;
  const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf), n = gdk_pixbuf_get_n_channels(pixbuf);
  const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  double sum = 0;
  long count = 0;
  int bright_gap = 99, dark_gap = 99;
  for (int y = static_cast<int>(y0 * height); y < static_cast<int>(y1 * height); ++y) {
    int bright = 0, dark = 0;
    for (int x = static_cast<int>(x0 * width); x < static_cast<int>(x1 * width); ++x) {
      const guchar* p = pixels + y * stride + x * n;
      const int value = (p[0] + p[1] + p[2]) / 3;
      sum += value;
      ++count;
      bright += value > 150;
      dark += value < 110;
    }
    // A line is ink on at least two pixels of a row, after three rows without.
    if (bright >= 2 && bright_gap >= 3) ++look.bright_lines;
    bright_gap = bright >= 2 ? 0 : bright_gap + 1;
    if (dark >= 2 && dark_gap >= 3) ++look.dark_lines;
    dark_gap = dark >= 2 ? 0 : dark_gap + 1;
  }
  look.mean = count ? sum / count : -1;
  if (!png.empty()) gdk_pixbuf_save(pixbuf, png.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return look;
}

std::string described(const BoxLook& look) {
  return "mean brightness " + std::to_string(static_cast<int>(look.mean)) + ", " +
         std::to_string(look.bright_lines) + " bright and " + std::to_string(look.dark_lines) +
         " dark lines";
}

// A table on screen takes each appearance chosen in the Preferences while they stay open: Dark,
// then Light, each within the wait, with the Preferences' window on screen throughout.
TEST(PreferencesInTheProgram, ATableOnScreenFollowsTheAppearanceWhileThePreferencesStayOpen) {
  init_display();
  TempFolder data, runtime;
  std::string markdown = "Prices\n\n| Item | Cost | When |\n| --- | --- | --- |\n";
  for (int row = 1; row <= 14; ++row)
    markdown += "| Item " + std::to_string(row) + " | " + std::to_string(row * 7) +
                " | Week " + std::to_string(row) + " |\n";
  ASSERT_TRUE(wren::testing::store_one_note(data.path(), "table", markdown));
  wren::testing::write_bytes(data.path() / "settings.json", "{\"wren_theme\":\"light\"}");
  ChildProcess program;
  const std::string id = start_in_english(program, data.path(), runtime.path());
  ASSERT_FALSE(id.empty());
  const unsigned long xid = std::stoul(id);
  run_tool({"/usr/bin/xdotool", "windowmove", "--sync", id, "0", "0"});
  // Inside the table: the detail pane's columns, below the note's first line.
  constexpr double kX0 = 0.62, kX1 = 0.9, kY0 = 0.3, kY1 = 0.7;
  const std::string png = WREN_PNG_FOLDER "/preferences_table_";
  BoxLook seen;
  const bool shown = loop_until(
      [&] { return (seen = box_look(xid, kX0, kY0, kX1, kY1)).light_table(); }, 60s);
  box_look(xid, kX0, kY0, kX1, kY1, png + "light_before.png");
  ASSERT_TRUE(shown) << "no table at first: " << described(seen) << "\n"
                     << file_text(data.path() / "logs" / "wrenfolio.log");
  // Its page has reported the table's height: the block stands at its full size.
  const fs::path note = data.path() / "notes" / "table" / "note.json";
  ASSERT_TRUE(loop_until([&] { return file_text(note).find("\"heights\"") != std::string::npos; },
                         60s));

  const std::string sheet = open_preferences(id, program, data.path());
  ASSERT_FALSE(sheet.empty());
  // Clear of the main window, so that what the test reads of it is what it draws.
  int width = 0, height = 0;
  ASSERT_TRUE(wren::testing::foreign_window_size(xid, width, height));
  run_tool({"/usr/bin/xdotool", "windowmove", "--sync", sheet, std::to_string(width + 10), "0"});
  // Backwards from Close the last row of General comes first; Down chooses Dark, Up Light.
  keys({"shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "Down"});
  const fs::path settings = data.path() / "settings.json";
  ASSERT_TRUE(loop_until(
      [&] { return file_text(settings).find("\"wren_theme\":\"dark\"") != std::string::npos; }));
  EXPECT_TRUE(loop_until([&] { return (seen = box_look(xid, kX0, kY0, kX1, kY1)).dark_table(); },
                         30s))
      << "after Dark: " << described(seen);
  box_look(xid, kX0, kY0, kX1, kY1, png + "dark.png");
  EXPECT_EQ(wait_for_window("Preferences", program, data.path()), sheet);

  keys({"Up"});
  ASSERT_TRUE(loop_until(
      [&] { return file_text(settings).find("\"wren_theme\":\"light\"") != std::string::npos; }));
  EXPECT_TRUE(loop_until(
      [&] { return (seen = box_look(xid, kX0, kY0, kX1, kY1)).light_table(); }, 30s))
      << "after Light: " << described(seen);
  box_look(xid, kX0, kY0, kX1, kY1, png + "light_after.png");
  EXPECT_EQ(wait_for_window("Preferences", program, data.path()), sheet);

  ::kill(program.pid(), SIGTERM);
  int status = -1;
  EXPECT_TRUE(program.wait_for(20s, status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A shell whose forms show as real sheets over one plain window.
class SheetShell : public wren::testing::FakeShellOps {
 public:
  void show_form(int window, const wren::DialogSpec& form,
                 std::function<void(wren::DialogResult, const wren::DialogValues&)> done) override {
    FakeShellOps::show_form(window, form, done);
    wrenwinui::show_form_xaml(hwnd(window), form, std::move(done));
  }
};

GtkWidget* find(GtkWidget* root, const std::string& id) {
  if (!root) return nullptr;
  const char* own = atk_object_get_accessible_id(gtk_widget_get_accessible(root));
  if (own && id == own) return root;
  GtkWidget* found = nullptr;
  if (GTK_IS_CONTAINER(root)) {
    std::vector<GtkWidget*> children;
    gtk_container_forall(
        GTK_CONTAINER(root),
        [](GtkWidget* child, gpointer p) {
          static_cast<std::vector<GtkWidget*>*>(p)->push_back(child);
        },
        &children);
    for (GtkWidget* child : children)
      if (!found) found = find(child, id);
  }
  return found;
}

GtkListBox* page_list(GtkWidget* root) {
  if (GTK_IS_LIST_BOX(root)) return GTK_LIST_BOX(root);
  GtkListBox* found = nullptr;
  if (GTK_IS_CONTAINER(root)) {
    std::vector<GtkWidget*> children;
    gtk_container_forall(
        GTK_CONTAINER(root),
        [](GtkWidget* child, gpointer p) {
          static_cast<std::vector<GtkWidget*>*>(p)->push_back(child);
        },
        &children);
    for (GtkWidget* child : children)
      if (!found) found = page_list(child);
  }
  return found;
}

// Waits for the widget's next frame, so what changed in it has been laid out and drawn.
bool drawn(GtkWidget* w) {
  bool done = false;
  const gulong handler = g_signal_connect_after(
      w, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return FALSE;
      }),
      &done);
  gtk_widget_queue_draw(w);
  const bool ok = loop_until([&] { return done; });
  g_signal_handler_disconnect(w, handler);
  return ok;
}

void click(GtkWidget* w) {
  ASSERT_NE(w, nullptr);
  // Where the widget is once the page it is on has been laid out and drawn: a group opened just
  // before must have grown the page before the scroll to the widget, or the scroll falls short.
  GtkWidget* top = gtk_widget_get_toplevel(w);
  ASSERT_TRUE(drawn(top));
  GtkWidget* scroller = gtk_widget_get_ancestor(w, GTK_TYPE_SCROLLED_WINDOW);
  if (scroller) {
    int y = 0;
    GtkAdjustment* adjustment = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller));
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(scroller));
    if (GTK_IS_VIEWPORT(child)) child = gtk_bin_get_child(GTK_BIN(child));
    int x = 0;
    if (child && gtk_widget_translate_coordinates(w, child, 0, 0, &x, &y))
      gtk_adjustment_set_value(adjustment, y);
  }
  ASSERT_TRUE(drawn(w));
  int x = 0, y = 0;
  gtk_widget_translate_coordinates(w, top, gtk_widget_get_allocated_width(w) / 2,
                                   gtk_widget_get_allocated_height(w) / 2, &x, &y);
  GdkWindow* window = gtk_widget_get_window(top);
  gdk_test_simulate_button(window, x, y, 1, GdkModifierType(0), GDK_BUTTON_PRESS);
  gdk_test_simulate_button(window, x, y, 1, GdkModifierType(0), GDK_BUTTON_RELEASE);
}

bool showing(GtkWidget* w) { return w && gtk_widget_is_drawable(w); }

class PreferencesSheet : public wren::testing::NotesServiceTest {
 protected:
  void SetUp() override {
    init_display();
    NotesServiceTest::SetUp();
    wren::set_theme_mode_hook([](bool dark) {
      g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
    });
    wren::add_theme_listener([] { wrenwinui::sync_sheet_theme(); });
    owner_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(owner_), 1100, 950);
    gtk_widget_show_all(owner_);
    ASSERT_TRUE(loop_until([&] { return gtk_widget_get_mapped(owner_); }));
    shell_.handles[1] = GTK_WINDOW(owner_);
    wren::app_internal::set_shell(&shell_);
  }
  void TearDown() override {
    wrenwinui::close_all_sheets();
    wren::testing::loop_for(20ms);
    wren::app_internal::set_shell(nullptr);
    gtk_widget_destroy(owner_);
    wren::set_ui_language("en");
    NotesServiceTest::TearDown();
  }
  static GtkWidget* dialog() { return wrenwinui::sheet_testing::current_dialog(); }
  static GtkWidget* widget(const std::string& id) { return find(dialog(), id); }
  void select_page(int page) {
    GtkListBox* list = page_list(dialog());
    ASSERT_NE(list, nullptr);
    gtk_list_box_select_row(list, gtk_list_box_get_row_at_index(list, page));
  }
  void picture(const std::string& name) {
    ASSERT_TRUE(drawn(dialog()));
    GdkWindow* w = gtk_widget_get_window(dialog());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_get_from_window(w, 0, 0, gdk_window_get_width(w), gdk_window_get_height(w));
    ASSERT_NE(pixbuf, nullptr);
    gdk_pixbuf_save(pixbuf, (std::string(WREN_PNG_FOLDER) + "/" + name).c_str(), "png", nullptr,
                    nullptr);
    g_object_unref(pixbuf);
  }
  static std::string stored(const char* key) {
    wren::settings_testing::forget_loaded_settings();
    return wren::setting_string(key, "");
  }

  GtkWidget* owner_ = nullptr;
  SheetShell shell_;
};

TEST_F(PreferencesSheet, StylesCopyAndLanguageWorkInTheSheet) {
  wren::preferences_show(1);
  ASSERT_TRUE(loop_until([] { return showing(dialog()); }));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog())), "Preferences");

  // Styles ▸ Code Block ▸ Own colour: stored, and the colour row becomes usable.
  select_page(2);
  ASSERT_TRUE(loop_until([] { return showing(widget("st.codeBlock.open")); }));
  click(widget("st.codeBlock.open"));
  ASSERT_TRUE(loop_until([] { return showing(widget("st.codeBlock.own")); }));
  // The caption turns with the group, in its own bold label.
  GtkWidget* caption = gtk_bin_get_child(GTK_BIN(widget("st.codeBlock.open")));
  ASSERT_TRUE(GTK_IS_LABEL(caption));
  EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(caption))).rfind("▾", 0), 0u);
  EXPECT_FALSE(gtk_widget_is_sensitive(widget("st.codeBlock.color")));
  click(widget("st.codeBlock.own"));
  EXPECT_TRUE(loop_until([] { return stored("WrenfolioStyle.codeBlock.color") == "#404040"; }));
  EXPECT_TRUE(loop_until([] { return gtk_widget_is_sensitive(widget("st.codeBlock.color")); }));
  EXPECT_TRUE(gtk_widget_is_sensitive(widget("styles_reset")));

  // Advanced ▸ Copy: the clipboard holds client 0's text.
  select_page(5);
  ASSERT_TRUE(loop_until([] { return showing(widget("mcp_copy")); }));
  click(widget("mcp_copy"));
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gchar* text = gtk_clipboard_wait_for_text(clipboard);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text, wren::mcp_client_config(0));
  g_free(text);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(widget("mcp_where"))), "Copied to the clipboard.");

  // The chosen client keeps its text and hint through the language switch below.
  gtk_combo_box_set_active(GTK_COMBO_BOX(widget("mcp_client")), 2);

  // Deutsch from General: the same sheet re-texts itself and stays on its page.
  select_page(0);
  ASSERT_TRUE(loop_until([] { return showing(widget("language")); }));
  GtkWidget* form = dialog();
  gtk_combo_box_set_active(GTK_COMBO_BOX(widget("language")), 2);
  EXPECT_TRUE(loop_until(
      [] { return std::string(gtk_window_get_title(GTK_WINDOW(dialog()))) == "Einstellungen"; }));
  EXPECT_EQ(dialog(), form);
  EXPECT_TRUE(showing(widget("language")));
  EXPECT_FALSE(showing(widget("mcp_copy")));
  picture("preferences_general_german.png");
  select_page(5);
  ASSERT_TRUE(loop_until([] { return showing(widget("mcp_config")); }));
  GtkTextBuffer* config = gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget("mcp_config")));
  GtkTextIter from, to;
  gtk_text_buffer_get_bounds(config, &from, &to);
  gchar* shown = gtk_text_buffer_get_text(config, &from, &to, FALSE);
  EXPECT_EQ(shown, wren::mcp_client_config(2));
  g_free(shown);
  EXPECT_EQ(gtk_label_get_text(GTK_LABEL(widget("mcp_where"))),
            wren::to_utf8(wren::mcp_client_where_text(2)));
  EXPECT_NE(wren::mcp_client_where_text(2), wren::mcp_client_where_text(0));
}

TEST_F(PreferencesSheet, EverySectionInBothThemes) {
  wren::preferences_show(1);
  ASSERT_TRUE(loop_until([] { return showing(dialog()); }));
  const char* sections[] = {"general", "editor", "styles", "sidebar", "support", "advanced"};
  for (int dark = 0; dark < 2; ++dark) {
    select_page(0);
    ASSERT_TRUE(loop_until([] { return showing(widget("appearance")); }));
    gtk_combo_box_set_active(GTK_COMBO_BOX(widget("appearance")), dark);
    ASSERT_EQ(wren::is_dark_theme(), dark == 1);
    for (int page = 0; page < 6; ++page) {
      select_page(page);
      if (page == 2 && dark == 0) click(widget("st.link.open"));  // stays open
      picture(std::string("preferences_") + sections[page] + (dark ? "_dark.png" : "_light.png"));
    }
  }
}

}  // namespace
