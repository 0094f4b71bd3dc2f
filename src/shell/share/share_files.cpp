// The share dialog. Contents:
//   - the request: one answer, files loaded in order, regular files kept
//   - the file loads through GIO
//   - the targets: an application, the mail program, the clipboard
//   - the dialog
#include "shell/share/share_files.hpp"

#include <cstdio>
#include <utility>

#include "foundation/file_manager.hpp"
#include "foundation/localisation.hpp"
#include "foundation/text.hpp"

namespace wren_share {
namespace {

// These ids are positive, so they cannot collide with the toolkit's own responses, which are
// negative; on_response treats whatever is not one of the three as a dismissal.
constexpr int kOpen = 1;
constexpr int kEmail = 2;
constexpr int kCopy = 3;

// Empty until a test sets it; on_response then falls back to load_file. A local static exists from
// its first use, whatever the order of start-up.
Loader& test_loader() {
  static Loader loader;
  return loader;
}

// Borrowed, not owned: on_dialog_destroy clears it, but only while it still names the dialog being
// destroyed, so an older dialog's end does not hide a newer one.
GtkWidget* last_dialog = nullptr;

void log_line(const std::string& text) { std::fprintf(stderr, "[share] %s\n", text.c_str()); }

// The chain of loads of one request; each pending load holds it, nothing else does.
struct Chain : std::enable_shared_from_this<Chain> {
  std::vector<std::string> paths;
  // The path being loaded; it moves on only in the load's callback, so one load at most is
  // pending.
  std::size_t index = 0;
  std::vector<std::string> kept;
  Target target = Target::open;
  Loader load;
  Deliver deliver;
  std::function<void()> finished;
  // The chain's own reference, taken in serve(), because the chain can outlive the request that
  // made it.
  GCancellable* cancellable = nullptr;

  ~Chain() { g_object_unref(cancellable); }

  // Takes one path per turn and ends by delivering and then finishing. With a file, a folder and a
  // file, the loads answer true, false, true, so the two files are delivered in that order. A
  // cancelled chain returns before both calls, so neither `deliver` nor `finished` runs. With
  // nothing kept, `finished` still runs.
  void step() {
    if (g_cancellable_is_cancelled(cancellable)) return;
    if (index >= paths.size()) {
      if (!kept.empty()) deliver(target, kept);
      finished();
      return;
    }
    // The callback carries this pointer, which keeps the chain alive between loads; once the last
    // callback is gone the chain frees itself.
    auto self = shared_from_this();
    load(paths[index], cancellable, [self](bool regular) {
      if (regular) self->kept.push_back(self->paths[self->index]);
      ++self->index;
      self->step();
    });
  }
};

// ---- File loads ----

struct PendingLoad {
  // Allocated by load_file and handed through the C callback's data pointer; on_info takes it back
  // and deletes it.
  std::function<void(bool)> done;
};

// A query that failed or was cancelled gives no info and counts as "not regular". The callback
// still runs after a cancellation, which releases the chain; step() then sees the cancelled state
// and stops.
void on_info(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingLoad> pending(static_cast<PendingLoad*>(data));
  GFileInfo* info = g_file_query_info_finish(G_FILE(source), result, nullptr);
  const bool regular = info && g_file_info_get_file_type(info) == G_FILE_TYPE_REGULAR;
  if (info) g_object_unref(info);
  // An exception must not unwind through the toolkit's C frames, so it ends here. The chain then
  // takes no further step.
  try {
    pending->done(regular);
  } catch (const std::exception& error) {
    log_line(std::string("exception in a shared file's load: ") + error.what());
  }
}

// Asks for the type alone and does not follow links, so a symbolic link reports itself as a link
// and is left out, even when it points at a regular file.
void load_file(const std::string& path, GCancellable* cancellable,
               std::function<void(bool)> done) {
  GFile* file = g_file_new_for_path(path.c_str());
  g_file_query_info_async(file, G_FILE_ATTRIBUTE_STANDARD_TYPE,
                          G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, G_PRIORITY_DEFAULT, cancellable,
                          on_info, new PendingLoad{std::move(done)});
  // The running query holds its own reference to the file.
  g_object_unref(file);
}

// ---- Targets ----

void open_with(GAppInfo* app, GdkDisplay* display, const std::vector<std::string>& files) {
  GdkAppLaunchContext* context = gdk_display_get_app_launch_context(display);
  if (!wren::launch_external({.files = files, .app = app, .context = G_APP_LAUNCH_CONTEXT(context)}))
    log_line("the application could not be started");
  g_object_unref(context);
}

// The arguments go to the program as they are, with no shell between, so spaces or quotes in a
// path need no escaping.
void send_by_email(const std::string& program, const std::vector<std::string>& files) {
  const std::vector<std::string> args = email_argv(program, files);
  std::vector<gchar*> argv;
  // These pointers borrow from `args`, which must stay alive and unchanged until the spawn
  // returns; the list ends with a null, as the call requires.
  for (const std::string& arg : args) argv.push_back(const_cast<gchar*>(arg.c_str()));
  argv.push_back(nullptr);
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                     &error)) {
    log_line(std::string("the mail program could not be started: ") +
             (error ? error->message : "unknown error"));
    g_clear_error(&error);
  }
}

