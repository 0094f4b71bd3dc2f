// The core's own command tables — window and application commands, searched ahead of every
// other table, and the new-note, sidebar and note-colour commands — and the answers by numeric
// id (menu rows from 1000, recent files from 0x7E00) that menus and shortcuts ask.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace wren {

struct AppCommand;
struct CoreHooks;
class MainView;

inline constexpr int kFirstRecentFileId = 0x7E00;
inline constexpr int kRecentFileCount = 10;

// 0xFFRRGGBB for a "note-color:<name>" command of a known colour; 0 otherwise.
std::uint32_t note_color_of_command(int command);

namespace app_internal {

const AppCommand* window_commands(std::size_t* count);
const AppCommand* sidebar_commands(std::size_t* count);
// Adds the answers by numeric id to hooks about to be installed.
void add_command_hooks(CoreHooks& hooks);
// Set by `quit_app`: no menu refresh after a command from then on.
bool quitting();

// The view's note-colour operations, installed by the feature that colours notes; until then
// the colour commands explain that they are not available yet.
struct NoteColorOps {
  std::function<std::string(MainView&)> selection_color;  // the first selected note's
  std::function<void(MainView&, const std::string&)> color_selection;
};
void set_note_color_ops(NoteColorOps ops);

}  // namespace app_internal
}  // namespace wren
