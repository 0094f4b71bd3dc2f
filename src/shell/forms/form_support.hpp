// What every renderer of a form shares on GTK: the guarded calls into form code and their log,
// the warning beep, the system colour dialog and the test for the toolkit's own windows.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

struct _GtkWidget;
struct _GtkWindow;

namespace wrenwinui {

// Writes "[winui-dialog] " + `text` to the program log.
void dialog_log(const std::string& text);

// Runs `step`; when it throws, logs "exception in <label>[: <message>]", beeps and answers
// false. Nothing escapes, so a throwing callback never unwinds through the toolkit.
bool guarded(const char* label, const std::function<void()>& step);

// The warning beep. Tests replace it to count beeps; null restores the bell.
void beep(_GtkWidget* widget);
void set_beep_hook(std::function<void()> hook);

// The label of a form's or a message's text: left-aligned, wrapped at 60 characters; a word
// longer than a line (a long link) breaks between characters, with no hyphen added, instead
// of widening the window past the screen.
_GtkWidget* message_label(const std::string& text);

// Makes a form's message line (an error such as "Invalid Password" among them) the description
// of its window, so that a screen reader says it with the window's title when the window
// appears; a null `message` clears it. Call again after the line's text changes.
void describe_window_by(_GtkWidget* window, _GtkWidget* message);

// Windows of the toolkit's own that a modal form must leave alone: popups, tooltips, menus,
// drop-downs, drag icons and notifications. Never a window the program made to show.
bool is_xaml_helper_window(_GtkWindow* window);

// Where a form of width × height goes on a work area: centred across it, a third of the
// spare height down (at its top when taller).
std::pair<int, int> form_origin(int left, int top, int work_width, int work_height, int width,
                                int height);

// The system colour dialog over `owner`, titled `title`, starting at `rgb` (0xRRGGBB). True
// with the chosen colour in `chosen` when the user confirms.
bool choose_color(_GtkWindow* owner, const std::u16string& title, std::uint32_t rgb,
                  std::uint32_t* chosen);

}  // namespace wrenwinui

namespace wren {

// The colour dialog as the form window asks for it: titled after the row's label.
bool choose_color_win32(_GtkWindow* owner, std::u16string_view label, std::uint32_t rgb,
                        std::uint32_t* chosen);

}  // namespace wren
