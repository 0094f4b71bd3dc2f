// Offers exported files to another application, the mail program or the clipboard. The desktop
// has no share sheet, so the shell shows a dialog of its own for the window: an application
// chooser for the files' common type and the buttons Open, Send by Email and Copy. UI thread
// only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/native_window.hpp"

namespace wren_share {

// True when the dialog is on screen; false for a null window or no paths. Never throws.
// `ended` runs once when the dialog goes: true when the files were handed to a target.
bool share_files_for_window(wren::NativeWindow window, const std::vector<std::u16string>& paths,
                            const std::u16string& title, std::function<void(bool)> ended = {});

enum class Target { open, email, copy };

// The title the dialog shows: the caller's, or "Wrenfolio" when it is empty.
std::string share_title(const std::u16string& title);

// Answers, maybe later, whether a path names a regular file (a link is not one).
using Loader = std::function<void(const std::string& path, GCancellable* cancellable,
                                  std::function<void(bool regular)> done)>;
// Hands the kept files to the chosen target.
using Deliver = std::function<void(Target target, const std::vector<std::string>& files)>;

// One share call: its files in the caller's order, and its one answer.
class ShareRequest {
 public:
  explicit ShareRequest(std::vector<std::string> paths);
  ~ShareRequest();
  ShareRequest(const ShareRequest&) = delete;
  ShareRequest& operator=(const ShareRequest&) = delete;

  // The first call loads the files one after the other, keeps the regular ones, delivers them
  // (nothing when none is left) and then calls `finished`; false, and nothing done, for every
  // later call. After cancel() the chain stops where it is, delivering nothing.
  bool serve(Target target, const Loader& load, const Deliver& deliver,
             std::function<void()> finished);
  void cancel();

  const std::vector<std::string>& paths() const { return paths_; }

 private:
  std::vector<std::string> paths_;
  GCancellable* cancellable_;
  bool served_ = false;
};

// The files' common content type, guessed from their names; "application/octet-stream" when
// they differ.
std::string common_content_type(const std::vector<std::string>& paths);
// The clipboard's forms of the files: "text/uri-list" (CR LF after each URI), the file
// manager's "copy" list, and the paths one per line.
struct ClipboardTexts {
  std::string uri_list;
  std::string copied_files;
  std::string plain;
};
ClipboardTexts clipboard_texts(const std::vector<std::string>& paths);
// The mail program's command: the program, then "--attach" and the path for each file.
std::vector<std::string> email_argv(const std::string& program,
                                    const std::vector<std::string>& paths);

namespace share_testing {
// Replaces the file loads of later share calls (empty: the real ones).
void set_loader(Loader loader);
// The dialog of the last share call while it is open, else null.
GtkWidget* open_dialog();
}  // namespace share_testing

}  // namespace wren_share
