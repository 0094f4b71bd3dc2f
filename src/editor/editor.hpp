// The editor object of one note slot: it owns the note's blocks, the block start table that
// turns them into one flat UTF-16 text, the undo history, the selection, the input-method
// composition, the layout and the scroll knob, and it takes keys, typed text, input-method text
// and pastes from the main view.
//
// Every offset is a flat UTF-16 offset into the editable text (block texts joined by one LF,
// object blocks one U+FFFC each); offsets from outside are clamped. Every change of the blocks
// ends in `after_edit`, which updates the layout from the changed blocks only, places the caret
// and reports through the callbacks in a fixed order: content, selection, edit, redraw.
//
// UI thread only; no locks. The editor's clock is its animator's: tests give the animator a
// fake clock and need no display.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "anim/animator.hpp"
#include "gfx/canvas.hpp"
#include "core/dialect/document.hpp"
#include "core/edit/edit_record.hpp"
#include "core/edit/find.hpp"
#include "core/edit/inline_edit.hpp"
#include "core/edit/link_question.hpp"
#include "core/edit/links.hpp"
#include "core/edit/undo.hpp"
#include "core/exp/selection_formats.hpp"
#include "editor/layout_engine.hpp"
#include "editor/pointing.hpp"
#include "editor/view_scroll.hpp"
#include "editor/records.hpp"
#include "editor/text_layout.hpp"
#include "tamble/editor_scroller.hpp"

namespace wren::editor {

// What the change callback reports.
enum class Change : std::int32_t { selection = 0, content = 1, view = 2 };

// The key commands the main view hands over; the values are an interface.
enum class Key : std::int32_t {
  left = 0,
  right = 1,
  up = 2,
  down = 3,
  home = 4,
  end = 5,
  page_up = 6,
  page_down = 7,
  backspace = 8,
  del = 9,
  enter = 10,
  tab = 11,
  escape = 12,
};

struct Modifiers {
  bool shift = false;    // extends the selection
  bool control = false;  // word-wise movement, document start and end
  bool alt = false;
};

enum class Gesture : std::int32_t {
  none = 0,
  selecting = 1,
  knob_drag = 2,
  press_in_selection = 3,
  text_drag = 4,
};

enum class SelectionUnit : std::int32_t { character = 0, word = 1, block = 2 };

// A range of flat offsets [first, second).
using OffsetRange = std::pair<std::int32_t, std::int32_t>;

// The word class of a UTF-16 unit: 0 blank, 1 word, 2 punctuation.
int char_class(char16_t unit);

class Editor {
 public:
  // The animator is the view's; it must outlive the editor.
  explicit Editor(anim::Animator* animator);
  Editor(const Editor&) = delete;
  Editor& operator=(const Editor&) = delete;

  // ---- Callbacks: each is called only when set.
  std::function<void()> on_redraw;
  std::function<void()> on_edit;
  std::function<void(Change)> on_change;
  std::function<void(const core::edit::cmd::LinkAt&)> on_link_chip;
  std::function<void(const std::u16string&)> on_tag;
  // A click on a link's text: its target, and the link's text in the line it stands in.
  std::function<void(const std::u16string& target, const core::edit::LinkText& shown)> on_open_link;
  std::function<void(const std::vector<std::int32_t>&)> on_live_rules;
  std::function<void(std::int32_t)> on_open_note;
  std::function<void(const core::dialect::AttachmentRef&)> on_open_attachment;
  // A click on a web block's page area: its key and the point in the page, in DIPs from the
  // page's top left.
  std::function<void(const std::string&, double, double)> on_web_block;

  // ---- Construction and document.
  // Loads a note: resets undo, selection, composition, marks and scrolling; reports content
  // and redraws, but is no edit.
  void set_markdown(std::u16string markdown, bool read_only);
  // The same for a note already parsed (off the window's thread, for a big one).
  void set_blocks(std::vector<core::dialect::Block> blocks, bool read_only);
  // A note made ready off the window's thread: its blocks, their start table and its layout's
  // items with estimated heights for a theme and a view width. Building a big note's items
  // holds the window for seconds; set_prepared takes them over at once and ends as set_blocks
  // does.
  struct PreparedNote {
    core::dialect::Document document;
    core::dialect::BlockStarts block_starts{0, 1};
    LayoutEngine layout;
  };
  // Any thread: touches no fonts and shapes no text.
  static PreparedNote prepare(std::vector<core::dialect::Block> blocks, const Theme& theme,
                              double view_width);
  void set_prepared(PreparedNote note, bool read_only);
  std::u16string markdown() const;
  // The flat text, rebuilt at most once per version.
  const std::u16string& plain_text();
  std::u16string text_range(std::int32_t from, std::int32_t to);
  // The selected text without U+FFFC.
  std::u16string selected_text();
  std::u16string selection_markdown() const;
  core::exp::SelectionFormats selection_formats() const;

