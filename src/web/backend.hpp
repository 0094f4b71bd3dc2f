// What the web host needs of a browser engine, so that its logic runs the same over WebKitGTK
// and over the scripted fake of the headless tests. Everything happens on the UI thread; no
// completion or event is ever delivered after its page view or timer is gone.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/native_window.hpp"
#include "gfx/image.hpp"

namespace wren::web {

using PageImage = std::shared_ptr<const gfx::Image>;

// Pixels in the parent window's client area.
struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool empty() const { return right <= left || bottom <= top; }
  bool operator==(const Rect&) const = default;
};

// The object data that marks the web view of a page whose process ended, from the moment the
// engine tells until the view goes: keys reaching it reach nothing.
inline constexpr char kEndedPageData[] = "wren-page-ended";

// The most pixels an off-screen page's view is high. Its pictures are of its whole document,
// which keeps the page's height; but the engine copies each repaint of the view into the view's
// own store on the window's thread, which a view as tall as a paper picture held for a quarter
// of a second and more at each piece.
inline constexpr int kOffscreenViewHeight = 64;

// Keys a page's view hands the host: Esc once the engine has declined it, after the keys typed
// before it. Undo and redo are the page's own, taken by its script in the engine's order.
enum class PageKey { escape };

// What a page view reports. The view checks the sender before `message` (the page's own
// channel, a live view, a page address) and wraps the body as {"ch":channel,"body":json}.
struct PageEvents {
  std::function<void(std::string_view json)> message;
  std::function<void()> focus;
  std::function<bool(PageKey)> key;  // true: handled, nothing else sees it
  std::function<void()> terminated;  // the web process ended; the view is gone
  // The program is about to end the process of this page, which has the keyboard, to make it
  // again, once the keys sent before are handled; `terminated` follows.
  std::function<void()> keys_leaving;
  std::function<void()> loading;     // the page's load moved on
  std::function<void()> load_failed;  // the page's document could not be loaded
};

// One page: its clip (or off-screen window) and, once created, its web view.
class PageView {
 public:
  virtual ~PageView() = default;

  virtual bool has_view() const = 0;
  // Makes the web view (background after `dark`) and loads `url`; false when it cannot.
  virtual bool create_view(bool dark, const std::string& url) = 0;
  virtual void navigate(const std::string& url) = 0;
  virtual void set_background(bool dark) = 0;
  // Shows the clip at `clip` (parent pixels) on top of its siblings, the view at `bounds`
  // inside it with the block's full size.
  virtual void place(const Rect& clip, const Rect& bounds) = 0;
  virtual void raise() = 0;
  virtual void hide() = 0;
  // Moves the clip to another parent window; false when that window has no page layer.
  virtual bool reparent(NativeWindow parent) = 0;
  virtual void run_script(const std::string& script) = 0;
  // The pixels of the whole document, also where it reaches beyond the view; null when the
  // engine gave none.
  virtual void snapshot(std::function<void(PageImage)> done) = 0;
  virtual bool has_focus() const = 0;
  // Whether the web view had the window's keyboard when its process ended; false while it runs.
  virtual bool ended_with_keys() const { return false; }
  // Its process was ended by the program, to be made again (a screen reader came), not lost.
  virtual bool ended_on_purpose() const { return false; }
  // Gives the page the window's keyboard focus.
  virtual void focus() {}
  // Draws the page at `zoom` pixels per CSS pixel: its layout is as wide as its view over the
  // zoom.
  virtual void set_zoom(double) {}
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Starts the engine; `done` runs once, later (never inside this call), with an empty text on
  // success or the failure's user-facing text.
  virtual void start_runtime(std::function<void(std::u16string failure)> done) = 0;
  // A clip over `parent` at `clip`, hidden; null when the window has no page layer.
  virtual std::unique_ptr<PageView> make_clip(NativeWindow parent, const Rect& clip,
                                              PageEvents events) = 0;
  // A page rendered where nobody sees it, at the given size: its layout's width, its
  // pictures' height. The view itself is no taller than kOffscreenViewHeight.
  virtual std::unique_ptr<PageView> make_offscreen(int width, int height, PageEvents events) = 0;
  // One-shot timers; 0 when refused. Removing a timer that already ran does nothing.
  virtual unsigned add_timer(unsigned milliseconds, std::function<void()> fire) = 0;
  virtual void remove_timer(unsigned id) = 0;
};

// The engine of every host in this process: WebKitGTK unless a test installed another before
// the runtime started.
Backend& backend();
void set_backend(std::unique_ptr<Backend> engine);

}  // namespace wren::web
