// The editor drawn on a canvas, layer by layer: background, block backgrounds, find matches,
// selection, block content, misspelling dots, composition underline, drop indicator, caret and
// scroll knob. The caret blinks on a one-second cycle from the blink epoch without a timer:
// needs_frames tells the main view when the next frame would differ.
#include <algorithm>
#include <cmath>

#include "editor/block_painting.hpp"
#include "editor/editor.hpp"

namespace wren::editor {
namespace {

struct MarkColors {
  gfx::Color match, current_match;
};
constexpr MarkColors kLightMarks{0x59FFCC00, 0xBFFF9500};
constexpr MarkColors kDarkMarks{0x59FFD60A, 0xBFFF9F0A};
constexpr gfx::Color kMisspelling = 0xFFFF3B30;

void fill(gfx::Canvas& canvas, double x, double y, double w, double h, gfx::Color color) {
  canvas.draw_rect(gfx::Rect::xywh(static_cast<float>(x), static_cast<float>(y),
                                   static_cast<float>(w), static_cast<float>(h)),
                   gfx::Paint(color));
}

// `color` with its alpha multiplied by `factor`, truncated after adding one half.
gfx::Color scaled_alpha(gfx::Color color, double factor) {
  return gfx::with_alpha(color, static_cast<unsigned>(gfx::color_alpha(color) * factor + 0.5));
}

}  // namespace

double Editor::caret_opacity_at(anim::Nanos t) const {
  // As text views do, a caret left alone stops blinking and stays shown: no frame is due.
  if ((t - blink_epoch_) / 1000000 >= kBlinkTimeoutMs) return 1;
  std::int64_t phase = (t - blink_epoch_) / 1000000 % 1000;
  if (phase < 0) phase += 1000;
  if (phase < 510) return 1;
  if (phase < 640) return 1 - static_cast<double>(phase - 510) / 130;
  if (phase < 870) return 0;
  return static_cast<double>(phase - 870) / 130;
}

bool Editor::caret_blinks() const {
  return focused_ && window_active_ && !read_only_ && selection_.anchor == selection_.caret;
}

bool Editor::needs_frames() const {
  // Without a blinking caret one more frame is needed only to take a visible caret away.
  if (!caret_blinks()) return caret_opacity_ > 0;
  return caret_opacity_at(now()) != caret_opacity_;
}

bool Editor::caret_animating() const {
  if (!caret_blinks()) return caret_opacity_ > 0;
  return (now() - blink_epoch_) / 1000000 < kBlinkTimeoutMs || needs_frames();
}

std::int64_t Editor::caret_change_in_ms() const {
  if (!caret_animating()) return -1;
  if (needs_frames() || !caret_blinks()) return 0;
  const std::int64_t elapsed = (now() - blink_epoch_) / 1000000;
  if (elapsed < 0) return 0;
  const std::int64_t phase = elapsed % 1000;
  // Steady while shown (to 510) and while hidden (640 to 870); fading otherwise.
  if (phase < 510) return std::min(511 - phase, kBlinkTimeoutMs - elapsed);
  if (phase >= 640 && phase < 870) return 871 - phase;
  return 0;
}

void Editor::draw(gfx::Canvas* canvas, double x, double y) {
  if (!canvas || !(view_width_ > 0) || !(view_height_ > 0)) return;
  const Theme& theme = layout_.theme();
  canvas->save();
  const gfx::Rect view =
      gfx::Rect::xywh(static_cast<float>(x), static_cast<float>(y), static_cast<float>(view_width_),
                      static_cast<float>(view_height_));
  canvas->clip_rect(view, false);
  canvas->draw_rect(view, gfx::Paint(theme.background));
  canvas->translate(static_cast<float>(x), static_cast<float>(y - scroll_y_));

  const std::int32_t count = layout_.count();
  std::int32_t first = std::max(0, layout_.item_at_y(scroll_y_));
  std::int32_t last = std::max(0, layout_.item_at_y(scroll_y_ + view_height_));
  if (layout_.ensure_laid_out(first, last)) {
    first = std::max(0, layout_.item_at_y(scroll_y_));
    last = std::max(0, layout_.item_at_y(scroll_y_ + view_height_));
  }
  // A frame that repaints one area (a caret's blink) paints only the items near it; the margin
  // takes in what an item draws past its edges.
  const gfx::Rect clip = canvas->clip_bounds();
  const double band_top = std::max(scroll_y_, static_cast<double>(clip.top) - 8);
  const double band_bottom = std::min(scroll_y_ + view_height_, static_cast<double>(clip.bottom) + 8);
  if (band_bottom >= band_top) {
    first = std::max(first, layout_.item_at_y(band_top));
    last = std::min(last, std::max(0, layout_.item_at_y(band_bottom)));
  }
  // The text the visible items cover: marks outside it are skipped before measuring.
  std::int32_t visible_from = 0, visible_to = -1;
  if (count > 0) {
    const std::int32_t bottom = std::min(last, count - 1);
    visible_from = layout_.item_offset(first);
    visible_to =
        layout_.item_offset(bottom) + layout_.items()[static_cast<std::size_t>(bottom)].length;
  }
  const auto visible = [&](const OffsetRange& r) {
    return r.second >= visible_from && r.first <= visible_to;
  };

  paint_backgrounds(*canvas, layout_, first, last);

  const MarkColors marks = theme.dark ? kDarkMarks : kLightMarks;
  if (count > 0)
    for (std::size_t i = 0; i < find_matches_.size(); ++i) {
      if (!visible(find_matches_[i])) continue;
      const gfx::Color color =
          static_cast<std::int32_t>(i) == current_match_ ? marks.current_match : marks.match;
      for (const Rect& r : layout_.range_rects(find_matches_[i].first, find_matches_[i].second))
        fill(*canvas, r.x, r.y, r.width, r.height, color);
    }

  if (selection_.anchor != selection_.caret) {
    const gfx::Color color =
        focused_ && window_active_ ? theme.selection : theme.inactive_selection;
    // Only the visible part is measured: a whole-note selection in a long note would otherwise
    // lay out every item on every frame. One unit past the last item keeps its separator.
    const std::int32_t from = std::max(selection_start(), visible_from);
    const std::int32_t to = std::min(selection_end(), visible_to + 1);
    for (const Rect& r : layout_.range_rects(from, to))
      if (r.y + r.height >= scroll_y_ && r.y <= scroll_y_ + view_height_)
        fill(*canvas, r.x, r.y, r.width, r.height, color);
  }

  paint_items(*canvas, layout_, first, last);

  if (count > 0)
    for (const OffsetRange& range : misspellings_) {
      if (!visible(range)) continue;
      for (const Rect& r : layout_.range_rects(range.first, range.second)) {
        const double top = r.y + r.height - 3;
        for (double left = r.x + 1; left + 2 <= r.x + r.width; left += 4)
          canvas->draw_oval(
              gfx::Rect::xywh(static_cast<float>(left), static_cast<float>(top), 2, 2),
              gfx::Paint(kMisspelling));
      }
    }

  if (composing_)
    for (const Rect& r : layout_.range_rects(composition_start_, composition_end_))
      fill(*canvas, r.x, r.y + r.height - 2, r.width, 1, theme.text);

  if (gesture_ == Gesture::text_drag && drop_offset_ >= 0) {
    const CaretRect c = layout_.caret_rect(clamp_offset(drop_offset_));
    fill(*canvas, c.x, c.y, 2, c.height, scaled_alpha(theme.text, 0.6));
  }

  caret_opacity_ = 0;
  if (caret_blinks()) {
    caret_opacity_ = caret_opacity_at(now());
    if (caret_opacity_ > 0) {
      const CaretRect c = layout_.caret_rect(clamp_offset(selection_.caret));
      fill(*canvas, c.x, c.y, 2, c.height, scaled_alpha(theme.caret, caret_opacity_));
    }
  }
  canvas->restore();

  place_knob();
  const double opacity = scroller_.opacity();
  if (!scroller_.hidden() && opacity > 0) {
    const auto alpha = static_cast<unsigned>(std::round(opacity * 0.35 * 255));
    const gfx::Color color = gfx::with_alpha(theme.dark ? 0xFFFFFFFF : 0xFF000000, alpha);
    const double knob_y = y + scroller_.knob_y();
    canvas->draw_round_rect(
        gfx::Rect::ltrb(static_cast<float>(x + view_width_ - 8), static_cast<float>(knob_y),
                        static_cast<float>(x + view_width_ - 2),
                        static_cast<float>(knob_y + scroller_.knob_length())),
        3, 3, gfx::Paint(color));
  }
}

}  // namespace wren::editor
