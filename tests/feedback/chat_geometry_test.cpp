#include "feedback/chat_geometry.hpp"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace {

using namespace wrenfeedback;

TEST(ChatGeometry, LengthsScaleEachConstantOnItsOwn) {
  struct Case {
    double length, dpi;
    int px;
  };
  for (const Case c : {Case{24, 96, 24}, Case{24, 144, 36}, Case{6, 144, 9}, Case{30, 144, 45},
                       Case{9, 144, 14}, Case{11, 144, 17}, Case{-9, 144, -14}, Case{1, 120, 1},
                       Case{2, 120, 3}}) {
    EXPECT_EQ(chat_px(c.length, c.dpi), c.px) << c.length << " at " << c.dpi;
  }
  // Half away from zero makes the sum of two scaled lengths differ from the scaled sum.
  EXPECT_EQ(chat_px(3, 144) + chat_px(3, 144), 10);
  EXPECT_EQ(chat_px(6, 144), 9);
}

TEST(ChatGeometry, FillsBlendGroundAndAccent) {
  EXPECT_EQ(blend_colour(kChatGround, kChatAccent, 0.9), (ChatRgb{25, 134, 254}));   // sent
  EXPECT_EQ(blend_colour(kChatGround, kChatAccent, 0.45), (ChatRgb{135, 190, 250}));  // failed
  EXPECT_EQ(blend_colour(kChatGround, kChatAccent, 0.09), (ChatRgb{224, 235, 247}));  // intro
  EXPECT_EQ(blend_colour(kChatGround, kChatOrange, 0.14), (ChatRgb{247, 232, 212}));  // notice
}

TEST(ChatGeometry, TheWheelLeavesAndRegainsTheBottom) {
  ChatScroll s = stick_chat_to_bottom({0, true}, 500);
  EXPECT_EQ(s.scroll, 500);
  s = chat_wheel(s, 120, 500, 96);  // one notch up
  EXPECT_EQ(s.scroll, 460);
  EXPECT_FALSE(s.stick_to_bottom);
  EXPECT_EQ(stick_chat_to_bottom(s, 900).scroll, 460);  // new content does not pull it down
  s = chat_wheel(s, -360, 500, 96);
  EXPECT_EQ(s.scroll, 500);
  EXPECT_TRUE(s.stick_to_bottom);
  EXPECT_EQ(chat_wheel({10, false}, 120, 500, 144).scroll, 0);  // clamped at the top
  EXPECT_EQ(chat_wheel({100, false}, 60, 500, 144).scroll, 70);  // half a notch: 60 × 60 / 120
  EXPECT_EQ(chat_wheel({100, false}, 1, 500, 96).scroll, 100);  // truncated towards zero
  ChatScroll short_list = chat_wheel({0, true}, 120, 0, 96);
  EXPECT_EQ(short_list.scroll, 0);
  EXPECT_TRUE(short_list.stick_to_bottom);
}

// Every band of the window with everything shown, at 96 DPI and at 144 DPI (510 × 780): the
// notice is measured at R − m − s(42) and each constant is scaled on its own.
TEST(ChatGeometry, LayoutStacksTheBandsUpFromTheToolbar) {
  struct Case {
    int width, height;
    double dpi;
    int notice_width;
    ChatLayout want;
  };
  const Case cases[] = {
      {340, 520, 96, 278,
       {{10, 10, 330, 56}, {10, 64, 330, 289}, {10, 297, 330, 337}, {10, 345, 330, 387},
        {10, 425, 330, 481}, {10, 486, 330, 510}, {10, 395, 126, 417}, true, true, true}},
      {510, 780, 144, 417,
       {{15, 15, 495, 84}, {15, 96, 495, 438}, {15, 450, 495, 510}, {15, 522, 495, 580},
        {15, 637, 495, 721}, {15, 729, 495, 765}, {15, 592, 149, 625}, true, true, true}},
  };
  for (const Case& c : cases) {
    int asked = 0;
    ChatLayoutInput input;
    input.intro = input.attachments = input.notice = true;
    input.pill_text_width = 80;
    input.notice_height = [&](int width) {
      asked = width;
      return c.dpi == 96 ? 30 : 40;
    };
    const ChatLayout got = compute_chat_layout(c.width, c.height, c.dpi, input);
    EXPECT_EQ(asked, c.notice_width) << c.dpi;
    for (auto [name, g, w] : {std::tuple{"intro", got.intro, c.want.intro}, {"list", got.list, c.want.list},
                              {"strip", got.strip, c.want.strip}, {"notice", got.notice, c.want.notice},
                              {"composer", got.composer, c.want.composer}, {"toolbar", got.toolbar, c.want.toolbar},
                              {"pill", got.pill, c.want.pill}}) {
      EXPECT_EQ(g, w) << name << " at " << c.dpi << ": " << g.left << "," << g.top << "," << g.right << ","
                      << g.bottom;
    }
    EXPECT_TRUE(got.intro_shown && got.strip_shown && got.notice_shown);
  }
}

TEST(ChatGeometry, WithNothingShownTheListTakesAllAboveThePill) {
  ChatLayoutInput input;
  input.pill_text_width = 1000;  // the pill stops at the right edge
  const ChatLayout got = compute_chat_layout(450, 570, 144, input);
  EXPECT_EQ(got.list, (ChatRect{15, 15, 435, 370}));
  EXPECT_EQ(got.pill.right, 435);
  EXPECT_FALSE(got.intro_shown || got.strip_shown || got.notice_shown);
  // Narrower than the margins: the right edge stays right of the left one, the list is empty.
  const ChatLayout tiny = compute_chat_layout(5, 60, 96, input);
  EXPECT_EQ(tiny.toolbar.right, 11);
  EXPECT_EQ(tiny.list.height(), 0);
}

TEST(ChatGeometry, ThumbnailsAreCompositedOnWhite) {
  struct Case {
    std::uint8_t in[4], out[4];  // B, G, R, A (straight)
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, {255, 255, 255, 255}},       // clear is white
      {{0, 0, 0, 255}, {0, 0, 0, 255}},           // opaque stays
      {{255, 0, 0, 128}, {255, 127, 127, 255}},   // half-covered blue
      {{100, 200, 10, 51}, {224, 244, 206, 255}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> pixels(c.in, c.in + 4);
    composite_on_white(pixels);
    EXPECT_EQ(pixels, std::vector<std::uint8_t>(c.out, c.out + 4)) << int(c.in[0]) << "," << int(c.in[3]);
  }
}

}  // namespace
