/*
 * Runs the GTK dialogs behind the core's dialog hooks and reports opened files to the desktop's
 * recent documents. The choosers share one path: make_chooser builds the dialog, run blocks until
 * it is answered, and chosen_paths reads the result while the chooser still exists. The Open
 * dialog passes what was picked to open_file, which goes through the core's hooks again. The
 * question is a plain message dialog, also registered as a form so that it can be ended from
 * outside. Nothing here is reachable until add_dialog_hooks has put the functions into a hook set
 * and that set is installed.
 */
#include "app/file_dialogs.hpp"

#include <gtk/gtk.h>

#include "app/app_window.hpp"
#include "app/core_hooks.hpp"
#include "app/recent_files.hpp"
#include "app/shell_ops.hpp"
#include "dialogs/form_model.hpp"
#include "foundation/localisation.hpp"
#include "foundation/text.hpp"

namespace wren {
namespace {

// A native chooser is a GObject and not a widget, so its reference is dropped instead of the
// dialog being destroyed with gtk_widget_destroy.
struct NativeFree {
  void operator()(GtkFileChooserNative* chooser) const { g_object_unref(chooser); }
};
using Chooser = std::unique_ptr<GtkFileChooserNative, NativeFree>;

Chooser make_chooser(NativeWindow owner, const std::u16string& title, GtkFileChooserAction action,
                     const char* accept) {
  const std::string caption = to_utf8(title);
  Chooser chooser(gtk_file_chooser_native_new(caption.empty() ? nullptr : caption.c_str(),
                                              owner, action, accept, nullptr));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser.get()), TRUE);
  // Keeps the choice to files with a local path, since chosen_paths asks for file names and not
  // URIs.
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser.get()), TRUE);
  return chooser;
}

std::vector<std::u16string> chosen_paths(GtkFileChooserNative* chooser) {
  std::vector<std::u16string> paths;
  GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser));
  for (GSList* at = names; at; at = at->next) {
    paths.push_back(to_utf16(static_cast<const char*>(at->data)));
  }
  // The list and its strings belong to the caller; each was converted above, so both can go.
  g_slist_free_full(names, g_free);
  return paths;
}

// Blocks in a nested main loop, so other callbacks run meanwhile. Cancelling or closing the dialog
// counts as false.
bool run(GtkFileChooserNative* chooser) {
  return gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT;
}

std::vector<std::u16string> pick_files(NativeWindow owner, const std::u16string& title,
                                       const FileFilters& filters, bool multi_select) {
  Chooser chooser = make_chooser(owner, title, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr);
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser.get());
  gtk_file_chooser_set_select_multiple(files, multi_select);
  for (std::size_t i = 0; i < filters.size(); ++i) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, to_utf8(filters[i].first).c_str());
    for (const std::string& pattern : chooser_patterns(filters[i].second)) {
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    // The chooser takes over the new filter's floating reference, so it is not released here.
    gtk_file_chooser_add_filter(files, filter);
    // The first pair is the filter shown at the start, so the order of `filters` matters.
    if (i == 0) gtk_file_chooser_set_filter(files, filter);
  }
  if (!run(chooser.get())) return {};
  return chosen_paths(chooser.get());
}

std::u16string pick_folder(NativeWindow owner, const std::u16string& title,
                           const std::u16string& start_folder) {
  Chooser chooser = make_chooser(owner, title, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr);
  const std::string start = to_utf8(start_folder);
  // A start folder that is empty or no longer exists is skipped, and the chooser picks its own
  // starting place.
  if (!start.empty() && g_file_test(start.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser.get()), start.c_str());
  }
  if (!run(chooser.get())) return {};
  const std::vector<std::u16string> paths = chosen_paths(chooser.get());
  return paths.empty() ? std::u16string() : paths.front();
}

bool import_dialog(NativeWindow owner, bool mode, std::u16string* path, bool* into_current) {
  // Cleared before the dialog runs, so that a cancelled import also leaves it false.
  if (into_current) *into_current = false;
  const std::u16string import = wtr(u"Import");
  Chooser chooser =
      make_chooser(owner, import, GTK_FILE_CHOOSER_ACTION_OPEN, to_utf8(import).c_str());
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser.get());
  GtkFileFilter* all = gtk_file_filter_new();
  gtk_file_filter_set_name(all, tr("All Files"));
  gtk_file_filter_add_pattern(all, "*");
  gtk_file_chooser_add_filter(files, all);
  gtk_file_chooser_set_filter(files, all);
  // The choice is offered only with `mode`; its ids are "0" for a new document, preselected, and
  // "1" for the current one. Both arrays end in null, as GTK requires.
  if (mode) {
    const char* ids[] = {"0", "1", nullptr};
    const char* labels[] = {tr("New Document"), tr("Current Document"), nullptr};
    gtk_file_chooser_add_choice(files, "mode", tr("Mode:"), ids, labels);
    gtk_file_chooser_set_choice(files, "mode", "0");
  }
  if (!run(chooser.get())) return false;
  const std::vector<std::u16string> paths = chosen_paths(chooser.get());
  if (paths.empty()) return false;
  if (path) *path = paths.front();
  if (mode && into_current) {
    const char* choice = gtk_file_chooser_get_choice(files, "mode");
    *into_current = choice && std::string_view(choice) == "1";
  }
  return true;
}

