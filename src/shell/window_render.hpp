// One render per change: requests of a window are coalesced into one idle callback that draws
// its view on its canvas; frame ticks run only while the view animates.
#pragma once

#include "canvas/canvas.hpp"
#include "shell/xaml_window.hpp"

namespace wrenshell {

// Asks for one render of the whole window; any number of calls before it runs give one.
void queue_render(XamlWindow* window);
// Asks for one render of what the view named as changed (the whole window when it named
// nothing).
void queue_frame(XamlWindow* window);
// Draws one frame now (from the queued callback and the vertical-sync handler).
void render_now(XamlWindow* window);
// Starts or stops the window's frame ticks as its view needs them.
void update_ticks(XamlWindow* window);
// Shows the software canvas's frames of the window (the pixels are copied, unless they were
// drawn in the window's frame image itself).
wrenwin::PresentSink cpu_present_bitmap(int window_id);
// The window's frame image, for the software canvas to draw its frames into in place.
wrenwin::FrameTarget cpu_frame_target(int window_id);

// `width` × `height` DIPs at `scale` (1 when not positive) in whole pixels, halves up; false
// when either is not positive.
bool canvas_pixels(double width, double height, double scale, int* width_px, int* height_px,
                   float* used_scale);

}  // namespace wrenshell
