// A paste put in by slices is the paste put in at once, and one undo step.
#include "mainview/big_paste.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <optional>
#include <variant>

#include "anim/animator.hpp"
#include "core/dialect/paste.hpp"
#include "editor/editor.hpp"
#include "foundation/text.hpp"
#include "support/seed.hpp"

namespace wren {
namespace {

struct Note {
  anim::Nanos clock = 0;
  anim::Animator animator{[this] { return clock; }};
  editor::Editor editor{&animator};
  Note(const std::u16string& markdown, std::int32_t anchor, std::int32_t caret) {
    editor.set_view_size(800, 600);
    editor.set_markdown(markdown, false);
    editor.select(anchor, caret);
  }
};

// Lines of every kind a note or a paste holds: lists, quotes, headings, tasks, code, tables,
// blank lines, and text beyond the first plane, whose pairs a slice must not split.
std::u16string draw_markdown(std::mt19937& rng, int lines) {
  static const char16_t* const kinds[] = {
      u"plain words", u"# heading", u"- item", u"1. first", u"> quoted", u"[ ] task",
      u"```\ncode line\n```", u"| a | b |\n|---|---|\n| 1 | 2 |", u"", u"**bold** and *it*",
      u"emoji \U0001F600\U0001F601 pair", u"    indented"};
  std::u16string out;
  for (int i = 0; i < lines; ++i)
    out += std::u16string(kinds[rng() % std::size(kinds)]) + u"\n";
  return out;
}

// Plain text with markers, white space and characters beyond the first plane.
std::u16string draw_text(std::mt19937& rng, int units) {
  static const char16_t* const pieces[] = {u"a", u"word ", u"\n", u"\n\n", u"\t", u"\U0001F600",
                                           u"é", u"- ", u"# ", u"\r\n", u"\0"};
  std::u16string out;
  while (static_cast<int>(out.size()) < units) out += pieces[rng() % std::size(pieces)];
  return out;
}

TEST(BigPaste, SlicesPutInOneByOneMakeThePasteAtOnceAndUndoAsOneStep) {
  const unsigned seed = testing::test_seed(122);
  std::mt19937 rng(seed);
  for (int round = 0; round < 300; ++round) {
    const std::u16string note = draw_markdown(rng, 1 + static_cast<int>(rng() % 6));
    const bool as_text = rng() % 2 == 0;
    const std::u16string pasted =
        as_text ? draw_text(rng, 1 + static_cast<int>(rng() % 120))
                : draw_markdown(rng, 1 + static_cast<int>(rng() % 12));
    const std::size_t units = 2 + rng() % 40;
    Note probe(note, 0, 0);
    const auto length = static_cast<std::uint32_t>(probe.editor.text_length());
    const auto anchor = static_cast<std::int32_t>(rng() % (length + 1));
    const auto caret = static_cast<std::int32_t>(rng() % (length + 1));
    SCOPED_TRACE(::testing::Message()
                 << "WREN_TEST_SEED=" << seed << " replays it; round " << round << ", note:\n"
                 << to_utf8(note) << "selection " << anchor << ".." << caret << ", slices of "
                 << units << (as_text ? ", text:\n" : ", Markdown:\n") << to_utf8(pasted));

    Note whole(note, anchor, caret);
    Note sliced(note, anchor, caret);
    const std::u16string before = whole.editor.markdown();
    if (as_text) {
      whole.editor.paste_text(pasted, u"Paste");
      // The selection's blocks typed into as copies, then put in as slices of blocks.
      const auto start = sliced.editor.start_text_paste();
      TypedBlock typed =
          type_into_blocks(start.blocks, start.from, start.to, start.whole_document, pasted);
      const auto typed_count = static_cast<std::int32_t>(typed.blocks.size());
      const auto slices = block_slices(std::move(typed.blocks), units);
      ASSERT_TRUE(sliced.editor.paste_typed_block(slices[0], start, u"Paste"));
      for (std::size_t i = 1; i < slices.size(); ++i)
        sliced.editor.paste_blocks_slice(slices[i], u"Paste", false);
      sliced.editor.end_text_paste(start, typed.caret, typed_count, u"Paste");
    } else {
      whole.editor.paste_blocks(core::dialect::parse_pasted(pasted), u"Paste");
      const auto slices = block_slices(core::dialect::parse_pasted(pasted), units);
      for (std::size_t i = 0; i < slices.size(); ++i)
        sliced.editor.paste_blocks_slice(slices[i], u"Paste", i == 0);
    }
    ASSERT_EQ(to_utf8(sliced.editor.markdown()), to_utf8(whole.editor.markdown()));
    ASSERT_EQ(sliced.editor.selection().caret, whole.editor.selection().caret);
    ASSERT_EQ(sliced.editor.undo_stack().undo.size(), whole.editor.undo_stack().undo.size());
    if (sliced.editor.undo_stack().undo.empty()) continue;
    sliced.editor.undo();
    ASSERT_EQ(to_utf8(sliced.editor.markdown()), to_utf8(before));
    sliced.editor.redo();
    ASSERT_EQ(to_utf8(sliced.editor.markdown()), to_utf8(whole.editor.markdown()));
  }
}

// A step the person makes between two slices stays a step of its own: the slices after it do
// not fold it into the paste.
TEST(BigPaste, AnEditBetweenSlicesIsNotFoldedIntoThePaste) {
  Note note(u"start\n", 5, 5);
  auto blocks = core::dialect::parse_pasted(u"one\n\ntwo\n\nthree");
  note.editor.paste_blocks_slice({blocks[0], blocks[1]}, u"Paste", true);
  note.editor.paste_blocks_slice({blocks[2]}, u"Paste", false);
  ASSERT_EQ(note.editor.undo_stack().undo.size(), 1u);
  const std::int32_t caret = note.editor.selection().caret;
  note.editor.select(0, 0);
  note.editor.replace_range(0, 0, u"X", u"Typing");
  note.editor.select(caret + 1, caret + 1);
  note.editor.paste_blocks_slice({blocks[3], blocks[4]}, u"Paste", false);
  EXPECT_EQ(note.editor.markdown(), u"Xstart\none\n\ntwo\n\nthree\n");
  ASSERT_EQ(note.editor.undo_stack().undo.size(), 3u);
  note.editor.undo();
  EXPECT_EQ(note.editor.markdown(), u"Xstart\none\n\ntwo\n");
}

}  // namespace
}  // namespace wren
