#include "feedback/report_sender.hpp"

#include <algorithm>
#include <utility>

#include "feedback/http_transport.hpp"
#include "feedback/outbox.hpp"
#include "feedback/report.hpp"
#include "foundation/localisation.hpp"
#include "foundation/thread_start.hpp"

namespace wrenfeedback {
namespace {

constexpr int kMaxRetryLevel = 5;
constexpr std::size_t kMaxResults = 64;
constexpr int kPostTimeoutMs = 75000;

}  // namespace

int retry_delay_seconds(int index) {
  static constexpr int kDelays[] = {15, 30, 60, 120, 300};
  return kDelays[std::clamp(index, 0, 4)];
}

ReportSender::ReportSender(std::string outbox_folder,
                           std::vector<std::chrono::milliseconds> retry_delays)
    : outbox_(std::move(outbox_folder)), delays_(std::move(retry_delays)) {}

ReportSender::~ReportSender() { stop(); }

bool ReportSender::start(ResultNotice notice) {
  if (!transport_enabled()) return false;
  if (running_.load()) return true;
  if (worker_.joinable()) worker_.join();  // a worker that ended by itself
  {
    std::lock_guard<std::mutex> guard(lock_);
    notice_ = std::move(notice);
    stop_ = false;
    wake_ = true;  // the first pass sends what earlier runs left
  }
  abort_post_.store(false);
  running_.store(true);
  worker_ = std::thread([this] { run(); });
  return true;
}

void ReportSender::stop() {
  if (!worker_.joinable()) {
    running_.store(false);
    return;
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  abort_post_.store(true);
  wake_signal_.notify_all();
  worker_.join();
  running_.store(false);
}

bool ReportSender::enqueue(double time_id, std::string payload) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!running_.load() || stop_) return false;
    jobs_.push_back(Job{time_id, std::move(payload)});
    wake_ = true;
  }
  wake_signal_.notify_all();
  return true;
}

bool ReportSender::take_result(std::uint32_t ticket, SendResult* result) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = results_.find(ticket);
  if (it == results_.end()) return false;
  if (result) *result = std::move(it->second);
  results_.erase(it);
  return true;
}

std::chrono::milliseconds ReportSender::retry_delay(int level) const {
  int index = std::clamp(level - 1, 0, 4);
  if (!delays_.empty())
    return delays_[std::min(static_cast<std::size_t>(index), delays_.size() - 1)];
  return std::chrono::seconds(retry_delay_seconds(index));
}

void ReportSender::run() {
  wren::core::run_thread_start_hook();
  int level = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> guard(lock_);
      auto woken = [this] { return stop_ || wake_; };
      if (level == 0)
        wake_signal_.wait(guard, woken);
      else
        wake_signal_.wait_for(guard, retry_delay(level), woken);
      if (stop_) break;
      wake_ = false;
    }
    PassEnd end = send_pass();
    if (end == PassEnd::stopped) break;
    // A wake during a back-off runs a pass early but keeps the level; only a clean pass resets.
    level = end == PassEnd::retry ? std::min(level + 1, kMaxRetryLevel) : 0;
  }
  // Reports queued while the last pass ran were promised to the caller: keep them for the next
  // start, without posting and without results.
  std::deque<Job> left;
  {
    std::lock_guard<std::mutex> guard(lock_);
    left.swap(jobs_);
  }
  for (const Job& job : left) store(job);
}

bool ReportSender::store(const Job& job) {
  return write_outbox_entry(outbox_, job.time_id, unix_time_ms(), job.payload, request_id(),
                            nullptr);
}

ReportSender::PassEnd ReportSender::send_pass() {
  std::deque<Job> taken;
  {
    std::lock_guard<std::mutex> guard(lock_);
    taken.swap(jobs_);
  }
  // A report that cannot be stored is lost: say so as a failure, which the chat can retry.
  for (const Job& job : taken)
    if (!store(job))
      post_result(SendResult{job.time_id, 3, wren::tr("could not be saved to disk")});

  std::u16string url = report_url();
  for (const std::string& path : list_outbox(outbox_)) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (stop_) return PassEnd::stopped;
    }
    double time_id = 0;
    std::string payload;
    if (!read_outbox_entry(path, &time_id, &payload)) {
      delete_outbox_entry(path);  // damaged: nothing could ever send it
      continue;
    }
    HttpHeaders headers;
    if (std::string key = ingest_key(); !key.empty()) headers.emplace_back("X-Api-Key", key);
    RequestLimits limits;
    limits.abort = &abort_post_;
    HttpResponse response = http_request(url, u"POST", payload, headers, kPostTimeoutMs, nullptr,
                                         nullptr, nullptr, nullptr, limits);
    // A post that stop abandoned says nothing of the report: it stays for the next start.
    if (abort_post_.load()) return PassEnd::stopped;
    std::string message;
    switch (classify_response(response, &message)) {
      case ResponseClass::sent:
        delete_outbox_entry(path);
        post_result(SendResult{time_id, 1, {}});
        break;
      case ResponseClass::failed:
        delete_outbox_entry(path);
        post_result(SendResult{time_id, 3, message});
        break;
      case ResponseClass::retry:
        post_result(SendResult{time_id, 2, message});
        return PassEnd::retry;  // later entries wait, so reports arrive in order
    }
  }
  return PassEnd::done;
}

void ReportSender::post_result(SendResult result) {
  std::uint32_t ticket;
  std::int32_t status = result.status;
  ResultNotice notice;
  {
    std::lock_guard<std::mutex> guard(lock_);
    ticket = next_ticket_++;
    results_[ticket] = std::move(result);
    while (results_.size() > kMaxResults) results_.erase(results_.begin());
    notice = notice_;
  }
  if (notice) notice(ticket, status);
}

ReportSender& report_sender() {
  static ReportSender sender(outbox_dir());
  return sender;
}

}  // namespace wrenfeedback
