#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/dialect/serialize.hpp"
#include "editor_fixture.hpp"
#include "foundation/text.hpp"
#include "support/seed.hpp"

namespace wren::editor {
namespace {

using namespace std::string_literals;
using core::edit::Selection;
using testing::Calls;

struct Typing : testing::EditorFixture {
  Typing() {
    editor.set_view_size(800, 600);
    calls.clear();
  }

  // Each code point typed as one character event; "\n" is the Enter key.
  void type(std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == u'\n') {
        editor.key_down(Key::enter, {});
        continue;
      }
      std::size_t n = (text[i] >= 0xD800 && text[i] < 0xDC00 && i + 1 < text.size()) ? 2 : 1;
      editor.insert_text(std::u16string(text.substr(i, n)));
      i += n - 1;
    }
  }

  std::vector<std::u16string> undo_names() const {
    std::vector<std::u16string> names;
    for (const auto& group : editor.undo_stack().undo) names.push_back(group.name);
    return names;
  }
};

TEST_F(Typing, SequencesGiveTheirTextStepsAndUndoResults) {
  struct Case {
    const char* what;
    std::u16string markdown;  // loaded before typing; the caret goes to the end
    bool quotes, dashes;
    std::u16string typed;
    std::u16string text;                    // plain text after typing
    std::vector<std::u16string> steps;      // undo names, oldest first
    std::vector<std::u16string> undone;     // plain text after each undo
  } cases[] = {
      {"quote at a block start", u"", true, false, u"\"", u"\u201C", {u"Typing"}, {u""}},
      {"quote after a letter", u"", true, false, u"a\"", u"a\u201D", {u"Typing"}, {u""}},
      {"quote after an opening bracket", u"", true, false, u"(\'", u"(\u2018",
       {u"Typing"}, {u""}},
      {"apostrophe after a letter", u"", true, false, u"it's", u"it\u2019s", {u"Typing"}, {u""}},
      {"quote in code", u"```\nx\n```", true, false, u"\"", u"x\"", {u"Typing"}, {u"x"}},
      {"quotes off", u"", false, false, u"\"", u"\"", {u"Typing"}, {u""}},
      {"two hyphens with smart dashes", u"", false, true, u"a--", u"a\u2014", {u"Typing"},
       {u""}},
      {"two hyphens without", u"", false, false, u"a--", u"a--", {u"Typing"}, {u""}},
      {"three letters", u"", false, false, u"abc", u"abc", {u"Typing"}, {u""}},
      {"a line feed between letters", u"", false, false, u"a\nb", u"a\nb",
       {u"Typing", u"Typing", u"Typing"}, {u"a\n", u"a", u""}},
      // A block shortcut fires with the first character after its marker; the first undo
      // takes the shortcut back and leaves the typed text.
      {"heading shortcut", u"", false, false, u"# a", u"a", {u"Typing", u"Markdown"},
       {u"# a", u""}},
      {"bullet shortcut", u"", false, false, u"- x", u"x", {u"Typing", u"Markdown"},
       {u"- x", u""}},
      {"typing after a shortcut", u"", false, false, u"- xy", u"xy",
       {u"Typing", u"Markdown", u"Typing"}, {u"x", u"- x", u""}},
      {"bold pair", u"", false, false, u"**b**", u"b", {u"Typing", u"Markdown"},
       {u"**b**", u""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Editor e(&animator);
    e.set_view_size(800, 600);
    e.set_markdown(c.markdown, false);
    e.set_smart_quotes(c.quotes);
    e.set_smart_dashes(c.dashes);
    e.set_selection(e.text_length(), e.text_length(), true);
    for (std::size_t i = 0; i < c.typed.size(); ++i) {
      if (c.typed[i] == u'\n')
        e.key_down(Key::enter, {});
      else
        e.insert_text(std::u16string(1, c.typed[i]));
    }
    EXPECT_EQ(core::narrow(e.plain_text()), core::narrow(c.text));
    std::vector<std::string> names;
    for (const auto& group : e.undo_stack().undo) names.push_back(core::narrow(group.name));
    std::vector<std::string> want;
    for (const auto& n : c.steps) want.push_back(core::narrow(n));
    EXPECT_EQ(names, want);
    for (const std::u16string& after : c.undone) {
      e.undo();
      EXPECT_EQ(core::narrow(e.plain_text()), core::narrow(after));
    }
    // Whatever typing made survives save and reload.
    const std::u16string saved = e.markdown();
    Editor reloaded(&animator);
    reloaded.set_markdown(saved, false);
    EXPECT_EQ(reloaded.markdown(), saved);
  }
}

TEST_F(Typing, AnEditEndsInTheTailOrderThenTheLiveRules) {
  editor.on_live_rules = [this](const std::vector<std::int32_t>& r) {
    calls.push_back("live " + std::to_string(r.size()));
  };
  type(u"#");
  EXPECT_EQ(calls, (Calls{"change 1", "change 0", "edit", "redraw"}));
  type(u" ");
  calls.clear();
  type(u"a");
  EXPECT_EQ(calls, (Calls{"change 1", "change 0", "edit", "redraw", "live 1"}));
  EXPECT_EQ(editor.blocks().front().kind, core::dialect::BlockKind::heading);
}

TEST_F(Typing, EmptyTextAtAnEmptyRangeDoesNothing) {
  load(u"abc");
  const auto version = editor.version();
  editor.edit_text(1, 1, u"", true, true, nullptr, true);
  editor.insert_text(u"");
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(editor.version(), version);
}

TEST_F(Typing, PendingMarksGoOnlyToTypedText) {
  load(u"ab");
  editor.set_selection(1, 1, false);
  editor.set_pending_marks(std::set<std::int32_t>{0});
  editor.replace_range(1, 1, u"X", nullptr);  // not typing: no marks
  EXPECT_EQ(editor.markdown(), u"aXb");
  EXPECT_FALSE(editor.pending_marks()) << "any edit drops the pending marks";
  editor.set_selection(2, 2, false);
  editor.set_pending_marks(std::set<std::int32_t>{0});
  editor.insert_text(u"Y");
  EXPECT_EQ(editor.markdown(), u"aX**Y**b");
}

TEST_F(Typing, CompositionOverASurrogatePair) {
  load(u"ab");
  editor.set_selection(1, 1, true);
  const std::u16string face = u"\U0001F600";
  editor.update_composition(face, 2, 0, -1, -1);
  EXPECT_EQ(editor.plain_text(), u"a" + face + u"b");
  ASSERT_TRUE(editor.composing());
  EXPECT_EQ(editor.composition(), (OffsetRange{1, 3}));
  EXPECT_EQ(editor.selection(), (Selection{3, 3}));

  editor.update_composition(face + u"x", 3, 0, -1, -1);  // replaces the composition
  EXPECT_EQ(editor.plain_text(), u"a" + face + u"xb");
  EXPECT_EQ(editor.composition(), (OffsetRange{1, 4}));

  editor.commit_text(face, -1, -1);
  EXPECT_FALSE(editor.composing());
  EXPECT_EQ(editor.plain_text(), u"a" + face + u"b");
  EXPECT_EQ(editor.selection(), (Selection{3, 3}));
  calls.clear();
  editor.end_composition();
  EXPECT_TRUE(calls.empty()) << "nothing to end";

  editor.undo();
  EXPECT_EQ(editor.plain_text(), u"ab") << "composition and commit are one typing step";
}

TEST_F(Typing, CompositionSelectionIsClampedToItsText) {
  load(u"abc");
  editor.update_composition(u"xy", 5, 3, 1, 1);
  EXPECT_EQ(editor.selection(), (Selection{3, 3}));
  editor.update_composition(u"xy", -4, 1, -1, -1);
  EXPECT_EQ(editor.selection(), (Selection{1, 2}));
}

TEST_F(Typing, CompositionEndsWhenItsTextGoes) {
  load(u"abcd");
  editor.update_composition(u"xy", 2, 0, 2, 2);
  ASSERT_TRUE(editor.composing());
  editor.update_composition(u"", 0, 0, -1, -1);  // empty text over the composition
  EXPECT_FALSE(editor.composing());
  EXPECT_EQ(editor.plain_text(), u"abcd");

  editor.update_composition(u"xy", 2, 0, 2, 2);
  editor.edit_text(1, 5, u"", false, true, nullptr, false);  // an edit over all of it
  EXPECT_FALSE(editor.composing());
  EXPECT_EQ(editor.plain_text(), u"ad");

  editor.update_composition(u"xy", 2, 0, 1, 1);
  editor.edit_text(0, 0, u"Z", false, true, nullptr, false);  // an edit before it
  ASSERT_TRUE(editor.composing());
  EXPECT_EQ(editor.composition(), (OffsetRange{2, 4}));
}

TEST_F(Typing, ReadOnlyIgnoresEveryInput) {
  load(u"abc", true);
  editor.insert_text(u"x");
  editor.commit_text(u"x", 0, 0);
  editor.update_composition(u"x", 0, 0, 0, 0);
  editor.replace_range(0, 3, u"x", u"Spelling");
  editor.paste_text(u"x", u"Paste");
  editor.paste_markdown(u"x", u"Paste");
  editor.set_selection(0, 3, false);
  calls.clear();
  editor.delete_selection(u"Cut");
  EXPECT_EQ(editor.markdown(), u"abc");
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(editor.composing());
}

TEST_F(Typing, PasteTextNormalisesLineEnds) {
  load(u"");
  editor.paste_text(u"one\r\ntwo\rthree\nfo\0ur"s, u"Paste");
  EXPECT_EQ(editor.plain_text(), u"one\ntwo\nthree\nfour");
  ASSERT_EQ(editor.undo_stack().undo.size(), 1u);
  EXPECT_EQ(editor.undo_stack().undo.back().name, u"Paste");
  calls.clear();
  const auto version = editor.version();
  editor.paste_text(std::u16string(3, u'\0'), u"Paste");
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(editor.version(), version);
}

TEST_F(Typing, PasteMarkdownReplacesTheSelection) {
  load(u"hello world");
  editor.set_selection(6, 11, true);
  editor.paste_markdown(u"**bold** end", u"Paste");
  EXPECT_EQ(editor.markdown(), u"hello **bold** end");
  EXPECT_EQ(editor.selection(), (Selection{14, 14}));
  editor.undo();
  EXPECT_EQ(editor.markdown(), u"hello world");
  EXPECT_EQ(editor.selection(), (Selection{6, 11}));
}

TEST_F(Typing, InsertTagCompletesOnlyInTextBlocks) {
  load(u"# #ta");
  editor.set_selection(editor.text_length(), editor.text_length(), true);
  editor.insert_tag(u"tag");
  EXPECT_EQ(editor.markdown(), u"# #ta") << "headings take no tags";

  load(u"see #ta");
  editor.set_selection(7, 7, true);
  ASSERT_TRUE(editor.tag_at_caret());
  editor.insert_tag(u"tagged");
  EXPECT_EQ(editor.plain_text(), u"see #tagged");
  EXPECT_EQ(editor.undo_stack().undo.back().name, u"Typing");
}

TEST_F(Typing, DeleteSelectionNamesItsStep) {
  load(u"hello world");
  editor.delete_selection(u"Cut");
  EXPECT_TRUE(editor.undo_stack().undo.empty()) << "an empty selection deletes nothing";
  editor.set_selection(5, 11, true);
  editor.delete_selection(u"Cut");
  EXPECT_EQ(editor.plain_text(), u"hello");
  EXPECT_EQ(editor.undo_stack().undo.back().name, u"Cut");
}

TEST_F(Typing, TypingOverEverythingKeepsOneBlock) {
  load(u"# one\n\n- two\n\nthree");
  editor.select_all();
  type(u"x");
  EXPECT_EQ(editor.plain_text(), u"x");
  EXPECT_EQ(editor.blocks().size(), 1u);
  editor.set_selection(0, 1, true);
  editor.key_down(Key::backspace, {});
  EXPECT_EQ(editor.blocks().size(), 1u);
  EXPECT_EQ(editor.text_length(), 0);
}

}  // namespace
}  // namespace wren::editor

