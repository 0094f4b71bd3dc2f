/*
 * Hands messages to the shell; a null caption is turned into an empty string first, since building
 * a string from null is undefined.
 */
#include "app/app_window.hpp"

#include "app/shell_ops.hpp"
#include "foundation/localisation.hpp"

namespace wren {

void show_message(int window, const char16_t* caption, const std::u16string& text, bool flag) {
  ShellOps* ops = shell();
  if (!ops) return;
  const std::u16string name = caption ? caption : u"";
  ops->message(window, name == u"Wrenfolio" ? name : std::u16string(wtr(name.c_str())), text,
               flag);
}

}  // namespace wren
