// The core's command tables and the answers by numeric id, on a fake shell with real main
// views on a private data folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_commands.hpp"
#include "app/app_core.hpp"
#include "app/app_window.hpp"
#include "app/command_registry.hpp"
#include "app/core_hooks.hpp"
#include "app/shell_ops.hpp"
#include "core/store/note_color.hpp"
#include "mainview/main_view.hpp"
#include "mainview/menu_commands.hpp"
#include "notes/notes_service.hpp"
#include "support/fake_shell.hpp"
#include "support/main_loop.hpp"
#include "support/notes_fixture.hpp"

namespace {

using namespace wren;
using wren::testing::FakeShellOps;

// Tests name commands rather than numbers, so they hold when rows move. An unknown name is
// reported with that name as a nonfatal failure, because ASSERT_GE cannot be used in a function
// that returns a value.
int id_of(const char* name) {
  const std::int32_t index = find_menu_command(name);
  EXPECT_GE(index, 0) << name;
  return menu_command_id(index);
}

// Each test starts the notes service first and the core on top of it, then takes them down in
// reverse, so the core never runs without the service below it. The fake shell is a member and
// therefore outlives app_shutdown, which may still call it.
class AppCommands : public wren::testing::NotesServiceTest {
 protected:
  explicit AppCommands(bool data_folder = true) : NotesServiceTest(false, data_folder) {}
  void SetUp() override {
    NotesServiceTest::SetUp();
    // A window closed through the fake is reported back to the core as destroyed, which drops its
    // record. It is wired before app_init so that no close can go unreported.
    fake.on_close = [](int id) { app_window_destroyed(id); };
    app_init(&fake);
  }
  void TearDown() override {
    app_shutdown();
    NotesServiceTest::TearDown();
  }
  // A window the fake shell knows, with its view's notes loaded.
  MainView& open_window(int id) {
    // Does not wait for the notes: a test that needs them calls wait_ready. The empty note id asks
    // for a main window instead of a window of one note.
    fake.open.insert(id);
    app_window_created(id, "");
    return *window_view(id);
  }
  // The notes arrive through the main loop, so it has to be run here. A timeout fails the test but
  // returns only from this helper, not from the test that called it.
  void wait_ready(MainView& view) {
    ASSERT_TRUE(wren::testing::loop_until([&] { return view.notes_ready(); }));
  }
  FakeShellOps fake;
};

TEST_F(AppCommands, WindowCommandsComeFirstAndEveryRowAnswers) {
  std::size_t count = 0;
  const AppCommand* table = app_internal::window_commands(&count);
  // Fatal on a mismatch, because table[11] is read below and must be the last row.
  ASSERT_EQ(count, 12u);
  EXPECT_EQ(find_command("close"), &table[0]);
  EXPECT_EQ(find_command("preferences"), &table[11]);
  // A later table with the same id never replaces a window command.
  static const AppCommand clash[] = {{"close", nullptr, nullptr, nullptr, nullptr, nullptr}};
  // The clashing row has only null members after its id, so comparing addresses is what tells
  // which row won. Being static, it stays valid however long the registry refers to it.
  register_commands(clash, 1);
  EXPECT_EQ(find_command("close"), &table[0]);

  open_window(1);
  // Outside the table: disabled, unchecked, no label, no reason, nothing runs.
  for (int id : {999, 1149, 0x7DFF, 0x7E0A}) {
    fake.calls.clear();
    EXPECT_FALSE(command_enabled(1, id)) << id;
    EXPECT_FALSE(command_checked(1, id)) << id;
    EXPECT_TRUE(command_label(1, id).empty()) << id;
    EXPECT_TRUE(command_disabled_reason(1, id).empty()) << id;
    run_command(1, id);
    EXPECT_TRUE(fake.calls.empty()) << id;
  }
  // Every row of the table answers; submenus are enabled, dividers are not, and a disabled
  // command row always says why.
  std::int32_t rows = 0;
  const MenuCommand* row = menu_commands(&rows);
  ASSERT_EQ(rows, 149);
  for (std::int32_t i = 0; i < rows; ++i) {
    const int id = menu_command_id(i);
    const bool enabled = command_enabled(1, id);
    if (row[i].kind == MenuCommand::menu) {
      EXPECT_TRUE(enabled) << row[i].name;
    }
    if (row[i].kind == MenuCommand::divider) {
      EXPECT_FALSE(enabled) << i;
    }
    if (row[i].kind == MenuCommand::command && !enabled) {
      EXPECT_FALSE(command_disabled_reason(1, id).empty()) << row[i].name;
    }
  }
  // Being registered does not make a command available: this one is row 11 of the window table and
  // still answers with a reason.
  EXPECT_EQ(command_disabled_reason(1, id_of("preferences")),
            u"This command is not available yet in Wrenfolio for Linux.");
}

TEST_F(AppCommands, ExitClosesEveryWindowWithoutRefreshingAfter) {
  open_window(1);
  open_window(2);
  fake.calls.clear();
  // The invoking window is itself among those closed, so the menu refresh that follows other
  // commands would have no window left to serve. The exact list also fixes the order: windows
  // first, quit last.
  run_command(1, id_of("exit"));
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"close_window 1", "close_window 2", "quit"}));
  EXPECT_EQ(fake.count("refresh_menus"), 0);
}

