// Opening a form window: from the call to its first frame, beside a bare GtkDialog holding the
// same widgets built by hand and run by gtk_dialog_run. Needs a display.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cmath>
#include <string>

#include "dialogs/form_model.hpp"
#include "shell/forms/form_window.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using wren::DialogField;

// 40 rows: every kind with a control, in turn.
wren::DialogSpec forty_rows() {
  wren::DialogSpec spec;
  spec.title = u"Forty rows";
  for (int i = 0; spec.fields.size() < 40; ++i) {
    const std::string k = "r" + std::to_string(i);
    switch (i % 10) {
      case 0: spec.fields.push_back(DialogField::text(k, u"Text", u"value")); break;
      case 1: spec.fields.push_back(DialogField::number(k, u"Number", 12, 0, 100, 1, u"pt")); break;
      case 2:
        spec.fields.push_back(DialogField::choice(k, u"Choice", {u"One", u"Two", u"Three"}, 1));
        break;
      case 3: spec.fields.push_back(DialogField::check(k, u"Check", true)); break;
      case 4: spec.fields.push_back(DialogField::color(k, u"Colour", 0x3366CC)); break;
      case 5: spec.fields.push_back(DialogField::slider(k, u"Slider", 5, 0, 10, 0, u"")); break;
      case 6: spec.fields.push_back(DialogField::button(k, u"Button", u"Press")); break;
      case 7: spec.fields.push_back(DialogField::note(u"A note of one line.")); break;
      case 8: {
        DialogField h;
        h.kind = 13;
        h.key = k;
        h.series.assign(256, 3);
        spec.fields.push_back(h);
        break;
      }
      default: {
        DialogField b;
        b.kind = 15;
        b.key = k;
        b.label = u"Hues";
        b.hue_range_editable = true;
        b.hue_stops = {0, 30, 60, 90};
        spec.fields.push_back(b);
        break;
      }
    }
  }
  return spec;
}

// The first `draw` of a toplevel ends the measurement.
struct FirstFrame {
  Clock::time_point drawn{};
  GtkWidget* window = nullptr;
};
FirstFrame first_frame;

gboolean on_draw(GtkWidget* w, cairo_t*, gpointer) {
  if (first_frame.window) return FALSE;
  first_frame.window = w;
  first_frame.drawn = Clock::now();
  // Ends the form from outside, as the registry's hook would for any caller.
  g_idle_add(
      [](gpointer) -> gboolean {
        if (auto* f = wren::forms_testing::find_form(wren::forms_testing::newest_form_id()))
          f->hooks.finish(wren::DialogResult::ok);
        else
          gtk_dialog_response(GTK_DIALOG(first_frame.window), GTK_RESPONSE_OK);
        return G_SOURCE_REMOVE;
      },
      nullptr);
  return FALSE;
}

// Connects the first frame's watch to the form window as soon as it is registered.
gboolean watch_form(gpointer) {
  auto* f = wren::forms_testing::find_form(wren::forms_testing::newest_form_id());
  if (!f) return G_SOURCE_CONTINUE;
  g_signal_connect(f->window, "draw", G_CALLBACK(on_draw), nullptr);
  return G_SOURCE_REMOVE;
}

void BM_FormWindow(benchmark::State& state) {
  const wren::DialogSpec spec = forty_rows();
  for (auto _ : state) {
    first_frame = {};
    g_idle_add_full(G_PRIORITY_HIGH, watch_form, nullptr, nullptr);
    const auto start = Clock::now();
    wren::run_form_win32(nullptr, spec, nullptr);
    state.SetIterationTime(std::chrono::duration<double>(first_frame.drawn - start).count());
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
}

void BM_BareDialog(benchmark::State& state) {
  const wren::DialogSpec spec = forty_rows();
  for (auto _ : state) {
    first_frame = {};
    const auto start = Clock::now();
    GtkWidget* dialog = gtk_dialog_new();
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
    gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller), 800);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_container_add(GTK_CONTAINER(scroller), box);
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), scroller, TRUE,
                       TRUE, 0);
    for (const DialogField& f : spec.fields) {
      GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
      GtkWidget* label = gtk_label_new("Label");
      gtk_widget_set_size_request(label, 150, -1);
      gtk_box_pack_start(GTK_BOX(row), label, FALSE, FALSE, 0);
      GtkWidget* control = nullptr;
      switch (f.kind) {
        case 3: case 4: control = gtk_entry_new(); break;
        case 5: {
          control = gtk_combo_box_text_new();
          for (const char* c : {"One", "Two", "Three"})
            gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(control), c);
          break;
        }
        case 6: control = gtk_check_button_new_with_label("Check"); break;
        case 8: case 12: control = gtk_button_new_with_label("Press"); break;
        case 10: control = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, 10, 1); break;
        case 13: case 15:
          control = gtk_drawing_area_new();
          gtk_widget_set_size_request(control, 280, f.kind == 13 ? 132 : 43);
          break;
        default: control = gtk_label_new("A note of one line."); break;
      }
      gtk_box_pack_start(GTK_BOX(row), control, TRUE, TRUE, 0);
      gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 0);
    }
    gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_OK);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Cancel", GTK_RESPONSE_CANCEL);
    g_signal_connect(dialog, "draw", G_CALLBACK(on_draw), nullptr);
    gtk_widget_show_all(dialog);
    gtk_dialog_run(GTK_DIALOG(dialog));
    state.SetIterationTime(std::chrono::duration<double>(first_frame.drawn - start).count());
    gtk_widget_destroy(dialog);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
}

BENCHMARK(BM_FormWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3);
BENCHMARK(BM_BareDialog)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("NO_AT_BRIDGE", "1", 1);
  if (!gtk_init_check(&argc, &argv)) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
