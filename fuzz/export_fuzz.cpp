// The export writers on any text: as a table embed's stored HTML, what reaches the page is
// either plain table markup or a rebuilt table that a browser reads as table and text
// elements with harmless attributes only; as a note's Markdown, the plain text, the page and
// the flat paragraphs are written without harm, the RTF is ASCII with balanced groups, and a
// TextBundle's assets lie flat under "assets/" with names distinct ignoring case; as a name,
// the safe file name is one that every file system takes.
#include <cstddef>
#include <cstdint>

#include "core/dialect/parse.hpp"
#include "core/exp/flat.hpp"
#include "core/exp/html_page.hpp"
#include "core/exp/plain_text.hpp"
#include "core/exp/rtf.hpp"
#include "core/exp/textbundle.hpp"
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
      for (std::u16string_view bad : {u"url(", u"image-set", u"image(", u"cross-fade(", u"element(",
                                      u"expression", u"@import", u"\\"})
        wren::fuzz::check(folded.find(bad) == std::u16string::npos, "no loading style");
    }
  }
  for (const auto& child : node.children) check_rebuilt(*child);
}

void check_rtf(const std::string& rtf) {
  int depth = 0;
  for (std::size_t i = 0; i < rtf.size(); ++i) {
    const char c = rtf[i];
    wren::fuzz::check((c & 0x80) == 0, "RTF is ASCII");
    if (c == '\\') {
      ++i;  // the quoted character or the control word's first letter
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      wren::fuzz::check(--depth >= 0, "RTF closes no group it did not open");
    }
  }
  wren::fuzz::check(depth == 0, "RTF closes every group");
}

void check_safe_name(std::u16string_view text) {
  const std::u16string name = wren::core::exp::safe_file_name(text, u"fallback");
  wren::fuzz::check(!name.empty() && name.size() <= 81, "a name of at most 80 units and a '_'");
  for (char16_t c : name)
    wren::fuzz::check(c >= 0x20 && c != 0x7F && std::u16string_view(u"\"*/:<>?\\|").find(c) ==
                                                    std::u16string_view::npos,
                      "no reserved character");
  wren::fuzz::check(name.back() != u'.' && name.back() != u' ', "no trailing dot or space");
  // The cut keeps no high surrogate whose low half it dropped; lone surrogates of the input
  // may stay. Filtering drops control units only, so the name is a prefix of the input without
  // them, blanks trimmed, after a device name's "_".
  std::u16string kept;
  for (char16_t c : text)
    if (c >= 0x20 && c != 0x7F) kept += c;
  const std::u16string trimmed = wren::core::trim_blanks(kept);
  const bool prefixed = name.front() == u'_' && !trimmed.starts_with(u'_');
  const std::size_t end = name.size() - (prefixed ? 1 : 0);
  const bool high = name.back() >= 0xD800 && name.back() <= 0xDBFF;
  wren::fuzz::check(!high || end >= trimmed.size() || trimmed[end] < 0xDC00 || trimmed[end] > 0xDFFF,
                    "no surrogate pair split by the cut");
}

void check_bundle(const wren::core::exp::Source& source) {
  std::vector<std::u16string> seen;
  for (const auto& [name, bytes] : wren::core::exp::textbundle(source, false)) {
    if (name == "info.json" || name == "text.md") continue;
    wren::fuzz::check(name.starts_with("assets/") && name.find('/', 7) == std::string::npos &&
                          name != "assets/." && name != "assets/..",
                      "assets lie flat under assets/");
    const std::u16string lower = wren::core::to_lower(wren::core::widen(name));
    for (const std::u16string& other : seen)
      wren::fuzz::check(other != lower, "asset names differ ignoring case");
    seen.push_back(lower);
  }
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
  check_rtf(exp::write_rtf(source.blocks));
  check_safe_name(text);

  // Every attachment the text references has bytes.
  static const std::string bytes = "bytes";
  source.data = [](const std::u16string&) { return &bytes; };
  check_bundle(source);
  return 0;
}
