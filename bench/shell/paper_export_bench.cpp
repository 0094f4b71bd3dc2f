// The first PDF of a note with 30 small tables, and of a note with one 300-row table, from the
// real window (its save dialog answered), beside a bare WebKitWebView that loads the same
// tables as one HTML page and prints it to a PDF file (run it with xvfb-run, on the cores the
// comparison is for: taskset -c 0,1); then the 300-row table as DOCX, ODT and HTML, and printed
// to the toolkit's file printer (its print dialog answered). A first export drops the note's
// paper pictures before it; a second keeps them. Throughout each, the window's thread is pinged
// every 50 ms as a window manager does, and the longest wait for an answer is kept: the
// program's goal is 0.25 s, beside the bare view's own. Reported: the seconds of each, their
// ratio (goal 1.5x), and the resident memory of this process with its web processes: with no
// note shown, with the note on screen, at the export's peak and once the note is closed again.
// Memory goals: what the export takes over the note on screen at most twice what showing the
// note takes, and the memory once the note is closed within 10 % of what it was before the
// export (the whole family, and this process alone).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/app_core.hpp"
#include "app/core_hooks.hpp"
#include "core/store/note_store.hpp"
#include "export/desktop.hpp"
#include "export/page_setup.hpp"
#include "foundation/text.hpp"
#include "foundation/theme.hpp"
#include "mainview/main_view.hpp"
#include "notes/notes_service.hpp"
#include "notes/store_steps.hpp"
#include "shell/window_registry.hpp"
#include "shell/winui_ops.hpp"
#include "support/brief.hpp"
#include "support/child_status.hpp"
#include "support/file_printer.hpp"
#include "support/session_bus.hpp"
#include "support/light_desktop.hpp"
#include "support/ratio_reporter.hpp"
#include "web/host.hpp"
#include "web/resources.hpp"

// X11 last: its macros (Status, None) clash with names above.
#include "support/xtest_input.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace wrenshell;
using wren::bench::pump_until;

struct Table {
  std::vector<std::vector<std::string>> rows;  // the first is the header
};

std::vector<Table> thirty_tables() {
  std::vector<Table> tables;
  for (int t = 0; t < 30; ++t) {
    Table table;
    table.rows.push_back({"Tree " + std::to_string(t), "Age", "Height"});
    for (int r = 0; r < 4; ++r)
      table.rows.push_back({"oak " + std::to_string(r), std::to_string(90 + r),
                            std::to_string(20 + t)});
    tables.push_back(table);
  }
  return tables;
}

std::vector<Table> long_table() {
  Table table;
  table.rows.push_back({"Day", "Place", "High", "Low"});
  for (int r = 0; r < wren::bench::full_or_brief(300, 30); ++r)
    table.rows.push_back({"Day " + std::to_string(r), "Lisbon", std::to_string(20 + r % 9),
                          std::to_string(10 + r % 7)});
  return {table};
}

std::string markdown_of(const std::vector<Table>& tables) {
  std::string md = "Tables\n\n";
  for (const Table& t : tables) {
    for (std::size_t r = 0; r < t.rows.size(); ++r) {
      md += "|";
      for (const auto& cell : t.rows[r]) md += " " + cell + " |";
      md += "\n";
      if (r == 0) {
        md += "|";
        for (std::size_t c = 0; c < t.rows[0].size(); ++c) md += " --- |";
        md += "\n";
      }
    }
    md += "\n";
  }
  return md;
}

std::string html_of(const std::vector<Table>& tables) {
  std::string html =
      "<!DOCTYPE html><html><head><meta charset='utf-8'><style>table{border-collapse:collapse;"
      "margin:1em 0}td,th{border:1px solid #ccc;padding:4px 8px}</style></head><body><p>Tables"
      "</p>";
  for (const Table& t : tables) {
    html += "<table>";
    for (std::size_t r = 0; r < t.rows.size(); ++r) {
      html += "<tr>";
      for (const auto& cell : t.rows[r])
        html += (r == 0 ? "<th>" : "<td>") + cell + (r == 0 ? "</th>" : "</td>");
      html += "</tr>";
    }
    html += "</table>";
  }
  return html + "</body></html>";
}

