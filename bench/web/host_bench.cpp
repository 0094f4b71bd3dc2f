// The web host on WebKitGTK beside bare web views of the same context (needs a display: run
// it under xvfb-run). One run of each, then the ratios.
//
// 1 Warm page load: Host::sync of a table want to its first on_height, beside a bare view that
//   loads the same filled page from memory and posts its height after the same setCodeHtml.
//   A page of another host stays open throughout, so both join a running web process. The
//   cold start (runtime and first web process) is printed apart.
// 2 Capture: Host::capture of a shown table page to on_snapshot, beside a bare
//   webkit_web_view_get_snapshot of a view of the same size.
// 3 A batch of six blocks off screen: seconds to its completion (each page is captured 450 ms
//   after its content reported its height, 1.5 s after ready when it never does; limit 8 s),
//   and the web processes' resident memory with six pages beside one.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/dialect/parse.hpp"
#include "foundation/files.hpp"
#include "foundation/text.hpp"
#include "support/brief.hpp"
#include "support/child_status.hpp"
#include "support/ratio_reporter.hpp"
#include "web/chart_content.hpp"
#include "web/host.hpp"
#include "web/resources.hpp"
#include "web/webkit_backend.hpp"

namespace {

using namespace wren::web;
using Clock = std::chrono::steady_clock;

GtkWidget* g_window = nullptr;
GtkWidget* g_overlay = nullptr;

// Turns the main loop until `done`, or 20 s.
bool spin(const std::function<bool()>& done) {
  const auto end = Clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (Clock::now() > end) return false;
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

const wren::core::dialect::Block& table_block() {
  static const auto block =
      wren::core::dialect::parse(u"| Day | High | Low |\n| --- | --- | --- |\n| Mon | 21 | 12 |\n"
                                 u"| Tue | 19 | 11 |\n| Wed | 23 | 14 |")[0];
  return block;
}

wren::core::NoteColor red() { return wren::core::NoteColor::named("red"); }

// A host that stays open with one page, so that every later view joins its web process.
Host* keeper() {
  static bool ready = false;
  static Host* host = [] {
    HostCallbacks c;
    c.on_height = [](const std::string&, int) { ready = true; };
    auto* h = new Host(c);
    h->sync(GTK_WINDOW(g_window), {{"keep", PageKind::table, &table_block(), {0, 300, 300, 400}}},
            {0, 0, 600, 460}, false, red(), false);
    spin([] { return runtime_status() >= 2; });
    h->sync(GTK_WINDOW(g_window), {{"keep", PageKind::table, &table_block(), {0, 300, 300, 400}}},
            {0, 0, 600, 460}, false, red(), false);
    spin([] { return ready; });
    return h;
  }();
  return host;
}

void BM_HostTableLoad(benchmark::State& state) {
  keeper();
  for (auto _ : state) {
    bool height = false;
    HostCallbacks c;
    c.on_height = [&](const std::string&, int) { height = true; };
    Host host(c);
    host.sync(GTK_WINDOW(g_window), {{"t", PageKind::table, &table_block(), {0, 0, 400, 150}}},
              {0, 0, 600, 460}, false, red(), false);
    if (!spin([&] { return height; })) state.SkipWithError("no height");
  }
}

// A bare view of the same context, web process and settings, in a window of its own: as a
// child of the canvas overlay it took ten times longer to load, unmapped until a relayout.
struct BareView {
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* manager = nullptr;
  GtkWidget* holder = nullptr;
  bool ready = false, height = false;

  BareView() {
    manager = webkit_user_content_manager_new();
    g_signal_connect(manager, "script-message-received::msg",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* r,
                                    gpointer data) {
                       auto* self = static_cast<BareView*>(data);
                       char* json = jsc_value_to_json(webkit_javascript_result_get_js_value(r), 0);
                       const std::string text = json ? json : "";
                       g_free(json);
                       if (text.find("doc_ready") != std::string::npos) self->ready = true;
                       if (text.find("height") != std::string::npos) self->height = true;
                     }),
                     this);
    webkit_user_content_manager_register_script_message_handler(manager, "msg");
    // The host's settings: with the page cache on, a load may swap to a new web process.
    WebKitSettings* settings = webkit_settings_new_with_settings(
        "enable-developer-extras", FALSE, "enable-html5-local-storage", FALSE,
        "enable-html5-database", FALSE, "enable-media", FALSE, "enable-webaudio", FALSE,
        "enable-webgl", FALSE, "enable-page-cache", FALSE,
        "javascript-can-open-windows-automatically", FALSE, "hardware-acceleration-policy",
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", live_web_view(),
                                        "settings", settings, "user-content-manager", manager,
                                        nullptr));
    g_object_unref(settings);
    gtk_widget_set_size_request(GTK_WIDGET(view), 400, 150);
    gtk_widget_set_halign(GTK_WIDGET(view), GTK_ALIGN_START);
    gtk_widget_set_valign(GTK_WIDGET(view), GTK_ALIGN_START);
    holder = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(holder), 400, 150);
    gtk_container_add(GTK_CONTAINER(holder), GTK_WIDGET(view));
    gtk_widget_show_all(holder);
  }
  ~BareView() {
    gtk_widget_destroy(holder);
    g_object_unref(manager);
  }
};

