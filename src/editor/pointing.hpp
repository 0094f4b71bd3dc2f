// What the editor's pointer handling and its object blocks report: the text under a point, the
// cursor shape, and the frames of web blocks that the main view covers with live pages.
#pragma once

#include <cstdint>
#include <string>

namespace wren::editor {

// What lies under a point of the text.
struct TextHit {
  enum Kind : std::int32_t { none = 0, link_icon = 1, link_text = 2, tag = 3, checkbox = 4 };
  Kind kind = none;
  std::int32_t start = 0;  // flat offsets of the link or tag run
  std::int32_t end = 0;
  std::int32_t line_start = 0;  // flat offsets of the line the link or tag stands in
  std::int32_t line_end = 0;
  std::u16string target;  // the link's target
  std::u16string label;   // the tag's name
};

enum class CursorKind : std::int32_t { text = 0, scroll_lane = 1, hand = 2 };

// One web block as the main view places its page: view coordinates, the snapshot's box.
struct WebBlockFrame {
  std::string key;  // UTF-8
  std::int32_t block = 0;
  std::int32_t page_kind = 0;
  double x = 0, y = 0, width = 0, height = 0;
};

}  // namespace wren::editor
