// The view's own popup menus: the list header's, a list row's, a label row's and the labels menu.
#include <algorithm>

#include "app/shell_ops.hpp"
#include "core/edit/text_transforms.hpp"
#include "core/store/note_color.hpp"
#include "foundation/localisation.hpp"
#include "foundation/settings.hpp"
#include "foundation/text.hpp"
#include "mainview/main_view.hpp"

namespace wren {
namespace {

// Id 0 is used for captions: the handlers below act on ids from 1 up, so a caption's id matches no
// action.
MenuItem entry(std::u16string title, std::int32_t id, bool enabled = true, bool checked = false) {
  MenuItem item;
  item.title = std::move(title);
  item.id = id;
  item.enabled = enabled;
  item.checked = checked;
  return item;
}

MenuItem separator() {
  MenuItem item;
  item.separator = true;
  return item;
}

// The label's name with its first character in upper case.
std::u16string capitalised(const std::string& name) {
  std::u16string title = to_utf16(name);
  if (!title.empty()) title = core::edit::upper_case(title.substr(0, 1)) + title.substr(1);
  return title;
}

}  // namespace

// `x` and `y` are a screen point in device pixels.
std::int32_t MainView::popup_menu(const std::vector<MenuItem>& items, double x, double y) {
  // Without a shell the menu is opened with a null owner window. Fractions of a pixel are dropped
  // by the casts.
  ShellOps* ops = shell();
  return wren::popup_menu(ops ? ops->hwnd(window_id) : nullptr, items,
                          static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
}

// Shows the note count and the sort choices, stores what was picked under the settings keys read
// here, then calls sort_changed() to apply it.
void MainView::list_header_menu() {
  const auto n = static_cast<std::int32_t>(last_rows.size());
  // The sort entries are greyed only in the recents section with no search text; a search there
  // enables them again.
  const bool enabled = !(section_of(selected_key) == "recents" && search_text.empty());
  const std::string sort = setting_string("WrenfolioNotesSort", "modified");
  const bool starred_first = setting_bool("WrenfolioNotesSortStarredFirst", false);
  // The order must match menu ids 1 to 3, since an id is turned into its key by subtracting one:
  // id 2 gives kKeys[1], "created".
  static const char* const kKeys[] = {"modified", "created", "title"};
  std::vector<MenuItem> items;
  items.push_back(entry(to_utf16(tr_plural_format("1 note", "%d notes", n, n)), 0));
  items.push_back(separator());
  items.push_back(entry(wtr(u"Sort By"), 0));
  items.push_back(entry(wtr(u"Date Modified"), 1, enabled, sort == kKeys[0]));
  items.push_back(entry(wtr(u"Date Created"), 2, enabled, sort == kKeys[1]));
  items.push_back(entry(wtr(u"Title (A–Z)"), 3, enabled, sort == kKeys[2]));
  items.push_back(separator());
  items.push_back(entry(wtr(u"Starred Notes First"), 4, enabled, starred_first));
  const auto [x, y] = to_screen(list_left() + 16, 45);
  const std::int32_t chosen = popup_menu(items, x, y);
  if (chosen >= 1 && chosen <= 3) {
    // Picking the order already in use writes no setting and sorts nothing again.
    if (sort == kKeys[chosen - 1]) return;
    set_setting_string("WrenfolioNotesSort", kKeys[chosen - 1]);
    sort_changed();
  } else if (chosen == 4) {
    set_setting_bool("WrenfolioNotesSortStarredFirst", !starred_first);
    sort_changed();
  }
}

// A click inside the selection acts on the selected rows, a click outside it on the clicked row
// alone; the selection itself is not changed here.
void MainView::list_context_menu(std::int32_t row) {
  if (row < 0 || row >= static_cast<std::int32_t>(last_rows.size())) return;
  const tamble::NoteItem& clicked = last_rows[static_cast<std::size_t>(row)];
  std::vector<std::string> ids;
  if (std::find(selected_ids.begin(), selected_ids.end(), clicked.id) != selected_ids.end()) {
    // Walking the rows rather than selected_ids gives the ids in list order and leaves out
    // selected notes that have no row.
    for (const tamble::NoteItem& item : last_rows)
      if (std::find(selected_ids.begin(), selected_ids.end(), item.id) != selected_ids.end())
        ids.push_back(item.id);
  } else {
    ids.push_back(clicked.id);
  }
  // The first affected note decides the wording and the direction for the whole group: if it is
  // trashed, the entry reads Recover and applies to the others too. The search cannot fail, as
  // each id was taken from last_rows. It is a copy, so it stays valid if the rows are replaced
  // while the menu is open.
  const auto reference =
      *std::find_if(last_rows.begin(), last_rows.end(),
                    [&](const tamble::NoteItem& item) { return item.id == ids.front(); });
  std::vector<MenuItem> items;
  items.push_back(entry(wtr(u"New Note"), 1));
  items.push_back(entry(wtr(reference.trashed ? u"Recover" : u"Trash"), 2));
  items.push_back(entry(wtr(reference.starred ? u"UnStar" : u"Star"), 3));
  items.push_back(separator());
  const auto& colours = core::NoteColor::all();
  for (std::size_t i = 0; i < colours.size(); ++i) {
    // Colour ids start at 100 to stay clear of the commands above: id 102 is colours[2].
    MenuItem colour = entry(tr_wstring(to_utf16(std::string(colours[i].label))),
                            100 + static_cast<std::int32_t>(i), true,
                            colours[i].name == reference.color_code);
    colour.swatch = colours[i].argb();
    items.push_back(std::move(colour));
  }
  const std::int32_t chosen = popup_menu(items, press_screen.first, press_screen.second);
  if (chosen == 1) {
    new_note();
  } else if (chosen == 2) {
    // The flag is the state wanted, the opposite of the reference note's.
    trash_notes(std::move(ids), !reference.trashed);
  } else if (chosen == 3) {
    star_notes(std::move(ids), !reference.starred);
  } else if (chosen >= 100 && chosen < 100 + static_cast<std::int32_t>(colours.size())) {
    color_notes(std::move(ids), std::string(colours[static_cast<std::size_t>(chosen - 100)].name));
  }
  step_animations();
}

void MainView::label_menu(const std::string& key) {
  const std::int32_t chosen = popup_menu({entry(wtr(u"Rename Label"), 1), entry(wtr(u"Remove Label"), 2)},
                                         press_screen.first, press_screen.second);
  if (chosen == 1) rename_label(key);
  if (chosen == 2) remove_label(key);
}

// Serves two purposes: with ids, the chosen label is added to those notes; with none, the sidebar
// goes to that label.
void MainView::tag_menu(std::vector<std::string> ids) {
  const tamble::SidebarRowLayer* tags_row = nullptr;
  // The last visible row that matches becomes the menu's anchor; it is not read again once the
  // menu has opened.
  for (const tamble::SidebarRowLayer* row : sidebar.visible_rows())
    if (row->item.row_type == 3 && !row->hidden) tags_row = row;
  if (!tags_row || tag_rows.empty()) return;
  // The labels as the menu shows them: a refresh while it is open may reorder the rows.
  const auto labels = tag_rows;
  std::vector<MenuItem> items;
  if (!ids.empty()) {
    const auto n = static_cast<std::int32_t>(ids.size());
    items.push_back(entry(to_utf16(tr_plural_format("Add Tag to 1 Note", "Add Tag to %d Notes", n, n)), 0));
  }
  // Ids are the index plus one, which keeps 0 for the caption: labels[0] has id 1.
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const auto& [id, name] = labels[i];
    MenuItem label = entry(capitalised(name), static_cast<std::int32_t>(i) + 1, true, id == selected_key);
    // The count goes in the shortcut column; a label with no count, or a count of zero, shows
    // nothing there.
    for (const auto& [counted, count] : tag_counts)
      if (counted == id && count >= 1) label.shortcut = to_utf16(std::to_string(count));
    items.push_back(std::move(label));
  }
  // Places the menu 4 units under the row's bubble. With frame y 200, bubble y 2, height 24 and
  // scroll 50, y is 200 + 2 + 24 + 4 - 50 = 180.
  const auto [x, y] = to_screen(
      tags_row->frame.x.value_now() + tags_row->bubble.x.value_now(),
      tags_row->frame.y.value_now() + tags_row->bubble.y.value_now() +
          tags_row->bubble.h.value_now() + 4 - sidebar_scroll);
  const std::int32_t chosen = popup_menu(items, x, y);
  if (chosen < 1 || chosen > static_cast<std::int32_t>(labels.size())) return;
  const auto& [id, name] = labels[static_cast<std::size_t>(chosen - 1)];
  // A named copy: clang 14 cannot capture a structured binding.
  const auto& label_id = id;
  // The label may have gone while the menu was open, so it is looked up by id in the current rows;
  // its old index proves nothing.
  if (std::none_of(tag_rows.begin(), tag_rows.end(),
                   [&](const auto& row) { return row.first == label_id; }))
    return;
  if (ids.empty())
    select_sidebar(id, true);
  else
    tag_notes(std::move(ids), name);
  step_animations();
}

}  // namespace wren
