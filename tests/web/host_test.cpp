#include "web/host.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/dialect/parse.hpp"
#include "fake_backend.hpp"
#include "foundation/base64.hpp"
#include "support/main_loop.hpp"
#include "support/seed.hpp"
#include "web/chart_content.hpp"

namespace wren::web {
namespace {

using core::dialect::Block;
using testing::FakeBackend;
using testing::FakeView;

// Any non-null window: the fake makes clips for it.
NativeWindow window() { return reinterpret_cast<NativeWindow>(0x1000); }

const Rect kVisible{0, 0, 800, 600};

Block table_block(const char16_t* markdown) { return core::dialect::parse(markdown)[0]; }

struct Recorder {
  std::vector<std::pair<std::string, int>> heights;
  std::vector<std::pair<std::string, std::u16string>> cells;
  std::vector<std::tuple<std::string, int, int>> menus;
  std::vector<std::string> presses, focuses, snapshots;
  std::vector<std::string> calls;  // on_page_gone, in order
  std::vector<double> wheels;
  int escapes = 0, changes = 0;

  HostCallbacks callbacks() {
    HostCallbacks c;
    c.on_height = [this](const std::string& k, int h) { heights.emplace_back(k, h); };
    c.on_cell_edited = [this](const std::string& k, const std::u16string& h) {
      cells.emplace_back(k, h);
    };
    c.on_menu = [this](const std::string& k, int r, int col) { menus.emplace_back(k, r, col); };
    c.on_press = [this](const std::string& k) { presses.push_back(k); };
    c.on_wheel = [this](double d) { wheels.push_back(d); };
    c.on_snapshot = [this](const std::string& k, PageImage) { snapshots.push_back(k); };
    c.on_focus = [this](const std::string& k) { focuses.push_back(k); };
    c.on_escape = [this] { ++escapes; };
    c.on_changed = [this] { ++changes; };
    c.on_page_gone = [this](const std::string& k, const PageGone& gone) {
      const char* how = gone.how == PageEnd::remade        ? "remade "
                        : gone.how == PageEnd::load_failed ? "not loaded "
                                                           : "ended ";
      calls.push_back(how + k +
                      (gone.had_keys ? " with keys " : " ") + std::to_string(gone.x) + " " +
                      std::to_string(gone.y));
    };
    return c;
  }
};

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto engine = std::make_unique<FakeBackend>();
    fake_ = engine.get();
    set_backend(std::move(engine));
  }

  // The runtime started and ready, the way a first sync leaves it.
  void start_runtime() {
    ensure_runtime({});
    fake_->finish_start();
    ASSERT_EQ(runtime_status(), 2);
  }

  void sync(Host& host, const std::vector<Want>& wants, bool dark = false, bool locked = false) {
    host.sync(window(), wants, kVisible, dark, core::NoteColor::named("red"), locked);
  }

  FakeView* view_of(Host& host, const std::string& key) {
    Host::Page* page = host.find_page(key);
    return page ? static_cast<FakeView*>(page->view.get()) : nullptr;
  }

  FakeBackend* fake_ = nullptr;
  Recorder rec_;
  Block table_ = table_block(u"| A | B |\n| --- | --- |\n| 1 | 2 |");
};

TEST_F(HostTest, TheFirstSyncStartsTheRuntimeAndShowsNothingUntilItIsReady) {
  Host host(rec_.callbacks());
  sync(host, {{"t1", PageKind::table, &table_, {10, 10, 200, 100}}});
  EXPECT_EQ(runtime_status(), 1);
  EXPECT_TRUE(host.pages().empty());
  EXPECT_EQ(rec_.changes, 0);
  fake_->finish_start();
  EXPECT_EQ(runtime_status(), 2);
  EXPECT_EQ(rec_.changes, 1);
  sync(host, {{"t1", PageKind::table, &table_, {10, 10, 200, 100}}});
  ASSERT_EQ(host.pages().size(), 1u);
  FakeView* view = view_of(host, "t1");
  ASSERT_TRUE(view && view->view);
  EXPECT_EQ(view->urls, std::vector<std::string>{"wren-web://app.invalid/web/simple_table.html"});
}

TEST_F(HostTest, AFailedRuntimeHidesEveryPageAndRefusesBatchesAtOnce) {
  Host host(rec_.callbacks());
  sync(host, {{"t1", PageKind::table, &table_, {10, 10, 200, 100}}});
  fake_->finish_start(u"Tables, charts and formulas could not start the web view.");
  EXPECT_EQ(runtime_status(), 3);
  EXPECT_EQ(runtime_message(), u"Tables, charts and formulas could not start the web view.");
  EXPECT_EQ(rec_.changes, 1);
  sync(host, {{"t1", PageKind::table, &table_, {10, 10, 200, 100}}});
  EXPECT_TRUE(host.pages().empty());
  EXPECT_FALSE(fake_->start);  // nothing starts again
  bool called = false;
  host.snapshot_offscreen(window(), {{"t1", PageKind::table, table_, 100, 50}}, false,
                          core::NoteColor::named("red"), [&](OffscreenImages images) {
                            called = true;
                            EXPECT_TRUE(images.empty());
                          });
  EXPECT_TRUE(called);
}

TEST_F(HostTest, SevenBlocksOfOneKindGetSixPages) {
  start_runtime();
  Host host(rec_.callbacks());
  std::vector<Want> wants;
  for (int i = 0; i < 7; ++i)
    wants.push_back({"t" + std::to_string(i), PageKind::table, &table_, {0, i * 60, 100, i * 60 + 50}});
  sync(host, wants);
  EXPECT_EQ(host.pages().size(), 6u);
  EXPECT_EQ(host.find_page("t6"), nullptr);
  // Scrolled on: the least recently wanted page goes to the new block.
  sync(host, {{"t6", PageKind::table, &table_, {0, 0, 100, 50}}});
  EXPECT_EQ(host.pages().size(), 6u);
  EXPECT_NE(host.find_page("t6"), nullptr);
  EXPECT_EQ(host.find_page("t0"), nullptr);
}

