// Input to its painted frame in the real window on the sample notes (run it with xvfb-run): a
// pointer move over the note list, and a typed character in the note, each 50 ms after the one
// before (closer ones would measure GTK's 16 ms frame pacing), beside a GtkDrawingArea of the
// same size repainting a prepared frame per motion or key, plus our drawing alone (goal for
// both: ours ÷ (that + drawing) within 1.5×). The events come through the X server (XTest), as
// a user's would; every wait has a deadline.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <chrono>
#include <time.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/app_core.hpp"
#include "app/core_hooks.hpp"
#include "foundation/text.hpp"
#include "foundation/theme.hpp"
#include "mainview/main_view.hpp"
#include "notes/notes_service.hpp"
#include "notes/store_steps.hpp"
#include "shell/canvas_host.hpp"
#include "shell/key_routing.hpp"
#include "shell/window_registry.hpp"
#include "shell/window_render.hpp"
#include "shell/winui_ops.hpp"
#include "tamble/list_painting.hpp"
#include "support/brief.hpp"
#include "support/open_notes.hpp"
#include "support/ratio_reporter.hpp"

// X11 last: its macros (Status, None) clash with names above.
#include "support/xtest_input.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace wrenshell;

using wren::bench::click;
using wren::bench::events;
using wren::bench::move_pointer;
using wren::bench::pause_for;
using wren::bench::press;
using wren::bench::pump_until;
using wren::bench::xdisplay;

void focus_toplevel(GtkWidget* toplevel) {
  gtk_window_present(GTK_WINDOW(toplevel));
  XSetInputFocus(xdisplay(), GDK_WINDOW_XID(gtk_widget_get_window(toplevel)), RevertToParent,
                 CurrentTime);
  XFlush(xdisplay());
  pump_until([&] { return gtk_window_is_active(GTK_WINDOW(toplevel)) != FALSE; }, 2000ms);
}

constexpr int kWidth = 1088, kHeight = 870;

// The real window on the shipped sample notes, for the whole run.
struct Session {
  int id = 0;
  int paints = 0;
  std::string folder;
  bool ready = false;

  Session() {
    folder = wren::bench::light_desktop_on_private_data();
    wren::notes::notes_testing::set_samples_folder(wren::to_utf16(WREN_SHIPPED_SAMPLES));
    wren::app_init(&winui_ops());
    install_key_hook();
    id = create_window({});
    if (id <= 0) return;
    wren::app_handle_command_line(id);
    XamlWindow* window = find_window(id);
    if (!window || !window->cpu_image) return;
    // The size a 1280 × 1024 screen opens it at, whatever the display's size.
    gtk_window_resize(window->window, kWidth, kHeight);
    g_signal_connect_after(window->cpu_image, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer p) -> gboolean {
      ++static_cast<Session*>(p)->paints;
      return FALSE;
    }), this);
    ready = pump_until([this] {
      wren::MainView* v = view();
      return wren::notes::status() == wren::notes::status_open && v && !v->list.items().empty() &&
             !v->needs_frames() && paints > 0 && size_is(kWidth, kHeight);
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
  bool size_is(int width, int height) const {
    int w = 0, h = 0;
    gtk_window_get_size(find_window(id)->window, &w, &h);
    return w == width && h == height;
  }
  XamlWindow* window() const { return find_window(id); }
  bool origin(double* x, double* y, double* s) const { return canvas_screen_origin(id, x, y, s); }
};

Session* the_session = nullptr;
Session& session() { return *the_session; }

// Times from sending an event to its frame shown on the server, each 50 ms after the last.
// `send(i)` sends the i-th event; `count` counts the frames painted.
// `settled` holds once the last event's animation is over, so only the event's frame counts.
void event_to_frame(benchmark::State& state, const std::function<void(int)>& send,
                    const std::function<int()>& count,
                    const std::function<bool()>& settled = [] { return true; }) {
  int i = 0;
  for (auto _ : state) {
    pause_for(50ms);
    if (!pump_until(settled, 2000ms)) {
      state.SkipWithError("the frames after the last event did not end");
      break;
    }
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    const int before = count();
    const auto start = Clock::now();
    send(i++);
    if (!pump_until([&] { return count() > before; }, 2000ms)) {
      state.SkipWithError("no frame followed the event");
      break;
    }
    gdk_display_sync(gdk_display_get_default());
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}

// The same-size drawing area repainting a prepared frame per motion or key.
struct Floor {
  GtkWidget* window = nullptr;
  GtkWidget* area = nullptr;
  cairo_surface_t* frame = nullptr;
  int paints = 0;

  Floor() {
    XamlWindow* ours = session().window();
    GtkAllocation a{0, 0, 1088, 870};
    if (ours) gtk_widget_get_allocation(ours->canvas_host, &a);
    const int scale = gdk_window_get_scale_factor(gdk_get_default_root_window());
    frame = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, a.width * scale, a.height * scale);
    cairo_surface_set_device_scale(frame, scale, scale);
    cairo_t* cr = cairo_create(frame);
    cairo_set_source_rgb(cr, 0.95, 0.95, 0.93);
    cairo_paint(cr);
    cairo_destroy(cr);
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    area = gtk_drawing_area_new();
    gtk_widget_set_size_request(area, a.width, a.height);
    gtk_widget_set_can_focus(area, TRUE);
    gtk_widget_add_events(area, GDK_POINTER_MOTION_MASK | GDK_KEY_PRESS_MASK);
    gtk_container_add(GTK_CONTAINER(window), area);
    g_signal_connect(area, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer p) -> gboolean {
      auto* self = static_cast<Floor*>(p);
      cairo_set_source_surface(cr, self->frame, 0, 0);
      cairo_paint(cr);
      ++self->paints;
      return TRUE;
    }), this);
    const auto repaint = +[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
      gtk_widget_queue_draw(w);
      return TRUE;
    };
    g_signal_connect(area, "motion-notify-event", G_CALLBACK(repaint), nullptr);
    g_signal_connect(area, "key-press-event", G_CALLBACK(repaint), nullptr);
    gtk_widget_show_all(window);
    pump_until([this] { return paints > 0; });
  }
  ~Floor() {
    gtk_widget_destroy(window);
    cairo_surface_destroy(frame);
  }
  void origin(int* x, int* y) const { gdk_window_get_origin(gtk_widget_get_window(area), x, y); }
};

