// The input-method context of the process. Contents:
//   - the window seam (focus and screen place of a canvas host, replaceable by tests)
//   - creation and wiring of the GtkIMContext
//   - focus: attaching to and leaving an editor
//   - requests and updates from the context, and its signals
//   - typed characters and the echo guard
//   - the text observer and the caret record
#include "shell/input_method.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

#include "app/core_hooks.hpp"
#include "foundation/text.hpp"
#include "shell/canvas_host.hpp"
#include "shell/shell_log.hpp"
#include "shell/window_registry.hpp"
#include "shell/window_render.hpp"

namespace wrenshell {
using namespace wren;
namespace {

// Lengths and offsets are handled here as 64-bit values, while the calls that set a selection or
// update a composition take offsets made 32-bit by to_offset; longer documents are treated as
// ending at this limit.
constexpr std::int64_t kMaxOffset = INT32_MAX;
// Counted in UTF-16 units on each side of the caret, so the context is handed at most 2048 units
// however long the document is.
constexpr std::int64_t kSurroundingUnits = 1024;

bool is_high(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// A negative value becomes 0, so the marker -1 (no caret, no range) has to be tested before the
// conversion, or it would turn into the start of the text.
std::int32_t to_offset(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, 0, kMaxOffset));
}

// ---- The window seam ----

ime_testing::Host& test_host() {
  // While a function in it is unset, the seam functions below fall through to the real window.
  static ime_testing::Host host;
  return host;
}

// Null also for a window that is closing or has no canvas host, so a caller with a non-null result
// may use canvas_host without testing it again.
XamlWindow* live_record(int id) {
  XamlWindow* window = find_window(id);
  return window && !window->closing && window->canvas_host ? window : nullptr;
}

// With a test focus function installed this answers true for every id, 0 included; callers
// therefore test the id against 0 first.
bool has_record(int id) { return test_host().focused ? true : live_record(id) != nullptr; }

bool canvas_has_focus(int id) {
  if (test_host().focused) return test_host().focused(id);
  XamlWindow* window = live_record(id);
  // This tells only that the canvas is the focus widget within its own toplevel, not that the
  // toplevel is the active one; callers pair it with active_window().
  return window && gtk_widget_is_focus(window->canvas_host);
}

bool host_screen_origin(int id, double* x, double* y, double* scale) {
  if (test_host().screen_origin) return test_host().screen_origin(id, x, y, scale);
  return canvas_screen_origin(id, x, y, scale);
}

// The host's drawing surface and its top-left corner in it; false while not realised.
bool host_surface(int id, GdkWindow** surface, int* dx, int* dy) {
  *surface = nullptr;
  *dx = *dy = 0;
  // Under test there is no real surface: the result says whether the test supplies an origin, and
  // the surface stays null with a zero offset.
  if (test_host().screen_origin) {
    double x = 0, y = 0, scale = 1;
    return test_host().screen_origin(id, &x, &y, &scale);
  }
  XamlWindow* window = live_record(id);
  if (!window || !gtk_widget_get_realized(window->canvas_host)) return false;
  *surface = gtk_widget_get_window(window->canvas_host);
  // A widget without a window of its own draws on its parent's, which is what
  // gtk_widget_get_window then returns; the allocation gives the widget's place in that window.
  // With its own window the offset stays zero.
  if (!gtk_widget_get_has_window(window->canvas_host)) {
    GtkAllocation a;
    gtk_widget_get_allocation(window->canvas_host, &a);
    *dx = a.x;
    *dy = a.y;
  }
  return *surface != nullptr;
}

SystemCaret& caret_record() {
  static SystemCaret caret;
  return caret;
}

// What the caret record was last placed from: a key is followed by several calls that find the
// caret where it was.
struct CaretSource {
  // The defaults mean that nothing is placed. A source filled by caret_source_at has a scale above
  // zero, so it cannot equal this empty one.
  int window = 0;
  double x = 0, y = 0, width = 0, height = 0;  // in the view
  double origin_x = 0, origin_y = 0, scale = 0;
  bool operator==(const CaretSource&) const = default;
};

CaretSource& caret_source() {
  static CaretSource source;
  return source;
}

// ---- The toolkit's context ----

class GtkContext final : public ImeContext {
 public:
  // Takes over the caller's reference without adding one; the destructor gives it back, so the
  // caller must not unref the context itself.
  explicit GtkContext(GtkIMContext* context) : context_(context) {}
  ~GtkContext() override { g_object_unref(context_); }
  GtkContext(const GtkContext&) = delete;
  GtkContext& operator=(const GtkContext&) = delete;

