// The feedback chat window's lengths, colours and scrolling rules, free of any toolkit so the
// window and its tests share them.
#pragma once

#include <cstdint>

namespace wrenfeedback {

struct ChatRgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const ChatRgb&) const = default;
};

inline constexpr ChatRgb kChatGround{246, 246, 246};
inline constexpr ChatRgb kChatAccent{0, 122, 255};
inline constexpr ChatRgb kChatOrange{255, 149, 0};

// A length in device pixels for `dpi`: each constant is scaled on its own, half away from
// zero, so s(24) + s(6) may differ from s(30).
int chat_px(double length, double dpi);

// Channel by channel: round(a + (b − a) × t).
ChatRgb blend_colour(ChatRgb a, ChatRgb b, double t);

struct ChatScroll {
  int scroll = 0;
  bool stick_to_bottom = true;
};

// The list's scroll after a wheel turn of `delta` (120 a notch, positive away from the user):
// a notch moves s(40); reaching the end sticks to it again.
ChatScroll chat_wheel(ChatScroll now, int delta, int maximum, double dpi);

// While sticking to the bottom the list shows its end.
ChatScroll stick_chat_to_bottom(ChatScroll now, int maximum);

}  // namespace wrenfeedback
