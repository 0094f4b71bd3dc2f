// The view's answers to its web host over a real view and the scripted engine: heights and
// their deferred save, page rectangles, the table menu's page calls, focus and Esc, wheel, the
// sheets' and the sketch window's completions, and a failed runtime.
#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/dialect/drawing_state.hpp"
#include "core/dialect/parse.hpp"
#include "core/dialect/plain_text.hpp"
#include "dialogs/form_model.hpp"
#include "foundation/text.hpp"
#include "mainview/key_codes.hpp"
#include "mainview/main_view.hpp"
#include "support/seed.hpp"
#include "main_view_notes_fixture.hpp"
#include "web/chart_content.hpp"
#include "web/fake_backend.hpp"
#include "web/host.hpp"
#include "web/page_files.hpp"
#include "web/table_content.hpp"

namespace wren {
namespace {

using testing::FakeBackend;
using testing::FakeView;
using testing::sheet_values;
using testing::Window;

using testing::kH;
using testing::kW;
const char kTable[] = "| A | B |\n| --- | --- |\n| 1 | 2 |\n";

class MainViewWeb : public MainViewNotes {
 protected:
  void SetUp() override {
    auto engine = std::make_unique<FakeBackend>();
    fake = engine.get();
    web::set_backend(std::move(engine));
    MainViewNotes::SetUp();
  }
  void TearDown() override {
    web::set_backend(std::make_unique<FakeBackend>());
    MainViewNotes::TearDown();
  }

