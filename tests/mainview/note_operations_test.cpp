/*
 * Runs the main view's note commands (star, trash, colour, tag, label rename and removal, new
 * notes, drops and popup menus) and checks the stored notes, the log and the rows the view then
 * lists. A test usually creates notes, loads a view, gives a command and calls settle_batch before
 * it reads results, because saving, notifying and reloading need the loop to turn. Forms and
 * confirmations are recorded by the shell and answered by the test through their stored callbacks.
 * Popups are answered by a script that choose installs outside the fixture, so it has to be
 * removed when a test ends.
 */
#include <algorithm>

#include "core/store/note_color.hpp"
#include "dialogs/form_model.hpp"
#include "foundation/settings.hpp"
#include "main_view_notes_fixture.hpp"
#include "notes/note_saves.hpp"

namespace wren {
namespace {

using testing::loop_until;

class NoteOperations : public MainViewNotes {
 protected:
  // The popup script captures this fixture, so it is dropped before the fixture goes away. The
  // sort order is put back because the header menu test leaves it at "created", which would
  // otherwise reach later tests through the settings.
  void TearDown() override {
    mainview_testing::script_popup(nullptr);
    set_setting_string("WrenfolioNotesSort", "modified");
    MainViewNotes::TearDown();
  }
  // Waits for a batch, the notification it posts and the reload that follows.
  void settle_batch() {
    for (int i = 0; i < 3; ++i) settle_store();
  }
  // Finds a label's id by its name in the sidebar rows of the last load. An empty result means
  // that no row has the name, which the tests also use to show that a label is gone.
  static std::string label_id(const MainView& view, const std::string& name) {
    for (const auto& [id, label] : view.tag_rows)
      if (label == name) return id;
    return {};
  }
  void answer_form(const std::u16string& name) {
    ASSERT_EQ(shell.form_done.size(), 1u);
    DialogValues values;
    values.fields.push_back(DialogField::text("name", u"Name:", name));
    // The callback is copied and the list emptied before the call, so a form opened from inside
    // the callback is recorded afresh and the next answer_form again finds exactly one.
    auto done = shell.form_done.back();
    shell.form_done.clear();
    done(DialogResult::ok, values);
  }
  // Makes the popup answer `id` and keeps what it was shown.
  void choose(std::int32_t id, std::function<void()> meanwhile = {}) {
    // The items are copied before `meanwhile` runs, so `shown` holds what the user would have seen
    // even when `meanwhile` changes the view's rows. The id is returned last, as if the change had
    // come while the menu was open.
    mainview_testing::script_popup([this, id, meanwhile](const std::vector<MenuItem>& items,
                                                         std::int32_t, std::int32_t) {
      shown = items;
      if (meanwhile) meanwhile();
      return id;
    });
  }
  std::vector<MenuItem> shown;
};

TEST_F(NoteOperations, ABatchSavesOnlyChangedNotesLogsAndNotifiesOnce) {
  const std::string a = create_note("a\n"), b = create_note("b\n");
  // Starring b beforehand gives the batch one note to change (a), one that does not exist and one
  // that already has the wanted state. Together they must cause one notification and one refresh.
  change_elsewhere(b, [](core::NotePackage& p) { p.meta.starred = true; });
  auto view = loaded_view();
  changes = 0;
  const std::uint64_t refreshes = view->refresh_generation;
  view->star_notes({a, "missing", b}, true);
  settle_batch();
  EXPECT_TRUE(stored(a).meta.starred);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(view->refresh_generation, refreshes + 1);
  std::string log = log_text();
  EXPECT_EQ(count(log, "notes: save note missing (note star): "), 1u) << log;
  EXPECT_TRUE(notes::kept_saves().empty());  // a note that is gone has nothing to keep

  changes = 0;
  // Both notes are starred by now, so nothing is saved and no notification may go out.
  view->star_notes({a, b}, true);
  settle_batch();
  EXPECT_EQ(changes, 0);

  // The second batch is started without waiting for the first, and both results must be stored
  // after one settle.
  view->trash_notes({a}, true);
  view->color_notes({b}, "blue");
  settle_batch();
  EXPECT_TRUE(stored(a).meta.trashed);
  EXPECT_EQ(stored(b).meta.color, "blue");
  // The tag is normalised on its way in: the extra hash goes and the case is lowered, so "##Work"
  // is appended to "b\n" as "#work".
  view->tag_notes({b}, "##Work");
  settle_batch();
  EXPECT_EQ(stored(b).markdown, "b\n#work");
}

TEST_F(NoteOperations, LabelsAreRenamedAndRemovedInAndOutOfTheTrash) {
  const std::string a = create_note("one #plans\n"), b = create_note("two\n#plans\n");
  // With b in the trash, the log's "2 notes" further down proves that the rename reaches trashed
  // notes as well as listed ones.
  change_elsewhere(b, [](core::NotePackage& p) { p.meta.trashed = true; });
  auto view = loaded_view();
  view->rename_label(label_id(*view, "plans"));
  ASSERT_EQ(shell.forms.size(), 1u);
  EXPECT_EQ(shell.forms[0].caption, u"Rename Label");
  answer_form(u"  my plans ");
  settle_batch();
  EXPECT_EQ(stored(a).markdown, "one #my_plans\n");
  EXPECT_EQ(stored(b).markdown, "two\n#my_plans\n");
  EXPECT_EQ(count(log_text(), "notes: rename label #plans -> #my_plans: 2 notes"), 1u);

  // The id is looked up again under the new name, which also shows that the reloaded sidebar lists
  // the renamed label.
  const std::string renamed = label_id(*view, "my_plans");
  ASSERT_FALSE(renamed.empty());
  view->remove_label(renamed);
  ASSERT_EQ(shell.confirm_done.size(), 1u);
  // Nothing is removed until the confirmation is answered; true stands for the accepted question.
  shell.confirm_done[0](true);
  settle_batch();
  EXPECT_EQ(stored(a).markdown->find("#my_plans"), std::string::npos);
  EXPECT_EQ(stored(b).markdown->find("#my_plans"), std::string::npos);
  EXPECT_EQ(count(log_text(), "notes: remove label #my_plans: 2 notes"), 1u);
  EXPECT_TRUE(label_id(*view, "my_plans").empty());

  // Renaming onto a label that exists merges the two.
  const std::string c = create_note("#x\n"), d = create_note("#y\n");
  // Announces the two notes just created, so that the view reloads and has a row for x. Without
  // that row label_id would return an empty id and there would be nothing to rename.
  notes::notify_changed();
  settle_batch();
  view->rename_label(label_id(*view, "x"));
  answer_form(u"y");
  settle_batch();
  EXPECT_EQ(stored(c).markdown, "#y\n");
  EXPECT_EQ(stored(d).markdown, "#y\n");
  EXPECT_TRUE(label_id(*view, "x").empty());
}

TEST(LabelNames, TheRenameFormsTextIsTrimmedAndJoined) {
  // Whitespace at the ends is cut, while each inner space or tab becomes its own underscore: "a\tb
  // c" has one tab and two spaces and gives a_b__c. Text that is blank after trimming falls back
  // to "New".
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"  my plans ", u"my_plans"}, {u" \t ", u"New"}, {u"", u"New"}, {u"a\tb  c", u"a_b__c"}};
  for (const auto& [typed, name] : cases) EXPECT_EQ(label_name_from_form(typed), name);
}

