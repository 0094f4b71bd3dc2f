// The Preferences from `preferences_show` to the sheet's first frame, and the switch to German
// to the next frame, each beside a bare GtkDialog with the same rows and pages built by hand;
// with the installed families, and with 500 of them. Needs a display:
//   xvfb-run -a -s "-screen 0 1920x1200x24" build/bench/dialogs/preferences_bench
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/shell_ops.hpp"
#include "dialogs/form_model.hpp"
#include "dialogs/preferences.hpp"
#include "dialogs/text_style_editor.hpp"
#include "foundation/localisation.hpp"
#include "foundation/settings.hpp"
#include "foundation/text.hpp"
#include "shell/forms/sheet.hpp"
#include "support/brief.hpp"
#include "support/fake_shell.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using wren::DialogField;

// Measures the time from an action to the frame that shows its result, by running the GTK main
// loop until a draw handler has counted that frame. An emission hook on "map" attaches the handler
// to each dialog as it appears, and the handler raises one global counter. A benchmark therefore
// zeroes the counter, takes the time, acts, and then turns the loop until the counter reaches 1.
// The real sheet is reached through a shell object that main installs, while the comparison dialog
// is built from the same field list by bare_preferences(). Everything runs on one thread, so the
// globals need no locking.
GtkWidget* owner = nullptr;
int frames = 0;
// While set, only frames of a window with this title count.
std::string wanted_title;

// Counts in one of two ways. With a wanted title, each frame of a window bearing it counts, which
// is needed when a dialog already drawn changes its language. Without one, each window counts
// once, at its first frame, and is marked "drawn" so that later redraws add nothing. Returning
// FALSE lets the normal drawing go on.
gboolean on_draw(GtkWidget* w, cairo_t*, gpointer) {
  if (!wanted_title.empty()) {
    if (wanted_title == gtk_window_get_title(GTK_WINDOW(w))) ++frames;
    return FALSE;
  }
  if (g_object_get_data(G_OBJECT(w), "drawn")) return FALSE;
  g_object_set_data(G_OBJECT(w), "drawn", GINT_TO_POINTER(1));
  ++frames;
  return FALSE;
}

// GTK emits `draw` only to connected handlers, so each dialog gets one as it maps.
gboolean on_map(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
  // The first value of an emission is the widget that emitted it. The hook sees the "map" of every
  // widget, hence the type check, and the "watched" mark keeps a dialog that maps twice from
  // getting two handlers.
  GtkWidget* w = GTK_WIDGET(g_value_get_object(&params[0]));
  if (GTK_IS_DIALOG(w) && !g_object_get_data(G_OBJECT(w), "watched")) {
    g_object_set_data(G_OBJECT(w), "watched", GINT_TO_POINTER(1));
    g_signal_connect(w, "draw", G_CALLBACK(on_draw), nullptr);
  }
  // TRUE keeps the hook installed for the next dialog.
  return TRUE;
}

// The count is taken by reference because the draw handler changes it during the loop. The
// iteration blocks until there is work, so waiting does not spin. If the count is already reached
// it returns at once, which is why callers zero it before they act.
void turn_until(const int& count, int wanted) {
  while (count < wanted) g_main_context_iteration(nullptr, TRUE);
}

// Runs whatever is pending without waiting for more, so that left-over work is not charged to the
// next timed part.
void settle() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Sends a requested form to the real sheet, with the benchmark's own window as its parent; all
// other calls stay with the fake.
class SheetShell : public wren::testing::FakeShellOps {
 public:
  void show_form(int, const wren::DialogSpec& form,
                 std::function<void(wren::DialogResult, const wren::DialogValues&)> done) override {
    wrenwinui::show_form_xaml(GTK_WINDOW(owner), form, std::move(done));
  }
};

// A count of 0 passes an empty list, which leaves the installed families in use. Otherwise
// "System" is the first of the count: 500 gives "System" and "Family 001" to "Family 499".
void use_families(int count) {
  std::vector<std::u16string> names;
  if (count > 0) {
    names.push_back(u"System");
    char name[32];
    for (int i = 1; i < count; ++i) {
      std::snprintf(name, sizeof name, "Family %03d", i);
      names.push_back(wren::to_utf16(name));
    }
  }
  wren::style_editor_testing::set_font_families(std::move(names));
}

// Searches depth first and returns the first widget whose accessible id matches, or null. The
// pointer is borrowed, so it is good only as long as the sheet keeps that widget.
GtkWidget* find(GtkWidget* root, const char* id) {
  const char* own = atk_object_get_accessible_id(gtk_widget_get_accessible(root));
  if (own && std::string(own) == id) return root;
  GtkWidget* found = nullptr;
  if (GTK_IS_CONTAINER(root)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(root));
    for (GList* l = children; l && !found; l = l->next) found = find(GTK_WIDGET(l->data), id);
    // Frees the list alone; the widgets in it belong to the container.
    g_list_free(children);
  }
  return found;
}