const std::string& filled_table_page() {
  static const std::string page = [] {
    Resource r;
    resolve_resource(std::string(kPageOrigin) + "/web/simple_table.html", r);
    return *r.body;
  }();
  return page;
}

void BM_BareTableLoad(benchmark::State& state) {
  keeper();
  const std::string script = content_script(PageKind::table, table_block(), red(), false);
  const std::string url = std::string(kPageOrigin) + "/web/simple_table.html";
  for (auto _ : state) {
    BareView bare;
    GBytes* bytes = g_bytes_new(filled_table_page().data(), filled_table_page().size());
    webkit_web_view_load_bytes(bare.view, bytes, "text/html", "utf-8", url.c_str());
    g_bytes_unref(bytes);
    spin([&] { return bare.ready; });
    webkit_web_view_evaluate_javascript(bare.view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
    if (!spin([&] { return bare.height; })) state.SkipWithError("no height");
  }
}

void BM_HostCapture(benchmark::State& state) {
  keeper();
  int snapshots = 0, heights = 0;
  HostCallbacks c;
  c.on_snapshot = [&](const std::string&, PageImage) { ++snapshots; };
  c.on_height = [&](const std::string&, int) { ++heights; };
  Host host(c);
  host.sync(GTK_WINDOW(g_window), {{"t", PageKind::table, &table_block(), {0, 0, 400, 150}}},
            {0, 0, 600, 460}, false, red(), false);
  spin([&] { return heights > 0 && snapshots > 0; });  // the first, 450 ms after the load
  for (auto _ : state) {
    const int before = snapshots;
    host.capture(*host.find_page("t"));
    if (!spin([&] { return snapshots > before; })) state.SkipWithError("no snapshot");
  }
}

void BM_BareSnapshot(benchmark::State& state) {
  keeper();
  BareView bare;
  GBytes* bytes = g_bytes_new(filled_table_page().data(), filled_table_page().size());
  webkit_web_view_load_bytes(bare.view, bytes, "text/html", "utf-8",
                             (std::string(kPageOrigin) + "/web/simple_table.html").c_str());
  g_bytes_unref(bytes);
  spin([&] { return bare.ready; });
  const std::string script = content_script(PageKind::table, table_block(), red(), false);
  webkit_web_view_evaluate_javascript(bare.view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
  spin([&] { return bare.height; });
  for (auto _ : state) {
    bool done = false;
    webkit_web_view_get_snapshot(
        bare.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          cairo_surface_t* s =
              webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          if (s) cairo_surface_destroy(s);
          *static_cast<bool*>(data) = true;
        },
        &done);
    if (!spin([&] { return done; })) state.SkipWithError("no snapshot");
  }
}

// Loads on a shared machine have outliers of a second (a web process starting): the ratios
// take the medians of five repetitions.
// A brief run takes one of each.
template <int Iterations>
void median_of_five(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)
      ->Iterations(wren::bench::full_or_brief(Iterations, 1))
      ->Repetitions(wren::bench::full_or_brief(5, 1))
      ->ReportAggregatesOnly(true)
      ->UseRealTime();
}
BENCHMARK(BM_HostTableLoad)->Apply(median_of_five<4>);
BENCHMARK(BM_BareTableLoad)->Apply(median_of_five<4>);
BENCHMARK(BM_HostCapture)->Apply(median_of_five<10>);
BENCHMARK(BM_BareSnapshot)->Apply(median_of_five<10>);