// Runs when another program asks for the contents. `info` is the third number of the matching row
// in copy_files' table, so the two must change together: 0 the URI list, 1 the copied files,
// otherwise the plain text.
void clipboard_get(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
  const auto* texts = static_cast<const ClipboardTexts*>(data);
  const std::string& text = info == 0 ? texts->uri_list
                            : info == 1 ? texts->copied_files
                                        : texts->plain;
  // 8 is the width of one unit in bits: the texts go out as bytes, with their length given
  // explicitly.
  gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                         reinterpret_cast<const guchar*>(text.data()),
                         static_cast<gint>(text.size()));
}

// Runs when the clipboard's contents are replaced or cleared, which ends the texts' life.
void clipboard_clear(GtkClipboard*, gpointer data) { delete static_cast<ClipboardTexts*>(data); }

void copy_files(GdkDisplay* display, const std::vector<std::string>& files) {
  static const GtkTargetEntry targets[] = {
      {const_cast<gchar*>("text/uri-list"), 0, 0},
      {const_cast<gchar*>("x-special/gnome-copied-files"), 0, 1},
      {const_cast<gchar*>("UTF8_STRING"), 0, 2},
  };
  // On the heap because the clipboard reads the texts long after this function and the dialog are
  // gone.
  auto* texts = new ClipboardTexts(clipboard_texts(files));
  GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  // On success the clipboard owns the texts through clipboard_clear; on failure it calls neither
  // callback, so they are deleted here.
  if (!gtk_clipboard_set_with_data(clipboard, targets, G_N_ELEMENTS(targets), clipboard_get,
                                   clipboard_clear, texts)) {
    delete texts;
    log_line("the clipboard could not be set");
  }
}

// ---- The dialog ----

// What the dialog keeps while it is open.
struct DialogState {
  std::shared_ptr<ShareRequest> request;
  // Borrowed: the chooser is a child of the dialog and goes with it.
  GtkWidget* chooser = nullptr;
  std::string email_program;  // empty without one
  std::function<void(bool)> ended;
  // Set once a target is chosen, before the loads begin; `ended` receives it when the dialog goes.
  bool handed_over = false;
};

// `data` is the dialog. Open starts disabled when the chooser has no selection, and the first
// selection enables it.
void on_app_selected(GtkAppChooserWidget*, GAppInfo*, gpointer data) {
  gtk_dialog_set_response_sensitive(GTK_DIALOG(data), kOpen, TRUE);
}