TEST_F(HostTest, PagesFollowTheirKeysKindsAndContent) {
  start_runtime();
  Host host(rec_.callbacks());
  Block chart = core::dialect::parse(u"```chart\na,b\nx,1\n```\n")[0];
  sync(host, {{"t1", PageKind::table, &table_, {0, 0, 100, 50}},
              {"t2", PageKind::table, &table_, {0, 60, 100, 110}}});
  Host::Page* first = host.find_page("t1");
  FakeView* view = view_of(host, "t1");
  view->post("msg", "{\"doc_ready\":1}");
  ASSERT_EQ(view->scripts.size(), 1u);
  view->post("msg", "{\"edited\":{\"height\":50}}");

  // A rekeyed block keeps its page and its content; the page that had the new key is freed.
  host.rekey_page("t1", "t2", table_);
  EXPECT_EQ(host.find_page("t2"), first);
  EXPECT_EQ(std::count_if(host.pages().begin(), host.pages().end(),
                          [](const auto& p) { return p->key.empty(); }),
            1);
  sync(host, {{"t2", PageKind::table, &table_, {0, 0, 100, 50}}});
  EXPECT_EQ(view->scripts.size(), 1u);  // same content: nothing resent

  // A want without a block keeps what the page shows.
  sync(host, {{"t2", PageKind::table, nullptr, {0, 0, 100, 50}}});
  EXPECT_EQ(view->scripts.size(), 1u);

  // The key's block became a chart: the table page is freed and a chart page takes it.
  sync(host, {{"t2", PageKind::chart, &chart, {0, 0, 100, 50}}});
  EXPECT_TRUE(first->key.empty());
  ASSERT_NE(host.find_page("t2"), nullptr);
  EXPECT_EQ(host.find_page("t2")->kind, PageKind::chart);

  // A reused table page forgets the undo history of its earlier block.
  sync(host, {{"t9", PageKind::table, &table_, {0, 0, 100, 50}}});
  EXPECT_EQ(host.find_page("t9"), first);
  ASSERT_GE(view->scripts.size(), 2u);
  EXPECT_EQ(view->scripts[view->scripts.size() - 2], "try{undoManager.clear()}catch(e){}");
  EXPECT_EQ(view->scripts.back(), view->scripts[0]);
  // Its new block's height is reported even when it equals the earlier block's.
  view->post("msg", "{\"edited\":{\"height\":50}}");
  EXPECT_EQ(rec_.heights,
            (std::vector<std::pair<std::string, int>>{{"t1", 50}, {"t9", 50}}));

  // The click that brought the page up reaches it, in whole CSS pixels.
  host.press_at("t9", 12.4, 48);
  EXPECT_EQ(view->scripts.back(), js_call("press_at", "{\"x\":12,\"y\":48}"));
}

TEST_F(HostTest, ABlockPartlyOutOfViewIsClippedAndKeepsItsSize) {
  start_runtime();
  Host host(rec_.callbacks());
  host.sync(window(), {{"t1", PageKind::table, &table_, {10, -40, 210, 60}}}, {0, 0, 800, 600},
            false, core::NoteColor::named("red"), false);
  FakeView* view = view_of(host, "t1");
  EXPECT_EQ(view->clip, (Rect{10, 0, 210, 60}));
  EXPECT_EQ(view->bounds, (Rect{0, -40, 200, 60}));
  EXPECT_TRUE(view->shown);
  // Nothing moved: one raise, no placement.
  const int placements = view->placements;
  host.sync(window(), {{"t1", PageKind::table, &table_, {10, -40, 210, 60}}}, {0, 0, 800, 600},
            false, core::NoteColor::named("red"), false);
  EXPECT_EQ(view->placements, placements);
  EXPECT_EQ(view->raises, 1);
  // Scrolled out entirely, then not wanted: hidden, and its snapshot timer dropped.
  host.sync(window(), {{"t1", PageKind::table, &table_, {10, -140, 210, -40}}}, {0, 0, 800, 600},
            false, core::NoteColor::named("red"), false);
  EXPECT_FALSE(view->shown);
  EXPECT_EQ(host.shown_page_keys(), std::vector<std::string>{});
}

TEST_F(HostTest, AThemeChangeReloadsEveryPageWhichThenGetsItsBlockAgain) {
  start_runtime();
  Host host(rec_.callbacks());
  sync(host, {{"t1", PageKind::table, &table_, {0, 0, 100, 50}}});
  FakeView* view = view_of(host, "t1");
  view->post("msg", "{\"doc_ready\":1}");
  ASSERT_EQ(view->scripts.size(), 1u);
  sync(host, {{"t1", PageKind::table, &table_, {0, 0, 100, 50}}}, /*dark=*/true);
  EXPECT_EQ(view->urls.back(), "wren-web://app.invalid/web/simple_table_dark.html");
  EXPECT_TRUE(view->dark);
  EXPECT_EQ(view->scripts.size(), 1u);  // nothing until the reloaded document is ready
  view->post("msg", "{\"doc_ready\":true}");
  ASSERT_EQ(view->scripts.size(), 2u);
  EXPECT_EQ(view->scripts[1], view->scripts[0]);
}

// A picture of the light page, asked for or only scheduled when the appearance turns dark,
// never reaches the note: it would stand in for the block until the note is resized.
TEST_F(HostTest, APictureOfTheOldAppearanceIsDroppedAfterAThemeChange) {
  start_runtime();
  Host host(rec_.callbacks());
  const std::vector<Want> wants = {{"t1", PageKind::table, &table_, {0, 0, 100, 50}}};
  std::vector<std::uint32_t> pixels(100 * 50, 0xFFFFFFFF);
  pixels[0] = 0xFF000000;
  auto picture = [&] {
    return gfx::Image::from_bgra(pixels.data(), 100, 50, 400, gfx::AlphaType::premul);
  };
  for (const bool in_flight : {true, false}) {
    SCOPED_TRACE(in_flight ? "picture in flight" : "picture scheduled");
    rec_.snapshots.clear();
    sync(host, wants, /*dark=*/false);
    FakeView* view = view_of(host, "t1");
    view->snapshots.clear();
    view->post("msg", "{\"doc_ready\":1}");
    view->post("msg", "{\"edited\":{\"height\":50}}");
    if (in_flight) {
      fake_->advance(450);
      ASSERT_EQ(view->snapshots.size(), 1u);
    }
    sync(host, wants, /*dark=*/true);
    if (in_flight) view->snapshots[0](picture());
    fake_->advance(1000);
    EXPECT_TRUE(rec_.snapshots.empty());
    EXPECT_EQ(view->snapshots.size(), in_flight ? 1u : 0u);
    // The dark page's own report is pictured.
    view->post("msg", "{\"doc_ready\":1}");
    view->post("msg", "{\"edited\":{\"height\":50}}");
    fake_->advance(450);
    ASSERT_EQ(view->snapshots.size(), in_flight ? 2u : 1u);
    view->snapshots.back()(picture());
    EXPECT_EQ(rec_.snapshots, std::vector<std::string>{"t1"});
  }
}

// A picture asked for before a chart's page was given new content under the same key (Save in
// its sheet) is of the old bars and never reaches the note; one that fell due while the page
// was hidden (under a dialog) is taken once the page shows again.
TEST_F(HostTest, APictureOfOldContentIsDroppedAndOneDueWhileHiddenIsTakenOnceShown) {
  start_runtime();
  Host host(rec_.callbacks());
  const Block before = core::dialect::parse(u"```chart c1\na,b\nx,1\n```\n")[0];
  const Block after = core::dialect::parse(u"```chart c1\na,b\nx,9\n```\n")[0];
  auto want = [](const Block& block) {
    return std::vector<Want>{{"c1", PageKind::chart, &block, {0, 0, 100, 50}}};
  };
  std::vector<std::uint32_t> pixels(100 * 50, 0xFFFFFFFF);
  pixels[0] = 0xFF000000;
  auto picture = [&] {
    return gfx::Image::from_bgra(pixels.data(), 100, 50, 400, gfx::AlphaType::premul);
  };
  sync(host, want(before));
  FakeView* view = view_of(host, "c1");
  view->post("msg", "{\"doc_ready\":1}");
  view->post("msg", "{\"edited\":{\"height\":50}}");
  fake_->advance(450);
  ASSERT_EQ(view->snapshots.size(), 1u);
  sync(host, want(after));
  view->snapshots[0](picture());
  EXPECT_TRUE(rec_.snapshots.empty());

  // The new bars' report falls due while a dialog hides the page.
  view->post("msg", "{\"edited\":{\"height\":50}}");
  host.hide_all();
  fake_->advance(1000);
  EXPECT_EQ(view->snapshots.size(), 1u);
  sync(host, want(after));
  fake_->advance(450);
  ASSERT_EQ(view->snapshots.size(), 2u);
  view->snapshots[1](picture());
  EXPECT_EQ(rec_.snapshots, std::vector<std::string>{"c1"});
}

