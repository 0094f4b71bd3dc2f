// The reference the hand-off is measured against: a bare GApplication on the session bus.
//   gapp_probe primary        stays up; prints "ready", then "end" for every open it receives
//   gapp_probe second FILE    a second start: opens FILE through the primary and ends
// Not part of the product.
#include <gio/gio.h>

#include <cstdio>
#include <cstring>

namespace {
constexpr const char* kId = "com.example.HandOffReference";
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const bool primary = std::strcmp(argv[1], "primary") == 0;
  GApplication* app = g_application_new(kId, G_APPLICATION_HANDLES_OPEN);
  g_signal_connect(app, "startup", G_CALLBACK(+[](GApplication* self, gpointer) {
                     g_application_hold(self);
                     std::puts("ready");
                     std::fflush(stdout);
                   }),
                   nullptr);
  g_signal_connect(app, "activate", G_CALLBACK(+[](GApplication*, gpointer) {}), nullptr);
  g_signal_connect(app, "open", G_CALLBACK(+[](GApplication*, GFile**, gint, gchar*, gpointer) {
                     std::puts("end");
                     std::fflush(stdout);
                   }),
                   nullptr);
  char* run_argv[] = {argv[0], primary || argc < 3 ? nullptr : argv[2], nullptr};
  const int status = g_application_run(app, primary ? 1 : 2, run_argv);
  g_object_unref(app);
  return status;
}