long own_rss_kb() { return std::max(0L, wren::bench::status_kb(getpid(), "VmRSS:")); }

// Resident kB of this process and of every process below it (its web processes).
long family_rss_kb() {
  long total = own_rss_kb();
  for (const auto& [pid, name] : wren::bench::descendants())
    total += std::max(0L, wren::bench::status_kb(pid, "VmRSS:"));
  return total;
}

// The memory of the last export of each note, for the ratios printed at the end, in kB.
struct ExportMemory {
  long idle = 0, shown = 0, peak = 0, closed = 0;  // the family
  long own_shown = 0, own_closed = 0;              // this process alone
};
std::map<std::string, ExportMemory> export_memory;

// Samples the family's memory every 20 ms while it lives; its peak. A thread of its own: the
// window's thread is busy (copying a picture, writing the file) just when memory peaks.
class PeakMemory {
 public:
  const long before = family_rss_kb();
  PeakMemory() : peak_(before), sampler_([this] {
    while (!stop_) {
      const long now = family_rss_kb();
      if (now > peak_) peak_ = now;
      std::this_thread::sleep_for(20ms);
    }
  }) {}
  ~PeakMemory() {
    stop_ = true;
    sampler_.join();
  }
  long peak() const { return peak_; }

 private:
  std::atomic<long> peak_;
  std::atomic<bool> stop_{false};
  std::thread sampler_;
};

struct Session {
  int id = 0;
  std::string folder;
  bool ready = false;

  Session() {
    folder = wren::bench::light_desktop_on_private_data();
    wren::notes::notes_testing::set_samples_folder(u"/nonexistent");
    wren::web::set_resource_folder(WREN_PROGRAM_FOLDER);
    wren::app_init(&winui_ops());
    id = create_window({});
    if (id <= 0) return;
    ready = pump_until([] { return wren::notes::status() == wren::notes::status_open; }, 20000ms);
    wren::web::ensure_runtime({});
    ready = ready && pump_until([] { return wren::web::runtime_status() >= 2; }, 20000ms) &&
            wren::web::runtime_status() == 2;
    wren::export_testing::script_reveal([](const fs::path&) {});
  }
  ~Session() {
    for (int w : wren::window_ids()) winui_ops().close_window(w);
    wren::app_shutdown();
    wren::theme_testing::reset(nullptr);
    std::error_code ignored;
    if (!folder.empty()) fs::remove_all(folder, ignored);
  }
  wren::MainView* view() const { return wren::window_view(id); }

  // Makes the note and shows it, its pages on screen.
  bool show(const std::string& note_id, const std::string& markdown) {
    if (const auto* slot = view()->shown_slot(); slot && slot->note_id == note_id) return true;
    bool saved = false;
    wren::notes::with_store([&](wren::core::NoteStore* store) {
      wren::core::NotePackage p;
      p.meta.id = note_id;
      p.meta.created = p.meta.modified = p.meta.date = 2000;
      p.markdown = markdown;
      store->save(std::move(p), 0);
      wren::notes::post_to_ui([&] { saved = true; });
    });
    if (!pump_until([&] { return saved; }, 20000ms)) return false;
    wren::notes::notify_changed();
    wren::MainView* v = view();
    if (!pump_until([&] {
          for (const auto& item : v->list.items())
            if (item.id == note_id) return true;
          return false;
        }, 20000ms))
      return false;
    v->notes_selected({note_id});
    return pump_until([&] {
      const auto* slot = v->shown_slot();
      return slot && slot->note_id == note_id && !v->web_host()->shown_page_keys().empty();
    }, 20000ms);
  }
};

Session* the_session = nullptr;

