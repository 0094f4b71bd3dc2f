// A real full file system for a test: a small tmpfs mounted over a folder, filled to its last
// byte, so that the program's writes there fail as they do on a full disk (ENOSPC), renames and
// fsyncs included. Mounting needs root (CI runs as root); the mount goes into a mount namespace
// of the test process's own where the process can still make one (before its first thread),
// else into the current one, and is detached when the object goes. Where no tmpfs can be
// mounted, `FullDisk::make` says why; `FullDisk::kind()` names what a test used, and a test that
// falls back to the file-size limit (support/failing_writes.hpp) says so itself, as
// `FillableDisk` below does for it.
#pragma once

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include "support/failing_writes.hpp"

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

  // Full for good, whatever the program removes: every file on the disk gets a second name in a
  // folder of the test's own, so that a file removed or replaced keeps its space (the program
  // removes files of its own as it ends), and what is left is filled. A write under way as the
  // disk filled may end after it, in a new file or by giving its space back: the rounds go on
  // until one finds every file held and leaves no byte free. False if that never came within
  // `limit`.
  bool hold(std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    std::error_code ec;
    std::filesystem::create_directory(held(), ec);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
      const bool all_held = hold_files();
      if (!fill()) return false;
      if (all_held && free_bytes() == 0) return true;
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  // Bytes the program could still write.
  std::uint64_t free_bytes() const {
    struct statvfs v {};
    if (::statvfs(folder_.c_str(), &v) != 0) return ~std::uint64_t{0};
    return std::uint64_t{v.f_bavail} * v.f_frsize;
  }

  // Space comes back, as when the person deletes something.
  void make_room() {
    std::error_code ec;
    std::filesystem::remove(filler(), ec);
    std::filesystem::remove_all(held(), ec);
  }

  const std::filesystem::path& folder() const { return folder_; }
  static const char* kind() { return "a full tmpfs (ENOSPC)"; }

 private:
  explicit FullDisk(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path filler() const { return folder_ / ".full-disk-filler"; }
  std::filesystem::path held() const { return folder_ / ".full-disk-held"; }

  // Names every file not yet held in the held folder, by its inode; whether none needed it.
  bool hold_files() {
    bool all_held = true;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(folder_, ec), end; !ec && it != end;
         it.increment(ec)) {
      if (it->path() == held()) {
        it.disable_recursion_pending();
        continue;
      }
      struct stat st {};
      if (it->path() == filler() || ::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        continue;
      const std::filesystem::path name = held() / std::to_string(st.st_ino);
      if (::access(name.c_str(), F_OK) == 0) continue;
      all_held = false;
      ::link(it->path().c_str(), name.c_str());  // one gone meanwhile gave its space back
    }
    return all_held;
  }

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

// A folder whose disk a test fills and empties again: a tmpfs over it where this process can
// mount one (the program then meets ENOSPC, as on a real full disk), else every write of the
// process refused by the file-size limit while full (EFBIG). Made before the program first
// writes into the folder (a mount hides what the folder held). Tells on the test's output and
// in its report which of the two the test used.
class FillableDisk {
 public:
  explicit FillableDisk(const std::filesystem::path& folder, std::size_t bytes = 16u << 20) {
    std::string why;
    disk_ = FullDisk::make(folder, bytes, &why);
    std::printf("[ full disk] %s%s\n", kind(), disk_ ? "" : (": " + why).c_str());
    std::fflush(stdout);
    if (::testing::UnitTest::GetInstance()->current_test_info())
      ::testing::Test::RecordProperty("full_disk", kind());
  }

  // What becomes of the space the program itself frees on the full disk: it comes back, as on a
  // disk nothing else writes to, or the test holds it, and the disk stays full.
  enum class Freed { comes_back, held };

  // Full until the object goes, as when the person then deletes something.
  class Full {
   public:
    explicit Full(FillableDisk* disk, Freed freed = Freed::comes_back) : disk_(disk) {
      if (disk_->disk_ && freed == Freed::held) {
        EXPECT_TRUE(disk_->disk_->hold()) << "the tmpfs could not be held full";
      } else if (disk_->disk_) {
        EXPECT_TRUE(disk_->disk_->fill()) << "the tmpfs could not be filled";
      } else {
        limit_ = std::make_unique<FailingWrites>();
      }
    }
    ~Full() {
      if (disk_->disk_) disk_->disk_->make_room();
    }
    Full(const Full&) = delete;
    Full& operator=(const Full&) = delete;

   private:
    FillableDisk* disk_;
    std::unique_ptr<FailingWrites> limit_;
  };

  bool real() const { return disk_ != nullptr; }
  // Whether not a byte is free: the file-size limit never frees one.
  bool full() const { return !disk_ || disk_->free_bytes() == 0; }
  const char* kind() const { return real() ? FullDisk::kind() : "the file-size limit (EFBIG)"; }
  // The program's words for why a write failed there.
  const char* told() const {
    return real() ? "the disk is full" : "the file is larger than the system allows";
  }

 private:
  std::unique_ptr<FullDisk> disk_;
};

}  // namespace wren::testing
