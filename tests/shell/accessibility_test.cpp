// The accessibility model over a real view on a private store: the lists' rows, the shown
// note's text by unit, its attachments, and the answers without a view, editor or origin.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "app/core_hooks.hpp"
#include "core/dialect/serialize.hpp"
#include "core/store/note_store.hpp"
#include "foundation/localisation.hpp"
#include "foundation/text.hpp"
#include "mainview/main_view.hpp"
#include "mainview/mainview_test_support.hpp"
#include "shell/accessibility_atk.hpp"
#include "shell/accessibility_model.hpp"
#include "support/seed.hpp"

namespace wren {
namespace {

using core::dialect::Block;
using core::dialect::EmbedKind;
using testing::loop_until;
using uia::Span;

// The window id the hook answers with a view. An id beside it, such as kWindow + 1 in the test of
// a missing view, gets a null view and so the model's fallbacks.
constexpr std::int32_t kWindow = 7;

// The path is the same in the tests built on this: save() puts notes in the store, load() builds
// the view over them, and the calls in uia reach that view by its window id through hooks_. The
// view is made in load() and not in SetUp, so that a test can fill the store first.
class Accessibility : public testing::MainViewTest {
 protected:
  void SetUp() override {
    MainViewTest::SetUp();
    start_notes();
    // view_ is read at each call, not captured now: the hook answers null until load() has made
    // the view, and again once TearDown has reset it.
    hooks_.window_view = [this](int id) { return id == kWindow ? view_.get() : nullptr; };
    hooks_.invalidate_window = [this](int) { ++invalidated_; };
    // The hooks are handed over by address, so hooks_ has to outlive their use; TearDown takes
    // them out before the fixture is destroyed.
    app_internal::set_core_hooks(&hooks_);
    // The host at (100, 50) on the screen, view DIPs at scale 2.
    uia::set_origin(kWindow, [this](double& x, double& y, double& s) {
      // Counted before the answer is given, so a refused request counts too.
      ++origin_asked_;
      x = 100, y = 50, s = 2;
      return origin_ok_;
    });
  }
  void TearDown() override {
    // The origin callback captures this fixture and the hooks live in it, so both registrations
    // end here, before its members are destroyed. The view goes while the hooks are still set.
    uia::forget_window(kWindow);
    view_.reset();
    app_internal::set_core_hooks(nullptr);
    MainViewTest::TearDown();
  }

  // The one date serves as created, modified and listed date. The list shows the newest first, so
  // a note saved with a larger date gets a smaller row number.
  struct Note {
    std::string markdown;
    std::int64_t date = 1000;
    bool starred = false;
  };
  void save(const Note& n) {
    // Ids count up from note-1 in the order of saving, whatever the dates. The tests that trash
    // notes rely on it: the note saved at loop index i is loaded again as note-(i + 1).
    const std::string id = "note-" + std::to_string(++made_);
    on_store([&](core::NoteStore& store) {
      core::NotePackage p;
      p.meta.id = id;
      p.meta.created = n.date;
      p.meta.modified = p.meta.date = n.date;
      p.meta.starred = n.starred;
      p.markdown = n.markdown;
      // A failed ASSERT returns from the lambda alone; the test that called save() runs on, marked
      // as failed.
      ASSERT_TRUE(store.save(std::move(p), 0).ok());
    });
  }
  // A view of 1100 × 600 DIPs on the saved notes, the newest shown.
  MainView& load() {
    view_ = std::make_unique<MainView>(kWindow);
    // Later expectations use this size with the scale of 2: the sidebar is 2 * 600 pixels high on
    // the screen.
    view_->set_size(1100, 600, 1);
    settle_store();
    settle_store();
    // EXPECT and not ASSERT here: a fatal assertion returns without a value, which does not
    // compile in a function that returns a reference.
    EXPECT_TRUE(view_->list_loaded);
    EXPECT_TRUE(loop_until([&] { return view_->shown_slot() != nullptr; }));
    advance(*view_, 0.5);
    return *view_;
  }
  // A view showing one note with `markdown`.
  editor::Editor& show(const std::u16string& markdown) {
    save({to_utf8(markdown)});
    MainView& view = load();
    EXPECT_NE(view.shown_editor(), nullptr);
    return *view.shown_editor();
  }

  CoreHooks hooks_;
  std::unique_ptr<MainView> view_;
  // Set to false, it makes the origin callback report failure, which stands for a window whose
  // place on the screen is not known.
  bool origin_ok_ = true;
  int origin_asked_ = 0;  // each a round trip to the display server in the program
  int invalidated_ = 0;
  int made_ = 0;
};

// ---- Lists ----

TEST_F(Accessibility, NoteRowsAreNamedByTitleDateStarAndLock) {
  save({"Alpha\n", 1000, true});
  // A note with nothing but a line feed has no title of its own. Its later date puts it at row 0,
  // above Alpha, although it was saved second.
  save({"\n", 2000});
  MainView& view = load();
  const auto rows = view.accessibility_list_rows();
  ASSERT_EQ(rows.size(), 2u);
  const tamble::NoteItem& untitled = view.list.items()[0];
  // The expected name is put together from the list item itself, so the test holds whatever way
  // the date is written; a missing title or date changes the parts, not the order.
  std::u16string expected = untitled.title.empty() ? std::u16string(wtr(u"This note has no title"))
                                                   : to_utf16(untitled.title);
  if (!untitled.date_text.empty()) expected += u", " + to_utf16(untitled.date_text);
  EXPECT_EQ(rows[0].name, expected);
  // Searching backwards from position 0 can match at the very start and nowhere else, so this asks
  // whether the name begins with the title and a comma.
  EXPECT_EQ(rows[1].name.rfind(u"Alpha, ", 0), 0u) << to_utf8(rows[1].name);
  EXPECT_NE(rows[1].name.find(u", Starred"), std::u16string::npos);
  EXPECT_TRUE(rows[0].selected);
  EXPECT_FALSE(rows[1].selected);
  EXPECT_DOUBLE_EQ(rows[0].x, view.list_left());
  EXPECT_DOUBLE_EQ(rows[0].width, view.list_right() - view.list_left());
  // The notes list begins 52 DIPs below the top of the view, so row 1 lies one row height under
  // that. The sidebar test checks the same 52 through list_bounds.
  EXPECT_DOUBLE_EQ(rows[1].y, 52 + view.list.table().row_height());
  EXPECT_FALSE(rows[1].offscreen);

  // The model converts them to the screen.
  const auto screen = uia::list_rows(kWindow, uia::kNotesList);
  ASSERT_EQ(screen.size(), 2u);
  // A position becomes the origin plus twice the view's value, a size just twice the value: a row
  // at x = 10 in the view would be at 100 + 2 * 10 = 120 on the screen.
  EXPECT_DOUBLE_EQ(screen[1].x, 100 + 2 * rows[1].x);
  EXPECT_DOUBLE_EQ(screen[1].y, 50 + 2 * rows[1].y);
  EXPECT_DOUBLE_EQ(screen[1].height, 2 * rows[1].height);
  EXPECT_EQ(screen[1].name, rows[1].name);
  // Without an origin no row can be placed, so the model answers an empty list and failed bounds
  // rather than rows in view coordinates.
  origin_ok_ = false;
  EXPECT_TRUE(uia::list_rows(kWindow, uia::kNotesList).empty());
  double x, y, w, h;
  EXPECT_FALSE(uia::list_bounds(kWindow, uia::kNotesList, x, y, w, h));
}

TEST_F(Accessibility, RowsBelowTheWindowAreOffscreenAndAnIndexPastTheEndSelectsNothing) {
  // Dates rise with i, so the rows run the other way: "Note 11" is row 0 and "Note 0" is row 11.
  for (int i = 0; i < 12; ++i) save({"Note " + std::to_string(i) + "\n", 1000 + i});
  MainView& view = load();
  view.set_size(1100, 300, 1);
  const auto rows = view.accessibility_list_rows();
  ASSERT_EQ(rows.size(), 12u);
  EXPECT_FALSE(rows[0].offscreen);
  EXPECT_TRUE(rows[11].offscreen);  // stays in the list

  // With 12 rows the valid indexes are 0 to 11. 12 is the first one past the end and -1 the first
  // before the start; both must leave the selection on row 0.
  view.accessibility_select_row(12);
  EXPECT_EQ(view.list.table().selection(), std::set<std::int32_t>{0});
  view.accessibility_select_row(-1);
  EXPECT_EQ(view.list.table().selection(), std::set<std::int32_t>{0});

  // The list has the keys after loading, so they are moved to the editor first; otherwise the
  // check that choosing a row brings the focus back to the list would prove nothing.
  view.set_focus(MainView::focus_editor);
  uia::select_row(kWindow, uia::kNotesList, 3);
  EXPECT_EQ(view.list.table().selection(), std::set<std::int32_t>{3});
  EXPECT_EQ(view.focus, MainView::focus_list);
  EXPECT_TRUE(uia::list_focused(kWindow, uia::kNotesList));
  // List 0 is the sidebar. It must not answer focused while the notes list does.
  EXPECT_FALSE(uia::list_focused(kWindow, 0));
  EXPECT_GT(invalidated_, 0);
  // The selection changes at once but the shown note follows later, so the test runs the loop
  // until the slot holds the note of row 3.
  EXPECT_TRUE(loop_until([&] {
    return view.shown_slot() && view.shown_slot()->note_id == view.list.items()[3].id;
  }));
}

TEST_F(Accessibility, SidebarRowsSkipHiddenOnesAndSelectByTheirOwnNumbering) {
  save({"Alpha\n"});
  MainView& view = load();
  const auto rows = view.accessibility_sidebar_rows();
  ASSERT_FALSE(rows.empty());
  std::vector<std::string> keys;
  // The expected order is taken from the row layers themselves. A hidden layer gets no number, so
  // the accessible index of a row below it is smaller than its index among the layers.
  for (const tamble::SidebarRowLayer* layer : view.sidebar.visible_rows())
    if (!layer->hidden) keys.push_back(layer->item.key);
  ASSERT_EQ(rows.size(), keys.size());
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].key, keys[i]);
  const auto all = std::find_if(rows.begin(), rows.end(),
                                [&](const auto& r) { return r.key == view.all_label; });
  ASSERT_NE(all, rows.end());
  EXPECT_TRUE(all->selected);
  // The name goes on with the row's count, 1 for the single saved note.
  EXPECT_NE(all->name.find(u", 1"), std::u16string::npos) << to_utf8(all->name);
  const auto trash = std::find_if(rows.begin(), rows.end(),
                                  [&](const auto& r) { return r.key == view.trash_label; });
  ASSERT_NE(trash, rows.end());
  // The index passed is the position among the accessible rows. An index among the row layers
  // would be off by the number of hidden rows above.
  uia::select_row(kWindow, 0, static_cast<std::int32_t>(trash - rows.begin()));
  EXPECT_EQ(view.selected_key, view.trash_label);
  uia::select_row(kWindow, 0, static_cast<std::int32_t>(rows.size()));  // ignored
  EXPECT_EQ(view.selected_key, view.trash_label);

