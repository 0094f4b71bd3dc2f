// The export writers on any text: as a table embed's stored HTML, what reaches the page is
// either plain table markup or a rebuilt table that a browser reads as table and text
// elements with harmless attributes only; as a note's Markdown, the plain text, the page and
// the flat paragraphs are written without harm.
#include <cstddef>
#include <cstdint>

#include "core/dialect/parse.hpp"
#include "core/exp/flat.hpp"
#include "core/exp/html_page.hpp"
#include "core/exp/plain_text.hpp"
#include "core/exp/table_embed.hpp"
#include "core/html/reader.hpp"
#include "fuzz_support.hpp"

namespace {

bool in_list(std::u16string_view name, std::initializer_list<std::u16string_view> list) {
  for (std::u16string_view n : list)
    if (n == name) return true;
  return false;
}

// What a browser would read from the rebuilt table: only table and text-formatting elements,
// only their harmless attributes, no style that loads or runs anything.
void check_rebuilt(const wren::core::html::Node& node) {
  if (node.is_element() && node.name != u"#root") {
    wren::fuzz::check(
        in_list(node.name,
                {u"b",      u"br",     u"caption", u"code", u"col",   u"colgroup", u"del",
                 u"div",    u"em",     u"font",    u"i",    u"p",     u"s",        u"span",
                 u"strike", u"strong", u"sub",     u"sup",  u"table", u"tbody",    u"td",
                 u"tfoot",  u"th",     u"thead",   u"tr",   u"u"}),
        "only table and text elements");
    for (const auto& [name, value] : node.attributes) {
      wren::fuzz::check(
          in_list(name, {u"align", u"class", u"color", u"colspan", u"dir", u"face", u"height",
                         u"rowspan", u"size", u"style", u"valign", u"width"}),
          "only harmless attributes");
      if (name != u"style") continue;
      std::u16string folded = value;
      for (char16_t& u : folded)
        if (u >= u'A' && u <= u'Z') u = static_cast<char16_t>(u + 32);
      for (std::u16string_view bad : {u"url(", u"expression", u"@import", u"\\"})
        wren::fuzz::check(folded.find(bad) == std::u16string::npos, "no loading style");
    }
  }
  for (const auto& child : node.children) check_rebuilt(*child);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wren::core;
  const std::u16string text = wren::fuzz::as_utf16(data, size);

  const std::u16string table = exp::table_embed_html(text);
  const std::u16string cleaned = exp::replace_all(
      exp::replace_all(text, u"contenteditable=\"true\"", u""), u"contenteditable=\"false\"", u"");
  if (exp::is_plain_table_markup(cleaned))
    wren::fuzz::check(table == cleaned, "plain table markup is passed as it stands");
  else
    check_rebuilt(*html::parse(table));

  exp::Source source;
  source.blocks = dialect::parse(text);
  source.blocks.push_back(dialect::Block::embed(dialect::EmbedKind::table, u"t", text, {}));
  exp::write_plain_text(source.blocks);
  exp::write_html(source.blocks, {});
  exp::flatten(source);
  return 0;
}
