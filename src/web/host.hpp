// The web host of one main view: up to six pages laid over the editor where it reserves room
// for tables, charts and formulas, each loaded with its block and reporting back through nine
// callbacks; and batches of pages rendered off screen for export and printing.
//
// The engine starts once per process (`ensure_runtime`); a failure lasts until the program
// ends. Pages are kept while they scroll out of view and the least recently wanted goes first.
// Completions, page events and timers that arrive after their host or page is gone do nothing.
// UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dialect/document.hpp"
#include "core/store/note_color.hpp"
#include "web/backend.hpp"
#include "web/page_files.hpp"

namespace wren::web {

// 0 not started, 1 starting, 2 ready, 3 failed.
int runtime_status();
// The failure's English text; empty until the runtime failed.
std::u16string runtime_message();
// Starts the runtime when it is not started; `done` runs once when it becomes ready or fails.
// Already ready or failed: `done` is dropped (callers test runtime_status first).
void ensure_runtime(std::function<void()> done);

// How a page on screen lost its web process, or never had a document.
enum class PageEnd {
  ended,        // on its own: a crash, a kill, the kernel short of memory
  remade,       // by the program, to make it again at once (a screen reader started)
  load_failed,  // its document could not be loaded
};

// Where a table page's caret stands, page pixels: a point on its line, which puts it back
// there, and the line's extent, which the note keeps in view.
struct PageCaret {
  double x = 0;
  double y = 0;
  double top = 0;
  double bottom = 0;
};

struct PageGone {
  PageEnd how = PageEnd::ended;
  bool had_keys = false;  // the page had the window's keyboard
  // Where the keys it handled left its caret, page pixels; negative: none known (its first
  // cell).
  double x = -1;
  double y = -1;
};

struct HostCallbacks {
  std::function<void(const std::string& key, int height)> on_height;
  std::function<void(const std::string& key, const std::u16string& html)> on_cell_edited;
  std::function<void(const std::string& key, int row, int column)> on_menu;
  std::function<void(const std::string& key)> on_press;
  std::function<void(double steps)> on_wheel;
  std::function<void(const std::string& key, PageImage image)> on_snapshot;
  std::function<void(const std::string& key)> on_focus;
  std::function<void()> on_escape;
  // A page's caret moved, or left its cells.
  std::function<void(const std::string& key)> on_caret;
  std::function<void()> on_changed;
  // A page on screen lost its web process, is about to lose it on purpose (told once when that
  // end is decided and again when it comes), or its document did not load: what had its
  // keyboard, or waited for it, goes elsewhere. Told for every such page, whether or not
  // anything waited on it.
  std::function<void(const std::string& key, const PageGone& gone)> on_page_gone;
};

// One web block visible in the editor.
struct Want {
  std::string key;
  PageKind kind = PageKind::table;
  const core::dialect::Block* block = nullptr;  // null: the page keeps what it has
  Rect rect;                                     // the room the editor reserves for it
};

// One block of an off-screen batch, drawn at the given size in pixels, `zoom` pixels to the
// CSS pixel: paper asks for more pixels than the screen at the same layout.
struct Offscreen {
  std::string key;
  PageKind kind = PageKind::table;
  core::dialect::Block block;
  int width = 0;
  int height = 0;
  double zoom = 1;
};

// A block's picture in pieces of one width, top to bottom: one piece unless the block is taller
// than one picture (4096 pixels for paper, 32000 otherwise).
using PagePieces = std::vector<PageImage>;
using OffscreenImages = std::map<std::string, PagePieces>;

// Runs on the packer's thread for each paper piece packed, with its pixels and the packed
// picture that stands for them from then on: what the pages need of a picture is found there,
// once, rather than inflated again where they are laid out. Set once, before any batch.
void set_paper_study(
    std::function<void(const gfx::Image& pixels, const PageImage& packed)> study);

namespace host_testing {
// While held, every page's messages wait, in order, and reach their pages when released: the
// reports of a busy page that come late.
void hold_messages(bool held);
// Whether a message of the page of `key` that holds `text` waits: a report it made and the
// host has not heard yet.
bool holds_report(std::string_view key, std::string_view text);
}  // namespace host_testing

class Host {
 public:
  static constexpr std::size_t kMaxPages = 6;

