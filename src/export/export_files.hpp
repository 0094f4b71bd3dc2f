// What export, share and print decide without a window: writing an export's files, the names
// the save dialog proposes, a web block's snapshot as PNG, and which pages a print job sends
// with which margins.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/exp/export_note.hpp"
#include "core/exp/formats.hpp"
#include "editor/print_layout.hpp"
#include "export/page_setup.hpp"

namespace wren {

namespace gfx {
class Image;
}

// One unnamed file is written to `path` itself; anything else makes `path` a folder holding
// each named member. Every name is checked before anything is written: an absolute name, a
// "\" or NUL, or an empty, "." or ".." segment is refused, so members stay in the folder. The
// first failing write stops with the person's text naming the file and the cause in plain words
// (never a path); files written before it stay.
bool write_export_files(const core::exp::ExportFiles& files, const std::filesystem::path& path,
                        std::u16string& error);

// The file names of the pictures and sketches the note shows whose bytes are missing or no
// image, each decoded small whatever the screen has drawn; none when attachments are not
// allowed.
std::vector<std::u16string> unreadable_pictures(const core::exp::Source& source);
// "These pictures could not be read: a.png, b.png"
std::u16string unreadable_pictures_text(const std::vector<std::u16string>& names);

// On the export worker: the note as `format` from `source`, a detached one, written by
// write_export_files to `target`; then `done` on that worker with the person's text of what
// failed (a picture a format embeds that cannot be read, the writer's refusal, the write),
// empty when written.
void write_export_later(core::exp::Format format, core::exp::Source source,
                        std::filesystem::path target, std::function<void(std::u16string)> done);

// "“<name>” could not be saved: <cause>.", the cause in plain words from the error's number.
std::u16string not_saved(const std::string& name, int err);

// The save dialog's file name after the user picked another type: its extension replaced
// (a name whose only dot is its first character keeps it), an empty name left empty.
std::u16string renamed_for_type(std::u16string_view name, std::u16string_view extension);

// A chosen path whose last component has no "." after its first character gets
// "." + extension: the toolkit's chooser adds none.
std::filesystem::path with_default_extension(const std::filesystem::path& path,
                                             std::u16string_view extension);

// Where an export of `format` goes: a package always ends in its extension, compared exactly.
std::filesystem::path export_target(const std::filesystem::path& path,
                                    const core::exp::FormatInfo& format);

// The one message after an export whose format could not carry all of the note: what went in
// as plain text and what was left out, by the names the person knows them by, with a count
// where there are several; empty when nothing was lost.
std::u16string left_out_message(const std::vector<core::exp::LeftOut>& list);

// The image's pixels with straight alpha as PNG; none without an image or when encoding fails.
std::optional<std::string> snapshot_to_png(const std::shared_ptr<const gfx::Image>& image);

// A range the user typed in the print dialog: 0-based page indices, both ends included.
struct PageRange {
  std::int32_t first = 0;
  std::int32_t last = 0;
};

// The pages to send, in order: every page without ranges; else each range's pages inside the
// layout, in the user's order, repeats kept.
std::vector<std::int32_t> print_page_list(const std::optional<std::vector<PageRange>>& ranges,
                                          std::int32_t page_count);

// The page a printer gets: its physical sheet, and each margin the larger of the settings'
// margin and the printer's unprintable border, so nothing reaches into that border.
editor::PageSetup printing_setup(const PageMetrics& metrics, const PrintSettings& settings);

}  // namespace wren
