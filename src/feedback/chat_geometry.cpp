#include "feedback/chat_geometry.hpp"

#include <algorithm>
#include <cmath>

namespace wrenfeedback {

int chat_px(double length, double dpi) { return static_cast<int>(std::round(length * dpi / 96.0)); }

ChatRgb blend_colour(ChatRgb a, ChatRgb b, double t) {
  auto mix = [t](std::uint8_t x, std::uint8_t y) {
    return static_cast<std::uint8_t>(std::clamp(std::round(x + (y - x) * t), 0.0, 255.0));
  };
  return {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b)};
}

ChatScroll chat_wheel(ChatScroll now, int delta, int maximum, double dpi) {
  const int step = chat_px(40, dpi) * delta / 120;  // C++ division truncates towards zero
  now.scroll = std::clamp(now.scroll - step, 0, std::max(0, maximum));
  now.stick_to_bottom = now.scroll >= maximum;
  return now;
}

ChatScroll stick_chat_to_bottom(ChatScroll now, int maximum) {
  if (now.stick_to_bottom) now.scroll = std::max(0, maximum);
  return now;
}

}  // namespace wrenfeedback