  MainView::EditorSlot& open(MainView& view, const std::string& id) {
    window.draw(view, kW, kH, 1);
    return MainViewNotes::open(view, id);
  }
  // The shown note's web blocks placed through the view, with the runtime ready: the page of
  // the first one.
  FakeView* show_pages(MainView& view) {
    web::ensure_runtime({});
    fake->finish_start();
    std::vector<web::Want> wants;
    for (const auto& frame : view.shown_editor()->web_block_frames(0))
      wants.push_back(view.web_block_rect(frame, view.detail_left(), view.detail_top(), 0, 0));
    EXPECT_FALSE(wants.empty());
    if (wants.empty()) return nullptr;
    view.web_host()->sync(reinterpret_cast<NativeWindow>(0x1000), wants, {0, 0, kW, kH}, false,
                          core::NoteColor::named("yellow"), false);
    web::Host::Page* page = view.web_host()->find_page(wants[0].key);
    EXPECT_TRUE(page);
    if (!page) return nullptr;
    auto* fv = static_cast<FakeView*>(page->view.get());
    fv->post("msg", "{\"doc_ready\":1}");
    return fv;
  }
  static void report_height(FakeView* page, int height) {
    page->post("msg", "{\"edited\":{\"height\":" + std::to_string(height) + "}}");
  }
  static std::string key_of(const MainView::EditorSlot& slot, std::size_t block = 0) {
    return core::dialect::embed_key(slot.editor->blocks()[block]).value_or("");
  }
  FakeBackend* fake = nullptr;
  Window window;
};

TEST_F(MainViewWeb, ABurstOfHeightsIsSavedOnceHalfASecondAfterTheLastChange) {
  const std::string id = create_note(std::string("Text\n\n") + kTable);
  MainView view(1);
  MainView::EditorSlot& slot = open(view, id);
  const std::string key = key_of(slot, 2);
  ASSERT_FALSE(key.empty());
  slot.attachments->set_web_height("table-00000000", 80);  // a block the note no longer has
  FakeView* page = show_pages(view);
  ASSERT_TRUE(page);

  report_height(page, 120);
  advance(view, 0.3);
  report_height(page, 140);
  advance(view, 0.4);  // 0.7 s after the first report: a save of the first is overdue by now
  settle_store();
  EXPECT_TRUE(stored(id).meta.heights.empty());
  EXPECT_NE(view.heights_timer, 0u);
  advance(view, 0.11);
  settle_store();
  EXPECT_EQ(view.heights_timer, 0u);
  EXPECT_EQ(stored(id).meta.heights, (core::IntMap{{key, 140}}));

  // The same height again changes nothing and arms nothing.
  report_height(page, 140);
  EXPECT_EQ(view.heights_timer, 0u);
}

TEST_F(MainViewWeb, HeightsOfAnUnlockedNoteGoToItsPackageAndALockedNoteSavesNothing) {
  const std::string id = create_note(kTable);
  MainView view(1);
  MainView::EditorSlot& slot = open(view, id);
  const std::string key = key_of(slot);
  FakeView* page = show_pages(view);
  ASSERT_TRUE(page);

  slot.unlocked_protected = true;
  slot.package = std::make_unique<core::NotePackage>();
  report_height(page, 90);
  advance(view, 0.6);
  settle_store();
  EXPECT_EQ(slot.package->meta.heights, (core::IntMap{{key, 90}}));
  EXPECT_TRUE(stored(id).meta.heights.empty());

  slot.unlocked_protected = false;
  slot.locked = true;
  report_height(page, 95);
  advance(view, 0.6);
  settle_store();
  EXPECT_TRUE(stored(id).meta.heights.empty());
}

TEST_F(MainViewWeb, PageRectanglesRoundEachEdgeFromTheFrame) {
  MainView view(1);
  struct Case {
    editor::WebBlockFrame frame;
    double scale, ox, oy, px, py;
    web::Rect rect;
  } cases[] = {
      {{"k", 0, 0, 10, 20, 100, 50}, 1.5, 0, 0, 0, 0, {15, 30, 165, 105}},
      // The far edge rounds from itself: 10.3 + 10.4 → 21, not 10 + round(10.4).
      {{"k", 0, 0, 10.3, 0, 10.4, 10}, 1, 0, 0, 0, 0, {10, 0, 21, 10}},
      // Halves go away from zero; the content origin is in DIPs, the canvas origin in pixels.
      {{"k", 0, 1, 0.25, 0.25, 1, 1}, 2, 0, 0, 7, -3, {8, -3, 10, -1}},
      {{"k", 0, 2, 5, 5, 10, 10}, 2, 100, 50, 0, 0, {210, 110, 230, 130}},
  };
  for (const Case& c : cases) {
    view.set_size(800, 600, c.scale);
    const web::Want want = view.web_block_rect(c.frame, c.ox, c.oy, c.px, c.py);
    EXPECT_EQ(want.key, "k");
    EXPECT_EQ(static_cast<int>(want.kind), c.frame.page_kind);
    EXPECT_EQ(want.block, nullptr);  // no note shown
    EXPECT_EQ(want.rect.left, c.rect.left) << c.frame.x;
    EXPECT_EQ(want.rect.top, c.rect.top) << c.frame.y;
    EXPECT_EQ(want.rect.right, c.rect.right) << c.frame.x;
    EXPECT_EQ(want.rect.bottom, c.rect.bottom) << c.frame.y;
  }
}

TEST_F(MainViewWeb, TheTableMenuSendsItsCallsToTheBlocksPage) {
  const std::string id = create_note(kTable);
  MainView view(1);
  MainView::EditorSlot& slot = open(view, id);
  const std::string key = key_of(slot);
  FakeView* page = show_pages(view);
  ASSERT_TRUE(page);
  page->scripts.clear();

  view.table_menu_choice(key, 0, 1, 4);
  view.table_menu_choice(key, 0, 1, 1);
  view.table_menu_choice(key, 2, 3, 12);
  view.table_menu_choice(key, 2, 3, 23);
  view.table_menu_choice(key, 2, 3, 0);  // a submenu's own entry does nothing
  view.table_menu_choice("other", 2, 3, 4);
  EXPECT_EQ(page->scripts,
            (std::vector<std::string>{
                "insert_row('eyJyb3ciOjAsImNvbCI6MX0=');", "toggle_headers();",
                web::js_call("toggle_align", "{\"row\":2,\"col\":3,\"align\":\"Center\"}"),
                web::js_call("toggle_font", "{\"row\":2,\"col\":3,\"font\":\"Large\"}")}));

  // "Delete Table" takes the block out of the note.
  view.table_menu_choice(key, 0, 0, 30);
  EXPECT_FALSE(slot.editor->find_web_block(key, nullptr));

  const std::vector<MenuItem> items = table_menu_items();
  std::vector<std::u16string> titles;
  for (const MenuItem& item : items) titles.push_back(item.title);
  EXPECT_EQ(titles, (std::vector<std::u16string>{
                        u"Toggle Headers", u"", u"Insert Column", u"Delete Column", u"",
                        u"Insert Row", u"Delete Row", u"", u"Text", u"", u"Delete Table"}));
  const MenuItem& text = items[8];
  ASSERT_EQ(text.children.size(), 8u);
  EXPECT_EQ(text.children[1].title, u"Center");
  EXPECT_EQ(text.children[1].id, 12);
  EXPECT_TRUE(text.children[4].separator);
  EXPECT_EQ(items[1].separator && items[4].separator && items[7].separator && items[9].separator,
            true);
  EXPECT_FALSE(items[8].separator);
  EXPECT_EQ(text.children[7].id, 23);
  EXPECT_TRUE(items[0].enabled);
  EXPECT_FALSE(items[0].checked);
}

TEST_F(MainViewWeb, FocusInAPageKeepsTheSelectionAndEscGivesTheEditorTheKeyboard) {
  const std::string id = create_note(std::string("Text\n\n") + kTable);
  MainView view(1);
  MainView::EditorSlot& slot = open(view, id);
  const std::string key = key_of(slot, 2);
  FakeView* page = show_pages(view);
  ASSERT_TRUE(page);
  view.set_focus(MainView::focus_list);

  slot.editor->select(2, 2);
  page->events.focus();
  EXPECT_EQ(view.web_focus_key, key);
  // The block is not selected: a key typed after Esc must not replace it.
  EXPECT_EQ(slot.editor->selection(), (core::edit::Selection{2, 2}));

  const int shell_focus = shell.count("focus");
  EXPECT_TRUE(page->events.key(web::PageKey::escape));
  EXPECT_TRUE(view.web_focus_key.empty());
  EXPECT_EQ(view.focus, MainView::focus_editor);
  EXPECT_TRUE(view.editor_has_focus());
  EXPECT_EQ(shell.count("focus"), shell_focus + 1);
}

TEST_F(MainViewWeb, AWheelNotchFromAPageScrollsTheEditorThreeLines) {
  std::string body = kTable;
  for (int i = 0; i < 200; ++i) body += "\nLine " + std::to_string(i) + "\n";
  const std::string id = create_note(body);
  MainView view(1);
  MainView::EditorSlot& slot = open(view, id);
  FakeView* page = show_pages(view);
  ASSERT_TRUE(page);

  slot.editor->scroll_to(400);
  slot.editor->scroll_by_wheel(-3, false);
  const double expected = slot.editor->scroll_y();
  slot.editor->scroll_to(400);
  page->post("wheel", "{\"dy\":100,\"mode\":0}");  // one notch towards the user
  EXPECT_NE(expected, 400);
  EXPECT_EQ(slot.editor->scroll_y(), expected);
}

TEST_F(MainViewWeb, ActivatingABlockFocusesItsPageOrTellsWhyTheRuntimeFailed) {
  const std::string id = create_note(kTable);
  MainView view(1);
  MainView::EditorSlot& slot = open(view, id);
  const std::string key = key_of(slot);

  slot.editor->on_web_block(key, -1, -1);
  EXPECT_EQ(view.web_focus_key, key);

  view.web_focus_key.clear();
  EXPECT_EQ(slot.attachments->web_unavailable(), u"");
  web::ensure_runtime({});
  fake->finish_start(u"The web view could not start.");
  ASSERT_EQ(web::runtime_status(), 3);
  EXPECT_EQ(slot.attachments->web_unavailable(), u"The web view could not start.");  // its blocks say it
  slot.editor->on_web_block(key, -1, -1);
  EXPECT_TRUE(view.web_focus_key.empty());
  EXPECT_TRUE(shell.messages.empty());  // not inside the editor's call
  settle_store();                       // what the view posted through `later`
  ASSERT_EQ(shell.messages.size(), 1u);
  EXPECT_EQ(shell.messages[0].caption, u"Wrenfolio");
  EXPECT_EQ(shell.messages[0].text, u"The web view could not start.");
}

TEST_F(MainViewWeb, SheetsWriteTheirBlockBackOnlyWhenAcceptedAndTheBlockIsStillThere) {
  const std::string id = create_note(
      "```wrenfolio-chart c1 color=red type=bar\na,1\n```\n\n"
      "```wrenfolio-math m1\nx^2\n```\n\n"
      "```wrenfolio-note n1\nold\n```\n");
  MainView view(1);
  MainView::EditorSlot& slot = open(view, id);
  editor::Editor& ed = *slot.editor;
  using core::dialect::EmbedKind;
  auto block = [&](EmbedKind kind, const char16_t* name) {
    const core::dialect::Block* b = view.find_embed_block(slot.id, name, kind, nullptr);
    return b ? *b : core::dialect::Block();
  };

  // Snapshots of the old content: a written block's goes, a cancelled one's stays.
  const std::string chart_key = *core::dialect::embed_key(block(EmbedKind::chart, u"c1"));
  const std::string math_key = *core::dialect::embed_key(block(EmbedKind::math, u"m1"));
  slot.attachments->set_web_snapshot(chart_key, testing::small_image());
  slot.attachments->set_web_snapshot(math_key, testing::small_image());

  // Beyond the list of types: the last one; the other attributes stay.
  view.chart_sheet_done(slot.id, u"c1")(DialogResult::ok,
                                        sheet_values({{"csv", u"b,2\r\n\r\n"}}, 99));
  EXPECT_FALSE(slot.attachments->web_snapshot(chart_key));
  const auto chart = block(EmbedKind::chart, u"c1");
  EXPECT_EQ(chart.body(), u"b,2\n");
  EXPECT_EQ(chart.embed_attributes(),
            (std::map<std::u16string, std::u16string>{
                {u"color", u"red"}, {u"type", web::chart_types().back().second}}));

  view.math_sheet_done(slot.id, u"m1")(DialogResult::cancel, sheet_values({{"tex", u"y"}}));
  EXPECT_EQ(block(EmbedKind::math, u"m1").body(), u"x^2\n");
  EXPECT_TRUE(slot.attachments->web_snapshot(math_key));
  view.math_sheet_done(slot.id, u"m1")(DialogResult::ok, sheet_values({{"tex", u"y\n"}}));
  EXPECT_EQ(block(EmbedKind::math, u"m1").body(), u"y\n");
  EXPECT_FALSE(slot.attachments->web_snapshot(math_key));
  // Another kind under the same name, a missing name, another slot: dropped.
  view.math_sheet_done(slot.id, u"c1")(DialogResult::ok, sheet_values({{"tex", u"z"}}));
  view.math_sheet_done(slot.id, u"gone")(DialogResult::ok, sheet_values({{"tex", u"z"}}));
  view.math_sheet_done(slot.id + 7, u"m1")(DialogResult::ok, sheet_values({{"tex", u"z"}}));
  EXPECT_EQ(block(EmbedKind::chart, u"c1").body(), u"b,2\n");
  EXPECT_EQ(block(EmbedKind::math, u"m1").body(), u"y\n");

  // Opened read-only: never written back.
  view.nested_note_done(slot.id, u"n1", true)(DialogResult::ok, sheet_values({{"text", u"new"}}));
  EXPECT_EQ(block(EmbedKind::note, u"n1").body(), u"old\n");
  view.nested_note_done(slot.id, u"n1", false)(DialogResult::ok,
                                               sheet_values({{"text", u"new\r\n"}}));
  EXPECT_EQ(block(EmbedKind::note, u"n1").body(), u"new\n");

  // What the editor holds survives saving and loading again.
  const std::u16string markdown = ed.markdown();
  advance(view, 1.1);
  settle_store();
  EXPECT_EQ(core::widen(*stored(id).markdown), markdown);

  // A sheet that ends after its view is gone does nothing.
  MainView::SheetDone late;
  {
    MainView other(2);
    late = other.chart_sheet_done(1, u"c1");
  }
  late(DialogResult::ok, sheet_values({{"csv", u"x"}}));
}

TEST_F(MainViewWeb, AnEditedDrawingReplacesItsAttachmentAndLeavesTheTextAlone) {
  const std::string id = create_note("![Sketch](attachments/abc.png)\n");
  MainView view(1);
  MainView::EditorSlot& slot = open(view, id);
  const std::u16string before = slot.editor->markdown();
  const auto ref = core::dialect::AttachmentRef::image(u"Sketch", u"attachments/abc.png");
  core::drawing::State state;

  view.finish_drawing(slot.id, ref, 0, 0)("", state);  // abandoned
  EXPECT_FALSE(slot.attachments->is_drawing(u"abc.png"));

  view.finish_drawing(slot.id, ref, 0, 0)("PNGBYTES", state);
  EXPECT_TRUE(slot.attachments->is_drawing(u"abc.png"));
  EXPECT_EQ(slot.attachments->drawing_state(u"abc.png"), core::drawing::write_state(state));
  EXPECT_EQ(slot.editor->markdown(), before);
  advance(view, 1.1);
  settle_store();
  const core::NotePackage saved = stored(id);
  ASSERT_TRUE(saved.files.count("attachments/abc.png"));
  EXPECT_EQ(saved.files.at("attachments/abc.png"), "PNGBYTES");

  // A read-only note takes no drawing.
  slot.editor->set_read_only(true);
  view.finish_drawing(slot.id, ref, 0, 0)("OTHER", state);
  EXPECT_EQ(*slot.attachments->data(u"attachments/abc.png"), "PNGBYTES");
}

// ---- Which blocks are live, a page's edits, the menu, the sheets ----

// A shell with a window on screen, at a canvas origin, that keeps each form it is asked for.
class WebShell : public testing::FakeShellOps {
 public:
  bool canvas_origin(int window, NativeWindow* handle, double* x, double* y) override {
    FakeShellOps::canvas_origin(window, handle, x, y);
    *handle = reinterpret_cast<NativeWindow>(0x1000);
    *x = origin_x;
    *y = origin_y;
    return true;
  }
  void show_form(int window, const DialogSpec& form,
                 std::function<void(DialogResult, const DialogValues&)> done) override {
    specs.push_back(form);
    FakeShellOps::show_form(window, form, std::move(done));
  }
  double origin_x = 0, origin_y = 0;
  std::vector<DialogSpec> specs;
};

class MainViewWebBlocks : public MainViewWeb {
 protected:
  void SetUp() override {
    MainViewWeb::SetUp();
    app_internal::set_shell(&web_shell);
    web::ensure_runtime({});
    fake->finish_start();
  }
  void TearDown() override {
    mainview_testing::script_popup(nullptr);
    app_internal::set_shell(&shell);
    MainViewWeb::TearDown();
  }
  // Syncs and lets every new page report it is ready, so the host counts it as shown.
  void sync(MainView& view) {
    view.sync_web_blocks();
    if (!view.host) return;
    const std::vector<FakeView*> made = fake->views;
    for (FakeView* each : made)
      if (each->view && ready.insert(each).second) each->post("msg", "{\"doc_ready\":1}");
    view.sync_web_blocks();
  }
  FakeView* page_of(MainView& view, const std::string& key) {
    web::Host::Page* page = view.host ? view.host->find_page(key) : nullptr;
    return page ? static_cast<FakeView*>(page->view.get()) : nullptr;
  }
  // A white snapshot of the block `key` at its size in the view's pixels.
  static std::shared_ptr<const gfx::Image> picture(MainView& view, const std::string& key) {
    int width = 2, height = 2;
    for (const auto& frame : view.shown_editor()->web_block_frames(1e9))
      if (frame.key == key) {
        width = static_cast<int>(std::lround(frame.width * view.scale));
        height = static_cast<int>(std::lround(frame.height * view.scale));
      }
    const std::vector<std::uint8_t> white(static_cast<std::size_t>(width) * height * 4, 0xFF);
    return gfx::Image::from_bgra(white.data(), width, height, width * 4, gfx::AlphaType::premul);
  }
  // The key of the note's first table.
  static std::string first_table(MainView::EditorSlot& slot) {
    for (std::size_t b = 0; b < slot.editor->blocks().size(); ++b)
      if (web::page_kind_for_block(slot.editor->blocks()[b])) return key_of(slot, b);
    return {};
  }
  // Opens a new note of one table in `view` and shows its page: the page; `key` the table's.
  FakeView* open_table(MainView& view, std::string& key) {
    MainView::EditorSlot& slot = open(view, create_note(kTable));
    key = key_of(slot);
    sync(view);
    return page_of(view, key);
  }
  WebShell web_shell;
  std::set<FakeView*> ready;
};

TEST_F(MainViewWebBlocks, PagesShowOnlyOverAPaneAtRestWithNoSheetOpen) {
  MainView view(1);
  std::string key;
  FakeView* page = open_table(view, key);
  ASSERT_TRUE(page);
  MainView::EditorSlot& slot = *view.shown_slot();
  EXPECT_TRUE(page->shown);
  EXPECT_EQ(slot.attachments->live_blocks, std::set<std::string>{key});

  auto& pane = *view.detail_stack.panes()[0];
  struct Case {
    const char* what;
    double offset, opacity;
    bool modal, locked;
  } cases[] = {
      {"sliding", 0.5, 1, false, false},
      {"fading", 0, 0.9, false, false},
      {"a sheet open", 0, 1, true, false},
      {"locked", 0, 1, false, true},
  };
  for (const Case& c : cases) {
    pane.position_y.presented[0] = c.offset;
    pane.opacity.presented[0] = c.opacity;
    web_shell.modal = c.modal;
    slot.locked = c.locked;
    view.sync_web_blocks();
    EXPECT_FALSE(page->shown) << c.what;
    EXPECT_TRUE(slot.attachments->live_blocks.empty()) << c.what;
    pane.position_y.presented[0] = 0;
    pane.opacity.presented[0] = 1;
    web_shell.modal = false;
    slot.locked = false;
    view.sync_web_blocks();
    EXPECT_TRUE(page->shown) << c.what;
    EXPECT_EQ(slot.attachments->live_blocks, std::set<std::string>{key}) << c.what;
  }
}

TEST_F(MainViewWebBlocks, ANoteWithoutWebBlocksMakesNoHost) {
  const std::string id = create_note("Just text\n");
  MainView view(1);
  open(view, id);
  view.sync_web_blocks();
  EXPECT_FALSE(view.host);
  EXPECT_TRUE(fake->views.empty());
}

TEST_F(MainViewWebBlocks, OnceSnapshotsExistOnlyTheActiveBlockIsLiveUnlessTheNoteIsProtected) {
  const std::string id =
      create_note(std::string(kTable) + "\nText\n\n| C | D |\n| --- | --- |\n| 3 | 4 |\n");
  MainView view(1);
  MainView::EditorSlot& slot = open(view, id);
  std::vector<std::string> keys;
  for (const auto& b : slot.editor->blocks())
    if (auto k = core::dialect::embed_key(b)) keys.push_back(*k);
  ASSERT_EQ(keys.size(), 2u);
  const std::string first = keys[0];
  const std::string second = keys[1];
  sync(view);
  EXPECT_EQ(slot.attachments->live_blocks, (std::set<std::string>{first, second}));

  slot.attachments->set_web_snapshot(first, picture(view, first));
  slot.attachments->set_web_snapshot(second, picture(view, second));
  view.web_focus_key = second;
  sync(view);
  EXPECT_EQ(slot.attachments->live_blocks, std::set<std::string>{second});

  slot.attachments->is_protected = true;
  sync(view);
  EXPECT_EQ(slot.attachments->live_blocks, (std::set<std::string>{first, second}));
}

TEST_F(MainViewWebBlocks, AThemeColourOrWidthChangeDropsEverySnapshotOnceEachWay) {
  const std::string id = create_note(kTable);
  MainView view(1);
  MainView::EditorSlot& slot = open(view, id);
  const std::string key = key_of(slot);
  sync(view);  // the first sync records the theme the snapshots are made in
  auto snapshot_survives = [&] {
    slot.attachments->set_web_snapshot(key, picture(view, key));
    view.sync_web_blocks();
    return slot.attachments->web_snapshot(key) != nullptr;
  };
  EXPECT_TRUE(snapshot_survives());
  view.dark = true;
  EXPECT_FALSE(snapshot_survives());
  EXPECT_TRUE(snapshot_survives());
  view.dark = false;
  EXPECT_FALSE(snapshot_survives());
  EXPECT_TRUE(snapshot_survives());
  slot.color = "red";
  EXPECT_FALSE(snapshot_survives());
  EXPECT_TRUE(snapshot_survives());
  // A snapshot of the block at another width shows it stretched.
  const auto narrow = gfx::Image::from_bgra(std::vector<std::uint8_t>(123 * 8, 0xFF).data(), 123,
                                            2, 123 * 4, gfx::AlphaType::premul);
  slot.attachments->set_web_snapshot(key, narrow);
  view.sync_web_blocks();
  EXPECT_FALSE(slot.attachments->web_snapshot(key));
  EXPECT_TRUE(snapshot_survives());
}

// Under a dialog the pages stay hidden, so a change of appearance reaches the blocks through
// pictures drawn off screen in the new look: Dark, then Light again before the Dark ones came.
// The on-screen page's picture asked for before the change comes late and never stands in, the
// drawing of the look left goes, and the block is pictured in Light.
TEST_F(MainViewWebBlocks, UnderADialogANewAppearanceIsPicturedOffScreenAndLatePicturesGo) {
  MainView view(1);
  std::string key;
  FakeView* page = open_table(view, key);
  ASSERT_TRUE(page && page->shown);
  MainView::EditorSlot& slot = *view.shown_slot();
  report_height(page, 60);
  sync(view);
  view.web_host()->capture(*view.web_host()->find_page(key));
  ASSERT_EQ(page->snapshots.size(), 1u);
  slot.attachments->set_web_snapshot(key, picture(view, key));

  web_shell.modal = true;
  auto offscreen_pages = [&] {
    std::vector<FakeView*> made;
    for (FakeView* each : fake->views)
      if (each->offscreen) made.push_back(each);
    return made;
  };
  view.dark = true;
  view.sync_web_blocks();
  EXPECT_FALSE(page->shown);
  EXPECT_FALSE(slot.attachments->web_snapshot(key)) << "the light picture stands in Dark";
  ASSERT_EQ(offscreen_pages().size(), 1u);
  EXPECT_TRUE(offscreen_pages()[0]->dark);
  // The on-screen page's light picture comes now.
  page->snapshots[0](picture(view, key));
  EXPECT_FALSE(slot.attachments->web_snapshot(key)) << "a late light picture stands in Dark";

  view.dark = false;
  view.sync_web_blocks();
  ASSERT_EQ(offscreen_pages().size(), 1u);
  FakeView* light_page = offscreen_pages()[0];
  EXPECT_FALSE(light_page->dark) << "the dark drawing goes on";
  view.sync_web_blocks();
  EXPECT_EQ(offscreen_pages().size(), 1u) << "asked twice";

  fake->auto_snapshot = true;
  const int height = static_cast<int>(slot.editor->web_block_frames(1e9).at(0).height);
  light_page->post("msg", "{\"doc_ready\":1}");
  light_page->post("msg", "{\"edited\":{\"height\":" + std::to_string(height) + "}}");
  for (int i = 0; i < 10 && !slot.attachments->web_snapshot(key); ++i) fake->advance(100);
  ASSERT_TRUE(slot.attachments->web_snapshot(key)) << "no picture in Light";
  EXPECT_TRUE(offscreen_pages().empty());
  EXPECT_FALSE(page->shown);
  web_shell.modal = false;
}

TEST_F(MainViewWebBlocks, TheClipIsTheDetailPaneInWindowPixelsAtTheCanvasOrigin) {
  std::string body = kTable;
  for (int i = 0; i < 80; ++i) body += "\nline " + std::to_string(i) + "\n";
  const std::string id = create_note(body);
  MainView view(1);
  MainView::EditorSlot& slot = open(view, id);
  const std::string key = key_of(slot);
  view.set_size(kW, kH, 1.5);
  window.draw(view, kW, kH, 1.5);
  web_shell.origin_x = 10;
  web_shell.origin_y = 21;
  slot.editor->scroll_to(40);  // the table's top is above the pane
  ASSERT_LT(slot.editor->web_block_frames(0).at(0).y, 0)
      << slot.editor->scroll_y() << " " << slot.editor->web_block_frames(0).at(0).height;
  sync(view);
  FakeView* page = page_of(view, key);
  ASSERT_TRUE(page);
  ASSERT_TRUE(page->shown);
  EXPECT_EQ(page->clip.top, static_cast<int>(std::round(1.5 * view.detail_top() + 21)));
  EXPECT_LT(page->bounds.top, page->clip.top);
  // Bounds are the block's rectangle relative to the clip.
  EXPECT_EQ(page->clip.left + page->bounds.left,
            static_cast<int>(std::lround(
                1.5 * (view.detail_left() + slot.editor->web_block_frames(0)[0].x) + 10)));
}

TEST_F(MainViewWebBlocks, AnEditGivesTheTableANewKeyAndItsPageHeightAndFocusFollow) {
  const std::string id = create_note(kTable);
  MainView view(1);
  MainView::EditorSlot& slot = open(view, id);
  const std::string key = key_of(slot);
  sync(view);
  FakeView* page = page_of(view, key);
  ASSERT_TRUE(page);
  slot.attachments->set_web_height(key, 77);
  slot.attachments->set_web_snapshot(key, picture(view, key));
  view.web_focus_key = key;

  view.web_block_changed(key,
                         u"<table><thead><tr><th>A</th><th>B</th></tr></thead>"
                         u"<tbody><tr><td>1</td><td>changed</td></tr></tbody></table>");
  const std::string now_key = key_of(slot);
  ASSERT_NE(now_key, key);
  EXPECT_NE(slot.editor->markdown().find(u"changed"), std::u16string::npos);
  EXPECT_EQ(page_of(view, now_key), page);
  EXPECT_EQ(page_of(view, key), nullptr);
  EXPECT_EQ(slot.attachments->heights.at(now_key), 77);
  EXPECT_EQ(slot.attachments->web_snapshot(key), nullptr);
  EXPECT_EQ(view.web_focus_key, now_key);

  // Read-only: the edit is dropped.
  slot.editor->set_read_only(true);
  view.web_block_changed(now_key, u"<table><tr><td>x</td></tr></table>");
  EXPECT_EQ(key_of(slot), now_key);

  // The edit reaches the stored note.
  advance(view, 1.1);
  settle_store();
  EXPECT_NE(stored(id).markdown->find("changed"), std::string::npos);
}

TEST_F(MainViewWebBlocks, TheTableMenuOpensAtThePointerAndSendsTheChoice) {
  const std::string id = create_note(std::string(kTable) + "\n```wrenfolio-chart c1\na,1\n```\n");
  MainView view(1);
  MainView::EditorSlot& slot = open(view, id);
  const std::string key = key_of(slot);
  const std::string chart = key_of(slot, 2);
  sync(view);
  FakeView* page = page_of(view, key);
  ASSERT_TRUE(page);
  page->scripts.clear();

  std::int32_t answer = 4;
  std::vector<std::vector<MenuItem>> shown;
  mainview_testing::script_popup(
      [&](const std::vector<MenuItem>& items, std::int32_t, std::int32_t) {
        shown.push_back(items);
        return answer;
      });
  // Answers come through the host and open the menu later, outside its callback.
  page->post("msg", "{\"doc_menu\":{\"row\":0,\"col\":0}}");
  EXPECT_TRUE(shown.empty());
  settle_store();  // runs what the view posted through `later`
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].size(), table_menu_items().size());
  EXPECT_EQ(page->scripts, std::vector<std::string>{"insert_row('eyJyb3ciOjAsImNvbCI6MH0=');"});

