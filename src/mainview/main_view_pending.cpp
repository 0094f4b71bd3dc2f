// Operations of the view that later work fills in: menus, starring and drops, new notes, web blocks, the find bar, locking, links, the detail controls, spelling,
// dragging notes out, attachments, export, share and print. Until then queries answer false,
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

void register_save_commands() {}
void register_edit_commands() {}
void register_format_commands() {}
void register_insert_commands() {}
void register_file_commands() {}

// Locking, editing, export, share and print.
bool MainView::can_lock_action(LockAction, std::u16string* reason) const { return not_yet(reason); }
void MainView::lock_action(LockAction) {}
void MainView::unlock_shown_note(const std::u16string&) {}
bool MainView::can_edit_note(std::u16string* reason) const { return not_yet(reason); }
bool MainView::can_export_attachments(std::u16string* reason) const { return not_yet(reason); }
bool MainView::can_export(std::u16string* reason) const { return not_yet(reason); }
bool MainView::can_share(std::u16string* reason) const { return not_yet(reason); }
void MainView::export_dialog(bool) {}
void MainView::share_menu() {}
void MainView::print_note() {}

// Find bar, tag completion, style buttons, links, spelling.
void MainView::find_action(std::int32_t) {}
bool MainView::find_available() const { return false; }
void MainView::clear_find() {}
void MainView::refresh_find_matches() {}
void MainView::draw_find_bar(gfx::Canvas&, bool) {}
void MainView::draw_tag_suggestions(gfx::Canvas&, bool) {}
void MainView::draw_locked_placeholder(gfx::Canvas&, double, double, double) {}
void MainView::draw_style_buttons(gfx::Canvas&, bool, double) {}
void MainView::update_tag_suggestions() {}
void MainView::update_capture_protection() {}
void MainView::schedule_spelling() {}
void MainView::edit_link() {}
void MainView::open_link(const std::u16string&) {}
void MainView::show_tag(const std::u16string&) {}
void MainView::editor_context_menu() {}
void MainView::drag_notes(const std::vector<std::string>&) {}

// Attachments and web blocks.
void MainView::open_attachment(std::int32_t, const core::dialect::AttachmentRef&) {}
void MainView::open_nested_note(std::int32_t, std::int32_t) {}
void MainView::accessibility_invoke_attachment(std::int32_t) {}

}  // namespace wren
