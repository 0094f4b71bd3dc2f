/*
 * Maps a GDK key event to a key code by trying symbols in a fixed order. `virtual_key` supplies a
 * lookup of the key's unshifted symbols; `virtual_key_of` then tries the event's own symbol as a
 * named key, the looked-up symbols as printable ones, and last the event's symbol in lower case.
 * Both tables answer 0 for a symbol they do not hold, and that 0 moves the search to the next
 * step. The keymap is read anew for each event that gets that far, so nothing here is kept between
 * calls.
 */
#include "shell/base/virtual_key.hpp"

#include <gdk/gdk.h>
#include <gdk/gdkkeysyms.h>

#include "mainview/key_codes.hpp"

namespace wren {
namespace {

// The code of a Latin letter, digit or punctuation symbol; 0 for others.
std::int32_t printable_code(unsigned keyval) {
  // Both cases fold to the capital: `c` is 2 past `a`, so it becomes 'C', the same as the shifted
  // symbol.
  if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) return vk::letter(char('A' + (keyval - GDK_KEY_a)));
  if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) return vk::letter(char('A' + (keyval - GDK_KEY_A)));
  if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) return vk::digit(int(keyval - GDK_KEY_0));
  switch (keyval) {
    case GDK_KEY_semicolon: return vk::semicolon;
    case GDK_KEY_equal: return vk::plus;
    case GDK_KEY_comma: return vk::comma;
    case GDK_KEY_minus: return vk::minus;
    case GDK_KEY_period: return vk::period;
    case GDK_KEY_slash: return vk::slash;
    case GDK_KEY_grave: return vk::grave;
    case GDK_KEY_bracketleft: return vk::left_bracket;
    case GDK_KEY_backslash: return vk::backslash;
    case GDK_KEY_bracketright: return vk::right_bracket;
    case GDK_KEY_apostrophe: return vk::quote;
    default: return 0;
  }
}

std::int32_t named_code(unsigned keyval) {
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F24) return vk::function_key(int(keyval - GDK_KEY_F1) + 1);
  // With NumLock on, KP_4 gives 96 + 4 = 100; with it off the same key sends KP_Left and shares
  // the code of Left below.
  if (keyval >= GDK_KEY_KP_0 && keyval <= GDK_KEY_KP_9) return 96 + std::int32_t(keyval - GDK_KEY_KP_0);
  switch (keyval) {
    case GDK_KEY_BackSpace: return vk::back;
    case GDK_KEY_Tab:
    // Shift+Tab arrives as ISO_Left_Tab, so it must share Tab's code to be recognised as Tab with
    // Shift held.
    case GDK_KEY_ISO_Left_Tab: return vk::tab;
    case GDK_KEY_Clear:
    case GDK_KEY_KP_Begin: return vk::clear;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter: return vk::enter;
    case GDK_KEY_Pause: return vk::pause;
    case GDK_KEY_Caps_Lock: return vk::caps_lock;
    case GDK_KEY_Escape: return vk::escape;
    case GDK_KEY_space:
    case GDK_KEY_KP_Space: return vk::space;
    case GDK_KEY_Page_Up:
    case GDK_KEY_KP_Page_Up: return vk::page_up;
    case GDK_KEY_Page_Down:
    case GDK_KEY_KP_Page_Down: return vk::page_down;
    case GDK_KEY_End:
    case GDK_KEY_KP_End: return vk::end;
    case GDK_KEY_Home:
    case GDK_KEY_KP_Home: return vk::home;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left: return vk::left;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up: return vk::up;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right: return vk::right;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down: return vk::down;
    case GDK_KEY_Print: return vk::print_screen;
    case GDK_KEY_Insert:
    case GDK_KEY_KP_Insert: return vk::insert;
    case GDK_KEY_Delete:
    case GDK_KEY_KP_Delete: return vk::del;
    case GDK_KEY_Menu: return vk::apps;
    case GDK_KEY_KP_Multiply: return 106;
    case GDK_KEY_KP_Add: return vk::add;
    case GDK_KEY_KP_Separator: return 108;
    case GDK_KEY_KP_Subtract: return vk::subtract;
    case GDK_KEY_KP_Decimal: return 110;
    case GDK_KEY_KP_Divide: return 111;
    // The modifier keys, which the shortcut recorder skips.
    case GDK_KEY_Shift_L:
    case GDK_KEY_Shift_R: return 16;
    case GDK_KEY_Control_L:
    case GDK_KEY_Control_R: return 17;
    case GDK_KEY_Alt_L:
    case GDK_KEY_Alt_R:
    case GDK_KEY_ISO_Level3_Shift: return 18;
    case GDK_KEY_Super_L: return 91;
    case GDK_KEY_Super_R: return 92;
    case GDK_KEY_Num_Lock: return vk::num_lock;
    case GDK_KEY_Scroll_Lock: return vk::scroll_lock;
    default: return 0;
  }
}

}  // namespace

namespace shell_internal {

std::int32_t virtual_key_of(unsigned keyval, unsigned hardware_keycode, const KeyLevels& levels) {
  // Keypad keys are read from the symbol NumLock made of them, never from their place.
  if (const std::int32_t named = named_code(keyval)) return named;
  if (levels) {
    // The first symbol with a printable code wins. On a key whose first layout gives a Cyrillic
    // letter and whose second gives `c`, the first yields 0 and the second decides.
    for (unsigned symbol : levels(hardware_keycode)) {
      if (const std::int32_t code = printable_code(symbol)) return code;
    }
  }
  // Reached when there is no lookup or none of its symbols has a code, so here the active layout
  // and Shift do count.
  return printable_code(gdk_keyval_to_lower(keyval));
}

}  // namespace shell_internal

std::int32_t virtual_key(const GdkEventKey* event) {
  if (!event) return 0;
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(event->window));
  auto levels = [keymap](unsigned keycode) {
    std::vector<unsigned> symbols;
    GdkKeymapKey* keys = nullptr;
    guint* keyvals = nullptr;
    gint count = 0;
    if (keymap && gdk_keymap_get_entries_for_keycode(keymap, keycode, &keys, &keyvals, &count)) {
      for (gint i = 0; i < count; ++i) {
        // Level 0 is the symbol without Shift. The call returns entries of all levels and groups,
        // and keeping the others would let a shifted symbol decide the code.
        if (keys[i].level == 0) symbols.push_back(keyvals[i]);
      }
      // Both arrays are allocated by GDK only when the call succeeds, and the caller has to free
      // them.
      g_free(keys);
      g_free(keyvals);
    }
    return symbols;
  };
  return shell_internal::virtual_key_of(event->keyval, event->hardware_keycode, levels);
}

}  // namespace wren