TEST_F(AppCommands, FullScreenChecksAndRelabelsAndDisablesZoom) {
  open_window(1);
  const int full = id_of("enter-full-screen");
  const int zoom = id_of("zoom");
  EXPECT_EQ(command_label(1, full), u"Enter Full Screen");
  EXPECT_FALSE(command_checked(1, full));
  EXPECT_TRUE(command_enabled(1, zoom));
  EXPECT_TRUE(command_disabled_reason(1, zoom).empty());

  fake.calls.clear();
  // The command changes the fake's full screen state, and the label, the check mark and zoom's
  // availability must all follow from that state afterwards.
  run_command(1, full);
  EXPECT_EQ(fake.count("set_full_screen_on"), 1);
  EXPECT_EQ(fake.count("refresh_menus"), 1);
  ASSERT_TRUE(fake.is_full_screen(1));
  EXPECT_EQ(command_label(1, full), u"Exit Full Screen");
  EXPECT_TRUE(command_checked(1, full));
  EXPECT_FALSE(command_enabled(1, zoom));
  EXPECT_EQ(command_disabled_reason(1, zoom), u"The window is in full screen.");
  fake.calls.clear();
  run_command(1, zoom);  // a stale menu cannot run it
  // A command that ran is followed by a refresh, so a count of zero shows that run_command tested
  // availability itself and stopped.
  EXPECT_EQ(fake.count("refresh_menus"), 0);

  // No record: window commands that need one stay disabled.
  EXPECT_FALSE(command_enabled(7, full));
  EXPECT_FALSE(command_enabled(7, id_of("close")));
  // Exit concerns the whole application, so it works even from a window id without a record.
  EXPECT_TRUE(command_enabled(7, id_of("exit")));
}

TEST_F(AppCommands, BringAllToFrontEndsOnTheInvokingWindow) {
  for (int id : {1, 2, 3}) open_window(id);
  fake.calls.clear();
  run_command(2, id_of("bring-all-to-front"));
  // The invoking window is skipped in its turn and activated last, since the last one activated
  // ends up in front: from window 2 the order is 1, 3, 2.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"activate 1", "activate 3", "activate 2",
                                                  "refresh_menus"}));
}

TEST_F(AppCommands, SidebarCommandsFollowTheSplit) {
  MainView& view = open_window(1);
  const int sidebar = id_of("toggle-sidebar");
  const int extended = id_of("toggle-extended-sidebar");
  EXPECT_TRUE(command_enabled(1, sidebar));
  EXPECT_TRUE(command_checked(1, sidebar));

  // The split's state is set by hand, so no real slide has to be timed. It must be cleared again
  // below, or the moving sidebar would still be the reason given when the hidden one is tested.
  view.split.animating = true;
  for (int id : {sidebar, extended}) {
    EXPECT_FALSE(command_enabled(1, id));
    EXPECT_EQ(command_disabled_reason(1, id), u"The sidebar is still moving.");
  }
  view.split.animating = false;
  view.split.enabled = false;
  EXPECT_FALSE(command_checked(1, sidebar));
  EXPECT_FALSE(command_enabled(1, extended));
  EXPECT_EQ(command_disabled_reason(1, extended), u"Show the sidebar first (View ▸ Sidebar).");
}

