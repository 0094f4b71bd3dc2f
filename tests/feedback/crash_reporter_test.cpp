/*
 * Makes child processes crash on purpose and checks, from the parent, how each child ended and
 * what the reporter left on disk. A crasher goes through install_and_run inside EXPECT_EXIT, while
 * the parent waits and then reads the pending report and the log. With the threadsafe style the
 * child is the same program started again, so it repeats the test body up to the death-test
 * statement. Parent and child therefore agree on folders through environment variables, set before
 * EXPECT_EXIT, and set-up steps must bear being run twice. The last tests need no crash and check
 * the guard count and the alternate signal stack in the parent itself.
 */
#include "feedback/crash_reporter.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "feedback/report.hpp"
#include "foundation/serial_queue.hpp"
#include "foundation/thread_start.hpp"
#include "support/temp_folder.hpp"

// Outside the anonymous namespace: were every derived class known, the compiler would call the
// only override directly and no pure call would happen.
namespace wren_crash_test {
struct PureBase;
// Opaque to the optimizer, so the call from the constructor cannot be inlined and resolved there.
__attribute__((noipa)) void act_on(PureBase* base);
struct PureBase {
  PureBase() { act_on(this); }  // the derived part does not exist yet
  virtual ~PureBase() = default;
  virtual void act() = 0;
};
struct PureDerived : PureBase {
  void act() override {}
};
// While PureBase is being constructed the object has PureBase's virtual table, whose entry for act
// is the runtime's pure-call handler. The call lands there and not in PureDerived::act.
void act_on(PureBase* base) { base->act(); }
}  // namespace wren_crash_test

