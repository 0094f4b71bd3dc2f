// The note list's apply (the row diff, the change and the timer pass that runs its posted
// step) on 10,000 notes, beside GNU diff on the same ids one per line, spawned and waited for
// in each iteration: (a) one note moved from row 9,000 to the top, (b) 1,000 random moves.
// Memory: the high-water growth of live heap bytes during one apply, beside GNU diff's peak
// resident size. Ratios are printed after the runs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "anim/animator.hpp"
#include "support/ratio_reporter.hpp"
#include "tamble/note_list.hpp"

namespace {
// Bytes now held through operator new, and the highest total since BM_Apply last reset it. Both
// count malloc's usable sizes, not the sizes asked for, so that delete can subtract exactly what
// new added without storing it.
std::atomic<std::int64_t> live_bytes{0};
std::atomic<std::int64_t> peak_bytes{0};

void count(void* p) {
  // fetch_add returns the total before the addition, so the size is added once more: 100 live and
  // a block of 40 give 140.
  const auto now = live_bytes.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p))) +
                   static_cast<std::int64_t>(malloc_usable_size(p));
  std::int64_t peak = peak_bytes.load(std::memory_order_relaxed);
  // A failed exchange reloads peak, so the loop ends once this thread has stored its total or
  // another has stored one at least as high.
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
}
}  // namespace

// Replaces the global operator for the whole program. count must not allocate through it, or it
// would call itself; a size of zero asks for one byte, so a null from malloc means failure.
void* operator new(std::size_t size) {
  if (void* p = std::malloc(size ? size : 1)) {
    count(p);
    return p;
  }
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  // The size has to be read before free, which ends the block.
  if (p) live_bytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

namespace fs = std::filesystem;
using namespace wren::tamble;

constexpr int kNotes = 10'000;

std::string uuid(std::mt19937_64& random) {
  static const char* hex = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 32; ++i) {
    // A dash goes in before digits 8, 12, 16 and 20, giving groups of 8-4-4-4-12: 36 characters.
    if (i == 8 || i == 12 || i == 16 || i == 20) id += '-';
    id += hex[random() % 16];
  }
  return id;
}

std::vector<NoteItem> make_notes() {
  std::mt19937_64 random(42);
  std::vector<NoteItem> items(kNotes);
  for (int i = 0; i < kNotes; ++i) {
    NoteItem& item = items[i];
    item.id = uuid(random);
    item.title = "Meeting notes " + std::to_string(i);
    item.snippet.assign(120, 'a' + static_cast<char>(i % 26));
    item.date = 1'700'000'000 - i;
    item.date_text = "12/13/2026";
    item.tags = {"work", "project-" + std::to_string(i % 7)};
  }
  return items;
}

struct Case {
  std::vector<NoteItem> before, after;
  fs::path old_file, new_file;
};

fs::path scratch() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "tamble-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return fs::path(pattern);
  }();
  return dir;
}

void write_ids(const fs::path& path, const std::vector<NoteItem>& items) {
  std::ofstream out(path);
  for (const NoteItem& item : items) out << item.id << '\n';
}

const Case& make_case(bool many) {
  // A filled before marks a case as built, and the static slots keep the returned reference valid.
  static Case cases[2];
  Case& c = cases[many];
  if (!c.before.empty()) return c;
  c.before = make_notes();
  c.after = c.before;
  if (!many) {
    // Row 9,000 goes to index 0, rows 0 to 8,999 move down by one, and the rest stay put.
    std::rotate(c.after.begin(), c.after.begin() + 9'000, c.after.begin() + 9'001);
  } else {
    std::mt19937 random(7);
    for (int k = 0; k < 1'000; ++k) {
      const std::size_t from = random() % c.after.size();
      NoteItem moved = std::move(c.after[from]);
      c.after.erase(c.after.begin() + static_cast<std::ptrdiff_t>(from));
      // After the erase 9,999 notes remain, so the remainder by 10,000 allows each slot, the end
      // included.
      c.after.insert(c.after.begin() + static_cast<std::ptrdiff_t>(random() % (c.after.size() + 1)),
                     std::move(moved));
    }
  }
  const char* name = many ? "b" : "a";
  c.old_file = scratch() / (std::string(name) + "-old.txt");
  c.new_file = scratch() / (std::string(name) + "-new.txt");
  write_ids(c.old_file, c.before);
  write_ids(c.new_file, c.after);
  return c;
}

struct List {
  wren::anim::Nanos now = 1'000'000'000;
  wren::anim::Animator animator{[this] { return now; }};
  NoteListController list{animator};