  answer = 0;
  view.table_menu(key, 1, 1);
  EXPECT_EQ(page->scripts.size(), 1u);

  // A chart's menu request opens its sheet instead.
  view.table_menu(chart, 0, 0);
  EXPECT_EQ(shown.size(), 2u);
  ASSERT_EQ(web_shell.specs.size(), 1u);
  EXPECT_EQ(web_shell.specs[0].title, u"Chart");

  // Read-only: no menu.
  slot.editor->set_read_only(true);
  view.table_menu(key, 0, 0);
  EXPECT_EQ(shown.size(), 2u);
  slot.editor->set_read_only(false);

  answer = 30;
  view.web_focus_key = key;
  view.table_menu(key, 0, 0);
  EXPECT_FALSE(slot.editor->find_web_block(key, nullptr));
  EXPECT_TRUE(view.web_focus_key.empty());
}

// Without a mouse: Enter on a selected table brings its page up with the caret in the first
// cell; on a selected chart or formula it opens the sheet. The blocks stay as they were.
TEST_F(MainViewWebBlocks, EnterOnASelectedBlockOpensItsPageOrSheet) {
  const std::string id = create_note(std::string("Text\n\n") + kTable +
                                     "\n```wrenfolio-chart pie\na,1\n```\n\n```wrenfolio-math m1\n```\n");
  MainView view(1);
  MainView::EditorSlot& slot = open(view, id);
  sync(view);
  std::vector<std::int32_t> web_blocks;
  for (std::size_t b = 0; b < slot.editor->blocks().size(); ++b)
    if (web::page_kind_for_block(slot.editor->blocks()[b])) web_blocks.push_back(static_cast<std::int32_t>(b));
  ASSERT_EQ(web_blocks.size(), 3u);
  view.set_focus(MainView::focus_editor);
  const KeyState none{};
  const std::string table = key_of(slot, static_cast<std::size_t>(web_blocks[0]));

  slot.editor->select_block(web_blocks[0]);
  const std::u16string before = slot.editor->markdown();
  EXPECT_TRUE(view.key_down(vk::enter, none, false));
  EXPECT_EQ(view.web_focus_key, table);
  sync(view);
  FakeView* page = page_of(view, table);
  ASSERT_TRUE(page);
  ASSERT_FALSE(page->scripts.empty());
  EXPECT_EQ(page->scripts.back(), web::js_call("press_at", "{\"x\":-1,\"y\":-1}"));
  EXPECT_EQ(slot.editor->markdown(), before);  // the block stays

  for (std::size_t i : {std::size_t{1}, std::size_t{2}}) {
    web_shell.specs.clear();
    slot.editor->select_block(web_blocks[i]);
    EXPECT_TRUE(view.key_down(vk::enter, none, false)) << i;
    settle_store();
    ASSERT_EQ(web_shell.specs.size(), 1u) << i;
    EXPECT_EQ(web_shell.specs[0].title, i == 1 ? u"Chart" : u"MathJax");
    EXPECT_EQ(slot.editor->markdown(), before);
  }
}

