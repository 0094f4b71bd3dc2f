// The layer the code below the core links: the command registry, the core's functions before
// and after the core installs them, the message helper and the window record's view owner.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/app_core.hpp"
#include "app/app_window.hpp"
#include "app/command_line.hpp"
#include "app/command_registry.hpp"
#include "app/core_hooks.hpp"
#include "foundation/localisation.hpp"
#include "foundation/text.hpp"
#include "support/fake_shell.hpp"
#include "support/temp_folder.hpp"

namespace {

using namespace wren;
using wren::testing::FakeShellOps;
using wren::testing::ScopedShell;

// Fills a slot so that entries differ in content; the lookups below are judged by the address of
// the entry found, not by what this returns.
bool yes(AppWindow*) { return true; }

const AppCommand core_table[] = {
    {"close", yes, nullptr, nullptr, nullptr, nullptr},
    {"exit", nullptr, nullptr, nullptr, nullptr, nullptr},
};
// The entry with a null id comes first, so a search has to step over it to reach the others.
// "close" repeats a core id and "twice" is repeated in the next table, which gives each precedence
// rule one duplicate to settle.
const AppCommand first_table[] = {
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"close", nullptr, nullptr, nullptr, nullptr, nullptr},
    {"twice", yes, nullptr, nullptr, nullptr, nullptr},
};
// "only-later" is found only if the search goes on past the first table; "twice" here must stay
// hidden behind the earlier one.
const AppCommand second_table[] = {
    {"twice", nullptr, nullptr, nullptr, nullptr, nullptr},
    {"only-later", nullptr, nullptr, nullptr, nullptr, nullptr},
};

TEST(CommandRegistry, CoreTableFirstThenTablesInOrderFirstMatchWins) {
  EXPECT_EQ(find_command("close"), nullptr);  // nothing handed in yet
  // The lookup above needs a process in which nobody has registered "close" yet. The tables
  // registered below are not taken out again by this test, only the core table is.
  app_internal::set_window_commands(core_table, std::size(core_table));
  EXPECT_TRUE(register_commands(first_table, std::size(first_table)));
  EXPECT_TRUE(register_commands(second_table, std::size(second_table)));
  // A null table with a count, and a real table with a count of zero, are both accepted and must
  // add nothing to the search.
  EXPECT_TRUE(register_commands(nullptr, 3));
  EXPECT_TRUE(register_commands(second_table, 0));

  EXPECT_EQ(find_command("close"), &core_table[0]);  // a table cannot take a core id over
  EXPECT_EQ(find_command("twice"), &first_table[2]);
  EXPECT_EQ(find_command("only-later"), &second_table[1]);
  EXPECT_EQ(find_command("exit"), &core_table[1]);
  // Ids match whole and case-sensitively, so a different case, a prefix and an empty id find
  // nothing. A null id must not match the null entry of the first table either.
  EXPECT_EQ(find_command("Close"), nullptr);
  EXPECT_EQ(find_command("clos"), nullptr);
  EXPECT_EQ(find_command(""), nullptr);
  EXPECT_EQ(find_command(nullptr), nullptr);
  // With the core table withdrawn, the "close" it was hiding in the first table becomes the
  // answer.
  app_internal::set_window_commands(nullptr, 0);
  EXPECT_EQ(find_command("close"), &first_table[1]);
}

TEST(CoreHooks, AnswerAsWithNoWindowOpenUntilInstalled) {
  EXPECT_EQ(window_record(1), nullptr);
  EXPECT_EQ(window_view(1), nullptr);
  EXPECT_TRUE(window_ids().empty());
  EXPECT_EQ(main_window(), 0);
  EXPECT_EQ(active_window(), 0);
  // The minimum sizes fall back to real numbers rather than zero, unlike the ids above.
  EXPECT_EQ(min_window_width(1), 998);
  EXPECT_EQ(min_window_height(1), 700);
  EXPECT_FALSE(command_enabled(1, 1000));
  EXPECT_FALSE(command_checked(1, 1000));
  EXPECT_TRUE(command_label(1, 1000).empty());
  EXPECT_TRUE(command_disabled_reason(1, 1000).empty());
  EXPECT_TRUE(recent_file_list().empty());
  EXPECT_TRUE(decode_text_file("abc").empty());
  std::u16string path = u"kept";
  // Starts as true so that the false expected afterwards proves the fallback writes the flag even
  // though it reports that nothing was chosen.
  bool into_current = true;
  EXPECT_FALSE(show_import_dialog(nullptr, true, &path, &into_current));
  EXPECT_FALSE(into_current);
  EXPECT_TRUE(pick_files_win32(nullptr, u"Open", {{u"Notes", u"*.md"}}, true).empty());
  EXPECT_TRUE(pick_folder_win32(nullptr, u"Export", u"/tmp").empty());
  EXPECT_FALSE(confirm_win32(nullptr, u"a", u"b", u"c", u"d", u"e"));
  run_command(1, 1000);  // nothing to run, nothing to fail
  invalidate_window(1);
  open_file(1, u"/tmp/a.md", true);
  open_note_in_window("n");
  remember_recent_note("n", u"t");
  clear_recent_files();
  show_open_dialog(1);
}

