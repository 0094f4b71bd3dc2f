// Files in and out on a virtual display, in one process on the real shell: the Open, Import
// and folder choosers answered as a user would, the two-button question, About, and the logs
// folder handed to the desktop's folder handler or to a file manager on a private bus.
#include <gtest/gtest.h>
#include <sys/un.h>
#include <sys/socket.h>
#include <poll.h>
#include <arpa/inet.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/about_logs.hpp"
#include "app/app_core.hpp"
#include "app/app_window.hpp"
#include "app/core_hooks.hpp"
#include "app/shell_ops.hpp"
#include "canvas/app_log.hpp"
#include "core/store/note_store.hpp"
#include "dialogs/form_model.hpp"
#include "foundation/json.hpp"
#include "foundation/localisation.hpp"
#include "foundation/text.hpp"
#include "foundation/theme.hpp"
#include "mainview/main_view.hpp"
#include "mainview/menu_commands.hpp"
#include "notes/notes_service.hpp"
#include "shell/forms/sheet.hpp"
#include "shell/winui_ops.hpp"
#include "support/child_process.hpp"
#include "support/data_folder.hpp"
#include "support/full_disk.hpp"
#include "support/main_loop.hpp"
#include "support/notes_fixture.hpp"
#include "support/program_window.hpp"
#include "support/stored_note.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using wren::testing::loop_until;
using wren::testing::read_bytes;
using wren::testing::TempFolder;
using wren::testing::write_bytes;

