// The feedback chat window's lengths, colours and scrolling rules, free of any toolkit so the
// window and its tests share them.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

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

struct ChatRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  bool operator==(const ChatRect&) const = default;
};

// What the layout depends on besides the client size.
struct ChatLayoutInput {
  bool intro = false;          // the intro card has not been dismissed
  bool attachments = false;    // attachments are pending
  bool notice = false;         // the notice is not empty
  int pill_text_width = 0;     // "Report AI content" in the small font, one line
  // The notice's height wrapped to `width` in the small font.
  std::function<int(int width)> notice_height;
};

struct ChatLayout {
  ChatRect intro, list, strip, notice, composer, toolbar, pill;
  bool intro_shown = false, strip_shown = false, notice_shown = false;
};

// From the client area's size upwards: toolbar, composer, pill, banner, strip, then the list
// takes what is left under the intro card.
ChatLayout compute_chat_layout(int width, int height, double dpi, const ChatLayoutInput& input);

// Straight-alpha BGRA pixels composited on white in place: alpha becomes 255.
void composite_on_white(std::vector<std::uint8_t>& bgra);

}  // namespace wrenfeedback