namespace {

namespace fs = std::filesystem;
using wren::testing::read_bytes;

// ---- Crashers ------------------------------------------------------------------------------
// Each one faults for real. The sanitizers are kept out, or they would catch the fault first;
// the volatile address keeps the compiler from proving the access undefined and dropping it.

#define WREN_CRASHER __attribute__((noinline, noipa, no_sanitize("address", "undefined")))

volatile std::uintptr_t g_null_address = 0;
// Storing a result here is a visible effect, so the optimizer cannot drop the work that produced
// it, such as the whole recursion in recurse.
volatile int g_sink = 0;
// Stays true for the whole run. Since it is volatile, the compiler must assume that recurse can
// return, and cannot treat the recursion as endless.
volatile bool g_keep_going = true;
int g_thread_count = 0;  // set before each death test: its child runs the test up to there

WREN_CRASHER void read_null() { g_sink = *reinterpret_cast<volatile int*>(g_null_address); }

WREN_CRASHER void write_null() { *reinterpret_cast<volatile int*>(g_null_address) = 1; }

// The jump succeeds and the instruction fetch fails, so the program counter itself is 0. That is
// why the matching case expects Rip=0 and a frame #0 without a module, with another frame after
// it.
WREN_CRASHER void call_null() { reinterpret_cast<void (*)()>(g_null_address)(); }

// Written in assembly because a division by zero in C++ is undefined and could be optimized away.
// idivl divides the 64-bit edx:eax, so cltd first extends the sign of eax into edx; 1 divided by 0
// then traps and arrives as SIGFPE.
WREN_CRASHER void divide_by_zero() {
  int dividend = 1, divisor = 0;
  asm volatile("movl %0, %%eax\n\tcltd\n\tidivl %1" : : "r"(dividend), "r"(divisor) : "eax", "edx");
}

// ud2 is the opcode reserved to raise an invalid-instruction trap, delivered as SIGILL.
WREN_CRASHER void illegal_instruction() { asm volatile("ud2"); }

// Reads a page whose file was truncated under the mapping.
WREN_CRASHER void bus_error() {
  char path[] = "/tmp/wren-bus-XXXXXX";
  int fd = mkstemp(path);
  // The open descriptor keeps the file alive without its name, so nothing stays in /tmp after the
  // process has died.
  unlink(path);
  long page = sysconf(_SC_PAGESIZE);
  // The file gets one full page first, so that the mapping starts out with something behind it.
  if (fd < 0 || ftruncate(fd, page) != 0) std::abort();
  void* mapping = mmap(nullptr, static_cast<std::size_t>(page), PROT_READ, MAP_SHARED, fd, 0);
  // Shrinking the file to 0 bytes leaves the address range mapped but without a page behind it. A
  // read there raises SIGBUS; an unmapped address would give SIGSEGV, which is a different case.
  if (mapping == MAP_FAILED || ftruncate(fd, 0) != 0) std::abort();
  g_sink = *static_cast<volatile char*>(mapping);
}

// Constructing the object is enough: the base constructor makes the pure call before the derived
// constructor is reached.
void pure_call() { wren_crash_test::PureDerived derived; }

__attribute__((noinline)) void throw_runtime_error() { throw std::runtime_error("boom"); }
// The exception must not get out of here: it could be caught further up, and the child would not
// die in std::terminate. At the noexcept boundary the runtime calls std::terminate at once.
void throw_through_noexcept() noexcept { throw_runtime_error(); }

void crash_fatal_with_cause() { crash_fatal("prova di crash_fatal"); }

// No fault happens here: the record is filled in by hand. The first parameter, 1, must be printed
// as a write (SCRITTURA) and the second as its target, 0x1234, while 0x401000 is the place of the
// fault. The child must still end with SIGSEGV, to match the code.
void seh_write_fault() {
  CrashRecord record;
  record.code = 0xC0000005;
  record.address = 0x401000;
  record.parameter_count = 2;
  record.parameters[0] = 1;
  record.parameters[1] = 0x1234;
  crash_on_seh(&record, "access violation dentro la tela");
}

// With neither record nor cause, the expected report falls back to "eccezione SEH", has no stack
// context, and the process ends with SIGABRT.
void seh_without_record() { crash_on_seh(nullptr, nullptr); }

// The same fault as read_null, but with the guard count at 1: the expected cause changes from
// kVectored to kUnhandled. The count is never lowered, because the fault ends the process.
void read_null_in_guard() {
  seh_guard_enter();
  read_null();
}

// Each call needs at least 512 bytes of stack, and the volatile write touches them. Adding
// frame[0] after the inner call keeps this from becoming a tail call, which would reuse one frame
// for ever. An 8 MiB stack, for example, is used up before 16384 calls, so depth stays far from
// overflowing.
WREN_CRASHER int recurse(int depth) {
  volatile char frame[512];
  frame[depth % 512] = static_cast<char>(depth);
  if (!g_keep_going) return 0;
  return recurse(depth + 1) + frame[0];
}

// A worker of our own, set up through the thread-start hook, runs out of stack.
void worker_stack_overflow() {
  // Set before the queue exists, so that the hook is in place by the time a worker thread starts.
  wren::core::set_thread_start_hook(crash_thread_init);
  wren::core::SerialQueue queue(nullptr, nullptr);
  queue.post([] { g_sink = recurse(0); });
  // Keeps the main thread, and with it the queue, alive until the fault on the worker ends the
  // process.
  for (;;) pause();
}

#if !defined(__SANITIZE_ADDRESS__)
// Hides the free from the optimizer, which could otherwise see that double_free releases the same
// block twice and warn about it or change the code.
__attribute__((noipa)) void release(void* p) { std::free(p); }
void double_free() {
  void* p = std::malloc(32);
  release(p);
  release(p);
}

// About half the address space, far more than an allocation can get. Being volatile, the size is
// unknown at compile time, so the call is neither rejected nor removed.
volatile std::size_t g_huge = SIZE_MAX / 2;
void exhaust_memory() { g_sink = static_cast<char*>(::operator new(g_huge))[0]; }
#endif

// ---- Running a crash in a child -----------------------------------------------------------

// Death-test children are fresh runs of this program, which run the test again up to the
// crash: the folder they write into comes through the environment, set once by the parent.
constexpr const char* kRootVariable = "WREN_TEST_CRASH_ROOT";

// The first call in the parent finds no variable, makes the folder and exports it. Later calls,
// and those in children that inherit the environment, return at the lookup and so share that
// folder.
fs::path crash_root() {
  static bool created = false;
  if (const char* root = std::getenv(kRootVariable)) return root;
  std::string pattern = (fs::temp_directory_path() / "wren-crash-XXXXXX").string();
  if (!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
  setenv(kRootVariable, pattern.c_str(), 1);
  if (!created) {
    created = true;
    // Registered only in the process that made the folder, so a child that exits cannot delete
    // files its parent is about to read. The handler takes no captures, as atexit wants a plain
    // function, and reads the path back from the environment.
    std::atexit([] {
      if (const char* root = std::getenv(kRootVariable)) {
        std::error_code ec;
        fs::remove_all(root, ec);
      }
    });
  }
  return pattern;
}

// A fresh crash folder named `name`, handed to the reporter through WREN_CRASH_DIR.
fs::path crash_folder(const std::string& name) {
  fs::path folder = crash_root() / name;
  std::error_code ec;
  // GoogleTest sets this internal flag only in the child it starts for a death test. In a test
  // with two crashes, a second child that emptied the folder would lose the first one's log entry.
  bool in_child = !GTEST_FLAG_GET(internal_run_death_test).empty();
  if (!in_child) fs::remove_all(folder, ec);  // a child writes where its parent looks
  fs::create_directories(folder, ec);
  setenv("WREN_CRASH_DIR", folder.c_str(), 1);
  return folder;
}

// Runs inside EXPECT_EXIT, so the handlers are installed in the child and the parent keeps its
// own. The parameter is a plain function pointer: a lambda passed here cannot capture. A crasher
// that returned would fail the death test.
void install_and_run(void (*crash)()) {
  // The default action of a fault may write a core file into the working directory (the
  // source tree, under ctest) where core dumps are enabled.
  rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  install_crash_handlers();
  crash();
}

std::string pending_report(const fs::path& folder) {
  return read_bytes(folder / "wrenfolio-pending-crash.txt");
}

// The child runs the same executable, so the name found in the parent is also the module name
// expected in the child's stack.
std::string program_name() { return fs::read_symlink("/proc/self/exe").filename().string(); }

const std::string kClosing =
    "dump: nessun minidump su Linux (core dump del sistema, se abilitato)\n" +
    std::string(64, '=') + "\n";
// The cause expected for a hardware fault outside a guard. The jump to null, the fault inside a
// guard and the worker's stack overflow are expected to report kUnhandled.
const char* kVectored = "eccezione SEH nel codice dell'app (gestore vettoriale, prima di GTK)";
const char* kUnhandled = "eccezione non gestita";

// The report's frame: the header line first, the closing lines last.
void expect_whole_report(const std::string& report) {
  static const std::regex header(
      "Wrenfolio \\(Linux\\) - CRASH  \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  pid=\\d+ "
      "tid=\\d+");
  std::string first_line = report.substr(0, report.find('\n'));
  EXPECT_TRUE(std::regex_match(first_line, header)) << report;
  EXPECT_NE(report.find("\nexe: /"), std::string::npos) << report;
  // Guards the subtraction below: with a report shorter than kClosing the unsigned difference
  // would wrap and substr would throw. A failure here leaves only this helper, and the calling
  // test goes on.
  ASSERT_GE(report.size(), kClosing.size());
  EXPECT_EQ(report.substr(report.size() - kClosing.size()), kClosing) << report;
}

struct CrashCase {
  // Serves as crash folder and as test name suffix, so it must be unique among the cases and hold
  // only letters, digits and underscores.
  const char* name;
  void (*crash)();
  int signal;  // the signal that ends the child
  const char* cause;
  std::vector<std::string> lines;  // each must appear in the report
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it the
// struct would be shown as raw bytes.
void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.name; }

// Used by the parameterized test only. The plain tests below share the name but not this fixture,
// so they set the death-test style themselves.
class CrashReporterDeathTest : public ::testing::TestWithParam<CrashCase> {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(CrashReporterDeathTest, WritesTheReportAndEndsWithTheSignal) {
  const CrashCase& c = GetParam();
  fs::path folder = crash_folder(c.name);
  // The child never gets past this statement, so the checks below run in the parent, once the
  // report is complete. The empty pattern accepts whatever the child prints.
  EXPECT_EXIT(install_and_run(c.crash), ::testing::KilledBySignal(c.signal), "");
  std::string report = pending_report(folder);
  expect_whole_report(report);
  // The closing newline makes this a match of the whole line: "eccezione SEH" must not be
  // satisfied by the longer kVectored, which begins with the same words.
  EXPECT_NE(report.find("causa: " + std::string(c.cause) + "\n"), std::string::npos) << report;
  for (const std::string& line : c.lines)
    EXPECT_NE(report.find(line), std::string::npos) << "missing: " << line << "\n" << report;
}

// The colon right after "stack" matters: the report of a jump to null has "stack (pila dal PC):"
// there and would not match.
const std::string kFaultStack = "\nstack:\n  #0  ";

// A text that spans a newline also fixes the order of the lines. For abort, "segnale" must follow
// "eccezione" directly; for crash_fatal, "ultimi messaggi" must follow instead, so no signal line
// may come between.
std::vector<CrashCase> crash_cases() {
  std::vector<CrashCase> cases = {

      CrashCase{"read_null",
                read_null,
                SIGSEGV,
                kVectored,
                {"eccezione: 0xC0000005 (ACCESS_VIOLATION)  a 0x",
                 "\n  LETTURA all'indirizzo 0x0\nsegnale: SIGSEGV (si_code 1)\n",
                 "(principale: si')\n", "registri:\n  Rip=0x", kFaultStack}},
      CrashCase{"write_null",
                write_null,
                SIGSEGV,
                kVectored,
                {"\n  SCRITTURA all'indirizzo 0x0\n", kFaultStack}},
      CrashCase{"call_null",
                call_null,
                SIGSEGV,
                kUnhandled,
                {"eccezione: 0xC0000005 (ACCESS_VIOLATION)  a 0x0\n",
                 "\n  ESECUZIONE (NX) all'indirizzo 0x0\n",
                 "\nstack (pila dal PC):\n  #0  ?+0x0  (pc=0x0, nessun modulo)\n  #1  ",
                 "  Rip=0x0000000000000000  Rsp=0x"}},
      CrashCase{"read_null_in_guard",
                read_null_in_guard,
                SIGSEGV,
                kUnhandled,
                {"\n  LETTURA all'indirizzo 0x0\n"}},
      CrashCase{"divide_by_zero",
                divide_by_zero,
                SIGFPE,
                kVectored,
                {"eccezione: 0xC0000094 (INT_DIVIDE_BY_ZERO)  a 0x",
                 "segnale: SIGFPE (si_code 1)\n", kFaultStack}},
      CrashCase{
          "illegal_instruction",
          illegal_instruction,
          SIGILL,
          kVectored,
          {"eccezione: 0xC000001D (ILLEGAL_INSTRUCTION)  a 0x", "segnale: SIGILL", kFaultStack}},
      CrashCase{"bus_error",
                bus_error,
                SIGBUS,
                kVectored,
                {"eccezione: 0xC0000006 (IN_PAGE_ERROR)  a 0x", "segnale: SIGBUS (si_code 2)\n",
                 kFaultStack}},
      CrashCase{"abort",
                [] { std::abort(); },
                SIGABRT,
                "SIGABRT",
                {"eccezione: 0x40000015 (FATAL_APP_EXIT)  a 0x0\nsegnale: SIGABRT (si_code -6)\n",
                 "\nstack:\n  #0  "}},
      CrashCase{"uncaught_throw",
                throw_through_noexcept,
                SIGABRT,
                "std::terminate (eccezione C++ non catturata)",
                {"eccezione: 0x40000015 (FATAL_APP_EXIT)  a 0x0\n"}},
      CrashCase{"pure_call",
                pure_call,
                SIGABRT,
                "chiamata virtuale pura",
                {"eccezione: 0x40000015 (FATAL_APP_EXIT)  a 0x0\n"}},
      CrashCase{"crash_fatal",
                crash_fatal_with_cause,
                SIGABRT,
                "prova di crash_fatal",
                {"eccezione: 0x40000015 (FATAL_APP_EXIT)  a 0x0\nultimi messaggi (dal piu' "
                 "vecchio):\nregistri:\n"}},
      CrashCase{"crash_on_seh",
                seh_write_fault,
                SIGSEGV,
                "access violation dentro la tela",
                {"eccezione: 0xC0000005 (ACCESS_VIOLATION)  a 0x401000\n  SCRITTURA "
                 "all'indirizzo 0x1234\nultimi",
                 "registri:\n"}},
      CrashCase{"crash_on_seh_without_record",
                seh_without_record,
                SIGABRT,
                "eccezione SEH",
                {"(dal piu' vecchio):\nstack: (nessun contesto)\ndump:"}},
      CrashCase{
          "worker_stack_overflow",
          worker_stack_overflow,
          SIGSEGV,
          kUnhandled,
          {"eccezione: 0xC00000FD (STACK_OVERFLOW)  a 0x", "(principale: no)\n", kFaultStack}}};
#if !defined(__SANITIZE_ADDRESS__)
  // Left out under AddressSanitizer, which replaces the allocator and would catch the double free
  // itself.
  cases.insert(cases.end(),
               {// The heap is wrecked, and the report is still whole.
                CrashCase{"double_free", double_free, SIGABRT, "SIGABRT", {"segnale: SIGABRT"}},
                CrashCase{"out_of_memory",
                          exhaust_memory,
                          SIGABRT,
                          "operator new: memoria esaurita",
                          {"eccezione: 0x40000015 (FATAL_APP_EXIT)  a 0x0\n"}}});
#endif
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Crashes, CrashReporterDeathTest, ::testing::ValuesIn(crash_cases()),
                         [](const ::testing::TestParamInfo<CrashCase>& info) {
                           // Names the tests after their case, ending in /read_null for example,
                           // where the default would be an index that shifts when a case is added.
                           return std::string(info.param.name);
                         });

// The faulting frame heads the stack, whatever frames the unwinder adds of its own.
TEST(CrashReporterDeathTest, FaultStackStartsInTheFaultingProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  fs::path folder = crash_folder("fault_frame");
  EXPECT_EXIT(install_and_run(read_null), ::testing::KilledBySignal(SIGSEGV), "");
  EXPECT_NE(pending_report(folder).find("\nstack:\n  #0  " + program_name() + "+0x"),
            std::string::npos)
      << pending_report(folder);
}

void record_context_and_crash() {
  // Eight different keys go in first, so that the ninth, "nona", finds no room and must be missing
  // from the report.
  for (int i = 0; i < 8; ++i) {
    std::string key = "chiave" + std::to_string(i);
    set_crash_note(key.c_str(), ("valore " + std::to_string(i)).c_str());
  }
  set_crash_note("nona", "persa");
  // Differs from chiave3 only in case: it must replace that note in its place, between chiave2 and
  // chiave4, and take over the new spelling. A null value, next, must leave the key with empty
  // text, and a null key must add nothing.
  set_crash_note("CHIAVE3", "nuovo");
  set_crash_note("chiave5", nullptr);
  set_crash_note(nullptr, "ignorata");
  note_escaped_exception("errore di prova");
  // The messages carry wp 1 to 130, so each entry in the report tells which call made it.
  for (std::uint64_t i = 0; i < 130; ++i) record_window_message(0x0111, i + 1, 0);
  crash_fatal(nullptr);
}

TEST(CrashReporterDeathTest, ReportPrintsNotesTheLast128CommandsAndTheEscapedException) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  fs::path folder = crash_folder("context");
  EXPECT_EXIT(install_and_run(record_context_and_crash), ::testing::KilledBySignal(SIGABRT), "");
  std::string report = pending_report(folder);
  expect_whole_report(report);
  EXPECT_NE(report.find("causa: eccezione non gestita\n"), std::string::npos);
  EXPECT_NE(report.find("chiave2: valore 2\nCHIAVE3: nuovo\nchiave4: valore 4\nchiave5: \n"),
            std::string::npos)
      << report;
  EXPECT_EQ(report.find("nona"), std::string::npos);
  EXPECT_EQ(report.find("ignorata"), std::string::npos);

  // Gathers the wp values in the order of the report, which is oldest first.
  std::vector<std::string> ring;
  static const std::regex command(
      "  -\\s*\\d+ms  WM_COMMAND \\(0x0111\\)  wp=0x([0-9A-F]+) lp=0x0");
  std::size_t at = 0;
  while ((at = report.find("\n  -", at)) != std::string::npos) {
    std::string line = report.substr(at + 1, report.find('\n', at + 1) - at - 1);
    std::smatch m;
    if (std::regex_match(line, m, command)) ring.push_back(m[1]);
    // Steps past the newline just matched, so the next search finds the following line and the
    // loop advances even when the line was not a command.
    at += 1;
  }
  // 130 messages less the 128 kept leaves wp 3 to 130. The assertion must stop the test on a wrong
  // count, because front and back are undefined on an empty vector.
  ASSERT_EQ(ring.size(), 128u) << report;
  EXPECT_EQ(ring.front(), "3");  // the two oldest were overwritten
  EXPECT_EQ(ring.back(), "82");  // 130

  // The frames saved with the exception are numbered with two digits, #00 and #01, unlike the #0
  // of the crash stack, so the pattern cannot match the wrong stack.
  static const std::regex escaped(
      "\nultima eccezione C\\+\\+ uscita verso GTK \\(\\d+ms fa\\): errore di prova\n  #00 "
      "\\S+\\+0x[0-9A-F]+\n  #01 ");
  EXPECT_TRUE(std::regex_search(report, escaped)) << report;
}

void record_pointer_messages_and_crash() {
  // The low 16 bits hold x and the next 16 hold y, both signed: 0xFFF6 is 65526, less 65536 gives
  // -10, and 40 sits above it. Read as unsigned, x would be printed as 65526.
  record_window_message(0x0201, 1, (static_cast<std::uint64_t>(40) << 16) | 0xFFF6);  // x -10
  record_window_message(0, 5, 5);  // an empty slot
  // A key message has no position, so its lp must be printed as it is, 0x1E0001, and not split
  // into x and y.
  record_window_message(0x0100, 0x41, 0x1E0001);
  crash_fatal("messaggi");
}

TEST(CrashReporterDeathTest, PointerMessagesShowTheirPositionAndMessageZeroIsSkipped) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  fs::path folder = crash_folder("pointer");
  EXPECT_EXIT(install_and_run(record_pointer_messages_and_crash),
              ::testing::KilledBySignal(SIGABRT), "");
  std::string report = pending_report(folder);
  // The two message lines must be adjacent and come right after the heading, which leaves no room
  // for a trace of message zero.
  static const std::regex lines(
      "\\(dal piu' vecchio\\):\n  -\\s*\\d+ms  WM_LBUTTONDOWN \\(0x0201\\)  x=-10 y=40  wp=0x1\n"
      "  -\\s*\\d+ms  WM_KEYDOWN \\(0x0100\\)  wp=0x41 lp=0x1E0001\nregistri:");
  EXPECT_TRUE(std::regex_search(report, lines)) << report;
}

TEST(CrashReporterDeathTest, AfterTheExitCodeIsSetAFaultExitsQuietlyButAbortStillReports) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  fs::path folder = crash_folder("exit_code");
  EXPECT_EXIT(install_and_run([] {
                crash_set_exit_code(7);
                read_null();
              }),
              ::testing::ExitedWithCode(7), "");
  // Has to be checked before the second child runs, as that one writes its report into the same
  // folder.
  EXPECT_FALSE(fs::exists(folder / "wrenfolio-pending-crash.txt"));
  EXPECT_FALSE(fs::exists(folder / "wrenfolio-crash.txt"));