  // ---- Selection.
  void set_selection(std::int32_t anchor, std::int32_t caret, bool user);
  void select(std::int32_t anchor, std::int32_t caret);
  void select_range(std::int32_t anchor, std::int32_t caret);
  void select_all();
  std::int32_t clamp_offset(std::int32_t offset) const;
  // A range that later edits carry along as they carry the caret: text inserted at or before it
  // moves it on. For work that lands after the person may have typed. The editor keeps it only
  // while the caller holds it; it is clamped to the text when read.
  std::shared_ptr<core::edit::Selection> keep_range(std::int32_t anchor, std::int32_t caret);
  std::int32_t text_length() const { return block_starts_.back() - 1; }
  OffsetRange block_range_at(std::int32_t offset) const;
  OffsetRange line_range_at(std::int32_t offset);
  OffsetRange word_range_at(std::int32_t offset) const;
  // View coordinates (y minus scroll y), width 2.
  Rect caret_rect(std::int32_t offset);
  // View coordinates; only the rectangles that meet the view.
  std::vector<Rect> range_rects(std::int32_t a, std::int32_t b);
  OffsetRange visible_range() const;
  // The first block's text without leading spaces and tabs and trailing white space.
  std::optional<OffsetRange> content_range() const;
  std::optional<core::edit::cmd::LinkAt> link_at(std::int32_t offset) const;
  std::optional<core::edit::cmd::LinkAt> link_at_caret() const;
  std::optional<core::TagAt> tag_at_caret() const;

  // ---- Whole-document edits.
  bool apply_change(core::edit::DocumentChange&& change);
  bool run_command(std::int32_t command);
  void undo();
  void redo();

  // ---- Typing, input-method text and paste.
  // The one edit routine of keys, typing, the input method and pastes. `undo_name` null means
  // "Typing". `typing`: the pending marks apply and plain typing may join the open typing step;
  // `backward`: a deletion across a block separator is Backspace; `typed`: one typed or
  // committed string, which smart punctuation and autoformat may change.
  void edit_text(std::int32_t start, std::int32_t end, const std::u16string& text, bool typing,
                 bool backward, const char16_t* undo_name, bool typed);
  void insert_text(const std::u16string& text);
  // Negative `start` or `end`: the composition range, else the selection.
  void commit_text(const std::u16string& text, std::int32_t start, std::int32_t end);
  void update_composition(const std::u16string& text, std::int32_t selection_start,
                          std::int32_t selection_length, std::int32_t range_start,
                          std::int32_t range_end);
  void end_composition();
  void insert_tag(const std::u16string& tag);
  void delete_selection(const char16_t* undo_name);
  void replace_range(std::int32_t start, std::int32_t end, const std::u16string& text,
                     const char16_t* undo_name);
  void paste_text(const std::u16string& text, const char16_t* undo_name);
  void paste_markdown(const std::u16string& markdown, const char16_t* undo_name);
  // As paste_markdown, with the Markdown already parsed by `dialect::parse_pasted` (a worker
  // parses a big paste); no blocks only remove the selection.
  void paste_blocks(std::vector<core::dialect::Block> pasted, const char16_t* undo_name);
  // A paste too big for one turn of the main loop comes in slices, each joining the undo step
  // of the ones before while that step is still the last one. Markdown: the first slice at the
  // selection as paste_blocks, each later one as whole blocks after the caret's block; the
  // caret ends after the slice.
  void paste_blocks_slice(std::vector<core::dialect::Block> slice, const char16_t* undo_name,
                          bool first);
  // Text: the blocks the selection spans and their neighbours are typed into as copies
  // elsewhere (`start_text_paste` gives them), and the blocks typing made of them replace them,
  // when they are unchanged meanwhile (else false, nothing changed); the later slices follow
  // as Markdown's.
  struct TextPasteStart {
    std::vector<core::dialect::Block> blocks;  // those the selection spans, and a neighbour
    std::int32_t index = 0;                    // of the first of them
    std::int32_t spanned = 0;                  // of the first the selection spans
    std::int32_t after = 0;                    // neighbours after those: 0 or 1
    std::int32_t from = 0, to = 0;             // the selection in them
    bool whole_document = false;               // the selection is all of the text
  };
  TextPasteStart start_text_paste() const;
  // Room for `more` blocks, before a paste puts them in slice by slice: growing the document
  // and its layout a slice at a time would now and then move all of it in one turn.
  void reserve_blocks(std::size_t more);
  // After the last slice of a text paste: the caret where typing left it (`caret` in the
  // `typed` blocks typing made), and the numbered lists touching the paste numbered again, as
  // typing does, in the paste's step.
  void end_text_paste(const TextPasteStart& start, core::dialect::BlockPosition caret,
                      std::int32_t typed, const char16_t* undo_name);
  bool paste_typed_block(std::vector<core::dialect::Block> slice, const TextPasteStart& start,
                         const char16_t* undo_name);
  // Curly quotes and em dashes for one typed unit at `start`; may move `start` one back.
  void smart_punctuation(std::int32_t& start, std::u16string& text) const;

