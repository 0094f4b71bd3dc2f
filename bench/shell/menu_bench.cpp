// The menus of five windows (run it with xvfb-run): building them again beside a bare builder
// making the same widgets from the same titles with precomputed states (goal: within 1.3x), and
// re-reading the states after a command that changed nothing beside a loop that sets every
// property from precomputed values (goal: within 0.5x, as only what differs is written).
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "app/app_commands.hpp"
#include "app/command_registry.hpp"
#include "app/core_hooks.hpp"
#include "foundation/localisation.hpp"
#include "foundation/text.hpp"
#include "mainview/menu_commands.hpp"
#include "shell/menu_bar.hpp"
#include "shell/window_features.hpp"
#include "shell/window_registry.hpp"
#include "support/ratio_reporter.hpp"

namespace {

using namespace wrenshell;
// Ids 1 to 5 are the registry slots that windows() fills, and the bare builder makes the same
// number of bars, so both sides of a ratio do work for equally many menus. The labels in main
// spell out "5 windows" and do not follow this constant.
constexpr int kWindows = 5;

// What the bare loops set, as the command functions answered once.
struct Row {
  std::string title;
  std::string shortcut;
  bool enabled;
  bool checked;
  // Picks the widget class in the bare builder; `checked` is applied there only when this is true.
  bool check_item;
  // Empty when there is nothing to explain; the loops then pass a null tooltip, which removes it,
  // but still write an empty accessible description.
  std::string reason;
};

// Filled on the first call and then reused, with every state asked for window 1. The command
// tables and hooks set in main must be in place before that call, because later changes never
// reach the table.
std::vector<Row>& rows() {
  static std::vector<Row> table = [] {
    std::vector<Row> out;
    std::int32_t count = 0;
    const wren::MenuCommand* menu = wren::menu_commands(&count);
    for (std::int32_t i = 0; i < count; ++i) {
      // Other kinds of entry get no row, but `i` still counts them, since menu_command_id takes
      // the position in the full menu table and not in `out`.
      if (menu[i].kind != wren::MenuCommand::command) continue;
      const int id = wren::menu_command_id(i);
      out.push_back({wren::to_utf8(wren::tr_wide(menu[i].title)),
                     wren::to_utf8(wren::shortcut_label(menu[i].shortcut)),
                     wren::command_enabled(1, id), wren::command_checked(1, id),
                     (menu[i].flags & wren::MenuCommand::checkable) != 0,
                     wren::to_utf8(wren::command_disabled_reason(1, id))});
    }
    return out;
  }();
  return table;
}

// Runs whatever the main loop has ready and returns at the first pass that dispatches nothing,
// without blocking.
void drain() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Makes each window on first use and hands back the same ones afterwards, so the benchmarks share
// their bars and whatever state an earlier one left. The registry owns the windows; the returned
// pointers are borrowed.
std::vector<XamlWindow*> windows() {
  std::vector<XamlWindow*> out;
  for (int id = 1; id <= kWindows; ++id) {
    auto& slot = window_registry()[id];
    if (!slot) {
      slot = std::make_unique<XamlWindow>();
      slot->id = id;
      slot->menu_bar = gtk_menu_bar_new();
      // A new widget's reference is floating and this bar is put in no container, so the slot has
      // to take ownership itself.
      g_object_ref_sink(slot->menu_bar);
      build_menu_bar(*slot);
      sync_menu_state(*slot);
    }
    out.push_back(slot.get());
  }
  drain();
  return out;
}

void BM_RebuildMenus(benchmark::State& state) {
  const auto all = windows();
  for (auto _ : state) {
    for (XamlWindow* window : all) rebuild_menu_bar(*window);
    // Work the rebuild left queued on the main loop runs off the clock and does not spill into the
    // next timed pass.
    state.PauseTiming();
    drain();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RebuildMenus)->Unit(benchmark::kMillisecond);

void BM_BareMenuBuilder(benchmark::State& state) {
  const auto& table = rows();
  std::vector<GtkWidget*> bars;
  for (int i = 0; i < kWindows; ++i) bars.push_back(g_object_ref_sink(gtk_menu_bar_new()));
  for (auto _ : state) {
    for (GtkWidget* bar : bars) {
      // The returned list is a copy, so destroying an item, which takes it out of the bar, does
      // not upset the walk. The first pass finds an empty bar; later ones also pay for tearing
      // down the previous menu, as a rebuild does.
      GList* old = gtk_container_get_children(GTK_CONTAINER(bar));
      for (GList* l = old; l; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
      g_list_free(old);
      GtkWidget* top = gtk_menu_item_new_with_mnemonic("_Menu");
      GtkWidget* menu = gtk_menu_new();
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
      gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
      for (const Row& row : table) {
        GtkWidget* item = row.check_item ? gtk_check_menu_item_new() : gtk_menu_item_new();
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        gtk_box_pack_start(GTK_BOX(box), gtk_label_new(row.title.c_str()), TRUE, TRUE, 0);
        gtk_box_pack_end(GTK_BOX(box), gtk_label_new(row.shortcut.c_str()), FALSE, FALSE, 12);
        gtk_container_add(GTK_CONTAINER(item), box);
        gtk_widget_set_sensitive(item, row.enabled);
        gtk_widget_set_tooltip_text(item, row.reason.empty() ? nullptr : row.reason.c_str());
        atk_object_set_description(gtk_widget_get_accessible(item), row.reason.c_str());
        if (row.check_item) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), row.checked);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
      }
      gtk_widget_show_all(bar);
    }
  }
  for (GtkWidget* bar : bars) g_object_unref(bar);
}
BENCHMARK(BM_BareMenuBuilder)->Unit(benchmark::kMillisecond);

void BM_SyncMenuState(benchmark::State& state) {
  const auto all = windows();
  for (auto _ : state) {
    for (XamlWindow* window : all) sync_menu_state(*window);
    state.PauseTiming();
    drain();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SyncMenuState)->Unit(benchmark::kMicrosecond);

// Writes into the bars that BM_SyncMenuState also uses, and the values may differ from the
// windows' own, so keep it registered after that one.
void BM_SetEveryProperty(benchmark::State& state) {
  const auto all = windows();
  const auto& table = rows();
  for (auto _ : state) {
    for (XamlWindow* window : all) {
      std::size_t i = 0;
      for (const MenuBinding& binding : window->menu_items) {
        // Rows are paired by position, not by command, and wrap round: with 3 rows, the fourth
        // binding has i = 3 and takes row 0.
        const Row& row = table[i++ % table.size()];
        gtk_widget_set_sensitive(binding.item, row.enabled);
        auto* label = static_cast<GtkLabel*>(g_object_get_data(G_OBJECT(binding.item),
                                                               "wren-menu-label"));
        // Items that carry no label under this key are left without a title write.
        if (label) gtk_label_set_text(label, row.title.c_str());
        gtk_widget_set_tooltip_text(binding.item, row.reason.empty() ? nullptr : row.reason.c_str());
        atk_object_set_description(gtk_widget_get_accessible(binding.item), row.reason.c_str());
        if (GTK_IS_CHECK_MENU_ITEM(binding.item)) {
          gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(binding.item), row.checked);
        }
      }
    }
  }
}
BENCHMARK(BM_SetEveryProperty)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  wren::bench::warm_heap();
  ::setenv("NO_AT_BRIDGE", "1", 1);
  // The bridge setting has to be in the environment before GTK starts. Null arguments leave the
  // command line whole for the benchmark library; without a display the program ends with 1.
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  // The core's command tables and lookups, without windows of the core: every lookup scans
  // the registry as it does for a window.
  std::size_t count = 0;
  const wren::AppCommand* table = wren::app_internal::window_commands(&count);
  wren::app_internal::set_window_commands(table, count);
  table = wren::app_internal::sidebar_commands(&count);
  wren::register_commands(table, count);
  // Registered by address, so it must outlive the run; the benchmarks finish before main returns.
  wren::CoreHooks hooks;
  wren::app_internal::add_command_hooks(hooks);
  wren::app_internal::set_core_hooks(&hooks);
  return wren::bench::run_with_ratios(argc, argv, [](const wren::bench::RatioReporter& r) {
    // The names must match the registered functions exactly. The first is divided by the second:
    // 2.6 ms against 2.0 ms gives 1.3, right at the limit.
    r.ratio("rebuild_menus, 5 windows / bare builder", "BM_RebuildMenus", "BM_BareMenuBuilder",
            1.3);
    r.ratio("sync_menu_state unchanged, 5 windows / set every property", "BM_SyncMenuState",
            "BM_SetEveryProperty", 0.5);
  });
}