  EXPECT_EXIT(install_and_run([] {
                crash_set_exit_code(7);
                std::abort();
              }),
              ::testing::KilledBySignal(SIGABRT), "");
  EXPECT_NE(pending_report(folder).find("causa: SIGABRT\n"), std::string::npos);
}

TEST(CrashReporterDeathTest, PendingFileHoldsTheLastReportAndTheLogEveryOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  fs::path folder = crash_folder("two_crashes");
  EXPECT_EXIT(install_and_run(read_null), ::testing::KilledBySignal(SIGSEGV), "");
  // Uses the same folder on purpose: the second child must replace the pending file but append to
  // the log. That child repeats the test body, and GoogleTest passes over the first death test on
  // the way.
  EXPECT_EXIT(install_and_run(crash_fatal_with_cause), ::testing::KilledBySignal(SIGABRT), "");

  std::string pending = pending_report(folder);
  EXPECT_EQ(pending.rfind("Wrenfolio (Linux) - CRASH", 0), 0u) << pending;
  // The header's own CRASH starts at offset 20, so a search from 30 skips it and finds only a
  // second report.
  EXPECT_EQ(pending.find("CRASH", 30), std::string::npos) << pending;
  EXPECT_NE(pending.find("causa: prova di crash_fatal\n"), std::string::npos);

  std::string log = read_bytes(folder / "wrenfolio-crash.txt");
  // Includes the start of the header, so the row of 64 signs that closes a report is not taken for
  // the opening of another.
  std::string opening = "\n" + std::string(64, '=') + "\nWrenfolio (Linux) - CRASH  ";
  std::size_t first = log.find(opening);
  EXPECT_EQ(first, 0u) << log;
  std::size_t second = log.find(opening, first + 1);
  ASSERT_NE(second, std::string::npos) << log;
  EXPECT_EQ(log.find(opening, second + 1), std::string::npos);
  // 66 is the separator: a newline, 64 signs and a newline. What follows must equal the pending
  // file up to the last byte.
  EXPECT_EQ(log.substr(second + 66), pending);  // the log's copy is the same report
  // Both searches must stop at the same offset: the first cause in the log belongs to the first
  // child, so older reports stay in front.
  EXPECT_EQ(log.find("causa: " + std::string(kVectored)), log.find("causa: "));

  struct stat st {};
  ASSERT_EQ(stat((folder / "wrenfolio-pending-crash.txt").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: the owner alone may read or
  // write the report.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(CrashReporterDeathTest, AFifoAtTheLogNeitherHoldsTheCrashNorTakesItsReport) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  fs::path folder = crash_folder("fifo");
  const fs::path log = folder / "wrenfolio-crash.txt";
  ::mkfifo(log.c_str(), 0600);  // the child finds the parent's
  // The log goes to the next crash folder: one of the test's, not the user's data folder.
  setenv("XDG_DATA_HOME", (crash_root() / "fifo-data").c_str(), 1);
  // A child held by the FIFO would wait for a reader for ever: the alarm ends it otherwise.
  EXPECT_EXIT(
      {
        ::alarm(10);
        install_and_run(read_null);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  // symlink_status looks at the name itself. The FIFO must still be there, neither removed nor
  // replaced by a regular file.
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(log)));
  // Only the log's name is blocked, so the pending report must still be in the crash folder
  // itself.
  expect_whole_report(pending_report(folder));
}

TEST(CrashReporterDeathTest, NextStartTakesTheCrashedChildsPendingReport) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  fs::path folder = crash_folder("pickup");
  EXPECT_EXIT(install_and_run(write_null), ::testing::KilledBySignal(SIGSEGV), "");
  // Read before take_pending_crash, which removes the file.
  std::string on_disk = pending_report(folder);
  std::string text;
  ASSERT_TRUE(take_pending_crash(folder.string(), &text));
  EXPECT_EQ(text, on_disk);
  EXPECT_EQ(crash_summary_line(text).rfind("Wrenfolio (Linux) - CRASH  ", 0), 0u);
  EXPECT_FALSE(fs::exists(folder / "wrenfolio-pending-crash.txt"));
  // The first call used up the report, so a second start must find nothing to show.
  EXPECT_FALSE(take_pending_crash(folder.string(), &text));
}

// Threads that fault together: the first writes the report while the others wait for it to
// end the process.
void fault_on_threads(int count) {
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i)
    threads.emplace_back([&ready, count] {
      ready.fetch_add(1);
      // A spinning barrier: no thread faults until all have arrived, and none has to be woken up,
      // so the faults fall as close together as possible.
      while (ready.load() < count) {
      }
      read_null();
    });
  // Keeps ready alive while the threads use it. Leaving without joining would destroy running
  // threads, which calls std::terminate and ends the child with SIGABRT.
  for (std::thread& t : threads) t.join();
}

