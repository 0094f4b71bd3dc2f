// A real full file system for a test: a small tmpfs mounted over a folder, filled to its last
// byte, so that the program's writes there fail as they do on a full disk (ENOSPC), renames and
// fsyncs included. Mounting needs root (CI runs as root); the mount goes into a mount namespace
// of the test process's own where the process can still make one (before its first thread),
// else into the current one, and is detached when the object goes. Where no tmpfs can be
// mounted, `FullDisk::make` says why; `FullDisk::kind()` names what a test used, and a test that
// falls back to the file-size limit (support/failing_writes.hpp) says so itself.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

namespace wren::testing {

class FullDisk {
 public:
  // Mounts a tmpfs of `bytes` (rounded up to pages) over `folder`, which is created if missing.
  // The folder's earlier contents are hidden while mounted. Returns null and sets `why` when
  // this process cannot mount one (not root, no mount namespace rights).
  static std::unique_ptr<FullDisk> make(const std::filesystem::path& folder, std::size_t bytes,
                                        std::string* why) {
    if (::geteuid() != 0) {
      if (why) *why = "not root: a tmpfs cannot be mounted";
      return nullptr;
    }
    private_namespace();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      if (why) *why = std::string("mount tmpfs: ") + std::strerror(errno);
      return nullptr;
    }
    return std::unique_ptr<FullDisk>(new FullDisk(folder));
  }

  ~FullDisk() {
    make_room();
    ::umount2(folder_.c_str(), MNT_DETACH);
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

  // Takes every byte left (data and inode room stay for nothing else): the next write of any
  // size fails with ENOSPC. Returns false if the filler could not be written at all.
  bool fill() {
    std::ofstream out(filler(), std::ios::binary | std::ios::app);
    if (!out) return false;
    const std::string block(64 * 1024, 'x');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
    out.clear();
    // The last partial block: byte by byte up to the end.
    while (out.put('x')) out.flush();
    return true;
  }

  // Space comes back, as when the person deletes something.
  void make_room() {
    std::error_code ec;
    std::filesystem::remove(filler(), ec);
  }

  const std::filesystem::path& folder() const { return folder_; }
  static const char* kind() { return "a full tmpfs (ENOSPC)"; }

 private:
  explicit FullDisk(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path filler() const { return folder_ / ".full-disk-filler"; }

  // Once per process: a mount namespace of its own, so that no mount outlives a killed test.
  // unshare refuses once the process has threads; the mount then goes into the current one and
  // the destructor's detach is what removes it.
  static void private_namespace() {
    static const bool done = [] {
      if (::unshare(CLONE_NEWNS) != 0) return false;
      return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }();
    (void)done;
  }

  std::filesystem::path folder_;
};

}  // namespace wren::testing
