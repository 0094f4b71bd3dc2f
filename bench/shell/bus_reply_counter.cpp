// Loaded into the program (LD_PRELOAD) by a benchmark: counts the replies the program sends
// over the accessibility bus, one per question a client asked it, and keeps the running count in
// the file named by WREN_BUS_REPLIES, so a count read at any moment is the questions so far.
// A direct connection between a reader and the program bypasses the bus daemon, so the count
// is taken where every reply starts.
#include <dbus/dbus.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<long> replies{0};

void record(long count) {
  static const char* path = std::getenv("WREN_BUS_REPLIES");
  static const int fd = path ? ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600) : -1;
  if (fd < 0) return;
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%20ld\n", count);
  if (n > 0) (void)::pwrite(fd, text, static_cast<size_t>(n), 0);
}

}  // namespace

extern "C" dbus_bool_t dbus_connection_send(DBusConnection* connection, DBusMessage* message,
                                            dbus_uint32_t* serial) {
  using Send = dbus_bool_t (*)(DBusConnection*, DBusMessage*, dbus_uint32_t*);
  static const Send next = reinterpret_cast<Send>(dlsym(RTLD_NEXT, "dbus_connection_send"));
  const int type = dbus_message_get_type(message);
  if (type == DBUS_MESSAGE_TYPE_METHOD_RETURN || type == DBUS_MESSAGE_TYPE_ERROR)
    record(++replies);
  return next(connection, message, serial);
}