void close_sheet() {
  if (GtkWidget* d = wrenwinui::sheet_testing::current_dialog())
    gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CLOSE);
  while (wrenwinui::sheet_showing()) g_main_context_iteration(nullptr, TRUE);
  settle();
}

void BM_PreferencesSheet(benchmark::State& state) {
  use_families(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    frames = 0;
    const auto start = Clock::now();
    wren::preferences_show(1);
    turn_until(frames, 1);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    // Closing comes after the time is recorded and so is not measured.
    close_sheet();
  }
}

void BM_PreferencesSheetToGerman(benchmark::State& state) {
  use_families(static_cast<int>(state.range(0)));
  frames = 0;
  wren::preferences_show(1);
  turn_until(frames, 1);
  GtkWidget* language = find(wrenwinui::sheet_testing::current_dialog(), "language");
  for (auto _ : state) {
    frames = 0;
    // The title tells a German frame from an English one still waiting to be drawn, which would
    // otherwise end the measurement too early.
    wanted_title = "Einstellungen";
    const auto start = Clock::now();
    gtk_combo_box_set_active(GTK_COMBO_BOX(language), 2);
    turn_until(frames, 1);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    wanted_title = "Preferences";
    frames = 0;
    // Looked up again after each switch, because the sheet remakes its content with the language
    // and the earlier pointer may refer to a widget that is gone.
    language = find(wrenwinui::sheet_testing::current_dialog(), "language");
    gtk_combo_box_set_active(GTK_COMBO_BOX(language), 1);
    turn_until(frames, 1);
    settle();  // the user does not switch again before the loop is idle
    language = find(wrenwinui::sheet_testing::current_dialog(), "language");
  }
  // An empty title puts the draw handler back to counting first frames, as the other benchmarks
  // expect.
  wanted_title.clear();
  close_sheet();
}

// The same rows built by hand: a page list and the shown page in a scroller; the other pages
// are built but not shown, and every family drop-down shares one list.
struct Bare {
  GtkWidget* dialog = nullptr;
  // The English text is kept beside each label because translation starts from it, whichever
  // language is showing.
  std::vector<std::pair<GtkWidget*, std::u16string>> labels;  // English texts
  std::vector<std::pair<GtkWidget*, std::vector<std::u16string>>> combos;
  // A reference is held on each page, since only the first gets a parent; destroy() gives them
  // back.
  std::vector<GtkWidget*> pages;
  GtkListStore* families = nullptr;
};

GtkWidget* label(Bare& b, const std::u16string& text) {
  GtkWidget* l = gtk_label_new(wren::to_utf8(wren::tr_wstring(text)).c_str());
  gtk_label_set_xalign(GTK_LABEL(l), 0);
  gtk_label_set_line_wrap(GTK_LABEL(l), TRUE);
  b.labels.emplace_back(l, text);
  return l;
}

// The caller owns the returned store and must release it.
GtkListStore* store_of(const std::vector<std::u16string>& items) {
  GtkListStore* store = gtk_list_store_new(1, G_TYPE_STRING);
  GtkTreeIter iter;
  for (const auto& item : items)
    gtk_list_store_insert_with_values(store, &iter, -1, 0, wren::to_utf8(item).c_str(), -1);
  return store;
}

GtkWidget* combo(GtkListStore* store, int selected) {
  GtkWidget* c = gtk_combo_box_new_with_model(GTK_TREE_MODEL(store));
  GtkCellRenderer* text = gtk_cell_renderer_text_new();
  gtk_cell_layout_pack_start(GTK_CELL_LAYOUT(c), text, TRUE);
  gtk_cell_layout_set_attributes(GTK_CELL_LAYOUT(c), text, "text", 0, nullptr);
  // An index of -1 would leave nothing selected.
  gtk_combo_box_set_active(GTK_COMBO_BOX(c), selected);
  return c;
}

