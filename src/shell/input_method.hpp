// The process's one input-method context, attached to the focused editor of the active window:
// composed text (dead keys, code entry, East Asian input methods) reaches the note through the
// text-input service, the context hears when text or caret moved under it, and the caret's place
// is pushed to it. Without a context the editor types through character events alone.
// UI thread only; the state is a process-wide singleton.
//
// Offsets: the editor counts UTF-16 units, the context's preedit cursor and deletions count
// characters, its surrounding cursor counts bytes.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "mainview/main_view.hpp"

namespace wrenshell {

// What the shell asks of a toolkit input-method context; the real one wraps a GtkIMContext.
class ImeContext {
 public:
  virtual ~ImeContext() = default;
  virtual void set_client_window(GdkWindow* window) = 0;
  virtual void focus_in() = 0;
  virtual void focus_out() = 0;
  virtual void reset() = 0;
  virtual void set_cursor_location(const GdkRectangle& area) = 0;
  virtual void set_surrounding(const std::string& utf8, int cursor_byte) = 0;
  virtual bool filter_keypress(GdkEventKey* event) = 0;
};

struct ImeState {
  std::unique_ptr<ImeContext> context;  // null when not available
  bool attempted = false;  // creation was tried (once)
  bool available = false;  // the context exists and its signals are connected
  bool focused = false;    // focus-in was sent and no leave since
  bool composing = false;  // between the start and the end of a preedit
  int window = 0;          // whose editor the context is attached to
  int suppress = 0;        // above 0 while the shell applies the context's own update
  std::uint64_t length = 0;  // text length last seen by the context
  // A printable key was offered to the context: whichever of the context's commit and the
  // character event types it first, the other drops it.
  bool echo_guard = false;
  bool ime_inserted = false;
  bool char_inserted = false;
  std::u16string last_text;
  char16_t pending_high_surrogate = 0;
  GdkWindow* client_window = nullptr;  // as last given to the context
  GdkRectangle cursor_location{};      // as last pushed, in the client window's pixels
  bool cursor_location_set = false;
};

// The record of the caret that screen magnifiers follow: X11 has no system caret, so it is only
// kept (accessibility events carry it to assistive technology).
struct SystemCaret {
  int window = 0;  // 0 when there is none
  double x = 0, y = 0;  // screen pixels
  int height = 0;
};

ImeState& ime_state();
const SystemCaret& system_caret();

// Attaches the context to the focused editor of the active window, or detaches it. The callers
// skip it while the application is shutting down.
void ime_sync();
// Places or removes the caret record at the end of the active editor's selection.
void sync_system_caret();
// Offers a key event (press or release) to the context first; true when the context took it and
// nobody else may see it. Arms the echo guard for a printable press.
bool ime_filter_key(int window, GdkEventKey* event);
// One UTF-16 unit of a character event into the focused editor.
void ime_char(int window, char16_t unit);
// The text observer, registered once at launch.
void ime_on_text_change(std::int32_t window, wren::text::Change change);
void register_ime_observer();
// The window's host is about to lose its drawing surface: the context lets go of it.
void ime_forget_window(int window);

// The requests and updates of a text service, as the context's signals reach them.
void ime_composition_started();
void ime_composition_completed();
// Replaces (start, end) by `text` and proposes the selection (s0, s1); false (Failed) without an
// editor that takes text.
bool ime_text_updating(std::int64_t start, std::int64_t end, const std::u16string& text,
                       std::int64_t s0, std::int64_t s1);
bool ime_selection_updating(std::int64_t start, std::int64_t end);
// The text of (start, end), clamped to the attached editor.
std::u16string ime_text_requested(std::int64_t start, std::int64_t end);
void ime_focus_removed();
// The editor's selection, ordered, each end within [0, 2147483647].
void ime_selection(int window, std::int64_t& start, std::int64_t& end);
// The caret at `offset` in screen pixels, at least 1 wide and high; false while the canvas is
// not on screen.
struct ImeBounds {
  double x = 0, y = 0, width = 0, height = 0;
};
bool ime_bounds(int window, std::int32_t offset, ImeBounds* text);

// The context's signals.
void ime_preedit_changed(const std::string& utf8, int cursor_chars);
void ime_commit(const std::string& utf8);
void ime_retrieve_surrounding();
bool ime_delete_surrounding(int offset_chars, int n_chars);

namespace ime_testing {
// Stands in for the window record: whether the window's canvas host has the focus, and where
// it lies on the screen (false: not realised). Empty functions restore the real ones.
struct Host {
  std::function<bool(int window)> focused;
  std::function<bool(int window, double* x, double* y, double* scale)> screen_origin;
};
void set_host(Host host);
// Forgets everything; `context` becomes the context as if created (null: none could be made).
void reset(std::unique_ptr<ImeContext> context);
}  // namespace ime_testing

}  // namespace wrenshell