// The desktop's folders, the bus and the choosers' settings are this process's own. GLib
// keeps the folders it first reads: they are read here, before the data folder of the
// session hides HOME and XDG_DATA_HOME.
struct Desktop {
  Desktop() {
    std::string pattern = (fs::temp_directory_path() / "wren-files-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    root = pattern;
    fs::create_directories(root / "data" / "applications");
    fs::create_directories(root / "config");
    fs::create_directories(root / "runtime");
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("GTK_USE_PORTAL", "0", 1);
    // The desktop's handlers of folders and web pages: each writes its arguments to
    // "<its path>.out". Known before GIO first reads the applications.
    folder_handler = handler("folder-handler", "inode/directory");
    web_handler = handler("web-handler", "x-scheme-handler/https");
    std::ofstream(root / "config" / "mimeapps.list")
        << "[Default Applications]\ninode/directory=folder-handler.desktop;\n"
        << "x-scheme-handler/https=web-handler.desktop;\n";
    if (g_get_user_data_dir() != (root / "data").string()) std::abort();
    g_get_user_config_dir();
  }
  ~Desktop() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path handler(const std::string& name, const std::string& type) const {
    const fs::path script = root / name;
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\"; mv \"$0.tmp\" \"$0.out\"\n";
    fs::permissions(script, fs::perms::owner_all);
    std::ofstream(root / "data" / "applications" / (name + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=" << script.string()
        << " %U\nMimeType=" << type << ";\n";
    return script;
  }
  fs::path root;
  fs::path folder_handler, web_handler;
};
const Desktop desktop;

// One session: the core on the real shell with one window, its notes on a private folder.
class Session : public ::testing::Environment {
 public:
  void SetUp() override {
    // The notes' disk, filled by a case: mounted before the first thread and the first write.
    data = std::make_unique<wren::testing::ScopedDataFolder>();
    disk = std::make_unique<wren::testing::FillableDisk>(data->path());
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    wren::theme_testing::reset(std::make_unique<wren::testing::FakeDesktop>(&dark));
    wren::app_init(&wrenshell::winui_ops());
    window = wrenshell::create_window({});
    ASSERT_GT(window, 0);
    ASSERT_TRUE(loop_until([] {
      const wren::AppWindow* record = wren::window_record(window);
      return record && record->canvas_known && wren::notes::status() != 0;
    })) << seen();
  }
  // What the window and the notes had reached, for a set-up that missed its deadline.
  static std::string seen() {
    const wren::AppWindow* record = wren::window_record(window);
    return std::string("window ") + std::to_string(window) +
           (!record                ? ": no record"
            : record->canvas_known ? ": its canvas known"
                                   : ": its canvas not yet known") +
           "; the notes' status " + std::to_string(wren::notes::status());
  }
  void TearDown() override {
    for (int id : wren::window_ids()) wrenshell::winui_ops().close_window(id);
    wren::app_shutdown();
    wren::theme_testing::reset(nullptr);
    disk.reset();
    data.reset();
  }
  static inline bool dark = false;
  static inline int window = 0;
  std::unique_ptr<wren::testing::ScopedDataFolder> data;
  static inline std::unique_ptr<wren::testing::FillableDisk> disk;
};
const auto* const session = ::testing::AddGlobalTestEnvironment(new Session);

int id_of(const char* name) { return wren::menu_command_id(wren::find_menu_command(name)); }

wren::NativeWindow owner() { return wrenshell::winui_ops().hwnd(Session::window); }

// The mapped toplevel of that type, or null.
GtkWidget* shown(GType type) {
  GList* all = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* l = all; l; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    if (G_TYPE_CHECK_INSTANCE_TYPE(w, type) && gtk_widget_get_mapped(w)) found = w;
  }
  g_list_free(all);
  return found;
}

// Runs `step` every 20 ms while a modal dialog runs, until it answers true; after 30 s the
// test fails and the dialog is cancelled, so a wrong answer never hangs the run.
void answer_when_shown(std::function<bool()> step) {
  struct Answer {
    std::function<bool()> step;
    int ticks = 0;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 20,
      [](gpointer data) -> gboolean {
        auto* answer = static_cast<Answer*>(data);
        if (answer->step()) return G_SOURCE_REMOVE;
        if (++answer->ticks < 1500) return G_SOURCE_CONTINUE;
        ADD_FAILURE() << "the dialog was not answered";
        for (GType type : {GTK_TYPE_FILE_CHOOSER_DIALOG, GTK_TYPE_MESSAGE_DIALOG}) {
          if (GtkWidget* dialog = shown(type)) {
            gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
          }
        }
        return G_SOURCE_REMOVE;
      },
      new Answer{std::move(step)}, [](gpointer data) { delete static_cast<Answer*>(data); });
}

std::vector<std::string> chosen(GtkFileChooser* chooser) {
  std::vector<std::string> out;
  GSList* names = gtk_file_chooser_get_filenames(chooser);
  for (GSList* l = names; l; l = l->next) out.push_back(static_cast<char*>(l->data));
  g_slist_free_full(names, g_free);
  return out;
}

std::string labels_of(GtkWidget* widget) {
  std::string text;
  if (GTK_IS_LABEL(widget)) text += std::string(gtk_label_get_text(GTK_LABEL(widget))) + "|";
  if (GTK_IS_CONTAINER(widget)) {
    GList* kids = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* l = kids; l; l = l->next) text += labels_of(GTK_WIDGET(l->data));
    g_list_free(kids);
  }
  return text;
}

TEST(FilesOnADisplay, OpenTurnsEveryChosenFileIntoANoteInTheOrderChosen) {
  TempFolder folder;
  write_bytes(folder / "X.MD", "# Big");
  write_bytes(folder / "b.txt", "small");
  write_bytes(folder / "c.pdf", "%PDF");  // not offered by the first filter
  std::vector<std::string> picked;
  std::string filter;
  int phase = 0;
  answer_when_shown([&] {
    GtkWidget* dialog = shown(GTK_TYPE_FILE_CHOOSER_DIALOG);
    if (!dialog) return false;
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (phase++ == 0) {
      filter = gtk_file_filter_get_name(gtk_file_chooser_get_filter(chooser));
      gtk_file_chooser_set_current_folder(chooser, folder.path().c_str());
      return false;
    }
    gtk_file_chooser_select_all(chooser);
    picked = chosen(chooser);
    if (picked.size() < 2) return false;
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    return true;
  });
  wren::run_command(Session::window, id_of("open"));
  EXPECT_EQ(filter, "Notes and Markdown");
  ASSERT_EQ(picked.size(), 2u);
  ASSERT_TRUE(loop_until([] { return wren::recent_file_list().size() == 2; }));
  // Each became a note in turn: the last one opened leads the recent files.
  EXPECT_EQ(wren::recent_file_list(),
            (std::vector<std::u16string>{wren::to_utf16(picked[1]), wren::to_utf16(picked[0])}));
}

TEST(FilesOnADisplay, ImportReportsTheModeOnlyWhenItWasOffered) {
  TempFolder folder;
  write_bytes(folder / "in.txt", "x");
  for (const bool mode : {true, false}) {
    answer_when_shown([&] {
      GtkWidget* dialog = shown(GTK_TYPE_FILE_CHOOSER_DIALOG);
      if (!dialog) return false;
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
      EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Import");
      if (mode) gtk_file_chooser_set_choice(chooser, "mode", "1");
      gtk_file_chooser_select_filename(chooser, (folder / "in.txt").c_str());
      if (chosen(chooser).empty()) return false;
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
      return true;
    });
    std::u16string path;
    bool into_current = !mode;
    EXPECT_TRUE(wren::show_import_dialog(owner(), mode, &path, &into_current));
    EXPECT_EQ(path, wren::to_utf16((folder / "in.txt").string()));
    EXPECT_EQ(into_current, mode);
  }
}

TEST(FilesOnADisplay, TheFolderPickerIgnoresAMissingStartAndCancelGivesNothing) {
  TempFolder folder;
  fs::create_directories(folder / "out");
  std::string start;
  answer_when_shown([&] {
    GtkWidget* dialog = shown(GTK_TYPE_FILE_CHOOSER_DIALOG);
    if (!dialog) return false;
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    gchar* current = gtk_file_chooser_get_current_folder(chooser);
    start = current ? current : "";
    g_free(current);
    gtk_file_chooser_select_filename(chooser, (folder / "out").c_str());
    // The chooser loads the folder asynchronously and names the current folder until then.
    if (chosen(chooser) != std::vector<std::string>{(folder / "out").string()}) return false;
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    return true;
  });
  EXPECT_EQ(wren::pick_folder_win32(owner(), u"Export To", wren::to_utf16((folder / "gone").string())),
            wren::to_utf16((folder / "out").string()));
  EXPECT_EQ(start.find((folder / "gone").string()), std::string::npos);

  answer_when_shown([&] {
    GtkWidget* dialog = shown(GTK_TYPE_FILE_CHOOSER_DIALOG);
    if (!dialog) return false;
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    return true;
  });
  EXPECT_TRUE(wren::pick_files_win32(owner(), u"Attach", {{u"All", u"*.*"}}, true).empty());
}

TEST(FilesOnADisplay, AQuestionIsAnsweredByItsButtonsEscapeOrTheFormRegistry) {
  std::string labels;
  const auto ask = [&](std::function<void(GtkWidget*)> answer) {
    answer_when_shown([&, answer] {
      GtkWidget* dialog = shown(GTK_TYPE_MESSAGE_DIALOG);
      if (!dialog) return false;
      labels = std::string(gtk_window_get_title(GTK_WINDOW(dialog))) + "|" + labels_of(dialog);
      answer(dialog);
      return true;
    });
    return wren::confirm_win32(owner(), u"Update", u"Install the update?", u"It restarts.",
                               u"Install", u"Later");
  };
  // The default button accepts.
  EXPECT_TRUE(ask([](GtkWidget* dialog) { gtk_window_activate_default(GTK_WINDOW(dialog)); }));
  EXPECT_NE(labels.find("Update|"), std::string::npos) << labels;
  EXPECT_NE(labels.find("Install the update?|"), std::string::npos) << labels;
  EXPECT_NE(labels.find("It restarts.|"), std::string::npos) << labels;
  EXPECT_NE(labels.find("Install|"), std::string::npos) << labels;
  EXPECT_NE(labels.find("Later|"), std::string::npos) << labels;
  // Escape declines.
  EXPECT_FALSE(ask([](GtkWidget* dialog) {
    GdkEvent* key = gdk_event_new(GDK_KEY_PRESS);
    key->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(dialog)));
    key->key.keyval = GDK_KEY_Escape;
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()),
                                          GDK_KEY_Escape, &keys, &count) && count > 0) {
      key->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    }
    g_free(keys);
    gdk_event_set_device(key, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_main_do_event(key);
    gdk_event_free(key);
  }));
  // The application ends it as it ends its open forms: registered as "win32".
  for (const auto& [result, expected] : {std::pair{wren::DialogResult::ok, true},
                                        std::pair{wren::DialogResult::cancel, false}}) {
    EXPECT_EQ(ask([result = result](GtkWidget*) {
                wren::OpenForm* form =
                    wren::forms_testing::find_form(wren::forms_testing::newest_form_id());
                ASSERT_NE(form, nullptr);
                EXPECT_STREQ(form->kind, "win32");
                EXPECT_EQ(form->spec->message, u"Install the update?\nIt restarts.");
                form->hooks.finish(result);
              }),
              expected);
  }
  EXPECT_EQ(wren::forms_testing::newest_form_id(), 0);
}

