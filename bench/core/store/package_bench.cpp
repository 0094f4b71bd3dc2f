// Saving a note with 100 attachments of 1 MB into an empty folder, saving it again unchanged,
// and loading it, beside copying the same bytes file by file (read, write, fsync) in the same
// run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "core/store/package.hpp"

namespace {

namespace fs = std::filesystem;
using namespace wren::core;

// Measures save_package and load_package on one large note held in memory, which is built on the
// first call to note() and shared by reference after that. The generator's fixed seed gives the
// same bytes in each run. Each benchmark makes its own Scratch folder. Load, unchanged save and
// copy first save the note there before their loops start, because they need a package on disk.
const NotePackage& note() {
  static const NotePackage p = [] {
    NotePackage n;
    n.meta.id = "BENCH";
    n.markdown = "# Bench\n";
    std::mt19937_64 rng(1);
    for (int i = 0; i < 100; ++i) {
      std::string bytes(1 << 20, '\0');
      // Eight bytes per step fit exactly, as 1 << 20 is a multiple of 8: 131,072 draws fill one
      // file and the last memcpy ends at its end.
      for (std::size_t k = 0; k < bytes.size(); k += 8) {
        std::uint64_t v = rng();
        std::memcpy(&bytes[k], &v, 8);
      }
      n.files["attachments/f" + std::to_string(i) + ".bin"] = std::move(bytes);
    }
    return n;
  }();
  return p;
}

// The name depends only on the process id, so two of these alive at once would share a folder, and
// the first destroyed would delete it for both.
struct Scratch {
  fs::path root = fs::temp_directory_path() / ("wren-bench-" + std::to_string(::getpid()));
  Scratch() { fs::create_directories(root); }
  ~Scratch() { fs::remove_all(root); }
};

void copy_file_synced(const fs::path& from, const fs::path& to) {
  int in = ::open(from.c_str(), O_RDONLY);
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string buf(1 << 20, '\0');
  ssize_t n;
  while ((n = ::read(in, buf.data(), buf.size())) > 0) (void)!::write(out, buf.data(), n);
  ::fsync(out);
  ::close(in);
  ::close(out);
}

void BM_SaveIntoEmptyFolder(benchmark::State& state) {
  Scratch s;
  int round = 0;
  for (auto _ : state) {
    // A fresh subfolder per round keeps each save a first save.
    auto r = save_package(note(), s.root / std::to_string(round++));
    if (!r.ok()) state.SkipWithError(r.error.c_str());
  }
}

void BM_SaveUnchanged(benchmark::State& state) {
  Scratch s;
  (void)save_package(note(), s.root / "n");
  for (auto _ : state) benchmark::DoNotOptimize(save_package(note(), s.root / "n"));
}

void BM_Load(benchmark::State& state) {
  Scratch s;
  (void)save_package(note(), s.root / "n");
  for (auto _ : state) benchmark::DoNotOptimize(load_package(s.root / "n"));
}

void BM_CopyBaseline(benchmark::State& state) {
  Scratch s;
  (void)save_package(note(), s.root / "n");
  int round = 0;
  for (auto _ : state) {
    fs::path to = s.root / ("copy" + std::to_string(round++));
    fs::create_directories(to);
    // Only the attachments are copied, not the note's text or metadata.
    for (const auto& entry : fs::directory_iterator(s.root / "n" / "attachments"))
      copy_file_synced(entry.path(), to / entry.path().filename());
  }
}

// Wall time is used because waiting for the disk costs no CPU time.
BENCHMARK(BM_SaveIntoEmptyFolder)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
