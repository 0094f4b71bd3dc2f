#include "core/exp/selection_formats.hpp"

#include "core/edit/links.hpp"
#include "core/exp/plain_text.hpp"
#include "foundation/text.hpp"

namespace wren::core::exp {

SelectionFormats copy_selection_formats(const std::vector<dialect::Block>& blocks,
                                        std::int32_t from, std::int32_t to) {
  SelectionFormats formats;
  if (from == to) return formats;
  formats.plain_text = write_plain_text(edit::copy_range(blocks, from, to));
  formats.markdown = wren::to_utf8(edit::copy_as_markdown(blocks, {from, to}));
  return formats;
}

}  // namespace wren::core::exp
