// A worker thread of its own that runs posted jobs one at a time, in posting order. The note
// store runs all its work on one; the attachment image decoder owns another. What a job makes
// for the window's thread goes back through post_to_main_loop.
//
// Guarantees: jobs never overlap; a job posted by a running job runs after every job already
// waiting; join() and the destructor return only after every job posted before them has run
// and the stop hook has finished. A job that throws is reported on standard error and the
// queue carries on.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

namespace wren::core {

class SerialQueue {
 public:
  // Starts the worker at once; it runs `start_hook` (when set) before the first job and
  // `stop_hook` (when set) after the last. Throws std::system_error when no thread can be made.
  SerialQueue(std::function<void()> start_hook, std::function<void()> stop_hook);
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;
  // join(), then the hooks and the (empty) job list go. Never call it on the worker.
  ~SerialQueue();

  // Queues `job` behind the waiting ones; any thread may post, the worker included. False once
  // the queue is stopping: the job is then destroyed unrun on the calling thread.
  bool post(std::function<void()> job);

  // Stops taking jobs and waits until the worker has drained the queue and ended. Called from
  // inside a job it only stops taking jobs and returns. Later calls return at once.
  void join();

 private:
  void run();

  std::mutex lock_;                         // guards jobs_ and stopping_
  std::condition_variable wake_up_;         // the worker is its only waiter
  std::deque<std::function<void()>> jobs_;  // oldest first
  bool stopping_ = false;                   // set once, never cleared
  std::function<void()> start_hook_;
  std::function<void()> stop_hook_;
  std::mutex join_lock_;  // lets two threads call join() at once
  std::thread worker_;    // last: starts once everything above exists
};

// Runs `job` on the thread that iterates the default GLib main context (the window's), on a
// later turn; any thread may call it. An idle source is attached, never invoked: a context
// nobody iterates would run the job on the caller. A job that throws is reported on standard
// error; one never run (the process ends first) is destroyed unrun.
void post_to_main_loop(std::function<void()> job);

// Names the calling thread for debuggers and `ps`. Linux keeps at most 15 bytes of a name, so a
// longer one is cut there (never inside a UTF-8 sequence).
void set_thread_name(std::string_view name);

}  // namespace wren::core
