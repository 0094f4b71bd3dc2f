// The one call through which the export command, sharing, dragging notes out and the tool
// server export a note: it refuses what may not be exported and hands the rest to the format's
// writer. No file input or output; nothing kept between calls; never throws.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/exp/formats.hpp"
#include "foundation/result.hpp"

namespace wren::core::exp {

// (name relative to the export, bytes). A single-file format gives one pair with an empty
// name: the caller names the file.
using ExportFiles = std::vector<std::pair<std::string, std::string>>;

// The files of `source` in `format`, or an untranslated English message: an unavailable
// format, attachments of a protected note, PDF (drawn by the app), a package that could not be
// made, or a value outside the table.
Result<ExportFiles> export_note(Format format, const Source& source);

// What `write_markdown` cannot carry of the blocks: charts, formulas and code embeds (written
// as "[attachment]"), those of embedded notes included, and, unless `attachments_written`
// (the caller supplies attachment text), every inline attachment (written as a placeholder).
std::vector<LeftOut> markdown_left_out(
    const std::vector<dialect::Block>& blocks,
    const std::function<bool(const dialect::AttachmentRef&)>& is_drawing,
    bool attachments_written);

// What `format` cannot carry of the note, in `Loss` order: the word-processor formats' flat
// paragraphs, Markdown's placeholders, and a PDF's pictures of a note protected by a password
// (they stay inside the application). Empty for the other formats.
std::vector<LeftOut> left_out(Format format, const Source& source);

}  // namespace wren::core::exp
