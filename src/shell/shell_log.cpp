#include "shell/shell_log.hpp"

#include <new>
#include <stdexcept>

#include "canvas/app_log.hpp"
#include "feedback/crash_reporter.hpp"

namespace wrenshell {

void winui_log(const std::string& text) { wrenwin::app_log("[winui] " + text); }

void note_callback_exception(const char* name, const std::exception& error) {
  // The crash reporter keeps the same text the platform would have carried on.
  const char* what = dynamic_cast<const std::bad_alloc*>(&error) ? "std::bad_alloc" : error.what();
  note_escaped_exception(what);
  winui_log(std::string("exception in ") + name + ": " + what);
}

}  // namespace wrenshell
