#include "feedback/chat_geometry.hpp"

#include <gtest/gtest.h>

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

}  // namespace
