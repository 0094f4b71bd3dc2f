// A burst of typed characters until the last one is on the screen, in the real window on a new
// note, a 1 MB note and a 10 MB note, beside GTK's text view holding the same text in a window of
// the same size and taking the same keys (goals: within 1.5× on the new note, 2× on the large
// ones). The keys come through the X server (XTest), as a user's would; every wait has a
// deadline. Needs a display: xvfb-run -a -s "-screen 0 1920x1200x24" build/bench/shell/typing_burst_bench
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/app_core.hpp"
#include "app/core_hooks.hpp"
#include "foundation/heap.hpp"
#include "foundation/text.hpp"
#include "foundation/theme.hpp"
#include "mainview/main_view.hpp"
#include "notes/notes_service.hpp"
#include "shell/key_routing.hpp"
#include "shell/window_registry.hpp"
#include "shell/winui_ops.hpp"
#include "support/brief.hpp"
#include "support/light_desktop.hpp"
#include "support/ratio_reporter.hpp"

// X11 last: its macros (Status, None) clash with names above.
#include "support/xtest_input.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace wrenshell;
using wren::bench::pump_until;
using wren::bench::xdisplay;

constexpr int kWidth = 1088, kHeight = 870;

// Characters per burst: 2,000, or 200 in a brief run.
int burst() { return wren::bench::full_or_brief(2000, 200); }

// Paragraphs of about 100 characters up to `bytes`; empty for a new note.
std::string note_text(std::size_t bytes) {
  static const char* words[] = {"alpha", "brook", "cedar", "delta", "ember", "fjord", "grove"};
  std::string text;
  for (int p = 0; text.size() < bytes; ++p) {
    std::string line;
    for (int w = p; line.size() < 100; ++w) line += std::string(words[w % 7]) + " ";
    text += line + "\n\n";
  }
  return text;
}

const std::size_t kSizes[] = {0, 1 << 20, 10 << 20};
std::string note_id(std::size_t bytes) { return "typing-" + std::to_string(bytes); }

void focus_toplevel(GtkWidget* toplevel) {
  gtk_window_present(GTK_WINDOW(toplevel));
  XSetInputFocus(xdisplay(), GDK_WINDOW_XID(gtk_widget_get_window(toplevel)), RevertToParent,
                 CurrentTime);
  XFlush(xdisplay());
  pump_until([&] { return gtk_window_is_active(GTK_WINDOW(toplevel)) != FALSE; }, 2000ms);
}

// Sends `count` letter keys at once, as a fast typist's burst.
void type_burst(int count) {
  static const unsigned kKeys[] = {XK_a, XK_s, XK_d, XK_f, XK_space, XK_j, XK_k, XK_l};
  for (int i = 0; i < count; ++i) {
    const KeyCode code = XKeysymToKeycode(xdisplay(), kKeys[i % 8]);
    XTestFakeKeyEvent(xdisplay(), code, True, CurrentTime);
    XTestFakeKeyEvent(xdisplay(), code, False, CurrentTime);
  }
  XFlush(xdisplay());
}

// The time from sending the burst until `typed` holds and a frame was painted after it.
bool time_burst(benchmark::State& state, const std::function<std::int64_t()>& length,
                const std::function<int()>& paints) {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  const std::int64_t before = length();
  const auto start = Clock::now();
  type_burst(burst());
  int typed_at = -1;
  const bool shown = pump_until(
      [&] {
        if (typed_at < 0 && length() >= before + burst()) typed_at = paints();
        return typed_at >= 0 && paints() > typed_at;
      },
      60000ms);
  gdk_display_sync(gdk_display_get_default());
  if (!shown) {
    state.SkipWithError("the burst did not reach the screen");
    return false;
  }
  state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  return true;
}

// The real window, with one note of each size in its store, for the whole run.
struct Session {
  int id = 0;
  int paints = 0;
  std::string folder;
  bool ready = false;

