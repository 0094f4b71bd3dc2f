// A shared library loaded when it is first needed rather than linked: a linked one, and every
// library it needs in turn, loads with each start of the program. Kept until the process ends.
#pragma once

#include <dlfcn.h>

#include <type_traits>

namespace wren {

class LoadedLibrary {
 public:
  explicit LoadedLibrary(const char* soname) : handle_(::dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {}
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  explicit operator bool() const { return handle_ != nullptr; }

  // Points `call` at the library's function `name`; false (and null) when it is missing.
  template <class Call>
  bool find(Call& call, const char* name) const {
    static_assert(std::is_pointer_v<Call>);
    call = handle_ ? reinterpret_cast<Call>(::dlsym(handle_, name)) : nullptr;
    return call != nullptr;
  }

 private:
  void* handle_;
};

}  // namespace wren