// The window's close button on a full disk: the question names the note and why, Cancel keeps
// the window with the typed text, and once there is room Save stores it.
TEST(FilesOnADisplay, AWindowWhoseNoteCannotBeSavedAsksBeforeItCloses) {
  std::atomic<bool> made{false};
  wren::notes::with_store([&](wren::core::NoteStore* store) {
    wren::core::NotePackage p;
    p.meta.id = "note-unsaved";
    p.meta.created = p.meta.modified = p.meta.date = 1000;
    p.markdown = "Plan\n";
    if (store) {
      EXPECT_TRUE(store->save(std::move(p), 0).ok());
    }
    made = true;
  });
  ASSERT_TRUE(loop_until([&] { return made.load(); }));
  wren::notes::notify_changed();
  wren::MainView* view = wren::window_view(Session::window);
  ASSERT_NE(view, nullptr);
  view->show_note("note-unsaved", false);
  ASSERT_TRUE(loop_until([&] {
    const wren::MainView::EditorSlot* slot = view->shown_slot();
    return slot && slot->note_id == "note-unsaved";
  }));
  wren::editor::Editor* ed = view->shown_editor();
  std::string labels;
  {
    wren::testing::FillableDisk::Full full(Session::disk.get());
    ed->select(0, 0);
    ed->insert_text(u"Typed ");
    gtk_window_close(wrenshell::winui_ops().hwnd(Session::window));
    ASSERT_TRUE(loop_until([] { return wrenwinui::sheet_showing(); }));
    GtkWidget* sheet = wrenwinui::sheet_testing::current_dialog();
    const char* title = gtk_window_get_title(GTK_WINDOW(sheet));
    labels = std::string(title ? title : "") + "|" + labels_of(sheet);
    gtk_dialog_response(GTK_DIALOG(sheet), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(loop_until([] { return !wrenwinui::sheet_showing(); }));
  }
  EXPECT_NE(labels.find("Close without saving?|"), std::string::npos) << labels;
  EXPECT_NE(labels.find(std::string("“Typed Plan” could not be saved: ") + Session::disk->told() +
                        "."),
            std::string::npos)
      << labels;
  EXPECT_NE(labels.find("Close Anyway|"), std::string::npos) << labels;
  ASSERT_EQ(wren::window_view(Session::window), view);
  EXPECT_EQ(ed->markdown(), u"Typed Plan\n");

  wren::run_command(Session::window, id_of("save"));
  std::string stored;
  ASSERT_TRUE(loop_until([&] {
    std::atomic<bool> read{false};
    wren::notes::with_store([&](wren::core::NoteStore* store) {
      if (store) stored = store->load("note-unsaved").value().markdown.value_or("");
      read = true;
    });
    return loop_until([&] { return read.load(); }) && stored == "Typed Plan\n";
  }));
}

TEST(FilesOnADisplay, AboutNamesTheToolkitAndTheSoftwareCanvas) {
  wren::run_command(Session::window, id_of("about"));
  ASSERT_TRUE(loop_until([] {
    GtkWidget* d = wrenwinui::sheet_testing::current_dialog();
    return d && gtk_widget_get_mapped(d);
  }));
  GtkWidget* sheet = wrenwinui::sheet_testing::current_dialog();
  const std::string labels = labels_of(sheet);
  EXPECT_NE(labels.find("Wrenfolio\nVersion 1.0 (2)\nMarkdown notes for Linux.\n\nWindow: GTK 3 "
                        "\u00B7 Drawing: Software rendering (CPU) \u00B7 direct download\n\n"
                        "\u00A9 2025 Tallowby|"),
            std::string::npos)
      << labels;
  gtk_dialog_response(GTK_DIALOG(sheet), GTK_RESPONSE_CLOSE);
  ASSERT_TRUE(loop_until([] { return !wrenwinui::sheet_showing(); }));
}

TEST(FilesOnADisplay, ShowLogsHandsTheNewLogsFolderToTheFolderHandler) {
  const fs::path& handler = desktop.folder_handler;
  wren::testing::ScopedDataFolder fresh;
  ASSERT_FALSE(fs::exists(fresh.path() / "logs"));
  wren::run_command(Session::window, id_of("show-logs"));
  EXPECT_TRUE(fs::is_directory(fresh.path() / "logs"));
  const fs::path out = handler.string() + ".out";
  ASSERT_TRUE(loop_until([&] { return fs::exists(out); }));
  EXPECT_EQ(read_bytes(out), (fresh.path() / "logs").string() + "\n");
}

TEST(FilesOnADisplay, HelpOpensTheOnlinePagesInTheLanguageOfTheInterface) {
  wren::set_ui_language("pt-BR");
  wren::run_command(Session::window, id_of("help"));
  wren::set_ui_language("en");
  const fs::path out = desktop.web_handler.string() + ".out";
  ASSERT_TRUE(loop_until([&] { return fs::exists(out); }));
  EXPECT_EQ(read_bytes(out), "https://wrenfolio.example/help/pt-br/index.html\n");
}

// Records the calls of a file manager that owns its name on the bus.
struct FileManager {
  std::vector<std::string> calls;
  static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                   GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    const gchar** uris = nullptr;
    const gchar* startup = nullptr;
    g_variant_get(parameters, "(^a&s&s)", &uris, &startup);
    for (const gchar** u = uris; u && *u; ++u) {
      static_cast<FileManager*>(data)->calls.push_back(std::string(method) + " " + *u);
    }
    g_free(uris);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
};

TEST(FilesOnADisplay, OnceALineIsLoggedTheFileManagerShowsTheLogFile) {
  // A bus daemon of this test's own, started without a fork of this threaded process.
  wren::testing::ChildProcess bus;
  ASSERT_TRUE(bus.start({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address"}));
  std::string address;
  ASSERT_TRUE(bus.read_line(address, 30s));
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(connection, nullptr);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
      "<node><interface name='org.freedesktop.FileManager1'>"
      "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
      "<method name='ShowFolders'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
      "</interface></node>",
      nullptr);
  FileManager manager;
  const GDBusInterfaceVTable table = {FileManager::call, nullptr, nullptr, {}};
  const guint object = g_dbus_connection_register_object(
      connection, "/org/freedesktop/FileManager1", node->interfaces[0], &table, &manager, nullptr,
      nullptr);
  bool owned = false;
  const guint name = g_bus_own_name_on_connection(
      connection, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer data) { *static_cast<bool*>(data) = true; },
      nullptr, &owned, nullptr);
  ASSERT_TRUE(loop_until([&] { return owned; }));

  wrenwin::app_log("a line for the log");
  wren::show_logs(Session::window);
  ASSERT_TRUE(loop_until([&] { return !manager.calls.empty(); }));
  const std::string expected_end = "/logs/wrenfolio.log";
  ASSERT_EQ(manager.calls.size(), 1u);
  EXPECT_EQ(manager.calls[0].rfind("ShowItems file://", 0), 0u) << manager.calls[0];
  EXPECT_EQ(manager.calls[0].substr(manager.calls[0].size() - expected_end.size()), expected_end);

  g_bus_unown_name(name);
  g_dbus_connection_unregister_object(connection, object);
  g_dbus_node_info_unref(node);
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace

namespace {

std::string settings_of(const fs::path& data) { return read_bytes(data / "settings.json"); }

// A stored picture under the notes of the data folder.
bool has_stored_picture(const fs::path& data, const std::string& bytes) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(data / "notes", ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().parent_path().filename() == "attachments" && read_bytes(it->path()) == bytes) {
      return true;
    }
  }
  return false;
}

// How these tests start the program: its own data, runtime and desktop folders, in `work`.
wren::testing::ChildProcess::Options start_options(const TempFolder& data, const TempFolder& runtime,
                                                   const TempFolder& home, const TempFolder& work) {
  wren::testing::ChildProcess::Options options;
  options.env = {{"WREN_DEV_DATA_DIR", data.path().string()},
                 {"XDG_RUNTIME_DIR", runtime.path().string()},
                 {"XDG_DATA_HOME", (home / "data").string()},
                 {"XDG_CONFIG_HOME", (home / "config").string()},
                 {"WREN_NO_SPLASH", "1"},
                 {"NO_AT_BRIDGE", "1"}};
  options.cwd = work.path().string();
  return options;
}

TEST(TheProgram, OpensItsFileArgumentAndTheFileOfASecondStart) {
  TempFolder data, runtime, work, home;
  const std::string picture = std::string("\x89PNG\r\n\x1a\n", 8) + "picture bytes";
  write_bytes(work / "pic one.png", picture);
  write_bytes(work / "a.md", "# A\n\n![Pic](pic%20one.png)\n");
  write_bytes(work / "b.txt", "B");
  wren::testing::ChildProcess::Options options = start_options(data, runtime, home, work);
  wren::testing::ChildProcess first;
  ASSERT_TRUE(first.start({WREN_PROGRAM, "a.md"}, options));
  const std::string a = (work / "a.md").string();
  std::string out, err;
  if (!loop_until([&] { return settings_of(data.path()).find(a) != std::string::npos; }, 60s)) {
    ::kill(first.pid(), SIGTERM);
    first.communicate("", out, err);
    FAIL() << "a.md was not opened: " << err;
  }
  EXPECT_TRUE(has_stored_picture(data.path(), picture));

  // A second start hands its file over and leaves.
  wren::testing::ChildProcess second;
  ASSERT_TRUE(second.start({WREN_PROGRAM, "b.txt"}, options));
  EXPECT_TRUE(second.communicate("", out, err, 60s)) << "the second start did not end within 60 s";
  EXPECT_EQ(second.wait(), 0) << err;
  const std::string b = (work / "b.txt").string();
  ASSERT_TRUE(loop_until([&] { return settings_of(data.path()).find(b) != std::string::npos; },
                         60s));

  // The desktop knows the program: its entry names it and opens files and note links.
  const std::string entry = read_bytes(home / "data" / "applications" / "wrenfolio.desktop");
  EXPECT_NE(entry.find(std::string("X-Wrenfolio-Exe=") + WREN_PROGRAM + "\n"), std::string::npos)
      << entry;
  EXPECT_NE(entry.find("x-scheme-handler/wrenfolio;"), std::string::npos);
  EXPECT_NE(read_bytes(home / "config" / "mimeapps.list").find("x-scheme-handler/wrenfolio=wrenfolio.desktop;"),
            std::string::npos);
  ::kill(first.pid(), SIGTERM);
  EXPECT_TRUE(first.communicate("", out, err, 60s)) << "the program did not end after SIGTERM within 60 s";
  EXPECT_EQ(first.wait(), 0) << err;
}

// Whether a note of the data folder holds `text`.
bool has_note_with(const fs::path& data, const std::string& text) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(data / "notes", ec), end; !ec && it != end;
       it.increment(ec))
    if (it->path().filename() == "note.md" && read_bytes(it->path()).find(text) != std::string::npos)
      return true;
  return false;
}

