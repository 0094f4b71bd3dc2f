// What the form benchmarks share: the 40-row form of every interactive kind, the bare GtkDialog
// a GTK programmer would build by hand for it (same widgets, same values), and the watch on a
// window's first frame. Needs a display.
#pragma once

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <chrono>
#include <string>

#include "dialogs/form_model.hpp"
#include "foundation/text.hpp"
#include "support/brief.hpp"
#include "support/ratio_reporter.hpp"

namespace wren::bench {

using FormClock = std::chrono::steady_clock;

// A first frame timed by hand, twenty times in each of five repetitions; once in a brief run.
inline void first_frame_runs(benchmark::internal::Benchmark* b) {
  b->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(full_or_brief(20, 1))
      ->Repetitions(full_or_brief(5, 1));
}

// 40 rows: every kind with a control, in turn.
inline DialogSpec forty_rows() {
  DialogSpec spec;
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

// The form's rows built by hand: a label and its control per row in a scrolled column, each
// control showing the row's value, OK and Cancel from the dialog itself; resizable or not as
// the dialog it stands beside. Without `values` the controls stay empty, unchecked and unset,
// as the earlier reference had them: GTK itself pays for showing values (a checked box loads
// and recolours its mark's SVG each time), which that reference left out.
inline GtkWidget* bare_form_dialog(const DialogSpec& spec, GtkWindow* owner, int spacing,
                                   bool resizable, bool values = true) {
  GtkWidget* dialog = gtk_dialog_new();
  if (owner) gtk_window_set_transient_for(GTK_WINDOW(dialog), owner);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(dialog), resizable);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller), 800);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, spacing);
  gtk_container_add(GTK_CONTAINER(scroller), box);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), scroller, TRUE,
                     TRUE, 0);
  for (const DialogField& f : spec.fields) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, spacing);
    GtkWidget* label = gtk_label_new(to_utf8(f.label).c_str());
    gtk_widget_set_size_request(label, 150, -1);
    gtk_box_pack_start(GTK_BOX(row), label, FALSE, FALSE, 0);
    GtkWidget* control = nullptr;
    switch (f.kind) {
      case 3: case 4:
        control = gtk_entry_new();
        if (values)
          gtk_entry_set_text(GTK_ENTRY(control),
                             to_utf8(f.kind == 3 ? f.content : f.format(f.value)).c_str());
        break;
      case 5:
        control = gtk_combo_box_text_new();
        for (const auto& c : f.choices)
          gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(control), to_utf8(c).c_str());
        if (values) gtk_combo_box_set_active(GTK_COMBO_BOX(control), f.selected);
        break;
      case 6:
        control = gtk_check_button_new_with_label(to_utf8(f.label).c_str());
        if (values) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(control), f.checked);
        break;
      case 8: control = gtk_button_new_with_label(" "); break;
      case 12: control = gtk_button_new_with_label(to_utf8(f.content).c_str()); break;
      case 10:
        control = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, f.min, f.max, 1);
        if (values) gtk_range_set_value(GTK_RANGE(control), f.value);
        break;
      case 13: case 15:
        control = gtk_drawing_area_new();
        gtk_widget_set_size_request(control, 280, f.kind == 13 ? 132 : 43);
        break;
      default: control = gtk_label_new(to_utf8(f.label).c_str()); break;
    }
    gtk_box_pack_start(GTK_BOX(row), control, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 0);
  }
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Cancel", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_ACCEPT);
  return dialog;
}

// Counts first frames: `watch` connects a window's `draw` (GTK emits `draw` only to
// connected handlers, so an emission hook would never see one).
struct FirstFrames {
  int count = 0;
  FormClock::time_point last{};
  // Run as an idle with the window after each first frame, when set.
  GSourceFunc then = nullptr;

  void watch(GtkWidget* window) {
    if (g_object_get_data(G_OBJECT(window), "wren-bench-watched")) return;
    g_object_set_data(G_OBJECT(window), "wren-bench-watched", GINT_TO_POINTER(1));
    g_signal_connect(window, "draw", G_CALLBACK(on_draw), this);
  }
  static bool drawn(GtkWidget* window) {
    return g_object_get_data(G_OBJECT(window), "wren-bench-drawn") != nullptr;
  }
  // Turns the main loop until `wanted` first frames were seen.
  void turn_until(int wanted) const {
    while (count < wanted) g_main_context_iteration(nullptr, TRUE);
  }
  // Seconds from `start` to the last first frame.
  double since(FormClock::time_point start) const {
    return std::chrono::duration<double>(last - start).count();
  }

 private:
  static gboolean on_draw(GtkWidget* w, cairo_t*, gpointer self) {
    if (drawn(w)) return FALSE;
    g_object_set_data(G_OBJECT(w), "wren-bench-drawn", GINT_TO_POINTER(1));
    auto* frames = static_cast<FirstFrames*>(self);
    frames->last = FormClock::now();
    ++frames->count;
    if (frames->then) g_idle_add(frames->then, w);
    return FALSE;
  }
};

// Lets every pending event and idle run.
inline void drain_main_loop() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Prints the form's time against the bare dialog's showing the values (the goal's reference)
// and left empty. `form` and `bare` are run names without the bare one's argument.
inline void report_form_ratios(const RatioReporter& reporter, const std::string& what,
                               const std::string& form, const std::string& bare) {
  const std::string runs = "/iterations:20/repeats:5/manual_time";
  reporter.ratio((what + " / bare dialog showing the values (goal 1.5)").c_str(), form + runs,
                 bare + "/1" + runs, 1.5);
  reporter.ratio((what + " / bare dialog left empty").c_str(), form + runs, bare + "/0" + runs);
}

}  // namespace wren::bench
