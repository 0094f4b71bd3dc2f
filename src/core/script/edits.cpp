// Sections: 1 words and tags, 2 adding and removing tags, 3 replacing text, 4 block formats and
// checkboxes.
#include "core/script/edits.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <utility>

#include "core/dialect/inline_parse.hpp"
#include "core/dialect/serialize.hpp"
#include "foundation/text.hpp"

namespace wren::core::script {

using dialect::Block;
using dialect::BlockKind;
using dialect::InlineKind;
using dialect::InlineRun;

namespace {

// ---- 1 Words and tags -------------------------------------------------------------------------

bool is_word_unit(char16_t u) {
  // These units are accepted before the punctuation test has a say, so "#to-do" stays one word.
  // check_tag uses the same test, which keeps the tags it accepts in step with split_words.
  if (u == u'#' || u == u'-' || u == u'.' || u == u'\\' || u == u'_') return true;
  if (u_charType(u) == U_CONTROL_CHAR) return false;
  return !is_unicode_space(u) && !is_punctuation(u);
}

bool is_tag_word(std::u16string_view word) {
  return word.size() >= 2 && word[0] == u'#' && word[1] != u'#';
}

bool holds_tags(const Block& block) {
  return block.kind == BlockKind::paragraph || block.kind == BlockKind::list_item ||
         block.kind == BlockKind::quote;
}

// Whether a tag run of `text` names `tag`. The parser lower-cases every letter of a tag's
// name while `check_tag` folds A-Z only, so a name with other capitals ("#Äpfel") is also
// compared as written, folded the same way as the argument was.
bool names_tag(const InlineRun& run, std::u16string_view text, std::u16string_view tag) {
  if (run.kind != InlineKind::tag) return false;
  if (ascii_lower(run.tag) == tag) return true;
  if (run.start < 0 || run.end <= run.start || static_cast<std::size_t>(run.end) > text.size())
    return false;
  const std::u16string_view written = text.substr(static_cast<std::size_t>(run.start),
                                                  static_cast<std::size_t>(run.end - run.start));
  return written.size() > 1 && ascii_lower(written.substr(1)) == tag;
}

bool has_tag(const dialect::Document& document, std::u16string_view tag) {
  for (const Block& block : document.blocks) {
    if (!holds_tags(block)) continue;
    for (const InlineRun& run : block.inline_text.runs)
      if (names_tag(run, block.inline_text.text, tag)) return true;
  }
  return false;
}

// A paragraph, list item or quote of one line whose words are all tags.
bool is_tag_line(const Block& block) {
  if (!holds_tags(block)) return false;
  const std::u16string& text = block.inline_text.text;
  if (text.find(u'\n') != std::u16string::npos) return false;
  const std::vector<std::u16string> words = split_words(text);
  // all_of is true for an empty list, so the emptiness test keeps a line without words from
  // passing as a tag line. "#a #b" passes, "#a b" does not.
  return !words.empty() && std::all_of(words.begin(), words.end(), [](const auto& word) {
    return is_tag_word(word);
  });
}

}  // namespace

std::vector<std::u16string> split_words(std::u16string_view text) {
  std::vector<std::u16string> words;
  std::u16string word;
  for (char16_t u : text) {
    if (is_word_unit(u)) {
      word += u;
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::u16string check_tag(std::u16string_view text, std::string_view tool, std::string& error) {
  const std::u16string whole = trimmed(text);
  // Leading # signs are stripped, so "##Work" becomes "work"; a text of # alone leaves nothing and
  // is refused as empty. The folded result is the form names_tag expects as its argument.
  const std::size_t name = whole.find_first_not_of(u'#');
  const std::u16string t =
      name == std::u16string::npos ? std::u16string() : ascii_lower(whole.substr(name));
  if (t.empty()) {
    error = std::string(tool) + ": the tag is empty.";
    return {};
  }
  for (char16_t u : t) {
    if (is_word_unit(u)) continue;
    error = std::string(tool) + ": \u201C" + narrow(text) +
            "\u201D is not one tag (no spaces or punctuation other than - _ . in a tag).";
    return {};
  }
  return t;
}

// ---- 2 Adding and removing tags ---------------------------------------------------------------

Change add_tag(const dialect::Document& document, std::u16string_view tag) {
  Change change = start_change(document);
  change.tag = tag;
  if (has_tag(change.document, tag)) return change;
  auto& blocks = change.document.blocks;
  Block& last = blocks.back();
  if (is_tag_line(last)) {
    // The tag is appended to the line's Markdown and the whole is parsed again, so that the runs
    // match the new text, the new tag's included. "#a" plus "b" becomes "#a #b".
    std::u16string markdown = dialect::inline_to_markdown(last.inline_text);
    markdown += u" #";
    markdown += tag;
    last.inline_text = dialect::parse_inline(markdown, true);
    last.source_start = last.source_end = -1;
  } else {
    Block line = Block::paragraph(dialect::parse_inline(u"#" + std::u16string(tag), true));
    // A closing blank line is replaced, not followed, so a blank note gets the tag as its one
    // block. push_back may move the blocks, so last must not be used after it.
    if (is_blank_line(last))
      last = std::move(line);
    else
      blocks.push_back(std::move(line));
  }
  change.changed = true;
  return change;
}

Change remove_tag(const dialect::Document& document, std::u16string_view tag) {
  Change change = start_change(document);
  change.tag = tag;
  auto& blocks = change.document.blocks;
  // Emptied blocks are marked and erased after the loop, from the back, which keeps the indexes
  // here in step with blocks.
  std::vector<bool> emptied(blocks.size(), false);
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    Block& block = blocks[b];
    if (!holds_tags(block)) continue;
    dialect::InlineText& inline_text = block.inline_text;
    // The ranges are copied out first because replace below edits the same inline text whose runs
    // are being read.
    std::vector<std::pair<std::int32_t, std::int32_t>> found;
    for (const InlineRun& run : inline_text.runs)
      if (names_tag(run, inline_text.text, tag)) found.emplace_back(run.start, run.end);
    if (found.empty()) continue;
    std::sort(found.begin(), found.end());
    // From the last, so that the ranges still to remove keep their offsets.
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
      auto [start, end] = *it;
      const std::u16string& text = inline_text.text;
      const auto at = [&](std::int32_t i) { return text[static_cast<std::size_t>(i)]; };
      const std::u16string rest = text.substr(0, static_cast<std::size_t>(start)) +
                                  text.substr(static_cast<std::size_t>(end));
      // One neighbouring space goes with the tag, the following one by preference: "buy #x milk"
      // loses units 4 to 6 and reads "buy milk", while "milk #x" loses the space before the tag.
      // When nothing but white space would remain, the block is erased anyway and no space is
      // taken.
      if (!trimmed(rest).empty()) {
        if (end < static_cast<std::int32_t>(text.size()) && at(end) == u' ')
          ++end;
        else if (start > 0 && at(start - 1) == u' ')
          --start;
      }
      inline_text.replace(start, end, {});
      ++change.count;
    }
    block.source_start = block.source_end = -1;
    if (trimmed(inline_text.text).empty()) emptied[b] = true;
  }
  if (change.count == 0) return change;
  for (std::size_t b = blocks.size(); b-- > 0;)
    if (emptied[b]) blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(b));
  // A note that was a single tag has lost its last block by now, so the document is given one
  // again.
  dialect::ensure_block(change.document);
  change.changed = true;
  return change;
}

// ---- 3 Replacing text -------------------------------------------------------------------------

namespace {

constexpr std::size_t kMaxReplacements = 10'000;

// The style kinds (bold … underline) of the runs that cover `offset` of the block. Only
// blocks with an inline text have runs (`inline_text_of`), read here without copying it.
edit::StyleSet styles_at(const Block& block, std::int32_t offset) {
  std::set<std::int32_t> kinds;
  if (!holds_tags(block) && block.kind != BlockKind::heading) return kinds;
  // Runs are half-open, so a style that ends at offset does not count: with a bold run from 2 to
  // 6, offsets 2 and 5 are bold and 6 is not.
  for (const InlineRun& run : block.inline_text.runs)
    if (edit::is_style_kind(run.kind) && run.start <= offset && offset < run.end)
      kinds.insert(static_cast<std::int32_t>(run.kind));
  return kinds;
}

}  // namespace

Change replace_text(const dialect::Document& document, std::u16string_view find,
                    std::u16string_view replace, bool all, bool case_sensitive) {
  Change change = start_change(document);
  // An empty find would match without moving the search forward, and U+FFFC stands for an object,
  // not text. Both return an unchanged copy with count 0 and no error.
  if (find.empty() || find.find(dialect::kObjectChar) != std::u16string_view::npos)
    return change;
  const std::u16string text = dialect::editable_text(change.document);
  const std::u16string lowered_text = case_sensitive ? std::u16string() : ascii_lower(text);
  const std::u16string lowered_find = case_sensitive ? std::u16string() : ascii_lower(find);
  // The search may run on folded copies while its offsets are used on the document, which holds
  // because folding A-Z keeps the length. The views point at the strings above.
  const std::u16string_view haystack = case_sensitive ? std::u16string_view(text) : lowered_text;
  const std::u16string_view needle = case_sensitive ? find : std::u16string_view(lowered_find);
  const std::size_t limit = all ? kMaxReplacements : 1;

  std::vector<std::int32_t> matches;
  // The search goes on behind each match, so matches do not overlap: "aa" is found in "aaaa" at 0
  // and 2, in "aaa" at 0 alone.
  for (std::size_t at = haystack.find(needle); at != std::u16string_view::npos;
       at = haystack.find(needle, at + needle.size())) {
    matches.push_back(static_cast<std::int32_t>(at));
    if (matches.size() == limit) break;
  }
  if (matches.empty()) return change;

  // Placing a match rebuilds blocks from the one holding its start, and never changes the text
  // or the blocks before that start; placed from the last, every match still to be placed lies
  // before all earlier changes, so the table taken once locates each exactly.
  dialect::BlockStarts starts;
  dialect::rebuild_block_starts(starts, change.document, 0);
  const auto length = static_cast<std::int32_t>(find.size());
  for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
    const dialect::BlockPosition a = dialect::locate_offset(starts, *it);
    const dialect::BlockPosition b = dialect::locate_offset(starts, *it + length);
    const Block& block = change.document.blocks[static_cast<std::size_t>(a.block)];
    // styles_at returns its set before the edit starts, while block is still valid, so the
    // replacement is given the styles at the match's first unit. Nothing may read block after this
    // call.
    edit::replace_text(change.document, a, b, replace, styles_at(block, a.offset));
  }
  change.count = static_cast<std::int32_t>(matches.size());
  change.changed = true;
  return change;
}

