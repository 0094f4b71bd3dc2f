// Sections: 1 normalising and parsing, 2 inserting, 3 replacing and composing.
#include "core/script/markdown_body.hpp"

#include <algorithm>
#include <set>

#include "core/dialect/parse.hpp"
#include "core/dialect/paste.hpp"
#include "core/dialect/serialize.hpp"
#include "foundation/text.hpp"

namespace wren::core::script {

using dialect::Block;
using dialect::BlockKind;
using dialect::Document;

namespace {

// Size of the editable text, the scale on which this file counts `location`, `inserted`, `caret`
// and `length`. Offsets taken before an edit do not fit the text after it, so the callers measure
// again.
std::int32_t text_length(const Document& document) {
  return static_cast<std::int32_t>(dialect::editable_text(document).size());
}

}  // namespace

// ---- 1 Normalising and parsing ----------------------------------------------------------------

std::u16string normalize_markdown(std::u16string_view text) {
  const std::u16string lf = core::to_line_feeds(text);
  std::u16string joined;
  joined.reserve(lf.size());
  bool in_fence = false;
  bool first = true;
  for (const std::u16string& line : lines_of(lf)) {
    if (!first) joined += u'\n';
    first = false;
    // A line opening with three backticks flips the state, and it is copied untouched like the
    // lines inside, where trailing blanks are content. A fence that is not closed keeps the rest
    // of the text as received.
    if (trimmed(line).starts_with(u"```")) {
      in_fence = !in_fence;
      joined += line;
    } else if (in_fence) {
      joined += line;
    } else {
      // For "ab" plus two blanks `end` is 1 and two units are kept; a line of blanks gives npos
      // and adds nothing, leaving an empty line.
      const std::size_t end = line.find_last_not_of(u" \t");
      joined.append(line, 0, end == std::u16string::npos ? 0 : end + 1);
    }
  }
  std::u16string out = dialect::normalize_task_items(joined);
  while (!out.empty() && out.back() == u'\n') out.pop_back();
  return out;
}

Document parse_markdown(std::u16string_view text) {
  Document document{dialect::parse(normalize_markdown(text))};
  dialect::ensure_block(document);
  return document;
}

// Tells the inserting code when to replace the blocks instead of adding beside them, which would
// leave the empty placeholder line in the note. The size test also guards the index.
bool is_blank_document(const Document& document) {
  return document.blocks.empty() ||
         (document.blocks.size() == 1 && is_blank_line(document.blocks[0]));
}

// ---- 2 Inserting ------------------------------------------------------------------------------

namespace {

// Each heading's text as “…”, joined by ", "; "none" without headings.
std::string heading_list(const std::vector<const Paragraph*>& headings) {
  if (headings.empty()) return "none";
  std::string list;
  for (const Paragraph* p : headings) {
    if (!list.empty()) list += ", ";
    list += "\u201C" + narrow(p->text) + "\u201D";
  }
  return list;
}

// The selection's text replaced by `markdown` through the paste splice.
void insert_at_cursor(Change& change, std::u16string_view markdown, edit::Selection cursor) {
  const std::int32_t total = text_length(change.document);
  // A selection may run backwards or reach past the text, so it is ordered and then clamped:
  // anchor 9 and caret 4 in a text of 7 units give 4 to 7.
  const std::int32_t from = std::clamp(std::min(cursor.anchor, cursor.caret), 0, total);
  const std::int32_t to = std::clamp(std::max(cursor.anchor, cursor.caret), from, total);
  // These starts describe the blocks before the splice, as both offsets do. The splice makes them
  // stale, which is why the end offset below is computed from a fresh table.
  const dialect::BlockStarts starts = edit::block_starts(change.document.blocks);
  auto spliced = dialect::splice_markdown(change.document.blocks,
                                          dialect::locate_offset(starts, from),
                                          dialect::locate_offset(starts, to), markdown);
  change.document.blocks = std::move(spliced.blocks);
  // A blank line put in at or before the caret's block pushes that block down by one. Each test
  // uses the caret already moved: block 2 with returned indices 2 and 3 becomes 3, then 4.
  for (const std::size_t at : dialect::keep_blocks_apart(nullptr, change.document.blocks, nullptr))
    if (static_cast<std::int32_t>(at) <= spliced.caret.block) ++spliced.caret.block;
  const std::int32_t end =
      edit::flat_offset(edit::block_starts(change.document.blocks), spliced.caret);
  change.caret = end;
  change.location = from;
  // Runs from the start of the selection to the new caret; the length of the text that was
  // replaced is not subtracted, unlike the growth counted for the other places.
  change.inserted = end - from;
  change.changed = true;
}

}  // namespace

Change insert_markdown(const Document& document, std::u16string_view markdown,
                       std::string_view at, std::u16string_view heading,
                       const std::optional<edit::Selection>& cursor) {
  Change change = start_change(document);
  change.at = at;
  // Measured before any edit, since it serves both as the old end of the text and as the base from
  // which the growth is counted.
  const std::int32_t n = text_length(document);
  const std::u16string m = normalize_markdown(markdown);
  // Tested before `at` is looked at, so Markdown that comes to nothing is no error even without a
  // cursor or a matching heading.
  if (m.empty()) return change;
  if (at == "cursor") {
    if (!cursor) {
      change.error =
          "insert_markdown: \"at\": \"cursor\" needs the note open in an editor (open_note), it "
          "has no cursor otherwise.";
      return change;
    }
    insert_at_cursor(change, m, *cursor);
    return change;
  }
  std::vector<Block> parsed = dialect::parse(m);
  if (parsed.empty()) return change;
  auto& blocks = change.document.blocks;
  // Empties the elements of `parsed`, so it can serve one branch per call. The insertion may
  // reallocate `blocks`; iterators taken earlier must not be used after it.
  const auto move_in = [&](std::vector<Block>::iterator where) {
    blocks.insert(where, std::make_move_iterator(parsed.begin()),
                  std::make_move_iterator(parsed.end()));
  };
  if (at == "start") {
    change.location = 0;
    if (is_blank_document(change.document))
      blocks = std::move(parsed);
    else
      move_in(blocks.begin());
  } else if (at == "after_heading") {
    const std::u16string h = ascii_lower(trimmed(heading));
    // `headings` and `found` point into this list, so it must stay alive and unchanged while they
    // are used. It is built from the copy being edited, so that `block` indexes `blocks`.
    const std::vector<Paragraph> list = paragraphs(change.document, {});
    std::vector<const Paragraph*> headings;
    for (const Paragraph& p : list)
      if (p.type.size() == 2 && p.type[0] == 'h') headings.push_back(&p);
    const Paragraph* found = nullptr;
    // The exact pass covers all headings before the looser one starts: with "Plan B" above "Plan",
    // asking for "plan" finds the second. Within a pass the first match stays. An empty `heading`
    // takes a heading without text, else the first one.
    for (const Paragraph* p : headings)
      if (!found && ascii_lower(p->text) == h) found = p;
    for (const Paragraph* p : headings)
      if (!found && ascii_lower(p->text).find(h) != std::u16string::npos) found = p;
    if (!found) {
      change.error = "insert_markdown: no heading reads \u201C" + narrow(heading) +
                     "\u201D. The headings are: " + heading_list(headings) + ".";
      return change;
    }
    // One past the heading's end is where the next paragraph starts; for a heading that ends the
    // note, the bound keeps the location inside the old text.
    change.location = std::min(n, found->end + 1);
    move_in(blocks.begin() + found->block + 1);
  } else {
    change.location = n;
    if (is_blank_document(change.document)) {
      blocks = std::move(parsed);
    } else {
      // The new blocks take the place of a final blank line. The blank-document test above ensures
      // there is a last block to look at.
      if (is_blank_line(blocks.back())) blocks.pop_back();
      move_in(blocks.end());
    }
  }
  // Inserted blocks that the note could not hold next to their neighbours get the blank line
  // that keeps them apart in the saved text.
  dialect::keep_blocks_apart(nullptr, blocks, nullptr);
  // Counted after the blank lines were added, so they are included: a text grown from 10 to 25
  // units gives 15.
  change.inserted = text_length(change.document) - n;
  change.changed = true;
  return change;
}

// ---- 3 Replacing and composing ----------------------------------------------------------------

Change set_markdown(const Document& document, std::u16string_view markdown,
                    bool discard_attachments, const IsDrawing& is_drawing) {
  // Starts without a copy of the note, so a refusal returns only the message; check `error` before
  // using the document.
  Change change;
  const std::vector<std::string> kinds = attachment_kinds(document, is_drawing);
  if (!kinds.empty() && !discard_attachments) {
    std::string names;
    // The set sorts the names and drops repeats while the number counts each attachment: kinds b,
    // a, b are reported as 3 and "a, b".
    for (const std::string& name : std::set<std::string>(kinds.begin(), kinds.end()))
      names += (names.empty() ? "" : ", ") + name;
    change.error = "set_markdown: the note contains " + std::to_string(kinds.size()) +
                   " attachment(s) Markdown cannot carry (" + names +
                   "); rewriting the body would delete them. Edit around them (replace_text, "
                   "insert_markdown, apply_block) or pass \"discard_attachments\": true.";
    return change;
  }
  Document replacement = parse_markdown(markdown);
  // Both sides pass through the same exporter, so input that differs only in what parsing and
  // export even out, such as CR LF line ends, is not reported as a change.
  if (exp::to_markdown(document.blocks, is_drawing) ==
      exp::to_markdown(replacement.blocks, is_drawing)) {
    change.document = document;
    dialect::ensure_block(change.document);
    return change;
  }
  change.document = std::move(replacement);
  change.changed = true;
  change.length = text_length(change.document);
  return change;
}

std::u16string create_note_body(std::u16string_view title, std::u16string_view markdown,
                                const std::vector<std::u16string>& tags) {
  std::u16string text;
  if (!title.empty()) {
    text += u"# ";
    // A line break here would end the heading and push the rest of the title into the body.
    for (char16_t u : title) text += (u == u'\n' || u == u'\r') ? u' ' : u;
    text += u'\n';
  }
  text += markdown;
  if (!tags.empty()) {
    // Final line feeds are removed first so that the tags follow directly on the last line of
    // content. Without title and Markdown the tag line is the whole text.
    text = normalize_markdown(text);
    if (!text.empty()) text += u'\n';
    // The views borrow from `tags`, which outlives them. Comparison is exact, so tags a, b, a give
    // "#a #b", while "A" and "a" both stay.
    std::vector<std::u16string_view> written;
    for (const std::u16string& tag : tags) {
      if (std::find(written.begin(), written.end(), tag) != written.end()) continue;
      if (!written.empty()) text += u' ';
      text += u'#';
      text += tag;
      written.push_back(tag);
    }
  }
  return dialect::to_markdown(parse_markdown(text));
}

// The same exporter `set_markdown` compares with, so a difference visible in this text is what
// counts there as a change.
std::u16string note_markdown(const Document& document, const IsDrawing& is_drawing) {
  return exp::to_markdown(document.blocks, is_drawing);
}

}  // namespace wren::core::script