  void set_client_window(GdkWindow* window) override {
    gtk_im_context_set_client_window(context_, window);
  }
  void focus_in() override { gtk_im_context_focus_in(context_); }
  void focus_out() override { gtk_im_context_focus_out(context_); }
  void reset() override { gtk_im_context_reset(context_); }
  void set_cursor_location(const GdkRectangle& area) override {
    gtk_im_context_set_cursor_location(context_, &area);
  }
  // The cursor is a byte index into the UTF-8 text, not a count of characters or UTF-16 units.
  void set_surrounding(const std::string& utf8, int cursor_byte) override {
    gtk_im_context_set_surrounding(context_, utf8.c_str(), static_cast<gint>(utf8.size()),
                                   cursor_byte);
  }
  bool filter_keypress(GdkEventKey* event) override {
    return gtk_im_context_filter_keypress(context_, event) != FALSE;
  }

 private:
  GtkIMContext* context_;
};

// Raises `suppress` for the shell's application of the context's own update.
struct Suppressed {
  // A count rather than a flag, so nested scopes work: ime_on_text_change stays quiet until the
  // last one ends. Without it the observer could answer the context's own update by resetting the
  // context.
  Suppressed() { ++ime_state().suppress; }
  ~Suppressed() { --ime_state().suppress; }
  Suppressed(const Suppressed&) = delete;
  Suppressed& operator=(const Suppressed&) = delete;
};

std::int64_t capped_length(int window) {
  return std::min<std::int64_t>(text_input_length(window), kMaxOffset);
}

// A range from the context, within [0, len] and ordered.
void clamp_range(int window, std::int64_t start, std::int64_t end, std::int64_t* lo,
                 std::int64_t* hi) {
  const std::int64_t len = capped_length(window);
  // A negative end means the end of the text, while a negative start means 0. With a length of 10,
  // (4, -1) becomes 4 to 10, (7, 3) becomes 3 to 7, and (12, 15) becomes the empty range at 10.
  start = std::clamp<std::int64_t>(start, 0, len);
  end = end < 0 ? len : std::min(end, len);
  *lo = std::min(start, end);
  *hi = std::max(start, end);
}

void render_attached() { queue_render(find_window(ime_state().window)); }

// The caret rectangle at the selection's end, in the host surface's pixels (the toolkit's
// logical pixels are the view's DIPs).
void push_cursor_location() {
  ImeState& s = ime_state();
  if (!s.context || !s.available || !s.focused) return;
  std::int64_t start = -1, end = -1;
  text_input_selection(s.window, start, end);
  // An end of -1 means there is no selection to place the caret by, and to_offset would turn it
  // into offset 0.
  if (end < 0) return;
  double x = 0, y = 0, width = 0, height = 0;
  if (!text_input_caret_rect(s.window, to_offset(end), x, y, width, height)) return;
  GdkWindow* surface = nullptr;
  int dx = 0, dy = 0;
  if (!host_surface(s.window, &surface, &dx, &dy)) return;
  GdkRectangle area;
  area.x = static_cast<int>(std::floor(x)) + dx;
  // The corner is rounded down and the size up, with at least one pixel each way: a caret at x
  // 10.4 with an offset of 5 gives 15, and a width of 0 gives 1.
  area.y = static_cast<int>(std::floor(y)) + dy;
  area.width = std::max(1, static_cast<int>(std::ceil(width)));
  area.height = std::max(1, static_cast<int>(std::ceil(height)));
  // Some methods ask the server where the window is for each location: only a move is told.
  if (s.cursor_location_set && area.x == s.cursor_location.x && area.y == s.cursor_location.y &&
      area.width == s.cursor_location.width && area.height == s.cursor_location.height) {
    return;
  }
  s.context->set_cursor_location(area);
  s.cursor_location = area;
  s.cursor_location_set = true;
}

// ---- Signals ----

gboolean on_retrieve_surrounding(GtkIMContext*, gpointer) {
  guarded_callback("the input method's text request", [] { ime_retrieve_surrounding(); });
  return TRUE;
}

// Both numbers count characters, not bytes or UTF-16 units, and the offset is relative to the
// cursor, negative for text before it.
gboolean on_delete_surrounding(GtkIMContext*, gint offset, gint n_chars, gpointer) {
  return guarded_callback("the input method's deletion", [&]() -> gboolean {
    return ime_delete_surrounding(offset, n_chars) ? TRUE : FALSE;
  });
}

void on_commit(GtkIMContext*, gchar* text, gpointer) {
  guarded_callback("the input method's text", [&] { ime_commit(text ? text : ""); });
}

void on_preedit_start(GtkIMContext*, gpointer) {
  guarded_callback("the composition's start", [] { ime_composition_started(); });
}

void on_preedit_changed(GtkIMContext* context, gpointer) {
  guarded_callback("the composition's change", [&] {
    gchar* text = nullptr;
    gint cursor = 0;
    // The signal carries no text, so it is fetched here. The string belongs to the caller; it is
    // copied and freed before the update runs, so an exception from the update cannot leak it. The
    // cursor is counted in characters.
    gtk_im_context_get_preedit_string(context, &text, nullptr, &cursor);
    const std::string utf8 = text ? text : "";
    g_free(text);
    ime_preedit_changed(utf8, cursor);
  });
}

void on_preedit_end(GtkIMContext*, gpointer) {
  guarded_callback("the composition's end", [] { ime_composition_completed(); });
}

// The handlers get no user data: they find the attached editor through ime_state(), which is why
// only one context can be served.
void ime_wire(GtkIMContext* context) {
  g_object_set(context, "input-purpose", GTK_INPUT_PURPOSE_FREE_FORM, nullptr);
  g_signal_connect(context, "retrieve-surrounding", G_CALLBACK(on_retrieve_surrounding), nullptr);
  g_signal_connect(context, "delete-surrounding", G_CALLBACK(on_delete_surrounding), nullptr);
  g_signal_connect(context, "commit", G_CALLBACK(on_commit), nullptr);
  g_signal_connect(context, "preedit-start", G_CALLBACK(on_preedit_start), nullptr);
  g_signal_connect(context, "preedit-changed", G_CALLBACK(on_preedit_changed), nullptr);
  g_signal_connect(context, "preedit-end", G_CALLBACK(on_preedit_end), nullptr);
}

void ime_create() {
  ImeState& s = ime_state();
  // Set before the attempt, so a failure is final: ime_sync then finds nothing available and
  // returns instead of scheduling another try.
  s.attempted = true;
  GtkIMContext* context = gtk_im_multicontext_new();
  if (!context) {
    winui_log("GtkIMContext not available: the editor types through key events");
    return;
  }
  s.context = std::make_unique<GtkContext>(context);
  ime_wire(context);
  s.available = true;
}

// Non-zero while the idle source is waiting, which keeps repeated calls of ime_sync from queuing a
// second one.
guint creation_idle = 0;

gboolean on_create(gpointer) {
  creation_idle = 0;
  guarded_callback("the input method's creation", [] {
    // The state is tested again because it may have changed between the scheduling and this turn
    // of the loop.
    if (shutting_down() || ime_state().attempted) return;
    ime_create();
    // The ime_sync that scheduled this returned without attaching, so the attachment is made now,
    // to whichever editor has the focus by this time.
    ime_sync();
    sync_system_caret();
  });
  return G_SOURCE_REMOVE;
}

// ---- Focus ----

void leave() {
  ImeState& s = ime_state();
  // Kept aside so that the composition ended below is that of the editor being left, even if a
  // handler changes the attached window in between.
  const int previous = s.window;
  s.context->focus_out();
  // Cleared first: what the reset says about the composition is no longer the editor's.
  s.focused = false;
  // A reset can make the context emit commit or preedit signals. Their handlers return early while
  // `focused` is false, so nothing is typed into the editor being left.
  s.context->reset();
  s.composing = false;
  s.echo_guard = false;
  if (text_input_composing(previous)) text_input_end_composition(previous);
}

// The window id travels inside the data pointer itself, so there is nothing to free with the
// handler.
void on_host_unrealize(GtkWidget*, gpointer data) {
  guarded_callback("the canvas's surface", [&] { ime_forget_window(GPOINTER_TO_INT(data)); });
}

void enter(int target) {
  ImeState& s = ime_state();
  s.window = target;
  s.length = static_cast<std::uint64_t>(text_input_length(target));
  GdkWindow* surface = nullptr;
  int dx = 0, dy = 0;
  // The result is not needed: on failure the surface is null, and the context is then given null
  // in place of a surface it held before.
  host_surface(target, &surface, &dx, &dy);
  if (surface != s.client_window) {
    s.context->set_client_window(surface);
    s.client_window = surface;
    // The mark on the widget keeps the handler to one per host; without it each return to the
    // window with a new surface would connect another. It outlasts an unrealize, as the handler
    // does.
    if (XamlWindow* window = live_record(target);
        window && surface && !g_object_get_data(G_OBJECT(window->canvas_host), "wren-ime")) {
      g_object_set_data(G_OBJECT(window->canvas_host), "wren-ime", GINT_TO_POINTER(1));
      g_signal_connect(window->canvas_host, "unrealize", G_CALLBACK(on_host_unrealize),
                       GINT_TO_POINTER(target));
    }
  }
  s.context->focus_in();
  // Has to precede push_cursor_location, which does nothing while `focused` is false.
  s.focused = true;
  s.cursor_location_set = false;  // a method that just took the focus hears it again
  push_cursor_location();
}

bool attached(int window) {
  const ImeState& s = ime_state();
  return s.available && s.context && s.focused && s.window == window;
}

// The code points from `from` counted `chars` forward (or backward when negative), as a UTF-16
// offset; stops at either end of `text`, which begins at offset `base`.
std::int64_t step_chars(const std::u16string& text, std::int64_t base, std::int64_t from,
                        int chars) {
  std::int64_t i = from - base;
  const auto n = static_cast<std::int64_t>(text.size());
  // A surrogate pair counts as one character and a lone half as one too. In four units holding a
  // letter, a pair and a letter, with base 100, one step forward from 101 gives 103, and one step
  // back from 103 gives 101.
  for (; chars > 0 && i < n; --chars) i += (is_high(text[i]) && i + 1 < n && is_low(text[i + 1])) ? 2 : 1;
  for (; chars < 0 && i > 0; ++chars) i -= (is_low(text[i - 1]) && i >= 2 && is_high(text[i - 2])) ? 2 : 1;
  return base + i;
}

}  // namespace

