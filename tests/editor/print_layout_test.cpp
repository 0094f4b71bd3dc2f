#include "editor/print_layout.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "core/dialect/parse.hpp"
#include "core/dialect/plain_text.hpp"
#include "font_environment.hpp"
#include "gfx/pixels.hpp"
#include "test_attachments.hpp"
#include "foundation/text.hpp"
#include "support/seed.hpp"

namespace wren::editor {
namespace {

using core::dialect::Block;
using core::dialect::EmbedKind;

constexpr PageSetup kA4{595, 842, 72, 72, 72, 72};

// Items of height 100 at every multiple of 100 from 0 (no gaps), one of them an object.
std::vector<PageItem> hundreds(int count) {
  std::vector<PageItem> items;
  for (int i = 0; i < count; ++i) items.push_back({i * 100.0, 100, 1, 100, {}});
  return items;
}

TEST(PageBreaking, BreaksAtTheLastBoundaryThatFits) {
  // A4 with margins of 72 holds 698; an image from 600 to 700 moves to the next page whole.
  auto items = hundreds(10);
  items[6].lines = 0;
  const double page = kA4.height - kA4.margin_top - kA4.margin_bottom;
  EXPECT_EQ(page, 698);
  EXPECT_EQ(break_pages(items, 1000, page), (std::vector<PageSlice>{{0, 600}, {600, 1000}}));
}

TEST(PageBreaking, Cases) {
  const struct {
    const char* name;
    std::vector<PageItem> items;
    double height, page;
    std::vector<PageSlice> pages;
  } cases[] = {
      {"empty document", {}, 40, 698, {{0, 40}}},
      {"nothing at all", {}, 0, 698, {{0, 1}}},
      // A paragraph of 40 lines of 23 from y 20 breaks between lines: 20 + 8·23 = 204 ≤ 210.
      {"tall paragraph",
       {{20, 920, 40, 23, {}}},
       980,
       210,
       {{0, 204}, {204, 411}, {411, 618}, {618, 825}, {825, 980}}},
      // One object taller than a page is cut at exactly the page height, from the first page
      // on, which starts where it does: moved to the next, it would leave a blank page behind.
      {"tall object",
       {{20, 500, 0, 0, {}}},
       560,
       200,
       {{20, 220}, {220, 420}, {420, 560}}},
      // An item starting exactly at the page top gives no empty page before it.
      {"item at the top",
       {{0, 150, 0, 0, {}}, {150, 150, 0, 0, {}}},
       300,
       150,
       {{0, 150}, {150, 300}}},
      // The gap before the next item stays on the earlier page; the padding below the last
      // item makes no page of its own.
      {"gap stays",
       {{20, 50, 0, 0, {}}, {80, 50, 0, 0, {}}, {140, 50, 0, 0, {}}},
       230,
       125,
       {{0, 80}, {80, 190}}},
      // A table's object breaks below its rows' rules, at the lowest that fits.
      {"table rows",
       {{20, 500, 0, 0, {100, 200, 300, 400}}},
       560,
       250,
       {{0, 220}, {220, 420}, {420, 560}}},
      // Within 0.5 of the end no further page starts.
      {"tolerance at the end", {{0, 100, 0, 0, {}}}, 100.4, 100, {{0, 100}}},
  };
  for (const auto& c : cases) EXPECT_EQ(break_pages(c.items, c.height, c.page), c.pages) << c.name;
}

// Documents of text, objects and tables (a rule, a header row and body rows), with gaps, some
// wider than a page, and padding below, cut into pages of every height: every row lies whole on
// exactly one page, in order; no page holds only white; no header row ends a page.
TEST(PageBreaking, EveryRowOnceNoWhitePageAndNoHeaderAloneAtAPagesFoot) {
  std::mt19937 rng(wren::testing::test_seed(121));
  auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  auto count = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };
  for (int round = 0; round < 3000; ++round) {
    const double page = uniform(50, 900);
    std::vector<PageItem> items;
    std::vector<std::pair<double, double>> rows;  // what must print whole, once
    std::vector<std::pair<double, double>> headers;  // a table's top and its header's foot
    double y = uniform(0, 30);
    for (int n = count(0, 12); n > 0; --n) {
      PageItem item;
      item.top = y;
      switch (count(0, 2)) {
        case 0:  // text
          item.lines = count(1, 60);
          item.line_height = uniform(8, std::min(40.0, page / 3));
          item.height = item.lines * item.line_height;
          for (int i = 0; i < item.lines; ++i)
            rows.push_back({y + i * item.line_height, y + (i + 1) * item.line_height});
          break;
        case 1:  // a picture, sometimes taller than a page
          item.height = uniform(5, page * 1.6);
          rows.push_back({y, y + item.height});
          break;
        default: {  // a table: its top rule, then its rows
          double row_top = 1;
          item.breaks.push_back(row_top);
          for (int r = count(1, 30); r > 0; --r) {
            const double h = uniform(10, page / 3);
            rows.push_back({y + row_top, y + row_top + h});
            row_top += h;
            item.breaks.push_back(row_top);
          }
          item.keep = item.breaks[1];
          item.height = row_top + 1;
          item.breaks.pop_back();  // below the last row lies the table's end
          if (item.breaks.size() > 2) headers.push_back({y, y + item.keep});
          break;
        }
      }
      items.push_back(item);
      y += item.height + (count(0, 9) == 0 ? uniform(0, 2 * page) : uniform(0, 30));
    }
    const double bottom = items.empty() ? 0 : items.back().top + items.back().height;
    const double height = bottom + uniform(0, 120);
    const auto pages = break_pages(items, height, page);
    SCOPED_TRACE("round " + std::to_string(round) + ", page " + std::to_string(page));
    ASSERT_FALSE(pages.empty());
    for (std::size_t i = 0; i < pages.size(); ++i) {
      ASSERT_LT(pages[i].from, pages[i].to) << i;
      ASSERT_LE(pages[i].to - pages[i].from, page + 1e-9) << i;
      if (i + 1 < pages.size()) ASSERT_LE(pages[i].to, pages[i + 1].from) << i;
      if (items.empty()) continue;
      bool ink = false;
      for (const auto& [a, b] : rows)
        ink = ink || std::min(b, pages[i].to) - std::max(a, pages[i].from) > 0.5;
      EXPECT_TRUE(ink) << "page " << i << " of " << pages.size() << " holds only white";
    }
    for (const auto& [a, b] : rows) {
      double printed = 0;
      int whole = 0;
      for (const PageSlice& p : pages) {
        printed += std::max(0.0, std::min(b, p.to) - std::max(a, p.from));
        whole += p.from <= a + 0.5 && b <= p.to + 1e-9;
      }
      // Within the breaker's half point of the end nothing more is printed.
      EXPECT_NEAR(printed, b - a, 0.5) << "row " << a << "-" << b << " not printed whole";
      if (b - a <= page) EXPECT_EQ(whole, 1) << "row " << a << "-" << b << " is cut or twice";
    }
    for (const auto& [top, foot] : headers)
      for (const PageSlice& p : pages)
        EXPECT_FALSE(p.to > top + 0.5 && p.to <= foot + 1e-9)
            << "a header row " << top << "-" << foot << " alone at the foot of " << p.from
            << "-" << p.to;
    if (::testing::Test::HasFailure()) return;
  }
}

// Notes of one to sixty short paragraphs on A4 upright and A5 on its side: every page the
// layout makes shows something of the note.
TEST(PrintLayout, EveryPageShowsSomeOfTheNote) {
  for (const PageSetup setup : {PageSetup{595, 842, 10, 10, 10, 10}, PageSetup{595, 420, 10, 10, 10, 10}}) {
    std::u16string text;
    for (int n = 1; n <= 60; ++n) {
      text += u"row " + core::widen(std::to_string(n)) + u"\n\n";
      const std::vector<Block> blocks = core::dialect::parse(text);
      PrintLayout layout(blocks, Theme{}, nullptr, setup);
      for (int page = 0; page < layout.page_count(); ++page) {
        auto s = gfx::Surface::make(static_cast<int>(setup.width), static_cast<int>(setup.height));
        s->canvas().clear(0xFFFFFFFF);
        layout.draw_page(&s->canvas(), page);
        EXPECT_GT(wren::testing::count_not(*s, 0xFFFFFFFF), 0)
            << n << " rows on " << setup.width << " x " << setup.height << ": page " << page + 1
            << " of " << layout.page_count() << " is blank";
      }
    }
  }
}

// A table after more and more paragraphs, so that its page break falls at every place: its
// header row (text of its own colour) is never the last thing on a page.
TEST(PrintLayout, ATablesHeaderRowGoesToTheNextPageWithTheRowBelowIt) {
  constexpr gfx::Color kHeader = 0xFF202020, kBody = 0xFF606060;
  const int width = 449, rows = 4, height = rows * 30;
  std::vector<std::uint32_t> px(static_cast<std::size_t>(width) * height, 0xFFFFFFFF);
  for (int row = 0; row < rows; ++row) {
    for (int x = 0; x < width; ++x) px[static_cast<std::size_t>(row * 30) * width + x] = 0xFFC8C8C8;
    for (int y = row * 30 + 5; y < row * 30 + 26; ++y)
      for (int x = 10; x < 60; ++x) px[static_cast<std::size_t>(y) * width + x] = row ? kBody : kHeader;
  }
  const auto picture = gfx::Image::from_bgra(px.data(), width, height, width * 4, gfx::AlphaType::premul);
  std::u16string text;
  int header_last = 0, checked = 0;
  for (int n = 0; n < 45; ++n) {
    const std::vector<Block> blocks = core::dialect::parse(text + u"| A | B |\n| --- | --- |\n| 1 | 2 |\n");
    text += u"paragraph\n";
    wren::testing::TestAttachments source;
    for (const Block& block : blocks)
      if (auto key = core::dialect::embed_key(block)) source.snapshots[*key] = picture;
    PrintLayout layout(blocks, Theme{}, &source, kA4);
    for (int page = 0; page + 1 < layout.page_count(); ++page) {
      auto s = gfx::Surface::make(595, 842);
      s->canvas().clear(0xFFFFFFFF);
      layout.draw_page(&s->canvas(), page);
      // The lowest row of the table's text on the page.
      for (int y = 841; y >= 0; --y) {
        gfx::Color c = 0;
        for (int x = 72; x < 300 && c != kHeader && c != kBody; ++x) c = wren::testing::pixel(*s, x, y);
        if (c != kHeader && c != kBody) continue;
        ++checked;
        if (c == kHeader) {
          ++header_last;
          ADD_FAILURE() << n << " paragraphs: the header row ends page " << page + 1;
        }
        break;
      }
    }
  }
  EXPECT_EQ(header_last, 0);
  EXPECT_GT(checked, 0) << "no break fell inside the table";
}

// Counts every question asked of it once `counting` is set.
class WatchedAttachments : public wren::testing::TestAttachments {
 public:
  bool counting = false;
  int asked = 0;
  std::optional<Size> image_size(const std::u16string& path) override {
    note();
    return TestAttachments::image_size(path);
  }
  std::shared_ptr<const gfx::Image> image(const std::u16string& path, std::int32_t width,
                                          std::int32_t height) override {
    note();
    return TestAttachments::image(path, width, height);
  }
  bool decode_now(const std::u16string& path, std::int32_t width, std::int32_t height) override {
    note();
    return TestAttachments::decode_now(path, width, height);
  }
  std::optional<std::uint64_t> byte_size(const std::u16string& path) override {
    note();
    return TestAttachments::byte_size(path);
  }
  std::optional<double> web_height(const std::string& key) override {
    note();
    return TestAttachments::web_height(key);
  }
  std::shared_ptr<const gfx::Image> web_snapshot(const std::string& key) override {
    note();
    return TestAttachments::web_snapshot(key);
  }
  std::vector<std::shared_ptr<const gfx::Image>> web_pieces(const std::string& key) override {
    note();
    return TestAttachments::web_pieces(key);
  }
  std::u16string web_unavailable() override {
    note();
    return TestAttachments::web_unavailable();
  }
  bool web_block_live(const std::string& key) override {
    note();
    return TestAttachments::web_block_live(key);
  }