// ---- 4 Block formats and checkboxes -----------------------------------------------------------

namespace {

bool is_attachment_type(std::string_view type) {
  return type == "image" || type == "file" || type == "drawing" || type == "table" ||
         type == "rule" || type == "attachment";
}

}  // namespace

Change apply_block(const dialect::Document& document, std::string_view block,
                   std::int32_t paragraph, std::u16string_view match, const IsDrawing& is_drawing) {
  Change change = start_change(document);
  const auto& commands = block_commands();
  const auto command = commands.find(block);
  if (command == commands.end()) {
    change.error =
        "apply_block requires \"block\": one of h1, h2, h3, p, bullet, numbered, checkbox, "
        "quote, code.";
    return change;
  }
  const std::vector<Paragraph> list = paragraphs(change.document, is_drawing);
  const Paragraph* picked =
      pick_paragraph(list, paragraph, match, "apply_block", {}, "paragraph", change.error);
  if (!picked) return change;
  change.paragraph = picked->index;
  change.type = picked->type;
  // A line already in the wanted format, or an empty one asked to be "p", comes back unchanged
  // with its present type reported.
  if (block == picked->type || (block == "p" && picked->type == "empty")) return change;
  if (is_attachment_type(picked->type)) {
    change.error = "apply_block: paragraph " + std::to_string(picked->index) +
                   " is an attachment (" + picked->type + "); it has no block format.";
    return change;
  }
  change.from = picked->type;
  // A caret at the line's start stands for the paragraph. Without a result the copy is returned
  // unchanged, with from and type both holding the old type.
  auto result = edit::run_command(change.document.blocks, {picked->start, picked->start},
                                  command->second);
  if (!result) return change;
  change.document.blocks = std::move(result->blocks);
  // The new type is read from the changed blocks, not assumed. picked stays valid because it
  // points into list, whose records are copies. A trailing blank line is not listed, so the index
  // can be missing, hence the fallback to the requested name.
  const std::vector<Paragraph> after = paragraphs(change.document, is_drawing);
  const auto index = static_cast<std::size_t>(picked->index);
  change.type = index < after.size() ? after[index].type : std::string(block);
  change.changed = true;
  return change;
}

