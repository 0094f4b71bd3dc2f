#include "app/app_core.hpp"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "app/app_commands.hpp"
#include "app/app_window.hpp"
#include "app/command_line.hpp"
#include "app/command_registry.hpp"
#include "app/core_hooks.hpp"
#include "app/file_dialogs.hpp"
#include "app/open_files.hpp"
#include "app/recent_files.hpp"
#include "app/services_hub.hpp"
#include "app/shell_registration.hpp"
#include "app/shell_ops.hpp"
#include "canvas/app_log.hpp"
#include "canvas/canvas_engine.hpp"
#include "export/desktop.hpp"
#include "export/share_folder.hpp"
#include "dialogs/form_model.hpp"
#include "editor/speech_spelling.hpp"
#include "foundation/file_manager.hpp"
#include "foundation/localisation.hpp"
#include "foundation/settings.hpp"
#include "foundation/text.hpp"
#include "foundation/theme.hpp"
#include "mainview/main_view.hpp"
#include "mainview/unsaved_notes.hpp"
#include "mcp/mailbox.hpp"
#include "notes/note_saves.hpp"
#include "notes/notes_service.hpp"
#include "notes/recovered_texts.hpp"
#include "shell/base/window_frame.hpp"
#include "updater/install.hpp"

namespace wren {

// Built with the features that own them; called here so that the order of start-up and of a
// change of language is fixed now.
void register_sidebar_commands();
void feedback_chat_apply_language();

namespace {

// Set by quit_app; a new start of the core clears it.
bool quitting = false;
// Exit, and the windows whose close, waiting for the saves: one more Exit or close of the same
// window meanwhile adds nothing, so that the person is asked once. (The question itself is
// modal.)
bool closing_underway = false;
std::vector<int> windows_closing;
int active_id = 0;
int main_id = 0;
std::vector<std::string> saved_argv;
// Whether a window has painted its first frame since the core started.
bool first_frame_seen = false;
void (*open_arguments_override)(const std::vector<std::u16string>&) = nullptr;

std::map<int, std::unique_ptr<AppWindow>>& records() {
  static std::map<int, std::unique_ptr<AppWindow>> map;
  return map;
}

std::vector<int>& order() {
  static std::vector<int> ids;
  return ids;
}

AppWindow* record_of(int window) {
  auto it = records().find(window);
  return it == records().end() ? nullptr : it->second.get();
}

MainView* view_of_window(int window) {
  AppWindow* record = record_of(window);
  return record ? record->view.get() : nullptr;
}

void render(int window) {
  if (MainView* view = view_of_window(window)) view->damage_all();
  if (window != 0 && shell()) shell()->request_render(window);
}

void render_all() {
  for (int id : order()) render(id);
}

int min_width_of(int window) {
  MainView* view = view_of_window(window);
  return view ? static_cast<int>(std::ceil(view->min_size())) : 998;
}

int min_height_of(int window) {
  MainView* view = view_of_window(window);
  return view && !view->detached_note_id().empty() ? 300 : 700;
}

std::u16string translate_hook(const std::u16string& text) { return tr_wstring(text); }

// The six callbacks of a new view, each bound to the window's id.
void wire_view(MainView& view, int window) {
  view.on_feedback = [window] { open_feedback(handle_of(window)); };
  // The view names what changed (all of it through request_redraw).
  view.on_redraw = [window] {
    if (shell()) shell()->request_render(window);
  };
  view.current_window_width = [window] { return window_width_dips(handle_of(window)); };
  view.resize_window = [window](double width) {
    set_window_width_dips(handle_of(window), width);
  };
  view.is_fullscreen = [window] {
    NativeWindow handle = handle_of(window);
    return !handle || window_maximised(handle) || window_full_screen(handle);
  };
  view.on_title = [window](const std::u16string& title) {
    if (shell()) shell()->set_title(window, title.empty() ? std::u16string(u"Wrenfolio") : title);
  };
  view.on_failure_told = refresh_save_bars;
}

void install_hooks() {
  CoreHooks hooks = app_internal::core_hooks();
  hooks.window_record = record_of;
  hooks.window_view = view_of_window;
  hooks.window_ids = [] { return order(); };
  hooks.main_window = [] { return main_id; };
  hooks.active_window = [] { return active_id; };
  hooks.invalidate_window = render;
  hooks.min_window_width = min_width_of;
  hooks.min_window_height = min_height_of;
  app_internal::add_command_hooks(hooks);
  app_internal::add_open_hooks(hooks);
  app_internal::add_recent_hooks(hooks);
  app_internal::add_dialog_hooks(hooks);
  app_internal::set_core_hooks(&hooks);
}

bool is_file_uri(const std::string& argument) {
  return g_ascii_strncasecmp(argument.c_str(), "file:", 5) == 0;
}

// The updater asks and shows its package through the core's question and file manager.
void install_updater_questions() {
  wrenupdate::InstallEnvironment& environment = wrenupdate::install_environment();
  if (!environment.ask) {
    environment.ask = [](const std::string& instruction, const std::string& content,
                         const std::string& accept, const std::string& cancel) {
      return confirm_win32(handle_of(main_window()), u"Wrenfolio", to_utf16(instruction),
                           to_utf16(content), to_utf16(accept), to_utf16(cancel));
    };
  }
  if (!environment.show_in_file_manager) {
    environment.show_in_file_manager = [](const std::string& path) {
      show_in_file_manager(path, true, nullptr);
    };
  }
}

}  // namespace

void app_init(ShellOps* ops) {
  quitting = false;
  closing_underway = false;
  windows_closing.clear();
  app_internal::set_shell(ops);
  std::size_t window_command_count = 0;
  const AppCommand* window_commands = app_internal::window_commands(&window_command_count);
  app_internal::set_window_commands(window_commands, window_command_count);
  install_hooks();
  app_internal::set_note_color_ops(
      {[](MainView& view) { return view.selection_color(); },
       [](MainView& view, const std::string& color) { view.color_selection(color); }});
  current_ui_language();
  core::set_ui_hooks(translate_hook, wtr_count);
  const std::string toolkit = ops ? to_utf8(ops->toolkit_name()) : std::string();
  wrenwin::app_log("Wrenfolio 1.0 (2), direct copy, " + toolkit + " shell");
  add_theme_listener(render_all);
  register_save_commands();
  register_sidebar_commands();
  register_edit_commands();
  register_format_commands();
  register_insert_commands();
  register_file_commands();
  notes::set_edit_hooks(
      [] {
        for (int id : order()) {
          MainView* view = view_of_window(id);
          if (view && (view->shows_unlocked_note() || view->has_unsaved_edits())) return true;
        }
        return !notes::kept_saves().empty();
      },
      save_everything);
  notes::set_save_listener([](const notes::SaveOutcome& outcome, bool first) {
    bool refused = false;
    for (int id : order())
      if (MainView* view = view_of_window(id)) refused |= !view->failures_to_tell.empty();
    // Told once: a note already in the bar is not announced again.
    if (first || outcome.saved || refused) refresh_save_bars();
    // The rows of the lists take their marks again.
    if (!outcome.saved) notes::notify_changed();
  });
  notes::start();
  notes::look_for_recovered_texts(notes::recovery_folders(to_utf8(app_data_dir())), [] {
    refresh_save_bars();
    notes::notify_changed();  // the rows take their marks
  });
  first_frame_seen = false;
  install_printer_hooks();
  install_updater_questions();
}

void app_first_frame() {
  if (first_frame_seen) return;
  first_frame_seen = true;
  // A job of the loop's idle time: the frame is on its way to the screen first.
  notes::post_to_ui([] {
    if (!shell()) return;  // shut down meanwhile
    notes::after_main_window();
    mcp::start_bridge_host();
    clean_share_folder();
    register_app_identity();
    spell_checker_available();
    refresh_menus();
  });
}

void app_shutdown() {
  notes::flush_edits();
  MainView::keep_first_screen();
  notes::set_save_listener(nullptr);
  notes::forget_recovered_texts();
  remove_private_shares();
  mcp::stop_bridge_host();
  notes::stop();
  records().clear();
  order().clear();
  active_id = 0;
  main_id = 0;
  app_internal::set_shell(nullptr);
}

void app_handle_command_line(int window) {
  const std::vector<std::u16string> kept = app_internal::launch_arguments(saved_argv);
  if (!kept.empty()) open_arguments(kept);
  if (shell() && window != 0) shell()->focus(window);
}

void quit_app() {
  quitting = true;
  ShellOps* ops = shell();
  if (!ops) return;
  for (int id : window_ids()) ops->close_window(id);
}

void app_window_created(int window, const std::string& note_id) {
  auto record = std::make_unique<AppWindow>();
  record->id = window;
  record->secondary = main_id != 0 || !note_id.empty();
  record->view = make_view<MainView>(window);
  wire_view(*record->view, window);
  if (main_id == 0 && note_id.empty()) main_id = window;
  MainView* view = record->view.get();
  records()[window] = std::move(record);  // a record already stored goes with its view
  auto& ids = order();
  ids.erase(std::remove(ids.begin(), ids.end(), window), ids.end());
  ids.push_back(window);
  active_id = window;
  if (shell()) shell()->set_title(window, u"Wrenfolio");
  if (!note_id.empty())
    view->set_detached(note_id);
  else if (main_id == window)
    view->show_first_screen();
  if (shell()) shell()->refresh_menus();
  // What the bar tells (a failure, a recovered text) shows in a window opened later too.
  if (!notes::kept_saves().empty() || !notes::recovered_texts().empty()) refresh_save_bars();
}

void app_window_destroyed(int window) {
  records().erase(window);
  auto& ids = order();
  ids.erase(std::remove(ids.begin(), ids.end(), window), ids.end());
  if (main_id == window) main_id = 0;
  if (active_id == window) active_id = ids.empty() ? 0 : ids.back();
  ShellOps* ops = shell();
  if (!ops) return;
  if (ids.empty()) {
    ops->quit();
  } else if (!quitting) {
    ops->refresh_menus();
  }
}

void app_window_activated(int window) {
  if (record_of(window)) active_id = window;
}

namespace {

// Names the notes that could not be saved and asks before their changes go, Cancel being the
// default; `go_on` runs when the person accepts.
void ask_before_losing(int window, bool quitting_app, const std::vector<std::u16string>& lines,
                       std::function<void()> go_on) {
  ShellOps* ops = shell();
  if (!ops) return;
  std::u16string text;
  for (const std::u16string& line : lines) text += (text.empty() ? u"" : u"\n") + line;
  ops->confirm(
      window, wtr(quitting_app ? u"Quit without saving?" : u"Close without saving?"), text,
      wtr(u"If you go on, these changes are lost."),
      wtr(quitting_app ? u"Quit Anyway" : u"Close Anyway"), wtr(u"Cancel"),
      [go_on = std::move(go_on)](bool accepted) {
        if (accepted) go_on();
      },
      true);
}

// Runs `then` once no save is under way. While it waits, the windows say so: the wait has no
// deadline, since giving up would lose the text.
void after_saves(std::function<void()> then) {
  const bool waiting = notes::saves_under_way() > 0;
  if (waiting)
    if (ShellOps* ops = shell())
      for (int id : order()) ops->show_bar(id, wtr(u"Saving your notes…"), {}, nullptr);
  notes::when_saves_settled([then = std::move(then), waiting] {
    if (waiting) refresh_save_bars();
    then();
  });
}

bool window_closing(int window) {
  return std::find(windows_closing.begin(), windows_closing.end(), window) !=
         windows_closing.end();
}

void window_closed(int window) { std::erase(windows_closing, window); }

}  // namespace

void save_everything() {
  for (int id : order())
    if (MainView* view = view_of_window(id)) view->save_all();
  notes::retry_kept_saves();
}

namespace {

// Shows the first note's recovered text and lets the person take it in or discard it; Cancel
// (the default) leaves both the note and the file as they are.
void offer_recovered_text(int window) {
  ShellOps* ops = shell();
  const auto& texts = notes::recovered_texts();
  if (!ops || texts.empty()) return;
  const notes::RecoveredText& text = texts.front();
  DialogSpec form;
  form.title = wtr(u"Recovered text");
  form.message = recovered_line(text.title);
  form.fields.push_back(DialogField::text_area("text", u"", to_utf16(text.markdown), 12, true));
  form.ok_text = wtr(u"Take In");
  form.other_text = wtr(u"Discard");
  form.cancel_default = true;
  show_form_over_note(window, form, [id = text.note_id](DialogResult result, const DialogValues&) {
    if (result == DialogResult::other) {
      notes::discard_recovered_text(id);
      refresh_save_bars();
    } else if (result == DialogResult::ok) {
      // The open editors' changes are stored first: the recovered text comes after them.
      save_everything();
      notes::take_in_recovered_text(id, [](const notes::SaveOutcome&) { refresh_save_bars(); });
    }
  });
}

}  // namespace

void refresh_save_bars() {
  ShellOps* ops = shell();
  if (!ops) return;
  std::vector<std::u16string> lines = unsaved_lines();
  for (int id : order())
    if (MainView* view = view_of_window(id)) {
      for (auto& line : view->failures_to_tell) lines.push_back(std::move(line));
      view->failures_to_tell.clear();
    }
  std::u16string text;
  for (const std::u16string& line : lines) text += (text.empty() ? u"" : u"\n") + line;
  // What could not be saved comes first; recovered texts wait behind it.
  std::u16string recovered;
  for (const notes::RecoveredText& r : notes::recovered_texts())
    recovered += (recovered.empty() ? u"" : u"\n") + recovered_line(r.title);
  for (int id : order()) {
    if (!text.empty())
      ops->show_bar(id, text, wtr(u"Retry"), save_everything);
    else if (!recovered.empty())
      ops->show_bar(id, recovered, wtr(u"Recover"), [id] { offer_recovered_text(id); });
    else
      ops->hide_bar(id);
  }
}

bool app_window_closing(int window) {
  MainView* view = view_of_window(window);
  if (!view) return true;
  if (closing_underway || window_closing(window)) return false;
  // Kept saves outlive a window while another stays open; the last one takes them along.
  const bool last = order().size() <= 1;
  view->save_all();
  if (last) notes::retry_kept_saves();
  if (notes::saves_under_way() == 0 && (!last || notes::kept_saves().empty())) return true;
  windows_closing.push_back(window);
  after_saves([window, last] {
    window_closed(window);
    if (!record_of(window)) return;
    const std::vector<std::u16string> lines = last ? unsaved_lines() : std::vector<std::u16string>{};
    if (lines.empty()) {
      if (ShellOps* ops = shell()) ops->close_window(window);
      return;
    }
    ask_before_losing(window, false, lines, [window] {
      if (ShellOps* ops = shell()) ops->close_window(window);
    });
  });
  return false;
}

void request_close(int window) {
  if (app_window_closing(window))
    if (ShellOps* ops = shell()) ops->close_window(window);
}

void request_quit() {
  // The last window's close asks of the same notes, and its Close Anyway ends the program.
  if (closing_underway || (order().size() <= 1 && !windows_closing.empty())) return;
  closing_underway = true;
  save_everything();
  after_saves([] {
    closing_underway = false;
    const std::vector<std::u16string> lines = unsaved_lines();
    if (lines.empty()) return quit_app();
    ask_before_losing(main_id != 0 ? main_id : active_id, true, lines, [] { quit_app(); });
  });
}

void end_session() {
  save_everything();
  after_saves([] {
    const auto folders = notes::recovery_folders(to_utf8(app_data_dir()));
    for (const std::string& line : notes::write_recovery_files(folders)) wrenwin::app_log(line);
    quit_app();
  });
}

void app_activation_changed(bool active) {
  for (int id : order()) {
    if (MainView* view = view_of_window(id)) view->set_window_active(active);
  }
  render_all();
}

void app_canvas_created(int window, wrenwin::CanvasD3D12* canvas, const std::string& error) {
  AppWindow* record = record_of(window);
  if (!record) return;
  record->canvas = canvas;
  record->canvas_known = true;
  record->canvas_error = canvas ? std::string() : error;
}

std::u16string canvas_message(int window) {
  AppWindow* record = record_of(window);
  if (!record || !record->canvas_known) return {};
  if (!record->canvas) return wrenwin::d3d12_required_message(record->canvas_error);
  if (record->canvas->recovery_failed()) {
    return wrenwin::d3d12_required_message(record->canvas->last_error());
  }
  return {};
}

void app_draw_window(int window, gfx::Canvas* canvas, int width, int height, float scale) {
  AppWindow* record = record_of(window);
  if (!record || !canvas || !record->view) return;
  record->view->set_size(width, height, scale);
  record->view->engine = wrenwin::canvas_engine_label(record->canvas);
  record->view->draw(canvas);
}

void app_drop_files(int window, const std::vector<std::u16string>& paths, double x, double y) {
  if (paths.empty()) return;
  if (MainView* view = view_of_window(window); view && view->drop_files(paths, x, y)) {
    render(window);
    return;
  }
  open_arguments(paths);
}

void app_language_changed() {
  ShellOps* ops = shell();
  if (ops) {
    for (int id : order()) ops->set_title(id, u"Wrenfolio");
    ops->rebuild_menus();
  }
  render_all();
  feedback_chat_apply_language();
  forms_language_changed();
  for (int id : order()) {
    if (MainView* view = view_of_window(id)) view->language_changed();
  }
  refresh_shell_registration();
}

void app_preferences_changed() {
  for (int id : order()) {
    if (MainView* view = view_of_window(id)) view->preferences_changed();
  }
}

void open_arguments(const std::vector<std::u16string>& arguments) {
  if (open_arguments_override) {
    open_arguments_override(arguments);
    return;
  }
  open_argument_list(arguments);
}

namespace app_internal {

bool quitting() { return wren::quitting; }

void set_command_line(int argc, char** argv) {
  saved_argv.assign(argv, argv + argc);
}

std::vector<std::u16string> launch_arguments(const std::vector<std::string>& argv) {
  std::vector<std::u16string> kept;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& argument = argv[i];
    if (is_open_command(std::string_view(argument))) {
      kept.push_back(to_utf16(argument));
      continue;
    }
    if (argument.empty() || argument[0] == '-') continue;
    if (!is_file_uri(argument)) {
      // A full path, as a second start hands over: the recent files name the file itself.
      std::error_code error;
      const std::filesystem::path full = std::filesystem::absolute(argument, error);
      kept.push_back(file_name_text(error ? argument : full.string()));
      continue;
    }
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(argument.c_str(), &host, nullptr);
    if (path && (!host || g_ascii_strcasecmp(host, "localhost") == 0)) {
      kept.push_back(file_name_text(path));
    } else {
      wrenwin::app_log("command line: not a local file: " + wrenwin::log_value(argument));
    }
    g_free(path);
    g_free(host);
  }
  return kept;
}

void set_open_arguments(void (*open)(const std::vector<std::u16string>&)) {
  open_arguments_override = open;
}

}  // namespace app_internal

}  // namespace wren
