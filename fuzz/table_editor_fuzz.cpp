// Table HTML from a note file or a page: every text becomes a block without harm. A Markdown
// table reads back from its own Markdown; anything else keeps the HTML whole as an embed.
#include <cstddef>
#include <cstdint>

#include "core/dialect/parse.hpp"
#include "core/dialect/serialize.hpp"
#include "fuzz_support.hpp"
#include "web/table_content.hpp"

namespace {

using wren::core::dialect::Block;
using wren::core::dialect::BlockKind;
using wren::fuzz::check;

void check_block(const Block& block, const std::u16string& html) {
  if (block.kind == BlockKind::embed) {
    check(block.body() == html + u"\n", "an embed keeps the HTML whole");
    return;
  }
  check(block.kind == BlockKind::table, "a table or an embed");
  const auto text = wren::core::dialect::block_to_markdown(block);
  const auto again = wren::core::dialect::parse(text);
  check(again.size() == 1 && wren::core::dialect::block_to_markdown(again[0]) == text,
        "the table survives save and reload");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::u16string html = wren::fuzz::as_utf16(data, size);
  check_block(wren::web::table_from_html(html, nullptr, u"n"), html);
  const Block exported = wren::web::read_table_for_export(html, u"n");
  check(exported.kind == BlockKind::table || exported.body() == html + u"\n",
        "the export reads a table or keeps the embed");
  // The same text as a note: each table goes to the editor and back.
  for (const Block& b : wren::core::dialect::parse(html)) {
    const auto editor = wren::web::table_html_for_block(b);
    if (!editor) continue;
    check_block(wren::web::table_from_html(*editor, &b, u"n"), *editor);
  }
  return 0;
}
