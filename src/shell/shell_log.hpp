// The shell's log line and the guard around every toolkit callback.
#pragma once

#include <exception>
#include <string>
#include <type_traits>
#include <utility>

namespace wrenshell {

// "[winui] " + text, one line of the program log.
void winui_log(const std::string& text);

// Notes a standard exception that reached a toolkit callback for the crash reporter and logs
// "exception in <name>: <what>"; the callback then returns as if it had done nothing.
void note_callback_exception(const char* name, const std::exception& error);

// Runs `fn` so that a standard exception stops at the toolkit's boundary (noted and logged);
// any other type reaches std::terminate. Returns `fn`'s value, or a value-initialised one after
// an exception.
template <class Fn>
auto guarded_callback(const char* name, Fn&& fn) noexcept -> decltype(fn()) {
  try {
    return std::forward<Fn>(fn)();
  } catch (const std::exception& error) {
    note_callback_exception(name, error);
    if constexpr (!std::is_void_v<decltype(fn())>) return decltype(fn())();
  }
}

}  // namespace wrenshell
