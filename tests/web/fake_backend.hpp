// A scripted engine for the web host: views that record what the host asks of them, timers
// on a clock the test turns, and a runtime start the test completes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "web/backend.hpp"

namespace wren::testing {

using web::PageImage;
using web::Rect;

class FakeBackend;

class FakeView final : public web::PageView {
 public:
  FakeView(FakeBackend* engine, web::PageEvents events, bool offscreen, Rect clip);
  ~FakeView() override;

  bool has_view() const override { return view; }
  bool create_view(bool d, const std::string& url) override;
  void navigate(const std::string& url) override { urls.push_back(url); }
  void set_background(bool d) override { dark = d; }
  void place(const Rect& c, const Rect& b) override {
    clip = c;
    bounds = b;
    shown = true;
    ++placements;
  }
  void raise() override { ++raises; }
  void hide() override { shown = false; }
  bool reparent(wren::NativeWindow) override { return true; }
  void run_script(const std::string& script) override { scripts.push_back(script); }
  void snapshot(std::function<void(PageImage)> done) override;
  bool has_focus() const override { return focused; }
  bool ended_with_keys() const override { return ended_focused; }
  bool ended_on_purpose() const override { return ended_by_program; }
  void set_zoom(double z) override { zoom = z; }

  // What the page would post through its channels.
  void post(const std::string& channel, const std::string& body) {
    events.message("{\"ch\":\"" + channel + "\",\"body\":" + body + "}");
  }

  FakeBackend* engine;
  web::PageEvents events;
  bool offscreen;
  Rect clip, bounds;
  bool view = false, dark = false, shown = false, focused = false;
  bool ended_focused = false;     // had the keyboard when its process ended
  bool ended_by_program = false;  // its process was ended to make it again
  int placements = 0, raises = 0;
  double zoom = 1;
  std::vector<std::string> urls, scripts;
  std::vector<std::function<void(PageImage)>> snapshots;
};

class FakeBackend final : public web::Backend {
 public:
  void start_runtime(std::function<void(std::u16string)> done) override {
    start = std::move(done);
  }
  // Ends a start the host asked for: empty text for success.
  void finish_start(std::u16string failure = {}) {
    auto done = std::move(start);
    start = nullptr;
    if (done) done(std::move(failure));
  }

  std::unique_ptr<web::PageView> make_clip(wren::NativeWindow parent, const Rect& clip,
                                           web::PageEvents events) override {
    if (!parent) return nullptr;
    return std::make_unique<FakeView>(this, std::move(events), false, clip);
  }
  std::unique_ptr<web::PageView> make_offscreen(int width, int height,
                                                web::PageEvents events) override {
    return std::make_unique<FakeView>(this, std::move(events), true, Rect{0, 0, width, height});
  }

  unsigned add_timer(unsigned milliseconds, std::function<void()> fire) override {
    timers[++last_id] = {now + milliseconds, std::move(fire)};
    return last_id;
  }
  void remove_timer(unsigned id) override { timers.erase(id); }

  // Turns the clock, firing every timer due on the way in the order they fall due.
  void advance(std::uint64_t milliseconds) {
    const std::uint64_t end = now + milliseconds;
    for (;;) {
      auto next = timers.end();
      for (auto it = timers.begin(); it != timers.end(); ++it)
        if (it->second.due <= end && (next == timers.end() || it->second.due < next->second.due))
          next = it;
      if (next == timers.end()) break;
      now = std::max(now, next->second.due);
      auto fire = std::move(next->second.fire);
      timers.erase(next);
      fire();
    }
    now = end;
  }

  FakeView* view_with_clip(const Rect& clip) {
    for (FakeView* v : views)
      if (v->clip == clip) return v;
    return nullptr;
  }

  struct Timer {
    std::uint64_t due;
    std::function<void()> fire;
  };
  std::function<void(std::u16string)> start;
  std::map<unsigned, Timer> timers;
  unsigned last_id = 0;
  std::uint64_t now = 0;
  std::vector<FakeView*> views;  // live, in creation order
  bool refuse_views = false;
  bool auto_snapshot = false;  // snapshots complete at once, at the page's size
};

inline FakeView::FakeView(FakeBackend* e, web::PageEvents ev, bool off, Rect c)
    : engine(e), events(std::move(ev)), offscreen(off), clip(c) {
  if (offscreen) bounds = c;  // an off-screen page is all view
  engine->views.push_back(this);
}

inline FakeView::~FakeView() {
  auto& v = engine->views;
  v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

inline bool FakeView::create_view(bool d, const std::string& url) {
  if (engine->refuse_views) return false;
  view = true;
  ended_focused = false;
  ended_by_program = false;
  dark = d;
  urls.push_back(url);
  return true;
}

// A page's picture holds some ink: one of a single colour is of a page not painted yet.
inline PageImage small_image() {
  const std::uint32_t pixels[4] = {0xFF000000, 0xFF112233, 0xFF112233, 0xFF112233};
  return gfx::Image::from_bgra(pixels, 2, 2, 8, gfx::AlphaType::premul);
}

inline void FakeView::snapshot(std::function<void(PageImage)> done) {
  if (engine->auto_snapshot) {
    // A page is pictured at its size, as the engine does.
    if (!bounds.empty()) {
      std::vector<std::uint32_t> pixels(static_cast<std::size_t>(bounds.width()) * bounds.height(),
                                        0xFF112233);
      pixels[0] = 0xFF000000;
      done(gfx::Image::from_bgra(pixels.data(), bounds.width(), bounds.height(),
                                 bounds.width() * 4, gfx::AlphaType::premul));
      return;
    }
    done(small_image());
  } else {
    snapshots.push_back(std::move(done));
  }
}

}  // namespace wren::testing
