/*
 * Does the arithmetic behind the chat window and keeps no state of its own: lengths are scaled to
 * device pixels first, and scrolling and layout work on the scaled values. The layout stacks its
 * rows from the bottom edge upwards, each placed against the one before, and gives the list the
 * height left over.
 */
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
  // Also true when everything fits: a maximum of 0 or less clamps the scroll to 0, which counts as
  // the end.
  now.stick_to_bottom = now.scroll >= maximum;
  return now;
}

ChatScroll stick_chat_to_bottom(ChatScroll now, int maximum) {
  if (now.stick_to_bottom) now.scroll = std::max(0, maximum);
  return now;
}

ChatLayout compute_chat_layout(int width, int height, double dpi, const ChatLayoutInput& input) {
  auto s = [dpi](double x) { return chat_px(x, dpi); };
  const int m = s(10), g = s(8), right = std::max(m + 1, width - m);
  ChatLayout layout;
  layout.toolbar = {m, height - m - s(24), right, height - m};
  layout.composer = {m, layout.toolbar.top - s(5) - s(56), right, layout.toolbar.top - s(5)};
  const int composer_top = layout.composer.top;
  layout.pill = {m, composer_top - g - s(22),
                 std::min(m + s(8) + input.pill_text_width + s(28), right), composer_top - g};
  int bottom = layout.pill.top - g;
  if (input.notice) {
    const int text = input.notice_height ? input.notice_height(right - m - s(42)) : 0;
    layout.notice = {m, bottom - s(12) - text, right, bottom};
    layout.notice_shown = true;
    bottom = layout.notice.top - g;
  }
  if (input.attachments) {
    layout.strip = {m, bottom - s(40), right, bottom};
    layout.strip_shown = true;
    bottom = layout.strip.top - g;
  }
  int list_top = m;
  if (input.intro) {
    layout.intro = {m, m, right, m + s(46)};
    layout.intro_shown = true;
    list_top = m + s(46) + g;
  }
  // In a short window the list shrinks to zero height, never a negative one.
  layout.list = {m, list_top, right, std::max(list_top, bottom)};
  return layout;
}

void composite_on_white(std::vector<std::uint8_t>& bgra) {
  for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) {
    const int alpha = bgra[i + 3];
    // 65025 is 255 × 255, so each channel becomes 255 − alpha × (255 − c) / 255, rounded down:
    // black at alpha 128 gives 32385 / 255 = 127.
    for (std::size_t c = i; c < i + 3; ++c)
      bgra[c] = static_cast<std::uint8_t>((65025 - alpha * (255 - bgra[c])) / 255);
    bgra[i + 3] = 255;
  }
}

}  // namespace wrenfeedback
