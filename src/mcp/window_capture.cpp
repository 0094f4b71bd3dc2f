/*
 * Works out the size of a window picture and puts its bytes on disk. The functions share no state;
 * only the path check and the write touch the file system. Input that cannot be honoured ends in
 * refuse, and the code after such a call counts on it not returning. The pixel test and the write
 * answer with a bool instead.
 */
#include "mcp/window_capture.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "foundation/text.hpp"
#include "mcp/args.hpp"

namespace wren::mcp::cmd::capture {

std::string size_text(double width, double height) {
  return std::to_string(std::lround(width)) + " \u00d7 " + std::to_string(std::lround(height));
}

Plan plan(const WindowState& state, std::optional<std::int64_t> width,
          std::optional<std::int64_t> height, bool window_method) {
  if (window_method && !state.visible)
    refuse(
        "render_window: method \"window\" needs the window on screen (the main window is not "
        "shown).");
  if (window_method && state.minimized)
    refuse(
        "render_window: method \"window\" needs the window on screen (the main window is "
        "minimized).");
  Plan result;
  // With no size asked for, the full screen, maximized and minimum checks are skipped, so a
  // maximized window can still be pictured as it is.
  if (!width && !height) return result;
  result.width = width ? static_cast<double>(*width) : state.content_width;
  result.height = height ? static_cast<double>(*height) : state.content_height;
  if (state.full_screen)
    refuse(
        "render_window: the main window is in full screen; leave full screen to give it a "
        "size, or leave out width and height.");
  if (state.maximized)
    refuse(
        "render_window: the main window is maximized; restore it to give it a size, or leave "
        "out width and height.");
  // The frame is taken to stay the same through a resize. Content 1000 × 700 in an outer 1016 ×
  // 740 gives a frame of 16 × 40, so width 1200 alone leads to an outer 1216 × 740.
  const double frame_width = state.outer_width - state.content_width;
  const double frame_height = state.outer_height - state.content_height;
  result.outer_width = frame_width + *result.width;
  result.outer_height = frame_height + *result.height;
  // Half a DIP of slack absorbs rounding. With a minimum of 998 and a frame of 16, width 981 makes
  // 997 and is refused; the message gives the limit as content size, 998 - 16 = 982.
  if (state.min_width - 0.5 > result.outer_width || state.min_height - 0.5 > result.outer_height)
    refuse("render_window: the main window cannot be smaller than " +
           std::to_string(static_cast<std::int64_t>(std::ceil(state.min_width - frame_width))) +
           " \u00d7 " +
           std::to_string(static_cast<std::int64_t>(std::ceil(state.min_height - frame_height))) +
           " DIPs.");
  // A difference of up to a quarter DIP counts as the same size: 1000 asked for a content 1000.2
  // wide moves nothing.
  result.resize = std::abs(*result.width - state.content_width) > 0.25 ||
                  std::abs(*result.height - state.content_height) > 0.25;
  return result;
}

std::pair<int, int> pixel_size(double width, double height, double scale) {
  constexpr long kMaxSide = 8192;
  // Limits apply after rounding and before narrowing to int: 8192.4 becomes 8192 and passes, 0.4
  // becomes 0 and is refused.
  const long pixel_width = std::lround(scale * width);
  const long pixel_height = std::lround(scale * height);
  if (pixel_width < 1 || pixel_height < 1 || pixel_width > kMaxSide || pixel_height > kMaxSide)
    refuse("render_window: " +
           size_text(static_cast<double>(pixel_width), static_cast<double>(pixel_height)) +
           " pixels; each side must be 1\u2026" + std::to_string(kMaxSide) +
           " (lower the scale or the size).");
  return {static_cast<int>(pixel_width), static_cast<int>(pixel_height)};
}

std::string png_path(const std::string& text) {
  std::u16string wide = to_utf16(text);
  std::size_t begin = 0, end = wide.size();
  while (begin < end && core::is_unicode_space(wide[begin])) ++begin;
  while (end > begin && core::is_unicode_space(wide[end - 1])) --end;
  const std::string trimmed = to_utf8(wide.substr(begin, end - begin));
  if (trimmed.empty() || trimmed.front() != '/')
    refuse(
        "render_window: \"path\" must be an absolute path (/\u2026; $VARIABLES and ~ are not "
        "expanded).");
  // Normalised first, so the checks below see the final name: "/a/../b/x.PNG" becomes "/b/x.PNG",
  // whose ending matches in either case.
  const std::string full = std::filesystem::path(trimmed).lexically_normal().string();
  const std::size_t dot = full.rfind('.');
  if (dot == std::string::npos || core::ascii_lower(full.substr(dot + 1)) != "png")
    refuse("render_window: \"path\" must end in .png.");
  const std::size_t slash = full.rfind('/');
  // For "/x.png" the last slash is at 0, where the plain cut would leave an empty folder name.
  const std::string folder = slash == 0 ? std::string("/") : full.substr(0, slash);
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    refuse("render_window: the folder \u201c" + folder + "\u201d does not exist.");
  return full;
}

bool is_flat(const std::uint8_t* pixels, int width, int height, std::size_t row_bytes, int left,
             int top, int right, int bottom) {
  left = std::clamp(left, 0, width);
  right = std::clamp(right, 0, width);
  top = std::clamp(top, 0, height);
  bottom = std::clamp(bottom, 0, height);
  if (pixels == nullptr || left >= right || top >= bottom) return false;
  const std::uint8_t* ref = pixels + static_cast<std::size_t>(top) * row_bytes + left * 4;
  for (int y = top; y < bottom; ++y) {
    const std::uint8_t* row = pixels + static_cast<std::size_t>(y) * row_bytes;
    for (int x = left; x < right; ++x) {
      const std::uint8_t* p = row + static_cast<std::size_t>(x) * 4;
      // Each pixel is compared with the one reference, not its neighbour, so a slow gradient fails
      // once it drifts too far: against 200, 203 passes and 204 does not. The fourth byte is
      // ignored.
      for (int c = 0; c < 3; ++c)
        if (std::abs(static_cast<int>(p[c]) - static_cast<int>(ref[c])) > 3) return false;
    }
  }
  return true;
}

bool write_png_file(const std::string& path, const std::string& bytes) {
  const std::string temporary = path + ".tmp";
  // Whatever sits at the temporary name (a planted link included) goes; O_EXCL|O_NOFOLLOW then
  // refuses anything that appears there again before the open.
  ::unlink(temporary.c_str());
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = true;
  std::size_t done = 0;
  // write may take only part of the bytes, so the loop resumes at done; a result of zero counts as
  // failure, or the loop might never end.
  while (ok && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts before the rename
  // replaces the old file.
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

}  // namespace wren::mcp::cmd::capture