  double x, y, w, h;
  ASSERT_TRUE(uia::list_bounds(kWindow, 0, x, y, w, h));
  // The sidebar starts at the view's left edge, so its x is the origin's 100. The notes list
  // starts 52 DIPs down: y is 50 + 104 = 154 and the height 2 * 548 = 1096.
  EXPECT_DOUBLE_EQ(x, 100);
  EXPECT_DOUBLE_EQ(w, 2 * view.sidebar_width());
  EXPECT_DOUBLE_EQ(h, 2 * 600);
  ASSERT_TRUE(uia::list_bounds(kWindow, uia::kNotesList, x, y, w, h));
  EXPECT_DOUBLE_EQ(y, 50 + 2 * 52);
  EXPECT_DOUBLE_EQ(h, 2 * (600 - 52));
}

TEST_F(Accessibility, ADetachedViewHasNoLists) {
  save({"Alpha\n"});
  MainView& view = load();
  // The window and its view still exist here and the hook still finds them; it is the detached
  // state that makes both lists absent.
  view.set_detached(view.current_note);
  EXPECT_TRUE(view.accessibility_list_rows().empty());
  EXPECT_TRUE(view.accessibility_sidebar_rows().empty());
  EXPECT_FALSE(uia::list_present(kWindow, 0));
  EXPECT_FALSE(uia::list_present(kWindow, uia::kNotesList));
  EXPECT_FALSE(uia::list_focused(kWindow, uia::kNotesList));
  view.accessibility_select_row(0);  // nothing to select
}

// ---- Text ----

TEST_F(Accessibility, SpansClampAndTextCutsToTheMaximum) {
  show(u"Hello world");
  const std::int32_t len = uia::text_length(kWindow);
  ASSERT_EQ(len, 11);
  // The start is brought into 0 to 11 first, then the end into start to 11. An inverted span is
  // therefore not swapped but collapses at its start: {7, 3} gives {7, 7}, and {20, 30} lies past
  // the end and gives {11, 11}.
  const struct {
    Span in, out;
  } cases[] = {{{7, 3}, {7, 7}}, {{-5, 3}, {0, 3}}, {{8, 12}, {8, 11}}, {{20, 30}, {11, 11}}};
  for (const auto& c : cases) EXPECT_EQ(uia::clamp_span(kWindow, c.in), c.out) << c.in.start;
  // A negative maximum means no limit, 0 gives an empty text, and 4 cuts after four units of the
  // span.
  EXPECT_EQ(uia::text(kWindow, {0, 11}, -1), u"Hello world");
  EXPECT_EQ(uia::text(kWindow, {0, 11}, 0), u"");
  EXPECT_EQ(uia::text(kWindow, {0, 11}, 4), u"Hell");
  // The document unit takes in the whole text wherever the span lies.
  EXPECT_EQ(uia::expand(kWindow, uia::unit_document, {3, 4}), (Span{0, 11}));
  EXPECT_FALSE(uia::read_only(kWindow));
}

TEST_F(Accessibility, CharactersStepOverAPairForwardOnly) {
  // Offsets in the model are UTF-16 units: "a" at 0, the pair at 1 and 2, "b" at 3, the end at 4.
  show(u"a\U0001F600b");  // a, the pair at 1–2, b
  Span s{1, 1};
  EXPECT_EQ(uia::move(kWindow, uia::unit_character, 1, s), 1);
  EXPECT_EQ(s, (Span{3, 3}));
  // Backwards a character is one UTF-16 unit, so from 3 the span lands at 2, between the halves of
  // the pair, while the forward step from 1 skipped to 3.
  EXPECT_EQ(uia::move(kWindow, uia::unit_character, -1, s), -1);
  EXPECT_EQ(s, (Span{2, 2}));
  s = {0, 0};
  // The result is the number of units really moved, so a step back from the start of the text
  // answers 0.
  EXPECT_EQ(uia::move(kWindow, uia::unit_character, -1, s), 0);
  // A degenerate span reaches the end; one over the last character does not move.
  s = {3, 3};
  EXPECT_EQ(uia::move(kWindow, uia::unit_character, 1, s), 1);
  EXPECT_EQ(s, (Span{4, 4}));
  EXPECT_EQ(uia::move(kWindow, uia::unit_character, 1, s), 0);
  s = {3, 4};
  EXPECT_EQ(uia::move(kWindow, uia::unit_character, 1, s), 0);
  EXPECT_EQ(s, (Span{3, 4}));
  // Expanding from the first half of the pair takes in both halves.
  EXPECT_EQ(uia::expand(kWindow, uia::unit_character, {1, 1}), (Span{1, 3}));
}