TEST_F(HostTest, MessagesReachTheirCallbacks) {
  start_runtime();
  Host host(rec_.callbacks());
  Block chart = core::dialect::parse(u"```chart\na,b\nx,1\n```\n")[0];
  sync(host, {{"t1", PageKind::table, &table_, {0, 0, 100, 50}},
              {"c1", PageKind::chart, &chart, {0, 60, 100, 110}}});
  FakeView* table = view_of(host, "t1");
  FakeView* chart_view = view_of(host, "c1");

  // The engine may give members in any order: doc_ready is found after another member.
  table->post("msg", "{\"n\":2,\"doc_ready\":1}");
  EXPECT_EQ(rec_.changes, 1);
  ASSERT_EQ(table->scripts.size(), 1u);
  EXPECT_EQ(table->scripts[0],
            content_script(PageKind::table, table_, core::NoteColor::named("red"), false));
  // A second doc_ready (the document reloaded by itself) sends the content again.
  table->post("msg", "{\"doc_ready\":1}");
  EXPECT_EQ(table->scripts.size(), 2u);

  table->post("msg", "{\"edited\":{\"height\":120.4,\"html\":\"<table>x</table>\"}}");
  table->post("msg", "{\"edited\":{\"html\":\"<table>y</table>\",\"height\":120}}");
  EXPECT_EQ(rec_.heights, (std::vector<std::pair<std::string, int>>{{"t1", 120}}));
  table->post("msg", "{\"cell_edited\":1}");
  EXPECT_EQ(rec_.cells, (std::vector<std::pair<std::string, std::u16string>>{
                            {"t1", u"<table>y</table>"}}));
  // A report without html clears the page's table: a later cell edit reports nothing.
  table->post("msg", "{\"edited\":{\"height\":\"tall\"}}");
  table->post("msg", "{\"cell_edited\":1}");
  EXPECT_EQ(rec_.cells.size(), 1u);

  table->post("msg", "{\"doc_menu\":{\"row\":2}}");
  table->post("msg", "{\"doc_menu\":{\"row\":1.7,\"col\":\"3\"}}");
  table->post("msg", "{\"doc_menu\":5}");
  EXPECT_EQ(rec_.menus, (std::vector<std::tuple<std::string, int, int>>{
                            {"t1", 2, -1}, {"t1", 1, -1}, {"t1", -1, -1}}));
  chart_view->post("msg", "{\"doc_press\":0}");
  EXPECT_EQ(rec_.presses, std::vector<std::string>{"c1"});

  table->post("wheel", "{\"dy\":-200,\"mode\":0}");
  table->post("wheel", "{\"dy\":-6,\"mode\":1}");
  table->post("wheel", "{\"dy\":\"-6\",\"mode\":1}");
  EXPECT_EQ(rec_.wheels, (std::vector<double>{2, 2}));

  // Malformed envelopes change nothing.
  for (const char* bad : {"", "[]", "{\"ch\":1,\"body\":{\"doc_press\":1}}",
                          "{\"ch\":\"msg\"}", "{\"ch\":\"msg\",\"body\":{\"doc_press\":1}",
                          "{\"ch\":\"other\",\"body\":{\"doc_press\":1}}"})
    table->events.message(bad);
  EXPECT_EQ(rec_.presses.size(), 1u);
}

TEST_F(HostTest, EditsScheduleOneSnapshotExceptWhileTheNoteIsLocked) {
  start_runtime();
  Host host(rec_.callbacks());
  sync(host, {{"t1", PageKind::table, &table_, {0, 0, 100, 50}}});
  FakeView* view = view_of(host, "t1");
  fake_->auto_snapshot = true;
  view->post("msg", "{\"doc_ready\":1}");
  view->post("msg", "{\"edited\":{\"height\":40}}");
  fake_->advance(300);
  view->post("msg", "{\"edited\":{\"height\":41}}");
  fake_->advance(449);
  EXPECT_TRUE(rec_.snapshots.empty());
  fake_->advance(1);
  EXPECT_EQ(rec_.snapshots, std::vector<std::string>{"t1"});
  // The block takes the reported height a while later: its new size gets a picture of its own.
  sync(host, {{"t1", PageKind::table, &table_, {0, 0, 100, 41}}});
  fake_->advance(450);
  EXPECT_EQ(rec_.snapshots.size(), 2u);

  sync(host, {{"t1", PageKind::table, &table_, {0, 0, 100, 50}}}, false, /*locked=*/true);
  view->post("msg", "{\"edited\":{\"height\":60}}");
  EXPECT_EQ(rec_.heights.back(), (std::pair<std::string, int>{"t1", 60}));
  fake_->advance(1000);
  EXPECT_EQ(rec_.snapshots.size(), 2u);
}

TEST_F(HostTest, KeysOfAPageAreHandledByKind) {
  start_runtime();
  Host host(rec_.callbacks());
  Block chart = core::dialect::parse(u"```chart\na,b\nx,1\n```\n")[0];
  sync(host, {{"t1", PageKind::table, &table_, {0, 0, 100, 50}},
              {"c1", PageKind::chart, &chart, {0, 60, 100, 110}}});
  FakeView* table = view_of(host, "t1");
  FakeView* chart_view = view_of(host, "c1");
  // Undo and redo are the table's script's own: the host is handed Esc alone, and runs nothing.
  table->scripts.clear();
  EXPECT_TRUE(table->events.key(PageKey::escape));
  EXPECT_TRUE(table->scripts.empty());
  EXPECT_EQ(rec_.escapes, 1);
  EXPECT_TRUE(chart_view->events.key(PageKey::escape));
  EXPECT_EQ(rec_.escapes, 2);
  chart_view->events.focus();
  EXPECT_EQ(rec_.focuses, std::vector<std::string>{"c1"});
}

TEST_F(HostTest, ADeadWebProcessIsReplacedAndTheNewDocumentGetsTheContent) {
  start_runtime();
  Host host(rec_.callbacks());
  sync(host, {{"t1", PageKind::table, &table_, {0, 0, 100, 50}}});
  FakeView* view = view_of(host, "t1");
  view->post("msg", "{\"doc_ready\":1}");
  const std::string sent = view->scripts.at(0);
  view->view = false;
  view->events.terminated();
  sync(host, {{"t1", PageKind::table, &table_, {0, 0, 100, 50}}});
  ASSERT_TRUE(view->view);
  view->post("msg", "{\"doc_ready\":1}");
  EXPECT_EQ(view->scripts.back(), sent);
}