// A name that is no UTF-8 opens that file, not its twin with U+FFFD in the byte's place, at the
// start and through a hand-off; a second start's /proc/self/cwd, named or reached through a
// link, is its own folder, not the running copy's.
TEST(TheProgram, OpensEachFileByTheNameItWasGiven) {
  TempFolder data, runtime, work, other, home;
  const std::string twin = "\xEF\xBF\xBD";  // U+FFFD
  write_bytes(work / "report\xFF.md", "# Report\n\nreport from the byte\n");
  write_bytes(work / ("report" + twin + ".md"), "# Report\n\nreport from the twin\n");
  write_bytes(work / "plan.md", "# Plan\n\nplan of the running copy\n");
  write_bytes(other / "plan.md", "# Plan\n\nplan of the second start\n");
  write_bytes(other / "memo\xFE.md", "# Memo\n\nmemo from the byte\n");
  write_bytes(other / ("memo" + twin + ".md"), "# Memo\n\nmemo from the twin\n");
  // A link of the person's own to /proc/self means the process that reads it.
  write_bytes(work / "list.md", "# List\n\nlist of the running copy\n");
  write_bytes(other / "list.md", "# List\n\nlist of the second start\n");
  fs::create_symlink("/proc/self", other / "me");
  wren::testing::ChildProcess::Options options = start_options(data, runtime, home, work);
  wren::testing::ChildProcess first;
  ASSERT_TRUE(first.start({WREN_PROGRAM, "report\xFF.md"}, options));
  std::string out, err;
  const auto stop = [&] {
    ::kill(first.pid(), SIGTERM);
    EXPECT_TRUE(first.communicate("", out, err, 60s)) << "the program did not end after SIGTERM";
    first.wait();
  };
  if (!loop_until([&] { return has_note_with(data.path(), "report from the byte"); }, 60s)) {
    stop();
    FAIL() << "report\\xFF.md was not opened: " << err;
  }
  EXPECT_FALSE(has_note_with(data.path(), "report from the twin"));

  wren::testing::ChildProcess second;
  options.cwd = other.path().string();
  ASSERT_TRUE(second.start({WREN_PROGRAM, "/proc/self/cwd/plan.md", "memo\xFE.md", "me/cwd/list.md"},
                           options));
  std::string second_out, second_err;
  EXPECT_TRUE(second.communicate("", second_out, second_err, 60s)) << "the second start did not end";
  EXPECT_EQ(second.wait(), 0) << second_err;
  const bool arrived = loop_until([&] {
    return has_note_with(data.path(), "plan of the second start") &&
           has_note_with(data.path(), "memo from the byte") &&
           has_note_with(data.path(), "list of the second start");
  }, 60s);
  stop();
  EXPECT_TRUE(arrived) << err;
  EXPECT_FALSE(has_note_with(data.path(), "plan of the running copy"));
  EXPECT_FALSE(has_note_with(data.path(), "list of the running copy"));
  EXPECT_FALSE(has_note_with(data.path(), "memo from the twin"));
}