  // ---- Keys and caret movement.
  // True when the key was consumed.
  bool key_down(Key key, Modifiers mods);
  std::int32_t previous_char_offset(std::int32_t offset);
  std::int32_t next_char_offset(std::int32_t offset);
  std::int32_t previous_word_offset(std::int32_t offset) const;
  std::int32_t next_word_offset(std::int32_t offset) const;
  std::int32_t line_edge_offset(std::int32_t offset, bool to_end);
  // `direction` −1 up, +1 down; a page or one line, at the desired x.
  std::int32_t vertical_offset(std::int32_t offset, std::int32_t direction, bool page);

  // ---- Scrolling (the edit tail and the movement keys keep the caret in view).
  void scroll_to(double y);
  // False when the content fits the view.
  bool scroll_by_wheel(double lines, bool high_resolution);
  void scroll_caret_into_view();
  void scroll_range_into_view(std::int32_t a, std::int32_t b);
  // Shows `within`, a stretch of block `block` measured from its top (the caret of the page
  // standing in it), as the note's own caret is shown.
  void scroll_block_span_into_view(std::int32_t block, Span within);

  // ---- Pointer and dragging (editor_pointer.cpp). View coordinates: origin at the editor's
  // top left, not scrolled.
  // A primary press with its click count; true when consumed.
  bool pointer_down(double x, double y, std::int32_t clicks, Modifiers mods);
  // True when the editor wants a redraw.
  bool pointer_move(double x, double y, bool pressed);
  // True when a gesture was in progress.
  bool pointer_up(double x, double y);
  void pointer_exited();
  // Before the context menu: the caret goes under the point unless it lies in the selection.
  void place_caret_at(double x, double y);
  CursorKind cursor_at(double x, double y);
  TextHit hit_test(double x, double y);
  // The knob is shown and x lies in its lane.
  bool in_scroll_lane(double x) const;
  // Ends a text drag at the drop offset: the selection moved (or copied) there as one step.
  void drop_selection(bool copy);
  Gesture gesture() const { return gesture_; }
  std::int32_t drop_offset() const { return drop_offset_; }

  // ---- Drawing and caret blink (editor_drawing.cpp).
  // Draws the editor with its top left at (x, y); nothing without a canvas or an empty view.
  void draw(gfx::Canvas* canvas, double x, double y);
  // Whether the caret drawn now would differ from the one last drawn.
  bool needs_frames() const;
  bool caret_blinks() const;
  // The caret's opacity at animator time `t`: shown 510 ms, fading 130, hidden 230, fading in;
  // shown for good once kBlinkTimeout has passed without a restart.
  double caret_opacity_at(anim::Nanos t) const;
  // The caret still changes by itself: it blinks and its blinking has not timed out, or a
  // frame is still due to show its last look.
  bool caret_animating() const;
  // Milliseconds until the caret's opacity next changes (0: it is changing now); -1 never.
  std::int64_t caret_change_in_ms() const;
  static constexpr std::int64_t kBlinkTimeoutMs = 10000;