// Walks the flat field list once. `page` is the page being filled and `box` the place where the
// next row goes, either the page itself or a hidden box inside it. Kind 11 starts a page, kind 0 a
// heading that returns to the page, kind 14 a button followed by a hidden box; the kinds in the
// switch become a caption with a control.
Bare bare_preferences() {
  Bare b;
  const wren::DialogSpec spec = wren::preferences_spec();
  b.dialog = gtk_dialog_new();
  gtk_window_set_title(GTK_WINDOW(b.dialog), "Preferences");
  gtk_window_set_transient_for(GTK_WINDOW(b.dialog), GTK_WINDOW(owner));
  gtk_window_set_modal(GTK_WINDOW(b.dialog), TRUE);
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_column_spacing(GTK_GRID(grid), 16);
  gtk_widget_set_size_request(grid, 820, 520);
  GtkWidget* list = gtk_list_box_new();
  gtk_widget_set_size_request(list, 200, -1);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_widget_set_hexpand(scroller, TRUE);
  gtk_widget_set_vexpand(scroller, TRUE);
  gtk_grid_attach(GTK_GRID(grid), list, 0, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), scroller, 1, 0, 1, 1);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(b.dialog))), grid, TRUE, TRUE,
                     0);
  GtkWidget* page = nullptr;
  GtkWidget* box = nullptr;
  for (const DialogField& f : spec.fields) {
    if (f.kind == 11) {
      gtk_container_add(GTK_CONTAINER(list), label(b, f.label));
      page = box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
      // A new widget has only a floating reference. Taking it over keeps the page alive although
      // nothing else holds it yet.
      g_object_ref_sink(page);
      b.pages.push_back(page);
      continue;
    }
    // Fields ahead of the first page have nowhere to go and are passed over.
    if (!box) continue;
    if (f.kind == 0 || f.kind == 1) {
      // Kind 0 ends a hidden box, so the rows after it are on the page again; kind 1 stays in the
      // box it is met in.
      if (f.kind == 0) box = page;
      gtk_box_pack_start(GTK_BOX(box), label(b, f.label), FALSE, FALSE, 0);
      continue;
    }
    if (f.kind == 14) {
      GtkWidget* button = gtk_button_new_with_label(wren::to_utf8(f.label).c_str());
      gtk_box_pack_start(GTK_BOX(page), button, FALSE, FALSE, 0);
      box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
      // Excluded from show_all, so the rows that follow are built but stay hidden, and they cost
      // time to make but not to draw.
      gtk_widget_set_no_show_all(box, TRUE);
      gtk_box_pack_start(GTK_BOX(page), box, FALSE, FALSE, 0);
      continue;
    }
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    GtkWidget* caption = label(b, f.label);
    gtk_widget_set_size_request(caption, 150, -1);
    gtk_box_pack_start(GTK_BOX(row), caption, FALSE, FALSE, 0);
    GtkWidget* control = nullptr;
    switch (f.kind) {
      case 3: control = f.rows > 1 ? gtk_text_view_new() : gtk_entry_new(); break;
      case 4: control = gtk_spin_button_new_with_range(f.min, f.max, 1); break;
      case 5:
        if (f.key.find(".family") != std::string::npos) {
          // The first family field makes the store and the later ones reuse it with that field's
          // choices, so with 500 families the list is filled once rather than once per drop-down.
          // These drop-downs are not added to `combos`, so relabel() leaves family names as they
          // are.
          if (!b.families) b.families = store_of(f.choices);
          control = combo(b.families, f.selected);
        } else {
          GtkListStore* store = store_of(f.choices);
          control = combo(store, f.selected);
          // The drop-down holds its own reference to the model, so this one can go.
          g_object_unref(store);
          b.combos.emplace_back(control, f.choices);
        }
        break;
      case 6: control = gtk_check_button_new_with_label(wren::to_utf8(f.label).c_str()); break;
      case 10:
        control = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, f.min, f.max, 0.05);
        break;
      default: control = gtk_button_new_with_label(wren::to_utf8(f.content).c_str()); break;
    }
    gtk_box_pack_start(GTK_BOX(row), control, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 0);
  }
  // Needs at least one field of kind 11, as otherwise there is no first page.
  gtk_container_add(GTK_CONTAINER(scroller), b.pages[0]);
  gtk_dialog_add_button(GTK_DIALOG(b.dialog), "Close", GTK_RESPONSE_CLOSE);
  return b;
}

// The dialog goes first and takes the shown page out of its parent; then the held references are
// dropped, which frees the pages that were never shown. The pointers in `b` must not be used
// afterwards.
void destroy(Bare& b) {
  gtk_widget_destroy(b.dialog);
  for (GtkWidget* page : b.pages) g_object_unref(page);
  if (b.families) g_object_unref(b.families);
  settle();
}

void BM_BareDialog(benchmark::State& state) {
  use_families(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    frames = 0;
    const auto start = Clock::now();
    Bare b = bare_preferences();
    gtk_widget_show_all(b.dialog);
    gtk_window_present(GTK_WINDOW(b.dialog));
    turn_until(frames, 1);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    destroy(b);
  }
}

