// The application core on a fake shell with real main views on a private data folder: window
// records, the main and active windows, closing and quitting, the canvas message, drops, the
// view's callbacks and the command line of the launch.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "app/app_core.hpp"
#include "app/app_window.hpp"
#include "app/core_hooks.hpp"
#include "app/shell_ops.hpp"
#include "canvas/canvas_engine.hpp"
#include "editor/speech_spelling.hpp"
#include "foundation/settings.hpp"
#include "foundation/text.hpp"
#include "core/dialect/parse.hpp"
#include "core/dialect/plain_text.hpp"
#include "core/store/note_store.hpp"
#include "web/table_content.hpp"
#include "mainview/key_codes.hpp"
#include "mainview/main_view.hpp"
#include "mainview/menu_commands.hpp"
#include "mainview/unsaved_notes.hpp"
#include "mcp/mailbox.hpp"
#include "notes/first_screen.hpp"
#include "notes/note_saves.hpp"
#include "notes/notes_service.hpp"
#include "notes/recovered_texts.hpp"
#include "notes/store_steps.hpp"
#include "support/full_disk.hpp"
#include "support/fake_shell.hpp"
#include "support/temp_folder.hpp"
#include "support/notes_fixture.hpp"
#include "support/stored_note.hpp"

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

// The start's first frame waits for none of the sample notes of a first launch, the spelling
// library (not even mapped before it), the desktop's registration and the tool server's
// mailbox: neither the window nor its command line nor the menus asked before it start them,
// and the first frame starts them (once) and asks the menus again.
TEST_F(AppCore, TheFirstFrameStartsWhatItDidNotWaitFor) {
  wren::testing::TempFolder desktop;
  struct Env {
    const char* name;
    std::string before;
    Env(const char* n, const std::filesystem::path& value) : name(n) {
      if (const char* v = std::getenv(n)) before = v;
      ::setenv(n, value.c_str(), 1);
    }
    ~Env() { ::setenv(name, before.c_str(), 1); }
  } data("XDG_DATA_HOME", desktop / "data"), config("XDG_CONFIG_HOME", desktop / "config");
  const std::filesystem::path entry = desktop / "data" / "applications" / "wrenfolio.desktop";
  app_shutdown();
  std::atomic<int> samples_offered{0};
  notes::StoreSteps steps = notes::default_store_steps();
  steps.first_launch = [&](core::NoteStore&, const std::vector<core::SampleNote>&, std::int64_t,
                           const core::SampleLog&) {
    ++samples_offered;
    return core::FirstLaunchOutcome{};
  };
  notes::notes_testing::set_store_steps(steps);
  std::filesystem::create_directories(desktop / "samples");
  notes::notes_testing::set_samples_folder(to_utf16((desktop / "samples").string()));
  app_init(&fake);
  app_window_created(1, "");
  app_handle_command_line(1);
  // The store's reports and the list they brought have come in.
  const auto settle = [] {
    ASSERT_TRUE(notes::wait_for_store(20000));
    bool reported = false;
    notes::post_to_ui([&] { reported = true; });
    ASSERT_TRUE(wren::testing::loop_until([&] { return reported; }));
  };
  ASSERT_TRUE(wren::testing::loop_until([] { return window_view(1)->notes_ready(); }));
  settle();
  settle();
  std::int32_t count = 0;
  menu_commands(&count);
  for (std::int32_t i = 0; i < count; ++i) {
    command_enabled(1, menu_command_id(i));
    command_disabled_reason(1, menu_command_id(i));
  }
  EXPECT_FALSE(spell_checker_known().has_value()) << "the menus set up the spelling library";
  const auto spelling_mapped = [] {
    return wren::testing::read_bytes("/proc/self/maps").find("libenchant") != std::string::npos;
  };
#ifndef __SANITIZE_ADDRESS__  // the sanitizer build maps the web engine, and its spelling, at start
  EXPECT_FALSE(spelling_mapped()) << "the spelling library loaded before the first frame";
#endif
  EXPECT_FALSE(std::filesystem::exists(entry)) << "registered before the first frame";
  EXPECT_FALSE(mcp::bridge_host_running()) << "the mailbox opened before the first frame";
  EXPECT_EQ(samples_offered, 0) << "the sample notes offered before the first frame";

  const int asked = fake.count("refresh_menus");
  app_first_frame();
  app_first_frame();
  EXPECT_TRUE(wren::testing::loop_until([&] {
    return spell_checker_known().has_value() && std::filesystem::exists(entry) &&
           mcp::bridge_host_running() && samples_offered == 1;
  }));
  EXPECT_TRUE(spelling_mapped());
  EXPECT_EQ(fake.count("refresh_menus"), asked + 1);
}

// The ids of the rows the view's list holds, top first.
std::vector<std::string> listed_ids(int window) {
  std::vector<std::string> ids;
  for (const tamble::NoteItem& item : window_view(window)->list.items()) ids.push_back(item.id);
  return ids;
}

