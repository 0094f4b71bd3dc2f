// The payload of a note drag beside bare libzip, in one run: notedrag::build_payload on 100
// stored notes (20 KB of Markdown and a 1 MB JPEG each) writing its note files into a tmpfs
// folder, beside libzip reading the same package files and writing the same members (the JPEG
// stored, the rest deflated at level 9) into the same kind of folder. Ours also parses each
// note and exports it as text, Markdown and RTF. Emptying the folder between runs is not timed.
#include <benchmark/benchmark.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdlib.h>
#include <zip.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/store/attachment_intake.hpp"
#include "core/store/package.hpp"
#include "foundation/files.hpp"
#include "foundation/text.hpp"
#include "mainview/note_drag.hpp"
#include "support/brief.hpp"
#include "support/mixed_markdown.hpp"
#include "support/noisy_jpeg.hpp"
#include "support/ratio_reporter.hpp"

namespace {

namespace fs = std::filesystem;
using namespace wren;

// Noise at quality 95: about 1 MB.
std::string noisy_jpeg() { return bench::noisy_jpeg(1000, 800, 7, "95"); }

fs::path fresh_folder(const fs::path& parent) {
  std::string pattern = (parent / "wren-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  return pattern;
}

struct World {
  fs::path notes;
  fs::path out;
  std::vector<std::string> ids;
  std::size_t jpeg_bytes = 0;

  World() {
    notes = fresh_folder(fs::temp_directory_path());
    out = fresh_folder(fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path());
    const std::string jpeg = noisy_jpeg();
    jpeg_bytes = jpeg.size();
    for (int i = 0; i < 100; ++i) {
      core::NotePackage p;
      p.meta.id = "note-" + std::to_string(i);
      p.meta.title = "Note " + std::to_string(i);
      p.meta.created = p.meta.modified = p.meta.date = 1000;
      core::att::New photo = core::att::make(u"photo.jpg", "image/jpeg", jpeg, {});
      p.markdown = bench::mixed_markdown(20'000, static_cast<unsigned>(i)) + "\n" +
                   core::narrow(photo.ref.markdown) + "\n";
      core::att::add_to_package(p, photo);
      if (!core::save_package(p, notes / p.meta.id).ok()) std::abort();
      ids.push_back(p.meta.id);
    }
  }
  void empty_out() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(out, ec)) fs::remove_all(entry.path(), ec);
  }
};

World& world() {
  static World* w = new World();
  return *w;
}

void BM_DragPayload(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    const notedrag::Payload payload = notedrag::build_payload(w.ids, w.notes, w.out);
    if (payload.files.size() != w.ids.size()) std::abort();
    benchmark::DoNotOptimize(payload.text.data());
    state.PauseTiming();
    w.empty_out();
    state.ResumeTiming();
  }
  state.counters["jpeg_mb"] = static_cast<double>(w.jpeg_bytes) / 1e6;
}

void BM_BareLibzip(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    for (const std::string& id : w.ids) {
      const fs::path folder = w.notes / id;
      std::vector<std::pair<std::string, std::string>> members;
      for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        auto bytes = core::read_file(entry.path(), 1u << 30);
        if (!bytes.ok()) std::abort();
        members.emplace_back(fs::relative(entry.path(), folder).string(), std::move(bytes.value()));
      }
      int error = 0;
      zip_t* zip = zip_open((w.out / (id + ".wrenfolio")).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
      if (!zip) std::abort();
      for (const auto& [name, bytes] : members) {
        zip_source_t* source = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
        const zip_int64_t index = zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) std::abort();
        const bool jpeg = name.ends_with(".jpg");
        zip_set_file_compression(zip, static_cast<zip_uint64_t>(index),
                                 jpeg ? ZIP_CM_STORE : ZIP_CM_DEFLATE, jpeg ? 0 : 9);
      }
      if (zip_close(zip) != 0) std::abort();
    }
    state.PauseTiming();
    w.empty_out();
    state.ResumeTiming();
  }
}

// Five runs of each; one in a brief run.
const int kRuns = bench::full_or_brief(5, 1);
BENCHMARK(BM_DragPayload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRuns);
BENCHMARK(BM_BareLibzip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRuns);

}  // namespace

int main(int argc, char** argv) {
  wren::bench::warm_heap();
  World& w = world();
  const int status =
      wren::bench::run_with_ratios(argc, argv, [](const wren::bench::RatioReporter& r) {
        r.ratio("drag payload / bare libzip", "BM_DragPayload/iterations:5/real_time",
                "BM_BareLibzip/iterations:5/real_time", 1.5);
      });
  std::error_code ec;
  fs::remove_all(w.notes, ec);
  fs::remove_all(w.out, ec);
  return status;
}
