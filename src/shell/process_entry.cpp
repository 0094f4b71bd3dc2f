#include "shell/process_entry.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "app/app_core.hpp"
#include "app/core_hooks.hpp"
#include "app/services_hub.hpp"
#include "dialogs/form_model.hpp"
#include "feedback/crash_reporter.hpp"
#include "foundation/localisation.hpp"
#include "foundation/theme.hpp"
#include "foundation/thread_start.hpp"
#include "shell/forms/sheet.hpp"
#include "shell/input_method.hpp"
#include "shell/key_routing.hpp"
#include "shell/launcher.hpp"
#include "shell/shell_log.hpp"
#include "shell/window_create.hpp"
#include "shell/window_registry.hpp"
#include "shell/winui_ops.hpp"

namespace wrenshell {
using namespace wren;
namespace {

void prefer_dark(bool dark) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  // Setting the value it already has still reloads the toolkit's whole theme.
  gboolean current = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &current, nullptr);
  if (!current != !dark)
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
}

// Whether the toolkit's theme is a dark one: a forced GTK_THEME or the desktop's theme name,
// or the desktop asking the toolkit for dark variants (read before prefer_dark first sets it).
std::function<bool()> toolkit_dark_probe() {
  gboolean desktop_prefers_dark = FALSE;
  GtkSettings* settings = gtk_settings_get_default();
  if (settings)
    g_object_get(settings, "gtk-application-prefer-dark-theme", &desktop_prefers_dark, nullptr);
  return [desktop_prefers_dark] {
    if (desktop_prefers_dark) return true;
    if (const char* forced = std::getenv("GTK_THEME"); forced && *forced)
      return theme_name_is_dark(forced);
    gchar* name = nullptr;
    if (GtkSettings* s = gtk_settings_get_default())
      g_object_get(s, "gtk-theme-name", &name, nullptr);
    const bool dark = name && theme_name_is_dark(name);
    g_free(name);
    return dark;
  };
}

void on_theme_name(GObject*, GParamSpec*, gpointer) {
  guarded_callback("the desktop theme's change", [] { theme_on_system_change(); });
}

// Every open dialog (a file chooser, a form, a question) runs a loop of its own inside the
// window's, and the program cannot end before they return: each is answered as its close
// button answers it, which is the safe answer. True when one was open.
bool close_open_dialogs() {
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) g_object_ref(w->data);
  bool any = false;
  for (GList* w = windows; w; w = w->next) {
    if (!GTK_IS_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
    gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_DELETE_EVENT);
    any = true;
  }
  g_list_free_full(windows, g_object_unref);
  return any;
}

void end_now() {
  if (window_ids().empty()) {
    winui_ops().quit();
  } else {
    end_session();
  }
}

// Answers every form and dialog: a form holding typing for a note is accepted, the rest are
// closed as their close buttons close them. True when one was open.
bool answer_everything_open() {
  const bool forms = wren::answer_forms_at_end();
  // Sheets still waiting their turn never showed, so nothing was typed into them.
  wrenwinui::close_all_sheets();
  return close_open_dialogs() || forms;
}

// The dialogs' loops return only after this turn of the loop, and what called them may open
// another (an export's next question): the end waits until none is left, a bounded while. It
// runs below every other source, so that keys already queued to a window and the answers of
// the forms just closed reach the notes before the end saves them.
guint end_source = 0;

gboolean end_once_dialogs_closed(gpointer) {
  static int turns = 0;
  bool again = false;
  guarded_callback("the end signal", [&] {
    if (answer_everything_open() && ++turns < 100) {
      again = true;
      return;
    }
    turns = 0;
    end_now();
  });
  if (again) return G_SOURCE_CONTINUE;
  end_source = 0;
  return G_SOURCE_REMOVE;
}

// Logging out or a kill ends the program as Exit does, waiting for the saves, but never asks:
// what still cannot be saved goes to recovery files.
gboolean on_end_signal(gpointer) {
  guarded_callback("the end signal", [] {
    winui_log("ending on a signal");
    // A round trip brings every key the display server holds for the windows into the queue,
    // to be handled before the end.
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_sync(display);
    if (end_source == 0)
      end_source = g_idle_add_full(G_PRIORITY_LOW, end_once_dialogs_closed, nullptr, nullptr);
  });
  return G_SOURCE_CONTINUE;
}

void bring_forward(NativeWindow handle, const std::string& startup_id) {
  if (handle && !startup_id.empty()) gtk_window_set_startup_id(handle, startup_id.c_str());
}

void report_window_failure() {
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                             tr("Wrenfolio could not create its window."));
  gtk_window_set_title(GTK_WINDOW(dialog), "Wrenfolio");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

gboolean run_launch(gpointer data) {
  guarded_callback("the launch", [&] { (*static_cast<const std::function<void()>*>(data))(); });
  return G_SOURCE_REMOVE;
}

