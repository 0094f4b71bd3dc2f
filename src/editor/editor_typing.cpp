// Typing, input-method text and pastes: every change that starts at the keyboard, the input
// method or the clipboard goes through `edit_text`.
#include <unicode/uchar.h>

#include "core/dialect/paste.hpp"
#include "core/edit/autoformat.hpp"
#include "core/edit/commands.hpp"
#include "core/edit/history.hpp"
#include "core/edit/typing.hpp"
#include "editor/block_text.hpp"
#include "editor/edit_tail.hpp"
#include "editor/editor.hpp"

namespace wren::editor {

namespace dialect = core::dialect;
namespace edit = core::edit;

namespace {

constexpr char16_t kTyping[] = u"Typing";

// No character before, as at the start of a block, opens a quote. An opening quote or an em dash
// before it does so too, so a single quote typed right after “ becomes ‘.
bool opens_quote(std::optional<char16_t> previous) {
  if (!previous) return true;
  const char16_t p = *previous;
  return u_isUWhiteSpace(p) || p == u'(' || p == u'-' || p == u'[' || p == u'{' || p == 0x2014 ||
         p == 0x2018 || p == 0x201C;
}

}  // namespace

// May change both arguments: `text` to the character that goes in, and `start` when a character
// before it is to be replaced as well.
void Editor::smart_punctuation(std::int32_t& start, std::u16string& text) const {
  if (text.size() != 1) return;
  const dialect::BlockPosition at = dialect::locate_offset(block_starts_, start);
  const dialect::Block& block = document_.blocks[static_cast<std::size_t>(at.block)];
  // Code keeps the straight quotes and hyphens that were typed.
  if (block.kind == dialect::BlockKind::code) return;
  const std::u16string_view block_text = block_text_view(block);
  std::optional<char16_t> previous;
  // Looks no further back than this block, so `previous` stays empty at the block's start.
  if (at.offset > 0 && static_cast<std::size_t>(at.offset) <= block_text.size())
    previous = block_text[static_cast<std::size_t>(at.offset - 1)];
  const char16_t typed = text.front();
  if (smart_quotes_ && (typed == u'"' || typed == u'\'')) {
    const bool open = opens_quote(previous);
    if (typed == u'"')
      text = open ? u"\u201C" : u"\u201D";
    else
      text = open ? u"\u2018" : u"\u2019";
    return;
  }
  // Moving `start` back makes the edit replace the first hyphen: with one at 4 and the second
  // typed at 5, the range becomes 4 to 5 and takes the dash. A third hyphen finds the dash before
  // it, not a hyphen, and stays as typed.
  if (smart_dashes_ && typed == u'-' && previous == u'-') {
    text = u"\u2014";
    --start;
  }
}

// `typing` lets the edit use pending marks and join the open typing step; `typed` allows smart
// punctuation and autoformat. The document changes first, then the block starts, then the undo
// history, and finish_edit comes last with everything that changed. Callers end a composition
// first where one may be open.
void Editor::edit_text(std::int32_t start, std::int32_t end, const std::u16string& text,
                       bool typing, bool backward, const char16_t* undo_name, bool typed) {
  if (read_only_) return;
  start = clamp_offset(start);
  end = clamp_offset(end);
  // Kept because smart_punctuation can move `start` back; the autoformat test below needs to know
  // whether the edit began as a plain insertion.
  const std::int32_t insertion_start = start;
  std::u16string replacement = text;
  if (typed && start == end && replacement.size() == 1 && (smart_quotes_ || smart_dashes_))
    smart_punctuation(start, replacement);
  if (start == end && replacement.empty()) return;

  const std::int32_t length = text_length();
  // Judged before the edit, while the selection and length still describe the old text. The
  // selection and the range to replace must both cover everything, so a replacement that merely
  // happens to span the note does not count.
  const bool whole_document = selection_start() != selection_end() && selection_start() == 0 &&
                              selection_end() == length && std::min(start, end) == 0 &&
                              std::max(start, end) == length;
  const edit::StyleSet marks = typing ? pending_marks_ : std::nullopt;
  // Saved before anything changes, so that undo can bring it back.
  const edit::Selection before = selection_;

  edit::TypingResult result = edit::apply_typed_text(document_, block_starts_, start, end,
                                                     replacement, marks, backward, whole_document);
  // No record means that at most the caret or selection moves. Closing the typing step makes the
  // next character start an undo entry of its own.
  if (result.records.empty()) {
    undo_.typing_open = false;
    if (result.select) {
      set_selection(edit::flat_offset(block_starts_, result.select->first),
                    edit::flat_offset(block_starts_, result.select->second), false);
    } else {
      const std::int32_t caret = edit::flat_offset(block_starts_, result.caret);
      set_selection(caret, caret, false);
    }
    return;
  }

  // Needed before flat_offset, which turns a block and offset into a document offset by these
  // starts.
  rebuild_starts_from(block_starts_, document_, result.records);
  std::int32_t caret = edit::flat_offset(block_starts_, result.caret);
  // Shapes are kept apart because the records themselves are moved into the history. The two spare
  // places are for the autoformat replacement and the renumbering.
  std::vector<edit::EditRecord> shapes;
  shapes.reserve(result.records.size() + 2);
  for (const edit::EditRecord& r : result.records) shapes.push_back(record_shape(r));

  const edit::Selection typed_caret{caret, caret};
  // One record without a line break may join the typing step before it. A line break, a paste or
  // an edit with several records becomes a closed step of its own.
  if (typing && result.kind == edit::TypingKind::typing && result.records.size() == 1 &&
      replacement.find(u'\n') == std::u16string::npos) {
    edit::record_typing(undo_, std::move(result.records.front()), before, typed_caret);
  } else {
    edit::record_undo_group(undo_, std::move(result.records), undo_name ? undo_name : kTyping,
                            before, typed_caret);
    undo_.typing_open = false;
  }
  // Pending marks serve one insertion; without this they would be applied to the next one too.
  pending_marks_.reset();

  std::vector<std::int32_t> rules;
  // Runs for a single typed character with nothing replaced, and not during undo or redo, where it
  // would format again what is being restored.
  if (typed && autoformat_ && insertion_start == end && replacement.size() == 1 && !undo_.undoing &&
      !undo_.redoing) {
    // Gets the character that actually went in, so a typed quote may arrive here as a curly one.
    std::optional<edit::LiveEdit> live =
        edit::autoformat(document_.blocks, result.caret, replacement.front());
    if (live) {
      std::vector<edit::EditRecord> records;
      std::vector<dialect::Block> replacement_blocks;
      replacement_blocks.push_back(std::move(live->replacement));
      records.push_back(edit::replace_blocks(document_, live->block, 1,
                                             std::move(replacement_blocks), live->caret));
      // The replacement may gain a blank line above it or lose blanks from the front of its text.
      live->caret = records.back().caret.value_or(live->caret);
      // A changed block can shift list numbers near it, so two blocks on either side of the caret
      // are looked at: for block 10, from 8 to 12.
      if (std::optional<edit::EditRecord> renumbered =
              edit::renumber_lists(document_, live->caret.block - 2, live->caret.block + 2))
        records.push_back(std::move(*renumbered));
      // Both records have to be in the document before the caret is worked out again.
      rebuild_starts_from(block_starts_, document_, records);
      caret = edit::flat_offset(block_starts_, live->caret);
      for (const edit::EditRecord& r : records) shapes.push_back(record_shape(r));
      // A separate step on top of the typing, so one undo takes back the formatting and leaves the
      // typed character.
      edit::record_undo_group(undo_, std::move(records), u"Markdown", typed_caret,
                              edit::Selection{caret, caret});
      undo_.typing_open = false;
      pending_marks_ = std::move(live->typing_reset);
      rules = std::move(live->rules);
    }
  }

  // Called once with the shapes in the order the edits were made, whether or not autoformat added
  // any.
  finish_edit(shapes, caret, false, true);
  // Told last, when the edit is complete.
  if (!rules.empty() && on_live_rules) on_live_rules(rules);
}

// During a composition the new text replaces the composed text; otherwise it replaces the
// selection.
void Editor::insert_text(const std::u16string& text) {
  if (read_only_) return;
  std::int32_t start = composing_ ? composition_start_ : selection_start();
  std::int32_t end = composing_ ? composition_end_ : selection_end();
  composing_ = false;
  edit_text(start, std::max(start, end), text, true, true, nullptr, true);
}

void Editor::commit_text(const std::u16string& text, std::int32_t start, std::int32_t end) {
  if (read_only_) return;
  // One negative bound is enough to drop the given range and fall back to the composition or the
  // selection.
  if (start < 0 || end < 0) {
    start = composing_ ? composition_start_ : selection_start();
    end = composing_ ? composition_end_ : selection_end();
  }
  composing_ = false;
  edit_text(start, std::max(start, end), text, true, true, nullptr, true);
}

void Editor::update_composition(const std::u16string& text, std::int32_t selection_start,
                                std::int32_t selection_length, std::int32_t range_start,
                                std::int32_t range_end) {
  if (read_only_) return;
  std::int32_t start, end;
  // A given range comes first, then the running composition, then the selection.
  if (range_start >= 0 && range_end >= 0) {
    start = range_start;
    end = range_end;
  } else if (composing_) {
    start = composition_start_;
    end = composition_end_;
  } else {
    // The parameter selection_start hides the method of that name, hence `this->`.
    start = this->selection_start();
    end = this->selection_end();
  }
  start = clamp_offset(start);
  // With `start` as the lower bound, a reversed range becomes empty.
  end = std::clamp(end, start, text_length());
  composing_ = false;
  // `typed` is false because the text is provisional: smart quotes or autoformat would change its
  // length and upset the range stored below.
  if (start != end || !text.empty()) edit_text(start, end, text, true, true, nullptr, false);
  // Empty text removes the composed range and leaves no composition open.
  if (!text.empty()) {
    const auto length = static_cast<std::int32_t>(text.size());
    composition_start_ = start;
    composition_end_ = start + length;
    composing_ = true;
    // The caret is kept within the composed text. For three characters at 5, a selection starting
    // at 1 with length 5 gives anchor 6 and caret 8, not 11.
    const std::int32_t anchor = start + std::clamp(selection_start, 0, length);
    const std::int32_t caret = std::min(start + length, anchor + std::max(selection_length, 0));
    set_selection(anchor, caret, false);
  }
  request_redraw();
}

// The composed text stays in the document as ordinary text; only its range is forgotten.
void Editor::end_composition() {
  if (!composing_) return;
  composing_ = false;
  request_redraw();
}

// Replaces the whole tag at the caret, with its # written anew, as a step apart from the typing.
void Editor::insert_tag(const std::u16string& tag) {
  const std::optional<core::TagAt> found = tag_at_caret();
  if (!found || read_only_) return;
  composing_ = false;
  edit_text(found->start, found->end, u"#" + tag, false, true, kTyping, false);
}

void Editor::delete_selection(const char16_t* undo_name) {
  if (selection_.anchor == selection_.caret) return;
  edit_text(selection_start(), selection_end(), {}, false, true, undo_name, false);
}

void Editor::replace_range(std::int32_t start, std::int32_t end, const std::u16string& text,
                           const char16_t* undo_name) {
  if (read_only_) return;
  composing_ = false;
  edit_text(start, end, text, false, true, undo_name, false);
}

// Drops NULs and turns both CR LF and a lone CR into one line feed: "a\r\nb\rc" becomes "a\nb\nc".
// Since `typed` is false, quotes and Markdown signs stay as pasted.
void Editor::paste_text(const std::u16string& text, const char16_t* undo_name) {
  std::u16string clean;
  clean.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (u == 0) continue;
    if (u == u'\r') {
      clean += u'\n';
      // Skips the line feed of a pair, which would otherwise add a second line.
      if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      continue;
    }
    clean += u;
  }
  if (clean.empty()) return;
  composing_ = false;
  edit_text(selection_start(), selection_end(), clean, false, true, undo_name, false);
}

