// The accessibility model over a real view on a private store: the lists' rows, the shown
// note's text by unit, its attachments, and the answers without a view, editor or origin.
#include <gtest/gtest.h>

#include "app/core_hooks.hpp"
#include "core/dialect/serialize.hpp"
#include "core/store/note_store.hpp"
#include "foundation/localisation.hpp"
#include "foundation/text.hpp"
#include "mainview/main_view.hpp"
#include "mainview/mainview_test_support.hpp"
#include "shell/accessibility_model.hpp"

namespace wren {
namespace {

using core::dialect::Block;
using core::dialect::EmbedKind;
using testing::loop_until;
using uia::Span;

constexpr std::int32_t kWindow = 7;

class Accessibility : public testing::MainViewTest {
 protected:
  void SetUp() override {
    MainViewTest::SetUp();
    start_notes();
    hooks_.window_view = [this](int id) { return id == kWindow ? view_.get() : nullptr; };
    hooks_.invalidate_window = [this](int) { ++invalidated_; };
    app_internal::set_core_hooks(&hooks_);
    // The host at (100, 50) on the screen, view DIPs at scale 2.
    uia::set_origin(kWindow, [this](double& x, double& y, double& s) {
      x = 100, y = 50, s = 2;
      return origin_ok_;
    });
  }
  void TearDown() override {
    uia::forget_window(kWindow);
    view_.reset();
    app_internal::set_core_hooks(nullptr);
    MainViewTest::TearDown();
  }

  struct Note {
    std::string markdown;
    std::int64_t date = 1000;
    bool starred = false;
  };
  void save(const Note& n) {
    const std::string id = "note-" + std::to_string(++made_);
    on_store([&](core::NoteStore& store) {
      core::NotePackage p;
      p.meta.id = id;
      p.meta.created = n.date;
      p.meta.modified = p.meta.date = n.date;
      p.meta.starred = n.starred;
      p.markdown = n.markdown;
      ASSERT_TRUE(store.save(std::move(p), 0).ok());
    });
  }
  // A view of 1100 × 600 DIPs on the saved notes, the newest shown.
  MainView& load() {
    view_ = std::make_unique<MainView>(kWindow);
    view_->set_size(1100, 600, 1);
    settle_store();
    settle_store();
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
  bool origin_ok_ = true;
  int invalidated_ = 0;
  int made_ = 0;
};

// ---- Lists ----

TEST_F(Accessibility, NoteRowsAreNamedByTitleDateStarAndLock) {
  save({"Alpha\n", 1000, true});
  save({"\n", 2000});
  MainView& view = load();
  const auto rows = view.accessibility_list_rows();
  ASSERT_EQ(rows.size(), 2u);
  const tamble::NoteItem& untitled = view.list.items()[0];
  std::u16string expected = untitled.title.empty() ? std::u16string(wtr(u"This note has no title"))
                                                   : to_utf16(untitled.title);
  if (!untitled.date_text.empty()) expected += u", " + to_utf16(untitled.date_text);
  EXPECT_EQ(rows[0].name, expected);
  EXPECT_EQ(rows[1].name.rfind(u"Alpha, ", 0), 0u) << to_utf8(rows[1].name);
  EXPECT_NE(rows[1].name.find(u", Starred"), std::u16string::npos);
  EXPECT_TRUE(rows[0].selected);
  EXPECT_FALSE(rows[1].selected);
  EXPECT_DOUBLE_EQ(rows[0].x, view.list_left());
  EXPECT_DOUBLE_EQ(rows[0].width, view.list_right() - view.list_left());
  EXPECT_DOUBLE_EQ(rows[1].y, 52 + view.list.table().row_height());
  EXPECT_FALSE(rows[1].offscreen);

  // The model converts them to the screen.
  const auto screen = uia::list_rows(kWindow, uia::kNotesList);
  ASSERT_EQ(screen.size(), 2u);
  EXPECT_DOUBLE_EQ(screen[1].x, 100 + 2 * rows[1].x);
  EXPECT_DOUBLE_EQ(screen[1].y, 50 + 2 * rows[1].y);
  EXPECT_DOUBLE_EQ(screen[1].height, 2 * rows[1].height);
  EXPECT_EQ(screen[1].name, rows[1].name);
  origin_ok_ = false;
  EXPECT_TRUE(uia::list_rows(kWindow, uia::kNotesList).empty());
  double x, y, w, h;
  EXPECT_FALSE(uia::list_bounds(kWindow, uia::kNotesList, x, y, w, h));
}

TEST_F(Accessibility, RowsBelowTheWindowAreOffscreenAndAnIndexPastTheEndSelectsNothing) {
  for (int i = 0; i < 12; ++i) save({"Note " + std::to_string(i) + "\n", 1000 + i});
  MainView& view = load();
  view.set_size(1100, 300, 1);
  const auto rows = view.accessibility_list_rows();
  ASSERT_EQ(rows.size(), 12u);
  EXPECT_FALSE(rows[0].offscreen);
  EXPECT_TRUE(rows[11].offscreen);  // stays in the list

  view.accessibility_select_row(12);
  EXPECT_EQ(view.list.table().selection(), std::set<std::int32_t>{0});
  view.accessibility_select_row(-1);
  EXPECT_EQ(view.list.table().selection(), std::set<std::int32_t>{0});

  view.set_focus(MainView::focus_editor);
  uia::select_row(kWindow, uia::kNotesList, 3);
  EXPECT_EQ(view.list.table().selection(), std::set<std::int32_t>{3});
  EXPECT_EQ(view.focus, MainView::focus_list);
  EXPECT_TRUE(uia::list_focused(kWindow, uia::kNotesList));
  EXPECT_FALSE(uia::list_focused(kWindow, 0));
  EXPECT_GT(invalidated_, 0);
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
  for (const tamble::SidebarRowLayer* layer : view.sidebar.visible_rows())
    if (!layer->hidden) keys.push_back(layer->item.key);
  ASSERT_EQ(rows.size(), keys.size());
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].key, keys[i]);
  const auto all = std::find_if(rows.begin(), rows.end(),
                                [&](const auto& r) { return r.key == view.all_label; });
  ASSERT_NE(all, rows.end());
  EXPECT_TRUE(all->selected);
  EXPECT_NE(all->name.find(u", 1"), std::u16string::npos) << to_utf8(all->name);
  const auto trash = std::find_if(rows.begin(), rows.end(),
                                  [&](const auto& r) { return r.key == view.trash_label; });
  ASSERT_NE(trash, rows.end());
  uia::select_row(kWindow, 0, static_cast<std::int32_t>(trash - rows.begin()));
  EXPECT_EQ(view.selected_key, view.trash_label);
  uia::select_row(kWindow, 0, static_cast<std::int32_t>(rows.size()));  // ignored
  EXPECT_EQ(view.selected_key, view.trash_label);

