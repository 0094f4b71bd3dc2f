// A table embed's stored HTML as it may go into an exported page. The table editor's own
// output is passed through with only its contenteditable attributes removed; HTML that came
// from elsewhere (a note file, an import) and holds anything beyond plain table markup is
// rebuilt from the HTML reader's tree with only that markup, so no script, handler, frame or
// style that loads something reaches the page. The text of every cell is kept either way.
#pragma once

#include <string>
#include <string_view>

namespace wren::core::exp {

// True when every "<" opens a start or end tag of a table or text-formatting element with
// only quoted, known attributes, and no style value can load or run anything.
bool is_plain_table_markup(std::u16string_view html);

// The table from the HTML reader's tree: known elements with known attributes (values
// escaped, contenteditable and loading styles left out), other elements replaced by their
// children, scripts and styles dropped with their content, text escaped.
std::u16string rebuild_table_markup(std::u16string_view html);

// The HTML to write for a table embed whose stored HTML is `html`: the HTML without its
// contenteditable attributes when that is plain table markup, else the rebuilt table.
std::u16string table_embed_html(std::u16string_view html);

}  // namespace wren::core::exp
