// A module of another build that runs code the moment it is opened: it leaves a mark in the
// file that WREN_PLANTED_MARK names. The engine's loader must refuse it unopened.
#include <cstdio>
#include <cstdlib>

__attribute__((constructor)) static void leave_mark() {
  if (const char* path = std::getenv("WREN_PLANTED_MARK")) {
    if (std::FILE* f = std::fopen(path, "w")) std::fclose(f);
  }
}

extern "C" __attribute__((visibility("default"))) const void* wren_webkit_module(const void*) {
  return nullptr;
}
