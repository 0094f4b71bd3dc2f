// The report sender: the UI hands it each report's JSON text, and its worker stores the report
// in the outbox and posts the outbox to the service, oldest first. A report that cannot go now
// (no network, server busy, rate limit) stays and is tried again after a growing delay, also
// after a restart; one the service refuses for good is dropped. Every outcome becomes a result
// under a ticket, announced through the notice given to `start`.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wrenfeedback {

// One outcome for one report. Status 1 sent; 2 queued (will be tried again); 3 failed (refused
// by the service or not storable; the detail says why).
struct SendResult {
  double time_id = 0;
  std::int32_t status = 0;
  std::string detail;
};

// Called on the worker, outside every lock, after each stored result: (ticket, status). It must
// only post the news on (the hub takes the result on the UI thread); never call stop from it.
using ResultNotice = std::function<void(std::uint32_t ticket, std::int32_t status)>;

// The back-off before retry level `index` + 1: 15, 30, 60, 120, then 300 seconds (the index is
// clamped to 0..4).
int retry_delay_seconds(int index);

class ReportSender {
 public:
  // `retry_delays` replaces the back-off of retry_delay_seconds (tests use milliseconds).
  explicit ReportSender(std::string outbox_folder,
                        std::vector<std::chrono::milliseconds> retry_delays = {});
  ReportSender(const ReportSender&) = delete;
  ReportSender& operator=(const ReportSender&) = delete;
  // Stops the worker first.
  ~ReportSender();

  // Starts the worker, whose first pass sends what the outbox already holds. False when the
  // transport is off (no key, or WREN_FEEDBACK_OFF=1); true at once when already running.
  bool start(ResultNotice notice);
  // Ends the worker at its next check and waits for it; a post in progress is abandoned within
  // about a second and its entry stays for the next start. Reports still queued are stored in
  // the outbox for the next start. Never on the worker.
  void stop();
  bool running() const { return running_.load(); }

  // Queues a report; false when not running or stopping. Never waits for the network.
  bool enqueue(double time_id, std::string payload);

  // Removes and returns the result stored under `ticket`; false when there is none (never
  // posted, taken already, or pruned beyond the 64 most recent).
  bool take_result(std::uint32_t ticket, SendResult* result);

 private:
  struct Job {
    double time_id = 0;
    std::string payload;
  };
  enum class PassEnd { done, retry, stopped };

  void run();
  PassEnd send_pass();
  bool store(const Job& job);
  void post_result(SendResult result);
  std::chrono::milliseconds retry_delay(int level) const;

  const std::string outbox_;
  const std::vector<std::chrono::milliseconds> delays_;  // empty: retry_delay_seconds

  std::mutex lock_;  // guards everything below except running_ and worker_
  std::condition_variable wake_signal_;
  std::deque<Job> jobs_;
  std::map<std::uint32_t, SendResult> results_;
  std::uint32_t next_ticket_ = 1;
  bool stop_ = false;
  bool wake_ = false;
  ResultNotice notice_;

  std::atomic<bool> running_{false};
  std::atomic<bool> abort_post_{false};  // set by stop: ends the post in progress
  std::thread worker_;
};

// The process's sender over outbox_dir(), made on first use and stopped at exit.
ReportSender& report_sender();

}  // namespace wrenfeedback
