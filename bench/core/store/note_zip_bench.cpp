// Note files of 100 MB whose attachments are deflatable text: our write (level 9, in memory)
// and import beside the zip tools on the same members saved as a package folder, `zip -9`
// building an archive from it and `unzip -t` testing that archive.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/store/note_zip.hpp"
#include "core/store/package.hpp"
#include "support/brief.hpp"

namespace {

namespace fs = std::filesystem;
using namespace wren::core;

const int kFiles = wren::bench::full_or_brief(100, 4);  // 4 MB in a brief run
constexpr std::size_t kFileBytes = 1'000'000;

// Text of words from a small vocabulary, chosen by a fixed generator: it deflates to about a
// third, like prose.
std::string text(std::size_t bytes, std::uint32_t seed) {
  static constexpr const char* words[] = {
      "note",     "the",    "of",     "meeting", "project", "and",   "a",      "garden",
      "list",     "to",     "with",   "morning", "idea",    "draft", "review", "later",
      "in",       "budget", "travel", "photo",   "recipe",  "call",  "friday", "plan",
      "question", "answer", "book",   "chapter", "summary"};
  std::string out;
  out.reserve(bytes + 16);
  std::uint32_t x = seed;
  while (out.size() < bytes) {
    x = x * 1664525u + 1013904223u;
    out += words[(x >> 16) % std::size(words)];
    out += (x & 0xF) == 0 ? ".\n" : " ";
  }
  out.resize(bytes);
  return out;
}

const NotePackage& note() {
  static const NotePackage p = [] {
    NotePackage n;
    n.meta.id = "0B6A1E55-7C1D-4D33-9E1A-42D1C0FFEE00";
    n.meta.title = "Archive";
    n.markdown = "# Archive\n";
    for (int i = 0; i < kFiles; ++i)
      n.files["attachments/part-" + std::to_string(i) + ".txt"] = text(kFileBytes, i + 1);
    return n;
  }();
  return p;
}

// Our archive of the note, kept from the write benchmark when it ran first.
std::string& archive() {
  static std::string bytes;
  return bytes;
}

// The same note as a package folder, and the tools' archive of it, made once per run.
struct ToolFolder {
  fs::path root;
  ToolFolder() {
    std::string pattern = (fs::temp_directory_path() / "wren-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
    if (!save_package(note(), root / "note").ok()) std::abort();
  }
  ~ToolFolder() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  std::string zip_command() const {
    return "cd '" + (root / "note").string() +
           "' && rm -f ../tool.zip && zip -9 -q -X -r ../tool.zip .";
  }
  std::string test_command() const { return "unzip -tqq '" + (root / "tool.zip").string() + "'"; }
};

ToolFolder& folder() {
  static ToolFolder f;
  return f;
}

std::int64_t total_bytes() { return static_cast<std::int64_t>(kFiles * kFileBytes); }

void BM_WritePackageZip(benchmark::State& state) {
  const NotePackage& n = note();
  for (auto _ : state) {
    auto zip = write_package_zip(n);
    benchmark::DoNotOptimize(zip.value().data());
    if (archive().empty()) archive() = std::move(zip).value();
  }
  state.SetBytesProcessed(state.iterations() * total_bytes());
  state.counters["compressed_share"] =
      static_cast<double>(archive().size()) / static_cast<double>(total_bytes());
}

void BM_ImportPackageZip(benchmark::State& state) {
  if (archive().empty()) archive() = write_package_zip(note()).value();
  const std::string& bytes = archive();
  for (auto _ : state) {
    auto p = import_package_zip(bytes);
    benchmark::DoNotOptimize(p.value().files.size());
  }
  state.SetBytesProcessed(state.iterations() * total_bytes());
}

void BM_ZipTool9(benchmark::State& state) {
  const std::string command = folder().zip_command();
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("zip failed");
  state.SetBytesProcessed(state.iterations() * total_bytes());
  std::error_code ec;
  state.counters["compressed_share"] =
      static_cast<double>(fs::file_size(folder().root / "tool.zip", ec)) /
      static_cast<double>(total_bytes());
}

void BM_UnzipToolTest(benchmark::State& state) {
  ToolFolder& f = folder();
  if (!fs::exists(f.root / "tool.zip") && std::system(f.zip_command().c_str()) != 0)
    state.SkipWithError("zip failed");
  const std::string command = f.test_command();
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("unzip failed");
  state.SetBytesProcessed(state.iterations() * total_bytes());
}

BENCHMARK(BM_WritePackageZip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZipTool9)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImportPackageZip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnzipToolTest)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