 private:
  void note() { asked += counting ? 1 : 0; }
};

// A layout detached from its source (as a PDF is before a worker draws it) draws every page as
// the attached one does and never asks the source again, whatever the note holds: pictures
// decoded or not, file cards, tables and charts with pictures (whole, packed, in pieces, or
// none, with or without a reason), the paper's own pictures.
TEST(PrintLayout, ADetachedLayoutDrawsTheSamePagesWithoutItsSource) {
  const unsigned seed = wren::testing::test_seed(20261217);
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(::testing::Message() << "WREN_TEST_SEED=" << seed << " round " << round);
    std::u16string md;
    WatchedAttachments source[2];
    PaperPictures paper;
    const int blocks = 1 + pick(8);
    for (int b = 0; b < blocks; ++b) {
      const std::u16string n = to_utf16(std::to_string(b));
      const gfx::Color color = 0xFF000000u | (rng() & 0xFFFFFFu);
      switch (pick(5)) {
        case 0: md += u"Paragraph " + n + u" with some words to wrap\n\n"; break;
        case 1: {
          const std::u16string path = u"attachments/p" + n + u".png";
          md += u"![p](" + path + u")\n\n";
          const int w = 20 + pick(700), h = 20 + pick(600);
          const bool decoded = pick(4) != 0;
          for (auto& s : source) {
            s.sizes[path] = {static_cast<double>(w), static_cast<double>(h)};
            if (decoded) s.images[path] = wren::testing::solid_image(std::min(w, 449), 40, color);
          }
          break;
        }
        case 2: {
          const std::u16string path = u"attachments/f" + n + u".pdf";
          md += u"[f](" + path + u")\n\n";
          const unsigned bytes = pick(2) ? 1000u * static_cast<unsigned>(1 + pick(5000)) : 0;
          for (auto& s : source)
            if (bytes) s.bytes[path] = bytes;
          break;
        }
        default: {
          const bool chart = pick(2);
          md += chart ? u"```wrenfolio-chart c" + n + u" type=bar\nx,A\nS," + n + u"\n```\n\n"
                      : u"| T" + n + u" | B |\n| --- | --- |\n| 1 | 2 |\n\n";
          break;
        }
      }
    }
    const std::vector<Block> parsed = core::dialect::parse(md);
    for (const Block& block : parsed) {
      const auto key = core::dialect::embed_key(block);
      if (!key) continue;
      const gfx::Color color = 0xFF000000u | (rng() & 0xFFFFFFu);
      auto picture = wren::testing::solid_image(449, 30 + pick(300), color);
      switch (pick(4)) {
        case 0:
          for (auto& s : source) s.snapshots[*key] = picture;
          break;
        case 1: paper[*key] = {picture->packed() ? picture->packed() : picture, picture}; break;
        case 2: {
          const double height = 40 + pick(200);
          for (auto& s : source) s.web_heights[*key] = height;
          break;
        }
        default:
          for (auto& s : source) s.unavailable = u"No engine";
          break;
      }
    }
    const PageSetup setup{595, 300 + static_cast<double>(pick(542)), 20, 20, 20, 20};
    PrintLayout attached(parsed, Theme{}, &source[0], setup, paper);
    PrintLayout detached(parsed, Theme{}, &source[1], setup, paper);
    attached.decode_images(1);
    EXPECT_EQ(detached.decode_images(1), attached.decode_images(1));
    detached.detach_source();
    source[1].counting = true;
    // What the source holds changes after the detach: the layout shows it as it was.
    source[1].images.clear();
    source[1].snapshots.clear();
    ASSERT_EQ(detached.pages(), attached.pages());
    for (int page = 0; page < attached.page_count(); ++page) {
      auto a = gfx::Surface::make(595, static_cast<int>(setup.height));
      auto d = gfx::Surface::make(595, static_cast<int>(setup.height));
      attached.draw_page(&a->canvas(), page);
      detached.draw_page(&d->canvas(), page);
      const gfx::Pixmap pa = a->pixmap(), pd = d->pixmap();
      int differ = 0;
      for (int y = 0; y < pa.height; ++y)
        differ += std::memcmp(pa.pixels + y * pa.row_bytes, pd.pixels + y * pd.row_bytes,
                              static_cast<std::size_t>(pa.width) * 4) != 0;
      EXPECT_EQ(differ, 0) << "rows differ on page " << page << " of\n" << to_utf8(md);
    }
    EXPECT_EQ(source[1].asked, 0) << to_utf8(md);
  }
}

