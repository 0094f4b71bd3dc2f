// The update checks beside the bare work they stand on:
// - verifying a 200 MB package (read whole, Ed25519) beside reading it and one SHA-512 pass
//   over the same bytes, with the peak memory of each in a child process;
// - unpacking a 150 MB package of 3,000 files (read, verified, unpacked) beside `unzip -q`
//   into an empty folder;
// - staging that package from a loopback server (download, verify, unpack, version note)
//   beside a bare libcurl download of the same address into a file plus `unzip -q`;
// - the helper's replacing of an installed copy of those files beside `cp -a` of the tree and
//   `sync -f` of its file system (the one syncfs the helper makes).
// Both sides run on the page cache of a shared machine: compare medians. A brief run takes a
// 10 MB package to verify and 60 files to unpack, stage and replace, once each.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "foundation/files.hpp"
#include "foundation/zip_archive.hpp"
#include "support/brief.hpp"
#include "support/http_fixture.hpp"
#include "support/interleaved.hpp"
#include "updater/apply.hpp"
#include "updater/package_contents.hpp"
#include "updater/signature.hpp"
#include "updater/signing.hpp"
#include "updater/stage.hpp"
#include "updater/version_note.hpp"

namespace {

namespace fs = std::filesystem;
using wren::bench::median;
using wren::bench::timed_ms;

const std::size_t kVerifyBytes = wren::bench::full_or_brief(200ull, 10ull) * 1000 * 1000;
const int kFiles = wren::bench::full_or_brief(3000, 60);
constexpr std::size_t kFileBytes = 100 * 1000;  // half random, half text: about 150 MB zipped
// Runs of the slow benchmarks, and rounds of those in turn; one of each in a brief run.
const int kRuns = wren::bench::full_or_brief(5, 1);
const int kStageRounds = wren::bench::full_or_brief(5, 1);
const int kApplyRounds = wren::bench::full_or_brief(7, 1);

// A private folder for the packages and their unpacked copies, removed at exit.
struct Scratch {
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "wren-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    folder = pattern;
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  fs::path folder;
};

fs::path scratch(const char* name) {
  static const Scratch scratch;
  return scratch.folder / name;
}

const wren::testing::SigningKey& signer() {
  static const wren::testing::SigningKey key;
  return key;
}

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937_64 random(seed);
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    const std::uint64_t v = random();
    std::memcpy(bytes.data() + i, &v, 8);
  }
  return bytes;
}

// The package to verify, written and signed once.
const wrenupdate::AppcastItem& verify_package() {
  static const wrenupdate::AppcastItem item = [] {
    const std::string bytes = random_bytes(kVerifyBytes, 1);
    if (!wren::core::write_file_atomic(scratch("verify.zip"), bytes).ok()) std::abort();
    wrenupdate::AppcastItem i;
    i.enclosure_length = bytes.size();
    i.ed_signature = signer().sign_base64(bytes);
    return i;
  }();
  return item;
}

// A release of 3,000 files, half noise and half text, deflated fast; with `program`, the
// program with its version note too.
std::string release_bytes(bool program) {
  std::vector<std::string> data;
  data.reserve(kFiles);
  const std::string text = [] {
    std::string t;
    while (t.size() < kFileBytes / 2) t += "Markdown notes, written and kept on this machine. ";
    return t.substr(0, kFileBytes / 2);
  }();
  const std::string noise = random_bytes(kFileBytes * 8, 2);
  for (int i = 0; i < kFiles; ++i)
    data.push_back(noise.substr((i % 15) * (kFileBytes / 2), kFileBytes / 2) + text +
                   std::to_string(i));
  const std::string elf = wrenupdate::elf_with_version(1, 1, 3);
  wren::core::ZipWriterScope writer;
  if (!writer.start().ok()) std::abort();
  const auto add = [&](const std::string& name, const std::string& bytes, zip_uint32_t mode) {
    zip_source_t* source = zip_source_buffer(writer.archive(), bytes.data(), bytes.size(), 0);
    const zip_int64_t index = zip_file_add(writer.archive(), name.c_str(), source, 0);
    if (index < 0) std::abort();
    const auto at = static_cast<zip_uint64_t>(index);
    zip_set_file_compression(writer.archive(), at, ZIP_CM_DEFLATE, 1);
    zip_file_set_external_attributes(writer.archive(), at, 0, ZIP_OPSYS_UNIX, mode << 16);
  };
  for (int i = 0; i < kFiles; ++i)
    add("Wrenfolio/lib" + std::to_string(i % 30) + "/file" + std::to_string(i) + ".bin", data[i],
        0100644);
  if (program) {
    add("Wrenfolio/wrenfolio", elf, 0100755);
    add("Wrenfolio/wrenfolio-app", elf, 0100755);
  }
  auto bytes = writer.finish();
  if (!bytes.ok()) std::abort();
  return std::move(bytes.value());
}

