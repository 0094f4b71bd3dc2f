// Operations of the view that later work fills in: export, share and print. Until then a
// `can_*` answers false with the reason below and actions do nothing. Each goes from this file when its real form lands.
#include "mainview/main_view.hpp"

namespace wren {

namespace {
const char16_t kNotYet[] = u"This command is not available yet in Wrenfolio for Linux.";

bool not_yet(std::u16string* reason) {
  if (reason) *reason = kNotYet;
  return false;
}
}  // namespace

// Editing, export, share and print.
bool MainView::can_export(std::u16string* reason) const { return not_yet(reason); }
bool MainView::can_share(std::u16string* reason) const { return not_yet(reason); }
void MainView::export_dialog(bool) {}
void MainView::share_menu() {}
void MainView::print_note() {}

}  // namespace wren
