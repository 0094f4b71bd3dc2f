/*
 * Runs a frame pump against a counter that its callback raises on another thread, while the test
 * thread blocks until the wanted number arrives. Requests come either with no waitable, which
 * gives a 16 ms tick, or with a semaphore the pump waits on. In each test the counter is declared
 * before the pump, so it is destroyed later and the callback's pointer to it stays valid.
 */
#include "canvas/vsync_pump.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace wrenwin;
using namespace std::chrono_literals;

// Counts frame callbacks and lets a test wait for them, with a generous time-out.
class Frames {
 public:
  // The extra action runs first and outside the lock, so once a waiter sees count n, the action of
  // the nth callback has finished.
  std::function<void()> callback(std::function<void()> also = nullptr) {
    return [this, also = std::move(also)] {
      if (also) also();
      std::lock_guard<std::mutex> lock(mutex_);
      ++count_;
      changed_.notify_all();
    };
  }
  bool wait_for(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Surplus callbacks satisfy this condition too, so tests that need an exact number also
    // compare count().
    return changed_.wait_for(lock, 10s, [&] { return count_ >= count; });
  }
  int count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

TEST(VsyncPump, TenRequestsBeforeTheWakeGiveOneCallback) {
  Frames frames;
  VsyncPump pump(frames.callback());
  for (int i = 0; i < 10; ++i) pump.request_frame(nullptr);  // well within the 16 ms wait
  ASSERT_TRUE(frames.wait_for(1));
  // Several 16 ms ticks pass here, enough for surplus callbacks to show up before the exact
  // comparison.
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(frames.count(), 1);
  EXPECT_FALSE(pump.clear_request());
}

TEST(VsyncPump, RequestFromTheCallbackGetsItsOwnCallback) {
  Frames frames;
  VsyncPump* self = nullptr;
  std::atomic<int> calls{0};
  // The callback needs the pump's address before the pump exists, hence the pointer filled in
  // ahead of the first request. Only the first call requests again; otherwise the frames would
  // never stop.
  VsyncPump pump(frames.callback([&] {
    if (calls++ == 0) self->request_frame(nullptr);
  }));
  self = &pump;
  pump.request_frame(nullptr);  // no waitable: the 16 ms tick
  ASSERT_TRUE(frames.wait_for(2));
}

TEST(VsyncPump, WaitableSignalWakesTheFrame) {
  Frames frames;
  auto waitable = Waitable::make_semaphore(1);  // one frame of latency available
  VsyncPump pump(frames.callback());
  pump.request_frame(waitable);
  ASSERT_TRUE(frames.wait_for(1));
  EXPECT_FALSE(waitable->wait(0));  // the pump consumed the count
}

TEST(VsyncPump, NewWaitableReplacesTheOldReference) {
  Frames frames;
  VsyncPump pump(frames.callback());
  auto first = Waitable::make_semaphore(1);
  // A weak pointer watches without owning, so it expires exactly when the last owner lets go.
  std::weak_ptr<Waitable> watch = first;
  pump.request_frame(first);
  ASSERT_TRUE(frames.wait_for(1));
  first.reset();  // the canvas let go of it: the pump still holds its own
  EXPECT_FALSE(watch.expired());
  auto second = Waitable::make_semaphore(1);
  pump.request_frame(second);
  EXPECT_TRUE(watch.expired());  // the old reference was dropped
  ASSERT_TRUE(frames.wait_for(2));
  pump.request_frame(second);  // the same one again: kept as it is
  ASSERT_TRUE(frames.wait_for(3));
}

TEST(VsyncPump, ClearRequestDoesNotWithdrawTheWake) {
  Frames frames;
  VsyncPump pump(frames.callback());
  pump.request_frame(nullptr);
  EXPECT_TRUE(pump.clear_request());
  EXPECT_FALSE(pump.clear_request());
  ASSERT_TRUE(frames.wait_for(1));
}

TEST(VsyncPump, DestroyingWhileWaitingEndsTheThreadWithoutACallback) {
  Frames frames;
  auto waitable = Waitable::make_semaphore(0);  // never signalled
  {
    VsyncPump pump(frames.callback());
    pump.request_frame(waitable);
    std::this_thread::sleep_for(5ms);
  }
  // Read after the pump's destructor has returned; a callback arriving later would break the
  // equality below.
  int after = frames.count();
  std::this_thread::sleep_for(40ms);
  EXPECT_EQ(frames.count(), after);
  EXPECT_LE(after, 1);
}

TEST(VsyncPump, CallbackMayDestroyItsPump) {
  Frames frames;
  std::unique_ptr<VsyncPump> pump;
  std::mutex hold;
  // Held until request_frame has returned, so the callback cannot reset the pointer while this
  // thread is still assigning or using it.
  hold.lock();
  pump = std::make_unique<VsyncPump>(frames.callback([&] {
    std::lock_guard<std::mutex> wait_until_assigned(hold);
    pump.reset();
  }));
  pump->request_frame(nullptr);
  hold.unlock();
  ASSERT_TRUE(frames.wait_for(1));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(frames.count(), 1);
}

}  // namespace
