// Pastes too big for one turn of the main loop. The clipboard's text and HTML are converted,
// the Markdown parsed and text typed into copies of the note's blocks on a worker; what comes
// of them goes into the note a slice per turn, so the window keeps answering its desktop;
// after a second a progress form offers Cancel, which takes back what went in.
//
// type_into_blocks and block_slices are pure; the rest runs on the window's thread. The plan
// is edit_commands.hpp's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/dialect/document.hpp"
#include "mainview/edit_commands.hpp"

namespace wren {

class MainView;

// Clipboard text or HTML of this many bytes or more is converted off the window's thread.
inline constexpr std::size_t kBigPasteBytes = 256 * 1024;
// About what one slice puts into the note, in UTF-16 units.
inline constexpr std::size_t kPasteSliceUnits = 64 * 1024;

// What pasting `text` over the range `from`..`to` of `blocks` makes of them, by the typing
// rules: the blocks and the caret in them. The note's other blocks play no part in a text
// paste, so a worker types a big one into copies of the blocks the selection spans.
struct TypedBlock {
  std::vector<core::dialect::Block> blocks;
  core::dialect::BlockPosition caret;
};
TypedBlock type_into_blocks(std::vector<core::dialect::Block> blocks, std::int32_t from,
                            std::int32_t to, bool whole_document, std::u16string_view text);

// `blocks` cut into runs of about `units` text units, whole blocks each. The first run holds
// two blocks when there are two, as a lone paragraph would merge into the block at the caret
// and the later runs go in as whole blocks after it. No blocks make one empty run.
std::vector<std::vector<core::dialect::Block>> block_slices(
    std::vector<core::dialect::Block> blocks, std::size_t units);

// What goes into the note: plain text as pasted text, or parsed Markdown, whole or already cut
// by block_slices.
using Pasted = std::variant<std::u16string, std::vector<core::dialect::Block>, BlockRuns>;

// A big paste under way: its progress form and whether the person cancelled it.
struct PasteProgress;

// Puts `what` in place of the selection of the view's shown note: at once when small, else a
// slice per turn of the main loop, as one undo step named `undo_name` (text is first typed into
// copies of the selection's blocks on a worker). A slice lands where the last one ended,
// whatever the person selected meanwhile; a note closed, locked or made read-only meanwhile
// gets no more slices. `progress`: the paste's, when its conversion ran on a worker.
void paste_into_note(MainView& view, Pasted what, const char16_t* undo_name,
                     std::shared_ptr<PasteProgress> progress = nullptr);

// Converts `text` (the clipboard's UTF-8) and `html` (as the owner gave it) on a worker, then
// calls `land` on the window's thread with the plan and the paste's progress, unless the view
// went away or the person cancelled first.
void plan_paste_later(MainView& view, std::string text, std::optional<std::string> html,
                      std::function<void(PastePlan, std::shared_ptr<PasteProgress>)> land);

}  // namespace wren