// Pings the window's thread every 50 ms from a thread of its own, each answered when the main
// loop runs it at the priority of the window system's events; the longest wait for an answer,
// pings still unanswered at the end counted to then.
class Pings {
 public:
  Pings() : state_(std::make_shared<State>()), sender_([this] { send(); }) {}
  ~Pings() { stop(); }
  // Stops pinging; the longest wait in milliseconds.
  double stop() {
    if (sender_.joinable()) {
      state_->stop = true;
      sender_.join();
    }
    std::lock_guard held(state_->lock);
    double worst = state_->worst;
    const auto now = Clock::now();
    for (const auto& [id, sent] : state_->waiting)
      worst = std::max(worst, std::chrono::duration<double, std::milli>(now - sent).count());
    return worst;
  }

 private:
  struct State {
    std::mutex lock;
    std::map<std::uint64_t, Clock::time_point> waiting;
    double worst = 0;
    std::atomic<bool> stop{false};
  };
  struct Ping {
    std::shared_ptr<State> state;
    std::uint64_t id;
  };
  void send() {
    for (std::uint64_t id = 0; !state_->stop; ++id) {
      {
        std::lock_guard held(state_->lock);
        state_->waiting[id] = Clock::now();
      }
      GSource* source = g_idle_source_new();
      g_source_set_priority(source, G_PRIORITY_DEFAULT);
      g_source_set_callback(
          source,
          [](gpointer data) -> gboolean {
            auto* ping = static_cast<Ping*>(data);
            std::lock_guard held(ping->state->lock);
            auto it = ping->state->waiting.find(ping->id);
            if (it != ping->state->waiting.end()) {
              ping->state->worst = std::max(
                  ping->state->worst,
                  std::chrono::duration<double, std::milli>(Clock::now() - it->second).count());
              ping->state->waiting.erase(it);
            }
            return G_SOURCE_REMOVE;
          },
          new Ping{state_, id}, [](gpointer data) { delete static_cast<Ping*>(data); });
      g_source_attach(source, g_main_context_default());
      g_source_unref(source);
      std::this_thread::sleep_for(50ms);
    }
  }
  std::shared_ptr<State> state_;
  std::thread sender_;
};

// The longest wait for an answer in any run of each benchmark, in ms.
std::map<std::string, double> worst_pings;

void keep_worst_ping(benchmark::State& state, const std::string& name, double ms) {
  worst_pings[name] = std::max(worst_pings[name], ms);
  state.counters["worst_ping_ms"] = ms;
}

// What a run writes: an export in a format, or a print to the file printer.
struct Output {
  wren::core::exp::Format format = wren::core::exp::Format::pdf;
  bool print = false;
  const char* extension = "pdf";
};
const Output kPdf;
const Output kDocx{wren::core::exp::Format::docx, false, "docx"};
const Output kOdt{wren::core::exp::Format::odt, false, "odt"};
const Output kHtml{wren::core::exp::Format::html, false, "html"};
const Output kPrint{wren::core::exp::Format::pdf, true, "printed.pdf"};

