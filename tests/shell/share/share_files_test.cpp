// The share dialog: one answer per call, the files loaded in order with the missing left out,
// the clipboard's and the mail program's forms, and the dialog driven as a user would on a
// virtual display, with recorder programs standing in for an application and the mail program.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/text.hpp"
#include "shell/share/share_files.hpp"
#include "support/main_loop.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace wren_share;
using wren::testing::loop_until;

// A private desktop for the whole program: a recorder application for the notes' type, a
// recorder mail program first on PATH, and a folder of files to share.
class Desktop : public ::testing::Environment {
 public:
  // Runs once, before the first test. The order matters: the programs, the variables and the
  // application entries must exist before GTK starts and looks for them.
  void SetUp() override {
    ::setenv("NO_AT_BRIDGE", "1", 1);
    const fs::path root = folder.path();
    fs::create_directories(root / "data/applications");
    fs::create_directories(root / "bin");
    fs::create_directories(root / "files");
    // Two recorders with separate outputs, so a test can tell the application's launch from the
    // mail program's. The second carries the real command's name, since it is found through PATH.
    write_recorder(root / "recorder.sh", root / "opened.txt");
    write_recorder(root / "bin/xdg-email", root / "mailed.txt");
    // Before the toolkit reads either.
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("PATH", ((root / "bin").string() + ":" + std::getenv("PATH")).c_str(), 1);
    // %F passes all the files to a single launch. The recorder replaces its output on each run, so
    // one launch per file would leave only the last name. The type is computed from a.md by the
    // share code itself, so the entry matches what is asked for.
    std::ofstream(root / "data/applications/wren-recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << (root / "recorder.sh").string()
        << " %F\nMimeType=" << common_content_type({"a.md"}) << ";\n";
    // What the desktop's database tool writes: the types' applications are found through it.
    std::ofstream(root / "data/applications/mimeinfo.cache")
        << "[MIME Cache]\n" << common_content_type({"a.md"}) << "=wren-recorder.desktop;\n";
    // gtk_init_check returns false without a display instead of ending the program. A fatal
    // failure here keeps googletest from running the tests.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    std::ofstream(root / "files/a.md") << "a";
    // The space in the name exercises URI escaping and shows that a path stays one argument.
    // missing.md is deliberately not created.
    std::ofstream(root / "files/b c.md") << "b";
  }

  // The script prints one argument per line into a .part file and then renames it. The rename puts
  // the finished text in place in one step, so a test that sees the output file can read it at
  // once.
  static void write_recorder(const fs::path& path, const fs::path& out) {
    std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << out.string()
                        << ".part' && mv '" << out.string() << ".part' '" << out.string() << "'\n";
    // Without the execute permission neither recorder could be launched.
    fs::permissions(path, fs::perms::owner_all);
  }

  // Static, so that file() and the tests reach the folder without holding the environment object.
  static inline wren::testing::TempFolder folder;
};

// Registered while globals are initialised, before the tests run. googletest takes ownership of
// the object and deletes it, so nothing here may.
const auto* desktop = ::testing::AddGlobalTestEnvironment(new Desktop);

// Builds the path only; the file need not exist, which is how the missing one is named.
std::string file(const char* name) { return (Desktop::folder.path() / "files" / name).string(); }

// A file that cannot be opened gives an empty string, so a missing record shows up as a failed
// comparison.
std::string read_all(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// ---- The request, with files that are there or not by name ----

struct Served {
  // One entry per delivery. An empty outer list means nothing was delivered, which differs from
  // one delivery of no files.
  std::vector<std::vector<std::string>> delivered;
  int finished = 0;
};

// The loader answers by name, without touching the disk, before it returns. The whole chain has
// therefore run when serve comes back, and the callbacks may hold served by reference.
bool serve(ShareRequest& request, Served& served, const std::set<std::string>& present) {
  const Loader load = [present](const std::string& path, GCancellable*,
                                std::function<void(bool)> done) { done(present.count(path) > 0); };
  return request.serve(
      Target::copy, load,
      [&](Target, const std::vector<std::string>& files) { served.delivered.push_back(files); },
      [&] { ++served.finished; });
}

TEST(ShareRequest, FilesLoadInOrderMissingOnesAreLeftOutAndOnlyTheFirstAnswerCounts) {
  struct Case {
    const char* what;
    std::vector<std::string> paths;
    std::set<std::string> present;
    std::vector<std::vector<std::string>> delivered;
  };
  // The last row lists /n/2 before /n/1 while the set sorts them the other way, so it proves that
  // delivery follows the request's order. In the second row nothing is delivered, yet the request
  // still finishes.
  const Case cases[] = {
      {"the second of three is missing", {"/n/1", "/n/2", "/n/3"}, {"/n/1", "/n/3"},
       {{"/n/1", "/n/3"}}},
      {"every file is missing", {"/n/1", "/n/2"}, {}, {}},
      {"all are there", {"/n/2", "/n/1"}, {"/n/1", "/n/2"}, {{"/n/2", "/n/1"}}},
  };
  for (const Case& c : cases) {
    ShareRequest request(c.paths);
    Served served;
    EXPECT_TRUE(serve(request, served, c.present)) << c.what;
    EXPECT_EQ(served.delivered, c.delivered) << c.what;
    EXPECT_EQ(served.finished, 1) << c.what;  // the request completes in every case
    // A later answer of the same call is not served.
    EXPECT_FALSE(serve(request, served, c.present)) << c.what;
    EXPECT_EQ(served.finished, 1) << c.what;
  }

  // Cancelled while a load is pending: the chain stops, delivering nothing.
  ShareRequest request({"/n/1", "/n/2"});
  // Keeps the loader's callback instead of calling it, so the test can cancel first and answer
  // afterwards.
  std::function<void(bool)> pending;
  int delivered = 0, finished = 0;
  request.serve(
      Target::open,
      [&](const std::string&, GCancellable*, std::function<void(bool)> done) { pending = done; },
      [&](Target, const std::vector<std::string>&) { ++delivered; }, [&] { ++finished; });
  // Calling an empty std::function throws, so stop here if no load was started.
  ASSERT_TRUE(pending);
  request.cancel();
  // The late answer says the file was found, the case in which an uncancelled request would go on
  // to /n/2.
  pending(true);
  EXPECT_EQ(delivered + finished, 0);
}

TEST(ShareRequest, TitlesClipboardFormsAndTheMailCommand) {
  EXPECT_EQ(share_title(u""), "Wrenfolio");
  EXPECT_EQ(share_title(u"Grocery list"), "Grocery list");

  // The relative path appears in none of the three forms. Both URI forms escape the space as %20,
  // but uri_list ends each line with CRLF, while copied_files opens with the word copy and has no
  // final line break. The plain form keeps the raw paths.
  const ClipboardTexts texts = clipboard_texts({"/tmp/a b.md", "/tmp/c.md", "relative.md"});
  EXPECT_EQ(texts.uri_list, "file:///tmp/a%20b.md\r\nfile:///tmp/c.md\r\n");
  EXPECT_EQ(texts.copied_files, "copy\nfile:///tmp/a%20b.md\nfile:///tmp/c.md");
  EXPECT_EQ(texts.plain, "/tmp/a b.md\n/tmp/c.md");

  // Each path is an argument of its own after its own --attach, so the space needs no quoting.
  EXPECT_EQ(email_argv("/usr/bin/xdg-email", {"/tmp/a.md", "/tmp/b c.md"}),
            (std::vector<std::string>{"/usr/bin/xdg-email", "--attach", "/tmp/a.md", "--attach",
                                      "/tmp/b c.md"}));

  // Files of one type keep that type; a mixture falls back to the general binary type.
  EXPECT_EQ(common_content_type({"a.md", "b.md"}), common_content_type({"a.md"}));
  EXPECT_EQ(common_content_type({"a.md", "b.png"}), "application/octet-stream");
}

// ---- The dialog on screen ----

int toplevels() {
  GList* list = gtk_window_list_toplevels();
  const int count = static_cast<int>(g_list_length(list));
  g_list_free(list);
  return count;
}

// Created on first use, after GTK has started, then shared and kept, so it does not disturb a
// later before-and-after count of windows.
GtkWidget* parent_window() {
  static GtkWidget* window = [] {
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(w), 400, 300);
    gtk_widget_show(w);
    return w;
  }();
  return window;
}

// A share of a.md, a missing file and "b c.md" with an empty title; its dialog.
GtkWidget* share_three() {
  std::vector<std::u16string> wide;
  for (const char* name : {"a.md", "missing.md", "b c.md"}) wide.push_back(wren::to_utf16(file(name)));
  EXPECT_TRUE(share_files_for_window(GTK_WINDOW(parent_window()), wide, u""));
  // The dialog must be there as soon as the call returns; the main loop has not run in between.
  GtkWidget* dialog = share_testing::open_dialog();
  EXPECT_NE(dialog, nullptr);
  if (dialog) {
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Wrenfolio");
  }
  return dialog;
}

// Searches depth first and returns the first match, which may be the widget itself, or null. The
// result is borrowed from the widget tree.
GtkWidget* find_child(GtkWidget* widget, GType type) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* it = children; it && !found; it = it->next)
    found = find_child(GTK_WIDGET(it->data), type);
  g_list_free(children);
  return found;
}

