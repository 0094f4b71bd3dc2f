// HTML import: converts HTML text (a file being opened or imported, or the HTML of the
// clipboard) into the Markdown of the notes. Images are not resolved here: each becomes a
// placeholder in the text and an ImageRef in the result, and the caller replaces every
// placeholder (with an attachment reference, a Markdown image of the src, ...).
//
// A fragment and a whole document keep their structure (headings, lists, quotes, tables, code
// blocks); blocks inside an inline element come out as plain lines. A page the program exported
// reads back as the note it was written from. The conversion never fails and may run on any
// thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wren::core::html {

// One image met by the conversion, in order of appearance.
struct ImageRef {
  std::u16string src;          // the src attribute, character references decoded
  std::u16string alt;          // the alt attribute, or empty
  std::u16string placeholder;  // U+E000, the image's index in decimal, U+E001
};

struct Imported {
  std::u16string markdown;      // lines joined with LF, no final LF
  std::vector<ImageRef> images;  // each placeholder occurs in markdown exactly once
  // A table was bigger than a note holds once its merged cells were spread out: its cells'
  // text came in once each, without the empty cells the spans stand for (or as lines of text
  // when even that was too big).
  bool cells_capped = false;
};

Imported to_markdown(std::u16string_view html);

}  // namespace wren::core::html
