/*
 * Builds a new block's content by page kind: the table is parsed from default HTML, while chart
 * and formula wrap sample constants as embeds.
 */
#include "web/new_blocks.hpp"

#include "web/table_content.hpp"

namespace wren::web {

using core::dialect::Block;
using core::dialect::EmbedKind;

core::dialect::Block default_block_content(PageKind kind, std::u16string_view name) {
  switch (kind) {
    case PageKind::table: return table_from_html(default_table_html(), nullptr, name);
    case PageKind::chart: {
      // The block adds its own final line feed.
      const std::u16string_view data = kSampleChartData.substr(0, kSampleChartData.size() - 1);
      // The data now ends in "2,3"; the type travels beside it as a pair.
      return Block::embed(EmbedKind::chart, std::u16string(name), std::u16string(data),
                          {{u"type", std::u16string(kSampleChartType)}});
    }
    case PageKind::formula:
      return Block::embed(EmbedKind::math, std::u16string(name), std::u16string(kSampleFormula),
                          {});
    // `name` is dropped here: the caller gets an empty block, not an error.
    default: return Block::empty({});
  }
}

}  // namespace wren::web