TEST_F(Accessibility, LinesWordsAndParagraphs) {
  // The lines start at 0, 8 and 9, and the text ends at 14. The empty line at 8 consists of its
  // line feed alone.
  editor::Editor& ed = show(u"one two\n\nthree");  // "one two", "", "three"
  // The end of 100 is clamped to the text's length, 14.
  ASSERT_EQ(uia::text(kWindow, {0, 100}, -1), u"one two\n\nthree");
  const struct {
    std::int32_t unit, at;
    Span expanded;
  } cases[] = {
      {uia::unit_line, 2, {0, 8}},        // the line with its line feed
      {uia::unit_line, 10, {9, 14}},      // the last line ends at len
      {uia::unit_paragraph, 5, {0, 8}},   // the block with its separator
      {uia::unit_word, 5, {4, 7}},        // "two"
      {uia::unit_word, 0, {0, 4}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(uia::expand(kWindow, c.unit, {c.at, c.at}), c.expanded) << c.unit << "@" << c.at;
  // The offset at the very end of the text still belongs to the last line, which starts at 9.
  EXPECT_EQ(uia::unit_start(ed, uia::unit_line, 14), 9);

  Span s{0, 0};
  // The first step goes from 0 to the empty line at 8, the second to 9; an empty line counts as a
  // line. The span is left collapsed at the place reached.
  EXPECT_EQ(uia::move(kWindow, uia::unit_line, 2, s), 2);
  EXPECT_EQ(s, (Span{9, 9}));
  s = {0, 3};
  // With false the end moves and the start stays. A word runs up to the start of the next, so from
  // 3, just after "one", the end goes over the space to 4.
  EXPECT_EQ(uia::move_endpoint(kWindow, false, uia::unit_word, 1, s), 1);
  EXPECT_EQ(s, (Span{0, 4}));
  // 20 characters are asked for but 14 lie between the start and the end of the text, so 14 is
  // both the answer and the place reached.
  EXPECT_EQ(uia::move_endpoint(kWindow, true, uia::unit_character, 20, s), 14);
  EXPECT_EQ(s, (Span{14, 14}));  // the start pulled the end along
  // One word back from the end is the start of "three" at 9. The end stays at 14, since a start
  // moving left does not cross it.
  EXPECT_EQ(uia::move_endpoint(kWindow, true, uia::unit_word, -1, s), -1);
  EXPECT_EQ(s, (Span{9, 14}));
}

TEST_F(Accessibility, FindSelectAndScreenRectangles) {
  editor::Editor& ed = show(u"abc ABC abc");
  Span found;
  // A match has to lie within the range given. Starting at 1 leaves out the "abc" at 0, and with
  // case respected "ABC" at 4 is passed over, so the match is the one at 8.
  ASSERT_TRUE(uia::find_text(kWindow, {1, 11}, u"abc", false, false, found));
  EXPECT_EQ(found, (Span{8, 11}));  // not "ABC"
  // With both flags set the search takes the last match and ignores case: "ABC" is found as "abc"
  // at 8, not at 4 where the case fits.
  ASSERT_TRUE(uia::find_text(kWindow, {0, 11}, u"ABC", true, true, found));
  EXPECT_EQ(found, (Span{8, 11}));
  EXPECT_FALSE(uia::find_text(kWindow, {0, 6}, u"xyz", false, true, found));

  uia::select(kWindow, {8, 4});  // clamps to (8, 8)
  EXPECT_EQ(uia::selection(kWindow), (Span{8, 8}));
  uia::select(kWindow, {4, 7});
  EXPECT_EQ(uia::selection(kWindow), (Span{4, 7}));
  // The caret stands at the end of a span selected through the model.
  EXPECT_EQ(ed.selection().caret, 7);
  EXPECT_TRUE(uia::editor_focused(kWindow));

  double ex, ey, es;
  ASSERT_TRUE(uia::editor_screen_origin(kWindow, ex, ey, es));
  double vx, vy;
  // The editor's origin is in view DIPs, so it goes through the same conversion as the rows. What
  // text_rects answers starts from this point in screen pixels.
  view_->editor_origin(vx, vy);
  EXPECT_DOUBLE_EQ(ex, 100 + 2 * vx);
  EXPECT_DOUBLE_EQ(ey, 50 + 2 * vy);
  // Each rectangle is four numbers in a row: x, y, width, height. A collapsed span has no text to
  // enclose and answers the caret's rectangle.
  const std::vector<double> caret = uia::text_rects(kWindow, {4, 4});
  ASSERT_EQ(caret.size(), 4u);
  const editor::Rect r = ed.caret_rect(4);
  EXPECT_DOUBLE_EQ(caret[0], ex + 2 * r.x);
  // The caret is never narrower than one screen pixel: a width of 0.4 DIPs would give 0.8 at scale
  // 2 and is raised to 1.
  EXPECT_DOUBLE_EQ(caret[2], std::max(2 * r.width, 1.0));
  std::int32_t at = -1;
  // The way back from the screen to the text: a point one pixel right of the caret's left edge and
  // halfway down it must give the offset the caret was asked for.
  ASSERT_TRUE(uia::position_at(kWindow, caret[0] + 1, caret[1] + caret[3] / 2, at));
  EXPECT_EQ(at, 4);
  const std::vector<double> word = uia::text_rects(kWindow, {4, 7});
  ASSERT_EQ(word.size(), 4u);
  EXPECT_GT(word[2], 2.0);

  origin_ok_ = false;
  EXPECT_TRUE(uia::text_rects(kWindow, {4, 7}).empty());
  EXPECT_FALSE(uia::position_at(kWindow, 0, 0, at));
}

// ---- Attachments ----

TEST(AccessibilityTitles, NestedNoteTitleSkipsNumberSignsAndBlankLines) {
  // Number signs and blanks are dropped from the front of each line, and the first line with
  // something left is the title. In the second case the empty line, "# " and " ##" leave nothing,
  // so "Second" is taken. A sign further on, as in "plain #tag", stays.
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"## Plans for May\nbody", u"Plans for May"},
      {u"\n# \n ##\nSecond", u"Second"},
      {u"\n#\n  # #\n", u""},
      {u"", u""},
      {u"plain #tag", u"plain #tag"},
  };
  for (const auto& [body, title] : cases) EXPECT_EQ(uia::nested_note_title(body), title);
}

TEST_F(Accessibility, AttachmentsAreNamedAndOnlyFilesPicturesAndNotesInvoke) {
  using core::dialect::to_markdown;
  const std::u16string md =
      u"Intro\n\n" + to_markdown(std::vector<Block>{Block::embed(EmbedKind::math, u"m1", u"x^2", {})}) +
      u"\n" + to_markdown(std::vector<Block>{Block::embed(EmbedKind::note, u"n1", u"# Child\ntext", {})}) +
      u"\n" + to_markdown(std::vector<Block>{Block::embed(EmbedKind::chart, u"c1", u"", {})}) + u"\n";
  editor::Editor& ed = show(md);
  const std::vector<std::int32_t> keys = uia::attachment_keys(kWindow);
  // The keys come in the order of the text and are indexes into the editor's blocks, which is why
  // 0, the paragraph "Intro", is a valid block below and yet no attachment.
  ASSERT_EQ(keys.size(), 3u) << to_utf8(ed.markdown());
  const std::int32_t math = keys[0], note = keys[1], chart = keys[2];
  EXPECT_EQ(uia::attachment_name(kWindow, math), wtr(u"Formula"));
  // The role is 1 for the note, which can be opened, and 2 for the formula. A key past the last
  // block also answers 2.
  EXPECT_EQ(uia::attachment_role(kWindow, math), 2);
  EXPECT_FALSE(uia::attachment_invokable(kWindow, math));
  EXPECT_EQ(uia::attachment_name(kWindow, note), u"Note: Child");
  EXPECT_EQ(uia::attachment_role(kWindow, note), 1);
  EXPECT_TRUE(uia::attachment_invokable(kWindow, note));
  EXPECT_EQ(uia::attachment_name(kWindow, chart), wtr(u"Chart"));
  EXPECT_FALSE(uia::attachment_invokable(kWindow, chart));
  EXPECT_EQ(uia::attachment_name(kWindow, 0), u"");  // a paragraph is no attachment
  EXPECT_EQ(uia::attachment_role(kWindow, 99), 2);

  Span span;
  ASSERT_TRUE(uia::block_span(kWindow, note, span));
  EXPECT_EQ(span.end, span.start + 1);  // one object character
  EXPECT_EQ(uia::text(kWindow, span, -1), u"\uFFFC");
  // A span finds the attachments whose object character it covers; {0, 5} covers just the word
  // "Intro".
  EXPECT_EQ(uia::attachment_keys_in(kWindow, span), std::vector<std::int32_t>{note});
  EXPECT_EQ(uia::attachment_keys_in(kWindow, {0, 5}), std::vector<std::int32_t>{});
  EXPECT_FALSE(uia::block_span(kWindow, -1, span));
  EXPECT_FALSE(uia::block_span(kWindow, static_cast<std::int32_t>(ed.blocks().size()), span));
  // A child's object id names its block.
  const struct {
    std::string id;
    bool found;
  } ids[] = {{"wrenfolio.attachment." + std::to_string(note), true},
             {"wrenfolio.attachment." + std::to_string(note) + "x", true},
             {"wrenfolio.editor", false},
             {"wrenfolio.attachment.", true},  // no digits: block 0
             {"wrenfolio.attachment.-1", false},
             {"wrenfolio.attachment.99999999999", false}};
  // After the prefix the digits are read up to the first other character, so a trailing "x" does
  // no harm. A minus sign or a number too large for 32 bits names no block. Block 0 is a paragraph
  // and is still found: the lookup answers for a block, not just for an attachment.
  for (const auto& c : ids) {
    Span got;
    EXPECT_EQ(uia::span_of_child_id(kWindow, c.id, got), c.found) << c.id;
  }
  Span by_id;
  ASSERT_TRUE(uia::span_of_child_id(kWindow, "wrenfolio.attachment." + std::to_string(note), by_id));
  EXPECT_EQ(by_id, span);
  double x, y, w, h;
  EXPECT_TRUE(uia::attachment_bounds(kWindow, note, x, y, w, h));
  EXPECT_FALSE(uia::attachment_bounds(kWindow, 0, x, y, w, h));
}