// How long the running copy took to answer one hand-off of nothing (the window comes forward):
// the hub answers on the window's thread, so this is how long the window went unanswered.
// Negative when nothing listened or no answer came within `limit`.
double answer_seconds(const fs::path& socket, std::chrono::milliseconds limit) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  const auto begin = std::chrono::steady_clock::now();
  double seconds = -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    const std::uint32_t frame[3] = {htonl(0x57464E31), 0, 0};
    char answer = 0;
    pollfd p{fd, POLLIN, 0};
    if (::send(fd, frame, sizeof frame, MSG_NOSIGNAL) == sizeof frame &&
        ::poll(&p, 1, static_cast<int>(limit.count())) == 1 && ::recv(fd, &answer, 1, 0) == 1 &&
        answer == 1)
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  }
  ::close(fd);
  return seconds;
}

// Hand-offs 0.25 s apart until `done` (checked between them) and `after` more: how many went
// unanswered within `hold` once the program listened, and the slowest answer.
struct Answers {
  int unanswered = 0;
  double worst = 0;
};
Answers answers(const fs::path& socket, const std::function<bool()>& done,
                std::chrono::milliseconds after, std::chrono::milliseconds hold,
                std::chrono::seconds limit) {
  Answers seen;
  const auto give_up = std::chrono::steady_clock::now() + limit;
  std::optional<std::chrono::steady_clock::time_point> end;
  bool listening = false;  // a socket left by the copy before answers nothing until then
  while (std::chrono::steady_clock::now() < (end ? *end : give_up)) {
    const double seconds = answer_seconds(socket, hold);
    listening = listening || seconds >= 0;
    if (listening && seconds < 0) ++seen.unanswered;
    seen.worst = std::max(seen.worst, seconds);
    if (!end && done()) end = std::chrono::steady_clock::now() + after;
    std::this_thread::sleep_for(250ms);
  }
  return seen;
}

long peak_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// The body of the biggest note in the data folder (the sample notes are small), or none.
fs::path biggest_note(const fs::path& data) {
  fs::path found;
  std::uintmax_t size = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(data / "notes", ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().filename() != "note.md") continue;
    const std::uintmax_t here = it->file_size(ec);
    if (!ec && here > size) {
      size = here;
      found = it->path();
    }
  }
  return found;
}

// The recent notes of the settings, each "id\ttitle"; the program puts a note first there
// once it shows it.
std::vector<std::string> recent_notes(const fs::path& data) {
  wrenwin::JsonValue settings;
  std::vector<std::string> notes;
  if (!wrenwin::JsonValue::parse(settings_of(data), &settings)) return notes;
  if (const wrenwin::JsonValue* list = settings.find("wren_jump_notes"))
    for (const wrenwin::JsonValue& entry : list->items) notes.push_back(entry.text);
  return notes;
}

// True once the biggest note's folder names the first of the recent notes.
bool shows_biggest_note(const fs::path& data) {
  const std::string id = biggest_note(data).parent_path().filename().string();
  const std::vector<std::string> notes = recent_notes(data);
  return !id.empty() && !notes.empty() && notes.front().rfind(id + "\t", 0) == 0;
}

// Starts the program on `data`, whose one note "kept" is stored already, and waits until its
// window shows that note: the program names it among the notes to jump to once it is shown.
void start_on_kept_note(wren::testing::ChildProcess& program, const TempFolder& data,
                        const TempFolder& runtime, const TempFolder& home, const TempFolder& work,
                        wren::testing::WindowSearch& window) {
  wren::testing::ChildProcess::Options options = start_options(data, runtime, home, work);
  options.env.push_back({"HOME", home.path().string()});
  options.env.push_back({"WREN_FEEDBACK_OFF", "1"});
  ASSERT_TRUE(program.start({WREN_PROGRAM}, options));
  window = wren::testing::find_window("Wrenfolio", &program, 60s, data.path());
  ASSERT_FALSE(window.id.empty()) << window.why;
  const bool shown = loop_until(
      [&] { return settings_of(data.path()).find("\"kept\\t") != std::string::npos; }, 60s);
  if (!shown) ::kill(program.pid(), SIGTERM);
  ASSERT_TRUE(shown) << "the note was never shown";
}

