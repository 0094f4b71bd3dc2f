#include "editor/print_layout.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "gfx/image.hpp"

#include "editor/block_painting.hpp"
#include "foundation/text.hpp"
#include "web/table_content.hpp"

namespace wren::editor {
namespace {

// A break must lie this far below a page's top, so an item starting exactly there does not
// leave an empty page behind.
constexpr double kTolerance = 0.5;
constexpr double kMinPrintableWidth = 120;
constexpr double kMinPrintableHeight = 50;
// A table's rules are at most this many pixel rows of its picture thick.
constexpr std::int32_t kThickestRule = 3;

double printable_width(const PageSetup& s) {
  return std::max(kMinPrintableWidth, s.width - s.margin_left - s.margin_right);
}

// The first y at or below `d` where a drawn item lies; none when only white lies below it.
std::optional<double> ink_from(const std::vector<PageItem>& items, double d) {
  std::optional<double> ink;
  for (const PageItem& item : items) {
    if (item.white || !(item.height > 0) || item.top + item.height <= d + kTolerance) continue;
    const double y = std::max(item.top, d);
    if (!ink || y < *ink) ink = y;
  }
  return ink;
}

// The lowest boundary in (d + tolerance, e]: above or below an item, or between two lines of a
// text item that crosses e; -1 when there is none.
double best_break(const std::vector<PageItem>& items, double d, double e) {
  // Above the page's first drawn item a break would leave the page blank.
  const std::optional<double> ink = ink_from(items, d);
  if (ink) d = std::max(d, *ink);
  // The item at d: the last one starting at or above it (its gap below belongs to it).
  auto it = std::upper_bound(items.begin(), items.end(), d,
                             [](double y, const PageItem& item) { return y < item.top; });
  std::size_t i = it == items.begin() ? 0 : static_cast<std::size_t>(it - items.begin()) - 1;
  double b = -1;
  for (; i < items.size(); ++i) {
    const PageItem& item = items[i];
    const double t = item.top, h = item.height;
    if (t >= e) break;
    if (t > d + kTolerance) b = std::max(b, t);
    if (t + h <= e) {
      if (t + h > d + kTolerance) b = std::max(b, t + h);
      continue;
    }
    for (std::int32_t j = 1; j < item.lines; ++j) {
      const double y = t + j * item.line_height;
      if (y > e) break;
      if (y > d + kTolerance && y - t > item.keep) b = std::max(b, y);
    }
    for (const double offset : item.breaks) {
      const double y = t + offset;
      if (y > e) break;
      if (y > d + kTolerance && offset > item.keep) b = std::max(b, y);
    }
  }
  return b;
}

}  // namespace

std::vector<std::vector<std::u16string>> table_cell_texts(const core::dialect::Block& block) {
  using core::dialect::BlockKind;
  std::vector<std::vector<std::u16string>> rows;
  if (block.kind == BlockKind::embed && block.embed_kind == core::dialect::EmbedKind::table) {
    const core::dialect::Block table =
        web::read_table_for_export(block.code_text(), block.embed_name());
    if (table.kind == BlockKind::table) rows = table_cell_texts(table);
    return rows;
  }
  if (block.kind != BlockKind::table) return rows;
  const auto texts = [](const std::vector<core::dialect::TableCell>& cells) {
    std::vector<std::u16string> row;
    for (const auto& cell : cells) {
      std::u16string text = cell.content.text;
      std::erase(text, u'\uFFFC');
      row.push_back(std::move(text));
    }
    return row;
  };
  if (!block.header_cells().empty()) rows.push_back(texts(block.header_cells()));
  for (const auto& row : block.rows()) rows.push_back(texts(row));
  return rows;
}

double paper_web_width(const PageSetup& setup) {
  return std::max(1.0, LayoutEngine::text_column(printable_width(setup)).second - 2);
}

namespace {

// The rows kept by the picture they were found in, while it lives.
struct KeptRows {
  std::mutex lock;
  std::vector<std::pair<std::weak_ptr<const gfx::Image>, std::vector<std::int32_t>>> rows;
};

KeptRows& kept_rows() {
  static KeptRows* kept = new KeptRows();  // a packer may keep rows while the process ends
  return *kept;
}

}  // namespace

void keep_rows_below_rules(const std::shared_ptr<const gfx::Image>& picture,
                           std::vector<std::int32_t> rows) {
  if (!picture) return;
  KeptRows& kept = kept_rows();
  std::lock_guard guard(kept.lock);
  std::erase_if(kept.rows, [](const auto& entry) { return entry.first.expired(); });
  kept.rows.emplace_back(picture, std::move(rows));
}

std::vector<std::int32_t> rows_below_rules(const gfx::Image& picture) {
  {
    KeptRows& kept = kept_rows();
    std::lock_guard guard(kept.lock);
    // A picture gone leaves its address to the next: only a live one's rows are its own.
    for (const auto& [image, rows] : kept.rows)
      if (auto held = image.lock(); held && held.get() == &picture) return rows;
  }
  const std::int32_t w = picture.width(), h = picture.height();
  std::vector<std::int32_t> rows;
  if (w <= 0 || h <= 0) return rows;
  const auto pixels = picture.unpacked();
  if (!pixels) return rows;
  const std::uint32_t* px = pixels->pixels();
  // A row's colour: the one that covers nine tenths of it (a cell's vertical borders and a
  // short text leave that much of the background), or none.
  std::vector<std::optional<std::uint32_t>> ground(static_cast<std::size_t>(h));
  for (std::int32_t y = 0; y < h; ++y) {
    const std::uint32_t* row = &px[static_cast<std::size_t>(y) * w];
    for (const std::int32_t x : {w / 2, w / 4, 3 * w / 4}) {
      const std::uint32_t c = row[x];
      const auto same = std::count(row, row + w, c);
      if (same * 10 >= static_cast<std::ptrdiff_t>(w) * 9) {
        ground[static_cast<std::size_t>(y)] = c;
        break;
      }
    }
  }
  // A rule: one to three rows of one drawn (not transparent) colour between rows of a cell's
  // plain ground. A gap of the ground's own colour between the strokes of a line of text,
  // where the text covers more than a tenth of the width, is no rule.
  for (std::int32_t y = 0; y < h;) {
    const auto c = ground[static_cast<std::size_t>(y)];
    std::int32_t end = y + 1;
    while (end < h && ground[static_cast<std::size_t>(end)] == c) ++end;
    const auto above = y > 0 ? ground[static_cast<std::size_t>(y - 1)] : std::nullopt;
    const auto below = end < h ? ground[static_cast<std::size_t>(end)] : std::nullopt;
    if (c && (*c >> 24) != 0 && end - y <= kThickestRule && below && (y == 0 || above))
      rows.push_back(end);
    y = end;
  }
  return rows;
}

std::vector<PageSlice> break_pages(const std::vector<PageItem>& items, double content_height,
                                   double page_height) {
  std::vector<PageSlice> pages;
  const double total = content_height;
  for (double d = 0; total - kTolerance > d;) {
    if (!pages.empty()) {
      // White that would fill the page is passed over; white to the end makes no page.
      const std::optional<double> ink = ink_from(items, d);
      if (!ink || *ink >= total - kTolerance) break;
      if (*ink >= d + page_height - kTolerance) d = *ink;
    }
    const double e = d + page_height;
    if (e >= total) {
      pages.push_back({d, total});
      break;
    }
    double b = best_break(items, d, e);
    if (b <= d + kTolerance) {
      // Below white at the page's top nothing fits whole: the page starts where the drawing
      // does. There, one object or line fills the page: it is cut through.
      const std::optional<double> ink = ink_from(items, d);
      if (ink && *ink > d + kTolerance) {
        d = *ink;
        continue;
      }
      b = e;
    }
    pages.push_back({d, b});
    d = b;
  }
  if (pages.empty()) pages.push_back({0, std::max(total, 1.0)});
  return pages;
}

PrintLayout::PrintLayout(const std::vector<core::dialect::Block>& blocks, const Theme& theme,
                         AttachmentSource* attachments, const PageSetup& setup,
                         PaperPictures pictures)
    : setup_(setup) {
  engine_.set_theme(theme);
  engine_.set_paged(true);
  paper_ = std::make_unique<PaperAttachments>(attachments, engine_, std::move(pictures));
  engine_.set_attachments(paper_.get());
  engine_.set_width(printable_width(setup_));
  engine_.update(blocks, nullptr);
  // Real heights only: every text laid out, media heights as the source knows them now.
  const std::int32_t last = engine_.count() - 1;
  engine_.ensure_laid_out(0, last);
  engine_.refresh_media_heights();
  engine_.ensure_laid_out(0, last);

  std::vector<PageItem> items(static_cast<std::size_t>(engine_.count()));
  for (std::int32_t i = 0; i <= last; ++i) {
    PageItem& item = items[static_cast<std::size_t>(i)];
    item.top = engine_.item_top(i);
    item.height = engine_.height_of(i);
    if (const TextLayout* layout = engine_.text_layout(i)) {
      item.lines = layout->line_count();
      item.line_height = layout->line_height();
    }
    const LayoutItem& laid = engine_.items()[static_cast<std::size_t>(i)];
    item.white = laid.kind == ItemKind::text && laid.decoration == Decoration::none &&
                 laid.length == 0;
    // A table longer than the room left on a page breaks between its rows, as its picture
    // is drawn: at the text width less a point on each side.
    if (laid.kind == ItemKind::web && laid.web_kind() == u"table") {
      // Each piece's rows, below those of the pieces above it.
      const std::string key = to_utf8(laid.key());
      const auto pieces = paper_->web_pieces(key);
      std::vector<double> tops{0};  // the rows' tops; the header's is the picture's
      double y = 0;
      if (pieces_height(pieces, engine_.width() - 2) > 0) {
        bool header_seen = false;
        for (const auto& piece : pieces) {
          const double k = (engine_.width() - 2) / piece->width();
          for (const std::int32_t row : rows_below_rules(*piece)) {
            item.breaks.push_back(y + row * k);
            if (y > 0 || row > kThickestRule) tops.push_back(y + row * k);
            // The first row below the table's top rule is its header: it goes with the next.
            if (!header_seen && (y > 0 || row > kThickestRule)) {
              item.keep = y + row * k;
              header_seen = true;
            }
          }
          y += piece->height() * k;
        }
      }
      TableText text{table_cell_texts(blocks[static_cast<std::size_t>(laid.block)]), {}};
      if (tops.size() >= text.rows.size()) text.row_tops = std::move(tops);
      paper_->set_table_text(key, std::move(text));
    }
  }
  const double page_height =
      std::max(kMinPrintableHeight, setup_.height - setup_.margin_top - setup_.margin_bottom);
  pages_ = break_pages(items, engine_.content_height(), page_height);
}

void PrintLayout::draw_page(gfx::Canvas* canvas, std::int32_t index) {
  if (!canvas || index < 0 || index >= page_count()) return;
  const PageSlice& page = pages_[static_cast<std::size_t>(index)];
  canvas->save();
  canvas->translate(static_cast<float>(setup_.margin_left), static_cast<float>(setup_.margin_top));
  canvas->clip_rect(gfx::Rect::xywh(0, 0, static_cast<float>(printable_width(setup_)),
                                    static_cast<float>(page.to - page.from)),
                    false);
  canvas->translate(0, static_cast<float>(-page.from));
  // Items across the slice's edges are painted whole and clipped.
  const std::int32_t first = std::max(0, engine_.item_at_y(page.from));
  const std::int32_t last = std::max(0, engine_.item_at_y(page.to));
  paint_backgrounds(*canvas, engine_, first, last);
  paint_items(*canvas, engine_, first, last);
  canvas->restore();
}

std::vector<std::u16string> PrintLayout::decode_images(double scale) {
  if (!paper_->has_source()) return {};  // pictures print as labelled boxes by design
  return editor::decode_images(engine_, scale);
}

void PrintLayout::detach_source() {
  if (paper_) paper_->detach();
}

// ---- Attachments on paper ----------------------------------------------------------------

namespace {

std::shared_ptr<const gfx::Image> own(const std::shared_ptr<const gfx::Image>& image) {
  return image ? image->with_own_surface() : nullptr;
}

}  // namespace

void PrintLayout::PaperAttachments::detach() {
  if (!source_) return;
  for (const LayoutItem& item : engine_.items()) {
    if (item.kind == ItemKind::image) {
      sizes_[item.path()] = source_->image_size(item.path());
    } else if (item.kind == ItemKind::file) {
      bytes_[item.path()] = source_->byte_size(item.path());
    } else if (item.kind == ItemKind::web) {
      const std::string key = to_utf8(item.key());
      auto& pieces = pictures_[key];
      if (pieces.empty()) pieces = source_->web_pieces(key);
      for (auto& piece : pieces) piece = own(piece);
      std::erase(pieces, nullptr);
      heights_[key] = source_->web_height(key);
    }
  }
  for (auto& [key, image] : decoded_) image = own(image);
  unavailable_ = source_->web_unavailable();
  source_ = nullptr;
}

std::optional<AttachmentSource::Size> PrintLayout::PaperAttachments::image_size(
    const std::u16string& path) {
  if (source_) return source_->image_size(path);
  const auto it = sizes_.find(path);
  return it == sizes_.end() ? std::nullopt : it->second;
}

std::shared_ptr<const gfx::Image> PrintLayout::PaperAttachments::image(
    const std::u16string& path, std::int32_t width, std::int32_t height) {
  if (source_) return source_->image(path, width, height);
  const auto it = decoded_.find({path, width, height});
  return it == decoded_.end() ? nullptr : it->second;
}

bool PrintLayout::PaperAttachments::decode_now(const std::u16string& path, std::int32_t width,
                                               std::int32_t height) {
  if (!source_) return decoded_.count({path, width, height}) > 0;
  if (!source_->decode_now(path, width, height)) return false;
  // Kept for a later detach: the source may decode it again or drop it meanwhile.
  if (auto image = source_->image(path, width, height)) decoded_[{path, width, height}] = image;
  return true;
}

std::optional<std::uint64_t> PrintLayout::PaperAttachments::byte_size(
    const std::u16string& path) {
  if (source_) return source_->byte_size(path);
  const auto it = bytes_.find(path);
  return it == bytes_.end() ? std::nullopt : it->second;
}

std::optional<double> PrintLayout::PaperAttachments::web_height(const std::string& key) {
  // The painter fills the text width less a point on each side with the picture.
  if (const double h = pieces_height(web_pieces(key), engine_.width() - 2); h > 0)
    return std::max(1.0, h);
  if (source_) return source_->web_height(key);
  const auto it = heights_.find(key);
  return it == heights_.end() ? std::nullopt : it->second;
}

std::shared_ptr<const gfx::Image> PrintLayout::PaperAttachments::web_snapshot(
    const std::string& key) {
  const auto pieces = web_pieces(key);
  return pieces.empty() ? nullptr : pieces.front();
}

std::vector<std::shared_ptr<const gfx::Image>> PrintLayout::PaperAttachments::web_pieces(
    const std::string& key) {
  if (auto it = pictures_.find(key); it != pictures_.end() && !it->second.empty()) return it->second;
  return source_ ? source_->web_pieces(key) : std::vector<std::shared_ptr<const gfx::Image>>();
}

std::u16string PrintLayout::PaperAttachments::web_unavailable() {
  return source_ ? source_->web_unavailable() : unavailable_;
}

const TableText* PrintLayout::PaperAttachments::table_text(const std::string& key) {
  auto it = tables_.find(key);
  return it == tables_.end() ? nullptr : &it->second;
}

}  // namespace wren::editor