// Because the object is never deleted, the context it owns is not unreferenced by static
// destructors at exit.
ImeState& ime_state() {
  static ImeState* state = new ImeState();  // lives until the process ends
  return *state;
}

const SystemCaret& system_caret() { return caret_record(); }

// Brings the attachment in line with the active window and its focus. It may be called at any
// time: when nothing has changed it neither leaves nor enters.
void ime_sync() {
  ImeState& s = ime_state();
  const int id = active_window();
  const bool active = id != 0 && has_record(id) && text_input_active(id);
  if (!s.attempted) {
    if (!active) return;
    // Once the frames waiting now are drawn: making the context loads the toolkit's input
    // method and its compose tables, which the first frame of a window need not wait for.
    if (!creation_idle) creation_idle = g_idle_add_full(G_PRIORITY_LOW, on_create, nullptr, nullptr);
    return;
  }
  if (!s.available || !s.context) return;
  // 0 stands for no editor. An active text input is not enough; the canvas must also hold the
  // focus within its window.
  const int target = active && canvas_has_focus(id) ? id : 0;
  // leave() clears `focused`, which lets the next line attach. Going from window 3 to window 5
  // runs both; going from 3 to no editor runs only this one.
  if (s.focused && target != s.window) leave();
  if (target != 0 && !s.focused) enter(target);
}