namespace wren::editor {
namespace {

// Random keys, typing, pastes and input-method text over a mixed note: the result always
// survives save and reload, and undoing every step gives back the note as loaded.
core::dialect::BlockStarts rebuilt_starts(const Editor& e) {
  core::dialect::BlockStarts starts;
  core::dialect::rebuild_block_starts(starts, e.document(), 0);
  return starts;
}

// Edits in the middle of a 10 MB note update the start table in place: after each one it is
// what a rebuild from scratch gives, and undoing them all gives the note back.
TEST_F(Typing, EditsInALongNoteKeepTheStartTableAndUndoToTheNote) {
  std::u16string note;
  const std::u16string line = u"a paragraph of plain words that goes on for about one hundred "
                              u"characters, then ends here.";
  for (int i = 0; i < 100'000; ++i) note += line + u"\n";
  load(note);
  const std::u16string loaded = editor.markdown();
  const std::int32_t middle = editor.block_starts()[50'000] + 10;
  editor.set_selection(middle, middle, true);
  auto check = [&](const char* step) {
    SCOPED_TRACE(step);
    ASSERT_EQ(editor.block_starts(), rebuilt_starts(editor));
  };
  type(u"typed");
  check("typing");
  type(u"\nnew block **bold** ");
  check("Enter and a Markdown shortcut");
  editor.key_down(Key::backspace, {});
  editor.key_down(Key::backspace, {});
  check("backspace");
  editor.set_selection(middle - 20, middle + 200, true);
  type(u"x");
  check("typing over a range across blocks");
  editor.paste_text(u"one\ntwo\nthree", u"Paste");
  check("a paste of lines");
  editor.set_selection(0, 0, true);
  type(u"start ");
  check("typing in the first block");
  while (!editor.undo_stack().undo.empty()) editor.undo();
  check("undo");
  EXPECT_EQ(editor.markdown(), loaded);
}

// A first paragraph that grows taller than the view: the view follows the caret after every
// keystroke, whether the paragraph is the note's only block or has blocks after it; back at the
// start, the top margin shows again.
TEST_F(Typing, TheCaretStaysInViewWhileTheFirstParagraphOutgrowsTheView) {
  for (const auto& note : {u""s, u"\nsecond\n\nthird"s}) {
    SCOPED_TRACE(core::narrow(note));
    load(note);
    editor.set_view_size(400, 300);
    editor.set_selection(0, 0, true);
    const std::u16string words = u"many words typed without a return ";
    for (int i = 0; i < 2000; ++i) {
      type(words.substr(i % words.size(), 1));
      if ((i + 1) % 100 != 0) continue;
      const Rect caret = editor.caret_rect(editor.selection().caret);
      ASSERT_GE(caret.y, 0) << "after " << i + 1 << " characters";
      ASSERT_LE(caret.y + caret.height, 300) << "after " << i + 1 << " characters";
    }
    ASSERT_GT(editor.scroll_y(), 0);
    editor.select(3, 3);
    EXPECT_EQ(editor.scroll_y(), 0) << "a caret on the first line shows the top margin";
  }
}

TEST_F(Typing, RandomSessionsReloadAndUndoToTheStart) {
  const std::u16string start =
      u"# Title\n\nSome *text* with a [link](https://example.com) and #tag\n\n- one\n- two\n\n"
      u"[ ] box\n\n> quote\n\n```\ncode\n```\n\n---\n\n1. first\n2. second\n\nend \U0001F600";
  const std::u16string pieces[] = {u"a",  u" ",  u"#",    u"-",  u"*",   u"`",   u"\"",
                                   u"1.", u"[",  u"]",   u"(",  u">",   u"\t",  u"\u00E9",
                                   u"\U0001F600", u"x y", u"**", u"- ", u"# ", u"[ ] "};
  std::mt19937 rng(26);
  for (int session = 0; session < 6; ++session) {
    Editor e(&animator);
    e.set_view_size(600, 300);
    e.set_markdown(start, false);
    e.set_smart_quotes(session % 2 == 1);
    e.set_smart_dashes(session % 3 == 1);
    const std::u16string loaded = e.markdown();
    for (int step = 0; step < 120; ++step) {
      const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
      const std::int32_t length = e.text_length();
      switch (pick(10)) {
        case 0:
        case 1:
        case 2: e.insert_text(pieces[pick(std::size(pieces))]); break;
        case 3: e.key_down(static_cast<Key>(pick(12)), {pick(2) == 1, pick(3) == 1, false}); break;
        case 4: e.set_selection(pick(length + 1), pick(length + 1), true); break;
        case 5: e.paste_text(u"pasted\r\nlines\0"s, u"Paste"); break;
        case 6: e.paste_markdown(u"## head\n\n- item\n\ntext", u"Paste"); break;
        case 7:
          e.update_composition(pieces[pick(std::size(pieces))], pick(3), pick(2), -1, -1);
          if (pick(2)) e.commit_text(u"\u3042", -1, -1);
          break;
        case 8: e.undo(); break;
        default: e.redo(); break;
      }
      ASSERT_EQ(e.block_starts().back() - 1, static_cast<std::int32_t>(e.plain_text().size()));
      ASSERT_EQ(e.block_starts(), rebuilt_starts(e));
      ASSERT_LE(e.selection_end(), e.text_length());
    }
    const std::u16string saved = e.markdown();
    Editor reloaded(&animator);
    reloaded.set_markdown(saved, false);
    EXPECT_EQ(reloaded.markdown(), saved) << "session " << session;
    e.end_composition();
    while (!e.undo_stack().undo.empty()) e.undo();
    EXPECT_EQ(e.markdown(), loaded) << "session " << session;
  }
}

// ---- What is typed reads back as shown ------------------------------------------------------

// A block as the person sees it: its kind, how deep it sits (a list item's indent, a quote's
// ">" run, a heading's level) and its text.
struct Shown {
  core::dialect::BlockKind kind;
  std::size_t depth;
  std::u16string text;
  bool operator==(const Shown&) const = default;
};

std::vector<Shown> shown(const std::vector<core::dialect::Block>& blocks) {
  using K = core::dialect::BlockKind;
  std::vector<Shown> out;
  for (const auto& b : blocks) {
    std::size_t depth = 0;
    if (b.kind == K::list_item) depth = b.indent.size();
    if (b.kind == K::quote) depth = b.marker.size();
    if (b.kind == K::heading) depth = static_cast<std::size_t>(b.level);
    std::u16string text = b.text();
    // A heading's closing blanks draw nothing; its line read back keeps them beside its text.
    if (b.kind == K::heading)
      while (!text.empty() && core::is_space(text.back())) text.pop_back();
    out.push_back({b.kind, depth, std::move(text)});
  }
  return out;
}

std::string describe(const std::vector<Shown>& blocks) {
  std::string out;
  for (const Shown& b : blocks)
    out += "  kind " + std::to_string(static_cast<int>(b.kind)) + " depth " +
           std::to_string(b.depth) + " [" + core::narrow(b.text) + "]\n";
  return out;
}

// Keys a person presses, written down as they go so that a failure shows the whole sequence.
struct Typist {
  Editor& editor;
  std::string log;

  // One character event per unit, as the keyboard gives them, so that shortcuts fire.
  void type(std::u16string_view text) {
    for (char16_t c : text) editor.insert_text(std::u16string(1, c));
    log += "'" + core::narrow(text) + "' ";
  }
  void press(Key key, Modifiers mods, const char* name) {
    editor.key_down(key, mods);
    log += std::string(name) + " ";
  }
  void enter() { press(Key::enter, {}, "Return"); }
};

// The checklist ended three ways, then a line typed under it: the editor shows the blank line
// that the note holds, and the line reads back as a paragraph, not as the last item's next line.
TEST_F(Typing, ALineTypedUnderAnEndedListStaysAParagraph) {
  const struct {
    const char* route;
    std::vector<Key> keys;
    std::vector<Modifiers> mods;
  } routes[] = {
      {"Return twice", {Key::enter, Key::enter}, {{}, {}}},
      {"Return, Backspace", {Key::enter, Key::backspace}, {{}, {}}},
      {"Return, Shift+Tab, Return", {Key::enter, Key::tab, Key::enter}, {{}, {true, false, false}, {}}},
  };
  for (const auto& r : routes) {
    SCOPED_TRACE(r.route);
    Editor e(&animator);
    e.set_view_size(800, 600);
    e.set_markdown(u"", false);
    Typist t{e, {}};
    t.type(u"[ ] milk");
    t.enter();
    t.type(u"eggs");
    for (std::size_t k = 0; k < r.keys.size(); ++k) t.press(r.keys[k], r.mods[k], "key");
    t.type(u"bread");
    const std::u16string saved = e.markdown();
    EXPECT_EQ(saved, u"[ ] milk\n[ ] eggs\n\nbread");
    EXPECT_EQ(shown(e.document().blocks), shown(core::dialect::parse(saved)));
    EXPECT_EQ(e.document().blocks.back().kind, core::dialect::BlockKind::paragraph);
  }
}

TEST_F(Typing, TypedBlocksReadBackFromTheSavedNoteAsTheEditorShowsThem) {
  // Words, and lines that mean something under the line above: an underline, a table row.
  const std::u16string words[] = {u"milk", u"eggs", u"a b", u"x", u"--", u"==", u"a|b", u"-|---x",
                                  u"3.5", u"#tag", u"[ ]"};
  const unsigned seed = wren::testing::test_seed(118);
  std::mt19937 rng(seed);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const auto word = [&] { return words[pick(static_cast<int>(std::size(words)))]; };
  for (int note = 0; note < 300; ++note) {
    Editor e(&animator);
    e.set_view_size(800, 600);
    e.set_markdown(u"", false);
    Typist t{e, {}};
    for (int block = 0, blocks = 1 + pick(7); block < blocks; ++block) {
      // The caret is at the end of the note, on an empty line.
      switch (pick(6)) {
        case 0:  // a paragraph, ended by Return
          t.type(word());
          if (pick(2)) t.type(u" " + word());
          t.enter();
          break;
        case 1:  // a heading
          t.type(std::u16string(static_cast<std::size_t>(1 + pick(3)), u'#') + u" " + word());
          t.enter();
          break;
        case 2:
        case 3: {  // a list at a depth, ended one of three ways
          static const std::u16string markers[] = {u"* ", u"- ", u"1. ", u"[ ] ", u"[x] "};
          const std::u16string indent(static_cast<std::size_t>(2 * pick(3)), u' ');
          t.type(indent + markers[pick(5)] + word());
          for (int more = pick(3); more > 0; --more) {
            t.enter();
            t.type(word());
          }
          t.enter();
          switch (pick(3)) {
            case 0: t.enter(); break;
            case 1: t.press(Key::backspace, {}, "Backspace"); break;
            default:
              t.press(Key::tab, {true, false, false}, "Shift+Tab");
              t.enter();
              break;
          }
          break;
        }
        case 4:  // a quote, ended by Return twice (Backspace takes the caret back up into it)
          t.type(std::u16string(static_cast<std::size_t>(1 + pick(2)), u'>') + u" " + word());
          t.enter();
          t.enter();
          break;
        default: {  // a code block, ended by Return on a blank line
          t.type(u"```");
          t.type(word());
          for (int more = pick(2); more > 0; --more) {
            t.enter();
            t.type(word());
          }
          t.enter();
          t.enter();
          break;
        }
      }
    }
    if (pick(2)) t.type(word());

    const std::u16string saved = e.markdown();
    const std::vector<Shown> editor_blocks = shown(e.document().blocks);
    const std::vector<Shown> reread = shown(core::dialect::parse(saved));
    ASSERT_EQ(editor_blocks, reread)
        << "WREN_TEST_SEED=" << seed << " replays it; note " << note << ", keys: " << t.log
        << "\nsaved:\n" << core::narrow(saved) << "\neditor:\n" << describe(editor_blocks)
        << "read back:\n" << describe(reread);
  }
}

}  // namespace
// Words typed one after another keep their spaces in every kind of block: a blank typed at
// the end of a line is where the next word goes, whatever the line would read back as meanwhile.
TEST_F(Typing, WordsTypedInAnyBlockKeepTheSpacesBetweenThem) {
  for (const std::u16string prefix : {u"", u"# ", u"### ", u"- ", u"1. ", u"[ ] ", u"> "}) {
    SCOPED_TRACE(core::narrow(prefix));
    editor.set_markdown(u"", false);
    type(prefix + u"Hello world  again ");
    ASSERT_EQ(editor.document().blocks.size(), 1u) << core::narrow(editor.markdown());
    EXPECT_EQ(editor.document().blocks[0].text(), u"Hello world  again ") << core::narrow(editor.markdown());
    EXPECT_TRUE(editor.markdown().ends_with(u"Hello world  again ")) << core::narrow(editor.markdown());
  }
}

}  // namespace wren::editor
