/*
 * Keeps one process-wide function pointer; its release store and acquire load show the hook
 * everything written before it was set.
 */
#include "foundation/thread_start.hpp"

#include <atomic>

namespace wren::core {
namespace {

std::atomic<ThreadStartHook> g_hook{nullptr};

}  // namespace

void set_thread_start_hook(ThreadStartHook hook) { g_hook.store(hook, std::memory_order_release); }

void run_thread_start_hook() {
  if (ThreadStartHook hook = g_hook.load(std::memory_order_acquire)) hook();
}

}  // namespace wren::core
