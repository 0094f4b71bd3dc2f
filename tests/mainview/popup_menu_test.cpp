/*
 * Checks the parts of the popup menu that need no display: the size of a colour swatch, its
 * pixels, and the script that can answer in place of a real menu. The script is set for the whole
 * process and is asked before the owner window matters, so a test can pass a null owner but has to
 * remove the script afterwards.
 */
#include "mainview/popup_menu.hpp"

#include <gtest/gtest.h>

namespace wren {
namespace {

TEST(PopupMenu, SwatchSizeFollowsTheDpi) {
  // The size is 14 pixels at 96 dpi and grows in proportion: 14 × 144 / 96 = 21. A dpi of 0 is
  // treated as 96.
  EXPECT_EQ(swatch_size(96), 14);
  EXPECT_EQ(swatch_size(144), 21);
  EXPECT_EQ(swatch_size(192), 28);
  EXPECT_EQ(swatch_size(120), 18);  // 17.5 rounds up
  EXPECT_EQ(swatch_size(0), 14);
}

TEST(PopupMenu, SwatchPixelsAreAPremultipliedDiscWithAFaintRing) {
  struct Case {
    std::uint32_t colour;
    int n;
    int x, y;
    std::uint32_t pixel;
  };
  // Pixels are ARGB with the colour multiplied by the alpha, so no channel may exceed it:
  // 0x0F000204 has alpha 0x0F and blue 0x04. The corner lies outside the disc and is fully clear.
  const Case cases[] = {
      {0xFF0A84FF, 14, 6, 6, 0xFF0A84FF},
      {0xFF0A84FF, 14, 6, 1, 0x0F000204},
      {0xFF0A84FF, 14, 0, 0, 0},
      {0xFF000000, 21, 10, 2, 0x13000000},
      {0x000A84FF, 14, 6, 6, 0xFF0A84FF},  // the alpha byte is ignored
  };
  for (const Case& c : cases) {
    const std::vector<std::uint32_t> pixels = swatch_pixels(c.colour, c.n);
    ASSERT_EQ(pixels.size(), static_cast<std::size_t>(c.n * c.n));
    // Pixels are stored row by row, so the point (6, 1) in a swatch of 14 is at index 20.
    EXPECT_EQ(pixels[static_cast<std::size_t>(c.y * c.n + c.x)], c.pixel)
        << std::hex << c.colour << " n " << std::dec << c.n << " at " << c.x << "," << c.y;
  }
  EXPECT_TRUE(swatch_pixels(0xFF000000, 0).empty());
}

TEST(PopupMenu, AScriptedPopupSeesTheItemsAndThePoint) {
  std::vector<MenuItem> seen;
  std::pair<int, int> at;
  mainview_testing::script_popup([&](const std::vector<MenuItem>& items, std::int32_t x, std::int32_t y) {
    seen = items;
    at = {x, y};
    return 7;
  });
  MenuItem item;
  item.title = u"Star";
  item.id = 7;
  EXPECT_EQ(popup_menu(nullptr, {item}, 30, 40), 7);
  // The script refers to locals of this test, so it is removed before they go; the last call then
  // takes the real path.
  mainview_testing::script_popup(nullptr);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].title, u"Star");
  EXPECT_EQ(at, std::make_pair(30, 40));
  EXPECT_EQ(popup_menu(nullptr, {item}, 30, 40), 0);  // no owner: nothing to show over
}

}  // namespace
}  // namespace wren
