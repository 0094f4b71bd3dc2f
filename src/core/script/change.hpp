// What every scripted change shares. A scripted change is how an assistant program, through the
// tool server, changes a note's body: a pure function from a copy of the document and the
// command's arguments to one `Change`, which says what the new document is, what to report, or
// why it refused. Refusals are values (`Change::error`), never exceptions, and their texts are
// part of the interface: clients read them word for word.
//
// Also here: the paragraph list in which clients see a note's lines and address one of them,
// the names of paragraph types, attachment kinds and block formats, and the carrying of an
// editor's selection across a change.
//
// Text coordinates are UTF-16 offsets into the document's editable text. Case-insensitive
// matching folds A-Z only, so a lowered text keeps its length and its offsets. Everything is
// stateless and safe on any thread; the two name tables are built once, on first use.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dialect/document.hpp"
#include "core/edit/commands.hpp"
#include "core/edit/edit_record.hpp"
#include "core/exp/markdown.hpp"

namespace wren::core::script {

// Whether an image reference is a drawing; the tool server derives it from the note's package.
// May be empty.
using IsDrawing = exp::IsDrawing;

// The result of one scripted change. Fields an operation does not name keep these values.
struct Change {
  std::string error;              // UTF-8; not empty: refused, the other fields mean nothing
  bool changed = false;           // `document` differs from the input
  dialect::Document document;     // the result; a copy of the input when nothing changed
  std::optional<std::int32_t> caret;  // where the editor puts a collapsed selection
  std::int32_t count = 0;         // occurrences removed or replaced
  std::int32_t paragraph = -1;    // the addressed paragraph's index
  std::string from;               // its type before, when that changed
  std::string type;               // its type after
  std::u16string text;            // its text
  bool checked = false;           // the checkbox state after
  std::string at;                 // the insertion place as given
  std::int32_t location = 0;      // where the inserted text begins
  std::int32_t inserted = 0;      // the inserted text's length
  std::int32_t length = 0;        // the resulting editable text's length
  std::u16string tag;             // the tag added or removed, without "#"
};

// A Change holding a copy of `document` that has at least one block: how every operation that
// edits in place begins.
Change start_change(const dialect::Document& document);

// An empty block with an empty source text: the blank line a note may end with.
bool is_blank_line(const dialect::Block& block);

// One line of a note as clients see it.
struct Paragraph {
  std::int32_t index = 0;  // in the paragraph list
  std::int32_t block = 0;  // the block holding the line
  std::int32_t start = 0;  // document offset of the line's first unit
  std::int32_t end = 0;    // start + the raw line's length
  std::u16string text;     // without U+FFFC, trimmed
  std::string type;        // "p", "h1"…"h6", "bullet", "checkbox", "image", "empty", …
  std::optional<bool> checked;  // checkbox items only

  bool operator==(const Paragraph&) const = default;
};

using ParagraphFilter = std::function<bool(const Paragraph&)>;

// The lines of every block in order. A blank document (no blocks, or one empty block with an
// empty source text) has none, and a trailing blank line is not listed.
std::vector<Paragraph> paragraphs(const dialect::Document& document, const IsDrawing& is_drawing);

// The type name of one line of `block`; writes `checked` for checkbox items only.
std::string paragraph_type(const dialect::Block& block, std::u16string_view line,
                           const IsDrawing& is_drawing, std::optional<bool>& checked);

// The line without U+FFFC, trimmed.
std::u16string paragraph_text(std::u16string_view line);

// Without leading and trailing white space (Unicode's White_Space).
std::u16string trimmed(std::u16string_view text);

// Cut at every LF; the empty text is one empty line, a final LF ends with an empty line.
std::vector<std::u16string> lines_of(std::u16string_view text);

// "drawing", "file" or "image".
std::string attachment_kind_name(const dialect::AttachmentRef& ref, const IsDrawing& is_drawing);

// One name per element that Markdown text cannot carry, in document order: each inline
// attachment's kind name, "note" for a nested note, "attachment" for every other embed.
std::vector<std::string> attachment_kinds(const dialect::Document& document,
                                          const IsDrawing& is_drawing);

// One record of `list`, by `index` when it is 0 or more, else by `match` (equal first, then
// containing, each in list order, A-Z folded), among the records `filter` accepts (all when
// empty). None after writing the refusal into `error`; `tool` and `noun` name the command and
// what it looks for in that message.
const Paragraph* pick_paragraph(const std::vector<Paragraph>& list, std::int32_t index,
                                std::u16string_view match, std::string_view tool,
                                const ParagraphFilter& filter, std::string_view noun,
                                std::string& error);

// "h1", "h2", "h3", "p", "bullet", "numbered", "checkbox", "quote", "code", in this order.
const std::vector<std::string>& block_names();
// Each block format name with the editor command that makes it.
const std::map<std::string, edit::CommandKind, std::less<>>& block_commands();

// An editor selection in `old_text` carried to `new_text` across their single difference:
// ends before it stay, ends inside it go after the inserted text, ends after it shift.
edit::Selection map_selection(edit::Selection selection, std::u16string_view old_text,
                              std::u16string_view new_text);

}  // namespace wren::core::script