TEST_F(NoteOperations, NewNotesFollowTheSidebar) {
  create_note("#plans\n");
  {
    MainView early(1);
    early.new_note();  // before the first load: nothing
    wait_for_list(early);
  }
  settle_batch();
  // Checked after the load has finished, so the early call was neither carried out nor kept for
  // later.
  EXPECT_EQ(count(log_text(), "notes: new note "), 0u);

  auto view = loaded_view();
  // With a label selected, the new note starts with that label's tag as its text, so it belongs to
  // the list on screen. It also becomes the current note and the only selected one.
  view->select_sidebar(label_id(*view, "plans"), false);
  settle_batch();
  view->new_note();
  settle_batch();
  const std::string made = view->current_note;
  EXPECT_EQ(stored(made).markdown, "#plans");
  EXPECT_EQ(view->selected_ids, std::vector<std::string>{made});

  // A fresh note is not starred and would not appear under Starred, so new_note moves the sidebar
  // to all notes. That move is checked before settling because it happens within the call; the
  // note itself starts empty.
  view->select_sidebar(view->starred_label, false);
  settle_batch();
  view->new_note();
  EXPECT_EQ(view->selected_key, view->all_label);
  settle_batch();
  EXPECT_NE(view->current_note, made);
  EXPECT_EQ(stored(view->current_note).markdown, "");
}