  // ---- Object blocks (editor_objects.cpp). Items are layout item indexes.
  std::optional<core::dialect::AttachmentRef> attachment_at(std::int32_t item) const;
  // The image, file, web block or nested-note icon under a view point; −1 when none.
  std::int32_t object_at(double x, double y) const;
  // View coordinates; an empty rectangle for an index that names no item.
  Rect block_frame(std::int32_t item) const;
  // Selects the block's text without its separator.
  void select_block(std::int32_t block);
  // The first web block with this key (UTF-8), its index written to `block` when given.
  const core::dialect::Block* find_web_block(const std::string& key, std::int32_t* block) const;
  std::vector<WebBlockFrame> web_block_frames(double margin);
  // A web page's new content for a block: no undo step, reported as content and an edit.
  bool replace_block(std::int32_t block, core::dialect::Block replacement);
  // The same for the edits of one visit to a table's page: together they are one undo step,
  // `undo_name`, which puts back the table as the visit found it. The step stays open to the
  // visit's edits until `end_block_step` (a visit begins) or any other change to the note.
  bool replace_block_in_step(std::int32_t block, core::dialect::Block replacement,
                             const std::u16string& undo_name);
  void end_block_step();
  bool delete_block(std::int32_t block, const std::u16string& undo_name);
  bool insert_attachments(const std::vector<core::dialect::AttachmentRef>& references,
                          const std::u16string& undo_name);
  void attachments_changed(AttachmentSource* source);
  // Relayout after image sizes or web heights arrived.
  void refresh_layout();

  // ---- State.
  void set_read_only(bool read_only);
  void set_focused(bool focused);
  void set_window_active(bool active);
  void set_view_size(double width, double height);
  void set_theme(const Theme& theme);
  void set_find_matches(std::vector<OffsetRange>&& matches, std::int32_t current);
  void clear_find_matches();
  void set_misspellings(std::vector<OffsetRange>&& ranges);
  void set_autoformat(bool on) { autoformat_ = on; }
  void set_smart_quotes(bool on) { smart_quotes_ = on; }
  void set_smart_dashes(bool on) { smart_dashes_ = on; }
  void set_pending_marks(core::edit::StyleSet marks) { pending_marks_ = std::move(marks); }
  void notify(Change change);
  void request_redraw();

  // ---- The edit tail: every change of the blocks ends here. `records` are the edits made,
  // `caret` the offset to place; `keep_desired_x` keeps the x of vertical movement.
  void after_edit(const std::vector<core::edit::EditRecord>& records, std::int32_t caret,
                  bool keep_desired_x);
  // The animator's time in nanoseconds.
  anim::Nanos now() const;
  void restart_blink();

  // ---- Reading the state.
  const std::vector<core::dialect::Block>& blocks() const { return document_.blocks; }
  const core::dialect::Document& document() const { return document_; }
  const core::dialect::BlockStarts& block_starts() const { return block_starts_; }
  const core::edit::UndoStack& undo_stack() const { return undo_; }
  const core::edit::Selection& selection() const { return selection_; }
  std::int32_t selection_start() const { return std::min(selection_.anchor, selection_.caret); }
  std::int32_t selection_end() const { return std::max(selection_.anchor, selection_.caret); }
  bool composing() const { return composing_; }
  // Valid while composing.
  OffsetRange composition() const { return {composition_start_, composition_end_}; }
  LayoutEngine& layout() { return layout_; }
  const LayoutEngine& layout() const { return layout_; }
  tamble::EditorScroller& scroller() { return scroller_; }
  bool read_only() const { return read_only_; }
  std::uint64_t version() const { return version_; }
  double view_width() const { return view_width_; }
  double view_height() const { return view_height_; }
  double scroll_y() const { return scroll_y_; }
  bool focused() const { return focused_; }
  bool window_active() const { return window_active_; }
  double desired_x() const { return desired_x_; }
  anim::Nanos blink_epoch() const { return blink_epoch_; }
  const core::edit::StyleSet& pending_marks() const { return pending_marks_; }
  bool autoformat() const { return autoformat_; }
  bool smart_quotes() const { return smart_quotes_; }
  bool smart_dashes() const { return smart_dashes_; }
  const std::vector<OffsetRange>& find_matches() const { return find_matches_; }
  std::int32_t current_match() const { return current_match_; }
  const std::vector<OffsetRange>& misspellings() const { return misspellings_; }