// ---- Without a view, an editor or an unlocked note ----

TEST_F(Accessibility, AMissingViewAnswersItsFallbacks) {
  const std::int32_t other = kWindow + 1;
  Span s{2, 5};
  EXPECT_FALSE(uia::editor_present(other));
  // Without a view the note counts as read-only, so a client is not offered to edit a text that is
  // not there.
  EXPECT_TRUE(uia::read_only(other));
  EXPECT_EQ(uia::text_length(other), 0);
  EXPECT_EQ(uia::move(other, uia::unit_word, 1, s), 0);
  // A move that cannot be made leaves the caller's span as it was, and expand gives its span back
  // unchanged.
  EXPECT_EQ(s, (Span{2, 5}));
  EXPECT_EQ(uia::expand(other, uia::unit_line, s), s);
  EXPECT_EQ(uia::selection(other), Span{});
  EXPECT_TRUE(uia::text(other, s, -1).empty());
  EXPECT_TRUE(uia::attachment_keys(other).empty());
  EXPECT_FALSE(uia::list_present(other, 0));
  EXPECT_TRUE(uia::list_rows(other, uia::kNotesList).empty());
  // The invalidate hook counts calls for whatever window id it is given, so a request for a window
  // without a view shows up in the counter as well.
  const int before = invalidated_;
  uia::focus_editor(other);  // still redraws
  EXPECT_EQ(invalidated_, before + 1);
}

TEST_F(Accessibility, TextEventsReachListenersInOrder) {
  show(u"Hello\n");
  // Listeners stay for the process: this one writes to storage that outlives the test.
  static std::vector<std::pair<int, uia::TextEvent>> heard;
  // The initialiser of a local static runs once in the process. If the test is repeated in the
  // same run, no second listener is added, which would record each event twice.
  static const bool added = [] {
    uia::add_listener([](std::int32_t w, uia::TextEvent e) { heard.emplace_back(w, e); });
    uia::add_listener(nullptr);  // dropped
    return true;
  }();
  (void)added;
  // On a repeated run the listener is already there while show() builds the view, so whatever it
  // heard by then is dropped before counting.
  heard.clear();
  text::notify(kWindow, text::Change::selection);
  text::notify(kWindow, text::Change::view);  // not for the model
  text::notify(kWindow, text::Change::text);
  text::notify(kWindow, text::Change::focus);
  const std::vector<std::pair<int, uia::TextEvent>> expected = {
      {kWindow, uia::TextEvent::selection},
      {kWindow, uia::TextEvent::text},
      {kWindow, uia::TextEvent::focus}};
  EXPECT_EQ(heard, expected);
  heard.clear();
}

// ---- The ATK objects ----

std::string name_of(AtkObject* object) {
  // The name returned belongs to the object, so it is copied and not freed. No name reads as an
  // empty string.
  const char* name = atk_object_get_name(object);
  return name ? name : "";
}
bool has_state(AtkObject* object, AtkStateType state) {
  // ATK hands out a state set with a reference for the caller, released below once the state is
  // read.
  AtkStateSet* set = atk_object_ref_state_set(object);
  const bool on = atk_state_set_contains_state(set, state);
  g_object_unref(set);
  return on;
}
std::string class_of(AtkObject* object) {
  AtkAttributeSet* set = atk_object_get_attributes(object);
  std::string out;
  for (GSList* it = set; it; it = it->next) {
    auto* a = static_cast<AtkAttribute*>(it->data);
    // The value is copied into out because freeing the set below frees its strings too.
    if (std::string(a->name) == "class") out = a->value;
  }
  atk_attribute_set_free(set);
  return out;
}
const std::string kGrin = "\xF0\x9F\x98\x80";  // U+1F600, a pair in UTF-16