// Cancel, Escape and the window's close button all take the default branch. A chosen target keeps
// the dialog open but inert until its files are loaded and delivered.
void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* state = static_cast<DialogState*>(data);
  Target target;
  switch (response) {
    case kOpen: target = Target::open; break;
    case kEmail: target = Target::email; break;
    case kCopy: target = Target::copy; break;
    default:
      gtk_widget_destroy(GTK_WIDGET(dialog));
      return;
  }
  // The loads run in the main loop, where further responses could arrive; with the handler gone
  // they cannot start a second hand-over.
  g_signal_handlers_disconnect_by_func(dialog, reinterpret_cast<gpointer>(on_response), data);
  state->handed_over = true;
  gtk_widget_set_sensitive(gtk_dialog_get_content_area(dialog), FALSE);
  for (int id : {kOpen, kEmail, kCopy, static_cast<int>(GTK_RESPONSE_CANCEL)})
    gtk_dialog_set_response_sensitive(dialog, id, FALSE);
  // The chooser returns a reference the caller owns. The shared pointer lets the copyable
  // `deliver` carry it and releases it with the last copy; the deleter also runs for a null
  // pointer, hence its check.
  std::shared_ptr<GAppInfo> app(
      target == Target::open ? gtk_app_chooser_get_app_info(GTK_APP_CHOOSER(state->chooser))
                             : nullptr,
      [](GAppInfo* info) {
        if (info) g_object_unref(info);
      });
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(dialog));
  const std::string program = state->email_program;
  // Captures copies rather than `state`, so the delivery does not depend on the dialog's data.
  Deliver deliver = [app, display, program](Target t, const std::vector<std::string>& files) {
    switch (t) {
      case Target::open:
        if (app) open_with(app.get(), display, files);
        break;
      case Target::email:
        if (!program.empty()) send_by_email(program, files);
        break;
      case Target::copy:
        copy_files(display, files);
        break;
    }
  };
  GtkWidget* widget = GTK_WIDGET(dialog);
  // Destroying the dialog is what reports the end: it leads to on_dialog_destroy, which calls
  // `ended`.
  auto finished = [widget] { gtk_widget_destroy(widget); };
  const Loader load = test_loader() ? test_loader() : Loader(load_file);
  state->request->serve(target, load, deliver, finished);
}

// Every way of closing comes through here, also the parent window's destruction. Cancelling stops
// a chain still loading, and does no harm after one that has finished.
void on_dialog_destroy(GtkWidget* widget, gpointer data) {
  auto* state = static_cast<DialogState*>(data);
  state->request->cancel();
  if (last_dialog == widget) last_dialog = nullptr;
  // `ended` is emptied before it is called, so a repeated destroy signal cannot run it twice.
  if (auto ended = std::exchange(state->ended, nullptr)) ended(state->handed_over);
}

void free_state(gpointer data) { delete static_cast<DialogState*>(data); }

GtkWidget* make_dialog(GtkWindow* parent, const std::vector<std::string>& paths,
                       const std::u16string& title, std::function<void(bool)> ended) {
  auto* state = new DialogState;
  state->ended = std::move(ended);
  state->request = std::make_shared<ShareRequest>(paths);
  // The search returns an allocated absolute path or null. Without the program the string stays
  // empty, and no email button is added.
  if (gchar* found = g_find_program_in_path("xdg-email")) {
    state->email_program = found;
    g_free(found);
  }
  GtkWidget* dialog = gtk_dialog_new();
  gtk_window_set_title(GTK_WINDOW(dialog), share_title(title).c_str());
  gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_default_size(GTK_WINDOW(dialog), 420, 360);
  // From here the dialog owns `state` and frees it when the object itself is finalised, which is
  // after the destroy handler has used it.
  g_object_set_data_full(G_OBJECT(dialog), "wren-share", state, free_state);

  const std::string type = common_content_type(paths);
  state->chooser = gtk_app_chooser_widget_new(type.c_str());
  // Default, recommended and fallback applications are all listed, so a type with few registered
  // programs still offers a choice.
  gtk_app_chooser_widget_set_show_default(GTK_APP_CHOOSER_WIDGET(state->chooser), TRUE);
  gtk_app_chooser_widget_set_show_recommended(GTK_APP_CHOOSER_WIDGET(state->chooser), TRUE);
  gtk_app_chooser_widget_set_show_fallback(GTK_APP_CHOOSER_WIDGET(state->chooser), TRUE);
  gtk_widget_set_vexpand(state->chooser, TRUE);
  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_box_pack_start(GTK_BOX(content), state->chooser, TRUE, TRUE, 0);

  gtk_dialog_add_button(GTK_DIALOG(dialog), wren::tr("Open"), kOpen);
  if (!state->email_program.empty())
    gtk_dialog_add_button(GTK_DIALOG(dialog), wren::tr("Send by Email"), kEmail);
  gtk_dialog_add_button(GTK_DIALOG(dialog), wren::tr("Copy"), kCopy);
  gtk_dialog_add_button(GTK_DIALOG(dialog), wren::tr("Cancel"), GTK_RESPONSE_CANCEL);
  // The chooser may select an application by itself before its signal is connected, so Open's
  // first state is read here; the returned reference is only needed for the test.
  GAppInfo* selected = gtk_app_chooser_get_app_info(GTK_APP_CHOOSER(state->chooser));
  gtk_dialog_set_response_sensitive(GTK_DIALOG(dialog), kOpen, selected != nullptr);
  if (selected) g_object_unref(selected);

  g_signal_connect(state->chooser, "application-selected", G_CALLBACK(on_app_selected), dialog);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), state);
  g_signal_connect(dialog, "destroy", G_CALLBACK(on_dialog_destroy), state);
  return dialog;
}

}  // namespace