// Enter on a selected table whose page ends its web process before it is ready, with keys typed
// for it meanwhile: the wait is given up, the keys go to the note's caret just after the table in
// their order, the note's bar says so, and the table is no longer selected, so nothing typed
// replaces it.
TEST_F(MainViewWebBlocks, KeysHeldForAPageThatFailsGoToTheNoteBesideTheTableAndAreTold) {
  const std::string id = create_note(std::string("Text\n\n") + kTable + "\nEnd\n");
  MainView view(1);
  MainView::EditorSlot& slot = open(view, id);
  std::int32_t block = -1;
  for (std::size_t b = 0; b < slot.editor->blocks().size() && block < 0; ++b)
    if (web::page_kind_for_block(slot.editor->blocks()[b])) block = static_cast<std::int32_t>(b);
  ASSERT_GE(block, 0);
  const std::string table = key_of(slot, static_cast<std::size_t>(block));
  view.set_focus(MainView::focus_editor);
  slot.editor->select_block(block);
  ASSERT_TRUE(view.key_down(vk::enter, KeyState{}, false));
  view.sync_web_blocks();  // the page is made; it never reports ready
  FakeView* page = page_of(view, table);
  ASSERT_TRUE(page);
  ASSERT_TRUE(view.web_press.has_value());
  // The window holds the keys typed now, as the shell does, and types each where it is given.
  std::vector<std::pair<std::uint64_t, char16_t>> typed;
  view.give_window_key = [&](std::uint64_t id, const KeyTarget& to) {
    EXPECT_EQ(to.editor, KeyEditor::note);
    for (const auto& [key, c] : typed)
      if (key == id) view.char_received(c, KeyState{});
  };
  for (const char16_t c : std::u16string(u"ab")) {
    const std::uint64_t id = view.hold_window_key();
    ASSERT_NE(id, 0u);
    typed.emplace_back(id, c);
  }
  web_shell.messages.clear();
  page->events.terminated();
  settle_store();
  EXPECT_FALSE(view.web_press.has_value());
  EXPECT_TRUE(view.web_focus_key.empty());
  EXPECT_TRUE(web_shell.messages.empty());
  EXPECT_EQ(web_shell.bar_text[1],
            u"The table could not be opened, so the keys typed for it went into the note.");
  const core::edit::Selection& at = slot.editor->selection();
  EXPECT_EQ(at.anchor, at.caret);
  EXPECT_EQ(view.hold_window_key(), 0u) << "keys are held on for the failed page";
  view.char_received(u'x', KeyState{});
  const std::string after = wren::to_utf8(slot.editor->markdown());
  EXPECT_NE(after.find(kTable), std::string::npos) << after;
  EXPECT_NE(after.find("abx"), std::string::npos) << after;
  EXPECT_EQ(after.find("Text\n\n"), 0u) << after;
}

