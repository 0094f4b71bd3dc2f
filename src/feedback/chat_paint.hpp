// The feedback chat's painting: the intro card, the conversation's bubbles, the attachment
// strip, the AI pill, the notice banner and the background count, drawn from the chat record
// with Cairo and Pango. The window paints through it, and so can a benchmark on an image
// surface. Measured bubbles are kept by text and width, so a paint lays out only what changed
// and draws only what meets the list.
#pragma once

#include <cairo.h>

#include <memory>
#include <string>
#include <vector>

#include "feedback/chat_geometry.hpp"

namespace wrenfeedback {

enum class ChatHitKind {
  dismiss_intro = 0,
  close_notice = 1,
  retry = 2,
  send_text_only = 3,
  restore = 4,
  remove_attachment = 5,
  report_ai_content = 6,
};

struct ChatHitRegion {
  ChatRect rect;
  ChatHitKind kind = ChatHitKind::dismiss_intro;
  double time_id = 0;  // the message of a button under it
  int index = -1;      // the pending attachment
};

class ChatPainter {
 public:
  // `font_family` empty: the toolkit's default family. Needs the toolkit initialised (the
  // glyphs come from its icon theme).
  ChatPainter(double dpi, std::string font_family);
  ~ChatPainter();
  ChatPainter(const ChatPainter&) = delete;
  ChatPainter& operator=(const ChatPainter&) = delete;

  double dpi() const;
  // A new DPI or font family forgets every measurement and glyph.
  void set_style(double dpi, const std::string& font_family);
  // The screen's antialiasing and hinting for text.
  void set_font_options(const cairo_font_options_t* options);

  ChatLayout layout(int width, int height);
  // Paints the client area of `width` × `height`; the hit regions, scroll and content height
  // follow. With stick-to-bottom on, a paint that moved the scroll paints again.
  void draw(cairo_t* cr, int width, int height);

  int scroll() const;
  void set_scroll(int scroll);
  int content_height() const;
  // The list's largest scroll for the last paint.
  int max_scroll() const;
  const std::vector<ChatHitRegion>& hit_regions() const;
  // The first region that contains the point, in painting order.
  const ChatHitRegion* hit(int x, int y) const;
  const ChatLayout& last_layout() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The font sizes the window's controls share with the painting.
namespace chat_style {
// Font pixel size for a point size at `dpi`: round(points × dpi / 72).
int font_pixels(double points, double dpi);
inline constexpr double kButtonPoints = 8.25;
inline constexpr double kComposerPoints = 9;
}  // namespace chat_style

}  // namespace wrenfeedback
