// Operations of the view that later work fills in: menus, starring and drops, new notes, web blocks, the find bar, the detail controls, spelling,
// dragging notes out and attachments. Until then queries answer false,
// null or −1, a `can_*` answers false with the reason below, drawing draws nothing and actions
// do nothing. Each goes from this file when its real form lands.
#include "mainview/main_view.hpp"

namespace wren {

namespace {
const char16_t kNotYet[] = u"This command is not available yet in Wrenfolio for Linux.";

bool not_yet(std::u16string* reason) {
  if (reason) *reason = kNotYet;
  return false;
}
}  // namespace

// Editing.
bool MainView::can_export_attachments(std::u16string* reason) const { return not_yet(reason); }
void MainView::show_spelling_panel() {}
void MainView::find_next_misspelling() {}
void MainView::check_spelling_now() {}
void MainView::insert_nested_note() {}
void MainView::new_drawing() {}
void MainView::export_attachments() {}

// Find bar, tag completion, style buttons, spelling.
void MainView::schedule_spelling() {}
void MainView::editor_context_menu() {}
void MainView::drag_notes(const std::vector<std::string>&) {}

// Attachments and web blocks.
void MainView::open_attachment(std::int32_t, const core::dialect::AttachmentRef&) {}
void MainView::open_nested_note(std::int32_t, std::int32_t) {}
void MainView::accessibility_invoke_attachment(std::int32_t) {}

}  // namespace wren
