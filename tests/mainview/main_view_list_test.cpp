/*
 * Checks the texts of the note list and sidebar, and how a MainView loads, refreshes and selects
 * its rows. Notes are written straight into the store; a view picks them up by its first load, by
 * a change notice or by an explicit refresh. The work passes through the store's worker, so a test
 * settles before it reads rows, selection and sidebar from the view. Language, time zone and the
 * sort setting outlast a single test, and the fixtures put them back.
 */
#include <sys/stat.h>

#include <unicode/datefmt.h>
#include <unicode/timezone.h>

#include <fstream>
#include <future>

#include "core/store/note_store.hpp"
#include "foundation/localisation.hpp"
#include "foundation/settings.hpp"
#include "foundation/text.hpp"
#include "mainview/main_view.hpp"
#include "mainview_test_support.hpp"

namespace wren {
namespace {

using testing::loop_until;

// ---- Texts ----

TEST(ListTexts, TitleCaseWorksPerCodePoint) {
  // Each word gets a capital first letter and lower case for the rest, with blanks and tabs kept
  // as they were. The Deseret letters need two UTF-16 units each, so code that worked unit by unit
  // would leave them unchanged.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"work PLANS", "Work Plans"},
      {"  éTÉ\tçA", "  Été\tÇa"},
      {"\xF0\x90\x90\xA8x \xF0\x90\x90\x80X", "\xF0\x90\x90\x80x \xF0\x90\x90\x80x"},  // 𐐨x 𐐀X
      {"a\u00A0b", "A\u00A0B"},  // the wide-character test counts the no-break space
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(title_case_words(c.in), c.out) << c.in;
}

TEST(ListTexts, SectionsOfLabelTypes) {
  // The 7 has no section of its own and falls back to "tag", the same as 0.
  const std::pair<int, const char*> cases[] = {{100, "all"},   {60, "star"}, {40, "shared"},
                                               {30, "recents"}, {20, "trash"}, {1, "color"},
                                               {0, "tag"},     {7, "tag"}};
  for (const auto& [type, section] : cases) EXPECT_EQ(section_for_type(type), section) << type;
}

class ListDates : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_language_ = active_language();
    // createDefault returns a copy that the caller owns, so later changes of the default zone do
    // not touch it.
    saved_zone_.reset(icu::TimeZone::createDefault());
  }
  void TearDown() override {
    // setDefault copies the zone, so saved_zone_ still owns its object afterwards.
    icu::TimeZone::setDefault(*saved_zone_);
    set_ui_language(saved_language_.empty() ? "en" : saved_language_);
    mainview_testing::reset_date_formats();
  }
  // Switches zone and language for one test. adoptDefault takes ownership of the new zone, so
  // nothing is freed here. The formats are reset last, once both values are in place, so that the
  // next label is built from the new pair.
  void use(const char* zone, const char* language) {
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(zone));
    set_ui_language(language);
    mainview_testing::reset_date_formats();
  }
  // The expected clock time is asked of ICU instead of written out, because its short pattern,
  // down to the kind of space before AM or PM, differs between versions of its locale data.
  static std::string icu_time(std::int64_t ms, const icu::Locale& locale) {
    std::unique_ptr<icu::DateFormat> f(
        icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
    icu::UnicodeString text;
    f->format(static_cast<UDate>(ms), text);
    std::string out;
    return text.toUTF8String(out);
  }

  std::string saved_language_;
  std::unique_ptr<icu::TimeZone> saved_zone_;
};

constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kNow = 1'781'524'800'000;  // 2026-06-15 12:00 UTC