wrenupdate::AppcastItem signed_item(const std::string& bytes) {
  wrenupdate::AppcastItem i;
  i.version = "3";
  i.short_version = "1.1";
  i.enclosure_length = bytes.size();
  i.ed_signature = signer().sign_base64(bytes);
  return i;
}

// The package to unpack, built and signed once.
const wrenupdate::AppcastItem& unpack_package() {
  static const wrenupdate::AppcastItem item = [] {
    const std::string bytes = release_bytes(false);
    if (!wren::core::write_file_atomic(scratch("unpack.zip"), bytes).ok()) std::abort();
    return signed_item(bytes);
  }();
  return item;
}

// The release to stage, held in memory for the loopback server.
const std::string& stage_bytes() {
  static const std::string bytes = release_bytes(true);
  return bytes;
}

void BM_VerifyUpdateFile(benchmark::State& state) {
  const auto& item = verify_package();
  const std::string key = signer().public_base64();
  for (auto _ : state) {
    const auto check = wrenupdate::verify_update_file(scratch("verify.zip").string(),
                                                      item.enclosure_length, item.ed_signature,
                                                      key);
    if (check.code != 0) state.SkipWithError(check.detail.c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kVerifyBytes));
}
BENCHMARK(BM_VerifyUpdateFile)->Unit(benchmark::kMillisecond)->UseRealTime();

bool read_and_digest() {
  auto bytes = wren::core::read_file(scratch("verify.zip"),
                                     std::numeric_limits<std::uint64_t>::max());
  unsigned char digest[64];
  unsigned int size = 0;
  return bytes.ok() && EVP_Digest(bytes.value().data(), bytes.value().size(), digest, &size,
                                  EVP_sha512(), nullptr) == 1;
}