// The web process dies while the cell being typed in still has the keys: what the page had
// reported reaches the note and the stored file.
TEST_F(MainViewWebBlocks, ACellBeingTypedInWhenTheWebProcessDiesReachesTheNote) {
  const std::string id = create_note(std::string("Text\n\n") + kTable + "\nEnd\n");
  MainView view(1);
  MainView::EditorSlot& slot = open(view, id);
  FakeView* page = show_pages(view);
  ASSERT_TRUE(page);
  const auto report = [&](const std::u16string& last_cell) {
    const std::u16string html = web::table_editor_html({u"A", u"B"}, {{u"1", last_cell}});
    page->post("msg", "{\"edited\":{\"height\":80,\"html\":" + web::json_string(html) + "}}");
  };
  report(u"2");
  report(u"2 and a half");
  page->events.terminated();
  EXPECT_NE(slot.editor->markdown().find(u"| 1 | 2 and a half |"), std::u16string::npos)
      << wren::to_utf8(slot.editor->markdown());
  advance(view, 1.1);
  settle_store();
  EXPECT_NE(stored(id).markdown->find("| 1 | 2 and a half |"), std::string::npos);
}

// Random runs of what a person and a web process do around a table: a click on the table, keys
// typed, the page's process killed (with the keys in a cell, with keys held for the page while it
// loads, or away from it), the process ended on purpose while a cell has the keys, and a page's
// document that does not load. After every
// step each key typed is where it was typed for or the person was told: a key typed in a cell is
// in the note once the page is gone, a key typed in the note is in the note, keys held for a page
// that failed go to the note's caret and are told in the note's bar, a page that closed with the
// keys is told in the note's bar and leaves the note's text with them, and nothing ever replaces
// the table.
TEST_F(MainViewWebBlocks, EveryKeyAroundADyingTablePageLandsWhereItWasTypedOrIsTold) {
  std::mt19937 random(testing::test_seed(119));
  const std::u16string closed =
      u"The table closed because its page stopped. Typing goes into the note; click the table "
      u"to edit it again.";
  const std::u16string unused =
      u"The table could not be opened, so the keys typed for it went into the note.";
  // How often each kind of end was drawn, for the check below that every one was.
  std::size_t killed_with_keys = 0, killed_while_held = 0, killed_away = 0, remade = 0,
              not_loaded = 0;
  for (int run = 0; run < 30; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const std::string id = create_note(std::string("Text\n\n") + kTable + "\nEnd\n");
    MainView view(1);
    MainView::EditorSlot& slot = open(view, id);
    sync(view);
    view.set_focus(MainView::focus_editor);
    web_shell.messages.clear();
    web_shell.bar_text.clear();
    const auto table = [&] {
      for (std::size_t b = 0; b < slot.editor->blocks().size(); ++b)
        if (web::page_kind_for_block(slot.editor->blocks()[b])) return key_of(slot, b);
      return std::string();
    };
    FakeView* page = page_of(view, table());
    ASSERT_TRUE(page);
    std::u16string cell = u"2";
    // The page reports its table as the cell stands: first as loaded, then after each key.
    const auto report = [&] {
      page->post("msg", "{\"edited\":{\"height\":80,\"html\":" +
                            web::json_string(web::table_editor_html({u"A", u"B"}, {{u"1", cell}})) +
                            "}}");
    };
    report();
    std::size_t in_note = 0, in_cell = 0, held = 0;
    std::u16string bar;
    bool typing_in_table = false;  // the keys wait for a page made again while a cell had them
    bool load_failed = false;  // until the page is made again
    const auto count = [&](char16_t c) {
      const std::u16string text = slot.editor->markdown();
      return static_cast<std::size_t>(std::count(text.begin(), text.end(), c));
    };
    // The page made again loads when `load` says, and a loaded one takes a press waiting for it,
    // with the keys held.
    const auto settle = [&](bool load) {
      page->scripts.clear();
      view.sync_web_blocks();
      const web::Host::Page* shown = view.host->find_page(table());
      if (load && !load_failed && page->view && shown && !shown->state.ready) {
        page->post("msg", "{\"doc_ready\":1}");
        view.sync_web_blocks();
        report();
      }
      view.sync_web_blocks();
      if (!view.web_press && view.web_focus_key == table() && !page->focused && page->view &&
          !page->scripts.empty() && page->scripts.back().find("press_at") != std::string::npos) {
        page->focused = true;
        page->events.focus();
        bar.clear();
        typing_in_table = false;
        EXPECT_EQ(held, 0u) << "keys held for the page that took the focus";
        report();
      }
    };
    // The shell's part: it keeps the keys the view holds for the page and types each where it is
    // given, the page's cell once it has the focus or the note's caret.
    view.give_window_key = [&](std::uint64_t, const KeyTarget& to) {
      ASSERT_GT(held, 0u);
      --held;
      if (to.editor == KeyEditor::cell) {
        ASSERT_TRUE(page->focused);
        cell += u'P';
        ++in_cell;
      } else {
        ASSERT_EQ(to.editor, KeyEditor::note);
        view.char_received(u'N', KeyState{});
        ++in_note;
      }
    };
    for (int step = 0; step < 25; ++step) {
      const int what = static_cast<int>(random() % 7);
      SCOPED_TRACE("step " + std::to_string(step) + " does " + std::to_string(what));
      if (what == 0) {  // a click on the table
        // A click on a table whose page is being made again keeps the keys waiting for it.
        if (!view.keyboard.awaits_page(table())) typing_in_table = false;
        view.activate_web_block(slot.id, table(), 12, 40);
        bar.clear();  // the click answers it
        settle(random() % 2);
      } else if (what == 1 || what == 2) {  // a key typed
        if (page->focused) {
          cell += u'P';
          ++in_cell;
          report();
        } else if (view.keyboard.awaits_page(table())) {
          ASSERT_NE(view.hold_window_key(), 0u);
          ++held;
        } else {
          ASSERT_TRUE(view.editor_has_focus());
          view.char_received(u'N', KeyState{});
          ++in_note;
        }
      } else if (what == 3) {  // the process killed
        const bool had_keys = page->focused;
        const bool awaited = view.keyboard.awaits_page(table());
        const bool keys_held = held > 0;
        page->view = false;
        page->ended_focused = had_keys;
        page->focused = false;
        load_failed = false;
        page->events.terminated();
        settle_store();
        ++(had_keys ? killed_with_keys : awaited ? killed_while_held : killed_away);
        if (had_keys) {
          EXPECT_TRUE(view.editor_has_focus());
          EXPECT_TRUE(view.web_focus_key.empty());
          bar = closed;
        } else if (awaited && typing_in_table) {
          bar = closed;
        } else if (awaited && keys_held) {
          bar = unused;
        }
        typing_in_table = false;
        EXPECT_EQ(held, 0u);
        EXPECT_EQ(count(u'P'), in_cell) << wren::to_utf8(slot.editor->markdown());
        settle(random() % 2);
      } else if (what == 4 && page->focused) {  // the process ended on purpose: the keys wait for the page
        ++remade;
        page->events.keys_leaving();
        typing_in_table = true;
        EXPECT_TRUE(view.web_press.has_value());
        page->view = false;
        page->focused = false;
        load_failed = false;
        page->events.terminated();
        settle_store();
        EXPECT_TRUE(view.web_press.has_value());
        settle(random() % 2);
      } else if (what == 5) {  // the page's load ends
        settle(true);
      } else if (what == 6 && !view.host->find_page(table())->state.ready) {
        // The page's document does not load: keys held for it were typed for nothing.
        ++not_loaded;
        load_failed = true;
        const bool awaited = view.keyboard.awaits_page(table());
        const bool keys_held = held > 0;
        page->events.load_failed();
        settle_store();
        if (awaited && typing_in_table) bar = closed;
        else if (awaited && keys_held) bar = unused;
        typing_in_table = false;
        EXPECT_EQ(held, 0u);
      }
      EXPECT_EQ(count(u'N'), in_note) << wren::to_utf8(slot.editor->markdown());
      EXPECT_LE(count(u'P'), in_cell);
      EXPECT_EQ(web_shell.bar_text[1], bar);
      EXPECT_TRUE(web_shell.messages.empty());
      std::size_t tables = 0;
      for (const auto& block : slot.editor->blocks()) tables += web::page_kind_for_block(block).has_value();
      ASSERT_EQ(tables, 1u) << wren::to_utf8(slot.editor->markdown());
    }
    // What the note holds reads back as the same blocks: keys typed beside the table never
    // joined it.
    const std::string markdown = wren::to_utf8(slot.editor->markdown());
    EXPECT_EQ(core::dialect::parse(slot.editor->markdown()).size(), slot.editor->blocks().size())
        << markdown;
    page->focused = false;
  }
  EXPECT_GT(killed_with_keys, 0u);
  EXPECT_GT(killed_while_held, 0u);
  EXPECT_GT(killed_away, 0u);
  EXPECT_GT(remade, 0u);
  EXPECT_GT(not_loaded, 0u);
  std::printf("ends drawn: %zu with the keys, %zu while keys were held, %zu away, %zu remade, "
              "%zu not loaded\n",
              killed_with_keys, killed_while_held, killed_away, remade, not_loaded);
}

