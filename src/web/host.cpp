#include "web/host.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <tuple>
#include <utility>

#include "canvas/app_log.hpp"
#include "foundation/json.hpp"
#include "foundation/serial_queue.hpp"
#include "foundation/text.hpp"
#include "web/chart_content.hpp"
#include "web/webkit_backend.hpp"

namespace wren::web {
namespace {

// Shows only the rows a piece holds: the body `height` high and clipped, the content moved up
// by `shift`. Empty values show the whole content again.
std::string piece_view_script(const std::string& height, const std::string& shift) {
  return "(function(){var b=document.body.style,c=document.getElementById('content');"
         "b.height='" + height + "';b.overflowY='" + (height.empty() ? "" : "clip") +
         "';if(c)c.style.transform='" + (shift.empty() ? "" : "translateY(-" + shift + ")") +
         "';})()";
}

using core::dialect::Block;
using wrenwin::JsonValue;

constexpr unsigned kEditSnapshotMs = 450;
// A picture that came back at the page's earlier size (the engine had not yet taken the new
// one) is taken again this much later, up to so many times after one report.
constexpr unsigned kRetakeSnapshotMs = 100;
// An off-screen table reports its height once its rows are laid out, and again at once from
// its resize observer: its picture waits only for that echo, not for a late font or typeset.
constexpr unsigned kTableSnapshotMs = 30;
constexpr int kMaxRetakes = 20;
// An off-screen page never grows past this: the engine's surfaces stop at 32767 pixels.
constexpr int kMaxOffscreenHeight = 32000;
// A zoomed content (paper's) taller than this is drawn in pieces of at most this height: each
// picture passes through three copies on its way here (the web process's, the engine's and
// ours), and the export's memory stays near what its pictures hold.
constexpr int kMaxPieceHeight = 4096;
// An off-screen page starts no higher than this, and is never wider.
constexpr int kMaxStartHeight = 4096;
constexpr int kMaxOffscreenWidth = 8192;
// Times an off-screen page is made again after its web process ended.
constexpr int kMaxRestarts = 2;

struct RuntimeState {
  int status = 0;
  std::u16string message;
  std::vector<std::function<void()>> waiters;
  std::unique_ptr<Backend> engine;
};

RuntimeState& runtime() {
  static RuntimeState state;
  return state;
}

void run_waiters() {
  // A waiter may call ensure_runtime or add waiters: run the ones taken out, in order.
  auto waiters = std::move(runtime().waiters);
  runtime().waiters.clear();
  for (auto& waiter : waiters) waiter();
}

std::uint64_t next_seq() {
  static std::uint64_t counter = 0;
  return ++counter;
}

std::uint64_t next_batch_id() {
  static std::uint64_t counter = 0;
  return ++counter;
}

Rect intersect(const Rect& a, const Rect& b) {
  Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  return r.empty() ? Rect{} : r;
}

int to_int(double value) {
  if (!(value == value)) return -1;
  const double t = std::trunc(value);
  if (t >= static_cast<double>(std::numeric_limits<int>::max()))
    return std::numeric_limits<int>::max();
  if (t <= static_cast<double>(std::numeric_limits<int>::min()))
    return std::numeric_limits<int>::min();
  return static_cast<int>(t);
}

bool is_table(const Host::Page& page) { return page.kind == PageKind::table; }

bool one_colour(const gfx::Image& image) {
  const std::uint32_t* pixels = image.pixels();
  const std::size_t n = static_cast<std::size_t>(image.width()) * image.height();
  return n > 0 && std::all_of(pixels, pixels + n, [&](std::uint32_t p) { return p == pixels[0]; });
}

// What a picture taken of a page at `size` shows, judged once it is taken: the one place that
// decides whether a picture stands for its block.
enum class Shot {
  good,
  // Of one colour: a page not painted yet (a block draws a line or a glyph).
  blank,
  // Narrower or much shorter than the page: of its earlier size, the engine taking a new size
  // a little later than it is asked to. The picture holds the whole document, so a table wider
  // than its block comes out wider than the page, and a page's own scroll bar, part of its
  // height, is no part of it.
  stale,
};

Shot judge_shot(const gfx::Image& image, const Rect& size) {
  if (one_colour(image)) return Shot::blank;
  const int slack = std::max(16, size.height() / 8);
  if (!size.empty() &&
      (image.width() < size.width() - 2 || image.height() < size.height() - slack))
    return Shot::stale;
  return Shot::good;
}

struct HeldMessage {
  Host* host;
  Host::Page* page;
  std::weak_ptr<int> alive;  // the page's token
  std::string json;
};

struct HeldMessages {
  bool held = false;
  std::vector<HeldMessage> queue;
};

HeldMessages& held_messages() {
  static HeldMessages messages;
  return messages;
}

std::function<void(const gfx::Image&, const PageImage&)>& paper_study() {
  static std::function<void(const gfx::Image&, const PageImage&)> study;
  return study;
}

// Paper's pictures are deflated here, not on the window's thread: a long table's are tens of
// megabytes. Never stopped, as the PDF writer's: a picture packed as the process ends is lost.
core::SerialQueue& pack_queue() {
  static core::SerialQueue* queue =
      new core::SerialQueue([] { core::set_thread_name("Wrenfolio pack"); }, nullptr);
  return *queue;
}

}  // namespace

// ---- Runtime -----------------------------------------------------------------------------

Backend& backend() {
  auto& state = runtime();
  if (!state.engine) state.engine = make_webkit_backend();
  return *state.engine;
}

void set_backend(std::unique_ptr<Backend> engine) {
  auto& state = runtime();
  state.engine = std::move(engine);
  state.status = 0;
  state.message.clear();
  state.waiters.clear();
}

int runtime_status() { return runtime().status; }
std::u16string runtime_message() { return runtime().message; }

void ensure_runtime(std::function<void()> done) {
  auto& state = runtime();
  if (state.status == 2 || state.status == 3) return;
  if (done) state.waiters.push_back(std::move(done));
  if (state.status == 1) return;
  state.status = 1;
  backend().start_runtime([](std::u16string failure) {
    auto& s = runtime();
    if (s.status != 1) return;
    if (failure.empty()) {
      s.status = 2;
    } else {
      s.status = 3;
      s.message = failure;
      wrenwin::app_log("webview: " + core::narrow(failure));
    }
    run_waiters();
  });
}

// ---- Host --------------------------------------------------------------------------------

struct Host::Batch {
  std::uint64_t id = next_batch_id();
  std::vector<Offscreen> blocks;
  std::vector<std::unique_ptr<Page>> pages;
  NativeWindow parent = nullptr;
  OffscreenImages results;
  std::function<void(OffscreenImages)> done;
  std::function<void()> slow;
  std::vector<unsigned> timers;
  unsigned stall_timer = 0;
  std::size_t next = 0;  // the first block without a page
  unsigned start_timer = 0;
  bool finished = false;
  bool dark = false;
  core::NoteColor color = core::NoteColor::named({});
};

Host::Host(HostCallbacks callbacks) : callbacks_(std::move(callbacks)) {}

Host::~Host() {
  for (auto& page : pages_) destroy_page(*page);
  pages_.clear();
  token_.reset();
  cancel_offscreen();
}

std::string Host::page_url(PageKind kind, bool dark) const {
  return std::string(kPageOrigin) + "/web/" + core::narrow(page_file_name(kind, dark));
}

Host::Page* Host::find_page(std::string_view key) {
  for (auto& page : pages_)
    if (page->key == key) return page.get();
  return nullptr;
}

const std::vector<std::unique_ptr<Host::Page>>* Host::batch_pages() const {
  return batch_ ? &batch_->pages : nullptr;
}

PageEvents Host::events_for(Page& page) {
  // Pages never outlive their host, and the view never reports after it is destroyed; the
  // tokens guard against a report that races the page's own destruction.
  std::weak_ptr<int> alive = page.token;
  Page* p = &page;
  PageEvents events;
  events.message = [this, p, alive](std::string_view json) {
    if (held_messages().held) {
      held_messages().queue.push_back({this, p, alive, std::string(json)});
      return;
    }
    if (!alive.expired()) dispatch_message(*p, json);
  };
  events.focus = [this, p, alive] {
    if (!alive.expired() && callbacks_.on_focus) callbacks_.on_focus(p->key);
  };
  events.key = [this, alive](PageKey key) { return !alive.expired() && on_key(key); };
  events.terminated = [this, p, alive] {
    if (!alive.expired()) on_terminated(*p);
  };
  events.keys_leaving = [this, p, alive] {
    if (alive.expired()) return;
    p->keys_back = true;
    tell_gone(*p, PageEnd::remade, true);
  };
  events.load_failed = [this, p, alive] {
    if (!alive.expired()) on_load_failed(*p);
  };
  // A page still loading is a page moving on.
  events.loading = [this, p, alive] {
    if (!alive.expired() && p->offscreen) batch_progress();
  };
  return events;
}

bool Host::on_key(PageKey key) {
  if (key != PageKey::escape || !callbacks_.on_escape) return false;
  callbacks_.on_escape();
  return true;
}

void Host::on_terminated(Page& page) {
  wrenwin::app_log("webview: web process of " + core::narrow(template_file_name(page.kind)) +
                   " ended");
  // Cells the person typed into and the page reported, in an edit not yet ended, would go with
  // the process: the edit ends here instead.
  std::optional<std::u16string> unfinished;
  if (is_table(page) && !page.offscreen) unfinished = page.state.edited_html();
  const bool keys_back = std::exchange(page.keys_back, false);
  // A page the program ends to make it again is no lost page: keys awaiting it wait on.
  const bool remade = keys_back || (page.view && page.view->ended_on_purpose());
  const bool had_keys = keys_back || (page.view && page.view->ended_with_keys());
  if (!page.pending && page.loaded) page.pending = page.loaded;
  // Whatever the page reported belongs to the document that went: a picture now would be of
  // the new, empty one.
  forget_document(page);
  // A dead document's reports never come after its end: held late, they would make the new,
  // still loading one pass for ready.
  std::erase_if(held_messages().queue, [&](const HeldMessage& m) { return m.page == &page; });
  ++page.loads;
  if (page.offscreen) {
    // Made again in a new process, twice at most: a block that ends its process each time is
    // not drawn.
    if (batch_ && page.view && page.restarts++ < kMaxRestarts &&
        page.view->create_view(page.dark, page_url(page.kind, page.dark))) {
      if (page.zoom != 1) page.view->set_zoom(page.zoom);
      batch_progress();
      return;
    }
    page.failed = true;
    start_next_page();
    return;
  }
  // The edit may give the page its table's new key: the failure is told under that one.
  if (unfinished && callbacks_.on_cell_edited) callbacks_.on_cell_edited(page.key, *unfinished);
  tell_gone(page, remade ? PageEnd::remade : PageEnd::ended, had_keys);
  page.caret.reset();
  // The next sync makes the view again and the reloaded document gets the content it showed.
  if (callbacks_.on_changed) callbacks_.on_changed();
}

void Host::on_load_failed(Page& page) {
  // Off screen, the batch's stall ends a page that never draws.
  if (page.offscreen) return;
  tell_gone(page, PageEnd::load_failed, page.view && page.view->has_focus());
}

void Host::tell_gone(const Page& page, PageEnd how, bool had_keys) {
  if (!callbacks_.on_page_gone) return;
  PageGone gone;
  gone.how = how;
  gone.had_keys = had_keys;
  if (page.caret) {
    gone.x = page.caret->x;
    gone.y = page.caret->y;
  }
  callbacks_.on_page_gone(page.key, gone);
}

void Host::hide(Page& page) {
  if (page.view) page.view->hide();
  page.shown = false;
}

void Host::destroy_page(Page& page) {
  if (page.snapshot_timer) backend().remove_timer(page.snapshot_timer);
  page.snapshot_timer = 0;
  page.view.reset();
  page.token.reset();
}

void Host::set_snapshot_timer(Page& page, unsigned milliseconds) {
  if (page.snapshot_timer) backend().remove_timer(page.snapshot_timer);
  std::weak_ptr<int> alive = page.token;
  Page* p = &page;
  page.snapshot_timer = backend().add_timer(milliseconds, [this, p, alive] {
    if (alive.expired()) return;
    p->snapshot_timer = 0;
    capture(*p);
  });
}

void Host::create(Page& page) {
  if (!page.view || page.view->has_view() || runtime_status() != 2) return;
  if (!page.view->create_view(page.dark, page_url(page.kind, page.dark)))
    wrenwin::app_log("webview: controller failed");
}

void Host::place(Page& page, NativeWindow parent, const Rect& block, const Rect& visible) {
  const Rect clip = intersect(block, visible);
  if (!parent || clip.empty()) {
    if (page.shown) hide(page);
    return;
  }
  if (!page.view) {
    page.view = backend().make_clip(parent, clip, events_for(page));
    if (!page.view) return;
    page.parent = parent;
  } else if (page.parent != parent) {
    if (!page.view->reparent(parent)) return;
    page.parent = parent;
  }
  const Rect bounds{block.left - clip.left, block.top - clip.top, block.right - clip.left,
                    block.bottom - clip.top};
  if (page.shown && page.clip_rect == clip && page.bounds == bounds && page.view->has_view()) {
    page.view->raise();
    return;
  }
  const bool resized =
      page.bounds.width() != bounds.width() || page.bounds.height() != bounds.height();
  const bool owed = page.picture_owed && !page.shown;
  page.view->place(clip, bounds);
  page.clip_rect = clip;
  page.bounds = bounds;
  page.shown = true;
  // A picture taken before the block took the height its page reported is of the old size
  // (a busy machine may draw no frame in between): the new size gets its own. One already due
  // stays due, so a block that keeps changing size is still pictured. A picture that fell due
  // while the page was hidden (under a dialog, scrolled away) is taken now.
  if ((resized || owed) && page.state.ready && page.state.height && !locked_ &&
      !page.snapshot_timer) {
    page.retakes = 0;
    set_snapshot_timer(page, kEditSnapshotMs);
  }
}

void Host::sync(NativeWindow parent, const std::vector<Want>& wants, const Rect& visible,
                bool dark, const core::NoteColor& color, bool locked) {
  if (runtime_status() == 0 && !wants.empty()) {
    std::weak_ptr<int> alive = token_;
    ensure_runtime([this, alive] {
      if (!alive.expired() && callbacks_.on_changed) callbacks_.on_changed();
    });
  }
  const bool old_dark = dark_;
  dark_ = dark;
  locked_ = locked;
  color_ = color;
  color_name_ = std::string(color.name);
  for (auto& page : pages_) page->wanted = false;
  if (runtime_status() != 2) {
    for (auto& page : pages_)
      if (page->shown) hide(*page);
    return;
  }
  auto is_wanted_key = [&](const std::string& key) {
    return std::any_of(wants.begin(), wants.end(), [&](const Want& w) { return w.key == key; });
  };
  for (const Want& want : wants) {
    Page* page = find_page(want.key);
    if (page && page->kind != want.kind) {
      page->key.clear();
      page = nullptr;
    }
    if (!page) {
      for (auto& candidate : pages_) {
        if (!candidate->wanted && !candidate->retired && candidate->kind == want.kind &&
            !is_wanted_key(candidate->key)) {
          page = candidate.get();
          break;
        }
      }
    }
    if (!page && pages_.size() >= kMaxPages) {
      auto victim = pages_.end();
      for (auto it = pages_.begin(); it != pages_.end(); ++it) {
        if ((*it)->wanted || is_wanted_key((*it)->key)) continue;
        if (victim == pages_.end() || (*it)->seq < (*victim)->seq) victim = it;
      }
      if (victim != pages_.end()) {
        destroy_page(**victim);
        pages_.erase(victim);
      }
      if (pages_.size() >= kMaxPages) continue;
    }
    if (!page) {
      pages_.push_back(std::make_unique<Page>());
      page = pages_.back().get();
      page->kind = want.kind;
      page->state.kind = want.kind;
      page->dark = dark;
    }
    if (page->key != want.key) {
      page->key = want.key;
      page->loaded.reset();
      // The height and table held belong to the page's earlier block: the new one's must be
      // reported.
      page->state.height.reset();
      page->state.html.reset();
      page->state.given_html.reset();
      if (is_table(*page) && page->view && page->view->has_view())
        page->view->run_script("try{undoManager.clear()}catch(e){}");
    }
    page->wanted = true;
    page->seq = next_seq();
    bool resend = !(page->loaded && want.block && *page->loaded == *want.block);
    if (!resend && page->kind == PageKind::chart && page->loaded_color != color_name_)
      resend = true;
    if (resend && want.block) page->pending = *want.block;
    place(*page, parent, want.rect, visible);
    const bool fresh = page->view && !page->view->has_view();
    if (fresh) create(*page);
    if (!fresh && page->view && page->view->has_view() &&
        (dark != old_dark || dark != page->dark)) {
      page->dark = dark;
      page->state.ready = false;
      page->state.html.reset();
      page->loaded.reset();
      ++page->loads;
      // A picture now would be of the old appearance or of the half-loaded page; the new
      // page's report schedules the next.
      if (page->snapshot_timer) backend().remove_timer(page->snapshot_timer);
      page->snapshot_timer = 0;
      if (want.block) page->pending = *want.block;
      page->view->set_background(dark);
      page->view->navigate(page_url(page->kind, dark));
    } else if (page->state.ready && page->pending) {
      push_content(*page);
    }
  }
  for (auto& page : pages_) {
    if (page->wanted || !page->shown) continue;
    hide(*page);
    if (page->snapshot_timer) backend().remove_timer(page->snapshot_timer);
    page->snapshot_timer = 0;
  }
}

void Host::hide_all() {
  for (auto& page : pages_) {
    page->wanted = false;
    if (page->shown) hide(*page);
  }
}

std::vector<std::string> Host::shown_page_keys() const {
  std::vector<std::string> keys;
  for (const auto& page : pages_)
    if (page->shown && page->state.ready && !page->keys_back && page->view &&
        page->view->has_view())
      keys.push_back(page->key);
  return keys;
}

bool Host::page_has_focus(std::string_view key) const {
  for (const auto& page : pages_)
    if (page->key == key) return page->view && page->view->has_focus();
  return false;
}

void Host::rekey_page(const std::string& old_key, const std::string& new_key,
                      const Block& block) {
  if (old_key == new_key) return;
  Page* page = find_page(old_key);
  if (!page) return;
  for (auto& other : pages_)
    if (other.get() != page && other->key == new_key) other->key.clear();
  page->key = new_key;
  page->loaded = block;
  page->pending.reset();
}

void Host::execute_script(std::string_view key, const std::string& script) {
  Page* page = find_page(key);
  if (page && page->view && page->view->has_view() && !script.empty())
    page->view->run_script(script);
}

void Host::press_at(std::string_view key, double x, double y) {
  Page* page = find_page(key);
  if (!page || !page->shown || !page->view || !page->view->has_view()) return;
  page->view->focus();
  const std::string argument = "{\"x\":" + std::to_string(std::lround(x)) +
                               ",\"y\":" + std::to_string(std::lround(y)) + "}";
  page->view->run_script(js_call("press_at", argument));
}

// ---- Messages ----------------------------------------------------------------------------

void Host::ready_steps(Page& page) {
  page.state.mark_ready();
  if (!page.pending && page.loaded) page.pending = page.loaded;
  page.loaded.reset();
  push_content(page);
}

void Host::push_content(Page& page) {
  if (!page.view || !page.view->has_view() || !page.pending) return;
  // A batch draws in its own appearance and colour, whatever the screen shows.
  const bool batch = page.offscreen && batch_;
  const core::NoteColor& color = batch ? batch_->color : color_;
  std::string script =
      content_script(page.kind, *page.pending, color, batch ? batch_->dark : dark_);
  // A chart draws on a canvas of its own pixels, which a zoom would only stretch.
  if (page.kind == PageKind::chart && page.zoom != 1 && !script.empty())
    script = "window.wrenPixelRatio=" + std::to_string(page.zoom) + ";" + script;
  // The table the page reported is the one it is about to drop; it reports the new one.
  page.state.html.reset();
  page.state.given_html.reset();
  page.loaded = std::move(page.pending);
  page.pending.reset();
  page.loaded_color = std::string(color.name);
  ++page.loads;
  if (!script.empty()) page.view->run_script(script);
}

void Host::dispatch_message(Page& page, std::string_view json) {
  JsonValue message;
  if (!JsonValue::parse(json, &message) || message.type != JsonValue::object_type) return;
  const JsonValue* channel = message.find("ch");
  const JsonValue* body = message.find("body");
  if (!channel || channel->type != JsonValue::string_type || !body) return;
  const std::string& ch = channel->text;

  if (page.offscreen) {
    if (ch != "msg" || body->type != JsonValue::object_type) return;
    batch_progress();
    if (page.reused) {
      const JsonValue* mark = body->find("reused");
      if (mark && mark->type == JsonValue::number_type &&
          mark->number == static_cast<double>(page.reused))
        page.reused = 0;
      return;
    }
    if (body->find("doc_ready")) {
      ready_steps(page);
    } else if (const JsonValue* edited = body->find("edited");
               edited && edited->type == JsonValue::object_type) {
      if (edited->find("failed")) {
        wrenwin::app_log("webview: " + core::narrow(template_file_name(page.kind)) +
                         " could not draw its content");
        page.failed = true;
        check_batch_done();
        return;
      }
      // Until its content reports a height the page's size is a guess: a picture of it would
      // cut the block or pad it. Each report sizes the page to it and puts the picture off.
      const std::optional<double> before = page.state.height;
      if (const JsonValue* h = edited->find("height"); h && h->type == JsonValue::number_type)
        page.state.update(h->number, std::nullopt);
      if (page.state.height) {
        page.retakes = 0;
        fit_offscreen(page, *page.state.height);
        // Nobody edits an off-screen page: its picture waits only for the engine to take the
        // new size, and one taken at an earlier size is taken again. The echo of a height
        // asks nothing more while a picture at that size is under way: a second one would come
        // back after the first had moved the content on, and pass for the next piece.
        if (before != page.state.height || page.asked.empty() || page.asked != page.bounds)
          set_snapshot_timer(page, is_table(page) ? kTableSnapshotMs : kRetakeSnapshotMs);
      }
    }
    return;
  }

  if (ch == "log") {
    const JsonValue* err = body->find("err");
    if (err && err->type == JsonValue::string_type)
      wrenwin::app_log("web page " + core::narrow(template_file_name(page.kind)) + ": " +
                       err->text);
    return;
  }
  if (ch == "wheel") {
    const JsonValue* dy = body->find("dy");
    if (!dy || dy->type != JsonValue::number_type) return;
    const JsonValue* mode = body->find("mode");
    const bool lines = mode && mode->type == JsonValue::number_type && mode->number == 1;
    if (callbacks_.on_wheel) callbacks_.on_wheel(lines ? -dy->number / 3 : -dy->number / 100);
    return;
  }
  if (ch != "msg" || body->type != JsonValue::object_type || page.key.empty()) return;

  // The engine may reorder members: the kinds are tested in their fixed order, not the text's.
  if (body->find("doc_ready")) {
    ready_steps(page);
    if (callbacks_.on_changed) callbacks_.on_changed();
    return;
  }
  if (const JsonValue* edited = body->find("edited");
      edited && edited->type == JsonValue::object_type) {
    std::optional<double> height;
    std::optional<std::u16string> html;
    if (const JsonValue* h = edited->find("height"); h && h->type == JsonValue::number_type)
      height = h->number;
    if (const JsonValue* t = edited->find("html"); t && t->type == JsonValue::string_type)
      html = core::widen(t->text);
    const std::string key = page.key;
    if (auto reported = page.state.update(height, std::move(html))) {
      if (callbacks_.on_height)
        callbacks_.on_height(key, static_cast<int>(std::min<std::uint32_t>(
                                      *reported, std::numeric_limits<int>::max())));
    }
    page.retakes = 0;
    // A page that could not draw its content is pictured never: the block keeps what it had.
    if (edited->find("failed")) {
      wrenwin::app_log("webview: " + core::narrow(template_file_name(page.kind)) +
                       " could not draw its content");
      if (page.snapshot_timer) backend().remove_timer(page.snapshot_timer);
      page.snapshot_timer = 0;
    } else if (!locked_) {
      set_snapshot_timer(page, kEditSnapshotMs);
    }
    return;
  }
  if (body->find("cell_edited")) {
    if (is_table(page))
      if (auto html = page.state.edited_html(); html && callbacks_.on_cell_edited) {
        page.state.given_html = html;  // handed on: the same table again is no edit
        callbacks_.on_cell_edited(page.key, *html);
      }
    return;
  }
  if (const JsonValue* caret = body->find("caret")) {
    auto number = [caret](const char* name) -> std::optional<double> {
      const JsonValue* v = caret->find(name);
      if (!v || v->type != JsonValue::number_type) return std::nullopt;
      return to_int(v->number);
    };
    const auto x = number("x");
    const auto y = number("y");
    if (x && y) {
      // A page of before the extent was reported stands for its line by its point.
      const double top = number("top").value_or(*y);
      page.caret = PageCaret{*x, *y, top, std::max(top, number("bottom").value_or(*y))};
    } else {
      page.caret.reset();
    }
    if (callbacks_.on_caret) callbacks_.on_caret(page.key);
    return;
  }
  if (const JsonValue* menu = body->find("doc_menu")) {
    int row = -1, column = -1;
    if (menu->type == JsonValue::object_type) {
      if (const JsonValue* r = menu->find("row"); r && r->type == JsonValue::number_type)
        row = to_int(r->number);
      if (const JsonValue* c = menu->find("col"); c && c->type == JsonValue::number_type)
        column = to_int(c->number);
    }
    if (callbacks_.on_menu) callbacks_.on_menu(page.key, row, column);
    return;
  }
  if (body->find("doc_press")) {
    if (callbacks_.on_press) callbacks_.on_press(page.key);
  }
}

// ---- Snapshots ---------------------------------------------------------------------------

void Host::fit_offscreen(Page& page, double height) {
  if (!page.view || !(height > 0)) return;
  if (page.piece > 0 && page.pieced == height) return;  // its pieces are under way
  drop_pieces(page);
  page.piece = 0;
  page.pieced = height;
  // Paper's pages are the zoomed ones; the screen's pictures are taken whole while they can be.
  const int most = page.zoom > 1 ? kMaxPieceHeight : kMaxOffscreenHeight;
  if (std::ceil(height * page.zoom) > most) {
    // Pieces a whole number of pixels high where the zoom allows (2.25: every 4 CSS pixels),
    // so that they join without a seam.
    double piece = std::floor(most / page.zoom);
    for (int i = 0; i < 16; ++i) {
      const double pixels = (piece - i) * page.zoom;
      if (std::abs(pixels - std::round(pixels)) < 1e-6) {
        piece -= i;
        break;
      }
    }
    page.piece = piece;
  }
  show_piece(page);
}

void Host::show_piece(Page& page) {
  const double height = page.pieced;
  double rows = height;
  if (page.piece > 0) {
    // The content moves up past the pieces taken and the page ends below the shown one: the
    // document, and so its picture, is this piece alone.
    const double from = page.piece * static_cast<double>(page.pieces.size());
    rows = std::min(page.piece, height - from);
    ++page.moves;
    page.view->run_script(
        piece_view_script(std::to_string(rows) + "px", std::to_string(from) + "px"));
  }
  const int width = page.bounds.width();
  const int pixels = static_cast<int>(
      std::min<double>(std::ceil(rows * page.zoom), kMaxOffscreenHeight));
  if (page.bounds.height() == pixels && page.bounds.width() == width) return;
  page.bounds = {0, 0, width, pixels};
  page.clip_rect = {-width - 64, 0, -64, pixels};
  page.view->place(page.clip_rect, page.bounds);
}

void Host::pack_later(Page& page, std::size_t index) {
  if (page.zoom <= 1 || page.pieces[index]->is_packed()) return;
  ++page.packing;
  ++packing_;
  // The packer sees only the picture, immutable and shared; what comes back finds its page
  // again by the tokens, and is dropped when the page went or its pieces were dropped.
  auto back = [this, host_alive = std::weak_ptr<int>(token_),
               page_alive = std::weak_ptr<int>(page.token), p = &page, round = page.pack_round,
               index](PageImage packed) {
    if (host_alive.expired()) return;
    --packing_;
    if (page_alive.expired() || p->pack_round != round) return;
    --p->packing;
    if (packed && index < p->pieces.size()) p->pieces[index] = std::move(packed);
    file_pieces_when_packed(*p);
  };
  pack_queue().post([picture = page.pieces[index], back = std::move(back)]() mutable {
    PageImage packed = picture->packed();
    if (packed && paper_study()) paper_study()(*picture, packed);
    picture.reset();  // this thread's hold on the pixels goes before the window's thread's
    core::post_to_main_loop([back = std::move(back), packed = std::move(packed)]() mutable {
      back(std::move(packed));
    });
  });
}

void Host::file_pieces_when_packed(Page& page) {
  if (!page.all_taken || page.packing > 0) return;
  page.all_taken = false;
  PagePieces pieces = std::move(page.pieces);
  page.pieces.clear();
  store_offscreen_image(page.key, std::move(pieces));
}

void Host::drop_pieces(Page& page) {
  page.pieces.clear();
  ++page.pack_round;
  page.packing = 0;
  page.all_taken = false;
}

std::size_t Host::packs_under_way() const { return packing_; }

void Host::take_piece(Page& page, PageImage image) {
  // Packed on the packer's thread while the engine draws the next piece.
  page.pieces.push_back(std::move(image));
  pack_later(page, page.pieces.size() - 1);
  if (page.piece <= 0 ||
      page.piece * static_cast<double>(page.pieces.size()) >= page.pieced - 0.5) {
    page.all_taken = true;
    file_pieces_when_packed(page);
    return;
  }
  page.retakes = 0;
  const Rect before = page.bounds;
  show_piece(page);
  batch_progress();
  // A piece of the same size needs no new size from the engine, and the engine runs the
  // script that moves the content before it takes the picture asked for after it.
  set_snapshot_timer(page, page.bounds == before ? 0
                           : is_table(page)        ? kTableSnapshotMs
                                                   : kRetakeSnapshotMs);
}

void Host::capture(Page& page) {
  if (!page.view || !page.view->has_view() || page.key.empty()) return;
  if (locked_ && !page.offscreen) return;
  if (!page.shown) {
    page.picture_owed = true;
    return;
  }
  page.picture_owed = false;
  // An off-screen page is drawn only at the size its content reported.
  if (page.offscreen && !page.state.height) return;
  std::weak_ptr<int> host_alive = token_;
  std::weak_ptr<int> page_alive = page.token;
  Page* p = &page;
  if (page.offscreen) page.asked = page.bounds;
  page.view->snapshot([this, host_alive, page_alive, p, key = page.key, size = page.bounds,
                       offscreen = page.offscreen, loads = page.loads,
                       moves = page.moves](PageImage image) {
    if (host_alive.expired() || page_alive.expired() || p->loads != loads) return;
    p->asked = {};
    // Drawn before the content moved on: the picture asked for since the move is the one.
    if (p->moves != moves) return;
    if (!image || image->width() <= 0 || image->height() <= 0) {
      // An off-screen page is the only way its block gets a picture: it asks again.
      if (offscreen) set_snapshot_timer(*p, kRetakeSnapshotMs);
      return;
    }
    const Shot shot = judge_shot(*image, size);
    // A blank picture is taken again a few times. The screen's is believed then; paper's first
    // piece never is: the block is named as not drawn before its file is written, rather than
    // printed empty.
    if (shot == Shot::blank) {
      if (p->retakes++ < kMaxRetakes) {
        set_snapshot_timer(*p, kRetakeSnapshotMs);
        return;
      }
      if (offscreen && p->pieces.empty()) {
        wrenwin::app_log("webview: " + core::narrow(template_file_name(p->kind)) +
                         " drew nothing");
        p->failed = true;
        check_batch_done();
        return;
      }
    }
    // A loaded machine may take its time over a new size: an off-screen page asks until its
    // batch ends.
    if (shot == Shot::stale) {
      if (p->retakes++ < kMaxRetakes || offscreen) set_snapshot_timer(*p, kRetakeSnapshotMs);
      return;
    }
    if (offscreen) {
      take_piece(*p, std::move(image));
    } else if (callbacks_.on_snapshot) {
      callbacks_.on_snapshot(key, std::move(image));
    }
  });
}

void Host::snapshot_offscreen(NativeWindow parent, std::vector<Offscreen> blocks, bool dark,
                              const core::NoteColor& color,
                              std::function<void(OffscreenImages)> done,
                              std::function<void()> slow) {
  if (batch_ || blocks.empty() || !parent || runtime_status() == 3) {
    if (done) done({});
    return;
  }
  batch_ = std::make_unique<Batch>();
  batch_->dark = dark;
  batch_->color = color;
  batch_->blocks = std::move(blocks);
  batch_->parent = parent;
  batch_->done = std::move(done);
  batch_->slow = std::move(slow);
  const std::uint64_t id = batch_->id;
  std::weak_ptr<int> alive = token_;
  batch_->timers.push_back(backend().add_timer(kSlowMs, [this, alive, id] {
    if (alive.expired() || !batch_ || batch_->id != id || batch_->finished) return;
    if (auto slow_notice = std::move(batch_->slow)) slow_notice();
  }));
  batch_progress();
  if (runtime_status() == 2) {
    start_batch();
    return;
  }
  ensure_runtime([this, alive, id] {
    if (alive.expired() || !batch_ || batch_->id != id) return;
    if (runtime_status() == 2) {
      batch_progress();
      start_batch();
    } else {
      schedule_finish();
    }
  });
}

void Host::cancel_offscreen() {
  if (!batch_) return;
  std::unique_ptr<Batch> batch = std::move(batch_);
  for (unsigned id : batch->timers) backend().remove_timer(id);
  backend().remove_timer(batch->stall_timer);
  backend().remove_timer(batch->start_timer);
  for (auto& page : batch->pages) destroy_page(*page);
}

std::pair<std::size_t, std::size_t> Host::offscreen_progress() const {
  if (!batch_) return {0, 0};
  return {batch_->results.size(), batch_->blocks.size()};
}

void Host::batch_progress() {
  if (!batch_ || batch_->finished) return;
  backend().remove_timer(batch_->stall_timer);
  std::weak_ptr<int> alive = token_;
  const std::uint64_t id = batch_->id;
  batch_->stall_timer = backend().add_timer(kStallMs, [this, alive, id] {
    if (alive.expired() || !batch_ || batch_->id != id) return;
    batch_->stall_timer = 0;
    // Where each page left off says what held it: its load, its content or its picture.
    std::string waiting;
    for (const auto& page : batch_->pages) {
      if (batch_->results.count(page->key) || page->failed) continue;
      waiting += " " + core::narrow(template_file_name(page->kind)) +
                 (!page->state.ready          ? " (loading)"
                  : !page->state.height       ? " (no height)"
                                              : " (" + std::to_string(page->bounds.width()) + "x" +
                                                    std::to_string(page->bounds.height()) +
                                                    ", picture retaken " +
                                                    std::to_string(page->retakes) + " times)");
    }
    wrenwin::app_log("webview: off-screen pages made no progress for " +
                     std::to_string(kStallMs / 1000) + " s:" + waiting);
    finish_offscreen(id);
  });
}

void Host::check_batch_done() {
  if (!batch_) return;
  // A page drawn takes another block: the pages still drawing, not the pages made, count.
  for (const auto& page : batch_->pages)
    if (!page->failed && !batch_->results.count(page->key)) return;
  if (batch_->next >= batch_->blocks.size()) schedule_finish();
}

void Host::start_batch() { start_next_page(); }

void Host::start_next_page() {
  if (!batch_ || batch_->finished) return;
  std::size_t drawing = 0;
  for (const auto& page : batch_->pages)
    if (page->view && !page->failed && !batch_->results.count(page->key)) ++drawing;
  if (batch_->next >= batch_->blocks.size() || drawing >= kOffscreenAtOnce) {
    check_batch_done();
    return;
  }
  {
    const Offscreen& block = batch_->blocks[batch_->next++];
    auto page = std::make_unique<Page>();
    page->key = block.key;
    page->kind = block.kind;
    page->state.kind = block.kind;
    page->dark = batch_->dark;
    page->pending = block.block;
    page->shown = true;
    page->offscreen = true;
    page->parent = batch_->parent;
    // The size asked for is a guess from the screen (a narrow window's block is tall): the
    // page is made within what the display holds and takes its content's height later.
    const int width = std::clamp(block.width, 1, kMaxOffscreenWidth);
    const int height = std::clamp(block.height, 1, kMaxStartHeight);
    page->view = backend().make_offscreen(width, height, events_for(*page));
    if (page->view) {
      page->bounds = {0, 0, width, height};
      page->clip_rect = {-width - 64, 0, -64, height};
      if (page->view->create_view(page->dark, page_url(page->kind, page->dark))) {
        if (block.zoom > 0 && block.zoom != 1) {
          page->zoom = block.zoom;
          page->view->set_zoom(block.zoom);
        }
        batch_->pages.push_back(std::move(page));
        batch_progress();
      } else {
        wrenwin::app_log("webview: controller failed");
        destroy_page(*page);
      }
    }
  }
  // Making a web view takes the window's thread a while: the next one waits for a later turn.
  if (batch_->start_timer) return;
  std::weak_ptr<int> alive = token_;
  const std::uint64_t id = batch_->id;
  batch_->start_timer = backend().add_timer(0, [this, alive, id] {
    if (alive.expired() || !batch_ || batch_->id != id) return;
    batch_->start_timer = 0;
    start_next_page();
  });
}

void Host::release_drawn_pages() {
  if (!batch_) return;
  for (auto& page : batch_->pages)
    if (page->view && (page->failed || batch_->results.count(page->key)) && !reuse_page(*page))
      destroy_page(*page);
  start_next_page();
}

void Host::forget_document(Page& page) {
  if (page.snapshot_timer) backend().remove_timer(page.snapshot_timer);
  page.snapshot_timer = 0;
  page.loaded.reset();
  const PageKind kind = page.state.kind;
  page.state = PageState{};
  page.state.kind = kind;
  drop_pieces(page);
  page.piece = 0;
  page.pieced = 0;
  page.asked = {};
  page.reused = 0;  // the next document says nothing of the block before
}

bool Host::reuse_page(Page& page) {
  if (page.failed || !page.view || !page.view->has_view() || !page.state.ready ||
      batch_->next >= batch_->blocks.size())
    return false;
  const Offscreen& block = batch_->blocks[batch_->next];
  // Another width would lay the content out anew, and a picture taken before the engine took
  // it would pass for the new one's: only a block of the same shape follows.
  const double zoom = block.zoom > 0 ? block.zoom : 1;
  if (block.kind != page.kind || zoom != page.zoom ||
      std::clamp(block.width, 1, kMaxOffscreenWidth) != page.bounds.width())
    return false;
  ++batch_->next;
  forget_document(page);
  page.state.mark_ready();
  page.key = block.key;
  page.pending = block.block;
  page.retakes = 0;
  page.restarts = 0;
  // The mark goes before the content, so the page's reports after it are of the new block; the
  // earlier block's pieces' clip goes with it.
  static std::uint64_t marks = 0;
  page.reused = ++marks;
  page.view->run_script("wrenPost({reused:" + std::to_string(page.reused) + "});" +
                        piece_view_script("", ""));
  push_content(page);
  batch_progress();
  return true;
}

void Host::store_offscreen_image(const std::string& key, PagePieces pieces) {
  if (!batch_) return;
  batch_->results[key] = std::move(pieces);
  batch_progress();
  // Not from inside the picture's own completion: its view goes on a later turn.
  std::weak_ptr<int> alive = token_;
  const std::uint64_t id = batch_->id;
  batch_->timers.push_back(backend().add_timer(0, [this, alive, id] {
    if (!alive.expired() && batch_ && batch_->id == id) release_drawn_pages();
  }));
  check_batch_done();
}

void Host::schedule_finish() {
  if (!batch_ || batch_->finished) return;
  batch_->finished = true;
  // The timer ends only its own batch: a later batch may have started when it fires.
  std::weak_ptr<int> alive = token_;
  const std::uint64_t id = batch_->id;
  batch_->timers.push_back(backend().add_timer(1, [this, alive, id] {
    if (!alive.expired()) finish_offscreen(id);
  }));
}

void Host::finish_offscreen(std::uint64_t batch_id) {
  if (!batch_ || batch_->id != batch_id) return;
  std::unique_ptr<Batch> batch = std::move(batch_);
  for (unsigned id : batch->timers) backend().remove_timer(id);
  backend().remove_timer(batch->stall_timer);
  backend().remove_timer(batch->start_timer);
  auto done = std::move(batch->done);
  auto results = std::move(batch->results);
  for (auto& page : batch->pages) destroy_page(*page);
  batch.reset();
  if (done) done(std::move(results));
}

void set_paper_study(std::function<void(const gfx::Image&, const PageImage&)> study) {
  paper_study() = std::move(study);
}

void host_testing::hold_messages(bool held) {
  held_messages().held = held;
  if (held) return;
  std::vector<HeldMessage> queue = std::move(held_messages().queue);
  held_messages().queue.clear();
  for (const HeldMessage& m : queue)
    if (!m.alive.expired()) m.host->dispatch_message(*m.page, m.json);
}

bool host_testing::holds_report(std::string_view key, std::string_view text) {
  return std::any_of(held_messages().queue.begin(), held_messages().queue.end(),
                     [&](const HeldMessage& m) {
                       return !m.alive.expired() && m.page->key == key &&
                              m.json.find(text) != std::string::npos;
                     });
}

}  // namespace wren::web
