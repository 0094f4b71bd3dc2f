// The transport beside bare libcurl, against the loopback server of the tests:
// - a 200 MB download into a file, ours beside a plain libcurl transfer of the same URL;
// - one send pass of a 70 MB report (stored, read, parsed, re-serialised and posted by the
//   sender) beside the bare steps: an atomic write, a read, a RapidJSON parse and write, and a
//   plain libcurl POST.
// Both sides are mostly page cache and loopback copies: compare medians. A brief run takes a
// tenth of each size.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <stdlib.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include "feedback/http_transport.hpp"
#include "feedback/report_sender.hpp"
#include "foundation/base64.hpp"
#include "foundation/files.hpp"
#include "foundation/text.hpp"
#include "support/brief.hpp"
#include "support/http_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using wren::testing::HttpFixture;
using wren::testing::HttpReply;

// Times the program's download and report sending against hand-written libcurl steps doing the
// same work. Each benchmark starts its own HttpFixture before the timed loop and clears its
// recorded requests after each pass. The two downloads share a size, the two send passes share the
// payload from big_payload, and files go into one scratch folder that main removes at the end.
const std::uint64_t kDownloadBytes = wren::bench::full_or_brief(200ull, 20ull) * 1000 * 1000;
// The report's picture, about 70 MB in Base64 at full size.
const std::size_t kPictureBytes = wren::bench::full_or_brief<std::size_t>(52, 5) * 1000 * 1000;

// The folder is made once, on the first call, and later calls only append a name. mkdtemp writes
// the final name over the X's in place, hence the modifiable string.
fs::path scratch(const char* name) {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "wren-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    return fs::path(pattern);
  }();
  return folder / name;
}

// fwrite counts items, while libcurl expects bytes. After a short write the result differs from
// the number of bytes offered, and libcurl ends the transfer with an error.
std::size_t to_file(char* data, std::size_t size, std::size_t count, void* file) {
  return std::fwrite(data, size, count, static_cast<std::FILE*>(file)) * size;
}

// Claims all bytes as taken, so the transfer goes on; without a callback libcurl would write the
// reply to standard output.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

void BM_DownloadOurs(benchmark::State& state) {
  HttpFixture server({HttpReply(200).generating(kDownloadBytes)});
  std::u16string url = wren::to_utf16(server.url("/big"));
  for (auto _ : state) {
    auto result = wrenfeedback::http_download(url, scratch("ours.bin"), 60000, nullptr);
    if (!result.ok) state.SkipWithError(result.error.c_str());
    server.forget_requests();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDownloadBytes));
}
// Real time, because the calling thread spends part of a pass waiting, which its CPU time would
// not show.
BENCHMARK(BM_DownloadOurs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DownloadBareCurl(benchmark::State& state) {
  HttpFixture server({HttpReply(200).generating(kDownloadBytes)});
  std::string url = server.url("/big");
  for (auto _ : state) {
    std::FILE* file = std::fopen(scratch("bare.bin").c_str(), "wb");
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, to_file);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, file);
    if (curl_easy_perform(h) != CURLE_OK) state.SkipWithError("curl failed");
    curl_easy_cleanup(h);
    // Closing inside the timed loop counts the flush of the last buffered bytes as part of the
    // download.
    std::fclose(file);
    server.forget_requests();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDownloadBytes));
}
BENCHMARK(BM_DownloadBareCurl)->Unit(benchmark::kMillisecond)->UseRealTime();

// Built once and shared by both send benchmarks, which fetch it before their loops. Base64 needs
// no JSON escaping, so the text can be joined as it is: 52,000,000 bytes become 69,333,336
// characters.
const std::string& big_payload() {
  static const std::string payload = [] {
    std::string bytes(kPictureBytes, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<char>(i * 2654435761u >> 11);
    return R"({"type":"feedback","message":"big","images":[{"name":"a.png","mime":"image/png",)"
           R"("dataB64":")" +
           wren::base64_encode(bytes) + "\"}]}";
  }();
  return payload;
}

// Carries a result from the sender's callback to the waiting loop. The lock guards status, where 0
// means that no result has come yet.
struct Waiter {
  std::mutex lock;
  std::condition_variable done;
  int status = 0;
};

void BM_SendPassOurs(benchmark::State& state) {
  HttpFixture server({HttpReply(200, "{\"ok\":true}")});
  setenv("WREN_FEEDBACK_ENDPOINT", server.url("/").c_str(), 1);
  wrenfeedback::detail::set_ingest_key("0123456789abcdef0123456789abcdef");
  const std::string& payload = big_payload();
  Waiter waiter;
  wrenfeedback::ReportSender sender(scratch("outbox").string());
  // Holds the waiter by reference, so the waiter is declared before the sender and outlives it.
  sender.start([&](std::uint32_t, std::int32_t status) {
    std::lock_guard<std::mutex> guard(waiter.lock);
    waiter.status = status;
    waiter.done.notify_all();
  });
  for (auto _ : state) {
    std::unique_lock<std::mutex> guard(waiter.lock);
    // Cleared before the report is queued; otherwise the wait would accept the previous pass's
    // result. The lock is let go during enqueue because the callback needs it.
    waiter.status = 0;
    guard.unlock();
    sender.enqueue(1, payload);
    guard.lock();
    // A callback that ran before this wait is not missed, since the condition is checked before
    // sleeping.
    waiter.done.wait(guard, [&] { return waiter.status != 0; });
    if (waiter.status != 1) state.SkipWithError("not sent");
    guard.unlock();
    server.forget_requests();
  }
  sender.stop();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_SendPassOurs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SendPassBareSteps(benchmark::State& state) {
  HttpFixture server({HttpReply(200, "{\"ok\":true}")});
  std::string url = server.url("/report");
  const std::string& payload = big_payload();
  fs::path entry = scratch("bare-entry.json");
  for (auto _ : state) {
    // The payload is already JSON and goes in unquoted, so parsing yields an object that can be
    // written out again by itself.
    std::string text = "{\"id\":1,\"enqueuedAt\":2,\"attempts\":0,\"payload\":" + payload + "}";
    if (!wren::core::write_file_atomic(entry, text).ok()) state.SkipWithError("write failed");
    auto read = wren::core::read_file(entry, 1ull << 30);
    rapidjson::Document document;
    document.Parse(read.value().data(), read.value().size());
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document["payload"].Accept(writer);
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // libcurl keeps only the pointer, so the buffer must live until the transfer is over. The
    // explicit size saves it from measuring the string.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, buffer.GetString());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(buffer.GetSize()));
    // An empty value removes the Expect header, which could otherwise make libcurl pause for the
    // server's go-ahead before sending a large body.
    curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
    if (curl_easy_perform(h) != CURLE_OK) state.SkipWithError("curl failed");
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    fs::remove(entry);
    server.forget_requests();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_SendPassBareSteps)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Done before the benchmarks start any transfer or server, while no other work can be using
  // libcurl.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // scratch("") ends in a slash, so its parent path is the folder itself. If no benchmark used the
  // folder, this call makes it and removes it again.
  fs::remove_all(scratch("").parent_path(), ec);
  return 0;
}
