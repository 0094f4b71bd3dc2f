/*
 * Exercises a queue that runs posted jobs one after another on a single worker thread, and the
 * naming of threads. Several tests park the worker in a first job that waits on a gate, so that
 * later posts are known to be pending before anything runs. Jobs write to plain local variables
 * without a lock, which works because the queue lives in an inner block: its destructor finishes
 * the pending jobs and the worker before the test reads the results.
 */
#include "foundation/serial_queue.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/thread_start.hpp"

namespace {

using wren::core::SerialQueue;

TEST(SerialQueue, RunsJobsFromSeveralThreadsInPostingOrderOneAtATime) {
  std::vector<int> order;
  std::atomic<int> running{0};
  bool overlapped = false;
  {
    SerialQueue queue(nullptr, nullptr);
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    queue.post([gate] { gate.wait(); });  // hold the worker until all three are queued
    for (int i = 0; i < 3; ++i) {
      // Each poster thread finishes before the next starts, so the posting order is known.
      std::thread([&, i] {
        queue.post([&, i] {
          // fetch_add returns the count before the addition, so anything but 0 means another job
          // is still between here and its fetch_sub. The sleep widens that window.
          if (running.fetch_add(1) != 0) overlapped = true;
          order.push_back(i);
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          running.fetch_sub(1);
        });
      }).join();
    }
    release.set_value();
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_FALSE(overlapped);
}

TEST(SerialQueue, JobPostedByARunningJobRunsAfterTheWaitingOnes) {
  std::vector<char> order;
  {
    SerialQueue queue(nullptr, nullptr);
    std::promise<void> release, last_ran;
    auto gate = release.get_future().share();
    queue.post([&, gate] {
      gate.wait();
      order.push_back('a');
      // This post happens while 'b' is already waiting, since the gate opened only after 'b' was
      // queued. 'c' therefore goes behind it, giving a, b, c.
      queue.post([&] {
        order.push_back('c');
        last_ran.set_value();
      });
    });
    queue.post([&] { order.push_back('b'); });
    release.set_value();
    last_ran.get_future().wait();  // before the destructor stops taking jobs
  }
  EXPECT_EQ(order, (std::vector<char>{'a', 'b', 'c'}));
}

TEST(SerialQueue, JoinInsideAJobReturnsAndTheQueuedJobsStillRunBeforeTheStopHook) {
  std::vector<std::string> events;
  // Starts as true so that the check below fails if the job never gets as far as assigning it.
  bool post_after_join = true;
  {
    SerialQueue queue(nullptr, [&] { events.push_back("stop"); });
    std::promise<void> release;
    auto gate = release.get_future().share();
    queue.post([&, gate] {
      gate.wait();
      queue.join();  // must not wait for itself
      events.push_back("joined");
      post_after_join = queue.post([&] { events.push_back("refused job ran"); });
    });
    queue.post([&] { events.push_back("queued"); });
    // Open the gate only after "queued" is posted: the join inside the first job makes the queue
    // refuse further jobs, so a later post could be turned away.
    release.set_value();
    queue.join();
    EXPECT_FALSE(queue.post([&] { events.push_back("late job ran"); }));
  }
  EXPECT_FALSE(post_after_join);
  EXPECT_EQ(events, (std::vector<std::string>{"joined", "queued", "stop"}));
}

TEST(SerialQueue, PostAfterJoinIsRefusedAndTheJobIsDestroyedUnrunOnTheCaller) {
  SerialQueue queue(nullptr, nullptr);
  queue.join();
  queue.join();  // a second join returns at once
  bool ran = false;
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  // The move leaves the closure as the sole owner of the token, so the weak pointer expires only
  // once the refused job has been destroyed, and that must have happened by the time post returns.
  EXPECT_FALSE(queue.post([&ran, token = std::move(token)] { ran = true; }));
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(ran);
}

TEST(SerialQueue, HooksRunOnTheWorkerBeforeTheFirstJobAndAfterTheLast) {
  std::vector<std::string> events;
  std::thread::id start_thread, job_thread, stop_thread;
  {
    SerialQueue queue(
        [&] {
          start_thread = std::this_thread::get_id();
          events.push_back("start");
        },
        [&] {
          stop_thread = std::this_thread::get_id();
          events.push_back("stop");
        });
    queue.post([&] {
      job_thread = std::this_thread::get_id();
      events.push_back("job");
    });
  }
  EXPECT_EQ(events, (std::vector<std::string>{"start", "job", "stop"}));
  EXPECT_NE(job_thread, std::this_thread::get_id());
  EXPECT_EQ(start_thread, job_thread);
  EXPECT_EQ(stop_thread, job_thread);
}

// The process-wide thread-start hook runs on the worker before the queue's own start hook.
std::vector<std::string>* g_hook_events = nullptr;
// Set by the hook, which captures nothing and reaches the test's state through these two globals.
std::thread::id g_hook_thread;

TEST(SerialQueue, ThreadStartHookRunsFirstOnTheWorker) {
  std::vector<std::string> events;
  g_hook_events = &events;
  wren::core::set_thread_start_hook([] {
    g_hook_thread = std::this_thread::get_id();
    g_hook_events->push_back("thread start");
  });
  std::thread::id job_thread;
  {
    SerialQueue queue([&] { events.push_back("start"); }, nullptr);
    queue.post([&] { job_thread = std::this_thread::get_id(); });
  }
  // Remove the hook before clearing the pointer it writes through; a worker started in between
  // would dereference null.
  wren::core::set_thread_start_hook(nullptr);
  g_hook_events = nullptr;
  EXPECT_EQ(events, (std::vector<std::string>{"thread start", "start"}));
  EXPECT_EQ(g_hook_thread, job_thread);
}

TEST(SerialQueue, DestructorRunsEveryPendingJobBeforeItReturns) {
  std::atomic<int> done{0};
  std::promise<void> release;
  {
    SerialQueue queue(nullptr, nullptr);
    queue.post([gate = release.get_future().share()] { gate.wait(); });
    for (int i = 0; i < 100; ++i) queue.post([&] { done.fetch_add(1); });
    // The promise outlives the queue here, so without this call the destructor would wait forever
    // for the first job.
    release.set_value();
  }
  EXPECT_EQ(done.load(), 100);
}

TEST(SerialQueue, AThrowingJobIsReportedAndTheQueueCarriesOn) {
  bool later_ran = false;
  {
    SerialQueue queue(nullptr, nullptr);
    // An exception that left the worker's thread function would end the whole process, so it has
    // to be caught around the job.
    queue.post([] { throw std::runtime_error("boom"); });
    queue.post([&] { later_ran = true; });
  }
  EXPECT_TRUE(later_ran);
}

// Linux allows a thread name 16 bytes including the terminating zero, hence 15. "Wrenfolio bild"
// is 14 bytes and "ü" takes two, so the cut falls before it, at 14.
TEST(ThreadName, IsCutToFifteenBytesWithoutSplittingACharacter) {
  struct Case {
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {"Wrenfolio notes store", "Wrenfolio notes"},
      {"Wrenfolio images", "Wrenfolio image"},
      {"short", "short"},
      {"Wrenfolio bildü", "Wrenfolio bild"},  // "ü" would end at byte 16
  };
  for (const Case& c : cases) {
    char read_back[32] = {};
    // A short-lived thread takes the name, so the test runner's own thread keeps its own. Joining
    // at once keeps the captured references valid.
    std::thread([&] {
      wren::core::set_thread_name(c.name);
      pthread_getname_np(pthread_self(), read_back, sizeof read_back);
    }).join();
    EXPECT_EQ(std::string(read_back), c.expected) << c.name;
  }
}

}  // namespace