// Resident kilobytes of this process's web processes (its descendants named WebKitWebProcess).
long web_process_rss_kb() {
  long total = 0;
  for (const auto& [pid, name] : wren::bench::descendants())
    if (name.rfind("WebKitWebProces", 0) == 0)
      total += std::max(0L, wren::bench::status_kb(pid, "VmRSS:"));
  return total;
}

// One batch of `count` table blocks: seconds and the peak resident memory of the web
// processes while it ran.
std::pair<double, long> run_batch(int count) {
  Host host({});
  std::vector<Offscreen> blocks;
  for (int i = 0; i < count; ++i)
    blocks.push_back({"b" + std::to_string(i), PageKind::table, table_block(), 400, 150});
  std::optional<OffscreenImages> result;
  long peak = 0;
  const auto start = Clock::now();
  host.snapshot_offscreen(GTK_WINDOW(g_window), blocks, false, red(),
                          [&](OffscreenImages images) { result = std::move(images); });
  guint sampler = g_timeout_add(50, +[](gpointer data) -> gboolean {
    long& p = *static_cast<long*>(data);
    p = std::max(p, web_process_rss_kb());
    return G_SOURCE_CONTINUE;
  }, &peak);
  spin([&] { return result.has_value(); });
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  g_source_remove(sampler);
  if (result->size() != static_cast<std::size_t>(count))
    std::printf("  batch of %d gave %zu images\n", count, result->size());
  return {seconds, peak};
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  set_resource_folder(WREN_PROGRAM_FOLDER);
  g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(g_window), 600, 460);
  g_overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(g_overlay), gtk_drawing_area_new());
  gtk_container_add(GTK_CONTAINER(g_window), g_overlay);
  gtk_widget_show_all(g_window);
  set_overlay_lookup([](wren::NativeWindow) { return GTK_OVERLAY(g_overlay); });

  const auto cold = Clock::now();
  keeper();
  const double cold_ms = std::chrono::duration<double, std::milli>(Clock::now() - cold).count();

  const int code = wren::bench::run_with_ratios(argc, argv, [](const wren::bench::RatioReporter& r) {
    r.ratio("warm table load: Host::sync -> on_height / bare view", "BM_HostTableLoad/iterations:4/repeats:5/real_time",
            "BM_BareTableLoad/iterations:4/repeats:5/real_time", 1.3);
    r.ratio("capture -> on_snapshot / bare get_snapshot", "BM_HostCapture/iterations:10/repeats:5/real_time",
            "BM_BareSnapshot/iterations:10/repeats:5/real_time", 1.2);
  });
  std::printf("\nCold start (runtime, first web process, first table height): %.0f ms\n", cold_ms);
  const auto one = run_batch(1);
  const auto six = run_batch(6);
  std::printf("Batch of one: %.2f s, web processes %ld kB resident\n", one.first, one.second);
  std::printf("Batch of six: %.2f s (limit 8 s), web processes %ld kB resident "
              "(%.2fx of one)\n",
              six.first, six.second, one.second ? double(six.second) / one.second : 0.0);
  return code;
}
