// A note laid out for paper: its own layout engine at the printable width, the whole document
// laid out at once, and the document's one vertical strip cut into page slices so that no
// break falls through a line of text or an object when a boundary lies on the page. Printing
// and PDF export read the page count and draw each page; pages may be drawn in any order and
// more than once. The blocks are not kept; the attachment source is, and must outlive it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "editor/layout_engine.hpp"
#include "gfx/canvas.hpp"
#include "gfx/image.hpp"

namespace wren::editor {

// A page and its margins, in points.
struct PageSetup {
  double width = 0;
  double height = 0;
  double margin_left = 0;
  double margin_top = 0;
  double margin_right = 0;
  double margin_bottom = 0;
};

// The document's y range shown on one page.
struct PageSlice {
  double from = 0;
  double to = 0;
  bool operator==(const PageSlice&) const = default;
};

// What page breaking knows of an item: where it lies and, for text, its lines.
struct PageItem {
  double top = 0;
  double height = 0;       // without the gap below it
  std::int32_t lines = 0;  // text items: line count; 0 for objects
  double line_height = 0;
  std::vector<double> breaks;  // objects: where inside them a page may end, from their top
  // From the top, what goes with what follows it: no page ends inside it or at its foot (a
  // table's header row, which goes with the row below it).
  double keep = 0;
  bool white = false;  // draws nothing (an empty line): a page of it alone would be blank
};

// The pixel rows of a table's picture just below each horizontal rule: where a page may end
// between two rows and never through a line of text. The rows kept for the picture, when
// there are, without reading its pixels.
std::vector<std::int32_t> rows_below_rules(const gfx::Image& picture);
// Keeps `rows` as the picture's rows below rules while it lives: a packed picture's are found
// where it is packed, from its pixels, rather than inflated again where pages are laid out.
// Any thread.
void keep_rows_below_rules(const std::shared_ptr<const gfx::Image>& picture,
                           std::vector<std::int32_t> rows);

// Cuts [0, content_height) into pages of at most `page_height`, breaking at the lowest item or
// line boundary that fits, lies more than 0.5 below the page's first drawn item's top and
// outside an item's kept top, else through the content at the full page height. Items are in
// document order. Every page shows some of an item: white below the last drawn item (the
// document's padding) or white filling a page makes no page of its own. At least one slice;
// slices are in order and never overlap, and every drawn part of an item lies on a page.
std::vector<PageSlice> break_pages(const std::vector<PageItem>& items, double content_height,
                                   double page_height);

// A table block's cell texts, the header row first, without the marks of inline pictures; a
// table embed's read from its HTML. Empty for any other block.
std::vector<std::vector<std::u16string>> table_cell_texts(const core::dialect::Block& block);

// Web blocks' pictures drawn for paper, by snapshot key, each in pieces placed one below the
// other: they stand in for the screen's, which follow the window's appearance and width.
using PaperPictures = std::map<std::string, std::vector<std::shared_ptr<const gfx::Image>>>;

// How wide a web block's picture is drawn on paper of `setup`, in points: the text's width
// less a point on each side.
double paper_web_width(const PageSetup& setup);

class PrintLayout {
 public:
  // A printable width below 120 is laid out (and clipped) at 120; a printable height below 50
  // counts as 50. `attachments` may be null: pictures then print as placeholders, web blocks
  // from `pictures` alone. A web block without a paper picture prints the attachments'
  // snapshot. A table's text lies under its picture, for readers of the file.
  PrintLayout(const std::vector<core::dialect::Block>& blocks, const Theme& theme,
              AttachmentSource* attachments, const PageSetup& setup,
              PaperPictures pictures = {});
  PrintLayout(const PrintLayout&) = delete;
  PrintLayout& operator=(const PrintLayout&) = delete;

  std::int32_t page_count() const { return static_cast<std::int32_t>(pages_.size()); }
  const std::vector<PageSlice>& pages() const { return pages_; }
  const PageSetup& setup() const { return setup_; }
  // Draws page `index` with the page's top-left at the canvas origin; nothing for a null canvas
  // or an index outside 0..page_count() − 1.
  void draw_page(gfx::Canvas* canvas, std::int32_t index);
  // Decodes every picture of the note for a device of `scale` pixels per point before pages
  // are drawn; the file names of the pictures that cannot be read.
  std::vector<std::u16string> decode_images(double scale);
  // Copies out of the attachment source all that the pages draw (the pictures decode_images
  // made, web blocks' pictures, file sizes) and reads the source no more: the source may go,
  // and the pages be drawn on another thread, one thread at a time, with the pictures' pixels
  // shared but under cairo surfaces of their own.
  void detach_source();

 private:
  // The note's attachments as paper sees them: no page is live there, and a web block is as
  // high as its picture scaled to the text width, so it keeps its proportions.
  class PaperAttachments final : public AttachmentSource {
   public:
    PaperAttachments(AttachmentSource* source, const LayoutEngine& engine,
                     PaperPictures pictures)
        : source_(source), engine_(engine), pictures_(std::move(pictures)) {}
    std::optional<Size> image_size(const std::u16string& path) override;
    std::shared_ptr<const gfx::Image> image(const std::u16string& path, std::int32_t width,
                                            std::int32_t height) override;
    bool decode_now(const std::u16string& path, std::int32_t width,
                    std::int32_t height) override;
    std::optional<std::uint64_t> byte_size(const std::u16string& path) override;
    std::optional<double> web_height(const std::string& key) override;
    std::shared_ptr<const gfx::Image> web_snapshot(const std::string& key) override;
    std::vector<std::shared_ptr<const gfx::Image>> web_pieces(const std::string& key) override;
    bool web_block_live(const std::string&) override { return false; }
    const TableText* table_text(const std::string& key) override;
    bool has_source() const { return source_ != nullptr; }
    void set_table_text(const std::string& key, TableText text) { tables_[key] = std::move(text); }
    std::u16string web_unavailable() override;
    void detach();

   private:
    using ImageKey = std::tuple<std::u16string, std::int32_t, std::int32_t>;
    AttachmentSource* source_;  // null once detached: the answers below are all there is
    const LayoutEngine& engine_;
    PaperPictures pictures_;
    std::map<std::string, TableText> tables_;
    std::map<ImageKey, std::shared_ptr<const gfx::Image>> decoded_;
    std::map<std::u16string, std::optional<Size>> sizes_;
    std::map<std::u16string, std::optional<std::uint64_t>> bytes_;
    std::map<std::string, std::optional<double>> heights_;
    std::u16string unavailable_;
  };

  PageSetup setup_;
  LayoutEngine engine_;
  std::unique_ptr<PaperAttachments> paper_;
  std::vector<PageSlice> pages_;
};

}  // namespace wren::editor