// The note written as `output`, its paper pictures drawn anew when `first`, else kept from the
// last.
void export_pdf(benchmark::State& state, const std::string& name, const std::string& note_id,
                const std::vector<Table>& tables, bool first, const Output& output = kPdf) {
  Session& s = *the_session;
  // Settled memory: the pages' late work done, the heap's free memory given back.
  auto settle = [] { wren::bench::pause_for(3000ms); };
  auto close_note = [&] {
    s.view()->notes_selected({});
    pump_until([&] { return !s.view()->shown_slot(); }, 20000ms);
    settle();
  };
  if (!s.ready) {
    state.SkipWithError("no window");
    return;
  }
  // The memory is the first PDF's: the other outputs keep the note on screen throughout.
  const bool measure = first && !output.print && output.format == wren::core::exp::Format::pdf;
  if (measure) close_note();
  ExportMemory memory;
  memory.idle = family_rss_kb();
  if (!s.show(note_id, markdown_of(tables))) {
    state.SkipWithError("no window with the note");
    return;
  }
  settle();
  memory.shown = family_rss_kb();
  memory.own_shown = own_rss_kb();
  const fs::path pdf = fs::path(s.folder) / (note_id + "." + output.extension);
  wren::export_testing::script_save_dialog(
      [&](const std::vector<wren::core::exp::Format>&, wren::core::exp::Format,
          const std::u16string&, fs::path& path, wren::core::exp::Format& format) {
        path = pdf;
        format = output.format;
        return true;
      });
  if (output.print) {
    wren::install_printer_hooks();
    wren::export_testing::script_print_dialog(
        [&](std::int32_t) { return wren::testing::print_to_file(pdf); });
  }
  auto export_once = [&] {
    std::error_code ignored;
    fs::remove(pdf, ignored);
    if (output.print) {
      s.view()->print_note();
      return pump_until([&] { return wren::testing::printed_whole(pdf); }, 300000ms);
    }
    s.view()->export_dialog(false);
    return pump_until([&] { return fs::exists(pdf); }, 300000ms);
  };
  // A second export follows a first, untimed, when the note has no paper pictures yet.
  if (!first && s.view()->shown_slot()->paper.empty() && !export_once()) {
    state.SkipWithError("no PDF written");
    return;
  }
  for (auto _ : state) {
    if (first) s.view()->shown_slot()->paper.clear();
    PeakMemory peak;
    Pings pings;
    const auto start = Clock::now();
    if (!export_once()) {
      state.SkipWithError("no PDF written");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    keep_worst_ping(state, name, pings.stop());
    memory.peak = peak.peak();
  }
  wren::export_testing::script_save_dialog(nullptr);
  if (output.print) {
    wren::export_testing::script_print_dialog(nullptr);
    wren::set_printer_hooks({});
  }
  if (!measure) return;  // the note stays for its second export
  // The note closed: what the program keeps once its pages and pictures are gone.
  close_note();
  memory.closed = family_rss_kb();
  memory.own_closed = own_rss_kb();
  export_memory[note_id] = memory;
  state.counters["MB_idle"] = memory.idle / 1024.0;
  state.counters["MB_shown"] = memory.shown / 1024.0;
  state.counters["MB_peak"] = memory.peak / 1024.0;
  state.counters["MB_closed"] = memory.closed / 1024.0;
  state.counters["MB_own_shown"] = memory.own_shown / 1024.0;
  state.counters["MB_own_closed"] = memory.own_closed / 1024.0;
}

// The memory goals of the last export of `note_id`, as ratios.
void print_memory_ratios(const std::string& note_id, const std::string& what) {
  auto it = export_memory.find(note_id);
  if (it == export_memory.end()) return;
  const ExportMemory& m = it->second;
  std::printf("  %s: %.0f MB with no note shown, %.0f MB shown, %.0f MB at the export's peak, "
              "%.0f MB closed\n",
              what.c_str(), m.idle / 1024.0, m.shown / 1024.0, m.peak / 1024.0, m.closed / 1024.0);
  if (m.shown <= m.idle) return;
  const std::string over = "export's peak over the note on screen, against showing " + what +
                           " (goal 2x)";
  wren::bench::print_ratio(over.c_str(),
                           static_cast<double>(m.peak - m.shown) / (m.shown - m.idle), 2);
  const std::string family = "memory with " + what + " closed against before its export (goal 1.1x)";
  wren::bench::print_ratio(family.c_str(), static_cast<double>(m.closed) / m.shown, 1.1);
  const std::string idle = "memory with " + what + " closed against before it was shown";
  wren::bench::print_ratio(idle.c_str(), static_cast<double>(m.closed) / m.idle);
  if (m.own_shown > 0) {
    const std::string own = "the program's own memory, the same (goal 1.1x)";
    wren::bench::print_ratio(own.c_str(), static_cast<double>(m.own_closed) / m.own_shown, 1.1);
  }
}

void bare_print(benchmark::State& state, const std::string& name,
                const std::vector<Table>& tables) {
  const std::string html = html_of(tables);
  const fs::path pdf = fs::path(the_session->folder) / "bare.pdf";
  long before = 0, peak = 0;
  for (auto _ : state) {
    std::error_code ignored;
    fs::remove(pdf, ignored);
    PeakMemory memory;
    Pings pings;
    const auto start = Clock::now();
    GtkWidget* window = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    bool loaded = false, finished = false;
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                       if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                     }),
                     &loaded);
    webkit_web_view_load_html(view, html.c_str(), "about:blank");
    if (!pump_until([&] { return loaded; }, 60000ms)) {
      state.SkipWithError("the page never loaded");
      gtk_widget_destroy(window);
      break;
    }
    WebKitPrintOperation* print = webkit_print_operation_new(view);
    GtkPrintSettings* settings = gtk_print_settings_new();
    gtk_print_settings_set_printer(settings, "Print to File");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    gchar* uri = g_filename_to_uri(pdf.c_str(), nullptr, nullptr);
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    g_free(uri);
    webkit_print_operation_set_print_settings(print, settings);
    g_signal_connect(print, "finished",
                     G_CALLBACK(+[](WebKitPrintOperation*, gpointer data) {
                       *static_cast<bool*>(data) = true;
                     }),
                     &finished);
    webkit_print_operation_print(print);
    const bool done = pump_until([&] { return finished && fs::exists(pdf); }, 120000ms);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    keep_worst_ping(state, name, pings.stop());
    before = memory.before;
    peak = memory.peak();
    g_object_unref(settings);
    g_object_unref(print);
    gtk_widget_destroy(window);
    if (!done) {
      state.SkipWithError("no PDF printed");
      break;
    }
  }
  state.counters["MB_before"] = before / 1024.0;
  state.counters["MB_peak"] = peak / 1024.0;
}

