// An "a" key on a 10 KB note through the shell's input method (the toolkit's simple context,
// its commit, the text-input service, the editor, the caret pushed back to the context), beside
// the same key through a bare simple context whose commit inserts straight into an editor
// (goal: within 1.2×, and under 2 ms a key). The typed letter is taken out again between keys,
// untimed, so that every key meets the same note.
// Needs a display: xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/shell/input_method_bench
#include <benchmark/benchmark.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "app/core_hooks.hpp"
#include "editor/editor.hpp"
#include "foundation/text.hpp"
#include "foundation/theme.hpp"
#include "mainview/main_view.hpp"
#include "notes/notes_service.hpp"
#include "shell/input_method.hpp"
#include "support/light_desktop.hpp"
#include "support/ratio_reporter.hpp"

namespace {

using namespace wren;
namespace fs = std::filesystem;

void pump_until(const std::function<bool()>& done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

// About 10 KB: 100 paragraphs of about 100 characters.
std::string ten_kilobytes() {
  const char* words[] = {"alpha", "brook", "cedar", "delta", "ember", "fjord", "grove", "harbor"};
  std::string text = "Typing\n\n";
  for (int p = 0; p < 100; ++p) {
    std::string line;
    for (int w = p; line.size() < 100; ++w) line += std::string(words[w % 8]) + " ";
    text += line + "\n\n";
  }
  return text;
}

struct World {
  anim::Nanos now = 1'000'000'000;
  fs::path root;
  std::unique_ptr<MainView> ours;       // window 1, through the input method
  std::unique_ptr<MainView> reference;  // window 2, its editor fed directly
  CoreHooks hooks;
  GtkWidget* window = nullptr;
  GtkIMContext* bare = nullptr;
  GdkEventKey key{};

  void save(const char* id) {
    bool done = false;
    notes::with_store([&](core::NoteStore* store) {
      core::NotePackage p;
      p.meta.id = id;
      p.meta.created = p.meta.modified = p.meta.date = 1000;
      p.markdown = ten_kilobytes();
      if (!store->save(std::move(p), 0).ok()) std::abort();
      notes::post_to_ui([&] { done = true; });
    });
    pump_until([&] { return done; });
  }

  std::unique_ptr<MainView> show(int id, const char* note) {
    auto view = std::make_unique<MainView>(id);
    view->set_size(1000, 800, 1);
    pump_until([&] { return view->list_loaded; });
    view->notes_selected({note});
    pump_until([&] { return view->shown_editor() != nullptr; });
    view->focus_shown_editor();
    const std::int32_t end = static_cast<std::int32_t>(text_input_length(id));
    view->shown_editor()->select_range(end, end);
    return view;
  }

  World() {
    char pattern[] = "/tmp/wren-ime-bench-XXXXXX";
    root = ::mkdtemp(pattern);
    ::setenv("WREN_DEV_DATA_DIR", root.c_str(), 1);
    theme_testing::reset(std::make_unique<bench::LightDesktop>());
    mainview_testing::set_clock([this] { return now; });
    notes::start();
    pump_until([] { return notes::status() != notes::status_opening; });
    if (notes::status() != notes::status_open) std::abort();
    save("ours");
    save("reference");
    hooks.window_view = [this](int id) {
      return id == 1 ? ours.get() : id == 2 ? reference.get() : nullptr;
    };
    hooks.active_window = [] { return 1; };
    app_internal::set_core_hooks(&hooks);
    ours = show(1, "ours");
    reference = show(2, "reference");

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(window);
    key.type = GDK_KEY_PRESS;
    key.window = gtk_widget_get_window(window);
    key.keyval = GDK_KEY_a;
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()),
                                          GDK_KEY_a, &keys, &count) && count > 0) {
      key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    }
    g_free(keys);

    // The shell's context on window 1's editor; the canvas counts as focused and on screen.
    wrenshell::ime_testing::Host host;
    host.focused = [](int id) { return id == 1; };
    host.screen_origin = [](int, double* x, double* y, double* s) {
      *x = *y = 0, *s = 1;
      return true;
    };
    wrenshell::ime_testing::set_host(host);
    wrenshell::register_ime_observer();
    wrenshell::ime_sync();  // the context is made once the loop is idle
    pump_until([] { return wrenshell::ime_state().focused; });

    bare = gtk_im_context_simple_new();
    gtk_im_context_set_client_window(bare, key.window);
    gtk_im_context_focus_in(bare);
    g_signal_connect(bare, "commit", G_CALLBACK(+[](GtkIMContext*, gchar* text, gpointer data) {
                       static_cast<MainView*>(data)->shown_editor()->insert_text(to_utf16(text));
                     }), reference.get());
  }
};

World& world() {
  static World* w = [] {
    auto* made = new World();
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(world().root, ec);
    });
    return made;
  }();
  return *w;
}

// The letter just typed in the window's note, taken out.
void take_back(benchmark::State& state, int window) {
  state.PauseTiming();
  std::int64_t start = 0, caret = 0;
  text_input_selection(window, start, caret);
  text_input_commit(window, u"", static_cast<std::int32_t>(caret - 1),
                    static_cast<std::int32_t>(caret));
  state.ResumeTiming();
}

void BM_KeyThroughTheInputMethod(benchmark::State& state) {
  World& w = world();
  const std::int64_t length = text_input_length(1);
  for (auto _ : state) {
    if (!wrenshell::ime_filter_key(1, &w.key)) state.SkipWithError("the context declined");
    take_back(state, 1);
  }
  if (text_input_length(1) != length) state.SkipWithError("the note changed");
  state.counters["length"] = static_cast<double>(length);
}
BENCHMARK(BM_KeyThroughTheInputMethod)->Unit(benchmark::kMicrosecond);

void BM_KeyThroughABareContext(benchmark::State& state) {
  World& w = world();
  const std::int64_t length = text_input_length(2);
  for (auto _ : state) {
    if (!gtk_im_context_filter_keypress(w.bare, &w.key)) state.SkipWithError("declined");
    take_back(state, 2);
  }
  if (text_input_length(2) != length) state.SkipWithError("the note changed");
  state.counters["length"] = static_cast<double>(length);
}
BENCHMARK(BM_KeyThroughABareContext)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("GTK_IM_MODULE", "gtk-im-context-simple", 1);
  if (!gtk_init_check(&argc, &argv)) return 1;
  wren::bench::warm_heap();
  return wren::bench::run_with_ratios(argc, argv, [](const wren::bench::RatioReporter& r) {
    r.ratio("input method / bare context", "BM_KeyThroughTheInputMethod",
            "BM_KeyThroughABareContext", 1.2);
  });
}
