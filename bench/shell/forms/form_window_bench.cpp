// Opening a form window: from the call to its first frame, beside a bare GtkDialog holding the
// same widgets built by hand and run by gtk_dialog_run. Needs a display.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <cstdlib>

#include "shell/forms/form_bench.hpp"
#include "shell/forms/form_window.hpp"

namespace {

using wren::bench::FormClock;

wren::bench::FirstFrames frames;

// Ends the form from outside once drawn, as the registry's hook would for any caller.
gboolean finish_drawn(gpointer window) {
  if (auto* f = wren::forms_testing::find_form(wren::forms_testing::newest_form_id()))
    f->hooks.finish(wren::DialogResult::ok);
  else
    gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_OK);
  return G_SOURCE_REMOVE;
}

// Watches the form window's first frame as soon as the form is registered.
gboolean watch_form(gpointer) {
  auto* f = wren::forms_testing::find_form(wren::forms_testing::newest_form_id());
  if (!f) return G_SOURCE_CONTINUE;
  frames.watch(GTK_WIDGET(f->window));
  return G_SOURCE_REMOVE;
}

void BM_FormWindow(benchmark::State& state) {
  const wren::DialogSpec spec = wren::bench::forty_rows();
  for (auto _ : state) {
    frames = {.then = finish_drawn};
    g_idle_add_full(G_PRIORITY_HIGH, watch_form, nullptr, nullptr);
    const auto start = FormClock::now();
    wren::run_form_win32(nullptr, spec, nullptr);
    state.SetIterationTime(frames.since(start));
    wren::bench::drain_main_loop();
  }
}

void BM_BareDialog(benchmark::State& state) {
  const wren::DialogSpec spec = wren::bench::forty_rows();
  const bool values = state.range(0) != 0;
  for (auto _ : state) {
    frames = {.then = finish_drawn};
    const auto start = FormClock::now();
    GtkWidget* dialog = wren::bench::bare_form_dialog(spec, nullptr, 8, false, values);
    frames.watch(dialog);
    gtk_widget_show_all(dialog);
    gtk_dialog_run(GTK_DIALOG(dialog));
    state.SetIterationTime(frames.since(start));
    gtk_widget_destroy(dialog);
    wren::bench::drain_main_loop();
  }
}

BENCHMARK(BM_FormWindow)->Apply(wren::bench::first_frame_runs);
// 1: the controls show the form's values; 0: left empty, the earlier reference.
BENCHMARK(BM_BareDialog)->Arg(1)->Arg(0)->Apply(wren::bench::first_frame_runs);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("NO_AT_BRIDGE", "1", 1);
  if (!gtk_init_check(&argc, &argv)) return 1;
  benchmark::Initialize(&argc, argv);
  wren::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  wren::bench::report_form_ratios(reporter, "form window", "BM_FormWindow", "BM_BareDialog");
  benchmark::Shutdown();
  return 0;
}