TEST_F(ListDates, TodayYesterdayThisYearEarlierYearsNothingAndTheFuture) {
  use("UTC", "en");
  const std::int64_t this_morning = kNow - 3 * 3'600'000 + 5 * 60'000;  // 09:05
  // The year appears only when it differs from that of now: 105 days back is 2 March of the same
  // year, 537 days back falls in 2024. Future dates follow the same rule, with 16 days ahead
  // giving 1 July and 200 giving 1 January 2027. Zero and negative times have no label.
  const struct {
    std::int64_t ms;
    std::string en;
  } cases[] = {
      {this_morning, icu_time(this_morning, icu::Locale::getDefault())},
      {kNow - 12 * 3'600'000 - 1, "Yesterday"},  // 23:59:59.999 the day before
      {kNow - 105 * kDay, "Mar 2"},
      {kNow - 537 * kDay, "Dec 25, 2024"},
      {0, ""},
      {-5, ""},
      {kNow + 16 * kDay, "Jul 1"},
      {kNow + 200 * kDay, "Jan 1, 2027"},
  };
  for (const auto& c : cases) EXPECT_EQ(list_date_label(c.ms, kNow), c.en) << c.ms;

  use("UTC", "de");
  EXPECT_EQ(list_date_label(this_morning, kNow), icu_time(this_morning, icu::Locale("de")));
  EXPECT_EQ(list_date_label(kNow - kDay, kNow), tr("Yesterday"));
  // Without this the check above would also pass with a missing translation, since both sides
  // would then be the English word.
  EXPECT_NE(tr("Yesterday"), std::string("Yesterday"));
  EXPECT_EQ(list_date_label(kNow - 105 * kDay, kNow), "2. März");
  EXPECT_EQ(list_date_label(kNow - 537 * kDay, kNow), "25.12.24");
}

TEST_F(ListDates, DayNumbersComeFromCivilDatesAcrossAClockChange) {
  use("Europe/Berlin", "en");
  // 2026-03-28 23:30 CET to 2026-03-30 00:10 CEST: 23 h 40 min apart, but two days.
  const std::int64_t note = 1'774'737'000'000;
  const std::int64_t now = note + 23 * 3'600'000 + 40 * 60'000;
  // Less than 24 hours have passed, so dividing the elapsed time by a day would give 0. The
  // calendar dates, 28 and 30 March, are two apart, which is too far for "Yesterday".
  EXPECT_EQ(list_date_label(note, now), "Mar 28");
  EXPECT_EQ(list_date_label(note + 3'600'000, now), "Yesterday");  // 29th, 00:30
}

// ---- Refresh ----

class ListRefresh : public testing::MainViewTest {
 protected:
  void SetUp() override {
    MainViewTest::SetUp();
    start_notes();
    ASSERT_EQ(notes::status(), notes::status_open);
  }
  void TearDown() override {
    // Some tests change the sort, and the setting would otherwise carry over into the next one.
    set_setting_string("WrenfolioNotesSort", "modified");
    MainViewTest::TearDown();
  }

  // What a test wants to say about a note; save turns it into a package. The one date serves as
  // created, modified and listed date, so it alone decides the place in a list sorted by date.
  struct Note {
    std::string title;
    std::int64_t date = 1000;
    std::vector<std::string> tags = {};  // written into the body as #tags
    bool starred = false;
    bool trashed = false;
    bool thumb = false;
  };
  // Writes a note and returns its id, "note-1" for the first of a test. It sends no change notice:
  // a view that is already loaded needs notify_changed afterwards. A failing ASSERT inside the
  // lambda leaves only the lambda, so the id is returned all the same.
  std::string save(const Note& n) {
    const std::string id = "note-" + std::to_string(++made_);
    on_store([&](core::NoteStore& store) {
      core::NotePackage p;
      p.meta.id = id;
      p.meta.created = n.date;
      p.meta.modified = p.meta.date = n.date;
      p.meta.starred = n.starred;
      p.meta.trashed = n.trashed;
      p.markdown = n.title + "\n";
      for (const std::string& tag : n.tags) *p.markdown += "\n#" + tag + "\n";
      auto saved = store.save(std::move(p), 0);
      ASSERT_TRUE(saved.ok()) << saved.error();
      // Written after the save, when the note's folder exists. Four bytes are enough, as the tests
      // look at the file's path and time, not at a picture.
      if (n.thumb) std::ofstream(store.package_folder(id) / "thumb.png") << "\x89PNG";
    });
    return id;
  }
  // Loads the whole package, lets edit alter it and saves it back, so everything edit leaves alone
  // is kept. Unlike save it also announces the change, and a loaded view refreshes by itself.
  void change(const std::string& id, std::function<void(core::NotePackage&)> edit) {
    on_store([&](core::NoteStore& store) {
      auto r = store.load(id);
      ASSERT_TRUE(r.ok());
      core::NotePackage p = std::move(r).value();
      edit(p);
      ASSERT_TRUE(store.save(std::move(p), 0).ok());
    });
    notes::notify_changed();
  }
  // Waits for the refresh on its way and the open of the row it selected.
  void settle(MainView& view) {
    settle_store();
    settle_store();
    ASSERT_TRUE(view.list_loaded);
  }
  // No refresh is requested here: creating the view and giving it a size is enough to start the
  // first load, which settle then waits for.
  std::unique_ptr<MainView> loaded_view() {
    auto view = std::make_unique<MainView>(1);
    view->set_size(1100, 600, 1);
    settle(*view);
    return view;
  }
  static std::vector<std::string> row_ids(const MainView& view) {
    std::vector<std::string> ids;
    for (const auto& item : view.last_rows) ids.push_back(item.id);
    return ids;
  }
  // Holds the store's worker until the returned promise is set.
  std::promise<void> hold_worker() {
    std::promise<void> gate;
    // A shared_future keeps the lambda copyable, which a plain future would not. If a test returns
    // early, the destroyed promise makes the future ready as well, so the worker is not left
    // waiting.
    notes::with_store([f = gate.get_future().share()](core::NoteStore*) { f.wait(); });
    return gate;
  }