// How many windows of `pid` show.
long shown_windows(pid_t pid) {
  const std::string ids = wren::testing::run_tool(
      {"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)});
  return ids.empty() ? 0 : 1 + std::count(ids.begin(), ids.end(), '\n');
}

// Logging out while a line typed on a full disk waits: the program keeps it and, at the end
// signal, saves it to note.md once space came back; where space never comes back, the signal
// writes it to a recovery file in the home folder (the data folder takes nothing) and the note
// stays as it was. Either way the program ends with 0. The disk is held full: the program
// removes files of its own as it ends, and the space they free must not reach a late save.
TEST(TheProgram, AnEndSignalSavesTheKeptLineOrRecoversItWhereSpaceNeverCameBack) {
  for (const bool room_again : {true, false}) {
    SCOPED_TRACE(room_again ? "space came back" : "the disk stays full");
    TempFolder data, runtime, work, home;
    // Where no tmpfs can be mounted, the program's own file-size limit fills its disk.
    wren::testing::FillableDisk disk(data.path());
    ASSERT_TRUE(wren::testing::store_one_note(data.path(), "kept", "Plan\n"));
    const fs::path note_md = data / "notes" / "kept" / "note.md";
    wren::testing::ChildProcess program;
    wren::testing::WindowSearch window;
    start_on_kept_note(program, data, runtime, home, work, window);
    if (HasFatalFailure()) return;

    std::optional<wren::testing::FillableDisk::Full> full;
    rlimit limit_before{};
    if (disk.real()) {
      full.emplace(&disk, wren::testing::FillableDisk::Freed::held);
    } else {
      const rlimit none{0, RLIM_INFINITY};
      ASSERT_EQ(::prlimit(program.pid(), RLIMIT_FSIZE, &none, &limit_before), 0);
    }
    wren::testing::run_tool({"/usr/bin/xdotool", "windowfocus", "--sync", window.id, "key",
                             "ctrl+End", "Return"});
    wren::testing::run_tool({"/usr/bin/xdotool", "type", "--delay", "30", "LINE-ONE kept"});
    // Keys are taken in order: once the View menu that Alt+V opens shows, the whole line is in
    // the note.
    const auto before = shown_windows(program.pid());
    wren::testing::run_tool({"/usr/bin/xdotool", "key", "alt+v"});
    const bool typed = loop_until([&] { return shown_windows(program.pid()) > before; }, 60s);
    wren::testing::run_tool({"/usr/bin/xdotool", "key", "Escape"});
    EXPECT_TRUE(typed) << "the View menu never showed after the line";
    EXPECT_TRUE(loop_until([&] { return shown_windows(program.pid()) == before; }, 60s));
    // The failed save is logged on standard error: the log file is on the full disk too.
    const bool failed = loop_until(
        [&] {
          program.read_error(20ms);
          return program.error_so_far().find("save note kept (text): ") != std::string::npos;
        },
        60s);
    if (room_again && disk.real()) full.reset();
    if (room_again && !disk.real()) ::prlimit(program.pid(), RLIMIT_FSIZE, &limit_before, nullptr);
    ::kill(program.pid(), SIGTERM);  // as logging out does
    std::string out, err;
    EXPECT_TRUE(program.communicate("", out, err, 60s))
        << "the program did not end after SIGTERM within 60 s";
    EXPECT_EQ(program.wait(), 0) << err;
    EXPECT_TRUE(failed) << "no save failed on " << disk.kind() << ": " << err;
    EXPECT_NE(err.find(disk.told()), std::string::npos) << err;
    const std::string recovered = home / "Wrenfolio recovered kept.md";
    const std::string saved = read_bytes(note_md);
    if (room_again) {
      EXPECT_NE(saved.find("LINE-ONE kept"), std::string::npos) << saved << "\n" << err;
      EXPECT_FALSE(fs::exists(recovered));
    } else {
      EXPECT_TRUE(disk.full()) << "space came back on " << disk.kind();
      EXPECT_EQ(saved, "Plan\n") << err;
      EXPECT_FALSE(fs::exists(data / "Recovered" / "Wrenfolio recovered kept.md"));
      const std::string kept = read_bytes(recovered);
      EXPECT_NE(kept.find("LINE-ONE kept"), std::string::npos) << kept << "\n" << err;
      EXPECT_NE(err.find("note kept recovered to " + recovered), std::string::npos) << err;
    }
  }
}

// Sends SIGTERM, as logging out does, and expects the program to end with 0 within a minute
// (else kills it); answers what it wrote on standard error.
std::string end_by_signal(wren::testing::ChildProcess& program) {
  ::kill(program.pid(), SIGTERM);
  std::string out, err;
  const bool ended = program.communicate("", out, err, 60s);
  if (!ended) ::kill(program.pid(), SIGKILL);
  EXPECT_TRUE(ended) << "the program did not end after SIGTERM within 60 s";
  EXPECT_EQ(program.wait(), 0) << err;
  return err;
}

// Logging out while a file chooser or a form is open: each runs a loop of its own inside the
// window's, and the program still ends, with the line typed before it saved. Each dialog is
// reached by its keys, as a person opens it.
TEST(TheProgram, AnEndSignalEndsTheProgramWhateverDialogIsOpen) {
  const struct {
    const char* keys;
    const char* what;
  } dialogs[] = {
      {"ctrl+o", "File > Open"},
      {"ctrl+e", "File > Export Markdown"},
      {"ctrl+k", "the Link form"},
  };
  for (const auto& dialog : dialogs) {
    SCOPED_TRACE(dialog.what);
    TempFolder data, runtime, work, home;
    ASSERT_TRUE(wren::testing::store_one_note(data.path(), "kept", "Plan\n"));
    wren::testing::ChildProcess program;
    wren::testing::WindowSearch window;
    start_on_kept_note(program, data, runtime, home, work, window);
    if (HasFatalFailure()) return;
    wren::testing::run_tool({"/usr/bin/xdotool", "windowfocus", "--sync", window.id, "key",
                             "ctrl+End", "Return"});
    wren::testing::run_tool({"/usr/bin/xdotool", "type", "--delay", "30", "LINE-ONE kept"});
    const auto before = shown_windows(program.pid());
    wren::testing::run_tool({"/usr/bin/xdotool", "key", dialog.keys});
    const bool opened = loop_until([&] { return shown_windows(program.pid()) > before; }, 60s);
    const std::string err = end_by_signal(program);
    EXPECT_TRUE(opened) << "the dialog never showed";
    const std::string saved = read_bytes(data / "notes" / "kept" / "note.md");
    EXPECT_NE(saved.find("LINE-ONE kept"), std::string::npos) << saved << "\n" << err;
  }
}

// Logging out while a form that saves into the note holds a change typed into it and not yet
// saved (a Chart sheet's data, a new link): the change is in note.md as its Save would have put
// it, and the program ends. Each form is reached by its keys, as a person opens it.
TEST(TheProgram, AnEndSignalSavesTheChangeTypedIntoAnOpenForm) {
  const struct {
    const char* what;
    std::vector<std::string> open_keys;  // from the note's row in the list
    std::vector<std::vector<std::string>> typing;  // xdotool commands once the form shows
    const char* saved;
  } forms[] = {
      {"the Chart sheet (the chart selected, Return)",
       {"Return", "ctrl+Home", "shift+Right", "Return"},
       // The data box has the focus; typing goes to its end.
       {{"key", "ctrl+End", "Return"}, {"type", "--delay", "30", "Costs,7"}},
       "Month,Jan\nSales,3\nCosts,7\n```"},
      {"the Link form",
       {"Return", "ctrl+End", "Return", "ctrl+k"},
       {{"type", "--delay", "30", "Shop"}, {"key", "Tab"},
        {"type", "--delay", "30", "https://example.com"}},
       "[Shop](https://example.com)"},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.what);
    TempFolder data, runtime, work, home;
    ASSERT_TRUE(wren::testing::store_one_note(
        data.path(), "kept", "```wrenfolio-chart sales type=bar\nMonth,Jan\nSales,3\n```\n\nPlan\n"));
    wren::testing::ChildProcess program;
    wren::testing::WindowSearch window;
    start_on_kept_note(program, data, runtime, home, work, window);
    if (HasFatalFailure()) return;
    const auto before = shown_windows(program.pid());
    std::vector<std::string> open = {"/usr/bin/xdotool", "windowfocus", "--sync", window.id, "key"};
    open.insert(open.end(), form.open_keys.begin(), form.open_keys.end());
    wren::testing::run_tool(open);
    const bool opened = loop_until([&] { return shown_windows(program.pid()) > before; }, 60s);
    for (std::vector<std::string> command : form.typing) {
      command.insert(command.begin(), "/usr/bin/xdotool");
      wren::testing::run_tool(command);
    }
    const std::string err = end_by_signal(program);
    EXPECT_TRUE(opened) << "the form never showed";
    const std::string saved = read_bytes(data / "notes" / "kept" / "note.md");
    EXPECT_NE(saved.find(form.saved), std::string::npos) << saved << "\n" << err;
  }
}

// Blank giant notes (twenty megabytes of spaces; a sparse 64 MiB of NUL bytes), opened and then
// met again first in the list at the next start, never hold the window: handed off to every
// quarter second from the start until the note is shown (and so laid out) and five seconds
// beyond, the program answers each, its slowest answer at most kLaterThanAlone behind the slowest
// of a start with no such note (its own figure, measured first beside the same load). They cost
// at most kCostPerByte times the file above what the program holds with no such note (about
// 90 MB of toolkit and engine), and keep their bytes. It prints what it measures.
TEST(TheProgram, BlankGiantNotesNeverHoldTheWindow) {
  // Beside three or six busy loops on its two cores the slowest answer came up to 1.6 s behind
  // the no-note start's (2.47 s against 0.89 s), unloaded 0.3 s: the margin is over twice
  // that; a window the note's opening held for five seconds went past it. The sanitizer build
  // runs two to three times slower.
#ifndef __SANITIZE_ADDRESS__
  constexpr double kLaterThanAlone = 3.5;
#else
  constexpr double kLaterThanAlone = 10.0;
#endif
  // Unloaded and beside three or six busy loops alike 4.0 to 5.6 times the file, once 6.02
  // beside three busy loops: the bound leaves a third more for a loaded machine's run. How much
  // the program holds is the benchmarks' to measure.
  [[maybe_unused]] constexpr double kCostPerByte = 8.0;  // not checked under the sanitizers
  struct Case {
    const char* what;
    std::uint64_t size;
    bool spaces;  // else NUL bytes, sparse
  } cases[] = {
      {"20 MB of spaces", 20'000'000, true},
      {"a sparse 64 MiB of NUL bytes", std::uint64_t{64} << 20, false},
  };
  wren::testing::ChildProcess openbox;
  ASSERT_TRUE(openbox.start({"/usr/bin/openbox", "--sm-disable"}));
  struct Run {
    Answers answers;
    long peak_kib = 0;
  };
  // The program started in `work` on the data folder `data`; answers once `done` holds and
  // then five seconds more.
  const auto run = [](const fs::path& data, const fs::path& work, std::vector<std::string> args,
                      const std::function<bool()>& done) {
    TempFolder runtime, home;
    wren::testing::ChildProcess::Options options;
    options.env = {{"WREN_DEV_DATA_DIR", data.string()},
                   {"XDG_RUNTIME_DIR", runtime.path().string()},
                   {"XDG_DATA_HOME", (home / "data").string()},
                   {"XDG_CONFIG_HOME", (home / "config").string()},
                   {"WREN_NO_SPLASH", "1"},
                   {"WREN_FEEDBACK_OFF", "1"},
                   {"NO_AT_BRIDGE", "1"}};
    options.cwd = work.string();
    const fs::path socket = runtime / "wrenfolio/hub.sock";
    args.insert(args.begin(), WREN_PROGRAM);
    wren::testing::ChildProcess program;
    Run measured;
    EXPECT_TRUE(program.start(args, options));
    if (!loop_until([&] { return fs::exists(socket); }, 60s)) {
      ADD_FAILURE() << "the program never listened";
      ::kill(program.pid(), SIGKILL);
      program.wait();
      return measured;
    }
    bool finished = false;
    // An answer that has not come within a minute never comes.
    measured.answers =
        answers(socket, [&] { return finished = finished || done(); }, 5s, 60s, 300s);
    EXPECT_EQ(measured.answers.unanswered, 0) << "hand-offs unanswered for a minute";
    EXPECT_TRUE(finished) << "the note was never shown";
    measured.peak_kib = peak_kib(program.pid());
    std::string out, err;
    ::kill(program.pid(), SIGTERM);
    EXPECT_TRUE(program.communicate("", out, err, 60s)) << "the program did not end after SIGTERM within 60 s";
    EXPECT_EQ(program.wait(), 0) << err.substr(0, 2000);
    return measured;
  };
  Run base;
  {
    TempFolder data, work;
    base = run(data.path(), work.path(), {}, [] { return true; });
    std::printf("[ figure   ] no such note: worst answer %.2f s, peak %.0f MB\n",
                base.answers.worst, base.peak_kib / 1024.0);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder data, work;
    const fs::path file = work / "blank.md";
    {
      std::ofstream out(file, std::ios::binary);
      if (c.spaces) out << std::string(c.size, ' ');
    }
    if (!c.spaces) fs::resize_file(file, c.size);
    for (const bool reopen : {false, true}) {
      SCOPED_TRACE(reopen ? "a start with the note first in the list" : "opened");
      if (reopen) {
        // Forgotten, so that showing it again at this start is seen.
        wrenwin::JsonValue settings;
        ASSERT_TRUE(wrenwin::JsonValue::parse(settings_of(data.path()), &settings));
        settings.set("wren_jump_notes", wrenwin::JsonValue());
        write_bytes(data / "settings.json", settings.dump());
      }
      const Run r = run(data.path(), work.path(),
                        reopen ? std::vector<std::string>{} : std::vector<std::string>{"blank.md"},
                        [&] { return shows_biggest_note(data.path()); });
      const double cost = (r.peak_kib - base.peak_kib) * 1024.0;
      std::printf("[ figure   ] %s, %s: worst answer %.2f s, peak %.0f MB, %.1f times the file "
                  "above the program's own\n",
                  c.what, reopen ? "start" : "open", r.answers.worst, r.peak_kib / 1024.0,
                  cost / static_cast<double>(c.size));
      EXPECT_LE(r.answers.worst, base.answers.worst + kLaterThanAlone)
          << "the window went unanswered longer than at a start with no such note";
#ifndef __SANITIZE_ADDRESS__  // a program checked on every access keeps freed memory
      EXPECT_LE(cost, kCostPerByte * static_cast<double>(c.size));
#endif
    }
    // The note as stored holds the file's bytes.
    const std::string stored = read_bytes(biggest_note(data.path()));
    EXPECT_EQ(stored.size(), c.size);
    EXPECT_TRUE(stored == read_bytes(file));
  }
  ::kill(openbox.pid(), SIGTERM);
}

// How many stored notes hold `text`.
std::size_t notes_with(const fs::path& data, const std::string& text) {
  std::size_t count = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(data / "notes", ec), end; !ec && it != end;
       it.increment(ec))
    if (it->path().filename() == "note.md" && read_bytes(it->path()).find(text) != std::string::npos)
      ++count;
  return count;
}

