// A note's blocks as a vertical list of layout items with heights, and the editor's geometry
// over them: where an item starts, which item lies at a y, the caret rectangle of an offset,
// the offset under a point and the rectangles of a range.
//
// Text items get a real text layout only when painted, hit-tested or measured (documents of at
// most 2000 items are laid out whole); until then their height is an estimate made without
// shaping. Heights plus gaps live in a Fenwick tree, so item_top and item_at_y take O(log n)
// and one changed height costs O(log n). Coordinates are document pixels: x from the view's
// left edge, y from the document's top, with 20 of margin above the first item and below the
// last.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dialect/document.hpp"
#include "editor/records.hpp"
#include "editor/text_layout.hpp"

namespace wren::gfx {
class Image;
}

namespace wren::editor {

// A table's cell texts row by row, the header row first, and the tops of the rows in its
// picture, in points below the picture's top; rows without a top share the picture's height.
struct TableText {
  std::vector<std::vector<std::u16string>> rows;
  std::vector<double> row_tops;
};

// A note's attachments and web-block snapshots as the layout engine and the painter read them.
class AttachmentSource {
 public:
  struct Size {
    double width = 0, height = 0;
  };
  virtual ~AttachmentSource() = default;
  virtual std::optional<Size> image_size(const std::u16string& path) = 0;
  // Null while not available.
  virtual std::shared_ptr<const gfx::Image> image(const std::u16string& path, std::int32_t width,
                                                  std::int32_t height) = 0;
  // For output that cannot wait for a later paint (a PDF): makes `image` answer at once for
  // this size, decoding here when needed. False when the picture cannot be read.
  virtual bool decode_now(const std::u16string& path, std::int32_t width, std::int32_t height) {
    return image(path, width, height) != nullptr;
  }
  virtual std::optional<std::uint64_t> byte_size(const std::u16string& path) = 0;
  virtual std::optional<double> web_height(const std::string& key) = 0;
  virtual std::shared_ptr<const gfx::Image> web_snapshot(const std::string& key) = 0;
  // The picture paper draws of a web block: pieces of one width placed one below the other (a
  // tall block is drawn a piece at a time); the snapshot alone where there is no other.
  virtual std::vector<std::shared_ptr<const gfx::Image>> web_pieces(const std::string& key) {
    if (auto snapshot = web_snapshot(key)) return {snapshot};
    return {};
  }
  virtual bool web_block_live(const std::string& key) = 0;
  // A table's text for paper, placed under its picture so that a reader of the file finds
  // it; null where none is kept (the screen).
  virtual const TableText* table_text(const std::string&) { return nullptr; }
  // Why no web block can show its page (the web engine failed to start), or empty: the
  // blocks' placeholders then say it.
  virtual std::u16string web_unavailable() { return {}; }
};

// How high the pieces of a web block's picture stand one below the other, drawn `width` wide;
// 0 when a piece has no size.
double pieces_height(const std::vector<std::shared_ptr<const gfx::Image>>& pieces, double width);

// Blocks [first, first + removed) of the previous update are now [first, first + inserted).
struct UpdateHint {
  std::int32_t first = 0;
  std::int32_t removed = 0;
  std::int32_t inserted = 0;
};

struct CaretRect {
  double x = 0, y = 0, height = 23;
  std::int32_t item = 0;
};

class LayoutEngine {
 public:
  using Blocks = std::vector<core::dialect::Block>;

  LayoutEngine() = default;

  void set_theme(const Theme& theme);
  void set_width(double view_width);
  // Rebuilds the items, keeping the layouts of unchanged ones. With a hint only the hinted
  // blocks are rebuilt; the result equals an update without it. `part` marks one of many
  // hinted updates of one edit that together rebuild more than `kEagerRelayoutLimit` items.
  // The pieces of a long text read it from `blocks` when they are laid out: the blocks must
  // stay as they are until the next update, or every item must be laid out before they go.
  void update(const Blocks& blocks, const core::dialect::BlockStarts* block_starts,
              std::optional<UpdateHint> hint = std::nullopt, bool part = false);
  // As an update without a hint, shaping no text and touching no fonts: for any thread. A big
  // note's items take the window seconds to build; built elsewhere, they come over at once.
  // Before the engine is used, `adopt` names the blocks it was moved beside.
  void update_unshaped(const Blocks& blocks, const core::dialect::BlockStarts* block_starts);
  // The blocks and start table this engine's items stand for, moved since the update, and the
  // theme and view width (0: none yet) of the editor taking it over; then lays out what an
  // update would have laid out there.
  void adopt(const Blocks& blocks, const core::dialect::BlockStarts* block_starts,
             const Theme& theme, double view_width);
  static std::vector<LayoutItem> build_items(const Blocks& blocks);
  bool ensure_laid_out(std::int32_t first, std::int32_t last);
  bool refresh_media_heights();
  double estimate_height(std::int32_t i) const;
  TextLayout* text_layout(std::int32_t i);