  int made_ = 0;
};

TEST_F(ListRefresh, FirstLoadListsNewestFirstSelectsTheTopRowAndFillsTheSidebar) {
  const std::string a = save({"Alpha", 1000}), b = save({"Beta", 3000}), c = save({"Gamma", 2000});
  const std::string t = save({"Thumb", 500, {}, false, false, true});
  auto view = loaded_view();
  // The dates 3000, 2000, 1000 and 500 give this order.
  EXPECT_EQ(row_ids(*view), (std::vector<std::string>{b, c, a, t}));
  EXPECT_EQ(view->selected_ids, std::vector<std::string>{b});
  EXPECT_EQ(view->current_note, b);
  EXPECT_EQ(view->selected_key, view->all_label);
  EXPECT_EQ(view->header.title, u"Notes");
  EXPECT_EQ(view->list.table().selection(), std::set<std::int32_t>{0});
  EXPECT_FALSE(view->all_label.empty());
  EXPECT_FALSE(view->trash_label.empty());
  EXPECT_FALSE(view->starred_label.empty());  // hidden, still known
  EXPECT_EQ(view->sidebar.row_for_key(view->starred_label), nullptr);
  const tamble::SidebarRowLayer* all = view->sidebar.row_for_key(view->all_label);
  ASSERT_TRUE(all);
  // The counter is text and counts the four untrashed notes.
  EXPECT_EQ(all->item.counter, "4");
  EXPECT_EQ(all->item.target, "all");
  EXPECT_EQ(all->item.icon_name, "note.text");

  // The thumbnail's stamp is its file's modification time in nanoseconds.
  const tamble::NoteItem& thumbed = view->last_rows.back();
  ASSERT_FALSE(thumbed.thumbnail_path.empty());
  struct stat st {};
  ASSERT_EQ(::lstat(core::wide_to_utf8(thumbed.thumbnail_path).c_str(), &st), 0);
  // Seconds are scaled to nanoseconds before the rest is added, so two writes within the same
  // second still give different stamps where the file system records them.
  EXPECT_EQ(thumbed.thumbnail_stamp,
            std::uint64_t(st.st_mtim.tv_sec) * 1'000'000'000ull + std::uint64_t(st.st_mtim.tv_nsec));
  EXPECT_TRUE(view->last_rows.front().thumbnail_path.empty());
}

// The notes listed before the window's first frame are in that frame, in place; a list that
// comes after a frame was drawn comes in with the intro.
TEST_F(ListRefresh, AListBeforeTheFirstFrameShowsInPlaceAndOneAfterComesIn) {
  save({"Alpha", 1000});
  save({"Beta", 2000});
  for (const bool frame_first : {false, true}) {
    SCOPED_TRACE(frame_first ? "a frame before the list" : "the list before any frame");
    // View and window are new in each round, so a frame drawn in one round cannot count for the
    // other.
    MainView view(1);
    testing::Window window;
    if (frame_first) window.draw(view, 1100, 600, 1);
    view.set_size(1100, 600, 1);
    settle(view);
    window.draw(view, 1100, 600, 1);
    const tamble::RowView* row = view.list.table().row_view(0);
    ASSERT_NE(row, nullptr);
    // Settling loads the rows without drawing them, so the draw just above is the first to show
    // them. An opacity below 1 there means the intro is running; without an earlier frame the row
    // must be fully visible at once.
    EXPECT_EQ(row->opacity.value_now() < 1, frame_first);
  }
}

// An empty list whose first notes come by an update (the samples of a first start, added after
// the first frame) shows the top one, as a first load of them would.
TEST_F(ListRefresh, AnEmptyListsFirstNotesByAnUpdateShowTheTopOne) {
  auto view = loaded_view();
  ASSERT_TRUE(view->last_rows.empty());
  const std::string a = save({"Alpha", 1000}), b = save({"Beta", 2000});
  // The empty list already counts as loaded, so this is a true update and not the reload that an
  // update before the first load turns into.
  notes::notify_changed();
  settle(*view);
  EXPECT_EQ(row_ids(*view), (std::vector<std::string>{b, a}));
  EXPECT_EQ(view->selected_ids, std::vector<std::string>{b});
  EXPECT_EQ(view->current_note, b);
}

TEST_F(ListRefresh, ModesKeepOrChooseTheSelection) {
  const std::string a = save({"Alpha", 1000}), b = save({"Beta", 3000}), c = save({"Gamma", 2000});
  // An update before the first load acts as a reload: the rows are set and the top one chosen.
  MainView view(1);
  view.set_size(1100, 600, 1);
  view.refresh(MainView::RefreshMode::update);
  settle(view);
  EXPECT_EQ(row_ids(view), (std::vector<std::string>{b, c, a}));
  EXPECT_EQ(view.selected_ids, std::vector<std::string>{b});

  // Together these two calls act like a plain click on Alpha, row 2 of b, c, a: the row is
  // selected as by the user, then the others are dropped.
  view.list.table().set_row_selected(2, true, true, true, tamble::EventSource::user);
  view.list.table().deselect_all_except(2, true);
  settle(view);
  ASSERT_EQ(view.selected_ids, std::vector<std::string>{a});

  // A new note is diffed in; the selection stays.
  const std::string d = save({"Delta", 4000});
  notes::notify_changed();
  settle(view);
  EXPECT_EQ(row_ids(view), (std::vector<std::string>{d, b, c, a}));
  // Alpha has moved from row 2 to row 3, so the selection has to follow the note's id and not its
  // row number.
  EXPECT_EQ(view.selected_ids, std::vector<std::string>{a});

  // A new sort replaces the rows and selects the same notes again.
  set_setting_string("WrenfolioNotesSort", "title");
  view.sort_changed();
  settle(view);
  // By title: Alpha, Beta, Delta, Gamma.
  EXPECT_EQ(row_ids(view), (std::vector<std::string>{a, b, d, c}));
  EXPECT_EQ(view.selected_ids, std::vector<std::string>{a});

  // An unknown sort is by date; a reload keeps the current note.
  set_setting_string("WrenfolioNotesSort", "bogus");
  view.refresh(MainView::RefreshMode::reload);
  settle(view);
  EXPECT_EQ(row_ids(view), (std::vector<std::string>{d, b, c, a}));
  EXPECT_EQ(view.selected_ids, std::vector<std::string>{a});
}

TEST_F(ListRefresh, OnlyTheNewestOfTwoRefreshesIsApplied) {
  const std::string a = save({"Alpha", 1000}), b = save({"Beta", 3000});
  auto view = loaded_view();
  std::vector<std::size_t> seen;
  // Notes the number of rows at each redraw. The end state alone would not show a first result
  // that was applied and then replaced.
  view->on_redraw = [&] { seen.push_back(view->last_rows.size()); };
  // With the worker held, both refreshes are on their way before either can finish. The first
  // would find one note and the second both, so a count of 1 would betray the outdated result.
  std::promise<void> gate = hold_worker();
  view->search_text = u"alpha";
  view->refresh(MainView::RefreshMode::reload);
  view->search_text = u"";
  view->refresh(MainView::RefreshMode::reload);
  gate.set_value();
  settle(*view);
  EXPECT_EQ(row_ids(*view), (std::vector<std::string>{b, a}));
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1u), 0) << "the first result was applied";
}