// Picks the recorder in the dialog's application list, as a click on its row would.
bool choose_recorder(GtkWidget* dialog) {
  GtkWidget* tree = find_child(dialog, GTK_TYPE_TREE_VIEW);
  if (!tree) return false;
  GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(tree));
  // The column is found by its type, so no column number of the toolkit's own list is assumed. If
  // there is none, -1 skips the row loop and the function returns false.
  int column = -1;
  for (int i = 0; i < gtk_tree_model_get_n_columns(model); ++i)
    if (g_type_is_a(gtk_tree_model_get_column_type(model, i), G_TYPE_APP_INFO)) column = i;
  GtkTreeIter iter;
  for (bool more = gtk_tree_model_get_iter_first(model, &iter); more && column >= 0;
       more = gtk_tree_model_iter_next(model, &iter)) {
    GAppInfo* app = nullptr;
    // gtk_tree_model_get hands out a new reference, so each row's application is released, after
    // its id has been compared.
    gtk_tree_model_get(model, &iter, column, &app, -1);
    const bool recorder = app && g_strcmp0(g_app_info_get_id(app), "wren-recorder.desktop") == 0;
    if (app) g_object_unref(app);
    if (recorder) {
      gtk_tree_selection_select_iter(gtk_tree_view_get_selection(GTK_TREE_VIEW(tree)), &iter);
      return true;
    }
  }
  return false;
}