  Session() {
    folder = wren::bench::light_desktop_on_private_data();
    wren::app_init(&winui_ops());
    install_key_hook();
    if (!pump_until([] { return wren::notes::status() != wren::notes::status_opening; }, 20000ms))
      return;
    int saved = 0;
    for (std::size_t bytes : kSizes) {
      wren::notes::with_store([bytes, &saved](wren::core::NoteStore* store) {
        wren::core::NotePackage p;
        p.meta.id = note_id(bytes);
        p.meta.created = p.meta.modified = p.meta.date = 1000;
        p.markdown = note_text(bytes);
        if (store) store->save(std::move(p), 0);
        wren::notes::post_to_ui([&saved] { ++saved; });
      });
    }
    if (!pump_until([&] { return saved == 3; }, 60000ms)) return;
    id = create_window({});
    XamlWindow* window = find_window(id);
    if (id <= 0 || !window || !window->cpu_image) return;
    gtk_window_resize(window->window, kWidth, kHeight);
    g_signal_connect_after(window->cpu_image, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer p) -> gboolean {
      ++static_cast<Session*>(p)->paints;
      return FALSE;
    }), this);
    ready = pump_until([this] {
      wren::MainView* v = view();
      return v && v->list_loaded && paints > 0;
    }, 20000ms);
  }
  ~Session() {
    remove_key_hook();
    for (int w : wren::window_ids()) winui_ops().close_window(w);
    wren::app_shutdown();
    wren::theme_testing::reset(nullptr);
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }
  wren::MainView* view() const { return wren::window_view(id); }

  // The note shown with the caret at its start and the keyboard focus in its editor.
  bool show(std::size_t bytes) {
    wren::MainView* v = view();
    if (!ready || !v) return false;
    const std::string note = note_id(bytes);
    v->notes_selected({note});
    if (!pump_until([&] {
          return v->shown_editor() && v->shown_slot() && v->shown_slot()->note_id == note;
        }, 30000ms)) {
      return false;
    }
    XamlWindow* window = find_window(id);
    focus_toplevel(GTK_WIDGET(window->window));
    gtk_widget_grab_focus(window->canvas_host);
    v->focus_shown_editor();
    v->shown_editor()->select_range(0, 0);
    const bool focused = pump_until([&] { return v->editor_has_focus(); }, 5000ms);
    pump_until([&] { return !v->needs_frames(); }, 3000ms);
    return focused;
  }
};

Session* the_session = nullptr;

void BM_TypingInTheNote(benchmark::State& state) {
  Session& s = *the_session;
  const std::size_t bytes = kSizes[state.range(0)];
  if (!s.show(bytes)) return state.SkipWithError("the note did not take the caret");
  for (auto _ : state) {
    if (!time_burst(state, [&] { return wren::text_input_length(s.id); },
                    [&] { return s.paints; })) {
      break;
    }
  }
  state.counters["chars"] = burst();
}

// GTK's text view on the same text, in a window of the same size, wrapping as our editor does.
void BM_TypingInATextView(benchmark::State& state) {
  const std::size_t bytes = kSizes[state.range(0)];
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  GtkWidget* view = gtk_text_view_new();
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  const std::string text = note_text(bytes);
  gtk_text_buffer_set_text(buffer, text.data(), static_cast<int>(text.size()));
  GtkTextIter start;
  gtk_text_buffer_get_start_iter(buffer, &start);
  gtk_text_buffer_place_cursor(buffer, &start);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(scroller), view);
  gtk_container_add(GTK_CONTAINER(window), scroller);
  int paints = 0;
  g_signal_connect_after(view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer p) -> gboolean {
    ++*static_cast<int*>(p);
    return FALSE;
  }), &paints);
  gtk_widget_show_all(window);
  pump_until([&] { return paints > 0; }, 30000ms);
  focus_toplevel(window);
  gtk_widget_grab_focus(view);
  for (auto _ : state) {
    if (!time_burst(state, [&] { return gtk_text_buffer_get_char_count(buffer); },
                    [&] { return paints; })) {
      break;
    }
  }
  state.counters["chars"] = burst();
  gtk_widget_destroy(window);
}

// The new note and 1 MB; 10 MB in a full run only (opening it in both takes seconds).
void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(0)->Arg(1);
  if (!wren::bench::brief()) b->Arg(2);
  b->UseManualTime()->Iterations(wren::bench::full_or_brief(3, 1))->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_TypingInTheNote)->Apply(sizes);
BENCHMARK(BM_TypingInATextView)->Apply(sizes);

std::string run(const char* name, int size) {
  return std::string(name) + "/" + std::to_string(size) + "/manual_time";
}

}  // namespace

int main(int argc, char** argv) {
  wren::core::set_heap_thresholds();
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("GTK_IM_MODULE", "gtk-im-context-simple", 1);
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  the_session = new Session;
  const int status = wren::bench::run_with_ratios(argc, argv, [](const wren::bench::RatioReporter& r) {
    r.ratio("2,000 characters in a new note / GTK text view", run("BM_TypingInTheNote", 0),
            run("BM_TypingInATextView", 0), 1.5);
    r.ratio("2,000 characters in a 1 MB note / GTK text view", run("BM_TypingInTheNote", 1),
            run("BM_TypingInATextView", 1), 2.0);
    r.ratio("2,000 characters in a 10 MB note / GTK text view", run("BM_TypingInTheNote", 2),
            run("BM_TypingInATextView", 2), 2.0);
  });
  delete the_session;
  return status;
}