TEST_F(ListRefresh, ASearchMatchingNothingEmptiesTheListButNotTheCounters) {
  save({"Alpha", 1000});
  save({"Beta", 3000});
  auto view = loaded_view();
  // The text typed into the header is the search, and setting it starts a refresh of its own.
  view->set_header_title(u"zzzqqq");
  settle(*view);
  EXPECT_TRUE(view->last_rows.empty());
  EXPECT_TRUE(view->selected_ids.empty());
  // The counter tells how many notes there are, not how many the search found.
  EXPECT_EQ(view->sidebar.row_for_key(view->all_label)->item.counter, "2");
}

TEST_F(ListRefresh, StarredFixedRowFollowsTheStarsAndStaysWhileSelected) {
  const std::string a = save({"Alpha", 1000}), b = save({"Beta", 3000, {}, true});
  auto view = loaded_view();
  const std::string star = view->starred_label;
  EXPECT_EQ(view->starred_ids, std::vector<std::string>{b});
  const tamble::SidebarRowLayer* fixed = view->sidebar.row_for_key(star);
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->item.row_type, 4);
  EXPECT_EQ(fixed->item.title, "Starred");
  // Besides the fixed "Starred" row, each starred note has a row of its own. Its key carries the
  // "note:" prefix, its target is the bare id.
  const tamble::SidebarRowLayer* note_row = view->sidebar.row_for_key("note:" + b);
  ASSERT_TRUE(note_row);
  EXPECT_EQ(note_row->item.title, "Beta");
  EXPECT_EQ(note_row->item.target, b);

  view->select_sidebar(star, false);
  settle(*view);
  EXPECT_EQ(row_ids(*view), std::vector<std::string>{b});
  EXPECT_EQ(view->header.title, u"Starred");

  change(b, [](core::NotePackage& p) { p.meta.starred = false; });
  settle(*view);
  EXPECT_TRUE(view->starred_ids.empty());
  // The list follows the lost star at once, while the sidebar row must stay: removing it would
  // leave the selection on a row that no longer exists.
  EXPECT_TRUE(view->last_rows.empty());
  EXPECT_TRUE(view->sidebar.row_for_key(star)) << "gone while it is the selected row";

  view->select_sidebar(view->all_label, false);
  settle(*view);
  EXPECT_FALSE(view->sidebar.row_for_key(star));
  EXPECT_EQ(row_ids(*view), (std::vector<std::string>{b, a}));
}

