// Copy and paste through the real clipboard of the test's own X server.
#include <gtk/gtk.h>
#include <stdlib.h>

#include "app/app_window.hpp"
#include "app/command_registry.hpp"
#include "editor/clipboard.hpp"
#include "main_view_notes_fixture.hpp"

namespace wren {
namespace {

class ClipboardDisplay : public MainViewNotes {
 protected:
  static void SetUpTestSuite() {
    ::setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus on the test's X server
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  void SetUp() override {
    MainViewNotes::SetUp();
    static const bool registered = (register_edit_commands(), true);
    (void)registered;
  }
  editor::Editor& show(AppWindow& record, const std::string& body) {
    const std::string id = create_note(body);
    record.id = 1;
    record.view = make_view(1);
    record.view->set_size(1100, 600, 1);
    wait_for_list(*record.view);
    MainView::EditorSlot& slot = open(*record.view, id);
    record.view->set_focus(MainView::focus_editor);
    return *slot.editor;
  }
  static void run(const char* id, AppWindow& record) {
    const AppCommand* command = find_command(id);
    ASSERT_TRUE(command && command->enabled && command->enabled(&record)) << id;
    command->run(record.id, &record);
  }
};

TEST_F(ClipboardDisplay, ACopyPastesBackAndAProtectedNoteOffersTheHint) {
  AppWindow from;
  editor::Editor& source = show(from, "some **bold** words\n");
  source.select(0, 9);
  run("copy", from);
  EXPECT_FALSE(clipboard_offers("x-kde-passwordManagerHint"));
  from.view.reset();

  AppWindow to;
  editor::Editor& target = show(to, "\n");
  target.select(0, 0);
  run("paste", to);
  EXPECT_EQ(target.markdown(), u"some **bold**\n");
  EXPECT_EQ(target.undo_stack().undo.back().name, u"Paste");

  to.view->shown_slot()->unlocked_protected = true;
  target.select(0, 4);
  run("copy", to);
  EXPECT_TRUE(clipboard_offers("x-kde-passwordManagerHint"));
}

}  // namespace
}  // namespace wren