TEST(PrintLayout, EmptyDocumentIsOnePageOf40) {
  PrintLayout layout({}, Theme{}, nullptr, kA4);
  EXPECT_EQ(layout.page_count(), 1);
  EXPECT_EQ(layout.pages()[0], (PageSlice{0, 40}));
}

TEST(PrintLayout, TallParagraphBreaksBetweenLines) {
  std::u16string text;
  for (int i = 0; i < 400; ++i) text += u"words ";
  const std::vector<Block> blocks = core::dialect::parse(text);
  PrintLayout layout(blocks, Theme{}, nullptr, PageSetup{300, 300, 20, 20, 20, 20});
  ASSERT_GE(layout.page_count(), 3);
  const auto& pages = layout.pages();
  EXPECT_EQ(pages.front().from, 0);
  for (std::size_t i = 0; i + 1 < pages.size(); ++i) {
    EXPECT_EQ(pages[i].to, pages[i + 1].from);
    EXPECT_LE(pages[i].to - pages[i].from, 260);
    // Every break lies on a line boundary of the paragraph, which starts at 20.
    const double lines = (pages[i].to - 20) / 23;
    EXPECT_DOUBLE_EQ(lines, std::round(lines)) << i;
  }
}

TEST(PrintLayout, TallWebBlockIsCutAtThePageHeightAndNarrowPagesClampTo120) {
  wren::testing::TestAttachments source;
  source.web_heights["m1"] = 2000;
  const std::vector<Block> blocks{Block::embed(EmbedKind::math, u"m1", u"x", {})};
  PrintLayout layout(blocks, Theme{}, &source, PageSetup{100, 40, 10, 10, 10, 10});
  // The page holds 50 (its 20 counts as 50); the block starts at 20 and fills whole pages.
  ASSERT_GE(layout.page_count(), 40);
  EXPECT_EQ(layout.pages()[0], (PageSlice{20, 70}));
  EXPECT_EQ(layout.pages()[1], (PageSlice{70, 120}));
  EXPECT_EQ(layout.pages()[2], (PageSlice{120, 170}));

  // The page is drawn clipped to 120 wide (not 80) and 50 high, from the margins.
  auto s = gfx::Surface::make(200, 100);
  s->canvas().clear(0xFFFFFFFF);
  layout.draw_page(&s->canvas(), 1);
  const gfx::Color fill = wren::testing::pixel(*s, 60, 30);
  EXPECT_NE(fill, 0xFFFFFFFFu);
  EXPECT_EQ(wren::testing::pixel(*s, 125, 30), fill);
  EXPECT_EQ(wren::testing::pixel(*s, 131, 30), 0xFFFFFFFFu);
  EXPECT_EQ(wren::testing::pixel(*s, 60, 61), 0xFFFFFFFFu);
  EXPECT_EQ(wren::testing::pixel(*s, 60, 9), 0xFFFFFFFFu);
}