void Editor::paste_markdown(const std::u16string& markdown, const char16_t* undo_name) {
  if (read_only_ || markdown.empty()) return;
  paste_blocks(dialect::parse_pasted(markdown), undo_name);
}

void Editor::paste_blocks(std::vector<dialect::Block> pasted, const char16_t* undo_name) {
  if (read_only_) return;
  composing_ = false;
  const dialect::BlockPosition a = dialect::locate_offset(block_starts_, selection_start());
  const dialect::BlockPosition b = dialect::locate_offset(block_starts_, selection_end());
  dialect::SpliceResult spliced = dialect::splice_blocks(document_.blocks, a, b, std::move(pasted));
  // Worked out from the spliced blocks before they are moved into the document.
  const std::int32_t caret = edit::flat_offset(edit::block_starts(spliced.blocks), spliced.caret);
  const edit::Selection before = selection_;
  std::optional<edit::EditRecord> record =
      edit::replace_all_blocks(document_, std::move(spliced.blocks));
  if (!record) return;
  // Comes before the starts are rebuilt, so that they include a block added here.
  dialect::ensure_block(document_);
  dialect::rebuild_block_starts(block_starts_, document_, 0);
  const std::vector<edit::EditRecord> shape{record_shape(*record)};
  edit::record_undo(undo_, std::move(*record), undo_name ? undo_name : kTyping, before,
                    edit::Selection{caret, caret});
  undo_.typing_open = false;
  pending_marks_.reset();
  finish_edit(shape, caret, false, true);
}

