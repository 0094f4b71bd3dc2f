/*
 * Cuts the selection out once and writes all four clipboard flavours from the same blocks, so they
 * cover the same content.
 */
#include "core/exp/rich_copy.hpp"

#include "core/dialect/serialize.hpp"
#include "core/edit/links.hpp"
#include "core/exp/html_page.hpp"
#include "core/exp/plain_text.hpp"
#include "core/exp/rtf.hpp"
#include "foundation/text.hpp"

namespace wren::core::exp {

SelectionFormats copy_selection_formats(const dialect::Document& document, std::int32_t from,
                                        std::int32_t to) {
  const std::vector<dialect::Block> blocks = edit::copy_range(document.blocks, from, to);
  SelectionFormats formats;
  formats.text = write_plain_text(blocks);
  // Default options mean no title, no colour and no attachment elements.
  formats.html = write_html(blocks, {});
  formats.markdown = narrow(dialect::to_markdown(blocks));
  formats.rtf = write_rtf(blocks);
  return formats;
}

}  // namespace wren::core::exp