// The person typed into a cell and the page reported it, but the edit had not ended (the cell
// still had the keys) when the process died: the edit is handed on, once, not lost with it.
TEST_F(HostTest, ADeadWebProcessHandsOnTheCellEditItWasIn) {
  start_runtime();
  Host host(rec_.callbacks());
  sync(host, {{"t1", PageKind::table, &table_, {0, 0, 100, 50}}});
  FakeView* view = view_of(host, "t1");
  view->post("msg", "{\"doc_ready\":1}");
  view->post("msg", "{\"edited\":{\"height\":50,\"html\":\"<table>given</table>\"}}");
  view->post("msg", "{\"edited\":{\"height\":50,\"html\":\"<table>typed</table>\"}}");
  view->view = false;
  view->events.terminated();
  EXPECT_EQ(rec_.cells, (std::vector<std::pair<std::string, std::u16string>>{
                            {"t1", u"<table>typed</table>"}}));

  // A page whose edits all ended, or that showed its table untouched, hands on nothing.
  rec_.cells.clear();
  sync(host, {{"t1", PageKind::table, &table_, {0, 0, 100, 50}}});
  ASSERT_TRUE(view->view);
  view->post("msg", "{\"doc_ready\":1}");
  view->post("msg", "{\"edited\":{\"height\":50,\"html\":\"<table>given</table>\"}}");
  view->view = false;
  view->events.terminated();
  EXPECT_TRUE(rec_.cells.empty());
}

// The program ends the process of a page with the keyboard to make it again: the keys wait for
// it from then on, the page is live no more, and at its end they are sent back to the caret it
// last reported, after the keys it still handled (its first cell when it reported none). A crash
// is told as an end of its own, with whether the page had the keyboard.
TEST_F(HostTest, APageMadeAgainOnPurposeGivesItsKeysBackToItsLastCaret) {
  start_runtime();
  Host host(rec_.callbacks());
  const auto made_again = [&](const std::vector<std::string>& posts) {
    sync(host, {{"t1", PageKind::table, &table_, {0, 0, 100, 50}}});
    FakeView* view = view_of(host, "t1");
    view->post("msg", "{\"doc_ready\":1}");
    for (const std::string& post : posts) view->post("msg", post);
    return view;
  };
  FakeView* view = made_again({"{\"caret\":{\"x\":12,\"y\":30.5}}",
                               "{\"caret\":{\"x\":40,\"y\":9}}"});
  view->events.keys_leaving();
  EXPECT_EQ(rec_.calls, std::vector<std::string>{"remade t1 with keys 40.000000 9.000000"});
  EXPECT_TRUE(host.shown_page_keys().empty());
  view->post("msg", "{\"caret\":{\"x\":70,\"y\":9}}");
  view->view = false;
  view->events.terminated();
  EXPECT_EQ(rec_.calls, (std::vector<std::string>{"remade t1 with keys 40.000000 9.000000",
                                                  "remade t1 with keys 70.000000 9.000000"}));

  rec_.calls.clear();
  view = made_again({"{\"caret\":{\"x\":40,\"y\":9}}", "{\"caret\":{}}"});
  view->events.keys_leaving();
  view->view = false;
  view->events.terminated();
  EXPECT_EQ(rec_.calls,
            std::vector<std::string>(2, "remade t1 with keys -1.000000 -1.000000"));

  for (const bool focused : {false, true}) {
    rec_.calls.clear();
    view = made_again({"{\"caret\":{\"x\":40,\"y\":9}}"});
    view->view = false;
    view->ended_focused = focused;
    view->events.terminated();
    EXPECT_EQ(rec_.calls, std::vector<std::string>{focused ? "ended t1 with keys 40.000000 9.000000"
                                                           : "ended t1 40.000000 9.000000"});
  }
}

// Every page's process ended by the program to make it again (a screen reader came), a page
// without the keyboard among them: each is told as made again, never as lost, so that keys
// waiting for a page still loading wait on.
TEST_F(HostTest, APageEndedByTheProgramIsToldAsMadeAgainWithOrWithoutTheKeys) {
  start_runtime();
  Host host(rec_.callbacks());
  for (const bool focused : {false, true}) {
    rec_.calls.clear();
    sync(host, {{"t1", PageKind::table, &table_, {0, 0, 100, 50}}});
    FakeView* view = view_of(host, "t1");
    view->ended_by_program = true;
    view->ended_focused = focused;
    view->view = false;
    view->events.terminated();
    EXPECT_EQ(rec_.calls, std::vector<std::string>{focused ? "remade t1 with keys -1.000000 -1.000000"
                                                           : "remade t1 -1.000000 -1.000000"});
  }
}

// A page whose document does not load is told, with whether it had the keyboard; off screen the
// batch's own wait ends it.
TEST_F(HostTest, APageWhoseDocumentDoesNotLoadIsTold) {
  start_runtime();
  Host host(rec_.callbacks());
  sync(host, {{"t1", PageKind::table, &table_, {0, 0, 100, 50}}});
  FakeView* view = view_of(host, "t1");
  for (const bool focused : {false, true}) {
    rec_.calls.clear();
    view->focused = focused;
    view->events.load_failed();
    EXPECT_EQ(rec_.calls, std::vector<std::string>{focused ? "not loaded t1 with keys -1.000000 -1.000000"
                                                           : "not loaded t1 -1.000000 -1.000000"});
  }
}

// ---- Off-screen batches --------------------------------------------------------------------

class BatchTest : public HostTest {
 protected:
  std::vector<Offscreen> three() {
    Block chart = core::dialect::parse(u"```chart\na,b\nx,1\n```\n")[0];
    Block math = core::dialect::parse(u"```math\nx^2\n```\n")[0];
    return {{"t", PageKind::table, table_, 300, 100},
            {"c", PageKind::chart, chart, 300, 150},
            {"m", PageKind::formula, math, 300, 60}};
  }
  FakeView* batch_view(Host& host, std::size_t i) {
    return static_cast<FakeView*>((*host.batch_pages())[i]->view.get());
  }
  // A batch of one table drawn for paper at 2.25 times, its page loaded; `result` gets what
  // the batch ends with.
  FakeView* start_zoomed_table(Host& host, std::optional<OffscreenImages>& result) {
    std::vector<Offscreen> one = {{"z", PageKind::table, table_, 90, 100, 2.25}};
    host.snapshot_offscreen(window(), one, false, core::NoteColor::named("red"),
                            [&result](OffscreenImages images) { result = std::move(images); });
    fake_->advance(0);
    FakeView* view = batch_view(host, 0);
    view->post("msg", "{\"doc_ready\":1}");
    return view;
  }
  // Paper's pieces come back from the packer through the main loop, as on the window's thread:
  // true once none is under way, then the batch's own timers run.
  bool settle_packs(Host& host) {
    if (!wren::testing::loop_until([&] { return host.packs_under_way() == 0; })) return false;
    fake_->advance(1);
    return true;
  }
};