void Editor::paste_blocks_slice(std::vector<dialect::Block> slice, const char16_t* undo_name,
                                bool first) {
  if (read_only_) return;
  // join_paste_slice compares this with the depth afterwards to see whether the slice was
  // recorded.
  const std::size_t depth = undo_.undo.size();
  if (first) {
    paste_blocks(std::move(slice), undo_name);
    join_paste_slice(true, depth);
    return;
  }
  // put_slice reads the last block of the slice, so it must not get an empty one.
  if (slice.empty()) return;
  // Whole blocks after the caret's block, without copying the document: a slice costs what it
  // holds, however long the note has grown.
  const dialect::BlockPosition at = dialect::locate_offset(block_starts_, selection_end());
  // The second argument is how many of the blocks after the caret's block the slice takes the
  // place of.
  put_slice(at.block + 1, dialect::separator_after(document_.blocks, at.block), std::move(slice),
            undo_name);
  join_paste_slice(false, depth);
}

// In a note of 20 blocks with 4 to 6 selected, blocks 3 to 7 are copied: index is 3, spanned 4 and
// after 1. At the note's edges the missing neighbour is left out. `from` and `to` count from the
// start of the first copied block.
Editor::TextPasteStart Editor::start_text_paste() const {
  // With a neighbour on each side: typing keeps a paragraph apart from a list item before it
  // by a blank, which the copies must show.
  const std::int32_t spanned = dialect::locate_offset(block_starts_, selection_start()).block;
  const std::int32_t end = dialect::locate_offset(block_starts_, selection_end()).block;
  const std::int32_t first = std::max(spanned - 1, 0);
  const std::int32_t last = std::min(end + 1, edit::count_of(document_.blocks) - 1);
  const std::int32_t base = block_starts_[static_cast<std::size_t>(first)];
  TextPasteStart start;
  start.blocks.assign(document_.blocks.begin() + first, document_.blocks.begin() + last + 1);
  start.index = first;
  start.spanned = spanned;
  start.after = last - end;
  start.from = selection_start() - base;
  start.to = selection_end() - base;
  start.whole_document = selection_start() != selection_end() && selection_start() == 0 &&
                         selection_end() == text_length();
  return start;
}

