/*
 * Implements the waitable over a non-blocking eventfd that is closed with the object; creation
 * gives null when the descriptor cannot be made.
 */
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "canvas/canvas.hpp"

namespace wrenwin {

std::shared_ptr<Waitable> Waitable::make() {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return nullptr;
  return std::shared_ptr<Waitable>(new Waitable(fd));
}

std::shared_ptr<Waitable> Waitable::make_semaphore(unsigned initial) {
  // In semaphore mode each read takes one unit, where a plain eventfd hands over its whole count
  // and resets to zero.
  int fd = ::eventfd(initial, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
  if (fd < 0) return nullptr;
  return std::shared_ptr<Waitable>(new Waitable(fd));
}

Waitable::~Waitable() { ::close(fd_); }

void Waitable::signal() {
  std::uint64_t one = 1;
  while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

bool Waitable::wait(int timeout_ms) {
  pollfd p{fd_, POLLIN, 0};
  int r;
  while ((r = ::poll(&p, 1, timeout_ms)) < 0 && errno == EINTR) {
  }
  if (r <= 0) return false;
  std::uint64_t count = 0;
  // Another reader may empty the count after the poll; the non-blocking read then fails and the
  // wait answers false.
  return ::read(fd_, &count, sizeof count) == static_cast<ssize_t>(sizeof count);
}

}  // namespace wrenwin
