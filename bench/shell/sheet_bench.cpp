// Sheets from the request to their first frame, beside bare dialogs built by hand: the 40-row
// form ended from outside, and 100 queued messages each closed once drawn. Needs a display.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <cstdlib>

#include "shell/forms/form_bench.hpp"
#include "shell/forms/sheet.hpp"

namespace {

using wren::bench::FormClock;

GtkWidget* owner = nullptr;
// Shared by the map hook, which adds dialogs to it, and by the benchmarks, which empty it at the
// start of each iteration and then wait on its count.
wren::bench::FirstFrames frames;

// Every dialog's first frame is watched as it maps.
gboolean on_map(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
  GtkWidget* w = GTK_WIDGET(g_value_get_object(&params[0]));
  if (GTK_IS_DIALOG(w)) frames.watch(w);
  // TRUE keeps the emission hook installed; FALSE would remove it after the first widget mapped.
  return TRUE;
}

void BM_FormSheet(benchmark::State& state) {
  const wren::DialogSpec spec = wren::bench::forty_rows();
  for (auto _ : state) {
    frames = {};
    int answered = 0;
    const auto start = FormClock::now();
    wrenwinui::show_form_xaml(GTK_WINDOW(owner), spec,
                              [&](wren::DialogResult, const wren::DialogValues&) { ++answered; });
    frames.turn_until(1);
    state.SetIterationTime(frames.since(start));
    // The time is already set, so ending the form is not measured. The loop below must still see
    // the answer before the iteration ends, because the callback holds a reference to the local
    // `answered`.
    auto* form = wren::forms_testing::find_form(wren::forms_testing::newest_form_id());
    form->hooks.finish(wren::DialogResult::ok);
    while (answered < 1) g_main_context_iteration(nullptr, TRUE);
  }
}

void BM_BareFormDialog(benchmark::State& state) {
  const wren::DialogSpec spec = wren::bench::forty_rows();
  const bool values = state.range(0) != 0;
  for (auto _ : state) {
    frames = {};
    const auto start = FormClock::now();
    GtkWidget* dialog = wren::bench::bare_form_dialog(spec, GTK_WINDOW(owner), 10, true, values);
    gtk_widget_show_all(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
    frames.turn_until(1);
    state.SetIterationTime(frames.since(start));
    gtk_widget_destroy(dialog);
    // Runs after the time is set, so what the destroyed dialog leaves in the main loop is neither
    // measured here nor left for the next iteration.
    wren::bench::drain_main_loop();
  }
}

// Each drawn message is closed at once, as its OK button would.
gboolean close_drawn(gpointer) {
  // A message not yet drawn is left for a later tick, so none is closed before its first frame.
  if (GtkWidget* d = wrenwinui::sheet_testing::current_dialog())
    if (wren::bench::FirstFrames::drawn(d)) gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CLOSE);
  return G_SOURCE_CONTINUE;
}

void BM_QueuedMessages(benchmark::State& state) {
  // One 1 ms timer serves all iterations. It fires only while the main loop turns, so the waits
  // below are also what closes the messages and lets the queue advance.
  const guint closer = g_timeout_add(1, close_drawn, nullptr);
  for (auto _ : state) {
    frames = {};
    const auto start = FormClock::now();
    for (int i = 0; i < 100; ++i)
      wrenwinui::show_message_xaml(GTK_WINDOW(owner), u"Message", u"A short message.", nullptr);
    frames.turn_until(100);
    while (wrenwinui::sheet_showing()) g_main_context_iteration(nullptr, TRUE);
    // Taken once no sheet is showing, so the closing of the messages counts too, as destroying the
    // boxes does in the bare run.
    state.SetIterationTime(std::chrono::duration<double>(FormClock::now() - start).count());
  }
  g_source_remove(closer);
}

void BM_BareMessages(benchmark::State& state) {
  for (auto _ : state) {
    frames = {};
    const auto start = FormClock::now();
    for (int i = 0; i < 100; ++i) {
      GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(owner), GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER,
                                              GTK_BUTTONS_OK, "A short message.");
      gtk_window_set_title(GTK_WINDOW(box), "Message");
      gtk_widget_show(box);
      gtk_window_present(GTK_WINDOW(box));
      // The count runs on through the iteration: the third box (i = 2) waits for 3 frames in all.
      // Each box is drawn and destroyed before the next is made.
      frames.turn_until(i + 1);
      gtk_widget_destroy(box);
    }
    state.SetIterationTime(std::chrono::duration<double>(FormClock::now() - start).count());
  }
}

// Three rounds of 100 messages, three times over; one round in a brief run.
void message_runs(benchmark::internal::Benchmark* b) {
  // A full run's counts are part of the benchmark names that `main` passes to `ratio`, so a change
  // to them must be made there too.
  b->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(wren::bench::full_or_brief(3, 1))
      ->Repetitions(wren::bench::full_or_brief(3, 1));
}

BENCHMARK(BM_FormSheet)->Apply(wren::bench::first_frame_runs);
// 1: the controls show the form's values; 0: left empty, the earlier reference.
BENCHMARK(BM_BareFormDialog)->Arg(1)->Arg(0)->Apply(wren::bench::first_frame_runs);
BENCHMARK(BM_QueuedMessages)->Apply(message_runs);
BENCHMARK(BM_BareMessages)->Apply(message_runs);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("NO_AT_BRIDGE", "1", 1);
  if (!gtk_init_check(&argc, &argv)) return 1;
  owner = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(owner), 1000, 800);
  gtk_widget_show_all(owner);
  // The "map" signal exists only once the GtkWidget class is initialised, which creating the owner
  // window has done. One hook covers sheets and bare dialogs alike.
  g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, on_map, nullptr,
                             nullptr);
  benchmark::Initialize(&argc, argv);
  wren::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  wren::bench::report_form_ratios(reporter, "40-row form sheet", "BM_FormSheet",
                                  "BM_BareFormDialog");
  // Looked up by name in the results the reporter gathered, so this must follow the run.
  reporter.ratio("100 queued messages / bare message dialogs (goal 1.5)",
                 "BM_QueuedMessages/iterations:3/repeats:3/manual_time",
                 "BM_BareMessages/iterations:3/repeats:3/manual_time", 1.5);
  benchmark::Shutdown();
  return 0;
}
