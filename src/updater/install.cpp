/*
 * Hands a staged update to a detached helper process, or falls back to leaving the package in
 * Downloads. Control enters at install_with_helper, which asks whether the application may quit,
 * checks that the program folder is writable, copies the staged program to a private file, spawns
 * it and then calls the quit hook. Each earlier step can end the attempt with false while the
 * application keeps running. Folders and dialogs come from the one shared install_environment(),
 * so a caller must fill it in before installing.
 */
#include "updater/install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <glib.h>

#include "foundation/files.hpp"
#include "foundation/localisation.hpp"
#include "updater/apply.hpp"
#include "updater/package_contents.hpp"

namespace wrenupdate {

namespace {

const std::u16string kLog = u"updater.log";

// Without a warning box installed the text is dropped, so callers log the failure first.
void warn(const std::string& text) {
  if (install_environment().warning_box) install_environment().warning_box(text);
}

// A fresh private copy: whatever was at `target` (a link included) is removed first, never
// written through.
bool copy_private(const std::string& source, const std::string& target, int* error) {
  std::string bytes;
  ::unlink(target.c_str());
  if (!read_file_bytes(source, bytes)) {
    *error = errno != 0 ? errno : EIO;
    return false;
  }
  // O_EXCL makes the open fail if something reappeared at the name after the unlink. Mode 0700
  // gives the owner the execute bit, which the copy needs to be started as the helper.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) {
    *error = errno;
    return false;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // The close comes first in the condition so the descriptor is released even after a short write.
  // A partial copy counts as failure and is unlinked below.
  const bool ok = ::close(fd) == 0 && done == bytes.size();
  if (!ok) {
    *error = errno != 0 ? errno : EIO;
    ::unlink(target.c_str());
  }
  return ok;
}

// `copy` stays empty unless the package was both read and written, and that one test picks the log
// line, the message and the button.
void offer_downloads_copy(const StageResult& staged, const std::string& appdir) {
  const InstallEnvironment& environment = install_environment();
  std::string downloads = environment.downloads;
  if (!environment.use_downloads) {
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    downloads = folder != nullptr ? folder : "";
  }
  std::string copy;
  const std::string name = file_name_from_url(staged.item.enclosure_url);
  std::string bytes;
  // The empty check keeps a missing Downloads folder from turning the target into "/" + name.
  if (!downloads.empty() && read_file_bytes(staged.package_path, bytes) &&
      wren::core::write_file_atomic(downloads + "/" + name, bytes).ok()) {
    copy = downloads + "/" + name;
  }
  log_line(kLog, "app folder not writable: " + appdir +
                     (copy.empty() ? "; could not copy the package to Downloads"
                                   : "; verified package copied to " + copy));
  const std::string content =
      wren::tr_format("The folder %s isn’t writable, so the update can’t replace the app in place.",
                      appdir.c_str()) +
      "\n\n" +
      (copy.empty() ? wren::tr_string(
                          "Move Wrenfolio to a folder you can write to and check for updates again.")
                    : wren::tr_format("The verified update package has been copied to your "
                                      "Downloads folder as %s: unzip it over this copy, or move "
                                      "Wrenfolio to a folder you can write to.",
                                      name.c_str()));
  const bool open = environment.ask &&
                    environment.ask(wren::tr_string("Wrenfolio can’t update itself here."), content,
                                    wren::tr_string(copy.empty() ? "OK" : "Open Downloads Folder"),
                                    wren::tr_string("Later"));
  // With no copy the first button is just "OK", so choosing it must not open a file manager.
  if (open && !copy.empty() && environment.show_in_file_manager) {
    environment.show_in_file_manager(copy);
  }
}

}  // namespace

InstallEnvironment& install_environment() {
  static InstallEnvironment environment;
  return environment;
}

bool install_with_helper(const StageResult& staged) {
  const AppHooks& hooks = state().hooks;
  if (hooks.may_quit && !hooks.may_quit()) {
    log_line(kLog, "install postponed: unsaved document");
    return false;
  }
  std::string appdir = install_environment().appdir;
  if (appdir.empty()) appdir = to_utf8(parent_folder(exe_path()));
  if (!can_write_folder(to_utf16(appdir))) {
    offer_downloads_copy(staged, appdir);
    return false;
  }
  const std::string updates = to_utf8(updates_folder());
  const std::string helper = updates + "/apply";
  int error = 0;
  // An empty updates folder stops here before "/apply" could be written at the root; the log then
  // shows error 0.
  if (updates.empty() || !copy_private(staged.staging_folder + "/wrenfolio", helper, &error)) {
    log_line(kLog, "could not copy the helper: error " + std::to_string(error));
    warn(wren::tr_string("The update helper could not be prepared. The update was not installed."));
    return false;
  }
  const std::string document = hooks.document ? hooks.document() : std::string();
  // The order must match parse_apply_args: staging folder, pid, program folder, then optionally
  // the document. For pid 4242 the fourth element is "4242", and the helper waits for that process
  // to end.
  std::vector<std::string> argv{helper, "--apply-update", staged.staging_folder,
                                std::to_string(::getpid()), appdir};
  if (!document.empty()) argv.push_back(document);
  int child = 0;
  const int started = spawn_detached(argv, updates, &child);
  if (started != 0) {
    log_line(kLog, "could not start the helper: error " + std::to_string(started));
    warn(wren::tr_string("The update helper could not be started. The update was not installed."));
    return false;
  }
  log_line(kLog, "helper started (pid " + std::to_string(child) + "); quitting for the update");
  // Quitting comes last, once the helper is running, so a failed start leaves the application
  // open. The helper's wait is limited, 60000 ms by default.
  if (hooks.quit) hooks.quit();
  return true;
}

}  // namespace wrenupdate
