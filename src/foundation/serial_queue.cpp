// The serial work queue: one worker, one lock that is never held while a job or hook runs.
#include "foundation/serial_queue.hpp"

#include <glib.h>
#include <pthread.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <exception>
#include <string>

#include "foundation/thread_start.hpp"

namespace wren::core {
namespace {

// Jobs and hooks must not throw; one that does is reported and the worker goes on.
void run_guarded(const std::function<void()>& f, const char* what) {
  try {
    f();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "serial queue: %s failed: %s\n", what, e.what());
  } catch (...) {
    std::fprintf(stderr, "serial queue: %s failed with an unknown exception\n", what);
  }
}

}  // namespace

SerialQueue::SerialQueue(std::function<void()> start_hook, std::function<void()> stop_hook)
    : start_hook_(std::move(start_hook)),
      stop_hook_(std::move(stop_hook)),
      worker_([this] { run(); }) {}

SerialQueue::~SerialQueue() {
  assert(std::this_thread::get_id() != worker_.get_id() && "queue destroyed on its worker");
  join();
}

bool SerialQueue::post(std::function<void()> job) {
  {
    std::unique_lock<std::mutex> guard(lock_);
    if (stopping_) {
      guard.unlock();
      job = nullptr;  // destroyed here, unrun, outside the lock
      return false;
    }
    jobs_.push_back(std::move(job));
  }
  wake_up_.notify_one();
  return true;
}

void SerialQueue::join() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  wake_up_.notify_one();
  if (std::this_thread::get_id() == worker_.get_id()) return;
  std::lock_guard<std::mutex> guard(join_lock_);
  if (worker_.joinable()) worker_.join();
}

void SerialQueue::run() {
  run_thread_start_hook();
  if (start_hook_) run_guarded(start_hook_, "the start hook");
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    wake_up_.wait(guard, [this] { return !jobs_.empty() || stopping_; });
    if (jobs_.empty()) break;  // stopping and drained
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    guard.unlock();
    run_guarded(job, "a job");
    job = nullptr;  // whatever the job captured goes before the next one starts
    guard.lock();
  }
  guard.unlock();
  if (stop_hook_) run_guarded(stop_hook_, "the stop hook");
}

void post_to_main_loop(std::function<void()> job) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        run_guarded(*static_cast<std::function<void()>*>(data), "main loop job");
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(job)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

void set_thread_name(std::string_view name) {
  constexpr std::size_t kMaxBytes = 15;
  std::size_t n = std::min(name.size(), kMaxBytes);
  // Back off continuation bytes so a multi-byte character is dropped whole.
  if (n < name.size())
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  std::string cut(name.substr(0, n));
  pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace wren::core