// The hand-built dialog re-labelled in place: every text and drop-down item.
void relabel(Bare& b, const char* title) {
  gtk_window_set_title(GTK_WINDOW(b.dialog), title);
  for (auto& [w, text] : b.labels)
    gtk_label_set_text(GTK_LABEL(w), wren::to_utf8(wren::tr_wstring(text)).c_str());
  for (auto& [w, items] : b.combos) {
    std::vector<std::u16string> translated;
    for (const auto& item : items) translated.push_back(wren::tr_wstring(item));
    // Read before the model is replaced, because setting a new model clears the selection.
    const int active = gtk_combo_box_get_active(GTK_COMBO_BOX(w));
    GtkListStore* store = store_of(translated);
    gtk_combo_box_set_model(GTK_COMBO_BOX(w), GTK_TREE_MODEL(store));
    g_object_unref(store);
    gtk_combo_box_set_active(GTK_COMBO_BOX(w), active);
  }
}

void BM_BareDialogToGerman(benchmark::State& state) {
  use_families(static_cast<int>(state.range(0)));
  frames = 0;
  Bare b = bare_preferences();
  gtk_widget_show_all(b.dialog);
  gtk_window_present(GTK_WINDOW(b.dialog));
  turn_until(frames, 1);
  for (auto _ : state) {
    frames = 0;
    // This window was marked "drawn" when it first appeared, so without a wanted title no further
    // frame of it would count and the wait would not end.
    wanted_title = "Einstellungen";
    const auto start = Clock::now();
    // The language has to change before relabel(), which translates into whichever is current.
    wren::set_ui_language("de");
    relabel(b, "Einstellungen");
    turn_until(frames, 1);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    wanted_title = "Preferences";
    frames = 0;
    wren::set_ui_language("en");
    relabel(b, "Preferences");
    turn_until(frames, 1);
    settle();
  }
  wanted_title.clear();
  destroy(b);
}

// The hand-built dialog torn down and made again in German, as the sheet remakes its content.
void BM_BareDialogRemadeInGerman(benchmark::State& state) {
  use_families(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // The round before ended in German, so English is set again before the starting dialog is
    // built.
    wren::set_ui_language("en");
    frames = 0;
    Bare english = bare_preferences();
    gtk_widget_show_all(english.dialog);
    // The English dialog is drawn and the loop emptied before the clock starts, so what is timed
    // is the teardown, the switch and the new dialog up to its frame. The new one is another
    // window without the "drawn" mark, so its first frame counts.
    turn_until(frames, 1);
    settle();
    frames = 0;
    const auto start = Clock::now();
    destroy(english);
    wren::set_ui_language("de");
    Bare b = bare_preferences();
    gtk_widget_show_all(b.dialog);
    gtk_window_present(GTK_WINDOW(b.dialog));
    turn_until(frames, 1);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    destroy(b);
  }
  // Leaves English behind for whatever runs next.
  wren::set_ui_language("en");
}

// With the installed families and with 500; ten frames three times over, or one in a brief run.
void sizes(benchmark::internal::Benchmark* b) {
  // The argument goes to use_families(). Manual time makes the library report the values given to
  // SetIterationTime, which leaves out closing and switching back.
  b->Arg(0)
      ->Arg(500)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(wren::bench::full_or_brief(10, 1))
      ->Repetitions(wren::bench::full_or_brief(3, 1));
}

BENCHMARK(BM_PreferencesSheet)->Apply(sizes);
BENCHMARK(BM_BareDialog)->Apply(sizes);
BENCHMARK(BM_PreferencesSheetToGerman)->Apply(sizes);
BENCHMARK(BM_BareDialogToGerman)->Apply(sizes);
BENCHMARK(BM_BareDialogRemadeInGerman)->Apply(sizes);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("LANGUAGE", "en", 1);
  // A new temporary folder serves as the data folder and is removed at the end.
  gchar* data = g_dir_make_tmp("wren-bench-XXXXXX", nullptr);
  if (!data) return 1;
  ::setenv("WREN_DEV_DATA_DIR", data, 1);
  // The environment is set before this call because GTK reads it while starting up.
  if (!gtk_init_check(&argc, &argv)) return 1;
  wren::set_ui_language("en");
  SheetShell shell;
  wren::app_internal::set_shell(&shell);
  owner = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(owner), 1100, 900);
  gtk_widget_show_all(owner);
  // The lookup needs the widget class to be loaded, which creating the owner window has ensured.
  // The owner is not a dialog, so its own frames are not counted.
  g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, on_map, nullptr, nullptr);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The shell lives on this function's stack, so it is taken out before it goes away.
  wren::app_internal::set_shell(nullptr);
  std::error_code ignored;
  std::filesystem::remove_all(data, ignored);
  g_free(data);
  return 0;
}
