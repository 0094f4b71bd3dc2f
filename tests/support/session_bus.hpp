// A session bus of the process's own when it has none, as a desktop session has one: without a
// bus, whatever looks it up forks the bus's autolauncher and waits for it.
#pragma once

#include <stdlib.h>

#include <string>

#include "support/child_process.hpp"

namespace wren::testing {

// Starts `bus` and points the process at it unless a bus is set already; false when it could
// not start.
inline bool ensure_session_bus(ChildProcess& bus) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS")) return true;
  std::string address;
  if (!bus.start({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}) ||
      !bus.read_line(address))
    return false;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  return true;
}

}  // namespace wren::testing