// Takes a returned string.
std::string take(gchar* text) {
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// Adds the ATK objects over the model. peers() makes them at the first call, without a parent; a
// test that wants a parent has to fill peers_ itself before calling peers().
class AccessibleObjects : public Accessibility {
 protected:
  void TearDown() override {
    // The ATK objects answer from the view, so they go before the base class takes down the view
    // and the hooks.
    wrenshell::canvas_accessibles_free(peers_);
    Accessibility::TearDown();
  }
  wrenshell::CanvasAccessibles& peers() {
    if (!peers_) peers_ = wrenshell::canvas_accessibles_new(kWindow, nullptr);
    return *peers_;
  }
  // Of ten notes, note-1 … note-7 go to the trash, and the view's list shrinks to the three left.
  void trash_all_but_three(MainView& view) {
    // Used after ten saves with rising dates, so the seven oldest notes go and note-8 to note-10
    // stay, which were rows 0 to 2 already.
    for (int i = 1; i <= 7; ++i) {
      on_store([&](core::NoteStore& store) {
        auto r = store.load("note-" + std::to_string(i));
        ASSERT_TRUE(r.ok());
        core::NotePackage p = std::move(r).value();
        p.meta.trashed = true;
        ASSERT_TRUE(store.save(std::move(p), 0).ok());
      });
    }
    // The notes were changed in the store directly, so the service has to be told before the view
    // reloads its list.
    notes::notify_changed();
    ASSERT_TRUE(loop_until([&] {
      settle_store();
      return view.accessibility_list_rows().size() == 3;
    }));
  }
  wrenshell::CanvasAccessibles* peers_ = nullptr;
};

TEST_F(AccessibleObjects, ListsAndRowsAnswerRolesNamesIdsStatesAndSelection) {
  save({"Alpha\n", 1000, true});
  save({"Beta\n", 2000});
  MainView& view = load();
  const std::vector<AtkObject*> children = wrenshell::canvas_accessible_children(peers());
  ASSERT_EQ(children.size(), 3u);
  AtkObject* sidebar = children[0];
  AtkObject* notes = children[1];
  EXPECT_EQ(atk_object_get_role(sidebar), ATK_ROLE_LIST);
  EXPECT_EQ(name_of(sidebar), "Sidebar");
  EXPECT_EQ(name_of(notes), "Notes");
  EXPECT_STREQ(atk_object_get_accessible_id(sidebar), "wrenfolio.sidebar");
  EXPECT_STREQ(atk_object_get_accessible_id(notes), "wrenfolio.notes");
  EXPECT_EQ(class_of(notes), "WrenfolioList");
  EXPECT_TRUE(has_state(notes, ATK_STATE_MULTISELECTABLE));
  EXPECT_FALSE(has_state(sidebar, ATK_STATE_MULTISELECTABLE));
  // In ATK this state tells clients that the children are transient and not to be kept. The rows
  // here are lasting objects: asking twice for row 1 gives the same one.
  EXPECT_FALSE(has_state(notes, ATK_STATE_MANAGES_DESCENDANTS));
  EXPECT_TRUE(has_state(notes, ATK_STATE_FOCUSED));  // the list has the keys at the start
  EXPECT_FALSE(has_state(sidebar, ATK_STATE_FOCUSED));

  ASSERT_EQ(atk_object_get_n_accessible_children(notes), 2);
  AtkObject* first = atk_object_ref_accessible_child(notes, 0);
  AtkObject* second = atk_object_ref_accessible_child(notes, 1);
  EXPECT_EQ(atk_object_get_role(first), ATK_ROLE_LIST_ITEM);
  // Beta has the later date and so is row 0.
  EXPECT_EQ(name_of(first).rfind("Beta", 0), 0u);
  EXPECT_NE(name_of(second).find(", Starred"), std::string::npos);
  EXPECT_EQ(atk_object_get_parent(first), notes);
  EXPECT_EQ(atk_object_get_index_in_parent(second), 1);
  EXPECT_TRUE(has_state(first, ATK_STATE_SELECTED));
  EXPECT_TRUE(has_state(first, ATK_STATE_FOCUSED));
  EXPECT_TRUE(has_state(first, ATK_STATE_SHOWING));
  EXPECT_FALSE(has_state(second, ATK_STATE_SELECTED));
  // The same objects come back.
  AtkObject* again = atk_object_ref_accessible_child(notes, 1);
  EXPECT_EQ(again, second);
  g_object_unref(again);

  gint x, y, w, h;
  atk_component_get_extents(ATK_COMPONENT(second), &x, &y, &w, &h, ATK_XY_SCREEN);
  const auto rows = view.accessibility_list_rows();
  // ATK extents are whole pixels, so the model's fractional values are rounded.
  EXPECT_EQ(x, std::lround(100 + 2 * rows[1].x));
  EXPECT_EQ(y, std::lround(50 + 2 * rows[1].y));
  EXPECT_EQ(h, std::lround(2 * rows[1].height));
  atk_component_get_extents(ATK_COMPONENT(second), &x, &y, &w, &h, ATK_XY_PARENT);
  // Relative to the list the screen origin falls out and the list's own top, 2 * 52 pixels, is
  // taken off: row 1 starts twice the row height down.
  EXPECT_EQ(y, std::lround(2 * rows[1].y - 2 * 52));

  AtkSelection* selection = ATK_SELECTION(notes);
  EXPECT_EQ(atk_selection_get_selection_count(selection), 1);
  EXPECT_TRUE(atk_selection_is_child_selected(selection, 0));
  // The notes list refuses to be cleared or selected whole through ATK. Removing the one selected
  // row is answered with true, yet the row stays selected.
  EXPECT_FALSE(atk_selection_clear_selection(selection));
  EXPECT_FALSE(atk_selection_select_all_selection(selection));
  EXPECT_TRUE(atk_selection_remove_selection(selection, 0));
  EXPECT_TRUE(atk_selection_is_child_selected(selection, 0));
  EXPECT_TRUE(atk_selection_add_selection(selection, 1));
  EXPECT_TRUE(atk_selection_is_child_selected(selection, 1));
  // The index counts the selected rows, not the rows of the list. That it gives the second row
  // shows that adding it replaced the first one's selection.
  AtkObject* chosen = atk_selection_ref_selection(selection, 0);
  EXPECT_EQ(chosen, second);
  g_object_unref(chosen);
  EXPECT_EQ(wrenshell::canvas_focused_object(peers()), second);
  g_object_unref(first);
  g_object_unref(second);
}

// A client caching a list asks every row's name and states, as the bridge does for each new list
// (a search cleared over 10,000 notes): none of them asks where the window is on the screen,
// which the program learns by a round trip to the display server. A row's extents do.
TEST_F(AccessibleObjects, RowNamesAndStatesNeedNotTheWindowsPlaceOnScreen) {
  save({"Alpha\n", 1000, true});
  save({"Beta\n", 2000});
  save({"Gamma\n", 3000});
  load();
  AtkObject* notes = wrenshell::canvas_accessible_children(peers())[1];
  ASSERT_EQ(atk_object_get_n_accessible_children(notes), 3);
  // Set to zero after loading and after the list was fetched, so that what those steps asked does
  // not count against the rows.
  origin_asked_ = 0;
  for (gint i = 0; i < 3; ++i) {
    AtkObject* row = atk_object_ref_accessible_child(notes, i);
    EXPECT_FALSE(name_of(row).empty());
    EXPECT_TRUE(has_state(row, ATK_STATE_SHOWING));
    EXPECT_EQ(has_state(row, ATK_STATE_SELECTED), i == 0);
    g_object_unref(row);
  }
  EXPECT_EQ(origin_asked_, 0);
  AtkObject* row = atk_object_ref_accessible_child(notes, 1);
  gint x, y, w, h;
  atk_component_get_extents(ATK_COMPONENT(row), &x, &y, &w, &h, ATK_XY_SCREEN);
  EXPECT_GT(origin_asked_, 0);
  g_object_unref(row);
}

TEST_F(AccessibleObjects, ARowPastTheEndOfAShrunkListAnswersNothing) {
  for (int i = 0; i < 10; ++i) save({"Note " + std::to_string(i) + "\n", 1000 + i});
  MainView& view = load();
  AtkObject* notes = wrenshell::canvas_list_object(peers(), uia::kNotesList);
  ASSERT_EQ(atk_object_get_n_accessible_children(notes), 10);
  // The row with index 5, held by its own reference. The object therefore still exists when the
  // list has shrunk to three rows and no longer has a row 5.
  AtkObject* fifth = atk_object_ref_accessible_child(notes, 5);
  EXPECT_FALSE(name_of(fifth).empty());
  // The helper's ASSERTs return from the helper alone; this wrapper ends the test when one of them
  // fails.
  ASSERT_NO_FATAL_FAILURE(trash_all_but_three(view));
  EXPECT_EQ(atk_object_get_n_accessible_children(notes), 3);
  EXPECT_EQ(name_of(fifth), "");
  // Started at 1, so that zeros afterwards prove the call wrote them. The OR of the four is 0 just
  // when each of them is 0.
  gint x = 1, y = 1, w = 1, h = 1;
  atk_component_get_extents(ATK_COMPONENT(fifth), &x, &y, &w, &h, ATK_XY_SCREEN);
  EXPECT_EQ(x | y | w | h, 0);
  EXPECT_FALSE(has_state(fifth, ATK_STATE_SHOWING));
  g_object_unref(fifth);
}

// What a reader caching a list knows of its rows, kept by the list's children-changed events as
// the accessibility client library keeps it: a row that came goes in at its place, or, placed
// past the end, makes the reader forget the rows and ask the list again; a row that went is
// taken out.
struct CachedRows {
  // While this is false the events are ignored, since there is nothing held to keep up to date;
  // learn() reads the list anew and sets it.
  bool known = false;
  std::vector<AtkObject*> rows;

  void learn(AtkObject* list) {
    rows.clear();
    for (gint i = 0; i < atk_object_get_n_accessible_children(list); ++i) {
      AtkObject* row = atk_object_ref_accessible_child(list, i);
      rows.push_back(row);
      g_object_unref(row);  // the list keeps its rows
    }
    known = true;
  }
  static void added(AtkObject*, guint index, gpointer child, gpointer self) {
    auto& cache = *static_cast<CachedRows*>(self);
    if (!cache.known) return;
    // Taken out before the index is compared, so a row announced again at another place is not
    // held twice and the size counts the other rows.
    std::erase(cache.rows, static_cast<AtkObject*>(child));
    // An index equal to the size appends. A larger one leaves a gap: a row placed at 5 when three
    // are held cannot be put anywhere right.
    if (index > cache.rows.size()) {
      cache.known = false;
      return;
    }
    cache.rows.insert(cache.rows.begin() + index, static_cast<AtkObject*>(child));
  }
  static void removed(AtkObject*, guint, gpointer child, gpointer self) {
    auto& cache = *static_cast<CachedRows*>(self);
    // A row is taken out by its object and not by its index.
    if (cache.known) std::erase(cache.rows, static_cast<AtkObject*>(child));
  }
};

// Notes going to the trash and coming back at random change the notes list's row count: the
// list stays one object, its parent hears nothing of it, a reader holding it reads every row of
// the model through it, and a reader caching its rows from its events never holds a wrong row,
// only, at worst, none. The row with the keys that comes to stand for another note says so by a
// new name.
TEST_F(AccessibleObjects, AListKeepsItsObjectAndTellsItsRowsComingAndGoing) {
  constexpr int kNotes = 12;
  for (int i = 0; i < kNotes; ++i) save({"Note " + std::to_string(i) + "\n", 1000 + i});
  MainView& view = load();
  // A plain ATK object serves as the parent, so that the test can listen to what the parent is
  // told of its children.
  AtkObject* panel = ATK_OBJECT(g_object_new(ATK_TYPE_OBJECT, nullptr));
  peers_ = wrenshell::canvas_accessibles_new(kWindow, panel);
  // Synced before the handlers are connected, so the objects' first appearance is not recorded as
  // a change.
  wrenshell::sync_canvas_accessibles(peers());
  AtkObject* list = wrenshell::canvas_list_object(peers(), uia::kNotesList);
  std::vector<gpointer> told_panel;
  // The plus turns the lambda, which captures nothing, into a plain function pointer, as
  // G_CALLBACK needs; the vector comes in through the signal's user data.
  const auto record = +[](AtkObject*, guint, gpointer child, gpointer into) {
    static_cast<std::vector<gpointer>*>(into)->push_back(child);
  };
  g_signal_connect(panel, "children-changed::add", G_CALLBACK(record), &told_panel);
  g_signal_connect(panel, "children-changed::remove", G_CALLBACK(record), &told_panel);
  CachedRows cache;
  cache.learn(list);
  g_signal_connect(list, "children-changed::add", G_CALLBACK(CachedRows::added), &cache);
  g_signal_connect(list, "children-changed::remove", G_CALLBACK(CachedRows::removed), &cache);
  int renamed = 0;
  const auto count_renames = +[](GObject*, GParamSpec*, gpointer into) { ++*static_cast<int*>(into); };

  const unsigned seed = testing::test_seed(6107);
  std::mt19937 random(seed);
  std::vector<bool> trashed(kNotes, false);
  for (int round = 0; round < 16; ++round) {
    std::vector<bool> next(kNotes);
    // The odds are drawn anew for each round, so the number of notes kept varies from few to many
    // instead of staying near one half.
    const double odds = std::uniform_real_distribution<double>(0, 1)(random);
    for (auto&& t : next) t = std::bernoulli_distribution(odds)(random);
    const auto kept = static_cast<std::size_t>(std::count(next.begin(), next.end(), false));
    SCOPED_TRACE(::testing::Message() << "WREN_TEST_SEED=" << seed << " round " << round << ": "
                                      << kept << " notes kept");
    for (int i = 0; i < kNotes; ++i) {
      // A note whose state does not change in this round is not saved again.
      if (next[i] == trashed[i]) continue;
      on_store([&](core::NoteStore& store) {
        auto r = store.load("note-" + std::to_string(i + 1));
        ASSERT_TRUE(r.ok());
        core::NotePackage p = std::move(r).value();
        p.meta.trashed = next[i];
        ASSERT_TRUE(store.save(std::move(p), 0).ok());
      });
    }
    trashed = next;
    // Taken before the change is announced, with the name it had, so that the renames counted
    // afterwards can be compared with whether the name really differs.
    AtkObject* focused = wrenshell::canvas_focused_object(peers());
    const std::string focused_name = focused ? name_of(focused) : std::string();
    renamed = 0;
    // Handler ids are above zero, so 0 marks that no row or editor had the focus and nothing has
    // to be disconnected.
    const gulong renames =
        focused ? g_signal_connect(focused, "notify::accessible-name", G_CALLBACK(count_renames),
                                   &renamed)
                : 0;
    notes::notify_changed();
    ASSERT_TRUE(loop_until([&] {
      settle_store();
      return view.accessibility_list_rows().size() == kept;
    }));
    // The list's events come with this call, so the cache and the list are compared after it and
    // not before.
    wrenshell::sync_canvas_accessibles(peers());
    if (renames) g_signal_handler_disconnect(focused, renames);

    ASSERT_EQ(wrenshell::canvas_list_object(peers(), uia::kNotesList), list);
    // told_panel is not cleared between rounds, so this covers each event the parent heard since
    // the start.
    ASSERT_EQ(std::count(told_panel.begin(), told_panel.end(), list), 0);
    const auto rows = view.accessibility_list_rows();
    ASSERT_EQ(atk_object_get_n_accessible_children(list), static_cast<gint>(kept));
    for (gint i = 0; i < static_cast<gint>(kept); ++i) {
      AtkObject* row = atk_object_ref_accessible_child(list, i);
      EXPECT_EQ(name_of(row), to_utf8(rows[static_cast<std::size_t>(i)].name)) << "row " << i;
      EXPECT_EQ(atk_object_get_index_in_parent(row), i);
      if (cache.known) {
        ASSERT_LT(static_cast<std::size_t>(i), cache.rows.size());
        EXPECT_EQ(cache.rows[static_cast<std::size_t>(i)], row) << "row " << i;
      }
      g_object_unref(row);
    }
    if (cache.known) EXPECT_EQ(cache.rows.size(), kept);
    // A row that still has the keys and stands for another note now is renamed; one that stands
    // for the same note is not.
    if (focused && wrenshell::canvas_focused_object(peers()) == focused)
      EXPECT_EQ(renamed > 0, name_of(focused) != focused_name);
    // A cache that had to forget its rows reads them again, so the next round tests its upkeep
    // once more.
    if (!cache.known) cache.learn(list);
  }
  wrenshell::canvas_accessibles_free(peers_);
  peers_ = nullptr;
  g_object_unref(panel);
}

// What the objects of a registered window answer about selection and focus, between any move
// of the model and the sync that tells it, and while the sync tells it: a row answers selected,
// and a list names it among its selected rows, only once its selected state was told; a row
// answers focused only once that was told, and is told focused only after it was told selected.
// The moves are drawn: the arrows, every row selected then Home/End/Page Up/Page Down, a row
// chosen by a reader, the sidebar's rows; one or more between two syncs, as keys that come
// quicker than the frames.
TEST_F(AccessibleObjects, SelectionAndFocusAreAnsweredAsTheyWereToldAndInTheirOrder) {
  constexpr int kNotes = 12;
  for (int i = 0; i < kNotes; ++i) save({"Note " + std::to_string(i) + "\n", 1000 + i});
  MainView& view = load();
  AtkObject* panel = ATK_OBJECT(g_object_new(ATK_TYPE_OBJECT, nullptr));
  peers_ = wrenshell::canvas_accessibles_new(kWindow, panel);
  wrenshell::register_canvas_accessibles(kWindow, peers_);

  // The states each object was last told, by its events.
  struct Heard {
    // A row missing here was not heard of yet. Reading it with [] adds it as not selected, so a
    // focus told before any selection counts as a fault.
    std::map<AtkObject*, bool> selected;
    AtkObject* focused = nullptr;
    std::vector<std::string> faults;
  } heard;
  const auto on_state = +[](AtkObject* object, const gchar* state, gboolean on, gpointer data) {
    auto& h = *static_cast<Heard*>(data);
    if (g_strcmp0(state, "selected") == 0) h.selected[object] = on;
    if (g_strcmp0(state, "focused") != 0) return;
    if (!on) return;
    h.focused = object;
    if (atk_object_get_role(object) == ATK_ROLE_LIST_ITEM && !h.selected[object])
      h.faults.push_back("row " + name_of(object) + " told focused before it was told selected");
  };
  AtkObject* lists[2] = {wrenshell::canvas_list_object(peers(), 0),
                         wrenshell::canvas_list_object(peers(), uia::kNotesList)};
  const auto watch = [&](AtkObject* object) {
    // learn() and check() pass the same objects here many times. The handler is looked up by its
    // data, &heard, so each object gets one connection.
    if (g_signal_handler_find(object, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &heard) == 0)
      g_signal_connect(object, "state-change", G_CALLBACK(on_state), &heard);
  };
  // Every row and list, with the states they answer now as the last told.
  const auto learn = [&] {
    for (AtkObject* list : lists) {
      watch(list);
      for (gint i = 0; i < atk_object_get_n_accessible_children(list); ++i) {
        AtkObject* row = atk_object_ref_accessible_child(list, i);
        watch(row);
        // The present answer is taken as told just for a row without an entry. For the others the
        // events stay the measure; taking over the answer would hide a disagreement.
        if (!heard.selected.count(row)) heard.selected[row] = has_state(row, ATK_STATE_SELECTED);
        if (has_state(row, ATK_STATE_FOCUSED)) heard.focused = row;
        g_object_unref(row);
      }
    }
  };
  // What every row and list answers now agrees with what was told.
  const auto check = [&](const std::string& when) {
    for (AtkObject* list : lists) {
      for (gint i = 0; i < atk_object_get_n_accessible_children(list); ++i) {
        AtkObject* row = atk_object_ref_accessible_child(list, i);
        watch(row);
        // A row that appeared since the last learn() counts as not told selected, so it must not
        // answer selected yet.
        const bool told = heard.selected.count(row) ? heard.selected[row] : false;
        if (has_state(row, ATK_STATE_SELECTED) != told)
          heard.faults.push_back(when + ": row " + name_of(row) + " answers selected " +
                                 (told ? "false" : "true") + " against its events");
        if (has_state(row, ATK_STATE_FOCUSED) != (heard.focused == row))
          heard.faults.push_back(when + ": row " + name_of(row) + " answers focused against its events");
        g_object_unref(row);
      }
      AtkSelection* selection = ATK_SELECTION(list);
      for (gint i = 0; i < atk_selection_get_selection_count(selection); ++i) {
        AtkObject* row = atk_selection_ref_selection(selection, i);
        if (row && !heard.selected[row])
          heard.faults.push_back(when + ": the list names " + name_of(row) +
                                 " selected before it was told so");
        if (row) g_object_unref(row);
      }
    }
  };
  // The first sync brings the objects level with the loaded view; learn() then takes what they
  // answer as the starting point.
  wrenshell::sync_canvas_accessibles(peers());
  learn();

  tamble::TableView& table = view.list.table();
  using Command = tamble::TableView::Command;
  const unsigned seed = testing::test_seed(119);
  std::mt19937 random(seed);
  const auto draw = [&random](int below) {
    // below has to be at least 1, since the distribution needs an upper bound that is not under
    // its lower one.
    return std::uniform_int_distribution<int>(0, below - 1)(random);
  };
  for (int round = 0; round < 40; ++round) {
    // One to three moves go by before the sync, so the objects can lag behind the model by several
    // steps.
    const int moves = 1 + draw(3);
    std::string what;
    for (int m = 0; m < moves; ++m) {
      switch (draw(5)) {
        case 0:
        case 1: {
          const tamble::SelectModifiers key{1, false, false};
          const bool down = draw(2) == 0;
          table.perform_command(down ? Command::next : Command::previous, &key);
          what += down ? " Down" : " Up";
          break;
        }
        case 2: {
          const tamble::SelectModifiers key{1, false, false};
          table.perform_command(Command::select_all_rows, &key);
          // One of four commands that follow each other in the enumeration from top on; the draw
          // depends on that order.
          const auto command = static_cast<Command>(Command::top + draw(4));
          table.perform_command(command, &key);
          what += " Ctrl+A then command " + std::to_string(command);
          break;
        }
        case 3: {
          const int row = draw(table.row_count());
          uia::select_row(kWindow, uia::kNotesList, row);
          what += " reader chose row " + std::to_string(row);
          break;
        }
        default: {
          const auto sidebar = view.accessibility_sidebar_rows();
          const int row = draw(std::min<int>(2, static_cast<int>(sidebar.size())));
          uia::select_row(kWindow, 0, row);
          settle_store();
          what += " sidebar row " + std::to_string(row);
          break;
        }
      }
      // The model has moved but no sync has told it, so the objects must still answer the state of
      // the last events.
      check("after" + what);
    }
    wrenshell::sync_canvas_accessibles(peers());
    check("told" + what);
    // Takes in rows that came with the sync, so the next round has a told state for them.
    learn();
    ASSERT_TRUE(heard.faults.empty()) << "WREN_TEST_SEED=" << seed << " round " << round << ":"
                                      << what << "\n" << heard.faults.front();
  }
  // The handlers on the lists and rows still point at heard, so the objects are freed while it
  // exists. Clearing peers_ keeps TearDown from freeing them again.
  wrenshell::canvas_accessibles_free(peers_);
  peers_ = nullptr;
  g_object_unref(panel);
}

TEST_F(AccessibleObjects, TheNoteReadsInCodePointsByUnit) {
  show(u"a\U0001F600b c\nsecond line");
  AtkObject* editor = wrenshell::canvas_editor_object(peers());
  EXPECT_EQ(atk_object_get_role(editor), ATK_ROLE_DOCUMENT_TEXT);
  EXPECT_STREQ(atk_object_get_accessible_id(editor), "wrenfolio.editor");
  EXPECT_EQ(name_of(editor), "Note");
  EXPECT_TRUE(has_state(editor, ATK_STATE_EDITABLE));
  EXPECT_TRUE(has_state(editor, ATK_STATE_MULTI_LINE));
  EXPECT_FALSE(has_state(editor, ATK_STATE_FOCUSED));
  AtkText* text = ATK_TEXT(editor);
  // "a", the pair, "b", the space, "c" and the line feed make 6, and "second line" 11 more. The
  // same text is 18 units long in the model.
  EXPECT_EQ(atk_text_get_character_count(text), 17);  // the pair counts once
  EXPECT_EQ(take(atk_text_get_text(text, 1, 2)), "\xF0\x9F\x98\x80");
  EXPECT_EQ(atk_text_get_character_at_offset(text, 1), gunichar(0x1F600));
  EXPECT_EQ(atk_text_get_character_at_offset(text, 2), gunichar('b'));
  EXPECT_EQ(take(atk_text_get_text(text, 0, -1)), "a" + kGrin + "b c\nsecond line");

  gint start = -1, end = -1;
  EXPECT_EQ(take(atk_text_get_string_at_offset(text, 2, ATK_TEXT_GRANULARITY_LINE, &start, &end)),
            "a" + kGrin + "b c\n");
  EXPECT_EQ(start, 0);
  // The line takes in its line feed at 5, so it ends at 6, where the second line starts.
  EXPECT_EQ(end, 6);
  EXPECT_EQ(take(atk_text_get_string_at_offset(text, 1, ATK_TEXT_GRANULARITY_CHAR, &start, &end)),
            "\xF0\x9F\x98\x80");
  EXPECT_EQ(end - start, 1);
  // The older calls, which GTK's own text view answers and some clients still use.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  EXPECT_EQ(take(atk_text_get_text_at_offset(text, 8, ATK_TEXT_BOUNDARY_LINE_START, &start, &end)),
            "second line");
  EXPECT_EQ(start, 6);
  EXPECT_EQ(take(atk_text_get_text_before_offset(text, 8, ATK_TEXT_BOUNDARY_LINE_START, &start,
                                                 &end)),
            "a" + kGrin + "b c\n");
  EXPECT_EQ(take(atk_text_get_text_after_offset(text, 0, ATK_TEXT_BOUNDARY_LINE_START, &start,
                                                &end)),
            "second line");
  G_GNUC_END_IGNORE_DEPRECATIONS
  EXPECT_EQ(take(atk_text_get_string_at_offset(text, 7, ATK_TEXT_GRANULARITY_WORD, &start, &end)),
            "second ");
  EXPECT_EQ(start, 6);

  EXPECT_TRUE(atk_text_set_caret_offset(text, 3));
  // ATK offset 3 is unit 4 in the model, since the pair before it counts once here and twice
  // there.
  EXPECT_EQ(uia::selection(kWindow), (Span{4, 4}));
  EXPECT_EQ(atk_text_get_caret_offset(text), 3);
  EXPECT_EQ(atk_text_get_n_selections(text), 0);
  EXPECT_TRUE(has_state(editor, ATK_STATE_FOCUSED));
  EXPECT_EQ(wrenshell::canvas_focused_object(peers()), editor);
  EXPECT_TRUE(atk_text_set_selection(text, 0, 1, 3));
  EXPECT_EQ(atk_text_get_n_selections(text), 1);
  EXPECT_EQ(take(atk_text_get_selection(text, 0, &start, &end)), kGrin + "b");
  EXPECT_EQ(start, 1);
  EXPECT_EQ(end, 3);
  // The span from 1 to 3 in code points covers the pair and "b", and the caret is answered at its
  // end.
  EXPECT_EQ(atk_text_get_caret_offset(text), 3);

  gint x, y, w, h;
  atk_text_get_character_extents(text, 2, &x, &y, &w, &h, ATK_XY_SCREEN);
  EXPECT_GT(w, 0);
  // A point just inside the left edge of "b", halfway down, must lead back to its offset 2, so
  // extents and hit test have to convert alike.
  EXPECT_EQ(atk_text_get_offset_at_point(text, x + 1, y + h / 2, ATK_XY_SCREEN), 2);
}

