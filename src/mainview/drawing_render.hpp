// Drawing a sketch: its sheet and strokes onto any canvas at a scale (the sketch window's live
// view) and into the PNG stored beside its state in the note.
#pragma once

#include <string>

#include "core/dialect/drawing_state.hpp"
#include "gfx/canvas.hpp"

namespace wren {

// The sheet's top-left at the canvas origin, every stroke in order, then `current` (a stroke
// being drawn) when given.
void draw_drawing(gfx::Canvas& canvas, const core::drawing::State& state, float scale,
                  const core::drawing::Stroke* current = nullptr);
void draw_stroke(gfx::Canvas& canvas, const core::drawing::Stroke& stroke, float scale);

// The sheet at scale 1 as a 144-dpi PNG of at least 1 × 1 pixels; empty on failure and for a
// sheet of more pixels than an image the app will decode.
std::string render_drawing_png(const core::drawing::State& state);

}  // namespace wren