// leave() keeps the window id and the client surface, so a window left earlier but still the last
// one attached is handled here as well. Otherwise the context would go on holding a surface that
// is being taken down.
void ime_forget_window(int window) {
  ImeState& s = ime_state();
  if (!s.context || s.window != window) return;
  if (s.focused) leave();
  if (s.client_window) {
    s.context->set_client_window(nullptr);
    s.client_window = nullptr;
  }
}

// ---- Requests and updates ----

void ime_selection(int window, std::int64_t& start, std::int64_t& end) {
  std::int64_t s = -1, e = -1;
  text_input_selection(window, s, e);
  // A missing selection reads as an empty one at 0, and an end that is missing or before the start
  // collapses onto the start: (-1, -1) gives 0 and 0, (5, -1) and (5, 2) both give 5 and 5.
  start = s == -1 ? 0 : s;
  end = (e == -1 || e < start) ? start : e;
  start = std::min(start, kMaxOffset);
  end = std::min(end, kMaxOffset);
}

std::u16string ime_text_requested(std::int64_t start, std::int64_t end) {
  const int window = ime_state().window;
  std::int64_t lo = 0, hi = 0;
  clamp_range(window, start, end, &lo, &hi);
  return text_input_text(window, static_cast<std::uint64_t>(lo), static_cast<std::uint64_t>(hi));
}