// The list's new-note button, whose hover look each move turns on or off, and a point in the
// first row below it, in screen pixels.
struct ListPoints {
  int button_x, button_y, row_x, row_y;
};

bool list_points(ListPoints* out) {
  Session& s = session();
  double ox = 0, oy = 0, scale = 1;
  if (!s.ready || !s.origin(&ox, &oy, &scale)) return false;
  wren::MainView* view = s.view();
  const wren::tamble::NotesHeaderLayout l =
      wren::tamble::notes_header_layout(view->header, view->split.list_width);
  out->button_x = int(ox + (view->list_left() + l.new_note_x) * scale);
  out->button_y = int(oy + l.buttons_y * scale);
  out->row_x = int(ox + (view->list_left() + 60) * scale);
  out->row_y = int(oy + (wren::MainView::list_header_height() + 25) * scale);
  return true;
}

void BM_PointerMoveToFrame(benchmark::State& state) {
  Session& s = session();
  ListPoints p{};
  if (!list_points(&p)) return state.SkipWithError("the window did not list the notes");
  gtk_window_present(s.window()->window);
  move_pointer(p.row_x, p.row_y);
  event_to_frame(state,
                 [&](int i) {
                   if (i % 2) move_pointer(p.row_x, p.row_y);
                   else move_pointer(p.button_x, p.button_y);
                 },
                 [&] { return s.paints; }, [&] { return !s.view()->needs_frames(); });
}
BENCHMARK(BM_PointerMoveToFrame)->UseManualTime()->Iterations(events())->Unit(benchmark::kMillisecond);

void BM_DrawingAreaPerMotion(benchmark::State& state) {
  Floor floor;
  int x = 0, y = 0;
  floor.origin(&x, &y);
  move_pointer(x + 100, y + 100);
  pause_for(20ms);
  event_to_frame(state, [&](int i) { move_pointer(x + 100 + i % 7, y + (i % 2 ? 200 : 100)); },
                 [&] { return floor.paints; });
}
BENCHMARK(BM_DrawingAreaPerMotion)->UseManualTime()->Iterations(events())->Unit(benchmark::kMillisecond);