// A loaded machine: pages that take long but move on are waited for, a page whose process
// ended is given up at once, and only a minute without any progress ends the batch.
TEST_F(BatchTest, ASlowBatchWaitsWhilePagesMoveOnAndEndsOnlyWhenTheyStall) {
  start_runtime();
  Host host(rec_.callbacks());
  fake_->auto_snapshot = true;
  std::optional<OffscreenImages> result;
  int slow = 0;
  host.snapshot_offscreen(
      window(), three(), false, core::NoteColor::named("red"),
      [&](OffscreenImages images) { result = std::move(images); }, [&] { ++slow; });
  fake_->advance(0);  // the pages are made one per turn
  ASSERT_TRUE(host.batch_pages());
  ASSERT_EQ(host.batch_pages()->size(), 3u);
  fake_->advance(Host::kSlowMs);
  EXPECT_EQ(slow, 1);
  EXPECT_EQ(host.offscreen_progress(), (std::pair<std::size_t, std::size_t>{0, 3}));
  // Each step comes most of a minute after the last.
  fake_->advance(Host::kStallMs - Host::kSlowMs - 1);
  batch_view(host, 0)->post("msg", "{\"doc_ready\":1}");
  fake_->advance(Host::kStallMs - 1);
  batch_view(host, 0)->post("msg", "{\"edited\":{\"height\":70}}");
  // A log line or a press from an off-screen page is nobody's business.
  batch_view(host, 2)->post("msg", "{\"doc_press\":1}");
  EXPECT_TRUE(rec_.presses.empty());
  EXPECT_EQ(batch_view(host, 0)->scripts.size(), 1u);
  fake_->advance(500);
  EXPECT_EQ(host.offscreen_progress(), (std::pair<std::size_t, std::size_t>{1, 3}));
  batch_view(host, 2)->post("msg", "{\"doc_ready\":1}");
  fake_->advance(Host::kStallMs - 1);
  batch_view(host, 2)->post("msg", "{\"edited\":{\"height\":70}}");
  fake_->advance(500);
  EXPECT_FALSE(result);
  EXPECT_EQ(slow, 1);
  // The chart's page never reported: a minute after the last picture (400 ms ago) the batch
  // ends without it.
  fake_->advance(Host::kStallMs - 401);
  EXPECT_FALSE(result);
  fake_->advance(1);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->size(), 2u);
  EXPECT_TRUE(result->count("t") && result->count("m"));
  EXPECT_FALSE(host.batch_running());
}

// Eight blocks: the pages are made one per turn of the loop, six drawing side by side; a page
// that gave its picture takes the next block of its shape, loaded already, and pictures it only
// from what the page says of it; a block of another width gets a page of its own; a page still
// loading keeps the batch waiting past the stall limit.
TEST_F(BatchTest, PagesAreMadeOnePerTurnSixAtATimeAndADrawnPageTakesTheNextBlock) {
  start_runtime();
  Host host(rec_.callbacks());
  fake_->auto_snapshot = true;
  std::vector<Offscreen> eight;
  for (int i = 0; i < 8; ++i)
    eight.push_back({"t" + std::to_string(i), PageKind::table, table_, i < 7 ? 300 : 200, 100});
  std::optional<OffscreenImages> result;
  host.snapshot_offscreen(window(), eight, false, core::NoteColor::named("red"),
                          [&](OffscreenImages images) { result = std::move(images); });
  EXPECT_EQ(fake_->views.size(), 1u) << "one page made inside the call";
  fake_->advance(0);
  ASSERT_EQ(fake_->views.size(), Host::kOffscreenAtOnce);
  FakeView* first = batch_view(host, 0);
  first->post("msg", "{\"doc_ready\":1}");
  first->post("msg", "{\"edited\":{\"height\":40}}");
  fake_->advance(100);
  EXPECT_EQ(host.offscreen_progress(), (std::pair<std::size_t, std::size_t>{1, 8}));
  fake_->advance(0);
  ASSERT_EQ(host.batch_pages()->size(), Host::kOffscreenAtOnce) << "no page made for t6";
  EXPECT_EQ(batch_view(host, 0), first);
  EXPECT_EQ((*host.batch_pages())[0]->key, "t6");
  EXPECT_EQ(first->urls.size(), 1u) << "the page was loaded again";
  ASSERT_EQ(first->scripts.size(), 3u) << "t0's content, the mark, t6's content";
  const std::string prefix = "wrenPost({reused:";
  ASSERT_EQ(first->scripts[1].rfind(prefix, 0), 0u);
  const std::string mark =
      "{\"reused\":" + std::to_string(std::stoull(first->scripts[1].substr(prefix.size()))) + "}";
  // A late report of t0 says nothing of t6: no picture at its height.
  first->post("msg", "{\"edited\":{\"height\":40}}");
  fake_->advance(1000);
  EXPECT_EQ(host.offscreen_progress(), (std::pair<std::size_t, std::size_t>{1, 8}));
  // Its process ends after the mark: made again, the new document gets t6.
  first->post("msg", mark);
  first->view = false;
  first->events.terminated();
  EXPECT_EQ(first->urls.size(), 2u);
  first->post("msg", "{\"doc_ready\":1}");
  EXPECT_EQ(first->scripts.size(), 4u);
  first->post("msg", "{\"edited\":{\"height\":55}}");
  fake_->advance(100);
  ASSERT_EQ(host.offscreen_progress(), (std::pair<std::size_t, std::size_t>{2, 8}));
  fake_->advance(0);
  EXPECT_FALSE(batch_view(host, 0)) << "t7 is narrower: the drawn page went";
  ASSERT_EQ(host.batch_pages()->size(), 7u);
  EXPECT_EQ(fake_->views.size(), Host::kOffscreenAtOnce);
  // Nothing but loading for most of two stall limits.
  fake_->advance(Host::kStallMs - 200);
  batch_view(host, 6)->events.loading();
  fake_->advance(Host::kStallMs - 1);
  EXPECT_FALSE(result);
  EXPECT_TRUE(host.batch_running());
  fake_->advance(1);
  ASSERT_TRUE(result) << "a minute without even a load ends the batch";
  ASSERT_EQ(result->size(), 2u);
  ASSERT_EQ(result->at("t6").size(), 1u);
  EXPECT_EQ(result->at("t6")[0]->height(), 55) << "t6 pictured at t0's height";
  EXPECT_TRUE(fake_->views.empty());
}

// A page whose process ended is made again, its picture of the new document only; one whose
// process ends a third time is given up at once.
TEST_F(BatchTest, APageWhoseProcessEndedIsMadeAgainTwiceAndACancelledBatchNeverAnswers) {
  start_runtime();
  Host host(rec_.callbacks());
  fake_->auto_snapshot = true;
  std::optional<OffscreenImages> result;
  host.snapshot_offscreen(window(), three(), false, core::NoteColor::named("red"),
                          [&](OffscreenImages images) { result = std::move(images); });
  fake_->advance(0);
  for (std::size_t i : {0u, 2u}) {
    batch_view(host, i)->post("msg", "{\"doc_ready\":1}");
    batch_view(host, i)->post("msg", "{\"edited\":{\"height\":70}}");
  }
  FakeView* chart = batch_view(host, 1);
  chart->post("msg", "{\"doc_ready\":1}");
  chart->post("msg", "{\"edited\":{\"height\":150}}");
  // Its process ends before the picture is taken: the page's document is made again.
  chart->view = false;
  chart->events.terminated();
  EXPECT_TRUE(chart->view);
  EXPECT_EQ(chart->urls.size(), 2u);
  fake_->advance(452);
  EXPECT_FALSE(result) << "a picture of the dead page's size stood in for the chart";
  chart->view = false;
  chart->events.terminated();
  chart->post("msg", "{\"doc_ready\":1}");
  EXPECT_EQ(chart->scripts.size(), 2u) << "the new document got the chart";
  chart->view = false;
  chart->events.terminated();  // the third time
  EXPECT_FALSE(chart->view);
  fake_->advance(452);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->size(), 2u);
  EXPECT_FALSE(result->count("c"));

  bool called = false;
  host.snapshot_offscreen(window(), three(), false, core::NoteColor::named("red"),
                          [&](OffscreenImages) { called = true; });
  fake_->advance(0);
  ASSERT_TRUE(host.batch_running());
  host.cancel_offscreen();
  EXPECT_FALSE(host.batch_running());
  fake_->advance(2 * Host::kStallMs);
  EXPECT_FALSE(called);
  EXPECT_TRUE(fake_->views.empty());
}