  double item_top(std::int32_t i) const;
  double text_left(std::int32_t i) const;
  double content_height() const { return total_ + 40; }
  std::int32_t item_at_y(double y) const;
  std::int32_t item_offset(std::int32_t i) const;
  std::int32_t item_at_offset(std::int32_t offset) const;
  CaretRect caret_rect(std::int32_t offset);
  std::int32_t offset_at(double x, double y);
  std::vector<Rect> range_rects(std::int32_t from, std::int32_t to);
  std::optional<AttachmentSource::Size> image_display_size(std::int32_t i) const;

  ItemFont item_font(const LayoutItem& item) const;
  ItemFont font_for(std::uint32_t style, int element) const;
  double gap_after(const LayoutItem& item, const LayoutItem* next) const;
  static void set_item_text(LayoutItem& item, const core::dialect::InlineText& text,
                            std::int32_t from, std::int32_t to);

  // A paged engine lays out for paper: a web block's picture keeps its proportions at the
  // text's width, however wide the page it was taken from.
  void set_paged(bool paged) { paged_ = paged; }
  bool paged() const { return paged_; }
  void set_attachments(AttachmentSource* source) { attachments_ = source; }
  AttachmentSource* attachments() const { return attachments_; }
  const Theme& theme() const { return theme_; }
  double left() const { return left_; }
  double width() const { return width_; }
  // The text's left edge and width in a view `view_width` wide: a column of at most 620,
  // centred, with at least 50 either side while 120 remain.
  static std::pair<double, double> text_column(double view_width);
  std::int32_t count() const { return static_cast<std::int32_t>(items_.size()); }
  // Room for `more` items beyond those laid out, so that a paste adding them slice by slice
  // never moves every item at once.
  void reserve(std::size_t more);
  const std::vector<LayoutItem>& items() const { return items_; }
  double height_of(std::int32_t i) const { return heights_[static_cast<std::size_t>(i)]; }
  double gap_of(std::int32_t i) const { return gaps_[static_cast<std::size_t>(i)]; }
  bool is_laid_out(std::int32_t i) const { return laid_out_[static_cast<std::size_t>(i)] != 0; }

  static constexpr std::size_t kLayOutWholeLimit = 2000;
  // ... and hold at most this many units of text together.
  static constexpr std::size_t kLayOutWholeUnits = std::size_t{1} << 20;
  // A text item longer than this is cut into pieces of at most kItemPiece units.
  static constexpr std::size_t kCutItemsFrom = 32768;
  static constexpr std::int32_t kItemPiece = 8192;
  // An update that leaves more items than this to lay out again (a replace-all over the note)
  // lays out none of them at once: each keeps its old height until it is drawn or asked for.
  static constexpr std::int32_t kEagerRelayoutLimit = 64;

 private:
  bool deferred_ = false;  // an update left items to be laid out when drawn
  bool paged_ = false;
  static void append_block_items(const Blocks& blocks, std::int32_t b, std::int32_t& numbered,
                                 std::vector<LayoutItem>& out);
  static void cut_long_items(std::vector<LayoutItem>& out, std::size_t first,
                             std::u16string_view source);
  static bool same_item(const LayoutItem& a, const LayoutItem& b);
  // An uncopied piece's stretch of its block's text.
  std::u16string piece_text(const LayoutItem& item) const;
  double available_width(const LayoutItem& item) const;
  void rebuild_positions();
  void add_to_tree(std::int32_t i, double delta);
  void set_height(std::int32_t i, double h);
  void take_estimates();
  void lay_out_small();
  void full_update(const Blocks& blocks, bool shape);
  bool hinted_update(const Blocks& blocks, const UpdateHint& hint, bool part);

  Theme theme_;
  AttachmentSource* attachments_ = nullptr;
  const Blocks* blocks_ = nullptr;  // of the last update
  const core::dialect::BlockStarts* block_starts_ = nullptr;
  double view_width_ = 0;
  double left_ = 0;
  double width_ = 0;
  std::vector<LayoutItem> items_;
  std::vector<std::unique_ptr<TextLayout>> layouts_;
  std::vector<double> heights_;
  std::vector<double> gaps_;
  std::vector<std::uint8_t> laid_out_;
  std::vector<double> tree_;
  double total_ = 0;
  std::int32_t block_count_ = 0;  // blocks of the last update
};

}  // namespace wren::editor