// The start's main window lists what the last clean exit left at once, before the store has
// opened and without a spinner, and the store's list then takes its place; a window of one note
// lists none, a start under another order waits for the store, and an exit before the store
// opened keeps what it was given for the next start.
TEST_F(AppCore, TheMainWindowListsWhatTheLastExitLeftBeforeTheStoreOpens) {
  app_shutdown();
  for (const char* id : {"note-a", "note-b", "note-c"})
    ASSERT_TRUE(wren::testing::store_one_note(data.path(), id, std::string("# ") + id + "\n"));
  const auto opened_and_listed = [] {
    return wren::testing::loop_until([] { return window_view(1)->notes_ready(); });
  };
  app_init(&fake);
  app_window_created(1, "");
  EXPECT_TRUE(window_view(1)->spinner_shown()) << "no exit kept a first screen yet";
  ASSERT_TRUE(opened_and_listed());
  const std::vector<std::string> listed = listed_ids(1);
  ASSERT_EQ(listed.size(), 3u);

  app_shutdown();
  app_init(&fake);
  EXPECT_FALSE(std::filesystem::exists(notes::first_screen_file(data.path())))
      << "a start takes the file: only a later exit's is believed";
  app_window_created(2, "note-b");
  app_window_created(1, "");
  // Nothing has run on the loop yet, the store's report included.
  ASSERT_EQ(notes::status(), notes::status_opening);
  EXPECT_EQ(listed_ids(1), listed);
  EXPECT_FALSE(window_view(1)->spinner_shown());
  EXPECT_TRUE(window_view(2)->list.items().empty()) << "a window of one note lists none";
  ASSERT_TRUE(opened_and_listed());
  EXPECT_EQ(listed_ids(1), listed);
  EXPECT_EQ(window_view(1)->list.selected_ids(), std::vector<std::string>{listed.front()});
  EXPECT_FALSE(window_view(1)->first_screen_shown) << "a later reload would skip its intro";

  app_shutdown();
  app_init(&fake);
  app_shutdown();  // before the store opened: what it found is kept again
  app_init(&fake);
  app_window_created(1, "");
  EXPECT_EQ(listed_ids(1), listed);

  app_shutdown();
  set_setting_string("WrenfolioNotesSort", "title");
  app_init(&fake);
  app_window_created(1, "");
  EXPECT_TRUE(listed_ids(1).empty()) << "rows kept in another order";
  EXPECT_TRUE(window_view(1)->spinner_shown());
  ASSERT_TRUE(opened_and_listed());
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

// A full disk under the data folder (support/full_disk.hpp says which kind the test got).
class DiskFiller {
 public:
  explicit DiskFiller(const std::filesystem::path& folder) : disk_(folder, 8u << 20) {}
  void fill() { full_.emplace(&disk_); }
  void make_room() { full_.reset(); }
  // What the person reads as the reason.
  std::u16string words() const { return to_utf16(disk_.told()); }

 private:
  wren::testing::FillableDisk disk_;
  std::optional<wren::testing::FillableDisk::Full> full_;
};

// The data folder lies on a disk the test fills; the notes start on it.
class AppCoreFullDisk : public AppCore {
 protected:
  void SetUp() override {
    disk = std::make_unique<DiskFiller>(data.path());
    AppCore::SetUp();
    ASSERT_TRUE(wren::testing::loop_until([] { return notes::status() != notes::status_opening; }));
    ASSERT_EQ(notes::status(), notes::status_open);
    on_store([](core::NoteStore& store) {
      for (const char* id : {"note-a", "note-b"}) {
        core::NotePackage p;
        p.meta.id = id;
        p.meta.created = p.meta.modified = p.meta.date = 1000;
        p.markdown = std::string("Plan ") + id + "\n";
        ASSERT_TRUE(store.save(std::move(p), 0).ok());
      }
    });
    app_window_created(1, "");
    view = window_view(1);
    ASSERT_TRUE(wren::testing::loop_until([&] { return view->list_loaded; }));
  }
  void TearDown() override {
    AppCore::TearDown();
    disk.reset();
  }
  static void settle() {
    ASSERT_TRUE(wren::testing::loop_until([] { return notes::saves_under_way() == 0; }));
    for (int i = 0; i < 2; ++i) on_store([](core::NoteStore&) {});
  }
  static core::NotePackage stored(const std::string& id) {
    core::NotePackage package;
    on_store([&](core::NoteStore& store) { package = store.load(id).value(); });
    return package;
  }
  editor::Editor* show(const std::string& id) {
    view->notes_selected({id});
    EXPECT_TRUE(wren::testing::loop_until([&] {
      on_store([](core::NoteStore&) {});
      view->advance_frame();  // the panes slide as the window's frames move them
      const MainView::EditorSlot* slot = view->shown_slot();
      return slot && slot->note_id == id && view->slots.size() == 1;
    }));
    return view->shown_editor();
  }
  const tamble::NoteItem* row(const std::string& id) {
    for (const tamble::NoteItem& item : view->last_rows)
      if (item.id == id) return &item;
    return nullptr;
  }
  // Types `text` at the start of the note on the filled disk and saves: the change is kept.
  void type_on_full_disk(const std::string& id, const std::u16string& text) {
    editor::Editor* ed = show(id);
    ASSERT_NE(ed, nullptr);
    disk->fill();
    ed->select(0, 0);
    ed->insert_text(text);
    run_command(1, menu_command_id(find_menu_command("save")));
    settle();
    ASSERT_EQ(notes::kept_saves().size(), 1u);
  }
  // Stores "Plan" as the note `id`, shows it in the main window and opens the note's own window
  // `window` on it: that window's view, and the main one's editor in `main_ed`; null when one
  // did not show it.
  MainView* two_windows(const std::string& id, int window, editor::Editor** main_ed) {
    on_store([&](core::NoteStore& store) {
      core::NotePackage p;
      p.meta.id = id;
      p.meta.created = p.meta.modified = p.meta.date = 1000;
      p.markdown = "Plan\n";
      ASSERT_TRUE(store.save(std::move(p), 0).ok());
    });
    notes::notify_changed();
    *main_ed = show(id);
    app_window_created(window, id);
    MainView* own = window_view(window);
    const bool shown = own && wren::testing::loop_until([&] {
                         const MainView::EditorSlot* slot = own->shown_slot();
                         return slot && slot->note_id == id;
                       });
    return shown ? own : nullptr;
  }
  // Keeps the store's worker busy until `release` is set.
  static void hold_store(std::atomic<bool>& release) {
    std::atomic<bool> busy{false};
    notes::with_store([&](core::NoteStore*) {
      busy = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    ASSERT_TRUE(wren::testing::loop_until([&] { return busy.load(); }));
  }
  std::u16string told(const char* title) {
    return u"“" + to_utf16(title) + u"” could not be saved: " + disk->words() + u".";
  }

  std::unique_ptr<DiskFiller> disk;
  MainView* view = nullptr;
};

// A star and a tag given on a full disk are kept: the window's bar (never a box that takes the
// keys) names each note once with the reason, the rows say "Not saved", and File ▸ Save once
// there is room again stores both and takes the bar away.
TEST_F(AppCoreFullDisk, AStarAndATagOnAFullDiskAreToldKeptAndRetried) {
  disk->fill();
  view->star_notes({"note-a"}, true);
  view->tag_notes({"note-b"}, "plan");
  settle();
  ASSERT_EQ(notes::kept_saves().size(), 2u);
  EXPECT_TRUE(fake.messages.empty());
  EXPECT_EQ(fake.bar_text[1], told("Plan note-a") + u"\n" + told("Plan note-b"));
  const int bars = fake.count("show_bar 1");
  ASSERT_TRUE(wren::testing::loop_until([&] {
    return row("note-a") && row("note-a")->unsaved && row("note-b") && row("note-b")->unsaved;
  }));
  EXPECT_EQ(row("note-a")->date_text, "Not saved");

  // Tried again while the disk is still full: still kept, not told again.
  const int save = menu_command_id(find_menu_command("save"));
  run_command(1, save);
  settle();
  EXPECT_EQ(notes::kept_saves().size(), 2u);
  EXPECT_EQ(fake.count("show_bar 1"), bars);
  EXPECT_FALSE(stored("note-a").meta.starred);

  disk->make_room();
  run_command(1, save);
  settle();
  EXPECT_TRUE(notes::kept_saves().empty());
  EXPECT_TRUE(stored("note-a").meta.starred);
  EXPECT_EQ(*stored("note-b").markdown, "Plan note-b\n#plan") << *stored("note-b").markdown;
  EXPECT_EQ(fake.bar_text[1], u"");
  ASSERT_TRUE(wren::testing::loop_until([&] { return row("note-a") && !row("note-a")->unsaved; }));
  EXPECT_TRUE(fake.messages.empty());
}

// A cell edit the table page reports after its note was left, on a full disk: kept and told
// (never only logged), and stored by the bar's Retry once there is room.
TEST_F(AppCoreFullDisk, ALateCellEditOnAFullDiskIsKeptToldAndRetried) {
  const std::string markdown = "Soup\n\n| a | b |\n| --- | --- |\n| 1 | 2 |\n";
  on_store([&](core::NoteStore& store) {
    core::NotePackage p;
    p.meta.id = "note-c";
    p.meta.created = p.meta.modified = p.meta.date = 1000;
    p.markdown = markdown;
    ASSERT_TRUE(store.save(std::move(p), 0).ok());
  });
  std::optional<core::dialect::Block> table;
  for (core::dialect::Block& block : core::dialect::parse(core::widen(markdown)))
    if (core::dialect::embed_key(block)) table = block;
  ASSERT_TRUE(table);
  view->web_closed_pages["page#closed-1"] = {"note-c", *table};

  disk->fill();
  view->closed_table_edit("page#closed-1", web::table_editor_html({u"a", u"b"}, {{u"1", u"3"}}));
  settle();
  EXPECT_EQ(fake.bar_text[1], told("Soup"));
  EXPECT_EQ(notes::kept_saves().size(), 1u);
  EXPECT_EQ(*stored("note-c").markdown, markdown);

  disk->make_room();
  ASSERT_TRUE(fake.bar_action[1]);
  fake.bar_action[1]();  // Retry
  settle();
  EXPECT_EQ(*stored("note-c").markdown, "Soup\n\n| a | b |\n| --- | --- |\n| 1 | 3 |\n");
  EXPECT_TRUE(notes::kept_saves().empty());
  EXPECT_EQ(fake.bar_text[1], u"");
  EXPECT_TRUE(fake.messages.empty());
}

// Typed text whose save fails stays in the note, through a switch to another note and back;
// the bar tells once, in plain words; a picture whose file could not be written stays with the
// text; Exit names the unsaved note and asks with Cancel the default; once there is room
// File ▸ Save stores the text and the picture's file.
TEST_F(AppCoreFullDisk, AFailedSaveNeverLosesTheTypedText) {
  const int save = menu_command_id(find_menu_command("save"));
  const int exit = menu_command_id(find_menu_command("exit"));
  editor::Editor* ed = show("note-a");
  ASSERT_NE(ed, nullptr);
  disk->fill();
  ed->select(0, 0);
  ed->insert_text(u"Typed ");
  run_command(1, save);
  settle();
  EXPECT_EQ(fake.bar_text[1], told("Typed Plan note-a"));
  ed->insert_text(u"more ");
  EXPECT_TRUE(command_enabled(1, save));
  run_command(1, save);
  settle();
  EXPECT_EQ(fake.count("show_bar 1"), 1);  // once

  // The picture waits with the text, told as the note's.
  core::att::New picture = core::att::make(u"photo.png", "image/png", std::string(64, 'p'), {});
  ASSERT_TRUE(view->add_attachments({picture}, u"Attach File"));
  run_command(1, save);
  settle();
  EXPECT_EQ(fake.bar_text[1], told("Typed Plan note-a"));
  const std::u16string typed = ed->markdown();
  EXPECT_NE(typed.find(u"photo.png"), std::u16string::npos);

  // Another note and back: the text is still there, still unsaved.
  show("note-b");
  settle();
  EXPECT_EQ(notes::kept_saves().size(), 1u);
  ed = show("note-a");
  ASSERT_NE(ed, nullptr);
  EXPECT_EQ(ed->markdown(), typed);
  EXPECT_EQ(*stored("note-a").markdown, "Plan note-a\n");
  EXPECT_TRUE(fake.messages.empty());

  run_command(1, exit);
  ASSERT_TRUE(wren::testing::loop_until([&] { return fake.confirm_done.size() == 1; }));
  EXPECT_EQ(fake.forms.back().caption, u"Quit without saving?");
  EXPECT_EQ(fake.forms.back().text, told("Typed more"));
  EXPECT_TRUE(fake.confirm_cancel_default.back());
  fake.confirm_done.back()(false);
  EXPECT_EQ(fake.count("close_window"), 0);
  EXPECT_EQ(window_view(1), view);

  disk->make_room();
  run_command(1, save);
  settle();
  EXPECT_EQ(to_utf16(*stored("note-a").markdown), ed->markdown());
  EXPECT_EQ(ed->markdown().rfind(u"Typed more ", 0), 0u);
  EXPECT_EQ(stored("note-a").files.count(picture.entry.file), 1u);
  EXPECT_EQ(fake.bar_text[1], u"");
  run_command(1, exit);
  ASSERT_TRUE(wren::testing::loop_until([&] { return fake.count("close_window") == 1; }));
  EXPECT_EQ(fake.confirm_done.size(), 1u);
}

// Keys typed right after New Note are held while the store is busy making the note, never
// given to the note shown before, and land in the new note, in order, once it shows.
TEST_F(AppCoreFullDisk, KeysTypedAfterNewNoteOnABusyStoreGoToTheNewNote) {
  editor::Editor* before = show("note-a");
  ASSERT_NE(before, nullptr);
  view->focus_shown_editor();
  ASSERT_TRUE(view->editor_has_focus());
  std::atomic<bool> release{false};
  std::atomic<bool> busy{false};
  notes::with_store([&](core::NoteStore*) {
    busy = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  ASSERT_TRUE(wren::testing::loop_until([&] { return busy.load(); }));
  run_command(1, menu_command_id(find_menu_command("new")));
  for (char16_t c : std::u16string(u"Hi")) view->char_received(c, {});
  view->key_down(vk::enter, {}, false);
  for (char16_t c : std::u16string(u"there")) view->char_received(c, {});
  EXPECT_EQ(before->markdown(), u"Plan note-a\n");

  release = true;
  ASSERT_TRUE(wren::testing::loop_until([&] {
    view->advance_frame();
    const MainView::EditorSlot* slot = view->shown_slot();
    return slot && slot->note_id != "note-a" && view->slots.size() == 1 &&
           slot->editor->markdown() == u"Hi\nthere";
  }));
  const std::string made = view->shown_slot()->note_id;
  run_command(1, menu_command_id(find_menu_command("save")));
  settle();
  EXPECT_EQ(*stored(made).markdown, "Hi\nthere");
  EXPECT_EQ(*stored("note-a").markdown, "Plan note-a\n");
}

// New Note on a full disk: the note opens all the same, the keys typed for it, if any, land in
// its editor, its row says "Not saved" and the bar why. Back in the note before, once there is
// room, Retry stores the new note with its text and leaves the selection and the keys where
// they are.
TEST_F(AppCoreFullDisk, ANewNoteOnAFullDiskKeepsItsKeysAndARetryLeavesTheSelection) {
  const int save = menu_command_id(find_menu_command("save"));
  for (const std::string before : {"note-a", "note-b"}) {
    const bool typed = before == "note-a";
    SCOPED_TRACE(typed ? "keys typed into the new note" : "nothing typed into the new note");
    ASSERT_NE(show(before), nullptr);
    view->focus_shown_editor();
    ASSERT_TRUE(view->editor_has_focus());
    disk->fill();
    run_command(1, menu_command_id(find_menu_command("new")));
    if (typed) {
      for (char16_t c : std::u16string(u"Hi")) view->char_received(c, {});
      view->key_down(vk::back, {}, false);
      settle();
      for (char16_t c : std::u16string(u"yo")) view->char_received(c, {});
    }
    const std::u16string kept = typed ? u"Hyo" : u"";
    ASSERT_TRUE(wren::testing::loop_until([&] {
      view->advance_frame();
      const MainView::EditorSlot* slot = view->shown_slot();
      return slot && slot->note_id != before && view->slots.size() == 1 &&
             slot->editor->markdown() == kept;
    }));
    const std::string made = view->shown_slot()->note_id;
    run_command(1, save);
    settle();
    EXPECT_NE(fake.bar_text[1].find(u"could not be saved: " + disk->words()), std::u16string::npos)
        << to_utf8(fake.bar_text[1]);
    ASSERT_TRUE(wren::testing::loop_until([&] { return row(made) && row(made)->unsaved; }));
    EXPECT_EQ(row(made)->date_text, "Not saved");
    EXPECT_EQ(*stored(before).markdown, "Plan " + before + "\n");
    EXPECT_FALSE(notes::has_kept_save(before));

    // The person goes back to the note before and types on while the disk is still full.
    editor::Editor* ed = show(before);
    ASSERT_NE(ed, nullptr);
    view->focus_shown_editor();
    ed->select(0, 0);
    for (char16_t c : std::u16string(u"abc")) view->char_received(c, {});
    disk->make_room();
    ASSERT_TRUE(fake.bar_action[1]);
    fake.bar_action[1]();  // Retry
    settle();
    // The lists took the stored note: a jump to it would have come with them.
    ASSERT_TRUE(wren::testing::loop_until([&] { return row(made) && !row(made)->unsaved; }));
    for (char16_t c : std::u16string(u"def")) view->char_received(c, {});
    for (int i = 0; i < 5; ++i) view->advance_frame();
    ASSERT_NE(view->shown_slot(), nullptr);
    EXPECT_EQ(view->shown_slot()->note_id, before);
    EXPECT_EQ(view->selected_ids, std::vector<std::string>{before});
    const std::string text = "abcdefPlan " + before + "\n";
    EXPECT_EQ(ed->markdown(), to_utf16(text));
    run_command(1, save);
    settle();
    EXPECT_EQ(*stored(made).markdown, to_utf8(kept));
    EXPECT_EQ(*stored(before).markdown, text);
    EXPECT_TRUE(notes::kept_saves().empty());
    EXPECT_EQ(fake.bar_text[1], u"");
  }
}

// A new note the search leaves out of the list never shows: the keys typed for it go back to
// the caret of the note they were typed in, the bar says so, and the keyboard is not held on.
TEST_F(AppCoreFullDisk, KeysTypedForANewNoteTheSearchHidesGoBackToTheNoteAndAreTold) {
  view->header.set_search_text(u"Plan", true);
  editor::Editor* before = show("note-a");
  ASSERT_NE(before, nullptr);
  view->focus_shown_editor();
  run_command(1, menu_command_id(find_menu_command("new")));
  for (char16_t c : std::u16string(u"Hi")) view->char_received(c, {});
  settle();
  ASSERT_TRUE(wren::testing::loop_until([&] {
    view->advance_frame();
    return !view->keyboard.awaits_note();
  }));
  EXPECT_EQ(view->shown_editor(), before);
  EXPECT_EQ(before->markdown(), u"HiPlan note-a\n");
  EXPECT_EQ(fake.bar_text[1], u"The new note could not be shown, so the keys typed for it went "
                              u"where they were typed.");
  for (char16_t c : std::u16string(u"yo")) view->char_received(c, {});
  EXPECT_EQ(before->markdown(), u"Hiyo" u"Plan note-a\n");
}

// Exit while the store is busy (a long import, a slow disk) waits for it however long it takes,
// and the windows say that they wait; then the typed text is saved and the program ends.
TEST_F(AppCoreFullDisk, ExitWaitsForABusyStoreAndSaysSo) {
  editor::Editor* ed = show("note-a");
  ASSERT_NE(ed, nullptr);
  std::atomic<bool> release{false};
  hold_store(release);
  ed->select(0, 0);
  ed->insert_text(u"Kept ");
  run_command(1, menu_command_id(find_menu_command("exit")));
  // Well past the ten seconds after which Exit used to give up.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(12);
  while (std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(fake.count("close_window"), 0);
  EXPECT_EQ(fake.bar_text[1], u"Saving your notes…");
  release = true;
  ASSERT_TRUE(wren::testing::loop_until([&] { return fake.count("close_window") == 1; }));
  EXPECT_EQ(*stored("note-a").markdown, "Kept Plan note-a\n");
  EXPECT_TRUE(fake.confirm_done.empty());
}

// Closing the window, again, and Exit, all while a busy store holds a note the full disk took
// nothing of: once the store is free, the person is asked once, not once for each.
TEST_F(AppCoreFullDisk, ClosesAndExitWhileTheStoreIsBusyAskOnce) {
  type_on_full_disk("note-a", u"Kept ");
  std::atomic<bool> release{false};
  hold_store(release);
  EXPECT_FALSE(app_window_closing(1));
  EXPECT_FALSE(app_window_closing(1));
  run_command(1, menu_command_id(find_menu_command("exit")));
  release = true;
  settle();
  ASSERT_TRUE(wren::testing::loop_until([&] { return fake.count("confirm") >= 1; }));
  for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(fake.count("confirm"), 1);
  EXPECT_EQ(fake.count("close_window"), 0);
}

// An end signal waits as Exit does and never asks: a line kept on a full disk reaches note.md
// once space came back.
TEST_F(AppCoreFullDisk, AnEndSignalSavesTheLineKeptOnAFullDiskOnceThereIsRoom) {
  type_on_full_disk("note-a", u"LINE-ONE typed on a full disk\n");
  show("note-b");  // the editor closes: the save path alone keeps the line
  settle();

  disk->make_room();
  end_session();
  ASSERT_TRUE(wren::testing::loop_until([&] { return fake.count("close_window") == 1; }));
  EXPECT_TRUE(fake.confirm_done.empty());
  const std::string note_md = wren::testing::read_bytes(data.path() / "notes" / "note-a" / "note.md");
  EXPECT_EQ(note_md, "LINE-ONE typed on a full disk\nPlan note-a\n");
}

// Still full at the signal: the kept text goes to a recovery file, the note stays as it was.
TEST_F(AppCoreFullDisk, AnEndSignalOnAFullDiskWritesTheKeptTextToARecoveryFile) {
  const std::filesystem::path recovery = data.path().parent_path() / "recovery-home";
  std::filesystem::create_directories(recovery);
  ::setenv("HOME", recovery.c_str(), 1);
  editor::Editor* ed = show("note-b");
  ASSERT_NE(ed, nullptr);
  disk->fill();
  ed->select(0, 0);
  ed->insert_text(u"LINE-TWO ");
  run_command(1, menu_command_id(find_menu_command("save")));
  settle();
  end_session();
  ASSERT_TRUE(wren::testing::loop_until([&] { return fake.count("close_window") == 1; }));
  EXPECT_EQ(wren::testing::read_bytes(recovery / "Wrenfolio recovered note-b.md"),
            "LINE-TWO Plan note-b\n");
  EXPECT_EQ(*stored("note-b").markdown, "Plan note-b\n");
  ::unsetenv("HOME");
  std::filesystem::remove_all(recovery);
}

// One note in two windows, the main one and the note's own, on a full disk: a line typed in
// the note's window, maybe after a picture, then one in the main window, each saved as it was
// typed or both at once. Once there is room, the bar's Retry in either window, or File ▸ Save in
// either, stores every line of both and the picture's file, both editors show them, and the
// bar and the mark go.
TEST_F(AppCoreFullDisk, TwoWindowsOfOneNoteOnAFullDiskLoseNoLine) {
  struct Case {
    const char* note;
    int window;         // where the person asks again
    bool retry;         // the bar's Retry, else File ▸ Save
    bool saved_between; // the first window's line saved before the second is typed
    bool picture;       // a picture added in the note's window before its line
  };
  const Case cases[] = {
      {"note-r1", 1, true, true, false},  {"note-r2", 2, true, true, false},
      {"note-s1", 1, false, true, false}, {"note-s2", 2, false, true, false},
      {"note-r3", 2, true, false, false}, {"note-s3", 1, false, false, false},
      {"note-p1", 1, true, true, true},   {"note-p2", 2, true, true, true},
      {"note-p3", 1, false, true, true},  {"note-p4", 2, false, false, true},
  };
  const int save = menu_command_id(find_menu_command("save"));
  int window = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    editor::Editor* main_ed = nullptr;
    MainView* own = two_windows(c.note, window, &main_ed);
    ASSERT_TRUE(own && main_ed);
    editor::Editor* own_ed = own->shown_editor();
    // Types a line at the end of the note, as the person does, in the window's focused editor.
    const auto type_line = [&](MainView* v, int id, editor::Editor* ed, const std::u16string& line) {
      v->focus_shown_editor();
      const auto end = static_cast<std::int32_t>(ed->markdown().size());
      ed->select(end, end);
      for (char16_t ch : line) v->char_received(ch, {});
      if (c.saved_between) {
        run_command(id, save);
        settle();
      }
    };
    disk->fill();
    const core::att::New picture =
        core::att::make(u"photo.png", "image/png", std::string(64, 'p'), {});
    if (c.picture) {
      own->focus_shown_editor();
      ASSERT_TRUE(own->add_attachments({picture}, u"Attach File"));
    }
    type_line(own, window, own_ed, u"Own window line");
    type_line(view, 1, main_ed, u"Main window line");
    if (!c.saved_between) {
      run_command(1, save);
      run_command(window, save);
      settle();
    }
    EXPECT_TRUE(notes::has_kept_save(c.note));
    EXPECT_NE(fake.bar_text[1], u"");
    EXPECT_EQ(*stored(c.note).markdown, "Plan\n");

    disk->make_room();
    if (c.retry) {
      ASSERT_TRUE(fake.bar_action[c.window == 1 ? 1 : window]);
      fake.bar_action[c.window == 1 ? 1 : window]();
    } else {
      run_command(c.window == 1 ? 1 : window, save);
    }
    settle();
    const core::NotePackage package = stored(c.note);
    const std::string note_md = *package.markdown;
    EXPECT_NE(note_md.find("Own window line"), std::string::npos) << note_md;
    EXPECT_NE(note_md.find("Main window line"), std::string::npos) << note_md;
    if (c.picture) {
      EXPECT_NE(note_md.find(picture.entry.file), std::string::npos) << note_md;
      EXPECT_EQ(package.files.count(picture.entry.file), 1u) << "the picture's file is stored";
      EXPECT_EQ(package.meta.attachments.count(picture.id), 1u);
    }
    EXPECT_EQ(to_utf8(main_ed->markdown()), note_md);
    EXPECT_EQ(to_utf8(own_ed->markdown()), note_md);
    EXPECT_FALSE(notes::has_kept_save(c.note));
    EXPECT_EQ(fake.bar_text[1], u"");
    ASSERT_TRUE(wren::testing::loop_until([&] { return row(c.note) && !row(c.note)->unsaved; }));

    request_close(window);
    ASSERT_TRUE(wren::testing::loop_until([&] { return window_view(window) == nullptr; }));
    ++window;
  }
}

// A window that takes the text another window of the note gave keeps its caret by the text it
// was at: the keys typed next land there, not where the other window's words pushed them.
TEST_F(AppCoreFullDisk, AWindowTakingAnotherWindowsTextKeepsItsCaretByItsText) {
  editor::Editor* main_ed = show("note-a");
  ASSERT_NE(main_ed, nullptr);
  app_window_created(2, "note-a");
  MainView* own = window_view(2);
  ASSERT_TRUE(wren::testing::loop_until([&] {
    const MainView::EditorSlot* slot = own->shown_slot();
    return slot && slot->note_id == "note-a";
  }));
  view->focus_shown_editor();
  main_ed->select(4, 4);  // after "Plan"
  own->focus_shown_editor();
  own->shown_editor()->select(0, 0);
  for (char16_t c : std::u16string(u"Own ")) own->char_received(c, {});
  run_command(2, menu_command_id(find_menu_command("save")));
  settle();
  ASSERT_EQ(main_ed->markdown(), u"Own Plan note-a\n");
  view->focus_shown_editor();
  for (char16_t c : std::u16string(u"!")) view->char_received(c, {});
  EXPECT_EQ(main_ed->markdown(), u"Own Plan! note-a\n");
}

// Password Protect on a full disk: the window's bar names the note and why the protection
// failed (no box that takes the keys), and the note shows its text again, unprotected.
TEST_F(AppCoreFullDisk, APasswordProtectThatFailsOnAFullDiskIsToldInTheBar) {
  editor::Editor* ed = show("note-a");
  ASSERT_NE(ed, nullptr);
  disk->fill();
  view->lock_action(MainView::LockAction::protect);
  ASSERT_EQ(fake.form_done.size(), 1u);
  DialogValues values{fake.form_specs.back().fields};
  values.set_text("password", u"correct horse");
  values.set_text("confirm", u"correct horse");
  fake.form_done.back()(DialogResult::ok, values);
  const std::u16string line = u"“Plan note-a” could not be protected with a password: " +
                              disk->words() + u".";
  EXPECT_TRUE(wren::testing::loop_until(
      [&] { return fake.bar_text[1].find(line) != std::u16string::npos; }))
      << to_utf8(fake.bar_text[1]);
  EXPECT_TRUE(fake.messages.empty());
  EXPECT_EQ(to_utf8(view->shown_editor()->markdown()), "Plan note-a\n");
  EXPECT_FALSE(stored("note-a").meta.lock);
}

// A label renamed on a full disk shows its new name at once while its notes wait, and reaches
// them with the next change once there is room.
TEST_F(AppCoreFullDisk, ALabelRenamedOnAFullDiskShowsItsNewNameAndIsRetriedWithTheNextChange) {
  view->tag_notes({"note-b"}, "plan");
  settle();
  const auto label_titles = [&] {
    std::vector<std::string> titles;
    for (const auto& row : view->sidebar.upper_rows())
      if (row->item.target.starts_with("tag:")) titles.push_back(row->item.title);
    return titles;
  };
  std::string label;
  ASSERT_TRUE(wren::testing::loop_until([&] {
    for (const auto& [id, name] : view->tag_rows)
      if (name == "plan") label = id;
    return !label.empty();
  }));
  disk->fill();
  view->rename_label(label);
  ASSERT_EQ(fake.form_done.size(), 1u);
  DialogValues values{fake.form_specs.back().fields};
  values.set_text("name", u"project");
  fake.form_done.back()(DialogResult::ok, values);
  settle();
  ASSERT_EQ(notes::kept_saves().size(), 1u);
  EXPECT_TRUE(wren::testing::loop_until([&] {
    return label_titles() == std::vector<std::string>{"Project"};
  })) << ::testing::PrintToString(label_titles());
  EXPECT_EQ(*stored("note-b").markdown, "Plan note-b\n#plan");

  disk->make_room();
  view->star_notes({"note-a"}, true);  // the next change
  settle();
  EXPECT_TRUE(notes::kept_saves().empty());
  EXPECT_EQ(*stored("note-b").markdown, "Plan note-b\n#project");
  EXPECT_TRUE(wren::testing::loop_until([&] {
    return label_titles() == std::vector<std::string>{"Project"};
  })) << ::testing::PrintToString(label_titles());
}

// A recovery file left by the last end is offered at the next start: the note's row and the
// window's bar say so, the note keeps its stored text until the person decides, and the bar's
// button shows the text to take in or discard; Cancel leaves both as they are.
class AppCoreRecovered : public AppCore {
 protected:
  void SetUp() override {
    ASSERT_TRUE(wren::testing::store_one_note(data.path(), "kept", "Plan\n"));
    std::filesystem::create_directories(data.path() / "Recovered");
    wren::testing::write_bytes(file, "Plan\nLINE kept\n");
    AppCore::SetUp();
    ASSERT_TRUE(wren::testing::loop_until([] { return notes::recovered_text("kept") != nullptr; }));
    app_window_created(1, "");
    view = window_view(1);
    ASSERT_TRUE(wren::testing::loop_until([&] { return view->list_loaded; }));
  }
  std::string note_md() {
    return wren::testing::read_bytes(data.path() / "notes" / "kept" / "note.md");
  }
  const std::filesystem::path file = data.path() / "Recovered" / "Wrenfolio recovered kept.md";
  MainView* view = nullptr;
};

TEST_F(AppCoreRecovered, TheRowAndTheBarOfferTheTextAndThePersonDecides) {
  const struct {
    DialogResult answer;
    const char* note;
    bool file_stays;
  } cases[] = {
      {DialogResult::cancel, "Plan\n", true},
      {DialogResult::other, "Plan\n", false},  // Discard
      {DialogResult::ok, "Plan\nLINE kept\n", false},  // Take In
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    if (!std::filesystem::exists(file)) {
      wren::testing::write_bytes(file, "Plan\nLINE kept\n");
      bool found = false;
      notes::look_for_recovered_texts({data.path() / "Recovered"}, [&] { found = true; });
      ASSERT_TRUE(wren::testing::loop_until([&] { return found; }));
      refresh_save_bars();
      notes::notify_changed();
    }
    const auto row_text = [&] {
      for (const tamble::NoteItem& item : view->last_rows)
        if (item.id == "kept") return item.date_text;
      return std::string("(no row)");
    };
    EXPECT_TRUE(wren::testing::loop_until([&] { return row_text() == "Recovered text"; }))
        << row_text();
    EXPECT_EQ(fake.bar_text[1],
              u"Text typed in “Plan” was kept when Wrenfolio last ended without saving it.");
    EXPECT_EQ(note_md(), "Plan\n");
    ASSERT_TRUE(fake.bar_action[1]);
    const std::size_t forms = fake.form_done.size();
    fake.bar_action[1]();
    ASSERT_EQ(fake.form_done.size(), forms + 1);
    const DialogSpec& form = fake.form_specs.back();
    EXPECT_EQ(form.title, u"Recovered text");
    EXPECT_EQ(form.fields.at(0).content, u"Plan\nLINE kept\n");
    EXPECT_TRUE(form.cancel_default);
    fake.form_done.back()(c.answer, DialogValues{form.fields});
    ASSERT_TRUE(wren::testing::loop_until([] { return notes::saves_under_way() == 0; }));
    EXPECT_TRUE(wren::testing::loop_until([&] { return note_md() == c.note; })) << note_md();
    EXPECT_EQ(std::filesystem::exists(file), c.file_stays);
    EXPECT_EQ(notes::recovered_text("kept") != nullptr, c.file_stays);
    if (!c.file_stays) {
      EXPECT_TRUE(wren::testing::loop_until([&] { return row_text() != "Recovered text"; }));
      EXPECT_EQ(fake.bar_text[1], u"");
    }
  }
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