// A picture of one colour is of a page not yet painted: it is taken again, and the page's
// inked picture is the block's. A page that could not draw its content (a formula left as
// "Math Processing Error") gives no picture at all, on screen or off.
TEST_F(BatchTest, ABlankPictureIsTakenAgainAndAPageThatFailedGivesNone) {
  start_runtime();
  Host host(rec_.callbacks());
  std::optional<OffscreenImages> result;
  host.snapshot_offscreen(window(), three(), false, core::NoteColor::named("red"),
                          [&](OffscreenImages images) { result = std::move(images); });
  FakeView* table = batch_view(host, 0);
  table->post("msg", "{\"doc_ready\":1}");
  table->post("msg", "{\"edited\":{\"height\":100}}");
  fake_->advance(450);
  ASSERT_EQ(table->snapshots.size(), 1u);
  std::vector<std::uint32_t> blank(300 * 100, 0xFFFFFFFF);
  table->snapshots[0](gfx::Image::from_bgra(blank.data(), 300, 100, 1200, gfx::AlphaType::premul));
  fake_->advance(100);
  ASSERT_EQ(table->snapshots.size(), 2u) << "the blank picture was believed";
  blank[0] = 0xFF000000;
  table->snapshots[1](gfx::Image::from_bgra(blank.data(), 300, 100, 1200, gfx::AlphaType::premul));
  for (std::size_t i : {1u, 2u}) {
    batch_view(host, i)->post("msg", "{\"doc_ready\":1}");
    batch_view(host, i)->post("msg", "{\"edited\":{\"height\":60,\"failed\":1}}");
  }
  fake_->advance(452);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->size(), 1u);
  ASSERT_TRUE(result->count("t"));

  Block math = core::dialect::parse(u"```math\nx^2\n```\n")[0];
  sync(host, {{"m1", PageKind::formula, &math, {0, 0, 100, 50}}});
  FakeView* shown = view_of(host, "m1");
  shown->post("msg", "{\"doc_ready\":1}");
  shown->post("msg", "{\"edited\":{\"height\":50,\"failed\":1}}");
  fake_->advance(1000);
  EXPECT_TRUE(shown->snapshots.empty());
}

// Paper's picture is judged once it is taken: one that stays blank through every retake is
// never believed, so its block is named as not drawn rather than printed empty; a page that
// paints at the last retake is kept.
TEST_F(BatchTest, APictureBlankThroughEveryRetakeGivesNoneAndALateOneIsKept) {
  start_runtime();
  for (const bool paints_late : {false, true}) {
    SCOPED_TRACE(paints_late ? "paints at the last retake" : "never paints");
    Host host(rec_.callbacks());
    std::optional<OffscreenImages> result;
    std::vector<Offscreen> one = {{"m", PageKind::formula, table_, 300, 60}};
    host.snapshot_offscreen(window(), one, false, core::NoteColor::named("red"),
                            [&](OffscreenImages images) { result = std::move(images); });
    fake_->advance(0);
    FakeView* view = batch_view(host, 0);
    view->post("msg", "{\"doc_ready\":1}");
    view->post("msg", "{\"edited\":{\"height\":60}}");
    std::vector<std::uint32_t> blank(300 * 60, 0xFFFFFFFF);
    // The first picture and its twenty retakes.
    for (std::size_t taken = 0; taken <= 20; ++taken) {
      fake_->advance(450);
      ASSERT_EQ(view->snapshots.size(), taken + 1) << "no retake after " << taken;
      if (paints_late && taken == 20) blank[0] = 0xFF000000;
      view->snapshots[taken](
          gfx::Image::from_bgra(blank.data(), 300, 60, 1200, gfx::AlphaType::premul));
    }
    fake_->advance(1000);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->count("m"), paints_late ? 1u : 0u);
  }
}

TEST_F(BatchTest, EveryImageInEndsTheBatchOneMillisecondLaterAndABusyHostRefuses) {
  start_runtime();
  Host host(rec_.callbacks());
  fake_->auto_snapshot = true;
  int calls = 0;
  std::optional<OffscreenImages> result;
  host.snapshot_offscreen(window(), three(), false, core::NoteColor::named("red"),
                          [&](OffscreenImages images) {
                            ++calls;
                            result = std::move(images);
                          });
  fake_->advance(0);
  bool refused = false;
  host.snapshot_offscreen(window(), three(), false, core::NoteColor::named("red"),
                          [&](OffscreenImages images) { refused = images.empty(); });
  fake_->advance(0);
  EXPECT_TRUE(refused);
  for (std::size_t i = 0; i < 3; ++i) {
    batch_view(host, i)->post("msg", "{\"doc_ready\":1}");
    batch_view(host, i)->post("msg", "{\"edited\":{\"height\":40}}");
  }
  // Another report puts the capture off to 100 ms after it.
  fake_->advance(50);
  batch_view(host, 1)->post("msg", "{\"edited\":{\"height\":80}}");
  fake_->advance(51);
  EXPECT_FALSE(result);
  fake_->advance(48);
  EXPECT_FALSE(result);
  fake_->advance(1);  // the last image
  EXPECT_FALSE(result);
  fake_->advance(1);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->size(), 3u);
  fake_->advance(10000);
  EXPECT_EQ(calls, 1);
}

// A page is pictured at the height its content reports, never at the height it was made with:
// nothing before the report, and a picture of the earlier shape is taken again.
TEST_F(BatchTest, APageIsPicturedOnlyAtTheHeightItsContentReports) {
  start_runtime();
  Host host(rec_.callbacks());
  std::optional<OffscreenImages> result;
  std::vector<Offscreen> one = {three()[0]};  // asked for at 300 x 100
  host.snapshot_offscreen(window(), one, false, core::NoteColor::named("red"),
                          [&](OffscreenImages images) { result = std::move(images); });
  fake_->advance(0);
  FakeView* view = batch_view(host, 0);
  view->post("msg", "{\"doc_ready\":1}");
  fake_->advance(3000);
  EXPECT_TRUE(view->snapshots.empty()) << "pictured before its content had a height";
  view->post("msg", "{\"edited\":{\"height\":612.4,\"html\":\"<table></table>\"}}");
  EXPECT_EQ(view->bounds, (Rect{0, 0, 300, 612}));
  fake_->advance(450);
  ASSERT_EQ(view->snapshots.size(), 1u);
  // The engine had not yet taken the new size.
  std::vector<std::uint32_t> old(300 * 100, 0xFF000000);
  view->snapshots[0](gfx::Image::from_bgra(old.data(), 300, 100, 1200, gfx::AlphaType::premul));
  fake_->advance(1);
  EXPECT_FALSE(result);
  fake_->auto_snapshot = true;
  fake_->advance(100);
  fake_->advance(1);
  ASSERT_TRUE(result);
  ASSERT_EQ(result->at("t").size(), 1u);
  EXPECT_EQ(result->at("t").front()->width(), 300);
  EXPECT_EQ(result->at("t").front()->height(), 612);
}

