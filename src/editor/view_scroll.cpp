/*
 * Works out where to scroll so that a span shows, and whether it already shows whole.
 */
#include "editor/view_scroll.hpp"

#include <algorithm>

namespace wren::editor {

double scroll_to_show(Span span, double scroll_y, double view_height) {
  if (!(view_height > 0)) return scroll_y;
  if (span.top < scroll_y) return span.top;
  // The min puts a span taller than the view at its top.
  if (span.bottom > scroll_y + view_height) return std::min(span.bottom - view_height, span.top);
  return scroll_y;
}

bool span_shows(Span span, double scroll_y, double view_height) {
  return view_height > 0 && span.top >= scroll_y && span.bottom <= scroll_y + view_height;
}

}  // namespace wren::editor
