#include "mcp/console.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/json.hpp"
#include "foundation/version.hpp"
#include "mcp/bridge_client.hpp"
#include "mcp/mailbox.hpp"
#include "mcp/rpc.hpp"
#include "mcp/tool_catalog.hpp"

namespace wren::mcp {
namespace {

using wrenwin::JsonValue;

constexpr std::size_t kReadBlock = 65536;
constexpr int kScriptTimeoutSeconds = 60;

std::string version_text() { return std::string(kVersionText) + " (" + kBuildNumber + ")"; }

// A departed client must end the server through a failed write, not kill it; started
// applications must not linger as zombies of a console process that never waits.
void prepare_console_process() {
  ::signal(SIGPIPE, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  action.sa_flags = SA_NOCLDWAIT;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGCHLD, &action, nullptr);
}

// A closed 0-2 would be handed to the next file opened, and output meant for the user would
// land in it: occupy each with /dev/null once its state has been looked at.
void plug_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (usable(fd)) continue;
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0 && null_fd != fd) {
      ::dup2(null_fd, fd);
      ::close(null_fd);
    }
  }
}

// Reads into `buffer`, retrying interruptions and waiting out a non-blocking input.
ssize_t read_some(int fd, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    pollfd wait{fd, POLLIN, 0};
    ::poll(&wait, 1, -1);
  }
}

std::string catalogue_warning() {
  return "WARNING: the tool catalog (WrenfolioMCPTools.json) is missing next to the app; no tools will be "
         "exposed.";
}

}  // namespace

bool usable(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd wait{fd, POLLOUT, 0};
      ::poll(&wait, 1, -1);
      continue;
    }
    return false;
  }
  return true;
}

void log_line(int fd, std::string_view message) {
  if (!usable(fd)) return;
  std::string line = "[wrenfolio-mcp] ";
  line.append(message);
  line.push_back('\n');
  write_all(fd, line);
}

std::string_view trim_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
    line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}

void print_line(int out, bool out_usable, int err, std::string_view text) {
  if (!out_usable) {
    log_line(err, text);
    return;
  }
  std::string line(text);
  line.push_back('\n');
  write_all(out, line);
}

bool run_command_line(int argc, char** argv, int& exit_code) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--mcp-stdio") {
      prepare_console_process();
      exit_code = run_stdio_server();
      return true;
    }
    if (arg == "--run-script") {
      prepare_console_process();
      if (i + 1 < argc) {
        exit_code = run_script(argv[i + 1]);
      } else {
        log_line(2, "usage: wrenfolio --run-script <command.json>");
        exit_code = 2;
      }
      return true;
    }
  }
  return false;
}

int run_stdio_server() {
  // Before anything opens a file: a closed 0 or 1 would be the next descriptor handed out.
  if (!usable(0) || !usable(1)) return 2;
  const bool err_usable = usable(2);
  int replies = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (replies < 0) {
    replies = 1;
  } else if (err_usable) {
    ::dup2(2, 1);
  }
  plug_closed_standard_descriptors();
  const int err = err_usable ? 2 : -1;

  const std::vector<ToolSpec>& catalogue = tool_catalog_list();
  if (catalogue.empty()) log_line(err, catalogue_warning());
  log_line(err, "Wrenfolio MCP server (stdio) ready \u2014 " + std::to_string(catalogue.size()) + " tools.");
  const BridgeServer server{catalogue, version_text(), [](const std::string& command, int seconds) {
                              return mcp_bridge_request(command, seconds);
                            }};

  std::string pending;
  std::size_t scanned = 0;  // bytes of `pending` known to hold no line feed
  bool dropping = false;    // inside a line past the cap, whose bytes go up to its line feed
  char block[kReadBlock];
  for (;;) {
    const ssize_t n = read_some(0, block, sizeof block);
    if (n <= 0) break;
    std::string_view got(block, static_cast<std::size_t>(n));
    if (dropping) {
      const std::size_t lf = got.find('\n');
      if (lf == std::string_view::npos) continue;
      got.remove_prefix(lf + 1);
      dropping = false;
    }
    const std::size_t needed = pending.size() + got.size();
    if (needed > kMaxMessageBytes && got.find('\n') == std::string_view::npos) {
      // A line that never ends would take all memory: it is answered as unreadable at once.
      std::string().swap(pending);
      scanned = 0;
      dropping = true;
      if (!write_all(replies, rpc_parse_error() + "\n")) return 0;
      continue;
    }
    // Doubled freely, a line near the cap would take twice the cap.
    if (needed > pending.capacity())
      pending.reserve(std::min(std::max(needed, 2 * pending.capacity()), kMaxMessageBytes + kReadBlock));
    pending.append(got);
    std::size_t start = 0;
    // Only the new bytes are searched: a long line arriving in many blocks stays linear.
    for (std::size_t lf = pending.find('\n', scanned); lf != std::string::npos;
         lf = pending.find('\n', start)) {
      const std::string_view line = trim_line(std::string_view(pending).substr(start, lf - start));
      start = lf + 1;
      if (line.empty()) continue;
      const std::string reply = server.bridge_handle_rpc(line);
      if (!reply.empty() && !write_all(replies, reply + "\n")) return 0;
    }
    pending.erase(0, start);
    scanned = pending.size();
  }
  const std::string_view last = trim_line(pending);
  if (!last.empty()) {
    const std::string reply = server.bridge_handle_rpc(last);
    if (!reply.empty()) write_all(replies, reply + "\n");
  }
  return 0;
}

int run_script(const std::string& path) {
  const bool out_usable = usable(1);
  plug_closed_standard_descriptors();
  const int out = 1;
  const int err = 2;

  // As any argument: links followed, and a pipe such as <(…) read to its end.
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool read = fd >= 0 && read_fd_to_end(fd, text);
  if (fd >= 0) ::close(fd);
  if (!read) {
    print_line(out, out_usable, err, "ERROR: could not read file '" + path + "'.");
    return 1;
  }
  JsonValue command;
  const JsonValue* cmd = nullptr;
  if (JsonValue::parse(text, &command) && command.type == JsonValue::object_type) cmd = command.find("cmd");
  if (cmd == nullptr || cmd->type != JsonValue::string_type || cmd->text.empty()) {
    print_line(out, out_usable, err,
               "ERROR: --run-script takes one native command, a JSON object with a \"cmd\" field (e.g. "
               "{\"cmd\":\"ping\"}).");
    return 1;
  }

  const BridgeOutcome outcome = mcp_bridge_request(text, kScriptTimeoutSeconds);
  JsonValue answer;
  if (outcome.ok) {
    answer = read_app_answer(outcome.text);
    print_line(out, out_usable, err, outcome.text);
  } else {
    answer = read_app_answer("ERROR: " + outcome.text);
    print_line(out, out_usable, err, answer.dump());
  }
  const JsonValue* ok = answer.find("ok");
  return ok != nullptr && ok->type == JsonValue::bool_type && ok->boolean ? 0 : 1;
}

}  // namespace wren::mcp