void BM_ReadAndSha512(benchmark::State& state) {
  verify_package();
  for (auto _ : state)
    if (!read_and_digest()) state.SkipWithError("cannot read or digest");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kVerifyBytes));
}
BENCHMARK(BM_ReadAndSha512)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peak resident memory, in MiB, of a child that does `work` once; the child starts from
// this process's pages, which hold no copy of the package.
template <class Work>
double child_peak_mib(Work work) {
  const pid_t child = ::fork();
  if (child == 0) _exit(work() ? 0 : 1);
  int status = 0;
  struct rusage usage {};
  if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return -1;
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_VerifyPeakMemory(benchmark::State& state) {
  const auto& item = verify_package();
  const std::string key = signer().public_base64();
  double ours = 0, bare = 0, idle = 0;
  for (auto _ : state) {
    ours = child_peak_mib([&] {
      return wrenupdate::verify_update_file(scratch("verify.zip").string(), item.enclosure_length,
                                            item.ed_signature, key)
                 .code == 0;
    });
    bare = child_peak_mib(read_and_digest);
    idle = child_peak_mib([] { return true; });
  }
  state.counters["verify_MiB"] = ours;
  state.counters["sha512_MiB"] = bare;
  state.counters["idle_MiB"] = idle;
  state.counters["package_MiB"] = static_cast<double>(kVerifyBytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_VerifyPeakMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_ExtractUpdatePackage(benchmark::State& state) {
  const auto& item = unpack_package();
  const std::string key = signer().public_base64();
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(scratch("ours"), ec);
    state.ResumeTiming();
    wrenupdate::ExtractResult result;
    if (!wrenupdate::extract_update_package(scratch("unpack.zip").string(),
                                            scratch("ours").string(), item, key, &result) ||
        result.files != static_cast<std::uint64_t>(kFiles))
      state.SkipWithError(result.error.c_str());
  }
  std::error_code ec;
  fs::remove_all(scratch("ours"), ec);
}
BENCHMARK(BM_ExtractUpdatePackage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UnzipTool(benchmark::State& state) {
  unpack_package();
  const std::string command = "unzip -q " + scratch("unpack.zip").string() + " -d " +
                              scratch("theirs").string();
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(scratch("theirs"), ec);
    fs::create_directory(scratch("theirs"), ec);
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) state.SkipWithError("unzip failed");
  }
  std::error_code ec;
  fs::remove_all(scratch("theirs"), ec);
}
BENCHMARK(BM_UnzipTool)->Unit(benchmark::kMillisecond)->UseRealTime();

void remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

// The updates folder of the staging runs lies in the scratch folder.
void use_scratch_home() {
  static const bool set = [] {
    ::setenv("XDG_DATA_HOME", scratch("home").c_str(), 1);
    ::setenv("WREN_UPDATE_PUBLIC_KEY", signer().public_base64().c_str(), 1);
    return true;
  }();
  (void)set;
}

void BM_StageUpdate(benchmark::State& state) {
  use_scratch_home();
  wren::testing::HttpFixture server({wren::testing::HttpReply(200, stage_bytes())});
  wrenupdate::AppcastItem item = signed_item(stage_bytes());
  item.enclosure_url = server.url("/Wrenfolio-1.1.zip");
  const fs::path updates = scratch("home") / "Wrenfolio" / "updates";
  for (auto _ : state) {
    state.PauseTiming();
    remove_tree(updates);  // no verified download to reuse
    server.forget_requests();
    state.ResumeTiming();
    const wrenupdate::StageResult result = wrenupdate::stage_package({}, item);
    if (!result.ready) state.SkipWithError((result.message + " " + result.detail).c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stage_bytes().size()));
}
BENCHMARK(BM_StageUpdate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRuns);

std::size_t write_to_file(char* data, std::size_t size, std::size_t count, void* file) {
  return std::fwrite(data, size, count, static_cast<std::FILE*>(file));
}

bool curl_download(const std::string& url, const fs::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  CURL* curl = curl_easy_init();
  if (!file || !curl) std::abort();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_to_file);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);
  long status = 0;
  const bool ok = curl_easy_perform(curl) == CURLE_OK &&
                  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
                  status == 200;
  curl_easy_cleanup(curl);
  return std::fclose(file) == 0 && ok;
}

void BM_CurlDownloadAndUnzip(benchmark::State& state) {
  wren::testing::HttpFixture server({wren::testing::HttpReply(200, stage_bytes())});
  const std::string url = server.url("/Wrenfolio-1.1.zip");
  const std::string unzip = "unzip -q " + scratch("bare.zip").string() + " -d " +
                            scratch("bare").string();
  for (auto _ : state) {
    state.PauseTiming();
    remove_tree(scratch("bare"));
    fs::remove(scratch("bare.zip"));
    server.forget_requests();
    state.ResumeTiming();
    if (!curl_download(url, scratch("bare.zip")) || std::system(unzip.c_str()) != 0)
      state.SkipWithError("download or unzip failed");
  }
  remove_tree(scratch("bare"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stage_bytes().size()));
}
BENCHMARK(BM_CurlDownloadAndUnzip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRuns);

// The staged tree the helper installs, unpacked once.
const fs::path& staged_tree() {
  static const fs::path tree = [] {
    const std::string bytes = stage_bytes();
    if (!wren::core::write_file_atomic(scratch("stage.zip"), bytes).ok()) std::abort();
    wrenupdate::ExtractResult result;
    if (!wrenupdate::extract_update_package(scratch("stage.zip").string(),
                                            scratch("staged").string(), signed_item(bytes),
                                            signer().public_base64(), &result))
      std::abort();
    fs::remove(scratch("stage.zip"));
    return scratch("staged");
  }();
  return tree;
}

// Writes out the file system's pending changes, as a finished installation would have.
void settle_disk(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::syncfs(fd);
    ::close(fd);
  }
}

// An installed copy of the same files, on disk, for the next run to replace.
void install_previous(const fs::path& appdir) {
  remove_tree(appdir);
  fs::copy(staged_tree(), appdir, fs::copy_options::recursive);
  settle_disk(appdir);
}

