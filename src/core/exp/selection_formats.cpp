/*
 * Cuts the selection out of the note once and passes the same cut blocks to four writers, so the
 * flavours agree on the range; the Markdown, built as UTF-16, is narrowed here.
 */
#include "core/exp/selection_formats.hpp"

#include "core/dialect/serialize.hpp"
#include "core/edit/links.hpp"
#include "core/exp/html_page.hpp"
#include "core/exp/plain_text.hpp"
#include "core/exp/rtf.hpp"
#include "foundation/text.hpp"

namespace wren::core::exp {

SelectionFormats copy_selection_formats(const std::vector<dialect::Block>& blocks,
                                        std::int32_t from, std::int32_t to) {
  const std::vector<dialect::Block> range = edit::copy_range(blocks, from, to);
  SelectionFormats formats;
  formats.text = write_plain_text(range);
  formats.html = write_html(range, {});
  formats.markdown = narrow(dialect::to_markdown(range));
  formats.rtf = write_rtf(range);
  return formats;
}

}  // namespace wren::core::exp