void open_dialog(int window) {
  const NativeWindow owner = shell() ? shell()->hwnd(window) : nullptr;
  const FileFilters filters = {
      {wtr(u"Notes and Markdown"), u"*.wrenfolio;*.md;*.markdown;*.txt;*.html;*.htm"},
      {wtr(u"Wrenfolio Note"), u"*.wrenfolio"},
      {wtr(u"Markdown"), u"*.md;*.markdown"},
      {wtr(u"Text"), u"*.txt"},
  };
  // A cancelled dialog gives an empty list, so nothing opens.
  for (const std::u16string& path : pick_files(owner, wtr(u"Open"), filters, true)) {
    open_file(window, path, true);
  }
}

bool confirm(NativeWindow owner, const std::u16string& caption, const std::u16string& instruction,
             const std::u16string& content, const std::u16string& accept_label,
             const std::u16string& cancel_label) {
  // The text goes through "%s" so that a percent sign in it is not read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(owner, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_NONE, "%s", to_utf8(instruction).c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), to_utf8(caption).c_str());
  if (!content.empty()) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                             to_utf8(content).c_str());
  }
  gtk_dialog_add_button(GTK_DIALOG(dialog), to_utf8(cancel_label).c_str(), GTK_RESPONSE_NO);
  gtk_dialog_add_button(GTK_DIALOG(dialog), to_utf8(accept_label).c_str(), GTK_RESPONSE_YES);
  // Enter accepts unless the focus is moved to another button.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);

  // While it is open the application can end it as it ends its other open forms.
  DialogSpec spec;
  spec.title = caption;
  spec.message = content.empty() ? instruction : instruction + u"\n" + content;
  spec.ok_text = accept_label;
  spec.cancel_text = cancel_label;
  FormHooks hooks;
  // Sending a response makes gtk_dialog_run below return as if the button had been pressed; other
  // results leave the dialog open.
  hooks.finish = [dialog](DialogResult result) {
    if (result == DialogResult::ok) gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
    if (result == DialogResult::cancel) gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO);
  };
  const std::int32_t registration =
      register_form(&spec, nullptr, "win32", GTK_WINDOW(dialog), std::move(hooks));
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  // Unregistered before the dialog is destroyed, because the finish hook holds its bare pointer.
  unregister_form(registration);
  gtk_widget_destroy(dialog);
  // Closing the window or pressing Escape gives another response, which counts as a no.
  return response == GTK_RESPONSE_YES;
}

// Only with a display: the recent documents are the desktop's, written from the main loop.
void report_recent_document(const std::string& path) {
  if (!gdk_display_get_default()) return;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  // Null when the path is not absolute; nothing is reported then.
  if (!uri) return;
  gtk_recent_manager_add_item(gtk_recent_manager_get_default(), uri);
  g_free(uri);
}

}  // namespace

// For example, "*.md;;*.*" gives "*.[mM][dD]" and "*"; the empty piece between the semicolons is
// dropped.
std::vector<std::string> chooser_patterns(std::u16string_view patterns) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The last piece sets `start` to one past the size, which ends the loop; "<=" lets an empty
  // piece at the end be read and dropped.
  while (start <= patterns.size()) {
    std::size_t end = patterns.find(u';', start);
    if (end == std::u16string_view::npos) end = patterns.size();
    const std::string piece = to_utf8(std::u16string(patterns.substr(start, end - start)));
    if (piece == "*.*") {
      out.push_back("*");
    } else if (!piece.empty()) {
      std::string pattern;
      for (char c : piece) {
        // Only ASCII letters get a bracket pair; digits, dots, wildcards and the bytes of other
        // UTF-8 characters pass unchanged.
        if (g_ascii_isalpha(c)) {
          pattern += '[';
          pattern += g_ascii_tolower(c);
          pattern += g_ascii_toupper(c);
          pattern += ']';
        } else {
          pattern += c;
        }
      }
      out.push_back(pattern);
    }
    start = end + 1;
  }
  return out;
}

namespace app_internal {
// Sets only the dialog members and leaves the others as they are. The recent-document reporter is
// registered at once, apart from `hooks`.
void add_dialog_hooks(CoreHooks& hooks) {
  hooks.show_open_dialog = open_dialog;
  hooks.show_import_dialog = import_dialog;
  hooks.pick_files_win32 = pick_files;
  hooks.pick_folder_win32 = pick_folder;
  hooks.confirm_win32 = confirm;
  set_recent_document_reporter(report_recent_document);
}
}  // namespace app_internal

}  // namespace wren
