/*
 * Holds the fixed table of export formats and finds rows in it by number or by key, copies a
 * note's source so that it answers without the note's store, and counts what an export could not
 * carry. Losses gathered by attachment_losses and embed_loss form a plain list, which tally turns
 * into sorted counts; add_left_out then merges the counts of further notes. The table is built on
 * first use and only read afterwards.
 */
#include "core/exp/formats.hpp"

#include <algorithm>
#include <map>
#include <memory>

#include "core/dialect/attachment_refs.hpp"

#include "foundation/ids.hpp"
#include "foundation/text.hpp"

namespace wren::core::exp {

namespace {

// Each row must sit at the index its Format value names, because format_info and the two edits at
// the end index by that value. A new format therefore goes in at the same place in the enum and in
// this list.
std::vector<FormatInfo> make_table() {
  auto row = [](Format id, const char* key, const char16_t* label, const char16_t* extension,
                bool package, bool attachments) {
    FormatInfo info;
    info.id = id;
    info.key = key;
    info.label = label;
    info.extension = extension;
    info.package = package;
    info.attachments = attachments;
    return info;
  };
  std::vector<FormatInfo> t = {
      row(Format::text, "text", u"Text", u"txt", false, false),
      row(Format::textbundle_markdown, "textbundle-markdown", u"Text Bundle Markdown",
          u"textbundle", true, true),
      row(Format::textbundle_html, "textbundle-html", u"Text Bundle Html", u"textbundle", true,
          true),
      row(Format::rtf, "rtf", u"RTF", u"rtf", false, false),
      row(Format::rtfd, "rtfd", u"RTF with Attachments", u"rtfd", true, true),
      row(Format::html, "html", u"HTML", u"html", false, false),
      row(Format::html_attachments, "html-attachments", u"HTML with Attachments", u"html", false,
          true),
      row(Format::markdown, "markdown", u"Markdown", u"md", false, false),
      row(Format::pdf, "pdf", u"PDF", u"pdf", false, false),
      row(Format::doc, "doc", u"Open Doc", u"doc", false, false),
      row(Format::docx, "docx", u"Open Docx", u"docx", false, false),
      row(Format::odt, "odt", u"Open Odt", u"odt", false, false),
  };
  FormatInfo& rtfd = t[static_cast<std::size_t>(Format::rtfd)];
  rtfd.available = false;
  rtfd.unavailable_message =
      u"RTF with Attachments is a macOS package format that Linux apps cannot open. Use RTF, "
      u"DOCX or HTML with Attachments instead.";
  FormatInfo& doc = t[static_cast<std::size_t>(Format::doc)];
  doc.available = false;
  doc.unavailable_message =
      u"The old Word 97 format (.doc) is not available in Wrenfolio for Linux. Use Open Docx "
      u"instead: every version of Word opens it.";
  return t;
}

}  // namespace

const std::vector<FormatInfo>& format_table() {
  static const std::vector<FormatInfo> table = make_table();
  return table;
}

const FormatInfo& format_info(Format format) {
  const auto& table = format_table();
  const auto row = static_cast<std::int32_t>(format);
  // A cast can make a Format of a number outside the enum, so the range is checked first: 11 gives
  // the odt row, while 12 or -1 falls back to row 0.
  if (row < 0 || static_cast<std::size_t>(row) >= table.size()) return table.front();
  return table[static_cast<std::size_t>(row)];
}

std::optional<Format> format_from_key(std::string_view key) {
  for (const FormatInfo& info : format_table())
    if (info.key == key) return info.id;
  return std::nullopt;
}

Source detached(const Source& source) {
  // One map per callback, keyed by attachment path. emplace keeps the first entry, so when several
  // references share a path the first answer stands, for is_drawing too.
  struct Answers {
    std::map<std::u16string, std::string> bytes;
    std::map<std::u16string, std::u16string> names;
    std::map<std::u16string, std::string> types;
    std::map<std::u16string, bool> drawings;
  };
  auto answers = std::make_shared<Answers>();
  for (const dialect::AttachmentRef& ref : dialect::attachment_refs(source.blocks)) {
    // A null answer leaves no entry, so the copy answers null again; an attachment of zero length
    // does get an entry and stays distinct from a missing one.
    if (source.data)
      if (const std::string* bytes = source.data(ref.path))
        answers->bytes.emplace(ref.path, *bytes);
    if (source.file_name) answers->names.emplace(ref.path, source.file_name(ref.path));
    if (source.mime_type) answers->types.emplace(ref.path, source.mime_type(ref.path));
    if (source.is_drawing) answers->drawings.emplace(ref.path, source.is_drawing(ref));
  }
  // The lambdas below share ownership of the answers. Nothing changes the maps from here on, so
  // the byte pointers handed out stay valid while any copy of the data callback lives.
  std::shared_ptr<const Answers> held = std::move(answers);
  Source copy;
  copy.blocks = source.blocks;
  copy.title = source.title;
  copy.color = source.color;
  copy.web_snapshot = source.web_snapshot;
  copy.attachments_allowed = source.attachments_allowed;
  // A callback the source lacks stays empty in the copy, so code that tests for one, as data_uri
  // does, takes the same branch for both.
  if (source.data)
    copy.data = [held](const std::u16string& path) -> const std::string* {
      auto it = held->bytes.find(path);
      return it == held->bytes.end() ? nullptr : &it->second;
    };
  if (source.file_name)
    copy.file_name = [held](const std::u16string& path) {
      auto it = held->names.find(path);
      return it == held->names.end() ? std::u16string() : it->second;
    };
  if (source.mime_type)
    copy.mime_type = [held](const std::u16string& path) {
      auto it = held->types.find(path);
      return it == held->types.end() ? std::string("application/octet-stream") : it->second;
    };
  if (source.is_drawing)
    copy.is_drawing = [held](const dialect::AttachmentRef& ref) {
      auto it = held->drawings.find(ref.path);
      return it != held->drawings.end() && it->second;
    };
  return copy;
}

std::u16string data_uri(const Source& source, const dialect::AttachmentRef& ref) {
  if (!source.data) return {};
  const std::string* bytes = source.data(ref.path);
  if (!bytes) return {};
  const std::string mime =
      source.mime_type ? source.mime_type(ref.path) : "application/octet-stream";
  // With the type text/plain, the two bytes "Hi" give "data:text/plain;base64,SGk=".
  return widen("data:" + mime + ";base64," + to_base64(*bytes));
}

std::vector<LeftOut> tally(const std::vector<Loss>& seen) {
  std::vector<LeftOut> list;
  for (Loss loss : seen) {
    auto it = std::find_if(list.begin(), list.end(), [&](const LeftOut& l) { return l.loss == loss; });
    if (it == list.end())
      list.push_back({loss, 1});
    else
      ++it->count;
  }
  // Until here the entries stand in order of first sight: file, image, file is counted as file 2,
  // image 1 and sorted to image 1, file 2.
  std::sort(list.begin(), list.end(), [](const LeftOut& a, const LeftOut& b) { return a.loss < b.loss; });
  return list;
}

void add_left_out(std::vector<LeftOut>& into, const std::vector<LeftOut>& more) {
  for (const LeftOut& item : more) {
    auto it = std::find_if(into.begin(), into.end(),
                           [&](const LeftOut& l) { return l.loss == item.loss; });
    // Image 1 merged with table_as_text 2 and image 3 gives table_as_text 2, image 4.
    if (it == into.end())
      into.push_back(item);
    else
      it->count += item.count;
  }
  std::sort(into.begin(), into.end(),
            [](const LeftOut& a, const LeftOut& b) { return a.loss < b.loss; });
}

// Appends to `seen` without clearing it, so the losses of many texts can be gathered before one
// tally.
void attachment_losses(const dialect::InlineText& text,
                       const std::function<bool(const dialect::AttachmentRef&)>& is_drawing,
                       std::vector<Loss>& seen) {
  for (const dialect::InlineRun& run : text.runs) {
    if (!run.attachment) continue;
    const dialect::AttachmentRef& ref = *run.attachment;
    // The file test comes first, so is_drawing is asked only about references that are neither
    // files nor drawings by kind.
    if (ref.kind == dialect::AttachmentKind::file)
      seen.push_back(Loss::file);
    else if (ref.kind == dialect::AttachmentKind::drawing || (is_drawing && is_drawing(ref)))
      seen.push_back(Loss::drawing);
    else
      seen.push_back(Loss::image);
  }
}

std::optional<Loss> embed_loss(const dialect::Block& block) {
  if (block.kind != dialect::BlockKind::embed) return std::nullopt;
  switch (block.embed_kind) {
    case dialect::EmbedKind::chart: return Loss::chart;
    case dialect::EmbedKind::math: return Loss::formula;
    case dialect::EmbedKind::code: return Loss::code;
    default: return std::nullopt;
  }
}

}  // namespace wren::core::exp