void ime_composition_started() {
  ImeState& s = ime_state();
  if (!s.focused) return;
  s.composing = true;
  render_attached();
}

void ime_composition_completed() {
  ImeState& s = ime_state();
  if (!s.focused) return;
  s.composing = false;
  if (text_input_composing(s.window)) {
    // `composing` is already false here, so the observer's own test for a composition would not
    // hold it back from resetting the context over this ending.
    Suppressed quiet;
    text_input_end_composition(s.window);
  }
  s.length = static_cast<std::uint64_t>(text_input_length(s.window));
  render_attached();
}

// Only lowers the flags; unlike leave() it neither calls the context nor ends the editor's
// composition.
void ime_focus_removed() {
  ImeState& s = ime_state();
  s.focused = false;
  s.composing = false;
}

bool ime_selection_updating(std::int64_t start, std::int64_t end) {
  const int window = ime_state().window;
  if (!text_input_active(window)) return false;
  std::int64_t lo = 0, hi = 0;
  clamp_range(window, start, end, &lo, &hi);
  {
    Suppressed quiet;
    text_input_select(window, to_offset(lo), to_offset(hi));
  }
  render_attached();
  return true;
}

namespace {

// `final` text ends an open composition, as the context's commit does.
bool text_update(std::int64_t start, std::int64_t end, const std::u16string& text,
                 std::int64_t s0, std::int64_t s1, bool final) {
  ImeState& s = ime_state();
  const int window = s.window;
  if (!text_input_active(window)) return false;
  {
    Suppressed quiet;
    // (−1, −1) stands for the editor's composition, or else its selection.
    const bool current = start < 0 && end < 0;
    std::int64_t lo = -1, hi = -1;
    if (!current) clamp_range(window, start, end, &lo, &hi);
    // An open composition is replaced in place and stays open. Final text, or an update with no
    // composition open, goes to the editor as a commit instead.
    if (s.composing && !final) {
      if (current) {
        text_input_composition_range(window, lo, hi);
        if (lo < 0 || hi < 0) text_input_selection(window, lo, hi);
      }
      std::int64_t rs = lo, re = hi;
      std::u16string t2 = text;
      std::int64_t c0 = -1, c1 = -1;
      text_input_composition_range(window, c0, c1);
      // The editor's update replaces the composition as a whole, so a change to part of it is
      // widened with the text on either side. With "abcd" composed at 10 to 14 and "X" sent for 11
      // to 12, the range becomes 10 to 14 and the text "aXcd".
      if (c0 != -1 && c1 != -1) {
        rs = std::min(lo, c0);
        re = std::max(hi, c1);
        t2 = text_input_text(window, static_cast<std::uint64_t>(rs), static_cast<std::uint64_t>(lo)) +
             text +
             text_input_text(window, static_cast<std::uint64_t>(hi), static_cast<std::uint64_t>(re));
      }
      const auto n = static_cast<std::int64_t>(t2.size());
      // The context's caret is an offset in the document, while the editor wants it within the new
      // text: in the example above, 12 becomes 2. Clamping keeps caret and selection inside that
      // text.
      const std::int64_t caret = std::clamp<std::int64_t>(s0 - rs, 0, n);
      const std::int64_t length = std::clamp<std::int64_t>(s1 - s0, 0, n - caret);
      text_input_update(window, t2, to_offset(caret), to_offset(length), to_offset(rs),
                        to_offset(re));
    } else if (s.echo_guard && s.char_inserted && text == s.last_text) {
      s.echo_guard = false;  // the character event typed it already
    } else {
      text_input_commit(window, text, current ? -1 : to_offset(lo), current ? -1 : to_offset(hi));
      // Noted so that ime_char drops the character event of the same key when it follows this
      // commit.
      if (s.echo_guard) {
        s.ime_inserted = true;
        s.last_text = text;
      }
    }
    s.length = static_cast<std::uint64_t>(text_input_length(window));
  }
  render_attached();
  return true;
}

}  // namespace