  struct Page {
    std::shared_ptr<int> token = std::make_shared<int>(0);
    std::string key;
    PageKind kind = PageKind::table;
    PageState state;
    bool dark = false;
    bool wanted = false;
    bool shown = false;
    bool offscreen = false;
    // The page of a note that was closed: kept for its late reports, never given another block.
    bool retired = false;
    NativeWindow parent = nullptr;
    std::unique_ptr<PageView> view;  // the clip; its web view once created
    Rect bounds;
    Rect clip_rect;
    std::optional<core::dialect::Block> loaded;
    std::optional<core::dialect::Block> pending;
    std::string loaded_color;
    std::uint64_t seq = 0;
    unsigned snapshot_timer = 0;
    int retakes = 0;  // pictures taken again since the last report, for their shape
    // Bumped when the page loads again (in the other appearance, after its process ended) or
    // is given other content: a picture asked for before is of what it replaced.
    std::uint64_t loads = 0;
    // A picture fell due while the page was hidden: it is taken once the page shows again.
    bool picture_owed = false;
    bool failed = false;  // off screen: its web process ended before its picture, for good
    int restarts = 0;     // off screen: views made again after their process ended
    // Where the page last reported its caret, page pixels; none outside its cells.
    std::optional<PageCaret> caret;
    // Its process ends on purpose while it has the keyboard: it is live no more.
    bool keys_back = false;
    double zoom = 1;      // off screen: pixels to the CSS pixel
    // Off screen, a content taller than one picture: drawn `piece` CSS pixels at a time, the
    // pieces taken so far above the one shown, for a content `pieced` high.
    double piece = 0;
    double pieced = 0;
    PagePieces pieces;
    // Off screen, zoomed: pieces handed to the packer and not back yet, of the round of pieces
    // under way (one round ends when its pieces are dropped); `all_taken` once the last piece
    // is in, filed when the packer has given every piece back.
    std::size_t packing = 0;
    std::uint64_t pack_round = 0;
    bool all_taken = false;
    // Off screen: the size of a picture asked for and not yet back.
    Rect asked;
    // Off screen: bumped each time the content moves to show a piece; a picture asked for
    // before is of the piece it left.
    std::uint64_t moves = 0;
    // Off screen, given the next block of its batch: what the page says before it posts this
    // mark again is of the block it drew before.
    std::uint64_t reused = 0;
  };

  explicit Host(HostCallbacks callbacks);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  void sync(NativeWindow parent, const std::vector<Want>& wants, const Rect& visible, bool dark,
            const core::NoteColor& color, bool locked);
  void hide_all();
  std::vector<std::string> shown_page_keys() const;
  bool page_has_focus(std::string_view key) const;
  void rekey_page(const std::string& old_key, const std::string& new_key,
                  const core::dialect::Block& block);
  void execute_script(std::string_view key, const std::string& script);
  // Gives the page of `key` the keyboard and the click that made it live, at (x, y) in its CSS
  // pixels: a table's cell there takes the caret.
  void press_at(std::string_view key, double x, double y);
  Page* find_page(std::string_view key);