// The checks make sure a user could press the button too. A failed ASSERT leaves only this
// function; the calling test goes on to its next line.
void click(GtkWidget* dialog, int response) {
  GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(gtk_widget_is_sensitive(button));
  gtk_button_clicked(GTK_BUTTON(button));
}

// These must match the response numbers the dialog gives its buttons; a number without a button
// stops at the null check in click.
constexpr int kOpen = 1, kEmail = 2, kCopy = 3;

TEST(ShareDialog, OpenHandsTheFoundFilesToTheChosenApplicationInOrder) {
  const fs::path out = Desktop::folder.path() / "opened.txt";
  GtkWidget* dialog = share_three();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(choose_recorder(dialog));
  bool drawn = false;
  // Connected after the default handler, so the flag is set once the dialog has drawn itself.
  // Returning FALSE lets the drawing go on to other handlers.
  g_signal_connect_after(dialog, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer flag) {
                           *static_cast<bool*>(flag) = true;
                           return FALSE;
                         }), &drawn);
  gtk_widget_queue_draw(dialog);
  ASSERT_TRUE(loop_until([&] { return drawn; }));
  // Waits until the display server has handled the drawing requests, so the picture shows the
  // finished dialog.
  gdk_display_sync(gdk_display_get_default());
  GtkAllocation a;
  gtk_widget_get_allocation(dialog, &a);
  // The picture is a by-product: if it cannot be taken or saved, the test carries on.
  if (GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(dialog), 0, 0, a.width,
                                                   a.height)) {
    gdk_pixbuf_save(shot, WREN_PNG_FOLDER "/share_dialog.png", "png", nullptr, nullptr);
    g_object_unref(shot);
  }
  click(dialog, kOpen);
  ASSERT_TRUE(loop_until([&] { return share_testing::open_dialog() == nullptr; }));
  // The recorder is a separate process and may finish after the dialog has closed, so its file is
  // waited for separately.
  ASSERT_TRUE(loop_until([&] { return fs::exists(out); }));
  EXPECT_EQ(read_all(out), file("a.md") + "\n" + file("b c.md") + "\n");
}

