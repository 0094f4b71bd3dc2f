// Sheets from the request to their first frame, beside bare dialogs built by hand: a 40-row
// form ended from outside, and 100 queued messages each closed once drawn. Needs a display.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "dialogs/form_model.hpp"
#include "shell/forms/sheet.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using wren::DialogField;

// 40 rows: every kind with a control, in turn.
wren::DialogSpec forty_rows() {
  wren::DialogSpec spec;
  spec.title = u"Forty rows";
  for (int i = 0; spec.fields.size() < 40; ++i) {
    const std::string k = "r" + std::to_string(i);
    switch (i % 8) {
      case 0: spec.fields.push_back(DialogField::text(k, u"Text", u"value")); break;
      case 1: spec.fields.push_back(DialogField::number(k, u"Number", 12, 0, 100, 1, u"pt")); break;
      case 2:
        spec.fields.push_back(DialogField::choice(k, u"Choice", {u"One", u"Two", u"Three"}, 1));
        break;
      case 3: spec.fields.push_back(DialogField::check(k, u"Check", true)); break;
      case 4: spec.fields.push_back(DialogField::color(k, u"Colour", 0x3366CC)); break;
      case 5: spec.fields.push_back(DialogField::slider(k, u"Slider", 5, 0, 10, 0, u"")); break;
      case 6: spec.fields.push_back(DialogField::button(k, u"Button", u"Press")); break;
      default: spec.fields.push_back(DialogField::note(u"A note of one line.")); break;
    }
  }
  return spec;
}

GtkWidget* owner = nullptr;
int frames = 0;  // first draws of dialogs since the last reset

gboolean on_draw(GtkWidget* w, cairo_t*, gpointer) {
  if (g_object_get_data(G_OBJECT(w), "drawn")) return FALSE;
  g_object_set_data(G_OBJECT(w), "drawn", GINT_TO_POINTER(1));
  ++frames;
  return FALSE;
}

// GTK emits `draw` only to connected handlers, so each dialog gets one as it maps.
gboolean on_map(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
  GtkWidget* w = GTK_WIDGET(g_value_get_object(&params[0]));
  if (GTK_IS_DIALOG(w) && !g_object_get_data(G_OBJECT(w), "watched")) {
    g_object_set_data(G_OBJECT(w), "watched", GINT_TO_POINTER(1));
    g_signal_connect(w, "draw", G_CALLBACK(on_draw), nullptr);
  }
  return TRUE;
}

void turn_until(const int& count, int wanted) {
  while (count < wanted) g_main_context_iteration(nullptr, TRUE);
}

void BM_FormSheet(benchmark::State& state) {
  const wren::DialogSpec spec = forty_rows();
  for (auto _ : state) {
    frames = 0;
    int answered = 0;
    const auto start = Clock::now();
    wrenwinui::show_form_xaml(GTK_WINDOW(owner), spec,
                              [&](wren::DialogResult, const wren::DialogValues&) { ++answered; });
    turn_until(frames, 1);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    auto* form = wren::forms_testing::find_form(wren::forms_testing::newest_form_id());
    form->hooks.finish(wren::DialogResult::ok);
    turn_until(answered, 1);
  }
}

GtkWidget* bare_form(const wren::DialogSpec& spec) {
  GtkWidget* dialog = gtk_dialog_new();
  gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(owner));
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller), 800);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
  gtk_container_add(GTK_CONTAINER(scroller), box);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), scroller, TRUE,
                     TRUE, 0);
  for (const DialogField& f : spec.fields) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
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
      default: control = gtk_label_new("A note of one line."); break;
    }
    gtk_box_pack_start(GTK_BOX(row), control, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 0);
  }
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Cancel", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_ACCEPT);
  return dialog;
}

void BM_BareFormDialog(benchmark::State& state) {
  const wren::DialogSpec spec = forty_rows();
  for (auto _ : state) {
    frames = 0;
    const auto start = Clock::now();
    GtkWidget* dialog = bare_form(spec);
    gtk_widget_show_all(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
    turn_until(frames, 1);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    gtk_widget_destroy(dialog);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
}

// Each drawn message is closed at once, as its OK button would.
gboolean close_drawn(gpointer) {
  if (GtkWidget* d = wrenwinui::sheet_testing::current_dialog())
    if (g_object_get_data(G_OBJECT(d), "drawn")) gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CLOSE);
  return G_SOURCE_CONTINUE;
}

void BM_QueuedMessages(benchmark::State& state) {
  const guint closer = g_timeout_add(1, close_drawn, nullptr);
  for (auto _ : state) {
    frames = 0;
    const auto start = Clock::now();
    for (int i = 0; i < 100; ++i)
      wrenwinui::show_message_xaml(GTK_WINDOW(owner), u"Message", u"A short message.", nullptr);
    turn_until(frames, 100);
    while (wrenwinui::sheet_showing()) g_main_context_iteration(nullptr, TRUE);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  g_source_remove(closer);
}

void BM_BareMessages(benchmark::State& state) {
  for (auto _ : state) {
    frames = 0;
    const auto start = Clock::now();
    for (int i = 0; i < 100; ++i) {
      GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(owner), GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER,
                                              GTK_BUTTONS_OK, "A short message.");
      gtk_window_set_title(GTK_WINDOW(box), "Message");
      gtk_widget_show(box);
      gtk_window_present(GTK_WINDOW(box));
      turn_until(frames, i + 1);
      gtk_widget_destroy(box);
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}

BENCHMARK(BM_FormSheet)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3);
BENCHMARK(BM_BareFormDialog)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3);
BENCHMARK(BM_QueuedMessages)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);
BENCHMARK(BM_BareMessages)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("NO_AT_BRIDGE", "1", 1);
  if (!gtk_init_check(&argc, &argv)) return 1;
  owner = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(owner), 1000, 800);
  gtk_widget_show_all(owner);
  g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, on_map, nullptr,
                             nullptr);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