bool ime_text_updating(std::int64_t start, std::int64_t end, const std::u16string& text,
                       std::int64_t s0, std::int64_t s1) {
  return text_update(start, end, text, s0, s1, false);
}

void ime_preedit_changed(const std::string& utf8, int cursor_chars) {
  ImeState& s = ime_state();
  if (!s.focused) return;
  const std::u16string text = to_utf16(utf8);
  if (!s.composing) {
    // An empty preedit with no composition open has nothing to show or remove, so it must not
    // start one.
    if (text.empty()) return;
    ime_composition_started();  // a preedit without its start signal starts one
  }
  std::int64_t lo = -1, hi = -1;
  text_input_composition_range(s.window, lo, hi);
  // The first preedit finds no composition range yet and takes the place of the selection.
  if (lo < 0 || hi < 0) text_input_selection(s.window, lo, hi);
  if (lo < 0) return;
  // Turns the cursor from characters into a document offset: with the composition at 20 and a
  // surrogate pair first in the text, a cursor of 1 gives 22. Passed twice below, it makes an
  // empty selection.
  const std::int64_t caret = step_chars(text, lo, lo, std::max(cursor_chars, 0));
  ime_text_updating(lo, hi, text, caret, caret);
  // The update ran with the observer held quiet, so the new caret place has to be told from here.
  push_cursor_location();
}

void ime_commit(const std::string& utf8) {
  if (!ime_state().focused) return;
  // The range (-1, -1) leaves the place to the editor, and the caret arguments are not read for
  // final text.
  text_update(-1, -1, to_utf16(utf8), -1, -1, true);
  push_cursor_location();
}

void ime_retrieve_surrounding() {
  ImeState& s = ime_state();
  if (!s.focused || !text_input_active(s.window)) return;
  std::int64_t start = 0, caret = 0;
  ime_selection(s.window, start, caret);
  const std::int64_t len = capped_length(s.window);
  caret = std::min(caret, len);
  std::int64_t from = std::max<std::int64_t>(0, caret - kSurroundingUnits);
  const std::int64_t to = std::min(len, caret + kSurroundingUnits);
  std::u16string text = text_input_text(s.window, static_cast<std::uint64_t>(from),
                                        static_cast<std::uint64_t>(to));
  // The window may begin in the middle of a surrogate pair; the orphaned half is dropped and
  // `from` moves with it. For a caret at 3000 in 5000 units the window is 1976 to 4024; if unit
  // 1976 is a low half, it starts at 1977 and the caret lies 1023 units in.
  if (!text.empty() && from > 0 && is_low(text.front())) {
    text.erase(0, 1);
    ++from;
  }
  // The same for a pair cut at the far end. At the true end of the text nothing was cut, so a lone
  // half stays.
  if (!text.empty() && to < len && is_high(text.back())) text.pop_back();
  const auto before = static_cast<std::size_t>(std::clamp<std::int64_t>(caret - from, 0,
                                                                        static_cast<std::int64_t>(text.size())));
  // The cursor is wanted in bytes, so the text before it is converted by itself and measured: one
  // accented letter is one unit but two bytes.
  s.context->set_surrounding(to_utf8(text), static_cast<int>(to_utf8(text.substr(0, before)).size()));
}