TEST_F(AccessibleObjects, AttachmentsHaveIdsRolesAndAClickWhenTheyOpen) {
  using core::dialect::to_markdown;
  const std::u16string md =
      u"Intro\n\n" + to_markdown(std::vector<Block>{Block::embed(EmbedKind::note, u"n1", u"# Child", {})}) +
      u"\n" + to_markdown(std::vector<Block>{Block::embed(EmbedKind::chart, u"c1", u"", {})}) + u"\n";
  show(md);
  AtkObject* editor = wrenshell::canvas_editor_object(peers());
  ASSERT_EQ(atk_object_get_n_accessible_children(editor), 2);
  AtkObject* note = atk_object_ref_accessible_child(editor, 0);
  AtkObject* chart = atk_object_ref_accessible_child(editor, 1);
  const auto keys = uia::attachment_keys(kWindow);
  // The id ends in the block's index, not in the child's place among the attachments.
  EXPECT_EQ(atk_object_get_accessible_id(note),
            "wrenfolio.attachment." + std::to_string(keys[0]));
  EXPECT_EQ(atk_object_get_role(note), ATK_ROLE_PUSH_BUTTON);
  EXPECT_EQ(atk_object_get_role(chart), ATK_ROLE_EMBEDDED);
  EXPECT_EQ(name_of(note), "Note: Child");
  EXPECT_EQ(class_of(chart), "WrenfolioAttachment");
  EXPECT_EQ(atk_action_get_n_actions(ATK_ACTION(note)), 1);
  EXPECT_STREQ(atk_action_get_name(ATK_ACTION(note), 0), "click");
  EXPECT_TRUE(atk_action_do_action(ATK_ACTION(note), 0));
  EXPECT_EQ(atk_action_get_n_actions(ATK_ACTION(chart)), 0);
  EXPECT_FALSE(atk_action_do_action(ATK_ACTION(chart), 0));
  // The text reads each where it sits by its name, and the offsets after it count the name's
  // characters; a caret placed inside a name stands before the attachment.
  Span span;
  ASSERT_TRUE(uia::block_span(kWindow, keys[0], span));
  AtkText* text = ATK_TEXT(editor);
  const std::string whole = take(atk_text_get_text(text, 0, -1));
  ASSERT_EQ(whole.substr(0, 7), "Intro\n\n") << whole;
  ASSERT_EQ(span.start, 7);
  // Bytes and characters agree here because the text and the names of both attachments are plain
  // ASCII.
  EXPECT_EQ(atk_text_get_character_count(text), static_cast<gint>(whole.size()));
  EXPECT_EQ(take(atk_text_get_text(text, 7, 11)), "Note");
  // The name "Note: Child" starts at 7 and "Note: " is six characters long, so the "C" is at 13.
  EXPECT_EQ(atk_text_get_character_at_offset(text, 13), gunichar('C'));
  gint start = -1, end = -1;
  EXPECT_EQ(take(atk_text_get_string_at_offset(text, 9, ATK_TEXT_GRANULARITY_LINE, &start, &end)),
            "Note: Child\n");
  EXPECT_EQ(start, 7);
  // The name's 11 characters from 7 on reach to 18, and the line feed makes it 19. In the model
  // the same line is two units long, from 7 to 9.
  EXPECT_EQ(end, 19);
  EXPECT_TRUE(atk_text_set_caret_offset(text, 10));
  EXPECT_EQ(uia::selection(kWindow), (Span{span.start, span.start}));
  EXPECT_EQ(atk_text_get_caret_offset(text), 7);
  EXPECT_TRUE(atk_text_set_caret_offset(text, 19));
  // ATK offset 19 lies after the line feed. In the model that is one past the end of the object
  // character, 8 + 1 = 9.
  EXPECT_EQ(uia::selection(kWindow), (Span{span.end + 1, span.end + 1}));
  // No link: a reader would say "link" after each.
  EXPECT_FALSE(ATK_IS_HYPERTEXT(editor));
  // On screen while the note shows them, with their rectangles.
  for (AtkObject* object : {note, chart}) {
    EXPECT_TRUE(has_state(object, ATK_STATE_VISIBLE));
    EXPECT_TRUE(has_state(object, ATK_STATE_SHOWING));
    gint x = 0, y = 0, w = 0, h = 0;
    atk_component_get_extents(ATK_COMPONENT(object), &x, &y, &w, &h, ATK_XY_SCREEN);
    EXPECT_GT(w, 0);
    EXPECT_GT(h, 0);
    // The window's left edge is at 100 on the screen, so a smaller x would mean view coordinates
    // were passed on unconverted.
    EXPECT_GE(x, 100);
  }
  g_object_unref(note);
  g_object_unref(chart);
}

