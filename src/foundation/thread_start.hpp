// The thread-start hook: one function every thread the program starts runs first, before any
// work of its own. The process entry points it at the crash reporter's per-thread set-up (an
// alternate signal stack), so that a fault on any of our threads is still reported; the
// foundation library knows nothing of the reporter and neither links the other.
#pragma once

namespace wren::core {

using ThreadStartHook = void (*)();

// Replaces the hook; null removes it. Threads that are already running are not affected.
void set_thread_start_hook(ThreadStartHook hook);

// Runs the hook, when one is set, on the calling thread. Every thread we start calls this as
// its first statement (the serial queue's worker included).
void run_thread_start_hook();

}  // namespace wren::core