  // Renders the blocks off screen and calls `done` once with their images: each at its width
  // and at the height its content reports (the height asked for is only where the page
  // starts), so its pieces' heights over the scale add up to the block's height: a block
  // taller than one picture comes in several. A busy machine only
  // makes the wait longer: the batch ends when every page is drawn or failed (its web process
  // ended, its view could not be made), or after `kStallMs` in which no page made progress
  // (started, loaded, reported, gave a picture). A block missing from the map was not drawn.
  // The batch's pages take `dark` and `color`; the pages on screen keep theirs.
  // `slow` runs once when the batch still runs after `kSlowMs`. `done` runs at once with an
  // empty map when a batch runs, there is nothing to draw, no parent or the runtime failed.
  // Destroying the host drops a running batch uncalled.
  static constexpr unsigned kSlowMs = 1000;
  static constexpr unsigned kStallMs = 60000;
  // Pages of a batch made and drawn side by side; each is made on a turn of the main loop of
  // its own, and a page that gave its picture takes the next block of its kind and size, loaded
  // already, or goes at once.
  static constexpr std::size_t kOffscreenAtOnce = 6;
  void snapshot_offscreen(NativeWindow parent, std::vector<Offscreen> blocks, bool dark,
                          const core::NoteColor& color,
                          std::function<void(OffscreenImages)> done,
                          std::function<void()> slow = {});
  // Drops the running batch without calling its `done`.
  void cancel_offscreen();
  // The running batch's pages drawn and pages in all; zeros without a batch.
  std::pair<std::size_t, std::size_t> offscreen_progress() const;

  // The steps below are public for the tests that drive them directly.
  void dispatch_message(Page& page, std::string_view json);
  void push_content(Page& page);
  void capture(Page& page);
  const std::vector<std::unique_ptr<Page>>& pages() const { return pages_; }
  bool batch_running() const { return batch_ != nullptr; }
  // Pieces of off-screen pages handed to the packer and not yet back on this thread.
  std::size_t packs_under_way() const;
  const std::vector<std::unique_ptr<Page>>* batch_pages() const;

 private:
  struct Batch;

  PageEvents events_for(Page& page);
  bool on_key(PageKey key);
  void on_terminated(Page& page);
  void on_load_failed(Page& page);
  void tell_gone(const Page& page, PageEnd how, bool had_keys);
  void ready_steps(Page& page);
  void place(Page& page, NativeWindow parent, const Rect& block, const Rect& visible);
  void create(Page& page);
  void hide(Page& page);
  void set_snapshot_timer(Page& page, unsigned milliseconds);
  // Sizes an off-screen page to its content's `height` in CSS pixels, keeping its layout's
  // width; a content taller than one picture starts over from its first piece.
  void fit_offscreen(Page& page, double height);
  // Shows the piece below those taken and sizes the page to it.
  void show_piece(Page& page);
  // Packs the page's piece at `index` on the packer's thread when the page is zoomed
  // (paper's): its pictures are many times the screen's and mostly blank.
  void pack_later(Page& page, std::size_t index);
  // Files the page's pieces once the last is taken and every one is back from the packer.
  void file_pieces_when_packed(Page& page);
  // Drops the pieces taken and any still being packed.
  void drop_pieces(Page& page);
  // Files a picture of the shown piece; the last one ends the page's drawing.
  void take_piece(Page& page, PageImage image);
  void destroy_page(Page& page);
  void start_batch();
  // Makes the batch's next page when fewer than kOffscreenAtOnce are drawing, and the one
  // after it on a later turn.
  void start_next_page();
  // Gives a page that gave its picture the batch's next block when that fits it, or drops it;
  // then makes the followers of the pages dropped.
  void release_drawn_pages();
  // Drops what the page's document reported and the pictures taken of it: what the page says
  // next is of another document or block.
  void forget_document(Page& page);
  // True when the page, loaded and drawn, takes the next block instead of a new page's load.
  bool reuse_page(Page& page);
  // A page of the batch moved on: its stall deadline starts again.
  void batch_progress();
  // Ends the batch once every page has its picture or failed.
  void check_batch_done();
  void store_offscreen_image(const std::string& key, PagePieces pieces);
  void schedule_finish();
  void finish_offscreen(std::uint64_t batch_id);
  std::string page_url(PageKind kind, bool dark) const;

  HostCallbacks callbacks_;
  std::vector<std::unique_ptr<Page>> pages_;
  std::unique_ptr<Batch> batch_;
  std::shared_ptr<int> token_ = std::make_shared<int>(0);
  std::size_t packing_ = 0;  // pieces with the packer, of every page
  bool dark_ = false;
  bool locked_ = false;
  core::NoteColor color_ = core::NoteColor::named({});
  std::string color_name_;
};

}  // namespace wren::web
