// Protecting the shown note with a password, beside the key derivation it cannot avoid, in one
// run: MainView::protect_slot on a note of 100 KB of Markdown and a 5 MB JPEG, timed until the
// locked package is in the store, beside one bare PKCS5_PBKDF2_HMAC of 600,000 SHA-256
// iterations. Each iteration times the bare derivation right before the protect, so the two
// meet the same clock speed and neighbours; the ratio is of their medians. Putting the plain
// note back and opening it again between iterations is not timed. The note lives in a temporary
// data folder.
#include <benchmark/benchmark.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/store/attachment_intake.hpp"
#include "core/store/note_lock.hpp"
#include "core/store/note_store.hpp"
#include "foundation/text.hpp"
#include "foundation/theme.hpp"
#include "mainview/main_view.hpp"
#include "notes/notes_service.hpp"
#include "support/brief.hpp"
#include "support/interleaved.hpp"
#include "support/light_desktop.hpp"
#include "support/mixed_markdown.hpp"
#include "support/noisy_jpeg.hpp"
#include "support/ratio_reporter.hpp"

namespace {

using namespace wren;

void pump_until(const std::function<bool()>& done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

// Noise, so that the encoder keeps it large: about 5 MB at quality 100.
std::string noisy_jpeg() { return bench::noisy_jpeg(2000, 1400, 5, "100"); }

struct World {
  std::string folder;
  core::NotePackage plain;
  std::unique_ptr<MainView> view;
  std::size_t jpeg_bytes = 0;

  World() {
    folder = (std::filesystem::temp_directory_path() / "wren-bench-XXXXXX").string();
    if (!mkdtemp(folder.data())) std::abort();
    ::setenv("WREN_DEV_DATA_DIR", folder.c_str(), 1);
    theme_testing::reset(std::make_unique<bench::LightDesktop>());
    notes::start();
    pump_until([] { return notes::status() != notes::status_opening; });
    if (notes::status() != notes::status_open) std::abort();
    plain.meta.id = "secret";
    plain.meta.created = plain.meta.modified = plain.meta.date = 1000;
    const std::string jpeg = noisy_jpeg();
    jpeg_bytes = jpeg.size();
    core::att::New photo = core::att::make(u"photo.jpg", "image/jpeg", jpeg, {});
    plain.markdown = bench::mixed_markdown(100'000, 3) + "\n" + to_utf8(photo.ref.markdown) + "\n";
    core::att::add_to_package(plain, photo);
    view = std::make_unique<MainView>(1);
    view->set_size(1440, 900, 1);
    put_back();
  }
  // The plain note in the store and shown by the view.
  void put_back() {
    view->notes_selected({});
    bool done = false;
    notes::with_store([&](core::NoteStore* store) {
      core::NotePackage copy = plain;
      if (!store->save(std::move(copy), 0).ok()) std::abort();
      notes::post_to_ui([&] { done = true; });
    });
    pump_until([&] { return done; });
    view->notes_selected({"secret"});
    pump_until([&] {
      const MainView::EditorSlot* slot = view->shown_slot();
      return slot && !slot->locked;
    });
  }
};

World& world() {
  static World* w = new World();
  return *w;
}

void pbkdf2_alone() {
  const std::string password = "a password";
  unsigned char salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  unsigned char key[32];
  if (!PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, sizeof salt,
                         static_cast<int>(core::crypto::kDefaultIterations), EVP_sha256(),
                         sizeof key, key))
    std::abort();
  benchmark::DoNotOptimize(key);
}

std::vector<double> protect_ms, pbkdf2_ms;

void BM_ProtectShownNote(benchmark::State& state) {
  World& w = world();
  // Listeners stay until the service stops: the count lives as long.
  static int changes = 0;
  static const bool listening = [] {
    notes::on_changed([] { ++changes; });
    return true;
  }();
  (void)listening;
  for (auto _ : state) {
    pbkdf2_ms.push_back(bench::timed_ms(pbkdf2_alone));
    const MainView::EditorSlot* slot = w.view->shown_slot();
    const int before = changes;
    protect_ms.push_back(bench::timed_ms([&] {
      w.view->protect_slot(slot->id, slot->note_id,
                           std::make_shared<std::u16string>(u"a password"));
      pump_until([&] { return changes > before; });
    }));
    state.SetIterationTime(protect_ms.back() / 1000);
    w.put_back();
  }
  state.counters["pbkdf2_ms"] = bench::median(pbkdf2_ms);
  state.counters["jpeg_mb"] = static_cast<double>(w.jpeg_bytes) / 1e6;
}

// Five runs; one in a brief run.
BENCHMARK(BM_ProtectShownNote)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(bench::full_or_brief(5, 1));

}  // namespace

int main(int argc, char** argv) {
  wren::bench::warm_heap();
  world();
  return wren::bench::run_with_ratios(argc, argv, [](const wren::bench::RatioReporter&) {
    const double alone = wren::bench::median(pbkdf2_ms);
    if (alone > 0)
      wren::bench::print_ratio("protect job / PBKDF2 alone (medians, interleaved)",
                               wren::bench::median(protect_ms) / alone, 1.3);
  });
}