TEST(ShareDialog, SendByEmailAttachesEachFoundFile) {
  const fs::path out = Desktop::folder.path() / "mailed.txt";
  GtkWidget* dialog = share_three();
  ASSERT_NE(dialog, nullptr);
  click(dialog, kEmail);
  ASSERT_TRUE(loop_until([&] { return fs::exists(out); }));
  EXPECT_EQ(read_all(out), "--attach\n" + file("a.md") + "\n--attach\n" + file("b c.md") + "\n");
  EXPECT_EQ(share_testing::open_dialog(), nullptr);
}

TEST(ShareDialog, CopyPutsTheFilesOnTheClipboard) {
  GtkWidget* dialog = share_three();
  ASSERT_NE(dialog, nullptr);
  click(dialog, kCopy);
  ASSERT_TRUE(loop_until([&] { return share_testing::open_dialog() == nullptr; }));
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // Runs the main loop until the clipboard answers, and gives null if no URI list is offered.
  GtkSelectionData* data =
      gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern_static_string("text/uri-list"));
  ASSERT_NE(data, nullptr);
  gchar** uris = gtk_selection_data_get_uris(data);
  ASSERT_NE(uris, nullptr);
  // Must stop the test on a mismatch, because both entries are read below.
  ASSERT_EQ(g_strv_length(uris), 2u);
  gchar* first = g_filename_to_uri(file("a.md").c_str(), nullptr, nullptr);
  gchar* second = g_filename_to_uri(file("b c.md").c_str(), nullptr, nullptr);
  EXPECT_STREQ(uris[0], first);
  EXPECT_STREQ(uris[1], second);
  // Checks the expected value itself: the space really was escaped, so the match above covers
  // escaping.
  EXPECT_NE(std::string(second).find("%20"), std::string::npos);
  g_free(first);
  g_free(second);
  g_strfreev(uris);
  gtk_selection_data_free(data);
}

TEST(ShareDialog, CancelRunsNothingAndNoPathsOpenNothing) {
  // Clears what earlier tests recorded, so a file found at the end can only come from this one.
  // Removing an absent file is no error, so the test also runs alone.
  fs::remove(Desktop::folder.path() / "opened.txt");
  fs::remove(Desktop::folder.path() / "mailed.txt");
  GtkWidget* dialog = share_three();
  ASSERT_NE(dialog, nullptr);
  click(dialog, GTK_RESPONSE_CANCEL);
  EXPECT_EQ(share_testing::open_dialog(), nullptr);

  // Counted after the first dialog has gone and with the parent already created, so any difference
  // would come from the two refused calls: one without paths, one without a window.
  const int before = toplevels();
  EXPECT_FALSE(share_files_for_window(GTK_WINDOW(parent_window()), {}, u"Notes"));
  EXPECT_FALSE(share_files_for_window(nullptr, {u"/tmp/a.md"}, u"Notes"));
  EXPECT_EQ(toplevels(), before);
  EXPECT_EQ(share_testing::open_dialog(), nullptr);
  // Nothing was started.
  EXPECT_FALSE(fs::exists(Desktop::folder.path() / "opened.txt"));
  EXPECT_FALSE(fs::exists(Desktop::folder.path() / "mailed.txt"));
}

}  // namespace