// The program ends the pages' process while a cell being typed in has the keys (a screen reader
// started): the typed text reaches the note, and once the page is up again its caret goes back
// where it stood; keys typed meanwhile wait for it.
TEST_F(MainViewWebBlocks, APageMadeAgainWithTheKeysGetsThemBackWhereItsCaretStood) {
  const std::string id = create_note(std::string("Text\n\n") + kTable + "\nEnd\n");
  MainView view(1);
  MainView::EditorSlot& slot = open(view, id);
  sync(view);
  const auto table_key = [&] {
    for (std::size_t b = 0; b < slot.editor->blocks().size(); ++b)
      if (web::page_kind_for_block(slot.editor->blocks()[b])) return key_of(slot, b);
    return std::string();
  };
  std::string table = table_key();
  FakeView* page = page_of(view, table);
  ASSERT_TRUE(page);
  view.web_focus_key = table;
  for (const std::u16string& cell : {std::u16string(u"2"), std::u16string(u"22")}) {
    page->post("msg", "{\"edited\":{\"height\":80,\"html\":" +
                          web::json_string(web::table_editor_html({u"A", u"B"}, {{u"1", cell}})) +
                          "}}");
  }
  page->post("msg", "{\"caret\":{\"x\":43,\"y\":17}}");
  page->events.keys_leaving();
  ASSERT_TRUE(view.web_press.has_value());
  EXPECT_EQ(view.web_press->key, table);
  page->scripts.clear();
  view.sync_web_blocks();  // the page still handles the keys sent before: they wait
  EXPECT_TRUE(view.web_press.has_value());
  EXPECT_TRUE(page->scripts.empty());
  page->view = false;
  page->events.terminated();
  settle_store();
  EXPECT_NE(slot.editor->markdown().find(u"| 1 | 22 |"), std::u16string::npos);
  table = table_key();  // the edit gave the table a new key, and the keys follow it
  ASSERT_TRUE(view.web_press.has_value());
  EXPECT_EQ(view.web_press->key, table);
  EXPECT_EQ(view.web_focus_key, table);
  EXPECT_TRUE(web_shell.messages.empty());  // nothing failed that the person waited on

  page->scripts.clear();
  view.sync_web_blocks();
  ASSERT_TRUE(page->view);
  EXPECT_TRUE(view.web_press.has_value());  // not before the page is up
  page->post("msg", "{\"doc_ready\":1}");
  view.sync_web_blocks();
  EXPECT_FALSE(view.web_press.has_value());
  ASSERT_FALSE(page->scripts.empty());
  EXPECT_EQ(page->scripts.back(), web::js_call("press_at", "{\"x\":43,\"y\":17}"));
}