TEST(PrintLayout, PagesOutOfRangeOrWithoutCanvasDrawNothing) {
  const std::vector<Block> blocks = core::dialect::parse(u"# Title\n\nBody text");
  PrintLayout layout(blocks, Theme{}, nullptr, kA4);
  ASSERT_EQ(layout.page_count(), 1);
  auto s = gfx::Surface::make(595, 842);
  s->canvas().clear(0xFFFFFFFF);
  layout.draw_page(&s->canvas(), 2);
  layout.draw_page(&s->canvas(), -1);
  layout.draw_page(nullptr, 0);
  EXPECT_EQ(wren::testing::count_not(*s, 0xFFFFFFFF), 0);
  layout.draw_page(&s->canvas(), 0);
  EXPECT_GT(wren::testing::count_not(*s, 0xFFFFFFFF), 100);
  // Drawn inside the margins only.
  EXPECT_EQ(wren::testing::count_not(*s, 0xFFFFFFFF, 0, 0, 72, 842), 0);
  EXPECT_EQ(wren::testing::count_not(*s, 0xFFFFFFFF, 0, 0, 595, 72), 0);
}

// On paper a web block is its picture scaled to the text width at the picture's proportions,
// whatever its height on screen, and a block whose page is live on screen prints all the same.
TEST(PrintLayout, AWebBlockPrintsItsPictureAtItsOwnProportionsEvenWhileLive) {
  wren::testing::TestAttachments source;
  source.web_heights["m1"] = 90;  // the block's height on screen
  source.snapshots["m1"] = wren::testing::solid_image(600, 300, 0xFF2060A0);
  source.live.push_back("m1");
  const std::vector<Block> blocks{Block::embed(EmbedKind::math, u"m1", u"x", {})};
  PrintLayout layout(blocks, Theme{}, &source, kA4);
  auto s = gfx::Surface::make(595, 842);
  s->canvas().clear(0xFFFFFFFF);
  layout.draw_page(&s->canvas(), 0);
  // The picture's colour over a box as wide as the text less a point each side, half as high.
  int left = 595, right = 0, top = 842, bottom = 0;
  for (int y = 0; y < 842; ++y)
    for (int x = 0; x < 595; ++x)
      if (wren::testing::pixel(*s, x, y) == 0xFF2060A0u) {
        left = std::min(left, x);
        right = std::max(right, x + 1);
        top = std::min(top, y);
        bottom = std::max(bottom, y + 1);
      }
  ASSERT_LT(left, right) << "the live block was left out";
  EXPECT_NEAR(double(bottom - top) / (right - left), 0.5, 0.02);
  EXPECT_GT(right - left, 300);
}