 private:
  // The edit tail; `starts_current`: the caller already rebuilt the block start table after
  // these records, so the tail does not walk it again.
  void finish_edit(const std::vector<core::edit::EditRecord>& records, std::int32_t caret,
                   bool keep_desired_x, bool starts_current);
  // After a paste slice that found the undo history `depth_before` steps deep: joins its step
  // to the earlier slices' one, or starts a new one.
  void join_paste_slice(bool first, std::size_t depth_before);
  // Blocks `first`..`first + count` replaced by a paste's slice, recorded as a step of its own;
  // the caret ends after the slice.
  void put_slice(std::int32_t first, std::int32_t count, std::vector<core::dialect::Block> slice,
                 const char16_t* undo_name);
  // The rest of loading a note whose blocks, start table and layout are in place.
  void loaded(bool read_only);
  // Backspace at offset 0: a list item, quote or empty code block unwrapped as one step.
  void unwrap_first_block();
  // Sets the selection after a movement key and scrolls the caret into view.
  void move_caret(std::int32_t target, bool extend);
  void place_knob();
  // The stretch that must show for the caret to be in view (the first item with its margin, the
  // last with the content's end).
  Span caret_span();
  bool caret_in_sight();
  // Clamps the scroll position to the content after the layout or the view changed; a caret
  // that was in sight (`keep_caret`) stays in sight however the text flows anew, one the person
  // scrolled away from stays where they left it.
  void settle_scroll(bool keep_caret);
  void scroll_span_into_view(Span span);
  // A block's new content, in an undo step named `*step` (joined to the open one), or in none.
  bool put_block(std::int32_t block, core::dialect::Block replacement, const std::u16string* step);
  std::int32_t line_start_of(std::int32_t offset);
  std::int32_t line_end_of(std::int32_t offset);

  // Pointer helpers (editor_pointer.cpp).
  bool press_checkbox(double x, double doc_y);
  bool on_checkbox(std::int32_t item, double x, double doc_y, bool box_only);
  void auto_scroll(double y);
  double clamp_view_y(double y) const;

  std::vector<std::weak_ptr<core::edit::Selection>> kept_ranges_;
  // The undo step a table page's visit is making: its block, and the note's version and undo
  // depth right after its last edit, which any other change moves on.
  struct BlockStep {
    std::int32_t block = 0;
    std::uint64_t version = 0;
    std::size_t depth = 0;
  };
  std::optional<BlockStep> block_step_;
  std::int32_t drop_offset_ = -1;
  bool drop_copies_ = false;
  anim::Animator* animator_;
  core::dialect::Document document_;
  core::dialect::BlockStarts block_starts_{0, 1};
  core::edit::UndoStack undo_;
  // How deep the undo history was with the last paste slice's step on top; 0: no slice's.
  std::size_t paste_slice_depth_ = 0;
  core::edit::Selection selection_;
  std::int32_t composition_start_ = 0;
  std::int32_t composition_end_ = 0;
  bool composing_ = false;
  LayoutEngine layout_;
  tamble::EditorScroller scroller_;
  bool read_only_ = false;
  std::uint64_t version_ = 0;
  std::u16string plain_text_;
  std::uint64_t plain_text_version_ = ~std::uint64_t{0};
  double view_width_ = 0;
  double view_height_ = 0;
  double scroll_y_ = 0;
  bool focused_ = false;
  bool window_active_ = true;
  double desired_x_ = -1;
  anim::Nanos blink_epoch_ = 0;
  double caret_opacity_ = -1;
  Gesture gesture_ = Gesture::none;
  SelectionUnit selection_unit_ = SelectionUnit::character;
  std::int32_t unit_start_ = 0;
  std::int32_t unit_end_ = 0;
  double knob_grab_ = 0;
  bool knob_hover_ = false;
  double last_pointer_x_ = 0;
  double last_pointer_y_ = 0;
  core::edit::StyleSet pending_marks_;
  bool autoformat_ = true;
  bool smart_quotes_ = false;
  bool smart_dashes_ = false;
  std::vector<OffsetRange> find_matches_;
  std::int32_t current_match_ = -1;
  std::vector<OffsetRange> misspellings_;
  std::u16string pressed_link_;
  core::edit::LinkText pressed_link_text_;
  double press_x_ = 0;
  double press_y_ = 0;
};

}  // namespace wren::editor