TEST_F(NoteOperations, DropsAreJudgedOnTheListedRows) {
  MainView view(1);
  tamble::NoteItem plain;
  plain.id = "p";
  plain.color_code = "yellow";
  plain.tags = {"work"};
  tamble::NoteItem starred = plain;
  starred.id = "s";
  starred.starred = true;
  tamble::NoteItem trashed = plain;
  trashed.id = "t";
  trashed.trashed = true;
  tamble::NoteItem locked = plain;
  locked.id = "l";
  locked.locked = true;
  locked.tags = {};
  // The rows are filled in by hand, since drop_allowed looks up the dragged ids here and no note
  // has to exist in the store.
  view.last_rows = {plain, starred, trashed, locked};
  // A drop is allowed when it would change at least one listed note: "star" refuses s, which is
  // starred already, but takes s and p together. "all" accepts only the trashed note, which it
  // would bring back. Tags compare by case, so p with "work" can still take "Work", while the
  // locked note takes no tag. Ids that are not listed count for nothing: "gone" alone is refused,
  // and "gone" with p is judged by p.
  const struct {
    std::int32_t type;
    const char* target;
    std::vector<std::string> ids;
    bool allowed;
  } cases[] = {
      {4, "star", {"s"}, false},         {4, "star", {"s", "p"}, true},
      {2, "note-x", {"s"}, false},       {0, "trash", {"t"}, false},
      {0, "trash", {"p"}, true},         {0, "all", {"p"}, false},
      {0, "all", {"t"}, true},           {0, "recents", {"p", "t"}, false},
      {0, "color:yellow", {"p"}, false}, {0, "color:blue", {"p"}, true},
      {0, "color:", {"p"}, false},       {1, "tag:work", {"p", "s"}, false},
      {1, "tag:Work", {"p"}, true},      {1, "tag:home", {"l"}, false},
      {1, "tag:home", {"gone", "p"}, true}, {0, "trash", {"gone"}, false},
      {0, "trash", {}, false},
  };
  for (const auto& c : cases) {
    tamble::SidebarItem item;
    item.row_type = c.type;
    item.target = c.target;
    tamble::SidebarRowLayer row(view.animator, item, nullptr, 0);
    EXPECT_EQ(view.drop_allowed(&row, c.ids), c.allowed) << c.target << " " << c.ids.size();
  }
  EXPECT_FALSE(view.drop_allowed(nullptr, {"p"}));
  // Row type 3 holds the labels as tiles. It accepts a drop only once the view has a label to
  // offer, so the same row answers differently after tag_rows is filled.
  tamble::SidebarItem tags;
  tags.row_type = 3;
  tamble::SidebarRowLayer tiles(view.animator, tags, nullptr, 0);
  EXPECT_FALSE(view.drop_allowed(&tiles, {"p"}));
  view.tag_rows = {{"id", "work"}};
  EXPECT_TRUE(view.drop_allowed(&tiles, {"p"}));

  EXPECT_EQ(view.selection_color(), "");
  view.selected_ids = {"p"};
  EXPECT_EQ(view.selection_color(), "yellow");
  view.selected_ids = {"gone"};
  EXPECT_EQ(view.selection_color(), "");
}

