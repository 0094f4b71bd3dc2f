// Notes dragged out of the list to other applications: each note as a .wrenfolio file in a
// fresh share folder, and the unprotected ones also as plain text, RTF and Markdown, under a
// drag image of a card with the title and a count badge.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/native_window.hpp"
#include "core/exp/formats.hpp"
#include "gfx/canvas.hpp"

namespace wren::notedrag {

// What one drag offers.
struct Payload {
  std::vector<std::filesystem::path> files;  // the note files written, in drag order
  std::u16string text;                       // the "text" exports joined by two line feeds
  std::string rtf;                           // of the first unprotected note that gave one
  std::string markdown;                      // the "markdown" exports joined by "\n\n"
  std::u16string title;                      // of the drag image: the first non-empty title
  std::u16string subtitle;                   // that note's snippet
  std::vector<std::string> left_out;         // ids of the notes that could not be read or written
  std::vector<core::exp::LeftOut> markdown_lost;  // what `markdown` could not carry of the notes
};

// Reads the notes of `notes_folder` by id and writes their files into `share_folder` (none
// when it is empty). Unreadable notes are logged ("note drag: <id>: <message>"), left out and
// listed in `left_out`.
Payload build_payload(const std::vector<std::string>& ids,
                      const std::filesystem::path& notes_folder,
                      const std::filesystem::path& share_folder);

// The drag image at `scale`: 249 × 63 DIPs, a card with the title and subtitle, and for
// several notes a red badge with the count. Null when the surface cannot be made.
std::unique_ptr<gfx::Surface> make_drag_image(const std::u16string& title,
                                              const std::u16string& subtitle, int count,
                                              bool dark, double scale);

// One line of text whose top is at `top`, cut by whole characters and ended with "…" when
// it is wider than `max_width`; line breaks and tabs are drawn as spaces.
void draw_clipped_text(gfx::Canvas& canvas, const std::u16string& text, int weight, float size,
                       float left, float top, float max_width, gfx::Color colour);

// The text of `text` as `draw_clipped_text` draws it.
std::string clipped_text(const std::u16string& text, int weight, float size, float max_width);

// True while the primary pointer button is held.
bool primary_button_down();

// Runs the whole drag from `owner`; returns when it ended, true for a drop. The ids are
// counted as given, loaded or not; `left_out` gets the ids of the notes the drag could not carry,
// `lost` what the forms the drop took (the Markdown) could not carry of them.
bool note_drag_out(NativeWindow owner, const std::vector<std::string>& ids, bool dark,
                   std::vector<std::string>* left_out = nullptr,
                   std::vector<core::exp::LeftOut>* lost = nullptr);

}  // namespace wren::notedrag