Change toggle_checkbox(const dialect::Document& document, std::int32_t item,
                       std::int32_t paragraph, std::u16string_view match,
                       std::optional<bool> state, const IsDrawing& is_drawing) {
  Change change = start_change(document);
  const std::vector<Paragraph> list = paragraphs(change.document, is_drawing);
  const auto is_item = [](const Paragraph& p) { return p.type == "checkbox"; };
  std::vector<const Paragraph*> items;
  for (const Paragraph& p : list)
    if (is_item(p)) items.push_back(&p);
  // Checked before the range, so that k is at least 1 and the message below cannot end its range
  // at -1.
  if (items.empty()) {
    change.error = "toggle_checkbox: the note has no checkbox items.";
    return change;
  }
  const auto k = static_cast<std::int32_t>(items.size());
  const Paragraph* picked = nullptr;
  if (item >= k) {
    change.error = "toggle_checkbox: the note has " + std::to_string(k) + " checkbox items (0\u2026" +
                   std::to_string(k - 1) + "); there is no item " + std::to_string(item) + ".";
    return change;
  }
  // An item of 0 or more counts checkbox items and overrides paragraph and match. With checkboxes
  // at paragraphs 2 and 5, item 1 is paragraph 5.
  if (item >= 0) {
    picked = items[static_cast<std::size_t>(item)];
  } else {
    picked = pick_paragraph(list, paragraph, match, "toggle_checkbox", is_item, "checkbox item",
                            change.error);
    if (!picked) return change;
  }
  const bool current = picked->checked.value_or(false);
  const bool target = state.value_or(!current);
  change.paragraph = picked->index;
  change.text = picked->text;
  change.checked = target;
  // set_checked is given no target state, so it is called only when the two differ; otherwise
  // changed stays false while checked still reports the state. It takes the block's index, which
  // differs from the paragraph's once an earlier block has several lines.
  if (target != current) change.changed = edit::set_checked(change.document, picked->block).changed;
  return change;
}

}  // namespace wren::core::script