TEST_F(NoteOperations, TheListMenusOfferAndDoWhatTheRowsSay) {
  const std::string a = create_note("a\n"), b = create_note("b\n", "blue");
  change_elsewhere(b, [](core::NotePackage& p) { p.meta.starred = true; });
  auto view = loaded_view();
  ASSERT_EQ(view->last_rows.size(), 2u);
  // The order of the two rows is not assumed; b is found by its id.
  const std::int32_t row_b = view->last_rows[0].id == b ? 0 : 1;

  // Colour entries have the id 100 plus their place in NoteColor::all(), so 104 is colours[4].
  choose(104);  // the fifth colour
  view->list_context_menu(row_b);
  ASSERT_EQ(shown.size(), 15u);
  EXPECT_EQ(shown[1].title, u"Trash");
  EXPECT_EQ(shown[2].title, u"UnStar");
  EXPECT_TRUE(shown[3].separator);
  // Exactly one entry may be checked, the one for b's present colour. Its expected id is worked
  // out from the position of "blue" in the list, so reordering the colours does not break the
  // test.
  std::vector<std::int32_t> checked;
  for (const MenuItem& item : shown)
    if (item.checked) checked.push_back(item.id);
  const auto& colours = core::NoteColor::all();
  const auto blue = std::find_if(colours.begin(), colours.end(), [](const auto& c) { return c.name == "blue"; });
  EXPECT_EQ(checked, std::vector<std::int32_t>{100 + static_cast<std::int32_t>(blue - colours.begin())});
  EXPECT_EQ(shown[4].swatch, colours[0].argb());
  settle_batch();
  EXPECT_EQ(stored(b).meta.color, std::string(colours[4].name));
  EXPECT_EQ(stored(a).meta.color, "yellow");  // the row was not selected: only it is changed

  // Emptied so that an empty list afterwards proves the popup was never opened.
  shown.clear();
  choose(0);
  view->list_context_menu(5);  // past the end: no menu
  EXPECT_TRUE(shown.empty());

  choose(2);
  view->list_header_menu();
  ASSERT_EQ(shown.size(), 8u);
  EXPECT_EQ(shown[0].title, u"2 notes");
  // The heading has id 0, the same value a dismissed popup returns, so it can never count as a
  // choice.
  EXPECT_EQ(shown[0].id, 0);
  EXPECT_TRUE(shown[3].checked);  // modified
  settle_batch();
  EXPECT_EQ(setting_string("WrenfolioNotesSort", ""), "created");
  const std::uint64_t refreshes = view->refresh_generation;
  choose(2);
  view->list_header_menu();  // the checked key again: nothing
  EXPECT_EQ(view->refresh_generation, refreshes);

  // In Recents without a search the sort entries are greyed; a search enables them.
  for (const auto& [id, section] : view->sections)
    if (section == "recents") view->selected_key = id;
  choose(0);
  view->list_header_menu();
  for (std::size_t i : {3u, 4u, 5u, 7u}) EXPECT_FALSE(shown[i].enabled) << i;
  view->search_text = std::u16string(1, u'a');
  view->list_header_menu();
  for (std::size_t i : {3u, 4u, 5u, 7u}) EXPECT_TRUE(shown[i].enabled) << i;
}

TEST_F(NoteOperations, TheLabelsMenuUsesTheLabelItShowed) {
  create_note("#alpha\n");
  create_note("#beta\n#alpha\n");
  auto view = loaded_view();
  for (tamble::SidebarRowLayer* row : view->sidebar.visible_rows())
    if (row->item.row_type == 3) row->hidden = false;
  ASSERT_EQ(view->tag_rows.size(), 2u);
  const auto before = view->tag_rows;
  // A refresh during the popup reorders the rows: position 1 then names the other label.
  choose(1, [&] { std::reverse(view->tag_rows.begin(), view->tag_rows.end()); });
  view->tag_menu({});
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].title, before[0].second == "alpha" ? u"Alpha" : u"Beta");
  // The shortcut column carries the number of notes with the label: alpha is in both notes and
  // beta in one. Titles are capitalised for display, while tag_rows keeps the lower-case name.
  for (const MenuItem& item : shown)
    EXPECT_EQ(item.shortcut, item.title == u"Alpha" ? u"2" : u"1") << item.title.size();
  EXPECT_EQ(view->selected_key, before[0].first);

  // A label gone meanwhile is not used.
  const std::string selected = view->selected_key;
  choose(2, [&] { view->tag_rows.resize(1); view->tag_rows[0] = before[0]; });
  view->tag_menu({});
  EXPECT_EQ(view->selected_key, selected);
}

TEST_F(NoteOperations, ARenameKeepsWhatWasJustTyped) {
  const std::string a = create_note("#plans\n");
  auto view = loaded_view();
  // The editor holds text that was typed after the note was created. Renaming only the "#plans\n"
  // it was created with would give "#work\n" and lose "typed ", so the rename has to work on the
  // typed text.
  MainView::EditorSlot& slot = open(*view, a);
  slot.editor->select(0, 0);
  slot.editor->insert_text(u"typed ");
  advance(*view, 0.3);
  view->rename_label(label_id(*view, "plans"));
  answer_form(u"work");
  settle_batch();
  settle_batch();
  EXPECT_EQ(stored(a).markdown, "typed #work\n");
  // The editor is fetched anew instead of through `slot`, a reference taken before the batch and
  // its reload.
  ASSERT_TRUE(view->shown_editor());
  EXPECT_EQ(view->shown_editor()->markdown(), u"typed #work\n");
}

}  // namespace
}  // namespace wren