// A click on a table's placeholder while its page loads, and keys typed at every stage until
// the page takes the focus: after the click, after the page is made, after it took the click
// but before its cell has the focus. Each is held for the cell and reaches it in order; none
// reaches the note's caret.
TEST_F(MainViewWebBlocks, KeysTypedUntilAClickedPageHasTheFocusReachItsCellInOrder) {
  const std::string id = create_note(std::string("Text\n\n") + kTable + "\nEnd\n");
  MainView view(1);
  MainView::EditorSlot& slot = open(view, id);
  view.set_focus(MainView::focus_editor);
  const std::string table = first_table(slot);
  const std::u16string before = slot.editor->markdown();
  std::vector<std::uint64_t> held;
  std::vector<KeyGiven> given;
  view.give_window_key = [&](std::uint64_t key, const KeyTarget& to) {
    given.push_back({key, to});
  };
  const auto type = [&] {
    const std::uint64_t key = view.hold_window_key();
    ASSERT_NE(key, 0u) << "a key typed for the cell was not held";
    held.push_back(key);
  };
  view.activate_web_block(slot.id, table, 12, 40);
  ASSERT_NO_FATAL_FAILURE(type());
  view.sync_web_blocks();
  FakeView* page = page_of(view, table);
  ASSERT_TRUE(page);
  ASSERT_NO_FATAL_FAILURE(type());
  page->scripts.clear();
  page->post("msg", "{\"doc_ready\":1}");
  view.sync_web_blocks();
  ASSERT_FALSE(page->scripts.empty());
  EXPECT_EQ(page->scripts.back(), web::js_call("press_at", "{\"x\":12,\"y\":40}"));
  ASSERT_NO_FATAL_FAILURE(type());  // the page took the click; its cell has not the focus yet
  EXPECT_TRUE(given.empty());
  page->focused = true;
  page->events.focus();
  std::vector<KeyGiven> expected;
  for (const std::uint64_t key : held) expected.push_back({key, {KeyEditor::cell, table}});
  EXPECT_EQ(given, expected);
  EXPECT_EQ(view.hold_window_key(), 0u) << "keys held on once the cell has the focus";
  EXPECT_EQ(slot.editor->markdown(), before);
  EXPECT_TRUE(web_shell.messages.empty());
  page->focused = false;
}

