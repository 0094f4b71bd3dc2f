/*
 * Takes an export request through its refusals, then hands the note to the writer of the chosen
 * format and wraps the bytes as a list of files. A second, independent path predicts what a format
 * drops: it walks the blocks, collects one entry per loss and has them tallied. That path writes
 * nothing, so a change to what a writer can carry has to be made there as well.
 */
#include "core/exp/export_note.hpp"

#include <optional>

#include "core/dialect/parse.hpp"
#include "core/exp/docx.hpp"
#include "core/exp/flat.hpp"
#include "core/exp/html_page.hpp"
#include "core/exp/markdown.hpp"
#include "core/exp/odt.hpp"
#include "core/exp/plain_text.hpp"
#include "core/exp/rtf.hpp"
#include "core/exp/textbundle.hpp"
#include "foundation/base64.hpp"
#include "foundation/text.hpp"

namespace wren::core::exp {

namespace {

// Used both for a table row without a message of its own and for a format value that `dispatch`
// does not handle.
constexpr char kNotAvailable[] = "This format is not available.";

Result<ExportFiles> one_file(std::string bytes) {
  ExportFiles files;
  files.emplace_back(std::string(), std::move(bytes));
  return files;
}

// An empty package from a word-processor writer means the zip could not be made.
Result<ExportFiles> package_file(std::string bytes, const char* failure) {
  if (bytes.empty()) return make_error_result(failure);
  return one_file(std::move(bytes));
}

// Without `embed` only title and colour are set. With it, two callbacks are added that hold
// `source` by reference, so the options must not outlive it.
HtmlOptions html_options(const Source& source, bool embed) {
  HtmlOptions options;
  options.title = source.title;
  options.color = source.color;
  if (!embed) return options;
  options.attachment_mode = HtmlAttachmentMode::images;
  options.attachment_src =
      [&source](const dialect::AttachmentRef& ref) -> std::optional<std::u16string> {
    std::u16string uri = data_uri(source, ref);
    // No data for the attachment: nullopt tells the page writer there is no source, where an empty
    // string would look like one.
    if (uri.empty()) return std::nullopt;
    return uri;
  };
  options.web_snapshot_base64 =
      [&source](const dialect::Block& block) -> std::optional<std::string> {
    // The snapshot callback is optional, and calling an empty std::function would throw.
    if (!source.web_snapshot) return std::nullopt;
    std::optional<std::string> png = source.web_snapshot(block);
    if (!png) return std::nullopt;
    return wren::base64_encode(*png);
  };
  return options;
}

// Cases that return leave here directly; those that break, and values outside the enumeration,
// reach the error at the end.
Result<ExportFiles> dispatch(Format format, const Source& source) {
  switch (format) {
    case Format::text: return one_file(narrow(write_plain_text(source.blocks)));
    case Format::textbundle_markdown: return textbundle(source, false);
    case Format::textbundle_html: return textbundle(source, true);
    case Format::rtf: return one_file(write_rtf(source.blocks));
    case Format::html: return one_file(write_html(source.blocks, html_options(source, false)));
    case Format::html_attachments:
      // The options borrow the source, which outlives the call.
      return one_file(write_html(source.blocks, html_options(source, true)));
    case Format::markdown: return one_file(narrow(to_markdown(source.blocks, source.is_drawing)));
    case Format::pdf: return make_error_result("PDF is drawn by the app.");
    case Format::docx:
      return package_file(write_docx(source), "The Word document could not be written.");
    case Format::odt:
      return package_file(write_odt(source), "The OpenDocument file could not be written.");
    case Format::rtfd:
    case Format::doc: break;  // refused by their rows before dispatch
  }
  return make_error_result(kNotAvailable);
}

}  // namespace

Result<ExportFiles> export_note(Format format, const Source& source) {
  try {
    const FormatInfo& row = format_info(format);
    // Checked first, so an unavailable format reports that even for a protected note.
    if (!row.available)
      return make_error_result(row.unavailable_message ? narrow(*row.unavailable_message)
                                                       : std::string(kNotAvailable));
    // Looks only at the format's row and the note's flag, not at the blocks, so a protected note
    // is refused here even if it holds no attachment.
    if (row.attachments && !source.attachments_allowed)
      return make_error_result(
          "The attachments of a note protected by a password stay inside Wrenfolio. Remove the "
          "password first, or choose a format without attachments.");
    return dispatch(format, source);
  } catch (const std::exception& e) {
    // A writer runs out of memory or a caller's callback throws: a refusal, never a crash of
    // the command that exported.
    return make_error_result(std::string("The note could not be exported: ") + e.what());
  }
}

namespace {

// Adds to `seen` one entry per loss, repeats included, so that they can be counted later.
void markdown_losses(const std::vector<dialect::Block>& blocks,
                     const std::function<bool(const dialect::AttachmentRef&)>& is_drawing,
                     bool attachments_written, std::vector<Loss>& seen) {
  for (const dialect::Block& block : blocks) {
    if (auto loss = embed_loss(block)) seen.push_back(*loss);
    // An embedded note is parsed from its Markdown and walked in the same way, to whatever depth
    // notes are nested. This comes before the test of `attachments_written`, so its charts and
    // formulas count in either case.
    if (block.kind == dialect::BlockKind::embed && block.embed_kind == dialect::EmbedKind::note)
      markdown_losses(dialect::parse(block.code_text()), is_drawing, attachments_written, seen);
    if (attachments_written) continue;
    attachment_losses(block.inline_text, is_drawing, seen);
    if (block.kind != dialect::BlockKind::table) continue;
    // Table text lives in the cells, so header and body cells are searched one by one.
    for (const dialect::TableCell& cell : block.header_cells())
      attachment_losses(cell.content, is_drawing, seen);
    for (const auto& row : block.rows())
      for (const dialect::TableCell& cell : row) attachment_losses(cell.content, is_drawing, seen);
  }
}

}  // namespace

std::vector<LeftOut> markdown_left_out(
    const std::vector<dialect::Block>& blocks,
    const std::function<bool(const dialect::AttachmentRef&)>& is_drawing,
    bool attachments_written) {
  std::vector<Loss> seen;
  markdown_losses(blocks, is_drawing, attachments_written, seen);
  return tally(seen);
}

std::vector<LeftOut> left_out(Format format, const Source& source) {
  switch (format) {
    case Format::docx:
    case Format::odt: return flat_left_out(source);
    // Plain Markdown is exported without attachment text, a text bundle with it; the last argument
    // has to follow what the writer does.
    case Format::markdown: return markdown_left_out(source.blocks, source.is_drawing, false);
    case Format::textbundle_markdown:
      return markdown_left_out(source.blocks, source.is_drawing, true);
    case Format::pdf: {
      std::vector<Loss> seen;
      // Pictures are lost from a PDF only when the note's attachments may not leave the
      // application.
      if (source.attachments_allowed) return {};
      for (const dialect::Block& block : source.blocks)
        attachment_losses(block.inline_text, source.is_drawing, seen);
      std::erase(seen, Loss::file);  // a file prints as its name
      return tally(seen);
    }
    default: return {};
  }
}

}  // namespace wren::core::exp
