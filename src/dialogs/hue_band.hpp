// Paints a hue band row: two strips of colours, and, when the row's range is editable, the
// marks of its range and its four handles.
#pragma once

#include "dialogs/form_model.hpp"
#include "gfx/canvas.hpp"

namespace wrenwinui {

// Paints the band of `field` over the whole canvas, which it clears first (transparent), in
// device-independent pixels: `width` wide, 43 high. Reads the field and changes nothing.
void paint_hue_band(wren::gfx::Canvas& canvas, const wren::DialogField& field, double width,
                    bool dark);

}  // namespace wrenwinui
