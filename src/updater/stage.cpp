/*
 * Turns a feed item into an unpacked folder that is ready to install, or into a failure with a
 * message for the user. The worker reuses or downloads the package, has it verified and extracted,
 * then checks that the result holds both programs and the promised version. While it runs it
 * writes stage and byte counts to the shared state and posts a notification. The final result is
 * stored under the state's lock before the last post, so the receiver can fetch it with
 * last_stage_result.
 */
#include "updater/stage.hpp"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "feedback/http_transport.hpp"
#include "foundation/files.hpp"
#include "foundation/localisation.hpp"
#include "updater/package_contents.hpp"
#include "updater/signature.hpp"
#include "updater/update_check.hpp"

namespace wrenupdate {

namespace {

constexpr int kDownloadTimeoutMs = 60000;
const std::u16string kUpdaterLog = u"updater.log";

// The last published result. Hold state().lock around each use, as the publisher and the reader
// below do.
StageResult& shared_result() {
  static StageResult result;
  return result;
}

void log(std::string_view text) { log_line(kUpdaterLog, text); }

// `translated` stands in for the translation of `english` when it had to be filled in.
StageResult fail(StageResult result, const std::string& english, std::string detail,
                 std::string translated = {}) {
  // Takes the result by value, so the item and paths filled in so far survive in what is returned.
  result.ready = false;
  result.message = translated.empty() ? wren::tr_string(english) : std::move(translated);
  result.detail = std::move(detail);
  // The log stays in English whatever language the user reads, with the detail in brackets after
  // the message.
  std::string line = "FAILED: " + english;
  if (!result.detail.empty()) line += " (" + result.detail + ")";
  log(line);
  return result;
}

// lstat does not follow links, so a link to a regular file does not count as one.
bool is_regular_file(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A missing folder is no error here, and links inside are removed without touching their targets.
void remove_tree(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

void post(const Notify& notify, int kind) {
  if (notify) notify(kind, 0);
}

void set_stage(const Notify& notify, int stage) {
  // Stored before the post, so the refresh it causes reads the new stage.
  state().stage.store(stage);
  post(notify, kNotifyProgress);
}

}  // namespace

// Blocks for the whole download and extraction, so it belongs on a worker thread. Ends in one of
// three ways: ready, cancelled without a message, or failed with one. Once extraction has begun,
// each failure clears the staging folder, while a package is deleted only if its own check failed.
StageResult stage_package(const Notify& notify, const AppcastItem& item) {
  StageResult result;
  result.item = item;
  const std::string folder = to_utf8(updates_folder());
  std::error_code error;
  // create_directories returns false when it made nothing, which is not a failure, so the comma
  // expression judges by the error code instead.
  if (folder.empty() || (!std::filesystem::is_directory(folder, error) &&
                         (std::filesystem::create_directories(folder, error), error))) {
    return fail(std::move(result), "The update folder could not be created.", folder);
  }
  ::chmod(folder.c_str(), 0700);
  result.is_app_package = is_app_package_item(item);
  result.package_path = folder + "/" + package_file_name(item);
  if (!result.is_app_package) result.staging_folder = folder + "/" + staging_folder_name(item);
  // Read once, so each verification in this run uses the same key.
  const std::string key = update_public_key();

  log("update " + display_version(item) + " (build " + item.version + ") from " +
      item.enclosure_url + (result.is_app_package ? " [app package bundle]" : ""));

  bool reused = false;
  std::uint64_t downloaded = 0;
  // A package left by an earlier run is reused only if it verifies against this item now.
  // Otherwise it is deleted and fetched again.
  if (is_regular_file(result.package_path)) {
    const SignatureCheck check = verify_update_file(result.package_path, item.enclosure_length,
                                                    item.ed_signature, key);
    if (check.code == 0) {
      log("reusing the verified package already downloaded");
      reused = true;
    } else {
      log("discarding the stale package: " + check.detail);
      std::filesystem::remove(result.package_path, error);
    }
  }

  if (!reused) {
    UpdaterState& s = state();
    // Clears what an earlier attempt left, or the bar would start at its old position. The cancel
    // flag is not reset here, so a cancel that is already set stops this download.
    s.stage.store(0);
    s.bytes_done.store(0);
    s.bytes_total.store(item.enclosure_length);
    auto last_post = std::chrono::steady_clock::time_point{};
    const auto progress = [&](std::uint64_t written, std::uint64_t total) {
      s.bytes_done.store(written);
      // A total of 0 must not overwrite the length the feed gave.
      if (total != 0) s.bytes_total.store(total);
      const auto now = std::chrono::steady_clock::now();
      // At most about ten posts a second: with a block every 5 ms, roughly one in twenty posts.
      // The counts are stored each time, so a skipped post loses nothing.
      if (notify && now - last_post >= std::chrono::milliseconds(100)) {
        last_post = now;
        notify(kNotifyProgress, 0);
      }
      return !s.cancel.load();
    };
    wrenfeedback::RequestLimits limits;
    limits.max_body = item.enclosure_length;
    // Passed by address beside the callback's return value, so the transport can see a cancel
    // between progress calls. The flag lives in the shared state and outlasts the download.
    limits.abort = &s.cancel;
    const wrenfeedback::DownloadResult download = wrenfeedback::http_download(
        to_utf16(item.enclosure_url), result.package_path, kDownloadTimeoutMs, progress, limits);
    if (!download.ok) {
      std::filesystem::remove(result.package_path, error);
      // A cancelled download also comes back as not ok, so this is tested before the error.
      // Returning without fail() leaves the user no error message for their own choice.
      if (download.cancelled || s.cancel.load()) {
        result.cancelled = true;
        log("download cancelled by the user");
        return result;
      }
      return fail(std::move(result),
                  "An error occurred while downloading the update. Please try again later.",
                  download.error);
    }
    log("downloaded " + std::to_string(download.bytes) + " bytes");
    downloaded = download.bytes;
    set_stage(notify, 1);
    // A package to unpack is verified by the extraction, from the one read it unpacks; a
    // bundle, which nothing unpacks here, is verified on its own.
    if (result.is_app_package) {
      const SignatureCheck check = verify_update_file(result.package_path, item.enclosure_length,
                                                      item.ed_signature, key);
      if (check.code != 0) {
        std::filesystem::remove(result.package_path, error);
        return fail(std::move(result), update_key_message(check.code), check.detail);
      }
      log("signature OK (Ed25519, " + std::to_string(download.bytes) + " bytes)");
    }
  }

  // Also reached by a reused bundle. One with a bad signature has already failed or been fetched
  // again, so this message concerns verified bundles only.
  if (result.is_app_package) {
    // No copy of this program runs as an app package, so a bundle has nothing to install into.
    std::filesystem::remove(result.package_path, error);
    return fail(std::move(result),
                "The update package could not be read and will not be installed.",
                "app package bundles are not installed on this system");
  }

  set_stage(notify, 2);
  // Leftovers of an earlier run would otherwise mix with the new files and be installed with them.
  remove_tree(result.staging_folder);
  // The extraction verifies the very bytes it unpacks, so a file changed since the check
  // above is still refused.
  ExtractResult extracted;
  if (!extract_update_package(result.package_path, result.staging_folder, item, key,
                              &extracted)) {
    remove_tree(result.staging_folder);
    // A failed verification condemns the package itself, so it is deleted and the next run
    // downloads afresh. For another cause, such as a full disk, it stays and can be reused once it
    // verifies again.
    if (extracted.signature.code != 0) {
      std::filesystem::remove(result.package_path, error);
      return fail(std::move(result), update_key_message(extracted.signature.code),
                  extracted.signature.detail);
    }
    return fail(std::move(result), "The update could not be extracted and will not be installed.",
                extracted.error);
  }
  // A reused package was already logged as verified, and `downloaded` is still 0 for it.
  if (!reused) log("signature OK (Ed25519, " + std::to_string(downloaded) + " bytes)");
  log("extracted " + std::to_string(extracted.files) + " files" +
      (extracted.root.empty() ? "" : " from " + extracted.root));

  // Both images: the small program alone would install a folder that cannot start.
  for (const char* name : {wren::kProgramFile, wren::kApplicationFile}) {
    if (!is_regular_file(result.staging_folder + "/" + name)) {
      remove_tree(result.staging_folder);
      return fail(std::move(result),
                  std::string("The update package does not contain ") + name +
                      " and will not be installed.",
                  "");
    }
  }
  const std::string program = result.staging_folder + "/" + wren::kProgramFile;
  std::string found;
  // The signature proves who made the package, not which version it holds: an older signed package
  // would verify as well. The program's own version must therefore match the feed item.
  if (!read_version_block(program).matches(item, &found)) {
    remove_tree(result.staging_folder);
    const std::string shown = display_version(item);
    return fail(std::move(result),
                "The downloaded update reports version " + found + ", not " + shown + " (build " +
                    item.version + "), and will not be installed.",
                "version note mismatch",
                wren::tr_format("The downloaded update reports version %s, not %s (build %s), "
                                "and will not be installed.",
                                found.c_str(), shown.c_str(), item.version.c_str()));
  }
  // Linux programs carry no code signature of their own: the Ed25519 signature is the check.
  log("Authenticode: current unsigned, update unsigned");
  log("this build is not Authenticode-signed: accepting an update on the Ed25519 signature "
      "alone (declared)");
  // Set only here, after each check has passed; fail() sets it back to false.
  result.ready = true;
  log("ready to install: " + result.staging_folder);
  return result;
}

// The order matters: the result is stored first, then `staging` is cleared, then the post goes
// out. Whoever receives the post finds the new result and no run in progress.
void publish_stage_result(const Notify& notify, StageResult result) {
  UpdaterState& s = state();
  {
    std::lock_guard<std::mutex> guard(s.lock);
    shared_result() = std::move(result);
  }
  s.staging.store(false);
  post(notify, kNotifyStaged);
}

StageResult last_stage_result() {
  // The copy is made before the guard lets go, so the caller can keep using it while another
  // result is published.
  std::lock_guard<std::mutex> guard(state().lock);
  return shared_result();
}

// Takes its arguments by value, so they live as long as the worker does. Success, failure and
// cancel all pass through publish_stage_result, which clears `staging`.
void stage_worker(Notify notify, AppcastItem item) {
  publish_stage_result(notify, stage_package(notify, item));
}

}  // namespace wrenupdate