TEST(CrashReporterDeathTest, ThreadsFaultingTogetherLeaveOneWholeReport) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int count : {2, 8}) {
    // The race is lost most times it is run: a few runs show it.
    for (int run = 0; run < 4; ++run) {
      SCOPED_TRACE(::testing::Message() << count << " threads, run " << run);
      // The same folder serves every run; the parent empties it each time, so the log can hold
      // only this run's report.
      fs::path folder = crash_folder("threads");
      // The lambda below cannot capture count, so the number travels through this global.
      g_thread_count = count;
      EXPECT_EXIT(install_and_run([] { fault_on_threads(g_thread_count); }),
                  ::testing::KilledBySignal(SIGSEGV), "");
      std::string pending = pending_report(folder);
      expect_whole_report(pending);
      EXPECT_EQ(pending.find("CRASH", 30), std::string::npos) << pending;
      // Exact equality: a second report, or a piece of one written by another thread, would make
      // the log longer than one separator and one report.
      EXPECT_EQ(read_bytes(folder / "wrenfolio-crash.txt"), "\n" + std::string(64, '=') + "\n" + pending);
    }
  }
}

// A FIFO at a report's name must not hold the crashed process: the report goes to the next
// folder the crash folder could have been. One FIFO has no reader, the other has one.
TEST(CrashReporterDeathTest, AFifoAtTheReportNameSendsTheReportToTheNextFolder) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  fs::path folder = crash_folder("fifo_fallback");
  const fs::path data = crash_root() / "fifo_fallback-data";
  bool in_child = !GTEST_FLAG_GET(internal_run_death_test).empty();
  // Only the parent prepares the names. In the child the FIFOs already exist, mkfifo would fail,
  // and the assertion would leave the test before the crash.
  if (!in_child) {
    std::error_code ec;
    fs::remove_all(data, ec);
    ASSERT_EQ(mkfifo((folder / "wrenfolio-crash.txt").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((folder / "wrenfolio-pending-crash.txt").c_str(), 0600), 0);
  }
  // O_NONBLOCK lets a read end open at once though nobody writes. With a reader present, a
  // non-blocking open for writing succeeds too, so the reporter cannot rely on that open failing
  // to notice this FIFO.
  const int reader = open((folder / "wrenfolio-pending-crash.txt").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  // A child held by a FIFO would wait for ever: the alarm ends it otherwise.
  EXPECT_EXIT(
      {
        ::alarm(10);
        install_and_run(write_null);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  close(reader);
  // The place expected under XDG_DATA_HOME once the crash folder has turned out unusable.
  const fs::path fallback = data / "Wrenfolio" / "crash";
  std::string pending = pending_report(fallback);
  expect_whole_report(pending);
  EXPECT_EQ(read_bytes(fallback / "wrenfolio-crash.txt"), "\n" + std::string(64, '=') + "\n" + pending);
  EXPECT_TRUE(fs::is_fifo(folder / "wrenfolio-crash.txt"));
}

// ---- The crash folder ---------------------------------------------------------------------

// Runs in the child: the folder the reporter chooses under this environment, compared with the
// expected one; the child prints its choice so that a failure shows it.
void check_crash_dir(const std::string& expected) {
  const char* chosen = crash_dir();
  std::fprintf(stderr, "crash folder: %s\n", chosen);
  std::_Exit(expected == chosen ? 0 : 1);
}

class CrashFolderDeathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    base_ = crash_root() / "folders";
    std::error_code ec;
    // The child runs SetUp again and finds the folder already there, which create_directories
    // accepts.
    fs::create_directories(base_, ec);
  }
  fs::path base_;
};

TEST_F(CrashFolderDeathTest, VariableNamingAFolderIsUsedWithoutTrailingSlashes) {
  std::string folder = (base_ / "chosen").string();
  fs::create_directories(folder);
  // The variable is set inside the statement, so the change stays in the child and cannot reach
  // later tests.
  EXPECT_EXIT(
      {
        setenv("WREN_CRASH_DIR", (folder + "//").c_str(), 1);
        check_crash_dir(folder);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(CrashFolderDeathTest, VariableNamingAFileGivesWayToTheDataFolder) {
  std::string file = (base_ / "a-file").string();
  wren::testing::write_bytes(file, "x");
  std::string data = (base_ / "xdg").string();
  EXPECT_EXIT(
      {
        setenv("WREN_CRASH_DIR", file.c_str(), 1);
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        check_crash_dir(data + "/Wrenfolio/crash");
      },
      ::testing::ExitedWithCode(0), "");
  // The test never makes this folder itself, so its existence and its 0700 mode are the work of
  // the child.
  struct stat st {};
  ASSERT_EQ(stat((data + "/Wrenfolio/crash").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(CrashFolderDeathTest, WithoutADataFolderAPrivateTemporaryFolderOfTheUserIsUsed) {
  // The child gets this path with a slash at the end, a relative HOME that must be passed over,
  // and no other folder. The expected name has a single slash and ends with the user's id.
  std::string tmp = (base_ / "tmp").string();
  fs::create_directories(tmp);
  std::string expected = tmp + "/wrenfolio-crash-" + std::to_string(getuid());
  EXPECT_EXIT(
      {
        unsetenv("WREN_CRASH_DIR");
        unsetenv("XDG_DATA_HOME");
        setenv("HOME", "relative/home", 1);
        setenv("TMPDIR", (tmp + "/").c_str(), 1);
        check_crash_dir(expected);
      },
      ::testing::ExitedWithCode(0), "");
  struct stat st {};
  // lstat does not follow links, so a link to a private folder would not pass for the folder
  // itself.
  ASSERT_EQ(lstat(expected.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Someone else could have made the temporary folder first: a folder others can enter, or a link
// to a folder of their choice, is never used.
TEST_F(CrashFolderDeathTest, ATemporaryFolderOthersCanReachIsRefused) {
  for (const char* planted : {"open", "link"}) {
    // Error-code calls: the death test's child runs this part again.
    std::error_code ec;
    std::string tmp = (base_ / (std::string("planted-") + planted)).string();
    fs::create_directories(tmp, ec);
    std::string name = tmp + "/wrenfolio-crash-" + std::to_string(getuid());
    if (std::string(planted) == "open") {
      fs::create_directories(name, ec);
      // chmod is needed because the umask trims the mode that create_directories gives.
      chmod(name.c_str(), 0777);
    } else {
      fs::create_directories(tmp + "/elsewhere", ec);
      // The target is private, with mode 0700, and belongs to the user, so being reached through a
      // link is the only ground left for refusing it.
      chmod((tmp + "/elsewhere").c_str(), 0700);
      fs::create_directory_symlink(tmp + "/elsewhere", name, ec);
    }
    // With the variables and HOME gone and the temporary folder refused, the choice must come down
    // to the current folder, ".".
    EXPECT_EXIT(
        {
          unsetenv("WREN_CRASH_DIR");
          unsetenv("XDG_DATA_HOME");
          unsetenv("HOME");
          setenv("TMPDIR", tmp.c_str(), 1);
          check_crash_dir(".");
        },
        ::testing::ExitedWithCode(0), "")
        << planted;
  }
}

// ---- Context kept in the parent ------------------------------------------------------------

TEST(CrashReporter, GuardCountNeverGoesBelowZero) {
  EXPECT_EQ(seh_guard_leave(), 0);
  seh_guard_enter();
  seh_guard_enter();
  // leave returns the count that remains: two enters, then 1, then 0. The further leave must give
  // 0 again, as a count of -1 would cancel out the next enter.
  EXPECT_EQ(seh_guard_leave(), 1);
  EXPECT_EQ(seh_guard_leave(), 0);
  EXPECT_EQ(seh_guard_leave(), 0);
}

TEST(CrashReporter, ThreadInitIsIdempotentAndTheStackGoesWithTheThread) {
  stack_t before{}, first{}, second{};
  // The alternate signal stack belongs to a thread, so it has to be queried from inside the one
  // that is set up.
  std::thread([&] {
    sigaltstack(nullptr, &before);
    crash_thread_init();
    sigaltstack(nullptr, &first);
    crash_thread_init();
    sigaltstack(nullptr, &second);
  }).join();
  EXPECT_EQ(first.ss_flags & SS_DISABLE, 0);
  EXPECT_GE(first.ss_size, 64u * 1024);
  // Compared with the state before the call, in case the thread already had an alternate stack
  // from elsewhere.
  EXPECT_NE(first.ss_sp, before.ss_sp);
  // The second call must keep the first stack; a new one would have another address.
  EXPECT_EQ(second.ss_sp, first.ss_sp);
  // The mapping is gone once the thread has ended.
  EXPECT_EQ(msync(reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(first.ss_sp) &
                                          ~static_cast<std::uintptr_t>(getpagesize() - 1)),
                  static_cast<std::size_t>(getpagesize()), MS_ASYNC),
            -1);
  // ENOMEM is how msync says that the page is not mapped. It also demands an aligned address and
  // fails with EINVAL otherwise, hence the rounding down of ss_sp: with 4096-byte pages the low 12
  // bits are cleared.
  EXPECT_EQ(errno, ENOMEM);
}

}  // namespace