  explicit List(const std::vector<NoteItem>& items) {
    list.intro_armed = false;
    list.table().set_viewport_size(320, 900);
    list.set_items(items);
    settle();
  }
  void settle() {
    now += 1'000'000'000;
    animator.run_timers();
    animator.run_frame_callbacks(now);
    // Runs timers the frame callbacks may have posted, so that they do not fall into the next
    // timed apply.
    animator.run_timers();
  }
};

// −1 marks a case that did not run; print_memory needs a figure from at least one.
std::int64_t apply_growth[2] = {-1, -1};

void BM_Apply(benchmark::State& state) {
  const bool many = state.range(0) != 0;
  const Case& c = make_case(many);
  List list(c.before);
  bool forward = true;
  std::int64_t growth = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Copied with the clock stopped and before base is read, so neither the time nor the bytes of
    // the copy count. The direction flips each time, so each apply has real changes to make.
    std::vector<NoteItem> next = forward ? c.after : c.before;
    const std::int64_t base = live_bytes.load();
    peak_bytes.store(base);
    state.ResumeTiming();
    list.list.apply(std::move(next), false, {});
    list.animator.run_timers();
    state.PauseTiming();
    growth = std::max(growth, peak_bytes.load() - base);
    list.settle();
    forward = !forward;
    state.ResumeTiming();
  }
  apply_growth[many] = growth;
  state.counters["peak_growth_KiB"] = static_cast<double>(growth) / 1024.0;
}
BENCHMARK(BM_Apply)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs `argv` with standard output and error sent to `out`; the exit status, or −1.
int spawn(std::vector<std::string> args, const char* out) {
  std::vector<char*> argv;
  // args is taken by value, so these pointers stay good while the child is started; posix_spawn
  // wants the null at the end.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output is dropped; only standard error goes to out.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

void BM_GnuDiff(benchmark::State& state) {
  const Case& c = make_case(state.range(0) != 0);
  // diff exits with 1 when the files differ, so 1 is the good result here; 0 would mean equal
  // files and 2 trouble.
  for (auto _ : state)
    if (spawn({"/usr/bin/diff", c.old_file.string(), c.new_file.string()}, "/dev/null") != 1)
      state.SkipWithError("diff did not report a difference");
}
BENCHMARK(BM_GnuDiff)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// GNU diff's peak resident size in bytes on case (b), as GNU time reports it; −1 without it.
std::int64_t diff_peak_bytes() {
  const Case& c = make_case(true);
  const std::string report = (scratch() / "time.txt").string();
  if (spawn({"/usr/bin/time", "-f", "%M", "/usr/bin/diff", c.old_file.string(),
             c.new_file.string()},
            report.c_str()) != 1)
    return -1;
  std::ifstream in(report);
  std::string line, last;
  // GNU time first notes diff's non-zero status, so the figure is on the last line. %M is in KiB,
  // hence the 1,024; text that is no number gives 0, which print_memory rejects.
  while (std::getline(in, line))
    if (!line.empty()) last = line;
  return std::atoll(last.c_str()) * 1024;
}

// Prints apply's heap growth beside GNU diff's peak resident size.
void print_memory() {
  const std::int64_t diff_peak = diff_peak_bytes();
  // The larger growth of the two cases is set against diff's peak on case (b): 3 MiB against 12
  // MiB prints 0.25, within the goal.
  const std::int64_t ours = std::max(apply_growth[0], apply_growth[1]);
  if (diff_peak <= 0 || ours < 0) return;
  const double ratio = static_cast<double>(ours) / static_cast<double>(diff_peak);
  std::printf("\nMemory: apply's heap growth %.2f MiB / GNU diff's peak resident size %.2f MiB"
              " = %.2f%s\n",
              static_cast<double>(ours) / (1 << 20), static_cast<double>(diff_peak) / (1 << 20),
              ratio, ratio < 1 ? "  (within goal)" : "  (over goal)");
}

}  // namespace

int main(int argc, char** argv) {
  const int rc = wren::bench::run_with_ratios(argc, argv, [](const wren::bench::RatioReporter& r) {
    r.ratio("apply, one note moved to the top / GNU diff", "BM_Apply/0/real_time",
            "BM_GnuDiff/0/real_time", 1);
    r.ratio("apply, 1,000 random moves / GNU diff", "BM_Apply/1/real_time",
            "BM_GnuDiff/1/real_time", 1);
    // Has to come before the folder is removed below: it runs diff on the case files and writes
    // its report there.
    print_memory();
  });
  std::error_code ec;
  fs::remove_all(scratch(), ec);
  return rc;
}
