// A note prepared off the window's thread and taken over by an editor is the note set_blocks
// gives it: its items stand at the same places, the caret's moves land on the same offsets at
// the same points, and what is typed and saved is the same, however wrong the guess at the
// editor's theme and width was.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "../support/seed.hpp"
#include "core/dialect/parse.hpp"
#include "core/dialect/serialize.hpp"
#include "editor_fixture.hpp"

namespace wren::editor {
namespace {

using testing::kMs;

std::u16string words(std::mt19937& random, int count) {
  static const char16_t* const kWords[] = {u"note", u"*slanted*", u"**heavy**", u"`code`",
                                           u"[link](https://e.example)", u"#tag", u"é", u"日本",
                                           u"a", u"longerword", u"—"};
  std::u16string text;
  for (int i = 0; i < count; ++i) {
    if (i) text += u' ';
    text += kWords[std::uniform_int_distribution<int>(0, 10)(random)];
  }
  return text;
}

// A note of `blocks` blocks of every kind, some of them empty runs and, when `huge` is set, one
// paragraph long enough to be cut into pieces.
std::u16string random_note(std::mt19937& random, int blocks, bool huge) {
  std::u16string note;
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  for (int b = 0; b < blocks; ++b) {
    const std::u16string line = words(random, 1 + pick(25));
    switch (pick(14)) {
      case 0: note += u"# " + line; break;
      case 1: note += u"### " + line; break;
      case 2: note += line + u"\n==="; break;
      case 3: note += u"- " + line + u"\n- " + words(random, 1 + pick(5)); break;
      case 4: note += u"1. " + line + u"\n2. " + line; break;
      case 5: note += pick(2) ? u"- [ ] " + line : u"- [x] " + line; break;
      case 6: note += u"> " + line; break;
      case 7: note += u"```\n" + line + u"\n\n  " + words(random, 3) + u"\n```"; break;
      case 8: note += u"---"; break;
      case 9: note += u"| a | b |\n|---|---|\n| 1 | " + words(random, 2) + u" |"; break;
      case 10:
        if (huge && pick(4) == 0) {
          huge = false;
          note += words(random, 4800 + pick(1500));
          break;
        }
        [[fallthrough]];
      default: note += line;
    }
    note += pick(6) == 0 ? std::u16string(2 + pick(4), u'\n') : std::u16string(u"\n\n");
  }
  return note;
}

struct Loaded {
  anim::Nanos clock = 1000 * kMs;
  anim::Animator animator{[this] { return clock; }};
  Editor editor{&animator};
};

void expect_same_layout(const Editor& eager, const Editor& prepared) {
  const LayoutEngine& a = eager.layout();
  const LayoutEngine& b = prepared.layout();
  ASSERT_EQ(a.count(), b.count());
  for (std::int32_t i = 0; i < a.count(); ++i) {
    const LayoutItem& x = a.items()[static_cast<std::size_t>(i)];
    const LayoutItem& y = b.items()[static_cast<std::size_t>(i)];
    ASSERT_EQ(x.block, y.block) << "item " << i;
    ASSERT_EQ(x.start, y.start) << "item " << i;
    ASSERT_EQ(x.length, y.length) << "item " << i;
    ASSERT_EQ(x.text, y.text) << "item " << i;
    ASSERT_EQ(a.item_top(i), b.item_top(i)) << "item " << i;
    ASSERT_EQ(a.height_of(i), b.height_of(i)) << "item " << i;
  }
  ASSERT_EQ(a.content_height(), b.content_height());
}

struct Where {
  std::int32_t anchor, caret;
  double x, y, scroll_y;
  bool operator==(const Where&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Where& w) {
  return out << "selection " << w.anchor << ".." << w.caret << " caret at " << w.x << "," << w.y
             << " scrolled to " << w.scroll_y;
}

Where where(Editor& editor) {
  const Rect r = editor.caret_rect(editor.selection().caret);
  return {editor.selection().anchor, editor.selection().caret, r.x, r.y, editor.scroll_y()};
}

TEST(PreparedNote, TakenOverAsSetBlocksLaysItOut) {
  const unsigned seed = wren::testing::test_seed(13114);
  std::mt19937 random(seed);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  for (int round = 0; round < 24; ++round) {
    // Tiny notes, notes laid out whole, and notes past the whole-layout limit.
    const int sizes[] = {1 + pick(4), 20 + pick(200), 2100 + pick(1500)};
    const int blocks = sizes[round % 3];
    // Paragraphs cut into pieces, in notes small enough to stay quick.
    const bool huge = blocks < 300 && pick(2) == 0;
    const std::u16string markdown = random_note(random, blocks, huge);
    const double width = 300 + pick(1200), height = 200 + pick(900);
    Theme theme = Theme::colours(pick(2) == 0);
    theme.paragraph_spacing = pick(3) * 6;
    // The guess made before the note's window and colour were known: right, or wrong in
    // colour, spacing, line height or width.
    Theme guess = theme;
    guess.accent ^= 0x00FFFFFF;
    const int wrong = pick(4);
    if (wrong == 1) guess.paragraph_spacing += 4;
    if (wrong == 2) guess.line_spacing = 1.5;
    const double guessed_width = wrong == 3 ? width / 2 : pick(5) == 0 ? 0 : width;
    SCOPED_TRACE(::testing::Message()
                 << "WREN_TEST_SEED=" << seed << " round " << round << ": " << blocks
                 << " blocks" << (huge ? " with huge paragraphs" : "") << ", view " << width
                 << "x" << height << ", guess " << wrong << " width " << guessed_width);

    const std::vector<core::dialect::Block> parsed = core::dialect::parse(markdown);
    Loaded eager, prepared;
    eager.editor.set_theme(theme);
    eager.editor.set_blocks(parsed, false);
    eager.editor.set_view_size(width, height);
    prepared.editor.set_theme(theme);
    prepared.editor.set_prepared(Editor::prepare(parsed, guess, guessed_width), false);
    prepared.editor.set_view_size(width, height);

    ASSERT_NO_FATAL_FAILURE(expect_same_layout(eager.editor, prepared.editor));
    const std::u16string saved = eager.editor.markdown();
    ASSERT_EQ(prepared.editor.markdown(), saved);

    // The same moves on both: pages down, a found stretch shown, the note's end, typing there.
    const std::int32_t length = eager.editor.text_length();
    const std::int32_t found = pick(length + 1);
    const std::int32_t found_end = std::min(length, found + 1 + pick(40));
    auto moves = [&](Editor& editor, int step) {
      switch (step) {
        case 0:
        case 1: editor.key_down(Key::page_down, {}); break;
        case 2:
          editor.select(found, found_end);
          editor.scroll_range_into_view(found, found_end);
          break;
        case 3: editor.key_down(Key::page_up, {}); break;
        case 4: editor.key_down(Key::end, {.control = true}); break;
        case 5: editor.insert_text(u"typed"); break;
      }
    };
    for (int step = 0; step < 6; ++step) {
      moves(eager.editor, step);
      moves(prepared.editor, step);
      ASSERT_EQ(where(prepared.editor), where(eager.editor)) << "after move " << step;
    }
    ASSERT_NO_FATAL_FAILURE(expect_same_layout(eager.editor, prepared.editor));
    ASSERT_EQ(prepared.editor.markdown(), eager.editor.markdown());
  }
}

}  // namespace
}  // namespace wren::editor