// A page drawn zoomed (for paper) is as many pixels high as its content times the zoom; a
// content higher than a piece at that zoom is drawn in pieces at the same zoom, each a whole
// number of pixels high, the content moved up past the pieces taken.
TEST_F(BatchTest, AZoomedPageIsItsContentTimesItsZoomAndTooHighAContentComesInPieces) {
  start_runtime();
  Host host(rec_.callbacks());
  std::optional<OffscreenImages> result;
  FakeView* view = start_zoomed_table(host, result);
  EXPECT_EQ(view->zoom, 2.25);
  view->post("msg", "{\"edited\":{\"height\":200}}");
  EXPECT_EQ(view->bounds, (Rect{0, 0, 90, 450}));
  view->post("msg", "{\"edited\":{\"height\":4000}}");
  EXPECT_EQ(view->zoom, 2.25);
  // 1820 CSS pixels are 4095 pixels, the most a piece holds in whole pixels.
  EXPECT_EQ(view->bounds, (Rect{0, 0, 90, 4095}));
  ASSERT_FALSE(view->scripts.empty());
  EXPECT_NE(view->scripts.back().find("translateY(-0.0"), std::string::npos) << view->scripts.back();
  // The same height again leaves the pieces under way alone.
  const std::size_t scripts = view->scripts.size();
  view->post("msg", "{\"edited\":{\"height\":4000}}");
  EXPECT_EQ(view->scripts.size(), scripts);
  fake_->auto_snapshot = true;
  // A piece of the size of the last is asked for on the next turn; a new size waits for the
  // engine to take it and for the table's echo of its height.
  fake_->advance(29);
  EXPECT_EQ(view->bounds, (Rect{0, 0, 90, 4095}));
  fake_->advance(1);
  EXPECT_NE(view->scripts[view->scripts.size() - 2].find("translateY(-1820.0"),
            std::string::npos);
  EXPECT_EQ(view->bounds, (Rect{0, 0, 90, 810}));
  EXPECT_NE(view->scripts.back().find("height='360.0"), std::string::npos);
  EXPECT_NE(view->scripts.back().find("translateY(-3640.0"), std::string::npos);
  EXPECT_FALSE(result);
  fake_->advance(200);
  ASSERT_TRUE(settle_packs(host));
  ASSERT_TRUE(result && result->count("z"));
  const auto& pieces = result->at("z");
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0]->height(), 4095);
  EXPECT_EQ(pieces[1]->height(), 4095);
  EXPECT_EQ(pieces[2]->height(), 810);
  EXPECT_EQ(pieces[2]->width(), 90);
}

// The table reports its height again while its first piece is pictured (a busy machine): the
// same height asks no second picture, and a new one's second picture is the first piece; any
// picture the engine drew before the content moved on never passes for the next piece.
TEST_F(BatchTest, AHeightReportedWhileAPieceIsPicturedNeverRepeatsThatPiece) {
  for (const char* again : {"4000", "4001"}) {
    SCOPED_TRACE(again);
    start_runtime();
    Host host(rec_.callbacks());
    std::optional<OffscreenImages> result;
    FakeView* view = start_zoomed_table(host, result);
    view->post("msg", "{\"edited\":{\"height\":4000}}");
    fake_->advance(30);
    ASSERT_EQ(view->snapshots.size(), 1u);
    view->post("msg", std::string("{\"edited\":{\"height\":") + again + "}}");
    fake_->advance(100);
    if (std::string(again) == "4000") {
      EXPECT_EQ(view->snapshots.size(), 1u) << "asked again";
    }
    // Whatever was asked before the first piece came back shows the first piece.
    std::vector<std::uint32_t> first(90 * 4095, 0xFF445566);
    first[0] = 0xFF000000;
    const auto asked = view->snapshots;
    view->snapshots.clear();
    for (const auto& done : asked)
      done(gfx::Image::from_bgra(first.data(), 90, 4095, 90 * 4, gfx::AlphaType::premul));
    fake_->auto_snapshot = true;
    fake_->advance(0);
    fake_->advance(200);
    fake_->auto_snapshot = false;
    ASSERT_TRUE(settle_packs(host));
    ASSERT_TRUE(result && result->count("z"));
    const auto& pieces = result->at("z");
    ASSERT_EQ(pieces.size(), 3u);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const auto pixels = pieces[i]->unpacked();
      ASSERT_TRUE(pixels);
      EXPECT_EQ(pixels->pixels()[1], i == 0 ? 0xFF445566u : 0xFF112233u) << "piece " << i;
    }
  }
}