// Whatever moves the keys without a click in the window while a clicked table's page is on its
// way (a form over the note, the find bar, the search field, the notes list by a command or a
// screen reader, the note by a screen reader): the page is given up at once, the keys typed for
// it go to the note's caret and the person is told, and keys typed next are not held for it. A
// form, once closed, gives the keys back to the note.
TEST_F(MainViewWebBlocks, EveryRouteThatMovesTheKeysGivesUpAPageOnItsWay) {
  const std::string id = create_note(std::string("Text [a](https://a.example)\n\n") + kTable +
                                     "\nEnd\n");
  struct Route {
    const char* what;
    std::function<void(MainView&)> run;
    KeyEditor to;
    bool form;
  };
  const Route routes[] = {
      {"the Link form", [](MainView& v) { v.edit_link(); }, KeyEditor::form, true},
      {"the find bar", [](MainView& v) { v.find_action(1); }, KeyEditor::field, false},
      {"the search field", [](MainView& v) { v.toggle_list_search(); }, KeyEditor::field, false},
      {"every note selected", [](MainView& v) { v.select_all_notes(); }, KeyEditor::list, false},
      {"a row chosen by a screen reader", [](MainView& v) { v.accessibility_select_row(0); },
       KeyEditor::list, false},
      {"the note focused by a screen reader", [](MainView& v) { v.focus_shown_editor(); },
       KeyEditor::note, false},
  };
  for (const Route& route : routes) {
    MainView view(1);
    MainView::EditorSlot& slot = open(view, id);
    view.set_focus(MainView::focus_editor);
    const std::string table = first_table(slot);
    std::vector<KeyGiven> given;
    view.give_window_key = [&](std::uint64_t key, const KeyTarget& to) {
      given.push_back({key, to});
    };
    view.activate_web_block(slot.id, table, 12, 40);
    const std::uint64_t first = view.hold_window_key();
    const std::uint64_t second = view.hold_window_key();
    ASSERT_NE(first, 0u) << route.what;
    ASSERT_NE(second, 0u) << route.what;
    web_shell.bar_text[1].clear();
    const std::size_t forms = web_shell.form_done.size();

    route.run(view);
    const KeyTarget note{KeyEditor::note, slot.note_id};
    EXPECT_EQ(given, (std::vector<KeyGiven>{{first, note}, {second, note}})) << route.what;
    EXPECT_FALSE(web_shell.bar_text[1].empty()) << route.what << ": the person was not told";
    EXPECT_FALSE(view.keyboard.awaited().has_value()) << route.what;
    EXPECT_EQ(view.keyboard.focused().editor, route.to) << route.what;
    EXPECT_EQ(view.hold_window_key(), 0u) << route.what << ": a key was held for the page";
    if (route.form) {
      ASSERT_EQ(web_shell.form_done.size(), forms + 1) << route.what;
      web_shell.form_done.back()(DialogResult::cancel, DialogValues{});
      EXPECT_EQ(view.keyboard.focused(), note) << route.what;
    }
  }
}

TEST_F(MainViewWebBlocks, SheetsOpenWithTheBlocksTypeAndTextOrTheSamples) {
  const std::string id = create_note(
      "```wrenfolio-chart pie\na,1\n```\n\n```wrenfolio-chart area type=area\n```\n\n"
      "```wrenfolio-chart plain type=pie\nb,2\n```\n\n```wrenfolio-math m1\n```\n");
  MainView view(1);
  MainView::EditorSlot& slot = open(view, id);
  sync(view);
  const auto& blocks = slot.editor->blocks();
  std::vector<std::string> keys;
  for (const auto& b : blocks)
    if (auto k = core::dialect::embed_key(b)) keys.push_back(*k);
  ASSERT_EQ(keys.size(), 4u);

  struct Case {
    std::size_t block;
    std::u16string title;
    std::int32_t selected;  // −1: no choice
    std::u16string text;
  } cases[] = {
      {0, u"Chart", 0, u"a,1"},
      {1, u"Chart", 0,
       u"January,February,March,April,May,June,July\nExpectations,6,2,7,1,10,11\n"
       u"Growth,12,19,3,5,2,3"},
      {2, u"Chart", 4, u"b,2"},
      {3, u"MathJax", -1,
       u"When \\(a \\ne 0\\), there are two solutions to \\(ax^2 + bx + c = 0\\) and they are "
       u"$$x = {-b \\pm \\sqrt{b^2-4ac} \\over 2a}.$$"},
  };
  for (const Case& c : cases) {
    web_shell.specs.clear();
    view.web_panel(keys[c.block]);
    ASSERT_EQ(web_shell.specs.size(), 1u) << c.block;
    const DialogSpec& spec = web_shell.specs[0];
    EXPECT_EQ(spec.title, c.title);
    EXPECT_EQ(spec.ok_text, u"Save");
    const DialogField& area = spec.fields.back();
    EXPECT_EQ(area.content, c.text) << c.block;
    EXPECT_EQ(spec.focus_key, area.key);
    if (c.selected < 0) {
      EXPECT_EQ(spec.fields.size(), 1u);
      EXPECT_EQ(area.rows, 6);
      EXPECT_EQ(c.text.size(), 121u);
      continue;
    }
    ASSERT_EQ(spec.fields.size(), 2u);
    EXPECT_EQ(spec.fields[0].selected, c.selected) << c.block;
    EXPECT_EQ(spec.fields[0].choices.size(), 7u);
    EXPECT_EQ(spec.fields[0].choices[4], u"Pie");
    EXPECT_EQ(area.rows, 8);
  }

  // A type outside the list is saved as "bar". The sheets above end first: one at a time.
  for (auto& done : web_shell.form_done) done(DialogResult::cancel, sheet_values({}));
  web_shell.specs.clear();
  web_shell.form_done.clear();
  view.web_panel(keys[1]);
  ASSERT_EQ(web_shell.form_done.size(), 1u);
  web_shell.form_done[0](DialogResult::ok, sheet_values({{"csv", u"x,1\n"}}, 0));
  const core::dialect::Block* area =
      view.find_embed_block(slot.id, u"area", core::dialect::EmbedKind::chart, nullptr);
  ASSERT_TRUE(area);
  EXPECT_EQ(area->embed_attributes().at(u"type"), u"bar");
  EXPECT_EQ(area->body(), u"x,1\n");

  // Read-only: no sheet.
  slot.editor->set_read_only(true);
  web_shell.specs.clear();
  view.web_panel(keys[0]);
  EXPECT_TRUE(web_shell.specs.empty());
}

// A double click asks twice for a chart's sheet: one sheet opens. A sheet whose block changed
// while it was open (here by another way in, an undo would do the same) keeps the newer block
// and says so; once it ended, the block's sheet opens again.
TEST_F(MainViewWebBlocks, OneSheetPerBlockThatNeverSavesOverANewerBlock) {
  const std::string id = create_note(
      "```wrenfolio-chart c1 type=bar\na,1\n```\n\n```wrenfolio-math m1\nx\n```\n");
  MainView view(1);
  MainView::EditorSlot& slot = open(view, id);
  sync(view);
  std::vector<std::string> keys;
  for (const auto& b : slot.editor->blocks())
    if (auto k = core::dialect::embed_key(b)) keys.push_back(*k);
  ASSERT_EQ(keys.size(), 2u);
  const std::string chart = keys[0];
  const std::string math = keys[1];
  using core::dialect::EmbedKind;
  auto body = [&](EmbedKind kind, const char16_t* name) {
    const core::dialect::Block* b = view.find_embed_block(slot.id, name, kind, nullptr);
    return b ? b->body() : u"(none)";
  };

  view.web_panel(chart);
  view.web_panel(chart);
  view.web_panel(math);
  ASSERT_EQ(web_shell.form_done.size(), 2u);
  EXPECT_EQ(web_shell.specs[0].title, u"Chart");
  EXPECT_EQ(web_shell.specs[1].title, u"MathJax");
  web_shell.form_done[0](DialogResult::ok, sheet_values({{"csv", u"b,2"}}, 0));
  EXPECT_EQ(body(EmbedKind::chart, u"c1"), u"b,2\n");

  // The formula changes under its open sheet: the sheet's older text goes nowhere.
  view.math_sheet_done(slot.id, u"m1")(DialogResult::ok, sheet_values({{"tex", u"newer"}}));
  ASSERT_EQ(body(EmbedKind::math, u"m1"), u"newer\n");
  const std::size_t messages = web_shell.messages.size();
  web_shell.form_done[1](DialogResult::ok, sheet_values({{"tex", u"older"}}));
  settle_store();  // what the view posted through `later`
  EXPECT_EQ(body(EmbedKind::math, u"m1"), u"newer\n");
  EXPECT_EQ(web_shell.messages.size(), messages + 1);

  view.web_panel(chart);
  view.web_panel(math);
  EXPECT_EQ(web_shell.form_done.size(), 4u);
}

}  // namespace
}  // namespace wren
