// The export formats and what an export reads: the fixed table of the twelve formats (keys,
// labels, extensions, refusal texts), the description of the note being exported with the
// callbacks through which writers reach its attachments and snapshots, and an attachment as a
// data URI. The export layer does no file input or output; callers write what it returns.
//
// Labels and messages are the English keys of the string table: callers show them through
// wren::wtr.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dialect/document.hpp"

namespace wren::core::exp {

// The row numbers of the format table.
enum class Format : std::int32_t {
  text = 0,
  textbundle_markdown = 1,
  textbundle_html = 2,
  rtf = 3,
  rtfd = 4,
  html = 5,
  html_attachments = 6,
  markdown = 7,
  pdf = 8,
  doc = 9,
  docx = 10,
  odt = 11,
};

struct FormatInfo {
  Format id = Format::text;
  std::string key;           // stored in settings; ASCII, case-sensitive
  std::u16string label;      // the save dialog's type name
  std::u16string extension;  // without the dot
  bool available = true;     // false: the format exists only to explain why not
  std::optional<std::u16string> unavailable_message;
  bool package = false;      // a folder of several files
  bool attachments = false;  // carries the attachment files or their bytes
};

// A note's colour, each channel nominally 0..1.
struct Rgb {
  double red = 0;
  double green = 0;
  double blue = 0;
};

// The note being exported. Every callback may be empty; all are called synchronously on the
// exporting thread.
struct Source {
  std::vector<dialect::Block> blocks;
  std::u16string title;
  std::optional<Rgb> color;
  // Attachment path ("attachments/" + stored file name) to its bytes, or null.
  std::function<const std::string*(const std::u16string& path)> data;
  // Attachment path to the file name to show or write for it; may be empty.
  std::function<std::u16string(const std::u16string& path)> file_name;
  // Attachment path to its MIME type.
  std::function<std::string(const std::u16string& path)> mime_type;
  std::function<bool(const dialect::AttachmentRef&)> is_drawing;
  // The PNG snapshot kept for a web-rendered block (table, chart, formula), or none.
  std::function<std::optional<std::string>(const dialect::Block&)> web_snapshot;
  // False while the note is locked: its attachments stay inside the application.
  bool attachments_allowed = true;
};

// A copy of `source` to be written on another thread: what `source` answers, here and now, for
// every attachment its blocks refer to (bytes, file name, MIME type, drawing or not) is copied
// out, so the note's store may change or go while the copy is written. A path the blocks do
// not refer to has no bytes, no name, "application/octet-stream" and no drawing.
// `web_snapshot` is kept as given: the caller's must read nothing another thread changes.
Source detached(const Source& source);

// What a writer cannot carry as the note holds it: blocks written as plain lines, then
// objects left out (or with a placeholder standing in). The order is the order of the list
// the person is shown.
enum class Loss : std::int32_t {
  table_as_text,
  list_as_text,
  note_as_text,
  image,
  drawing,
  file,
  chart,
  formula,
  code,
};

struct LeftOut {
  Loss loss = Loss::image;
  std::int32_t count = 0;
  bool operator==(const LeftOut&) const = default;
};

// Counts of the losses seen, one entry per kind seen, in `Loss` order.
std::vector<LeftOut> tally(const std::vector<Loss>& seen);
// Adds the counts of `more` to `into`, keeping `Loss` order: what several notes written at once
// left out, told as one.
void add_left_out(std::vector<LeftOut>& into, const std::vector<LeftOut>& more);
// The loss of each attachment in `text`: a file, a drawing (by its kind or by `is_drawing`),
// else an image.
void attachment_losses(const dialect::InlineText& text,
                       const std::function<bool(const dialect::AttachmentRef&)>& is_drawing,
                       std::vector<Loss>& seen);
// The loss of a chart, formula or code embed; none for other blocks.
std::optional<Loss> embed_loss(const dialect::Block& block);

// The twelve rows in row order; built once, read-only afterwards.
const std::vector<FormatInfo>& format_table();
// The row of `format`; the text row for a value that names no row.
const FormatInfo& format_info(Format format);
// The format whose key equals `key` byte for byte, or none.
std::optional<Format> format_from_key(std::string_view key);

// The attachment as "data:" + MIME type + ";base64," + its bytes; empty when it has no bytes.
// The MIME type is the source's answer even when empty, "application/octet-stream" without a
// `mime_type` callback.
std::u16string data_uri(const Source& source, const dialect::AttachmentRef& ref);

}  // namespace wren::core::exp