bool Editor::paste_typed_block(std::vector<dialect::Block> slice, const TextPasteStart& start,
                               const char16_t* undo_name) {
  const auto count = static_cast<std::int32_t>(start.blocks.size());
  // The range is checked before std::equal, which would otherwise read past the last block. If
  // these blocks have changed since they were copied, nothing is replaced and false is returned.
  if (read_only_ || slice.empty() || start.index + count > edit::count_of(document_.blocks) ||
      !std::equal(start.blocks.begin(), start.blocks.end(),
                  document_.blocks.begin() + start.index))
    return false;
  const std::size_t depth = undo_.undo.size();
  // The copied neighbours are replaced too, so the slice has to contain them.
  put_slice(start.index, count, std::move(slice), undo_name);
  join_paste_slice(true, depth);
  return true;
}

// Makes room ahead of many slices and changes no content. It may move the blocks in memory, so
// pointers and iterators to them end here.
void Editor::reserve_blocks(std::size_t more) {
  document_.blocks.reserve(document_.blocks.size() + more);
  block_starts_.reserve(block_starts_.size() + more);
  layout_.reserve(more);
}

void Editor::end_text_paste(const TextPasteStart& start, dialect::BlockPosition caret,
                            std::int32_t typed, const char16_t* undo_name) {
  if (read_only_) return;
  // The caret's block counts from the first copied block and becomes a block of the document here.
  caret.block = std::clamp(start.index + caret.block, 0, edit::count_of(document_.blocks) - 1);
  caret.offset = std::clamp(caret.offset, 0,
                            document_.blocks[static_cast<std::size_t>(caret.block)].text_length());
  const std::int32_t at = edit::flat_offset(block_starts_, caret);
  set_selection(at, at, false);
  // While the paste is still the newest step, its closing selection is set to the final caret, so
  // that a redo ends there.
  if (!undo_.undo.empty() && paste_slice_depth_ == undo_.undo.size())
    undo_.undo.back().after = edit::Selection{at, at};
  const std::size_t depth = undo_.undo.size();
  // Where typing would number them: around the blocks it made, neighbours left out.
  const std::int32_t made = typed - (start.spanned - start.index) - start.after;
  // With 12 blocks typed, spanned 4, index 3 and after 1, ten were made, so blocks 2 to 15 are
  // looked at.
  std::optional<edit::EditRecord> record =
      edit::renumber_lists(document_, start.spanned - 2, start.spanned + made + 1);
  if (!record) return;
  const edit::Selection now = selection_;
  dialect::rebuild_block_starts(block_starts_, document_, std::max(record->first - 1, 0));
  const std::vector<edit::EditRecord> shape{record_shape(*record)};
  edit::record_undo(undo_, std::move(*record), undo_name ? undo_name : kTyping, now, now);
  finish_edit(shape, now.caret, false, true);
  // Folds the renumbering into the paste's step where nothing was recorded in between, so one undo
  // reverts both.
  join_paste_slice(false, depth);
}