// A second start handed more files than are opened unasked: the running copy asks first, with
// Cancel the default, and has imported none while it asks; Import brings every one in, and the
// window ends up showing the last, as a person picking them one by one would see.
TEST(TheProgram, ManyFilesOfASecondStartAreImportedOnceThePersonSaysSo) {
  constexpr int kFiles = 150;
  TempFolder data, runtime, work, home;
  std::vector<std::string> second_args{WREN_PROGRAM};
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "handed " + std::to_string(i) + ".md";
    write_bytes(work / name, "# Handed " + std::to_string(i) + "\n\nhanded-in file\n");
    second_args.push_back(name);
  }
  ASSERT_TRUE(wren::testing::store_one_note(data.path(), "kept", "Plan\n"));
  wren::testing::ChildProcess program;
  wren::testing::WindowSearch window;
  start_on_kept_note(program, data, runtime, home, work, window);
  if (HasFatalFailure()) return;

  wren::testing::ChildProcess::Options options = start_options(data, runtime, home, work);
  options.env.push_back({"HOME", home.path().string()});
  wren::testing::ChildProcess second;
  ASSERT_TRUE(second.start(second_args, options));
  std::string out, err;
  EXPECT_TRUE(second.communicate("", out, err, 60s)) << "the second start did not end";
  EXPECT_EQ(second.wait(), 0) << err;

  const wren::testing::WindowSearch question =
      wren::testing::find_window("Import", &program, 60s, data.path());
  if (question.id.empty()) end_by_signal(program);
  ASSERT_FALSE(question.id.empty()) << question.why;
  EXPECT_EQ(notes_with(data.path(), "handed-in file"), 0u) << "imported before the answer";
  // Cancel has the focus: the person moves on to Import, beside it, and presses it.
  wren::testing::run_tool({"/usr/bin/xdotool", "windowfocus", "--sync", question.id, "key",
                           "Tab", "space"});
  const bool imported = loop_until([&] {
    const std::vector<std::string> shown = recent_notes(data.path());
    return notes_with(data.path(), "handed-in file") == kFiles && !shown.empty() &&
           shown.front().ends_with("\tHanded " + std::to_string(kFiles - 1));
  }, 120s);
  const std::vector<std::string> shown = recent_notes(data.path());
  const std::size_t stored = notes_with(data.path(), "handed-in file");
  const std::string program_err = end_by_signal(program);
  EXPECT_TRUE(imported) << stored << " of " << kFiles << " stored; showing "
                        << (shown.empty() ? std::string("nothing") : shown.front()) << "\n"
                        << program_err.substr(0, 2000);
}

}  // namespace