bool ime_delete_surrounding(int offset_chars, int n_chars) {
  ImeState& s = ime_state();
  if (!s.focused || !text_input_active(s.window) || n_chars < 0) return false;
  std::int64_t start = 0, caret = 0;
  ime_selection(s.window, start, caret);
  const std::int64_t len = capped_length(s.window);
  // Every character is at most two units: read just enough around the caret.
  const std::int64_t reach = 2 * (static_cast<std::int64_t>(std::abs(offset_chars)) + n_chars) + 2;
  const std::int64_t from = std::max<std::int64_t>(0, caret - reach);
  const std::int64_t to = std::min(len, caret + reach);
  const std::u16string text = text_input_text(s.window, static_cast<std::uint64_t>(from),
                                              static_cast<std::uint64_t>(to));
  // Both ends are stepped in whole characters, so a pair is never split, and they stop at the ends
  // of the text read. With plain letters and the caret at 10, an offset of -2 and a count of 2
  // give 8 to 10, the two letters before the caret.
  const std::int64_t lo = step_chars(text, from, caret, offset_chars);
  const std::int64_t hi = step_chars(text, from, lo, n_chars);
  // Deletion is an update with empty text: within a composition the remainder is kept and stays
  // open, otherwise an empty commit replaces the range.
  return ime_text_updating(lo, hi, u"", lo, lo);
}

// ---- Keys and characters ----

bool ime_filter_key(int window, GdkEventKey* event) {
  ImeState& s = ime_state();
  if (!attached(window) || !event) return false;
  // With Ctrl or Alt held the key counts as a shortcut rather than typed text, so it raises no
  // echo guard.
  const bool chord = (event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) != 0;
  if (event->type == GDK_KEY_PRESS && !chord && !s.composing && !text_input_composing(window)) {
    const gunichar typed = gdk_keyval_to_unicode(event->keyval);
    if (typed >= 0x20 && typed != 0x7F) {
      // One key can arrive twice, as a commit from the context and as a character event in
      // ime_char. The guard lets whichever comes first type and drops the other; its record is
      // cleared for each key so that an earlier one cannot match.
      s.echo_guard = true;
      s.ime_inserted = false;
      s.char_inserted = false;
      s.last_text.clear();
    }
  }
  return s.context->filter_keypress(event);
}

void ime_char(int window, char16_t unit) {
  ImeState& s = ime_state();
  const bool here = s.focused && window == s.window;
  // While a composition is open the text comes from the context, and a character typed beside it
  // would appear twice.
  if (s.composing) return;
  if (here && s.echo_guard && s.ime_inserted) {
    s.echo_guard = false;  // the context typed it already
    return;
  }
  std::u16string text;
  if (is_high(unit)) {
    // Nothing is typed until the low half arrives in the next call; any other unit in between
    // discards the held one.
    s.pending_high_surrogate = unit;
    return;
  }
  if (is_low(unit)) {
    // A low half with no high half before it leaves the text empty, and the test below drops it.
    if (s.pending_high_surrogate) text = {s.pending_high_surrogate, unit};
  } else {
    text = std::u16string(1, unit);
  }
  s.pending_high_surrogate = 0;
  if (text.empty() || (text.size() == 1 && (text[0] < 0x20 || text[0] == 0x7F))) return;
  if (here && s.echo_guard) {
    // Recorded before the commit, since the observer may reset the context during it; a commit of
    // the same text from the context is then recognised as the echo.
    s.char_inserted = true;
    s.last_text = text;
  }
  // Reached for a window the context is not attached to as well, so typing still works when no
  // input method is available.
  text_input_commit(window, text, -1, -1);
}

// ---- The observer and the caret ----