void BM_ApplyStagedUpdate(benchmark::State& state) {
  const fs::path appdir = scratch("app");
  for (auto _ : state) {
    state.PauseTiming();
    install_previous(appdir);
    state.ResumeTiming();
    std::string error;
    if (!wrenupdate::apply_staged_update(staged_tree().string(), appdir.string(),
                                         wrenupdate::ApplyHooks{}, &error))
      state.SkipWithError(error.c_str());
  }
  remove_tree(appdir);
}
BENCHMARK(BM_ApplyStagedUpdate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRuns);

void BM_CopyTreeAndSync(benchmark::State& state) {
  const fs::path appdir = scratch("app");
  const std::string command = "cp -a " + staged_tree().string() + "/. " + appdir.string() +
                              " && sync -f " + appdir.string();
  for (auto _ : state) {
    state.PauseTiming();
    install_previous(appdir);
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) state.SkipWithError("cp or sync failed");
  }
  remove_tree(appdir);
}
BENCHMARK(BM_CopyTreeAndSync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRuns);

// The staging and the bare download with unzip in alternation, round by round, so that the
// machine's load falls on both alike: the medians of each and of the per-round ratio.
void BM_StageBesideCurlAndUnzipInTurn(benchmark::State& state) {
  use_scratch_home();
  wren::testing::HttpFixture server({wren::testing::HttpReply(200, stage_bytes())});
  wrenupdate::AppcastItem item = signed_item(stage_bytes());
  item.enclosure_url = server.url("/Wrenfolio-1.1.zip");
  const fs::path updates = scratch("home") / "Wrenfolio" / "updates";
  const std::string unzip = "unzip -q " + scratch("bare.zip").string() + " -d " +
                            scratch("bare").string();
  std::vector<double> ours, theirs, ratios;
  for (auto _ : state) {
    for (int round = 0; round < kStageRounds; ++round) {
      remove_tree(updates);
      server.forget_requests();
      const double a = timed_ms([&] {
        if (!wrenupdate::stage_package({}, item).ready) state.SkipWithError("staging failed");
      });
      remove_tree(scratch("bare"));
      fs::remove(scratch("bare.zip"));
      server.forget_requests();
      const double b = timed_ms([&] {
        if (!curl_download(item.enclosure_url, scratch("bare.zip")) ||
            std::system(unzip.c_str()) != 0)
          state.SkipWithError("download or unzip failed");
      });
      ours.push_back(a);
      theirs.push_back(b);
      ratios.push_back(a / b);
    }
  }
  remove_tree(scratch("bare"));
  state.counters["stage_ms"] = median(ours);
  state.counters["curl_unzip_ms"] = median(theirs);
  state.counters["ratio"] = median(ratios);
}
BENCHMARK(BM_StageBesideCurlAndUnzipInTurn)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(1);

// The helper and cp with sync in alternation, round by round, so that the shared disk's load
// falls on both alike: the medians of each and of the per-round ratio.
void BM_ApplyBesideCopyTreeInTurn(benchmark::State& state) {
  const fs::path appdir = scratch("app");
  const std::string command = "cp -a " + staged_tree().string() + "/. " + appdir.string() +
                              " && sync -f " + appdir.string();
  std::vector<double> ours, theirs, ratios;
  for (auto _ : state) {
    for (int round = 0; round < kApplyRounds; ++round) {
      install_previous(appdir);
      const double a = timed_ms([&] {
        if (!wrenupdate::apply_staged_update(staged_tree().string(), appdir.string(),
                                             wrenupdate::ApplyHooks{}))
          state.SkipWithError("apply failed");
      });
      install_previous(appdir);
      const double b = timed_ms([&] {
        if (std::system(command.c_str()) != 0) state.SkipWithError("cp or sync failed");
      });
      ours.push_back(a);
      theirs.push_back(b);
      ratios.push_back(a / b);
    }
  }
  remove_tree(appdir);
  state.counters["apply_ms"] = median(ours);
  state.counters["cp_sync_ms"] = median(theirs);
  state.counters["ratio"] = median(ratios);
}
BENCHMARK(BM_ApplyBesideCopyTreeInTurn)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(1);

}  // namespace
BENCHMARK_MAIN();
