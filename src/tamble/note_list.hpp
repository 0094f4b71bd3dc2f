// The note list: one 100-DIP row per note. The controller owns the rows and the table view
// they show in, turns each new list into an animated change (diff_rows), reports the selected
// notes with the direction the selection moved, and plays the intro of a fresh list. Each row
// view's NoteCell keeps the animated look of one row for the painter. Nothing here draws.
// UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "anim/animator.hpp"
#include "tamble/table_view.hpp"

namespace wren::tamble {

struct NoteItem {
  std::string id;
  std::string title;    // as the row shows it (translated placeholder when empty)
  std::string snippet;  // empty for a locked note
  std::int64_t date = 0;
  std::string date_text;
  bool starred = false;
  bool trashed = false;
  bool locked = false;
  std::uint32_t color = 0;  // 0xAARRGGBB; 0 when none
  std::string color_code;
  std::vector<std::string> tags;
  std::u16string thumbnail_path;  // empty when there is none
  std::uint64_t thumbnail_stamp = 0;
  bool fresh = false;  // just created, waiting to be revealed
  // A change of the note is not saved yet: the date's place says so, in the warning colour.
  bool unsaved = false;

  bool operator==(const NoteItem&) const = default;
};

// Where the first selected row went at a report: 0 first report after a reload, 1 up to a
// lower row, 2 down or the same.
enum class SelectionDirection : std::int32_t { none = 0, up = 1, down = 2 };

struct RowDiff {
  std::vector<std::int32_t> inserted;  // new indexes, ascending
  std::vector<std::int32_t> removed;   // old indexes, ascending
  std::vector<std::pair<std::int32_t, std::int32_t>> moves;  // (old, new), in new order
};

// The rows a change inserts, removes and moves, keeping a longest run of rows in order so
// that as few as possible move. O((n + m) + k log k) time and O(n + m) memory for k common
// ids. Ids are compared as bytes; a repeated id pairs its k-th old copy with its k-th new one.
RowDiff diff_rows(std::span<const std::string_view> old_ids,
                  std::span<const std::string_view> new_ids);
// The same, also giving for each new row the old row it was paired with (−1: inserted).
RowDiff diff_rows(std::span<const std::string_view> old_ids,
                  std::span<const std::string_view> new_ids,
                  std::vector<std::int32_t>& old_of_new);

// A change of the rows, worked out on any thread from the rows it applies to, so that the
// window's thread applies it in time that grows with the rows that changed, not with the list.
struct RowPlan {
  std::shared_ptr<const std::vector<NoteItem>> base;  // the rows it was worked out from
  std::vector<NoteItem> items;                        // the new rows
  RowDiff diff;
  std::vector<std::int32_t> old_of_new;  // for each new row its old row, −1 when inserted
  std::vector<std::int32_t> changed;     // new rows whose kept note shows other data, ascending

  // After items[row] was changed by hand: keeps `changed` true of it.
  void restate(std::int32_t row);
  bool rows_stay() const {
    return diff.inserted.empty() && diff.removed.empty() && diff.moves.empty();
  }
};

RowPlan plan_rows(std::shared_ptr<const std::vector<NoteItem>> base, std::vector<NoteItem> items);

struct Rgba {
  double r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba&) const = default;
};

double srgb_encode(double x, bool clamp);
Rgba display_p3_to_srgb(double r, double g, double b, bool clamp);
// The amber of stars and accents; slightly darker in the dark appearance.
Rgba accent_yellow(bool dark);

class NoteCell : public Cell {
 public:
  enum Star : std::int32_t { unstarred = 0, starred = 1, pressed = 2 };

  NoteCell(anim::Animator& animator, std::uint32_t serial, const bool* dark);

  void attached(RowView&) override {}
  void refresh() override;
  void set_selected(bool selected) override { update_colors(selected); }
  void row_assigned(RowView&) override {}

  void set_star(std::int32_t state);
  void press_star();
  // A completed click toggles the star, a cancelled one restores it; returns commit.
  bool release_star(bool commit);
  void set_hovered(bool hovered);
  void update_colors(bool selected);