void print_missing_display() {
  current_ui_language();
  const char* display = std::getenv("DISPLAY");
  const std::string where = display ? std::string("DISPLAY=") + display : "DISPLAY is not set";
  const std::string text = tr_format(
      "The graphical environment is required and could not be started (%s).", where.c_str());
  std::fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace

EntrySteps entry_steps() {
  EntrySteps steps;
  steps.install_crash_handlers = [] {
    install_crash_handlers();
    // A write over the file size limit fails as a full disk does, and is told as such, instead
    // of ending the program with the text unsaved.
    std::signal(SIGXFSZ, SIG_IGN);
    wren::core::set_thread_start_hook(crash_thread_init);
  };
  steps.console_modes = run_command_line_modes;
  steps.hand_off = hand_off_to_running_instance;
  steps.hand_off_unfinished = []() -> std::optional<int> {
    const std::optional<UnfinishedHandOff> unfinished = unfinished_hand_off();
    if (!unfinished) return std::nullopt;
    return report_unfinished_hand_off(*unfinished);
  };
  steps.init_toolkit = [](int* argc, char*** argv) {
    g_set_prgname("wrenfolio");
    // Nothing here draws with OpenGL, yet GDK's X11 start loads the GL driver to choose its GL
    // visuals: a tenth of a second before the first frame. GDK reads the switch once, here; it
    // goes again so that programs started from here keep their own choice.
    const bool gl_chosen = g_getenv("GDK_GL") != nullptr;
    if (!gl_chosen) g_setenv("GDK_GL", "disable", TRUE);
    const bool shown = gtk_init_check(argc, argv);
    if (!gl_chosen) g_unsetenv("GDK_GL");
    if (!shown) return false;
    std::setlocale(LC_NUMERIC, "C");
    return true;
  };
  steps.run_loop = [](const std::function<void()>& launch) {
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) g_unix_signal_add(signal, on_end_signal, nullptr);
    g_idle_add(run_launch, const_cast<std::function<void()>*>(&launch));
    gtk_main();
  };
  steps.app_init = [] {
    app_init(&winui_ops());
    register_ime_observer();
  };
  steps.theme_init = [] {
    set_toolkit_dark_probe(toolkit_dark_probe());
    set_theme_mode_hook(prefer_dark);
    add_theme_listener([] {
      for (auto& [id, window] : window_registry()) apply_window_theme(*window);
      wrenwinui::sync_sheet_theme();
    });
    theme_init();
    if (GtkSettings* settings = gtk_settings_get_default()) {
      g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_theme_name), nullptr);
    }
  };
  steps.services_init = [] {
    app_internal::ActivationHooks activation;
    activation.set_startup_id = bring_forward;
    activation.is_active = [](NativeWindow handle) {
      return handle && gtk_window_is_active(handle);
    };
    activation.request_attention = [](NativeWindow handle) {
      if (handle) gtk_window_set_urgency_hint(handle, TRUE);
    };
    app_internal::set_activation_hooks(std::move(activation));
    services_init();
  };
  steps.install_key_hook = install_key_hook;
  steps.remove_key_hook = remove_key_hook;
  steps.create_first_window = [] {
    const int id = create_window({});
    if (id != 0) app_handle_command_line(id);
    return id;
  };
  steps.report_window_failure = report_window_failure;
  steps.quit = [] { winui_ops().quit(); };
  steps.close_sheets = wrenwinui::close_all_sheets;
  steps.window_ids = [] {
    std::vector<int> ids;
    for (const auto& [id, window] : window_registry()) ids.push_back(id);
    return ids;
  };
  steps.destroy_window = destroy_window;
  steps.services_shutdown = services_shutdown;
  steps.app_shutdown = app_shutdown;
  steps.theme_shutdown = theme_shutdown;
  steps.set_exit_code = crash_set_exit_code;
  return steps;
}

int run_entry(int argc, char** argv, const EntrySteps& steps) {
  steps.install_crash_handlers();
  int exit_code = 0;
  if (steps.console_modes(argc, argv, &exit_code)) {
    steps.set_exit_code(exit_code);
    return exit_code;
  }
  if (steps.hand_off(argc, argv)) return 0;
  if (steps.hand_off_unfinished) {
    if (const std::optional<int> code = steps.hand_off_unfinished()) return *code;
  }
  if (!steps.init_toolkit(&argc, &argv)) {
    print_missing_display();
    return 1;
  }

  steps.run_loop([&steps] {
    steps.app_init();
    steps.theme_init();
    steps.services_init();
    steps.install_key_hook();
    if (steps.create_first_window() == 0) {
      steps.report_window_failure();
      steps.quit();
    }
  });

  // Before any window goes: the routing must not meet a half-destroyed one.
  steps.remove_key_hook();
  // The copy is taken first: each teardown removes its window from the registry.
  set_shutting_down();
  if (steps.close_sheets) steps.close_sheets();
  for (int id : steps.window_ids()) steps.destroy_window(id);
  steps.services_shutdown();
  steps.app_shutdown();
  steps.theme_shutdown();
  steps.set_exit_code(0);
  return 0;
}

int shell_main(int argc, char** argv) {
  // Before the toolkit removes its own switches from the list.
  app_internal::set_command_line(argc, argv);
  return run_entry(argc, argv, entry_steps());
}

}  // namespace wrenshell