TEST_F(ListRefresh, TagRowsTitlesAndAPendingTag) {
  save({"Alpha", 1000});
  auto view = loaded_view();
  // The tile exists only once some note carries a tag.
  EXPECT_FALSE(view->sidebar.row_for_key("qjv.sidebar.tags_tile"));
  save({"Home", 2000, {"home"}});
  notes::notify_changed();
  settle(*view);
  const tamble::SidebarRowLayer* tile = view->sidebar.row_for_key("qjv.sidebar.tags_tile");
  ASSERT_TRUE(tile);
  EXPECT_EQ(tile->item.target, "tagstile");
  EXPECT_EQ(tile->item.title, "Tags");
  EXPECT_EQ(tile->item.row_type, 3);

  // A label clicked in a note before any note carries it is selected once its row exists.
  view->pending_tag = "work";
  notes::notify_changed();
  settle(*view);
  // No note has the tag yet, so the wish survives this refresh instead of being dropped.
  EXPECT_EQ(view->pending_tag, "work");
  const std::string b = save({"Beta", 3000, {"WORK"}});
  notes::notify_changed();
  settle(*view);
  settle(*view);  // the deferred selection and its load
  EXPECT_TRUE(view->pending_tag.empty());
  // The row's key is the tag's id, not its name, so it is looked up by name first. The body says
  // "WORK", but the tag is stored as "work".
  std::string tag;
  for (const auto& [id, name] : view->tag_rows)
    if (name == "work") tag = id;
  ASSERT_FALSE(tag.empty());
  const tamble::SidebarRowLayer* row = view->sidebar.row_for_key(tag);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->item.title, "Work");
  EXPECT_EQ(row->item.target, "tag:work");
  EXPECT_EQ(row->item.row_type, 1);
  EXPECT_EQ(view->selected_key, tag);
  EXPECT_EQ(view->header.title, u"work");  // the name as stored
  EXPECT_EQ(row_ids(*view), std::vector<std::string>{b});
  // While a tag is selected, the tile shows that tag's title in place of "Tags".
  EXPECT_EQ(view->sidebar.row_for_key("qjv.sidebar.tags_tile")->item.title, "Work");
}