// ---- The request ----

ShareRequest::ShareRequest(std::vector<std::string> paths)
    : paths_(std::move(paths)), cancellable_(g_cancellable_new()) {}

// A load still pending holds its own reference to the cancellable, so its chain finds the
// cancellation after the request is gone.
ShareRequest::~ShareRequest() {
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
}

bool ShareRequest::serve(Target target, const Loader& load, const Deliver& deliver,
                         std::function<void()> finished) {
  // Set before the first load, so a call from inside a callback is refused too.
  if (served_) return false;
  served_ = true;
  auto chain = std::make_shared<Chain>();
  chain->paths = paths_;
  chain->target = target;
  chain->load = load;
  chain->deliver = deliver;
  chain->finished = std::move(finished);
  chain->cancellable = G_CANCELLABLE(g_object_ref(cancellable_));
  // A loader that answers at once runs the whole chain, `finished` included, inside this call;
  // nothing after it touches the request's members.
  chain->step();
  return true;
}

void ShareRequest::cancel() { g_cancellable_cancel(cancellable_); }

std::string share_title(const std::u16string& title) {
  return title.empty() ? std::string("Wrenfolio") : wren::to_utf8(title);
}

// Two names ending in .pdf give the PDF type; adding a .png returns the general type at the first
// difference. The files themselves are not opened.
std::string common_content_type(const std::vector<std::string>& paths) {
  std::string common;
  for (const std::string& path : paths) {
    gchar* guessed = g_content_type_guess(path.c_str(), nullptr, 0, nullptr);
    const std::string type = guessed ? guessed : "";
    g_free(guessed);
    if (common.empty()) {
      common = type;
    } else if (type != common) {
      return "application/octet-stream";
    }
  }
  return common.empty() ? "application/octet-stream" : common;
}

ClipboardTexts clipboard_texts(const std::vector<std::string>& paths) {
  ClipboardTexts texts;
  texts.copied_files = "copy";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    gchar* uri = g_filename_to_uri(paths[i].c_str(), nullptr, nullptr);
    // Such a path is left out of all three forms, so they keep naming the same files.
    if (!uri) continue;  // only absolute paths have one
    texts.uri_list += std::string(uri) + "\r\n";
    texts.copied_files += "\n" + std::string(uri);
    g_free(uri);
    if (!texts.plain.empty()) texts.plain += "\n";
    texts.plain += paths[i];
  }
  return texts;
}

std::vector<std::string> email_argv(const std::string& program,
                                    const std::vector<std::string>& paths) {
  std::vector<std::string> argv{program};
  for (const std::string& path : paths) {
    argv.push_back("--attach");
    argv.push_back(path);
  }
  return argv;
}

bool share_files_for_window(wren::NativeWindow window, const std::vector<std::u16string>& paths,
                            const std::u16string& title, std::function<void(bool)> ended) {
  // Refused here, `ended` is never called; the caller has only the return value to go by.
  if (!window || paths.empty()) return false;
  try {
    std::vector<std::string> files;
    files.reserve(paths.size());
    for (const std::u16string& path : paths) files.push_back(wren::to_utf8(path));
    GtkWidget* dialog = make_dialog(window, files, title, std::move(ended));
    last_dialog = dialog;
    gtk_widget_show_all(dialog);
    return true;
  } catch (const std::exception& error) {
    log_line(std::string("the sharing dialog failed: ") + error.what());
    return false;
  }
}

namespace share_testing {
// An empty loader brings back the real loads. on_response reads it when a target is chosen, so it
// also affects a dialog already open.
void set_loader(Loader loader) { test_loader() = std::move(loader); }
GtkWidget* open_dialog() { return last_dialog; }
}  // namespace share_testing

}  // namespace wren_share