// Replaces `count` blocks from `first` with the slice, which must not be empty, as a closed undo
// step, and puts the caret at the slice's end, where the next slice continues.
void Editor::put_slice(std::int32_t first, std::int32_t count, std::vector<dialect::Block> slice,
                       const char16_t* undo_name) {
  composing_ = false;
  const edit::Selection before = selection_;
  // Taken before the slice is moved away.
  const dialect::BlockPosition end{first + static_cast<std::int32_t>(slice.size()) - 1,
                                   slice.back().text_length()};
  // The ranges refer to the text the slice was parsed from, not to this document.
  for (dialect::Block& block : slice) block = dialect::without_source_range(std::move(block));
  edit::EditRecord record =
      edit::replace_blocks(document_, first, count, std::move(slice), end, &block_starts_);
  dialect::rebuild_block_starts(block_starts_, document_, std::max(first - 1, 0));
  const std::int32_t caret =
      record.caret ? edit::flat_offset(block_starts_, *record.caret) : selection_end();
  const std::vector<edit::EditRecord> shape{record_shape(record)};
  edit::record_undo(undo_, std::move(record), undo_name ? undo_name : kTyping, before,
                    edit::Selection{caret, caret});
  undo_.typing_open = false;
  pending_marks_.reset();
  finish_edit(shape, caret, false, true);
}

// If the first slice raises the depth from 4 to 5, 5 is remembered; the next starts at 5 and is
// joined. Had the person typed in between, it would start at 6, stay apart and become the step
// that later slices join.
void Editor::join_paste_slice(bool first, std::size_t depth_before) {
  const std::size_t depth = undo_.undo.size();
  if (depth == depth_before) return;  // the slice changed nothing
  // Anything recorded between two slices (the person typed) ends the joining: the slices
  // after it make a step of their own.
  if (!first && paste_slice_depth_ != 0 && depth_before == paste_slice_depth_ &&
      edit::join_last_steps(undo_))
    return;
  paste_slice_depth_ = depth;
}

}  // namespace wren::editor