void BM_FirstPdfThirtyTables(benchmark::State& state) {
  export_pdf(state, "BM_FirstPdfThirtyTables", "thirty", thirty_tables(), true);
}
void BM_SecondPdfThirtyTables(benchmark::State& state) {
  export_pdf(state, "BM_SecondPdfThirtyTables", "thirty", thirty_tables(), false);
}
void BM_BarePrintThirtyTables(benchmark::State& state) {
  bare_print(state, "BM_BarePrintThirtyTables", thirty_tables());
}
void BM_FirstPdfLongTable(benchmark::State& state) {
  export_pdf(state, "BM_FirstPdfLongTable", "rows", long_table(), true);
}
void BM_SecondPdfLongTable(benchmark::State& state) {
  export_pdf(state, "BM_SecondPdfLongTable", "rows", long_table(), false);
}
void BM_BarePrintLongTable(benchmark::State& state) {
  bare_print(state, "BM_BarePrintLongTable", long_table());
}
// The other writers and the print of the same note, first (paper pictures drawn anew) and
// second.
#define WREN_OUTPUT_BENCHMARKS(Kind, output)                                         \
  void BM_First##Kind##LongTable(benchmark::State& state) {                           \
    export_pdf(state, "BM_First" #Kind "LongTable", "rows", long_table(), true, output); \
  }                                                                                   \
  void BM_Second##Kind##LongTable(benchmark::State& state) {                          \
    export_pdf(state, "BM_Second" #Kind "LongTable", "rows", long_table(), false, output); \
  }
WREN_OUTPUT_BENCHMARKS(Docx, kDocx)
WREN_OUTPUT_BENCHMARKS(Odt, kOdt)
WREN_OUTPUT_BENCHMARKS(Html, kHtml)
WREN_OUTPUT_BENCHMARKS(Print, kPrint)
#undef WREN_OUTPUT_BENCHMARKS

