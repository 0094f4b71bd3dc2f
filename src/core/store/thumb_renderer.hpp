// What the note store asks of whoever draws note thumbnails.
#pragma once

#include <optional>
#include <string>

namespace wren::core {

struct ThumbSource;

class ThumbRenderer {
 public:
  virtual ~ThumbRenderer() = default;
  // PNG bytes of the thumbnail of `source` in the light or dark look, or nothing when it
  // cannot be drawn. Called on the store's worker thread only.
  virtual std::optional<std::string> render(const ThumbSource& source, bool dark) = 0;
};

}  // namespace wren::core