TEST_F(AppCommands, NoteColoursNeedLoadedNotesAndASelection) {
  const int yellow = id_of("note-color:yellow");
  const int new_note = id_of("new");
  MainView& view = open_window(1);
  // The store may already have opened by now, so the loading reason is checked only while it can
  // still apply.
  if (!view.notes_ready()) {
    EXPECT_EQ(command_disabled_reason(1, yellow), u"The notes are still loading.");
    EXPECT_EQ(command_disabled_reason(1, new_note), u"The notes are still loading.");
  }
  wait_ready(view);
  EXPECT_TRUE(command_enabled(1, new_note));
  // Cleared explicitly, because a list that has loaded may have selected a row by itself.
  view.selected_ids.clear();
  EXPECT_FALSE(command_enabled(1, yellow));
  EXPECT_EQ(command_disabled_reason(1, yellow), u"Select a note in the list first.");

  // With a selection the colours follow the view's colour operations.
  view.selected_ids = {"n1"};
  std::string coloured;
  app_internal::set_note_color_ops(
      {[](MainView&) { return std::string("white"); },
       [&](MainView&, const std::string& name) { coloured = name; }});
  EXPECT_TRUE(command_enabled(1, yellow));
  EXPECT_FALSE(command_checked(1, yellow));
  EXPECT_TRUE(command_checked(1, id_of("note-color:white")));
  run_command(1, id_of("note-color:red"));
  EXPECT_EQ(coloured, "red");
  // The second operation refers to a local string, so both are removed before the test returns.
  app_internal::set_note_color_ops({});
}

TEST(NoteColorOfCommand, OnlyKnownColourCommandsHaveOne) {
  const std::int32_t white = find_menu_command("note-color:white");
  ASSERT_GE(white, 0);
  EXPECT_EQ(note_color_of_command(menu_command_id(white)), core::NoteColor::named("white").argb());
  // Zero means no colour, both for a row that is not a colour command and for an id outside the
  // table.
  EXPECT_EQ(note_color_of_command(menu_command_id(find_menu_command("new"))), 0u);
  EXPECT_EQ(note_color_of_command(999), 0u);
}

TEST_F(AppCommands, RecentFilesOpenByIndexAndShowTheirNames) {
  std::vector<std::u16string> files = {u"/home/u/a.md", u"plain.txt", u"C:\\x\\win.md"};
  std::vector<std::pair<std::u16string, bool>> opened;
  // Starts from the current hooks so that only the two replaced below differ.
  CoreHooks hooks = app_internal::core_hooks();
  hooks.recent_file_list = [&] { return files; };
  hooks.open_file = [&](int, const std::u16string& path, bool remember) {
    opened.emplace_back(path, remember);
  };
  app_internal::set_core_hooks(&hooks);
  open_window(1);

  // The label is the part after the last separator, which may be a slash or a backslash; a bare
  // name such as plain.txt is shown whole.
  EXPECT_EQ(command_label(1, 0x7E00), u"a.md");
  EXPECT_EQ(command_label(1, 0x7E01), u"plain.txt");
  EXPECT_EQ(command_label(1, 0x7E02), u"win.md");
  EXPECT_TRUE(command_label(1, 0x7E03).empty());
  // Index 3 is a valid recent file id, but the list holds three files. Such an empty slot is
  // disabled without a reason, unlike a disabled command row.
  EXPECT_FALSE(command_enabled(1, 0x7E03));
  EXPECT_TRUE(command_disabled_reason(1, 0x7E03).empty());
  EXPECT_FALSE(command_checked(1, 0x7E00));
  fake.calls.clear();
  run_command(1, 0x7E01);
  // Index 5 is past the end of the list, so it opens nothing and refreshes nothing: the single
  // open and the single refresh counted below both belong to 0x7E01.
  run_command(1, 0x7E05);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], std::make_pair(std::u16string(u"plain.txt"), true));
  EXPECT_EQ(fake.count("refresh_menus"), 1);
}

class AppCommandsWithoutNotes : public AppCommands {
 protected:
  // Passing false leaves out the data folder, so the notes service starts but cannot open the
  // notes.
  AppCommandsWithoutNotes() : AppCommands(false) {}
};

TEST_F(AppCommandsWithoutNotes, ColoursAndNewNotePointToTheLogs) {
  open_window(1);
  // Until the failure has been reported the reason would still be that the notes are loading, so
  // the test waits for this status first.
  ASSERT_TRUE(wren::testing::loop_until([] { return notes::status() == 2; }));
  for (const char* name : {"new", "note-color:blue"}) {
    EXPECT_FALSE(command_enabled(1, id_of(name)));
    EXPECT_EQ(command_disabled_reason(1, id_of(name)),
              u"The notes could not be opened. See Help ▸ Show Logs….");
  }
}

}  // namespace
