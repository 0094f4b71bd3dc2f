// The pixel density of a sketch's PNG rendering, kept in its pHYs chunk so that the sketch
// shows at its drawn size on screens of any scale.
//
// Both functions work on finished PNG bytes, touch nothing else, and never fail: unusable
// input gives the bytes back unchanged or no density.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wren::core {

// `png` with a pHYs chunk of `dpi` dots per inch (in pixels per metre, the same along x and
// y) spliced in right after the IHDR chunk. The bytes come back unchanged when they are
// shorter than signature and IHDR, or the chunk at offset 8 is not IHDR. A pHYs chunk
// already present later is left in place.
std::string png_write_dpi(std::string_view png, std::int32_t dpi);

// The dots per inch of the first pHYs chunk before the image data, when its unit is the
// metre. Chunk CRCs are not checked; a chunk length that runs past the end stops the walk.
std::optional<std::int32_t> png_read_dpi(std::string_view png);

}  // namespace wren::core
