// How far a note's view scrolls to show a stretch of its document: the one rule behind the
// caret, a found range and the caret of a table's page standing in the note. Pure.
#pragma once

namespace wren::editor {

// A stretch of the document, in document coordinates (y downwards from the content's top).
struct Span {
  double top = 0;
  double bottom = 0;
};

// The scroll position that shows `span` in a view `view_height` tall scrolled to `scroll_y`:
// `scroll_y` itself when the span shows already, else the least move that shows it; a span
// taller than the view shows its top, where the line being read begins. The caller clamps the
// result to the content. A view with no height shows nothing and never moves.
double scroll_to_show(Span span, double scroll_y, double view_height);

// Whether `span` shows whole in the view (the view's own move keeps it in sight).
bool span_shows(Span span, double scroll_y, double view_height);

}  // namespace wren::editor