  double x, y, w, h;
  ASSERT_TRUE(uia::list_bounds(kWindow, 0, x, y, w, h));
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
  const struct {
    Span in, out;
  } cases[] = {{{7, 3}, {7, 7}}, {{-5, 3}, {0, 3}}, {{8, 12}, {8, 11}}, {{20, 30}, {11, 11}}};
  for (const auto& c : cases) EXPECT_EQ(uia::clamp_span(kWindow, c.in), c.out) << c.in.start;
  EXPECT_EQ(uia::text(kWindow, {0, 11}, -1), u"Hello world");
  EXPECT_EQ(uia::text(kWindow, {0, 11}, 0), u"");
  EXPECT_EQ(uia::text(kWindow, {0, 11}, 4), u"Hell");
  EXPECT_EQ(uia::expand(kWindow, uia::unit_document, {3, 4}), (Span{0, 11}));
  EXPECT_FALSE(uia::read_only(kWindow));
}

TEST_F(Accessibility, CharactersStepOverAPairForwardOnly) {
  show(u"a\U0001F600b");  // a, the pair at 1–2, b
  Span s{1, 1};
  EXPECT_EQ(uia::move(kWindow, uia::unit_character, 1, s), 1);
  EXPECT_EQ(s, (Span{3, 3}));
  EXPECT_EQ(uia::move(kWindow, uia::unit_character, -1, s), -1);
  EXPECT_EQ(s, (Span{2, 2}));
  s = {0, 0};
  EXPECT_EQ(uia::move(kWindow, uia::unit_character, -1, s), 0);
  // A degenerate span reaches the end; one over the last character does not move.
  s = {3, 3};
  EXPECT_EQ(uia::move(kWindow, uia::unit_character, 1, s), 1);
  EXPECT_EQ(s, (Span{4, 4}));
  EXPECT_EQ(uia::move(kWindow, uia::unit_character, 1, s), 0);
  s = {3, 4};
  EXPECT_EQ(uia::move(kWindow, uia::unit_character, 1, s), 0);
  EXPECT_EQ(s, (Span{3, 4}));
  EXPECT_EQ(uia::expand(kWindow, uia::unit_character, {1, 1}), (Span{1, 3}));
}

TEST_F(Accessibility, LinesWordsAndParagraphs) {
  editor::Editor& ed = show(u"one two\n\nthree");  // "one two", "", "three"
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
  EXPECT_EQ(uia::unit_start(ed, uia::unit_line, 14), 9);

  Span s{0, 0};
  EXPECT_EQ(uia::move(kWindow, uia::unit_line, 2, s), 2);
  EXPECT_EQ(s, (Span{9, 9}));
  s = {0, 3};
  EXPECT_EQ(uia::move_endpoint(kWindow, false, uia::unit_word, 1, s), 1);
  EXPECT_EQ(s, (Span{0, 4}));
  EXPECT_EQ(uia::move_endpoint(kWindow, true, uia::unit_character, 20, s), 14);
  EXPECT_EQ(s, (Span{14, 14}));  // the start pulled the end along
  EXPECT_EQ(uia::move_endpoint(kWindow, true, uia::unit_word, -1, s), -1);
  EXPECT_EQ(s, (Span{9, 14}));
}

TEST_F(Accessibility, FindSelectAndScreenRectangles) {
  editor::Editor& ed = show(u"abc ABC abc");
  Span found;
  ASSERT_TRUE(uia::find_text(kWindow, {1, 11}, u"abc", false, false, found));
  EXPECT_EQ(found, (Span{8, 11}));  // not "ABC"
  ASSERT_TRUE(uia::find_text(kWindow, {0, 11}, u"ABC", true, true, found));
  EXPECT_EQ(found, (Span{8, 11}));
  EXPECT_FALSE(uia::find_text(kWindow, {0, 6}, u"xyz", false, true, found));

  uia::select(kWindow, {8, 4});  // clamps to (8, 8)
  EXPECT_EQ(uia::selection(kWindow), (Span{8, 8}));
  uia::select(kWindow, {4, 7});
  EXPECT_EQ(uia::selection(kWindow), (Span{4, 7}));
  EXPECT_EQ(ed.selection().caret, 7);
  EXPECT_TRUE(uia::editor_focused(kWindow));

  double ex, ey, es;
  ASSERT_TRUE(uia::editor_screen_origin(kWindow, ex, ey, es));
  double vx, vy;
  view_->editor_origin(vx, vy);
  EXPECT_DOUBLE_EQ(ex, 100 + 2 * vx);
  EXPECT_DOUBLE_EQ(ey, 50 + 2 * vy);
  const std::vector<double> caret = uia::text_rects(kWindow, {4, 4});
  ASSERT_EQ(caret.size(), 4u);
  const editor::Rect r = ed.caret_rect(4);
  EXPECT_DOUBLE_EQ(caret[0], ex + 2 * r.x);
  EXPECT_DOUBLE_EQ(caret[2], std::max(2 * r.width, 1.0));
  std::int32_t at = -1;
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
  ASSERT_EQ(keys.size(), 3u) << to_utf8(ed.markdown());
  const std::int32_t math = keys[0], note = keys[1], chart = keys[2];
  EXPECT_EQ(uia::attachment_name(kWindow, math), wtr(u"Formula"));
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
  EXPECT_EQ(uia::attachment_keys_in(kWindow, span), std::vector<std::int32_t>{note});
  EXPECT_EQ(uia::attachment_keys_in(kWindow, {0, 5}), std::vector<std::int32_t>{});
  EXPECT_FALSE(uia::block_span(kWindow, -1, span));
  EXPECT_FALSE(uia::block_span(kWindow, static_cast<std::int32_t>(ed.blocks().size()), span));
  double x, y, w, h;
  EXPECT_TRUE(uia::attachment_bounds(kWindow, note, x, y, w, h));
  EXPECT_FALSE(uia::attachment_bounds(kWindow, 0, x, y, w, h));
}

// ---- Without a view, an editor or an unlocked note ----

TEST_F(Accessibility, AMissingViewAnswersItsFallbacks) {
  const std::int32_t other = kWindow + 1;
  Span s{2, 5};
  EXPECT_FALSE(uia::editor_present(other));
  EXPECT_TRUE(uia::read_only(other));
  EXPECT_EQ(uia::text_length(other), 0);
  EXPECT_EQ(uia::move(other, uia::unit_word, 1, s), 0);
  EXPECT_EQ(s, (Span{2, 5}));
  EXPECT_EQ(uia::expand(other, uia::unit_line, s), s);
  EXPECT_EQ(uia::selection(other), Span{});
  EXPECT_TRUE(uia::text(other, s, -1).empty());
  EXPECT_TRUE(uia::attachment_keys(other).empty());
  EXPECT_FALSE(uia::list_present(other, 0));
  EXPECT_TRUE(uia::list_rows(other, uia::kNotesList).empty());
  const int before = invalidated_;
  uia::focus_editor(other);  // still redraws
  EXPECT_EQ(invalidated_, before + 1);
}

TEST_F(Accessibility, TextEventsReachListenersInOrder) {
  show(u"Hello\n");
  // Listeners stay for the process: this one writes to storage that outlives the test.
  static std::vector<std::pair<int, uia::TextEvent>> heard;
  uia::add_listener([&](std::int32_t w, uia::TextEvent e) { heard.emplace_back(w, e); });
  uia::add_listener(nullptr);  // dropped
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

}  // namespace
}  // namespace wren