// The view's whole frame on the window's canvas, without the event or GTK's paint.
void BM_MainViewDraw(benchmark::State& state) {
  Session& s = session();
  if (!s.ready) return state.SkipWithError("the window did not list the notes");
  for (auto _ : state) {
    render_now(s.window());
    state.PauseTiming();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_MainViewDraw)->Iterations(events())->Unit(benchmark::kMillisecond);

// The caret in the shown note, at the end of its first line.
bool caret_in_note() {
  Session& s = session();
  double ox = 0, oy = 0, scale = 1;
  if (!s.ready || !s.origin(&ox, &oy, &scale)) return false;
  focus_toplevel(GTK_WIDGET(s.window()->window));
  gtk_widget_grab_focus(s.window()->canvas_host);
  wren::MainView* view = s.view();
  click(int(ox + (view->detail_left() + 300) * scale), int(oy + (view->detail_top() + 30) * scale));
  if (!pump_until([&] { return view->editor_has_focus(); }, 3000ms)) return false;
  press(XK_End);
  pause_for(50ms);
  return true;
}

void BM_TypedCharToFrame(benchmark::State& state) {
  Session& s = session();
  if (!caret_in_note()) return state.SkipWithError("the note did not take the caret");
  static const unsigned kKeys[] = {XK_a, XK_b, XK_c, XK_d, XK_e};
  // A frame counts once the character is in: the caret's blink paints frames of its own.
  std::int64_t length = 0;
  int typed_at = -1;
  event_to_frame(
      state,
      [&](int i) {
        length = wren::text_input_length(s.id);
        typed_at = -1;
        press(kKeys[i % 5]);
      },
      [&] {
        if (typed_at < 0 && wren::text_input_length(s.id) > length) typed_at = s.paints;
        return typed_at >= 0 && s.paints > typed_at ? s.paints : 0;
      });
}
BENCHMARK(BM_TypedCharToFrame)->UseManualTime()->Iterations(events())->Unit(benchmark::kMillisecond);

void BM_DrawingAreaPerKey(benchmark::State& state) {
  Floor floor;
  focus_toplevel(floor.window);
  gtk_widget_grab_focus(floor.area);
  event_to_frame(state, [&](int) { press(XK_a); }, [&] { return floor.paints; });
}
BENCHMARK(BM_DrawingAreaPerKey)->UseManualTime()->Iterations(events())->Unit(benchmark::kMillisecond);

// GTK's text view taking the same keys in a window of the same size, without a goal: it
// repaints a line where we repaint the whole canvas.
void BM_TextViewPerKey(benchmark::State& state) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  GtkWidget* view = gtk_text_view_new();
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  const std::u16string note = session().ready ? session().view()->shown_note_text() : u"";
  gtk_text_buffer_set_text(buffer, wren::to_utf8(note).c_str(), -1);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(scroller), view);
  gtk_container_add(GTK_CONTAINER(window), scroller);
  int paints = 0;
  g_signal_connect_after(view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer p) -> gboolean {
    ++*static_cast<int*>(p);
    return FALSE;
  }), &paints);
  gtk_widget_show_all(window);
  pump_until([&] { return paints > 0; });
  focus_toplevel(window);
  gtk_widget_grab_focus(view);
  static const unsigned kKeys[] = {XK_a, XK_b, XK_c, XK_d, XK_e};
  int length = 0, typed_at = -1;
  event_to_frame(
      state,
      [&](int i) {
        length = gtk_text_buffer_get_char_count(buffer);
        typed_at = -1;
        press(kKeys[i % 5]);
      },
      [&] {
        if (typed_at < 0 && gtk_text_buffer_get_char_count(buffer) > length) typed_at = paints;
        return typed_at >= 0 && paints > typed_at ? paints : 0;
      });
  gtk_widget_destroy(window);
}
BENCHMARK(BM_TextViewPerKey)->UseManualTime()->Iterations(events())->Unit(benchmark::kMillisecond);

