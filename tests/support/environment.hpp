// Sets environment variables for one test and puts them back afterwards.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wren::testing {

class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  // Null unsets the variable.
  void set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    // The old value is copied before the change, which may invalidate getenv's pointer; nullopt
    // marks a variable that was unset.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnvironment() {
    // Newest first, so a name set twice gets its first value back: unset, then "1", then "2" is
    // undone to "1", then to unset.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first, it->second->c_str(), 1);
      else
        ::unsetenv(it->first);
    }
  }

 private:
  // Keeps the caller's name pointer, not a copy: it must outlive this object, as a literal does.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

}  // namespace wren::testing