  anim::Color selection;       // "cell<serial>.selection"
  anim::Color tag;             // ".tag": the note colour, grey and clear when none
  anim::Scalar detail_right;   // right inset of the text: 124 beside a thumbnail, else 24
  anim::Scalar thumb_shown;    // ".thumb.hidden": 1 while a thumbnail shows
  anim::Scalar star_contents;  // ".star.contents"
  std::int32_t star_state = unstarred;
  anim::Scalar star_overlay;   // ".star.overlay": opacity of the hover star
  bool hover_star = false;     // the cell was hovered while not starred
  bool hovered = false;
  NoteItem item;        // configured last
  NoteItem shown_item;  // what the row draws; changes only in refresh
  bool has_item = false;

 private:
  anim::Animator& animator_;
  const bool* dark_;
  bool instant_colors_ = true;
  std::int32_t saved_star_ = unstarred;
};

// The rows a list shows, for other threads to work out changes from: the list replaces them at
// each change, a reader takes the ones shown at that moment.
class SharedRows {
 public:
  std::shared_ptr<const std::vector<NoteItem>> get() const {
    std::lock_guard guard(lock_);
    return rows_;
  }
  void set(std::shared_ptr<const std::vector<NoteItem>> rows) {
    std::lock_guard guard(lock_);
    rows_.swap(rows);
  }

 private:
  mutable std::mutex lock_;
  std::shared_ptr<const std::vector<NoteItem>> rows_;
};

class NoteListController : public TableDelegate {
 public:
  using SelectionCallback =
      std::function<void(const std::vector<std::string>& ids, SelectionDirection, EventSource)>;

  explicit NoteListController(anim::Animator& animator);

  // Replaces the rows without animation: the selection clears, the list scrolls to the top.
  void set_items(std::vector<NoteItem> items);
  // Replaces the rows with an animated change; done runs once it is animated and laid out.
  void apply(std::vector<NoteItem> items, bool without_animation, std::function<void()> done);
  // The same with the change worked out already; a plan made from other rows than the shown
  // ones is worked out again here.
  void apply(RowPlan plan, bool without_animation, std::function<void()> done);
  std::int32_t row_of(std::string_view id) const;
  std::vector<std::string> selected_ids() const;
  // Adds the rows of these notes to the selection without a report, and shows the first.
  void select_ids(const std::vector<std::string>& ids);

  const std::vector<NoteItem>& items() const { return *items_; }
  std::shared_ptr<const std::vector<NoteItem>> shared_items() const { return items_; }
  // The shown rows as they will be when another thread reads them.
  std::shared_ptr<const SharedRows> shown_rows() const { return shown_; }
  // The direction of the last reported selection change.
  SelectionDirection last_direction() const { return last_direction_; }
  TableView& table() { return table_; }

  std::int32_t row_count(TableView&) override;
  void configure_row(TableView&, RowView& view, std::int32_t row) override;
  std::unique_ptr<Cell> make_cell(TableView&, RowView& view) override;
  void selection_changed(TableView&, std::int32_t row, bool selected, EventSource) override;
  void rows_selected(TableView&, const std::vector<std::int32_t>& rows, bool selected,
                     EventSource source) override;
  void rows_laid_out(TableView&, const std::vector<RowViewPtr>& views) override;
  void scroll_ended(TableView&) override;

  bool dark = false;
  bool intro_armed = true;  // the next rows_laid_out plays the intro
  SelectionCallback on_selection;
  std::function<void()> on_scroll_ended;  // a pull past the top sprang back

 private:
  void report(EventSource source, SelectionDirection direction);
  void replace_items(std::shared_ptr<const std::vector<NoteItem>> items);

  anim::Animator& animator_;
  TableView table_;
  std::shared_ptr<const std::vector<NoteItem>> items_;
  std::shared_ptr<SharedRows> shown_ = std::make_shared<SharedRows>();
  std::int32_t last_first_row_ = -1;
  SelectionDirection last_direction_ = SelectionDirection::down;
};

}  // namespace wren::tamble
