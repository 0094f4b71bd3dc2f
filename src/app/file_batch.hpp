// Many files handed in at once (a second start given a folder's worth of paths, a drop): when
// the person is asked first, and the slices they are imported in, so that the window keeps
// answering and the notes list shows each slice as it lands. Pure: the glue in open_files.cpp
// stores each slice on the store worker and shows the question and the progress.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace wren {

// A hand-off of more files than this asks first. A person who means to open files picks a
// few, or a folder of some dozens; hundreds come from a selection or a shell pattern that
// reached further than meant, and each becomes a note that is deleted by hand. Below it a
// hand-off opens at once, as it always did.
inline constexpr std::size_t kAskAboveFiles = 100;
// Files one slice stores on the store worker before the list is refreshed: small enough that
// the list grows while the rest are read, big enough that 10,000 files are not 10,000 refreshes.
inline constexpr std::size_t kFilesPerSlice = 25;

// True when handing in `files` files asks "Import N files?" before any is imported.
bool asks_before_importing(std::size_t files);

// The files of one import, taken a slice at a time in the order given. Cancel stops the
// taking: the notes of files already stored stay (each is a whole note, and taking them back
// would delete what the person can see arriving), a slice out on the worker stops at its next
// file, and the files not reached are never read.
class FileBatch {
 public:
  explicit FileBatch(std::vector<std::u16string> files, std::size_t per_slice = kFilesPerSlice);

  // The next files to store, at most `per_slice`; empty once all were taken, while a slice is
  // out, or after Cancel.
  std::span<const std::u16string> take_slice();
  // The slice out came back: `stored` of its files were stored or failed (fewer than taken
  // when Cancel stopped it).
  void slice_back(std::size_t stored);
  void cancel() { cancelled_ = true; }

  bool cancelled() const { return cancelled_; }
  // No slice is out and none will be taken.
  bool finished() const { return !out_ && (cancelled_ || taken_ == files_.size()); }
  std::size_t total() const { return files_.size(); }
  // Files stored or failed so far.
  std::size_t landed() const { return landed_; }

 private:
  std::vector<std::u16string> files_;
  std::size_t per_slice_;
  std::size_t taken_ = 0;
  std::size_t landed_ = 0;
  std::size_t out_ = 0;  // files of the slice on the worker
  bool cancelled_ = false;
};

}  // namespace wren