// The character committed through the text-input service and the frame drawn, alone.
void BM_CommitAndDraw(benchmark::State& state) {
  Session& s = session();
  if (!s.ready || !s.view()->editor_has_focus())
    return state.SkipWithError("the note did not take the caret");
  for (auto _ : state) {
    std::int64_t start = 0, end = 0;
    wren::text_input_selection(s.id, start, end);
    wren::text_input_commit(s.id, u"x", std::int32_t(start), std::int32_t(end));
    render_now(s.window());
    state.PauseTiming();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CommitAndDraw)->Iterations(events())->Unit(benchmark::kMillisecond);

// Idle with the caret in a note: the process's CPU time over a stretch without input (10 s;
// 1 s in a brief run), beside a focused GTK text view idling as long. The first stretch starts
// right after input, so it holds the caret's blinking (which stops after 10 s); the second
// starts once the blinking has ended. Reported as CPU seconds per stretch; main prints the share
// of a core against the goal (0.2 %) and the cost of one repaint of the blinking caret beside
// one of the text view's.
double idle_seconds() { return wren::bench::full_or_brief(10.0, 1.0); }

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Repaints during the blinking stretches, ours and the text view's.
int blink_paints = 0, text_view_blink_paints = 0;

void idle_for(benchmark::State& state, const std::function<void()>& restart,
              const std::function<int()>& paints, int* painted) {
  for (auto _ : state) {
    restart();
    const int first = paints();
    const double before = process_cpu_seconds();
    pause_for(std::chrono::milliseconds(static_cast<int>(idle_seconds() * 1000)));
    state.SetIterationTime(process_cpu_seconds() - before);
    if (painted) *painted = paints() - first;
  }
}

// As a key press leaves it: the caret just moved, the frame drawn.
void restart_blink(Session& s) {
  wren::editor::Editor* ed = s.view()->shown_editor();
  const auto caret = ed->selection().caret;
  ed->set_selection(caret, caret, true);
  queue_render(s.window());
  pump_until([&] { return !s.window()->render_queued; }, 1000ms);
}

bool caret_ready(Session& s) {
  // Always again: a case before this one may have left another window active, and the caret
  // of an inactive window does not blink.
  return s.ready && caret_in_note();
}

void BM_IdleWithCaret(benchmark::State& state) {
  Session& s = session();
  if (!caret_ready(s)) return state.SkipWithError("the note did not take the caret");
  idle_for(state, [&] { restart_blink(s); }, [&] { return s.paints; }, &blink_paints);
}
BENCHMARK(BM_IdleWithCaret)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_IdleAfterBlinking(benchmark::State& state) {
  Session& s = session();
  if (!caret_ready(s)) return state.SkipWithError("the note did not take the caret");
  idle_for(state, [&] {
    restart_blink(s);
    pump_until([&] { return !s.view()->needs_frames(); }, 15000ms);
  }, [&] { return s.paints; }, nullptr);
}
BENCHMARK(BM_IdleAfterBlinking)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_TextViewIdle(benchmark::State& state) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  GtkWidget* view = gtk_text_view_new();
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), "A note\nof text", -1);
  gtk_container_add(GTK_CONTAINER(window), view);
  int paints = 0;
  g_signal_connect_after(view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer p) -> gboolean {
    ++*static_cast<int*>(p);
    return FALSE;
  }), &paints);
  gtk_widget_show_all(window);
  focus_toplevel(window);
  gtk_widget_grab_focus(view);
  idle_for(state, [&] {
    press(XK_Right);  // a key moves the caret and restarts its blinking
    pause_for(50ms);
  }, [&] { return paints; }, &text_view_blink_paints);
  gtk_widget_destroy(window);
}
BENCHMARK(BM_TextViewIdle)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// A run's name as the fixed event count and manual timing make it.
std::string run(const char* name, bool manual) {
  return std::string(name) + "/iterations:" + std::to_string(events()) + (manual ? "/manual_time" : "");
}

void sum_ratio(const wren::bench::RatioReporter& r, const char* label, const char* ours,
               const char* floor, const char* alone) {
  const double a = r.time(run(ours, true)), b = r.time(run(floor, true)),
               c = r.time(run(alone, false));
  if (a <= 0 || b <= 0 || c <= 0) return;
  const double ratio = a / (b + c);
  wren::bench::print_ratio(label, ratio, 1.5);
}

}  // namespace

int main(int argc, char** argv) {
  wren::bench::warm_heap();
  ::setenv("NO_AT_BRIDGE", "1", 1);
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  the_session = new Session;
  const int status = wren::bench::run_with_ratios(argc, argv, [](const wren::bench::RatioReporter& r) {
    sum_ratio(r, "pointer move to frame / (drawing area + MainView::draw)",
              "BM_PointerMoveToFrame", "BM_DrawingAreaPerMotion",
              "BM_MainViewDraw");
    sum_ratio(r, "typed character to frame / (drawing area + commit and draw)",
              "BM_TypedCharToFrame", "BM_DrawingAreaPerKey",
              "BM_CommitAndDraw");
    r.ratio("typed character to frame / GTK text view (no goal)",
            run("BM_TypedCharToFrame", true), run("BM_TextViewPerKey", true));
    // time() is in the runs' unit, milliseconds: CPU ms over the stretch's ms.
    const auto share = [&](const char* name) {
      return r.time(std::string(name) + "/iterations:1/manual_time") / (idle_seconds() * 1000) * 100;
    };
    const double blinking = share("BM_IdleWithCaret"), after = share("BM_IdleAfterBlinking"),
                 text_view = share("BM_TextViewIdle");
    if (after > 0)
      std::printf("  %-60s %8.3f%s\n", "idle once the caret stops: % of a core / goal 0.2 %",
                  after / 0.2, after <= 0.2 ? "  (within goal)" : "  (over goal)");
    if (blinking > 0)
      std::printf("  %-60s %8.3f %%  (GTK text view: %.3f %%)\n",
                  "idle with the caret blinking: CPU", blinking, text_view);
    if (blinking > 0 && text_view > 0 && blink_paints > 0 && text_view_blink_paints > 0) {
      const double step = blinking / blink_paints, text_view_step = text_view / text_view_blink_paints;
      std::printf("  %-60s %8.2f%s  (%d and %d repaints)\n",
                  "a caret blink repaint / GTK text view's (goal 1.2)", step / text_view_step,
                  step / text_view_step <= 1.2 ? "  (within goal)" : "  (over goal)", blink_paints,
                  text_view_blink_paints);
    }
  });
  delete the_session;
  return status;
}
