// A note as one complete, self-contained HTML page: a fixed style sheet, an optional header in
// the note's colour with its title, and one element per block. It serves the "HTML" and "HTML
// with Attachments" exports, the HTML of a TextBundle and the HTML of a copied selection,
// which differ only in their options.
//
// Nothing from a note becomes active content in the page: a link whose scheme is javascript
// loses its href, and a table embed's stored HTML goes through table_embed_html.
//
// The page is built as UTF-16 and converted to UTF-8 once, at the end.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dialect/document.hpp"
#include "core/exp/formats.hpp"

namespace wren::core::exp {

// Which attachment references become elements.
enum class HtmlAttachmentMode : std::int32_t {
  none = 0,              // none at all, not even their U+FFFC
  images = 1,            // images and drawings as img; files give nothing
  images_and_files = 2,  // images as in `images`, files as anchors
};

struct HtmlOptions {
  std::u16string title;      // the title element, and with a colour the header
  std::optional<Rgb> color;  // colours the header and the links
  HtmlAttachmentMode attachment_mode = HtmlAttachmentMode::none;
  // The src or href of an attachment, or none.
  std::function<std::optional<std::u16string>(const dialect::AttachmentRef&)> attachment_src;
  // Base64 of a PNG snapshot of a chart, formula or code embed, or none.
  std::function<std::optional<std::string>(const dialect::Block&)> web_snapshot_base64;
};

// The page as UTF-8; a lone surrogate in the note becomes U+FFFD.
std::string write_html(const std::vector<dialect::Block>& blocks, const HtmlOptions& options);

// The fixed style sheet of every page.
std::u16string_view style_sheet();

// Replaces " & < > with their entities; every other unit is copied.
std::u16string html_escape(std::u16string_view text);
// One inline text: tags at run boundaries (not re-nested where runs overlap), tag marks
// skipped, each attachment's U+FFFC replaced by attachment_html. Runs are clamped into the
// text.
std::u16string inline_html(const dialect::InlineText& text, const HtmlOptions& options);
// The start tag of a styled run; "<a>" without href for a script link.
std::u16string open_tag(const dialect::InlineRun& run);
std::u16string attachment_html(const dialect::AttachmentRef& ref, const HtmlOptions& options);
std::u16string table_html(const dialect::Block& table, const HtmlOptions& options);
// Every occurrence of the non-empty `what`, left to right, searching on after each insertion.
std::u16string replace_all(std::u16string_view text, std::u16string_view what,
                           std::u16string_view with);

}  // namespace wren::core::exp