// Each run starts web pages and processes: a median of three.
void three_runs(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(wren::bench::full_or_brief(3, 1))
      ->ReportAggregatesOnly(true)
      ->UseManualTime();
}
BENCHMARK(BM_FirstPdfThirtyTables)->Apply(three_runs);
BENCHMARK(BM_SecondPdfThirtyTables)->Apply(three_runs);
BENCHMARK(BM_BarePrintThirtyTables)->Apply(three_runs);
BENCHMARK(BM_FirstPdfLongTable)->Apply(three_runs);
BENCHMARK(BM_SecondPdfLongTable)->Apply(three_runs);
BENCHMARK(BM_BarePrintLongTable)->Apply(three_runs);
BENCHMARK(BM_FirstDocxLongTable)->Apply(three_runs);
BENCHMARK(BM_SecondDocxLongTable)->Apply(three_runs);
BENCHMARK(BM_FirstOdtLongTable)->Apply(three_runs);
BENCHMARK(BM_SecondOdtLongTable)->Apply(three_runs);
BENCHMARK(BM_FirstHtmlLongTable)->Apply(three_runs);
BENCHMARK(BM_SecondHtmlLongTable)->Apply(three_runs);
BENCHMARK(BM_FirstPrintLongTable)->Apply(three_runs);
BENCHMARK(BM_SecondPrintLongTable)->Apply(three_runs);

// The longest wait of `program` beside 0.25 s and beside the bare view's longest.
void print_ping(const std::string& what, const std::string& program, const std::string& bare) {
  auto find = [](const std::string& name) {
    auto it = worst_pings.find(name);
    return it == worst_pings.end() ? -1.0 : it->second;
  };
  const double ours = find(program), theirs = find(bare);
  if (ours < 0) return;
  std::printf("  %s: the window answered within %.0f ms (the bare view within %.0f ms)\n",
              what.c_str(), ours, theirs);
  wren::bench::print_ratio(("longest wait, " + what + ", against 250 ms (goal 1x)").c_str(),
                           ours / 250, 1);
  if (theirs > 0)
    wren::bench::print_ratio(("longest wait, " + what + ", against the bare view's").c_str(),
                             ours / theirs);
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("NO_AT_BRIDGE", "1", 1);
  wren::testing::ChildProcess bus;
  wren::testing::ensure_session_bus(bus);
  wren::bench::warm_heap();
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "needs a display\n");
    return 1;
  }
  Session session;
  the_session = &session;
  const int code =
      wren::bench::run_with_ratios(argc, argv, [](const wren::bench::RatioReporter& r) {
        const std::string median = "/iterations:1/repeats:3/manual_time";
        r.ratio("first PDF of 30 tables against a bare web view printing them (goal 1.5x)",
                "BM_FirstPdfThirtyTables" + median, "BM_BarePrintThirtyTables" + median, 1.5);
        r.ratio("first PDF of a 300-row table against a bare web view printing it (goal 1.5x)",
                "BM_FirstPdfLongTable" + median, "BM_BarePrintLongTable" + median, 1.5);
        std::printf("\nThe window's answers to pings every 50 ms (ms / ms):\n");
        print_ping("first PDF of 30 tables", "BM_FirstPdfThirtyTables", "BM_BarePrintThirtyTables");
        print_ping("second PDF of 30 tables", "BM_SecondPdfThirtyTables",
                   "BM_BarePrintThirtyTables");
        print_ping("first PDF of a 300-row table", "BM_FirstPdfLongTable",
                   "BM_BarePrintLongTable");
        print_ping("second PDF of a 300-row table", "BM_SecondPdfLongTable",
                   "BM_BarePrintLongTable");
        for (const char* kind : {"Docx", "Odt", "Html", "Print"}) {
          const std::string what = std::string(kind) == "Print" ? "print to file" : kind;
          for (const char* turn : {"First", "Second"})
            print_ping(std::string(turn == std::string("First") ? "first " : "second ") + what +
                           " of a 300-row table",
                       std::string("BM_") + turn + kind + "LongTable", "BM_BarePrintLongTable");
        }
        std::printf("\nRatios (memory / memory):\n");
        print_memory_ratios("thirty", "30 tables");
        print_memory_ratios("rows", "the 300-row table");
      });
  the_session = nullptr;
  return code;
}