TEST_F(ListRefresh, RevealClearsTheSearchAndATrashedNoteStaysUnlisted) {
  const std::string a = save({"Alpha", 1000}), b = save({"Beta", 3000});
  // Its date is the newest, so it would be the top row if trashed notes were listed.
  const std::string t = save({"Binned", 5000, {}, false, true});
  auto view = loaded_view();
  view->header.show_search(false);
  view->set_header_title(u"alpha");
  settle(*view);
  ASSERT_EQ(row_ids(*view), std::vector<std::string>{a});

  // Beta is hidden by the search, so revealing it must clear both the view's search text and the
  // one in the header.
  view->reveal_note(b);
  settle(*view);
  EXPECT_TRUE(view->search_text.empty());
  EXPECT_TRUE(view->header.search_text().empty());
  EXPECT_EQ(view->selected_ids, std::vector<std::string>{b});

  view->reveal_note(t);
  settle(*view);
  EXPECT_EQ(row_ids(*view), (std::vector<std::string>{b, a}));
  EXPECT_EQ(view->selected_ids, std::vector<std::string>{b});  // row 0
  EXPECT_EQ(view->current_note, b);
}

TEST_F(ListRefresh, ADetachedViewDropsTheLoadOnItsWay) {
  const std::string a = save({"Alpha", 1000});
  MainView view(1);
  view.set_size(1100, 600, 1);
  std::promise<void> gate = hold_worker();
  view.refresh(MainView::RefreshMode::reload);
  // The load is still waiting behind the held worker when the view becomes detached, so its result
  // arrives at a view that no longer wants a list.
  view.set_detached(a);
  gate.set_value();
  // The settle helper cannot be used here, as it asserts that the list was loaded, which is just
  // what must not happen.
  settle_store();
  settle_store();
  EXPECT_FALSE(view.list_loaded);
  EXPECT_TRUE(view.last_rows.empty());
  EXPECT_EQ(view.selected_ids, std::vector<std::string>{a});
  ASSERT_TRUE(view.shown_slot());
  EXPECT_EQ(view.shown_slot()->note_id, a);
}

TEST_F(ListRefresh, AChangeOfAppearanceReloadsTheList) {
  save({"Alpha", 1000});
  auto view = loaded_view();
  testing::Window window;
  window.draw(*view, 1100, 600, 1);
  // Read after a first draw in the light appearance, so that only the change below can raise it.
  const std::uint64_t generation = view->refresh_generation;
  set_desktop_dark(true);
  window.draw(*view, 1100, 600, 1);
  EXPECT_GT(view->refresh_generation, generation);
  settle(*view);
  EXPECT_TRUE(view->list.dark);
  // Put back so that later tests start with the light appearance again.
  set_desktop_dark(false);
}

}  // namespace
}  // namespace wren
