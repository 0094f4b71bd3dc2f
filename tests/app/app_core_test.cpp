// The application core on a fake shell with real main views on a private data folder: window
// records, the main and active windows, closing and quitting, the canvas message, drops, the
// view's callbacks and the command line of the launch.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/app_core.hpp"
#include "app/app_window.hpp"
#include "app/core_hooks.hpp"
#include "app/shell_ops.hpp"
#include "canvas/canvas_engine.hpp"
#include "foundation/text.hpp"
#include "core/store/note_store.hpp"
#include "mainview/main_view.hpp"
#include "mainview/menu_commands.hpp"
#include "mainview/unsaved_notes.hpp"
#include "notes/notes_service.hpp"
#include "support/full_disk.hpp"
#include "support/fake_shell.hpp"
#include "support/notes_fixture.hpp"

namespace {

using namespace wren;
using wren::testing::FakeShellOps;

std::vector<std::vector<std::u16string>> opened;

class AppCore : public wren::testing::NotesServiceTest {
 protected:
  void SetUp() override {
    NotesServiceTest::SetUp();
    opened.clear();
    app_internal::set_open_arguments(
        [](const std::vector<std::u16string>& paths) { opened.push_back(paths); });
    fake.on_close = [](int id) { app_window_destroyed(id); };
    app_init(&fake);
  }
  void TearDown() override {
    app_shutdown();
    app_internal::set_open_arguments(nullptr);
    NotesServiceTest::TearDown();
  }
  FakeShellOps fake;
};

TEST_F(AppCore, StartsOnTheShellAndStopsWithNothingLeft) {
  EXPECT_EQ(shell(), &fake);
  EXPECT_EQ(fake.count("toolkit_name"), 1);
  app_window_created(1, "");
  app_shutdown();
  EXPECT_EQ(shell(), nullptr);
  EXPECT_TRUE(window_ids().empty());
  EXPECT_EQ(window_view(1), nullptr);
  EXPECT_EQ(main_window(), 0);
  EXPECT_EQ(active_window(), 0);
  app_init(&fake);  // for TearDown
}

TEST_F(AppCore, MainAndActiveWindowsFollowCreationAndClosing) {
  // A window for a note while no main window exists does not become the main window.
  app_window_created(1, "note-a");
  EXPECT_EQ(main_window(), 0);
  EXPECT_TRUE(window_record(1)->secondary);
  app_window_created(2, "");
  app_window_created(3, "note-b");
  EXPECT_EQ(main_window(), 2);
  EXPECT_FALSE(window_record(2)->secondary);
  EXPECT_TRUE(window_record(3)->secondary);
  EXPECT_EQ(active_window(), 3);
  EXPECT_EQ(window_ids(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(fake.titles, (std::vector<std::u16string>(3, u"Wrenfolio")));
  EXPECT_EQ(fake.count("refresh_menus"), 3);
  app_window_activated(2);
  EXPECT_EQ(active_window(), 2);
  app_window_activated(9);  // no record: nothing
  EXPECT_EQ(active_window(), 2);

  // Closing the main window while note windows stay: running, no main, the last one active.
  fake.calls.clear();
  EXPECT_TRUE(app_window_closing(2));
  app_window_destroyed(2);
  EXPECT_EQ(main_window(), 0);
  EXPECT_EQ(active_window(), 3);
  EXPECT_EQ(fake.calls, std::vector<std::string>{"refresh_menus"});

  // A second record under an id replaces the first with its view.
  MainView* first = window_view(3);
  app_window_created(3, "");
  EXPECT_NE(window_view(3), nullptr);
  EXPECT_EQ(window_ids(), (std::vector<int>{1, 3}));
  (void)first;

  // The last window closing asks to quit once.
  fake.calls.clear();
  quit_app();
  EXPECT_EQ(fake.count("quit"), 1);
  EXPECT_EQ(fake.count("close_window"), 2);
  EXPECT_TRUE(window_ids().empty());
}

TEST_F(AppCore, MinimumSizesComeFromTheView) {
  EXPECT_EQ(min_window_width(7), 998);
  EXPECT_EQ(min_window_height(7), 700);
  app_window_created(7, "");
  EXPECT_EQ(min_window_width(7), static_cast<int>(std::ceil(window_view(7)->min_size())));
  EXPECT_EQ(min_window_height(7), 700);
}

TEST_F(AppCore, TheViewsCallbacksReachTheShellForTheirWindow) {
  app_window_created(4, "");
  MainView* view = window_view(4);
  fake.calls.clear();
  view->on_title(u"");
  view->on_title(u"Groceries");
  view->on_redraw();
  EXPECT_EQ(fake.titles.back(), u"Groceries");
  EXPECT_EQ(fake.titles[fake.titles.size() - 2], u"Wrenfolio");
  EXPECT_EQ(fake.count("request_render"), 1);
  // The fake has no real window: no width, and the width counts as fixed.
  EXPECT_EQ(view->current_window_width(), 0);
  EXPECT_TRUE(view->is_fullscreen());
  view->resize_window(1200);  // nothing to resize
}

TEST_F(AppCore, CanvasMessageExplainsAMissingCanvas) {
  EXPECT_EQ(canvas_message(5), u"");  // no record
  app_canvas_created(5, nullptr, "no adapter");
  EXPECT_EQ(canvas_message(5), u"");
  app_window_created(5, "");
  EXPECT_EQ(canvas_message(5), u"");  // not reported yet
  app_canvas_created(5, nullptr, "no adapter");
  EXPECT_TRUE(window_record(5)->canvas_known);
  EXPECT_EQ(window_record(5)->canvas_error, "no adapter");
  EXPECT_EQ(canvas_message(5), wrenwin::d3d12_required_message("no adapter"));
  auto cpu = wrenwin::make_cpu_canvas(nullptr, "test");
  app_canvas_created(5, cpu.get(), "ignored");
  EXPECT_EQ(window_record(5)->canvas_error, "");
  EXPECT_EQ(canvas_message(5), u"");
  app_window_destroyed(5);
}

TEST_F(AppCore, DroppedFilesOpenAsDocumentsAndAnEmptyDropDoesNothing) {
  app_window_created(6, "");
  app_drop_files(6, {}, 10, 10);
  EXPECT_TRUE(opened.empty());
  app_drop_files(6, {u"/tmp/a.md", u"/tmp/b.txt"}, 10, 10);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], (std::vector<std::u16string>{u"/tmp/a.md", u"/tmp/b.txt"}));
}

TEST_F(AppCore, LanguageChangeRetitlesRebuildsAndRenders) {
  app_window_created(1, "");
  app_window_created(2, "");
  fake.calls.clear();
  fake.titles.clear();
  app_language_changed();
  EXPECT_EQ(fake.titles, (std::vector<std::u16string>(2, u"Wrenfolio")));
  EXPECT_EQ(fake.count("rebuild_menus"), 1);
  EXPECT_GE(fake.count("request_render 1"), 1);
  EXPECT_GE(fake.count("request_render 2"), 1);
}

TEST_F(AppCore, AColourCommandColoursTheSelectedNote) {
  // Runs `job` on the store's worker and waits for it and the replies posted before it.
  auto on_store = [](std::function<void(core::NoteStore&)> job) {
    std::atomic<bool> done{false};
    notes::with_store([&](core::NoteStore* store) {
      if (store) job(*store);
      notes::post_to_ui([&] { done = true; });
    });
    ASSERT_TRUE(wren::testing::loop_until([&] { return done.load(); }));
  };
  ASSERT_TRUE(wren::testing::loop_until([] { return notes::status() != notes::status_opening; }));
  on_store([](core::NoteStore& store) {
    core::NotePackage p;
    p.meta.id = "note-c";
    p.meta.created = p.meta.modified = p.meta.date = 1000;
    p.meta.color = "yellow";
    p.markdown = "Colour me";
    ASSERT_TRUE(store.save(std::move(p), 0).ok());
  });
  app_window_created(1, "");
  MainView* view = window_view(1);
  ASSERT_TRUE(wren::testing::loop_until([&] { return view->list_loaded; }));
  const int red = menu_command_id(find_menu_command("note-color:red"));
  const int yellow = menu_command_id(find_menu_command("note-color:yellow"));
  view->selected_ids.clear();
  EXPECT_FALSE(command_enabled(1, red));

  view->notes_selected({"note-c"});
  for (int i = 0; i < 2; ++i) on_store([](core::NoteStore&) {});
  EXPECT_TRUE(command_enabled(1, red));
  EXPECT_TRUE(command_checked(1, yellow));
  run_command(1, red);
  std::string color;
  ASSERT_TRUE(wren::testing::loop_until([&] {
    on_store([&](core::NoteStore& store) {
      auto loaded = store.load("note-c");
      if (loaded.ok()) color = loaded.value().meta.color;
    });
    return color == "red" && command_checked(1, red);
  }));
  EXPECT_FALSE(command_checked(1, yellow));
}

// The notes on a disk that the test fills.
class AppCoreOnAFillableDisk : public AppCore {
 protected:
  void SetUp() override {
    disk = std::make_unique<wren::testing::FillableDisk>(data.path());
    AppCore::SetUp();
  }
  void TearDown() override {
    AppCore::TearDown();
    disk.reset();
  }
  std::unique_ptr<wren::testing::FillableDisk> disk;
};

// Typed text whose save fails on a full disk stays in the note, through a switch to another
// note and back; the person is told once, in plain words; a picture that could not be written
// leaves the note; Exit names the unsaved note and asks; once there is room File ▸ Save stores
// the text.
TEST_F(AppCoreOnAFillableDisk, AFailedSaveNeverLosesTheTypedText) {
  auto on_store = [](std::function<void(core::NoteStore&)> job) {
    std::atomic<bool> done{false};
    notes::with_store([&](core::NoteStore* store) {
      if (store) job(*store);
      notes::post_to_ui([&] { done = true; });
    });
    ASSERT_TRUE(wren::testing::loop_until([&] { return done.load(); }));
  };
  auto settle = [&] {
    for (int i = 0; i < 3; ++i) on_store([](core::NoteStore&) {});
  };
  ASSERT_TRUE(wren::testing::loop_until([] { return notes::status() != notes::status_opening; }));
  on_store([](core::NoteStore& store) {
    for (const char* id : {"note-a", "note-b"}) {
      core::NotePackage p;
      p.meta.id = id;
      p.meta.created = p.meta.modified = p.meta.date = 1000;
      p.markdown = std::string("Plan ") + id + "\n";
      ASSERT_TRUE(store.save(std::move(p), 0).ok());
    }
  });
  auto stored = [&](const std::string& id) {
    std::string text;
    on_store([&](core::NoteStore& store) { text = *store.load(id).value().markdown; });
    return text;
  };
  app_window_created(1, "");
  MainView* view = window_view(1);
  ASSERT_TRUE(wren::testing::loop_until([&] { return view->list_loaded; }));
  auto show = [&](const std::string& id) {
    view->notes_selected({id});
    EXPECT_TRUE(wren::testing::loop_until([&] {
      on_store([](core::NoteStore&) {});
      view->advance_frame();  // the panes slide as the window's frames move them
      const MainView::EditorSlot* slot = view->shown_slot();
      return slot && slot->note_id == id && view->slots.size() == 1;
    }));
    return view->shown_editor();
  };
  const int save = menu_command_id(find_menu_command("save"));
  const int exit = menu_command_id(find_menu_command("exit"));
  const std::u16string why = to_utf16(disk->told());
  const std::u16string told = u"“Typed Plan note-a” could not be saved: " + why + u".";

  editor::Editor* ed = show("note-a");
  ASSERT_NE(ed, nullptr);
  {
    wren::testing::FillableDisk::Full full(disk.get());
    ed->select(0, 0);
    ed->insert_text(u"Typed ");
    run_command(1, save);
    settle();
    ASSERT_EQ(fake.messages.size(), 1u);
    EXPECT_EQ(fake.messages[0].text.rfind(told, 0), 0u) << to_utf8(fake.messages[0].text);
    ed->insert_text(u"more ");
    EXPECT_TRUE(command_enabled(1, save));
    run_command(1, save);
    settle();
    EXPECT_EQ(fake.messages.size(), 1u);  // once

    // The picture shows only as long as its file could be written.
    core::att::New picture = core::att::make(u"photo.png", "image/png", std::string(64, 'p'), {});
    ASSERT_TRUE(view->add_attachments({picture}, u"Attach File"));
    EXPECT_NE(ed->markdown().find(u"photo.png"), std::u16string::npos);
    run_command(1, save);
    settle();
    ASSERT_EQ(fake.messages.size(), 2u);
    EXPECT_EQ(fake.messages[1].text, u"“photo.png” could not be attached: " + why + u".");
    const std::u16string typed = ed->markdown();
    EXPECT_EQ(typed.find(u"photo.png"), std::u16string::npos);
    EXPECT_EQ(typed, u"Typed more \n\nPlan note-a\n");  // the picture had split the line

    // Another note and back: the text is still there, still unsaved.
    show("note-b");
    settle();
    EXPECT_EQ(unsaved_notes().size(), 1u);
    ed = show("note-a");
    ASSERT_NE(ed, nullptr);
    EXPECT_EQ(ed->markdown(), typed);
    EXPECT_EQ(stored("note-a"), "Plan note-a\n");
    EXPECT_EQ(fake.messages.size(), 2u);

    run_command(1, exit);
    ASSERT_EQ(fake.confirm_done.size(), 1u);
    EXPECT_EQ(fake.forms.back().caption, u"Quit without saving?");
    EXPECT_EQ(fake.forms.back().text, u"“Typed more” could not be saved: " + why + u".");
    fake.confirm_done.back()(false);
    EXPECT_EQ(fake.count("close_window"), 0);
    EXPECT_EQ(window_view(1), view);
  }
  run_command(1, save);
  settle();
  EXPECT_EQ(to_utf16(stored("note-a")), ed->markdown());
  EXPECT_EQ(ed->markdown().rfind(u"Typed more ", 0), 0u);
  run_command(1, exit);
  EXPECT_EQ(fake.confirm_done.size(), 1u);
  EXPECT_EQ(fake.count("close_window"), 1);
}

TEST(LaunchArguments, FilesAndRequestsKeptInOrderOtherSwitchesDropped) {
  const std::vector<std::u16string> kept = app_internal::launch_arguments(
      {"wrenfolio", "--verbose", "/tmp/a.md", "--new-note", "file:///tmp/b%20c.md",
       "file://elsewhere/x.md", "WRENFOLIO:note?id=1", "file://localhost/tmp/d.md", "notes.txt",
       "-x"});
  EXPECT_EQ(kept, (std::vector<std::u16string>{u"/tmp/a.md", u"--new-note", u"/tmp/b c.md",
                                                u"WRENFOLIO:note?id=1", u"/tmp/d.md",
                                                to_utf16((std::filesystem::current_path() /
                                                          "notes.txt").string())}));
  EXPECT_TRUE(app_internal::launch_arguments({"wrenfolio"}).empty());
  EXPECT_TRUE(app_internal::launch_arguments({}).empty());
}

}  // namespace
