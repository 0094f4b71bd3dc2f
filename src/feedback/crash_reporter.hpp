// The crash reporter: turns every fatal failure of the process into a plain-text report in the
// crash folder, appended to "wrenfolio-crash.txt" and copied to "wrenfolio-pending-crash.txt"
// for the next start to pick up. Its texts are Italian and not translated.
//
// - Faults (SIGSEGV, SIGBUS, SIGILL, SIGFPE) and SIGABRT are caught by a signal handler that
//   runs on an alternate stack, so a stack overflow is reported too. Every thread needs its
//   own alternate stack: `crash_thread_init` makes it, and the thread-start hook of the
//   foundation library is the place to call it.
// - Runtime failures (std::terminate, a failed operator new, a pure virtual call) report
//   through the same path.
// - The crash path takes nothing from the heap, takes no lock and calls nothing but
//   async-signal-safe functions; at most one report is written per process.
// - Between crashes the reporter keeps a little context for the report: the last 128 window
//   commands, 8 key/value notes and the last exception that escaped to the main loop.
//
// The reporter depends on nothing else of the program.
#pragma once

#include <cstdint>

// The product label that begins every report's header line; the pick-up of a pending report
// checks for it.
inline constexpr const char* kCrashProductLabel = "Wrenfolio (Linux)";

// A fault that code guarding its own work has caught and cannot explain: the exception code,
// the address of the faulting instruction and up to two parameters (for an access violation:
// 0 read, 1 write, 8 execute; then the address accessed).
struct CrashRecord {
  std::uint32_t code = 0;
  std::uint64_t address = 0;
  std::uint32_t parameter_count = 0;
  std::uint64_t parameters[2] = {0, 0};
};

// Installs the handlers for the rest of the process; the process entry's first statement.
// Computes the crash folder, remembers the calling thread as the main thread and gives it an
// alternate signal stack.
void install_crash_handlers();

// Gives the calling thread an alternate signal stack (once; later calls do nothing), removed
// again when the thread ends. Threads without one die unreported on a stack overflow.
void crash_thread_init();

// Marks the shutdown phase: from now on a fault ends the process with `code` and writes no
// report; SIGABRT and the runtime hooks still report.
void crash_set_exit_code(int code);

// The crash folder, computed on first use: WREN_CRASH_DIR when it names a directory, else
// "Wrenfolio/crash" in the user's data folder, else a private folder of the user in the
// temporary folder, else ".". Never ends in "/" (unless it is "/").
const char* crash_dir();

// Records a window command (message, wParam, lParam) in the ring of the 128 most recent ones.
void record_window_message(std::uint32_t message, std::uint64_t wparam, std::uint64_t lparam);

// Keeps an exception that escaped to the main loop (message, null meaning "?", and the caller's
// stack) for the next report; each call replaces the last. Never throws.
void note_escaped_exception(const char* message);

// Stores `value` (null meaning empty) under `key` in one of 8 slots; keys compare without regard
// to ASCII case, and a new key when all slots are taken is dropped. Null keys are ignored.
void set_crash_note(const char* key, const char* value);

// Writes a report for the calling thread's current state with `cause` (null meaning "eccezione
// non gestita") and ends the process with SIGABRT.
[[noreturn]] void crash_fatal(const char* cause);

// Writes a report for a fault that a guarded region caught (`record` may be null; a null cause
// means "eccezione SEH") and ends the process with the signal the fault's code stands for.
[[noreturn]] void crash_on_seh(const CrashRecord* record, const char* cause);

// A guarded region on the calling thread: while its count is above 0, an access violation is
// not the app's own fault (the guard explains it), so the report names it unhandled.
void seh_guard_enter();
// Leaves one guarded region (never below 0) and returns the count left.
int seh_guard_leave();