TEST(CoreHooks, ForwardToTheInstalledCoreAndForgetIt) {
  AppWindow record;
  record.id = 4;
  std::vector<std::string> seen;
  // The lambdas capture the record and the list by reference, so these hooks must be uninstalled
  // before the test returns and those locals are gone.
  CoreHooks hooks;
  hooks.window_record = [&](int id) { return id == 4 ? &record : nullptr; };
  hooks.window_ids = [] { return std::vector<int>{4, 2}; };
  hooks.min_window_height = [](int) { return 300; };
  hooks.run_command = [&](int w, int c) { seen.push_back(std::to_string(w) + ":" + std::to_string(c)); };
  hooks.show_import_dialog = [](NativeWindow, bool, std::u16string* path, bool* into) {
    *path = u"/x.md";
    *into = true;
    return true;
  };
  app_internal::set_core_hooks(&hooks);
  EXPECT_EQ(window_record(4), &record);
  EXPECT_EQ(window_record(3), nullptr);
  EXPECT_EQ(window_ids(), (std::vector<int>{4, 2}));
  EXPECT_EQ(min_window_height(4), 300);
  EXPECT_EQ(min_window_width(4), 998);  // a hook not installed keeps its answer
  run_command(4, 1001);
  EXPECT_EQ(seen, (std::vector<std::string>{"4:1001"}));
  std::u16string path;
  bool into = false;
  EXPECT_TRUE(show_import_dialog(nullptr, true, &path, &into));
  EXPECT_EQ(path, u"/x.md");
  EXPECT_TRUE(into);

  // Adds a hook to the installed set by copying it, changing the copy and installing that. The
  // record lookup for window 4 still answering shows that the earlier hooks came along.
  CoreHooks more = app_internal::core_hooks();
  more.main_window = [] { return 2; };
  app_internal::set_core_hooks(&more);
  EXPECT_EQ(main_window(), 2);
  EXPECT_EQ(window_record(4), &record);

  // Null brings back the answers given with no core: a null record and main window 0, where the
  // hooks gave the record and 2.
  app_internal::set_core_hooks(nullptr);
  EXPECT_EQ(window_record(4), nullptr);
  EXPECT_EQ(main_window(), 0);
}

TEST(ShowMessage, ProductCaptionUntranslatedOthersTranslatedTextUnchanged) {
  show_message(1, u"Open…", u"kept", true);  // no shell: nothing, no failure
  FakeShellOps fake;
  ScopedShell installed(&fake);
  // The language outlasts this test, so it is set back to English before the first ASSERT, which
  // could leave the function early.
  set_ui_language("de");
  show_message(3, u"Wrenfolio", u"Open…", true);
  show_message(3, u"Open…", u"Open…", false);
  show_message(0, nullptr, u"t", false);
  set_ui_language("en");
  // An ASSERT, because the checks below index three messages and would read past the end if fewer
  // had arrived.
  ASSERT_EQ(fake.messages.size(), 3u);
  EXPECT_EQ(fake.messages[0].caption, u"Wrenfolio");
  EXPECT_EQ(fake.messages[0].text, u"Open…");
  EXPECT_TRUE(fake.messages[0].flag);
  // The same string is passed as caption and text in this call: only the caption is looked up in
  // German.
  EXPECT_EQ(fake.messages[1].caption, u"Öffnen …");
  EXPECT_EQ(fake.messages[1].text, u"Open…");
  EXPECT_FALSE(fake.messages[1].flag);
  // A null caption reaches the shell as an empty string.
  EXPECT_EQ(fake.messages[2].caption, u"");
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"message 3", "message 3", "message 0"}));
}