// A table's picture as its page draws it: a grey rule above each row of 30 pixels, a line of
// dark text in each row, the rest transparent.
std::shared_ptr<const gfx::Image> table_picture(int width, int rows) {
  const int height = rows * 30;
  std::vector<std::uint8_t> px(static_cast<std::size_t>(width) * height * 4, 0);
  auto put = [&](int x, int y, std::uint8_t grey) {
    std::uint8_t* p = &px[(static_cast<std::size_t>(y) * width + x) * 4];
    p[0] = p[1] = p[2] = grey;
    p[3] = 0xFF;
  };
  for (int row = 0; row < rows; ++row) {
    for (int x = 0; x < width; ++x) put(x, row * 30, 0xC8);
    for (int y = row * 30 + 5; y < row * 30 + 26; ++y)
      for (int x = 10; x < 60; ++x) put(x, y, 0x20);
  }
  return gfx::Image::adopt_bgra(std::move(px), width, height, gfx::AlphaType::premul);
}

// Rows kept for a packed picture where it was packed are its rows from then on, without its
// pixels; only while it lives: another picture at its address has rows of its own.
TEST(PrintLayout, RowsKeptForAPictureAreItsOwnWhileItLives) {
  const auto packed = table_picture(120, 4)->packed();
  ASSERT_TRUE(packed);
  const std::vector<std::int32_t> found{1, 31, 61, 91};
  EXPECT_EQ(rows_below_rules(*packed), found);
  keep_rows_below_rules(packed, {7, 8});
  EXPECT_EQ(rows_below_rules(*packed), (std::vector<std::int32_t>{7, 8}));
  // Pictures made and dropped while another's rows are kept: none passes for a kept one, the
  // ones at a reused address included.
  for (int i = 0; i < 50; ++i) {
    auto other = table_picture(120, 3)->packed();
    keep_rows_below_rules(other, {static_cast<std::int32_t>(i)});
    other.reset();
    EXPECT_EQ(rows_below_rules(*table_picture(120, 3)->packed()),
              (std::vector<std::int32_t>{1, 31, 61}));
  }
  EXPECT_EQ(rows_below_rules(*packed), (std::vector<std::int32_t>{7, 8}));
}

