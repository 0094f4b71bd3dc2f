// A rectangle filled with a linear gradient. The drawing library has no gradient paint yet;
// this draws one straight through the canvas's cairo context, in the canvas's current
// coordinates, clip and layer.
#pragma once

#include <vector>

#include "gfx/canvas.hpp"
#include "gfx/types.hpp"

namespace wren::dialogs {

struct ColorStop {
  double offset = 0;  // 0..1 along from → to
  gfx::Color color = 0xFF000000;
};

// Fills `rect` with the colours of `stops` laid from `from` to `to` (current coordinates);
// beyond either end the end colour continues. Nothing is drawn without stops.
void fill_linear_gradient(gfx::Canvas& canvas, const gfx::Rect& rect, gfx::Point from,
                          gfx::Point to, const std::vector<ColorStop>& stops);

}  // namespace wren::dialogs