// Paper's pieces are packed on the packer's thread while the engine draws the next, and come
// back through the main loop in any order against the page's reports: whatever the content's
// heights and wherever the packs come back, the block's picture is the last height's pieces,
// in order, each packed, filed only once every one is back; pieces of a height reported over
// never come into it, and a batch cancelled with packs under way ends quietly.
TEST_F(BatchTest, PaperPiecesArePackedOffTheWindowsThreadAndFiledOnceAllAreBack) {
  const unsigned seed = wren::testing::test_seed(120);
  std::mt19937 random(seed);
  auto chance = [&](int in) { return std::uniform_int_distribution<int>(1, in)(random) == 1; };
  constexpr double kPiece = 1820;  // CSS pixels a piece holds at 2.25
  // Each packed piece is studied where it is packed, from the pixels it stands for.
  struct Studied {
    std::mutex lock;
    std::map<const gfx::Image*, std::uint32_t> pixel;  // its second pixel, by the packed one
    bool here = false;                                 // studied on the window's thread
  };
  auto studied = std::make_shared<Studied>();
  set_paper_study([studied, window = std::this_thread::get_id()](const gfx::Image& pixels,
                                                                 const PageImage& packed) {
    std::lock_guard held(studied->lock);
    studied->pixel[packed.get()] = pixels.pixels()[1];
    studied->here = studied->here || std::this_thread::get_id() == window;
  });
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(::testing::Message() << "WREN_TEST_SEED=" << seed << " round " << round);
    start_runtime();
    Host host(rec_.callbacks());
    std::optional<OffscreenImages> result;
    FakeView* view = start_zoomed_table(host, result);
    // Each picture says which height and which piece it shows.
    int height_no = 0;
    auto colour = [](int height, double offset) {
      return 0xFF000000u | (static_cast<std::uint32_t>(height) << 16) |
             static_cast<std::uint32_t>(offset / kPiece + 1);
    };
    auto shown_offset = [&] {
      for (auto it = view->scripts.rbegin(); it != view->scripts.rend(); ++it)
        if (auto at = it->find("translateY(-"); at != std::string::npos)
          return std::stod(it->substr(at + 12));
      return 0.0;
    };
    auto answer = [&] {
      auto asked = std::move(view->snapshots);
      view->snapshots.clear();
      std::vector<std::uint32_t> pixels(
          static_cast<std::size_t>(view->bounds.width()) * view->bounds.height(),
          colour(height_no, shown_offset()));
      pixels[0] = 0xFF000000;
      for (auto& done : asked)
        done(gfx::Image::from_bgra(pixels.data(), view->bounds.width(), view->bounds.height(),
                                   view->bounds.width() * 4, gfx::AlphaType::premul));
    };
    bool delivered = false;
    auto deliver_some = [&] {
      for (int i = std::uniform_int_distribution<int>(0, 3)(random); i > 0; --i)
        delivered = g_main_context_iteration(nullptr, FALSE) || delivered;
    };
    // Until the main loop ran, the window's thread holds its pieces as the engine gave them.
    auto none_packed_here = [&] {
      if (delivered || !host.batch_pages() || host.batch_pages()->empty()) return;
      for (const auto& piece : host.batch_pages()->front()->pieces)
        EXPECT_FALSE(piece->is_packed()) << "packed on the window's thread";
    };
    double height = 0;
    const int heights = std::uniform_int_distribution<int>(1, 3)(random);
    bool cancelled = false;
    for (int h = 0; h < heights && !cancelled; ++h) {
      height = std::uniform_int_distribution<int>(1900, 6000)(random);
      ++height_no;
      view->post("msg", "{\"edited\":{\"height\":" + std::to_string(static_cast<int>(height)) +
                            "}}");
      // Some pieces of a height that is reported over (all of them would end the block), all
      // of the last one's.
      const int pieces = static_cast<int>(std::ceil(height / kPiece));
      const int taken = h + 1 < heights ? std::uniform_int_distribution<int>(0, pieces - 1)(random)
                                        : pieces;
      for (int piece = 0; piece < taken && !result; ++piece) {
        fake_->advance(200);
        none_packed_here();
        answer();
        deliver_some();
        if (chance(40)) {
          host.cancel_offscreen();
          cancelled = true;
          break;
        }
      }
    }
    fake_->advance(200);
    if (host.packs_under_way() > 0) EXPECT_FALSE(result) << "filed before its pieces came back";
    ASSERT_TRUE(settle_packs(host));
    if (cancelled) {
      EXPECT_FALSE(result);
      continue;
    }
    ASSERT_TRUE(result && result->count("z"));
    const auto& pieces = result->at("z");
    ASSERT_EQ(pieces.size(), static_cast<std::size_t>(std::ceil(height / kPiece)));
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "height " << height << ", piece " << i);
      EXPECT_TRUE(pieces[i]->is_packed());
      const auto pixels = pieces[i]->unpacked();
      ASSERT_TRUE(pixels);
      EXPECT_EQ(pixels->pixels()[1], colour(height_no, static_cast<double>(i) * kPiece));
      std::lock_guard held(studied->lock);
      EXPECT_EQ(studied->pixel[pieces[i].get()], pixels->pixels()[1]) << "not studied";
      const double rows = std::min(kPiece, height - static_cast<double>(i) * kPiece);
      EXPECT_EQ(pieces[i]->height(), static_cast<int>(std::ceil(rows * 2.25)));
    }
  }
  set_paper_study(nullptr);
  EXPECT_FALSE(studied->here) << "studied on the window's thread";
}

// The first batch's page ends a millisecond before the batch would stall, so its 1 ms finish
// timer is still waiting when the stall ends the batch; the next batch, started from inside the
// first's completion, then ends by its own timers alone.
TEST_F(BatchTest, ALateFinishTimerNeverEndsTheNextBatch) {
  start_runtime();
  Host host(rec_.callbacks());
  std::optional<OffscreenImages> first, second;
  std::uint64_t first_ended = 0;
  std::vector<Offscreen> one = {three()[0]};
  host.snapshot_offscreen(window(), one, false, core::NoteColor::named("red"),
                          [&](OffscreenImages images) {
                            first = std::move(images);
                            first_ended = fake_->now;
                            // The next batch starts from inside the first's completion.
                            host.snapshot_offscreen(
                                window(), three(), false, core::NoteColor::named("red"),
                                [&](OffscreenImages later) { second = std::move(later); });
                          });
  fake_->advance(0);
  // Its process ends twice first, each time made again; the third end fails the page.
  for (int restart = 0; restart < 2; ++restart) {
    batch_view(host, 0)->view = false;
    batch_view(host, 0)->events.terminated();
  }
  batch_view(host, 0)->post("msg", "{\"doc_ready\":1}");  // its last progress
  const std::uint64_t stalls_at = fake_->now + Host::kStallMs;
  fake_->advance(Host::kStallMs - 1);
  ASSERT_TRUE(host.batch_running());
  batch_view(host, 0)->view = false;
  batch_view(host, 0)->events.terminated();  // the page fails: the batch is to finish in 1 ms
  ASSERT_FALSE(first);
  const auto due_then = std::count_if(fake_->timers.begin(), fake_->timers.end(),
                                      [&](const auto& t) { return t.second.due == stalls_at; });
  ASSERT_EQ(due_then, 2) << "the stall and the finish timer fall due in one millisecond";
  fake_->advance(1);
  ASSERT_TRUE(first) << "the stall did not end the first batch";
  EXPECT_EQ(first_ended, stalls_at);
  EXPECT_TRUE(first->empty());
  ASSERT_TRUE(host.batch_running());
  fake_->advance(Host::kStallMs - 1);
  EXPECT_FALSE(second) << "a timer of the first batch ended the second";
  EXPECT_TRUE(host.batch_running());
  fake_->advance(1);  // the second batch's own stall
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->empty());
  EXPECT_FALSE(host.batch_running());
}

TEST_F(BatchTest, ABatchBeforeTheRuntimeIsReadyWaitsForItAndEndsEmptyWhenItFails) {
  Host host(rec_.callbacks());
  std::optional<OffscreenImages> result;
  host.snapshot_offscreen(window(), three(), false, core::NoteColor::named("red"),
                          [&](OffscreenImages images) { result = std::move(images); });
  fake_->advance(0);
  EXPECT_FALSE(result);
  fake_->finish_start(u"Tables, charts and formulas could not start the web view.");
  fake_->advance(1);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->empty());
}

TEST_F(BatchTest, OffscreenPagesAreCapturedWhileTheNoteIsLockedAndDestroyingTheHostDropsTheBatch) {
  start_runtime();
  fake_->auto_snapshot = true;
  bool called = false;
  {
    Host host(rec_.callbacks());
    sync(host, {}, false, /*locked=*/true);
    host.snapshot_offscreen(window(), three(), false, core::NoteColor::named("red"),
                            [&](OffscreenImages) { called = true; });
    fake_->advance(0);
    batch_view(host, 0)->post("msg", "{\"doc_ready\":1}");
    batch_view(host, 0)->post("msg", "{\"edited\":{\"height\":40}}");
    fake_->advance(1500);
    EXPECT_FALSE(called);
  }
  fake_->advance(10000);
  EXPECT_FALSE(called);
  EXPECT_TRUE(fake_->views.empty());
}

}  // namespace
}  // namespace wren::web