// Counts its own destructions in an integer that outlives it, so a missing delete shows as 0 and a
// double one as 2.
struct Counted {
  explicit Counted(int* gone) : gone_(gone) {}
  ~Counted() { ++*gone_; }
  int* gone_;
};

TEST(AppWindowRecord, OwnsItsViewThroughTheDeleterItWasMadeWith) {
  int gone = 0;
  {
    AppWindow record;
    EXPECT_EQ(record.view, nullptr);
    record.view.reset(reinterpret_cast<MainView*>(new Counted(&gone)));
    // The pointer only travels as a view: the deleter casts it back to its real type so that the
    // right destructor runs. It must be set before the record leaves the scope, since that is when
    // it is called.
    record.view.get_deleter().destroy = [](MainView* v) { delete reinterpret_cast<Counted*>(v); };
  }
  EXPECT_EQ(gone, 1);
}

TEST(OpenCommand, NewNoteAndNoteLinksRegardlessOfAsciiCase) {
  struct Case {
    const char16_t* argument;
    bool open;
  };
  // The switch must match whole, so one character more or less fails, while a link needs only its
  // scheme and colon at the very start. The dotted capital İ is outside ASCII and must not be
  // folded to i.
  const Case cases[] = {
      {u"--new-note", true},       {u"--NEW-Note", true},        {u"--new-note2", false},
      {u"--new-not", false},       {u"-new-note", false},        {u"wrenfolio:note?id=1", true},
      {u"WRENFOLIO:", true},       {u"wrenfolio", false},        {u"xwrenfolio:", false},
      {u"wrenfolİo:", false},      {u"", false},                 {u"a.md", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_open_command(c.argument), c.open) << wren::to_utf8(c.argument);
    // The UTF-8 overload must agree with the UTF-16 one on each case; the temporary string lives
    // until the call has returned.
    EXPECT_EQ(is_open_command(std::string_view(wren::to_utf8(c.argument))), c.open);
  }
  EXPECT_FALSE(is_open_command(static_cast<const char16_t*>(nullptr)));
}

// What names this process (by name, through a person's link, after "..", by the id) is told to
// another as what it means here; any other path goes as it was written.
TEST(OwnPath, WhatGoesThroughThisProcessIsResolvedAndNothingElse) {
  namespace fs = std::filesystem;
  wren::testing::TempFolder folder;
  fs::create_symlink("/proc/self", folder / "me");
  // A relative link to the first link, so reaching the process takes two hops: again, then me,
  // then /proc/self.
  fs::create_symlink("me", folder / "again");
  fs::create_symlink("/dev/fd", folder / "fds");
  fs::create_directory(folder / "sub");
  // An ordinary link that leads to no process, used to show that such links are left unexpanded.
  fs::create_symlink(folder / "sub", folder / "elsewhere");
  // The file need not exist: weakly_canonical resolves the part that does and appends the rest.
  const std::string here = fs::weakly_canonical(fs::current_path() / "x.md").string();
  const std::string top = folder.path().string();
  const std::string pid = std::to_string(::getpid());
  struct Case {
    std::string path, resolved;
  };
  // The last three stay exactly as written, links and ".." included. The /proc/1 case counts on
  // the test not being process 1 itself.
  const Case cases[] = {
      {"/proc/self/cwd/x.md", here},
      {"/proc/./self/cwd/x.md", here},
      {"/proc/" + pid + "/cwd/x.md", here},
      {top + "/me/cwd/x.md", here},
      {top + "/again/cwd/x.md", here},
      {top + "/sub/../me/cwd/x.md", here},
      {top + "/elsewhere/../me/cwd/x.md", here},
      {"/proc/1/cwd/x.md", "/proc/1/cwd/x.md"},
      {top + "/elsewhere/x.md", top + "/elsewhere/x.md"},
      {top + "/sub/../x.md", top + "/sub/../x.md"},
  };
  for (const Case& c : cases) EXPECT_EQ(own_path_resolved(c.path), c.resolved) << c.path;
  // What descriptor 0 refers to depends on how the test is started, so the check is only that the
  // result no longer begins with the folder's path.
  const std::string fd = own_path_resolved(top + "/fds/0");
  EXPECT_FALSE(fd.starts_with(top)) << fd;
}

}  // namespace