TEST(PrintLayout, ATableLongerThanAPageBreaksBetweenItsRows) {
  const auto picture = table_picture(449, 100);
  std::vector<std::int32_t> rules;
  for (int row = 0; row < 100; ++row) rules.push_back(row * 30 + 1);
  EXPECT_EQ(rows_below_rules(*picture), rules);
  EXPECT_TRUE(rows_below_rules(*wren::testing::solid_image(300, 200, 0xFF2060A0)).empty());
  {
    // On white, text wide enough to cover half a row, with two rows of white between the
    // strokes of its line: no rule there.
    const int w = 200, h = 90;
    std::vector<std::uint32_t> px(static_cast<std::size_t>(w) * h, 0xFFFFFFFF);
    for (int row = 0; row < 3; ++row) {
      for (int x = 0; x < w; ++x) px[static_cast<std::size_t>(row * 30) * w + x] = 0xFFC8C8C8;
      for (int y = row * 30 + 6; y < row * 30 + 24; ++y)
        if (y != row * 30 + 14 && y != row * 30 + 15)
          for (int x = 10; x < 110; x += 2) px[static_cast<std::size_t>(y) * w + x] = 0xFF202020;
    }
    const auto wide_text = gfx::Image::from_bgra(px.data(), w, h, w * 4, gfx::AlphaType::premul);
    EXPECT_EQ(rows_below_rules(*wide_text), (std::vector<std::int32_t>{1, 31, 61}));
  }

  const std::vector<Block> blocks =
      core::dialect::parse(u"| A | B |\n| --- | --- |\n| 1 | 2 |\n");
  const auto key = core::dialect::embed_key(blocks.at(0));
  ASSERT_TRUE(key);
  wren::testing::TestAttachments source;
  source.snapshots[*key] = picture;
  PrintLayout layout(blocks, Theme{}, &source, kA4);
  ASSERT_GE(layout.page_count(), 3);
  // Every line of the table's text lies whole on one page: cut through, it would count twice.
  int lines = 0;
  for (int page = 0; page < layout.page_count(); ++page) {
    auto s = gfx::Surface::make(595, 842);
    s->canvas().clear(0xFFFFFFFF);
    layout.draw_page(&s->canvas(), page);
    int last = -10;
    for (int y = 0; y < 842; ++y) {
      bool ink = false;
      for (int x = 0; x < 595 && !ink; ++x) ink = gfx::color_red(wren::testing::pixel(*s, x, y)) < 0x80;
      if (ink && y - last > 1) ++lines;
      if (ink) last = y;
    }
  }
  EXPECT_EQ(lines, 100);
}

}  // namespace
}  // namespace wren::editor