TEST_F(AccessibleObjects, CaretMovesAndTypingArriveAsEventsInCodePoints) {
  editor::Editor& ed = show(u"\U0001F600 ab");
  AtkObject* editor = wrenshell::canvas_editor_object(peers());
  // Registered under the window's id, so that changes in the editor reach these objects as they
  // happen; the test makes no sync call of its own.
  wrenshell::register_canvas_accessibles(kWindow, &peers());
  struct Heard {
    std::vector<gint> carets;
    std::vector<std::tuple<gint, gint, std::string>> inserted, removed;
  } heard;
  g_signal_connect(editor, "text-caret-moved", G_CALLBACK(+[](AtkObject*, gint at, gpointer h) {
                     static_cast<Heard*>(h)->carets.push_back(at);
                   }),
                   &heard);
  g_signal_connect(editor, "text-insert",
                   G_CALLBACK(+[](AtkObject*, gint at, gint n, const gchar* s, gpointer h) {
                     static_cast<Heard*>(h)->inserted.emplace_back(at, n, s);
                   }),
                   &heard);
  g_signal_connect(editor, "text-remove",
                   G_CALLBACK(+[](AtkObject*, gint at, gint n, const gchar* s, gpointer h) {
                     static_cast<Heard*>(h)->removed.emplace_back(at, n, s);
                   }),
                   &heard);
  view_->focus_shown_editor();
  ed.select(3, 3);  // after the space
  ASSERT_FALSE(heard.carets.empty());
  // Unit 3 in the editor is code point 2: the pair counts once, then comes the space.
  EXPECT_EQ(heard.carets.back(), 2);
  ed.insert_text(u"\U0001F600");
  ASSERT_EQ(heard.inserted.size(), 1u);
  // The inserted pair is reported at 2 with length 1, though it takes two units in the editor, and
  // the caret goes to 3.
  EXPECT_EQ(heard.inserted[0], std::make_tuple(2, 1, std::string("\xF0\x9F\x98\x80")));
  EXPECT_EQ(heard.carets.back(), 3);
  // The text is now two pairs with a space between, then "ab". The "a" is at unit 5, after 2 + 1 +
  // 2 units, and at code point 3.
  ed.select(5, 6);
  ed.insert_text(u"z");  // over the "a" of "😀 😀ab"
  // One removal in total: the typing before, with nothing selected, reported none. Replacing the
  // "a" reports its removal and the "z" at the same offset, 3.
  ASSERT_EQ(heard.removed.size(), 1u);
  EXPECT_EQ(heard.removed[0], std::make_tuple(3, 1, std::string("a")));
  EXPECT_EQ(heard.inserted.back(), std::make_tuple(3, 1, std::string("z")));
  // heard ends with this function while the editor's object lives on until TearDown, so the
  // handlers that point at it have to go first.
  g_signal_handlers_disconnect_matched(editor, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                       &heard);
}

}  // namespace
}  // namespace wren
