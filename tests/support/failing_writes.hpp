// Every write of this process into a file fails, as it does once the file system is full, until
// the object goes: the limit on the file size drops to zero and the kernel refuses each write
// itself (EFBIG), with the signal that would end the process ignored. Needs no privileges.
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace wren::testing {

class FailingWrites {
 public:
  FailingWrites() {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit none = before_;
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_FSIZE, &none);
  }
  ~FailingWrites() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FailingWrites(const FailingWrites&) = delete;
  FailingWrites& operator=(const FailingWrites&) = delete;

 private:
  rlimit before_{};
  void (*old_handler_)(int) = nullptr;
};

}  // namespace wren::testing
