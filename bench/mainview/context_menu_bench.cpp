// The editor's context menu over a misspelled word (eight guesses, the edit commands and four
// submenus: 32 items) built from the view's state and shown until its first frame, beside a bare
// GtkMenu of the same labels made with gtk_menu_item_new_with_label (goal: within 1.3x). Needs a
// display:
//   xvfb-run -a -s "-screen 0 1920x1200x24" build/bench/mainview/mainview_context_menu_bench
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "editor/editor.hpp"
#include "editor/speech_spelling.hpp"
#include "foundation/text.hpp"
#include "mainview/main_view.hpp"
#include "mainview/popup_menu.hpp"
#include "shell/forms/form_bench.hpp"
#include "support/brief.hpp"
#include "support/notes_world.hpp"
#include "support/ratio_reporter.hpp"

namespace wren {
namespace {

using bench::FirstFrames;
using bench::FormClock;

// A checker that knows one wrong word, with more guesses than the menu shows.
mainview_testing::SpellingChecker one_wrong_word() {
  mainview_testing::SpellingChecker checker;
  checker.available = [] { return true; };
  checker.errors = [](std::u16string_view text) {
    std::vector<SpellingError> errors;
    for (std::size_t at = text.find(u"wrod"); at != std::u16string_view::npos;
         at = text.find(u"wrod", at + 1))
      errors.push_back({static_cast<std::int32_t>(at), static_cast<std::int32_t>(at + 4), false, {}});
    return errors;
  };
  checker.suggestions = [](const std::u16string&) -> std::vector<std::u16string> {
    return {u"word", u"rod", u"wood", u"wrong", u"prod", u"trod", u"wand", u"ward", u"wordy"};
  };
  return checker;
}

// A shown owner window, and a view showing a note whose caret sits in a marked word.
struct World {
  bench::NotesWorld notes;
  GtkWidget* owner = nullptr;
  std::unique_ptr<MainView> view;

  World() {
    owner = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(owner), 800, 600);
    gtk_widget_show_all(owner);
    bench::pump_until([&] {
      GdkWindow* w = gtk_widget_get_window(owner);
      return w && gdk_window_is_viewable(w);
    });
    mainview_testing::set_spelling_checker(one_wrong_word());
    set_check_spelling_while_typing(true);
    notes.save({bench::note_package("ctx", "one wrod two\n")});
    view = std::make_unique<MainView>(1);
    view->set_size(1100, 600, 1);
    view->notes_selected({"ctx"});
    bench::pump_until([&] { return view->shown_editor() != nullptr; });
    view->set_focus(MainView::focus_editor);
    view->check_spelling();
    view->shown_editor()->select(5, 5);
  }
};

World& world() {
  static World* w = new World();  // outlives the run: the process ends with it
  return *w;
}

// Pops `menu` up over the owner as a right click there would, waits for its first frame and
// closes it. Seconds from `start` to that frame; negative when none came within five seconds.
double show_until_first_frame(GtkWidget* menu, FormClock::time_point start) {
  GtkWidget* owner = world().owner;
  GdkWindow* window = gtk_widget_get_window(owner);
  FirstFrames frames;
  frames.watch(gtk_widget_get_toplevel(menu));
  GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
  trigger->button.window = GDK_WINDOW(g_object_ref(window));
  trigger->button.button = 3;
  trigger->button.time = GDK_CURRENT_TIME;
  gdk_event_set_device(trigger,
                       gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  const GdkRectangle rect{40, 40, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(menu), window, &rect, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, trigger);
  gdk_event_free(trigger);
  bool late = false;
  const guint deadline = g_timeout_add_seconds(
      5,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &late);
  while (frames.count < 1 && !late) g_main_context_iteration(nullptr, TRUE);
  if (!late) g_source_remove(deadline);
  const double seconds = late ? -1 : frames.since(start);
  gtk_menu_popdown(GTK_MENU(menu));
  gtk_widget_destroy(menu);
  g_object_unref(menu);
  bench::drain_main_loop();
  return seconds;
}

// Counts the items of a menu tree, separators included.
std::size_t count_items(const std::vector<MenuItem>& items) {
  std::size_t n = items.size();
  for (const MenuItem& item : items) n += count_items(item.children);
  return n;
}

// The view's own path: the items read from the editor and the commands, then the menu built
// and shown, its choice answered as a dismissal.
void BM_EditorContextMenu(benchmark::State& state) {
  MainView& view = *world().view;
  FormClock::time_point start;
  double seconds = 0;
  std::size_t items = 0;
  mainview_testing::script_popup(
      [&](const std::vector<MenuItem>& shown, std::int32_t, std::int32_t) -> std::int32_t {
        items = count_items(shown);
        seconds = show_until_first_frame(
            mainview_testing::build_popup(shown, swatch_size(96), 1), start);
        return 0;
      });
  for (auto _ : state) {
    start = FormClock::now();
    view.editor_context_menu();
    if (seconds < 0) {
      state.SkipWithError("the menu never drew");
      break;
    }
    state.SetIterationTime(seconds);
  }
  mainview_testing::script_popup(nullptr);
  state.counters["items"] = static_cast<double>(items);
}

// What a GTK programmer would write by hand: the same labels, the same tree.
void add_bare(GtkWidget* menu, const std::vector<MenuItem>& items) {
  for (const MenuItem& item : items) {
    if (item.separator) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
      continue;
    }
    GtkWidget* widget = gtk_menu_item_new_with_label(to_utf8(item.title).c_str());
    if (!item.children.empty()) {
      GtkWidget* submenu = gtk_menu_new();
      add_bare(submenu, item.children);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
}

void BM_BareGtkMenu(benchmark::State& state) {
  std::optional<editor::OffsetRange> range;
  std::vector<std::u16string> guesses;
  const std::vector<MenuItem> items = world().view->editor_context_items(&range, &guesses);
  for (auto _ : state) {
    const FormClock::time_point start = FormClock::now();
    GtkWidget* menu = g_object_ref_sink(gtk_menu_new());
    add_bare(menu, items);
    gtk_widget_show_all(menu);
    const double seconds = show_until_first_frame(menu, start);
    if (seconds < 0) {
      state.SkipWithError("the menu never drew");
      break;
    }
    state.SetIterationTime(seconds);
  }
  state.counters["items"] = static_cast<double>(count_items(items));
}

}  // namespace
}  // namespace wren

int main(int argc, char** argv) {
  ::setenv("NO_AT_BRIDGE", "1", 0);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  wren::bench::warm_heap();
  const int repeats = wren::bench::full_or_brief(5, 1);
  const std::string suffix =
      (repeats > 1 ? "/repeats:" + std::to_string(repeats) : std::string()) + "/manual_time";
  for (auto [name, fn] : {std::pair{"BM_EditorContextMenu", &wren::BM_EditorContextMenu},
                          std::pair{"BM_BareGtkMenu", &wren::BM_BareGtkMenu}}) {
    auto* b = benchmark::RegisterBenchmark(name, fn);
    b->UseManualTime()->Unit(benchmark::kMillisecond);
    if (repeats > 1) b->Repetitions(repeats);
  }
  return wren::bench::run_with_ratios(argc, argv, [&](const wren::bench::RatioReporter& r) {
    r.ratio("context menu to first frame / bare GtkMenu (goal 1.3)",
            "BM_EditorContextMenu" + suffix, "BM_BareGtkMenu" + suffix, 1.3);
  });
}
