// A note's blocks as one flat list of simple paragraphs, each a kind and styled text runs,
// for the word-processor writers, which then only decide how a paragraph kind and a run
// style look in their format. Inline attachments, charts, formulas and code embeds are left
// out; tables become their Markdown lines.
//
// Also the pieces every writer of this layer shares: list numbering, the LF-only line
// splitter, the accent colour, and the hook through which a table embed's HTML is read back
// as a table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/dialect/document.hpp"
#include "core/exp/formats.hpp"

namespace wren::core::exp {

// The line that stands for a rule, and under an underlined heading: 40 hyphen-minus signs.
inline constexpr std::u16string_view kRuleLine = u"----------------------------------------";

// One styled piece of a paragraph's text.
struct FlatRun {
  std::u16string text;  // never empty; runs cut from an inline text hold no U+FFFC
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strike = false;
  bool code = false;
  bool tag = false;     // part of a "#" label
  std::u16string link;  // the link target; empty outside links

  bool operator==(const FlatRun&) const = default;
};

struct FlatBlock {
  // 0 normal paragraph, 1 heading, 2 list item, 3 quote, 4 one line of a code block.
  std::int32_t kind = 0;
  std::int32_t level = 1;  // 1..6 for headings, 1 otherwise
  bool checked = false;    // a ticked checkbox item
  std::vector<FlatRun> runs;

  // A paragraph of `kind` with `text` as its one unstyled run; no run for an empty text.
  static FlatBlock plain(std::int32_t kind, std::u16string text);

  bool operator==(const FlatBlock&) const = default;
};

// The number shown by numbered list items. Fed every block in order: any block that is not a
// numbered item, an empty one included, restarts the numbering at 1.
class ListNumbering {
 public:
  // The number of `block` when it is a numbered item, else 0 (after the reset).
  std::int32_t next(const dialect::Block& block);

 private:
  std::int32_t counter_ = 0;
};

// A list item's marker in text: "-", the number without a dot, "[x]" or "[ ]".
std::u16string list_marker(const dialect::Block& item, std::int32_t number);

// An empty block that keeps no source text adds nothing right after a table, whose text
// already ends its last line.
bool adds_nothing_after(const std::vector<dialect::Block>& blocks, std::size_t index);

// Reads a table embed's HTML back as a block; only a table block is used.
using TableReader = dialect::Block (*)(const std::u16string& html, const std::u16string& name);
// Installed once at start-up, before other threads run. Without one a table embed adds no
// paragraph.
void set_table_reader(TableReader reader);

std::vector<FlatBlock> flatten(const Source& source);
// What `flatten` cannot carry of the source, for the DOCX and ODT writers: tables (table
// embeds that read as tables included) and lists written as plain lines, each list once;
// embedded notes as their bracketed names; inline attachments, charts, formulas and code
// embeds left out.
std::vector<LeftOut> flat_left_out(const Source& source);
// The inline text cut at every run boundary (clamped into the text); each piece carries the
// styles of the runs covering it whole, the last covering link's target, and no U+FFFC.
std::vector<FlatRun> inline_runs(const dialect::InlineText& text);
// Appends one normal paragraph per Markdown line of a table block.
void table_lines(const dialect::Block& table, std::vector<FlatBlock>& out);

// The pieces between LFs, empty ones kept; the empty text gives one empty piece. Only LF
// splits: a CR or a Unicode line separator stays in its piece.
std::vector<std::u16string> split_lines(std::u16string_view text);

// Six upper-case hexadecimal digits; each channel clamped to 0..1, scaled to 255 and rounded
// half away from zero.
std::string hex_color(double red, double green, double blue);
// The source's colour as hex_color, else "F5C400".
std::string accent_color(const Source& source);

}  // namespace wren::core::exp