void ime_on_text_change(std::int32_t window, text::Change change) {
  if (shutting_down()) return;
  // Done before the state is examined, because it may detach or attach the context and so decide
  // whether the test below passes.
  if (change == text::Change::focus) ime_sync();
  sync_system_caret();
  ImeState& s = ime_state();
  if (!s.available || !s.context || !s.focused || window != s.window || s.suppress > 0) return;
  switch (change) {
    case text::Change::focus:
    case text::Change::text:
      // The method must not be reset in the middle of its own composition, as that would abandon
      // it.
      if (s.composing) return;
      // The toolkit's way to tell the method that the text moved under it.
      s.context->reset();
      s.length = static_cast<std::uint64_t>(capped_length(window));
      push_cursor_location();
      break;
    case text::Change::selection:
      if (s.composing) return;
      s.context->reset();
      push_cursor_location();
      break;
    case text::Change::view:
      // Scrolling moves the caret on the surface but not the text, so the location is told without
      // a reset, during a composition too.
      push_cursor_location();
      break;
  }
}

void register_ime_observer() { text::add_observer(ime_on_text_change); }

namespace {

// The caret's rectangle at `offset` in the view and the host's place on the screen.
bool caret_source_at(int window, std::int32_t offset, CaretSource* source) {
  source->window = window;
  if (!text_input_caret_rect(window, offset, source->x, source->y, source->width,
                             source->height)) {
    return false;
  }
  if (!host_screen_origin(window, &source->origin_x, &source->origin_y, &source->scale)) {
    return false;
  }
  // A scale of zero or less would collapse the caret onto the host's origin.
  if (source->scale <= 0) source->scale = 1;
  return true;
}

ImeBounds screen_bounds(const CaretSource& source) {
  ImeBounds text;
  // View units are scaled and then moved by the host's origin: x 20 at scale 1.5 with the origin
  // at 100 gives 130. A size below one pixel is raised to one.
  text.x = source.origin_x + source.scale * source.x;
  text.y = source.origin_y + source.scale * source.y;
  text.width = std::max(source.scale * source.width, 1.0);
  text.height = std::max(source.scale * source.height, 1.0);
  return text;
}

}  // namespace

bool ime_bounds(int window, std::int32_t offset, ImeBounds* text) {
  CaretSource source;
  // On failure the caller's bounds are left as they were.
  if (!caret_source_at(window, offset, &source)) return false;
  *text = screen_bounds(source);
  return true;
}

void sync_system_caret() {
  if (shutting_down()) return;
  SystemCaret& caret = caret_record();
  const int id = active_window();
  if (id != 0 && has_record(id) && canvas_has_focus(id) && text_input_active(id)) {
    std::int64_t start = -1, end = -1;
    text_input_selection(id, start, end);
    CaretSource source;
    if (end != -1 && caret_source_at(id, to_offset(end), &source)) {
      // The saved source is compared rather than the rounded result, so an unchanged caret costs
      // no further work.
      if (caret.window == id && source == caret_source()) return;
      const ImeBounds bounds = screen_bounds(source);
      caret.window = id;
      // floor rounds correctly left of or above the screen origin too: -3.7 becomes -4, where a
      // plain cast after adding a half would give -3.
      caret.x = std::floor(bounds.x + 0.5);
      caret.y = std::floor(bounds.y + 0.5);
      caret.height = std::max(1, static_cast<int>(bounds.height + 0.5));
      caret_source() = source;
      return;
    }
  }
  // Reached when no editor has the focus or its caret cannot be placed. Both records are cleared
  // together so that they keep describing the same caret.
  caret = SystemCaret{};
  caret_source() = CaretSource{};
}

namespace ime_testing {
void set_host(Host host) { test_host() = std::move(host); }

void reset(std::unique_ptr<ImeContext> context) {
  ImeState& s = ime_state();
  s = ImeState{};
  // Keeps ime_sync from scheduling the real context. Passing null behaves like a system without an
  // input method, and the context held before is destroyed by the assignment above.
  s.attempted = true;
  s.available = context != nullptr;
  s.context = std::move(context);
  caret_record() = SystemCaret{};
  caret_source() = CaretSource{};
}
}  // namespace ime_testing

}  // namespace wrenshell
