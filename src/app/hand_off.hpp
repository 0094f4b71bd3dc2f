// The single instance's client side: the instance folder and its lock, and a second start
// handing its command line to the running copy. It uses no toolkit, so the program's first
// image runs it before anything else is loaded.
#pragma once

#include <sys/un.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wren {

// The single-instance check, before any toolkit call: true when the command line was handed
// to the running copy and this process should end with 0. Takes the instance lock when no
// copy holds it.
bool hand_off_to_running_instance(int argc, char** argv);
// A hand-off that another copy's lock called for and that did not end in its "yes".
struct UnfinishedHandOff {
  enum class Why {
    // Nothing was taken: no hub, every slot busy, a "no".
    not_taken,
    // The frame went out and no answer came in time: the running copy is busy and may still
    // open what it holds.
    waiting,
    // The command line is over what a frame carries; the running copy was never asked.
    too_long,
  };
  Why why = Why::not_taken;
  std::vector<std::string> arguments;  // files as full paths, requests as given
};
// After hand_off_to_running_instance returned false: set when another copy holds the lock, so
// this process must not start a second window; the person is to be told which way it went.
std::optional<UnfinishedHandOff> unfinished_hand_off();

namespace app_internal {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset(int fd = -1);
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// The folder of the instance lock and the hub's socket, made private to the user; empty (and
// logged) when it cannot be made safe or the socket's path would not fit.
std::string instance_folder();

// Whether this process holds the instance lock, which lets it bind the hub.
bool holds_instance_lock();
void release_instance_lock();
// Keeps the held lock open across exec and names it in the environment, so that the program
// this process becomes holds it without a moment in which another start could take it.
void pass_instance_lock_on();

// The frame a second start sends: tag, payload length, payload (arguments each ended by a
// NUL), token length, token; all lengths as 32-bit numbers in network order.
inline constexpr std::uint32_t kFrameTag = 0x57464E31;  // "WFN1"
inline constexpr std::uint32_t kMaxPayload = 4u << 20;  // twice ARG_MAX
inline constexpr std::uint32_t kMaxToken = 4096;
inline constexpr int kIoTimeoutMs = 5000;
std::uint32_t get_u32(const std::string& in, std::size_t at);
// The pieces of a payload, each ended by a NUL; empty pieces and what follows the last NUL
// are dropped.
std::vector<std::string> split_payload(const std::string& payload);

bool peer_is_user(int fd);
// `path` must fit (instance_folder checks the socket's).
sockaddr_un socket_address(const std::string& path);

}  // namespace app_internal

}  // namespace wren
