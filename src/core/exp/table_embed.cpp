#include "core/exp/table_embed.hpp"

#include <algorithm>
#include <array>

#include "core/exp/html_page.hpp"
#include "core/html/reader.hpp"

namespace wren::core::exp {

namespace {

// Sorted by code unit for bisection.
constexpr std::array<std::u16string_view, 26> kElements = {
    u"b",     u"br",    u"caption", u"code",  u"col",  u"colgroup", u"del",    u"div", u"em",
    u"font",  u"i",     u"p",       u"s",     u"span", u"strike",   u"strong", u"sub", u"sup",
    u"table", u"tbody", u"td",      u"tfoot", u"th",   u"thead",    u"tr",     u"u"};
constexpr std::array<std::u16string_view, 13> kAttributes = {
    u"align",  u"class",   u"color", u"colspan", u"contenteditable", u"dir",  u"face",
    u"height", u"rowspan", u"size",  u"style",   u"valign",          u"width"};

static_assert(std::is_sorted(kElements.begin(), kElements.end()));
static_assert(std::is_sorted(kAttributes.begin(), kAttributes.end()));

template <std::size_t N>
bool in_set(const std::array<std::u16string_view, N>& set, std::u16string_view name) {
  return std::binary_search(set.begin(), set.end(), name);
}

constexpr char16_t fold_ascii(char16_t u) {
  return (u >= u'A' && u <= u'Z') ? static_cast<char16_t>(u + 32) : u;
}

bool is_letter(char16_t u) { return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z'); }
bool is_html_space(char16_t u) {
  return u == u' ' || u == u'\t' || u == u'\n' || u == u'\r' || u == u'\f';
}

// A style that could load a resource or run code: url(), the image functions that take a
// plain string as an address (image-set and its prefixed forms, image, cross-fade, element),
// old script expressions, imports, and the quotes and escapes that could spell any of them in
// disguise.
bool style_loads_something(std::u16string_view value, bool entities_possible) {
  std::u16string folded(value);
  for (char16_t& u : folded) u = fold_ascii(u);
  for (std::u16string_view bad : {u"url(", u"image-set", u"image(", u"cross-fade(", u"element(",
                                  u"expression", u"@import", u"\\", u"\"", u"'"})
    if (folded.find(bad) != std::u16string::npos) return true;
  return entities_possible && folded.find(u'&') != std::u16string::npos;
}

// Reads a lower-cased run of letters and digits at `i`.
std::u16string read_name(std::u16string_view html, std::size_t& i) {
  std::u16string name;
  while (i < html.size() && (is_letter(html[i]) || (html[i] >= u'0' && html[i] <= u'9')))
    name += fold_ascii(html[i++]);
  return name;
}

// Checks the tag whose "<" is at `lt`; on success `i` is just past its ">".
bool plain_tag(std::u16string_view html, std::size_t lt, std::size_t& i) {
  i = lt + 1;
  const bool closing = i < html.size() && html[i] == u'/';
  if (closing) ++i;
  if (!in_set(kElements, read_name(html, i))) return false;
  for (;;) {
    const std::size_t space_start = i;
    while (i < html.size() && is_html_space(html[i])) ++i;
    if (i >= html.size()) return false;
    if (html[i] == u'>') break;
    if (!closing && html[i] == u'/' && i + 1 < html.size() && html[i + 1] == u'>') {
      ++i;
      break;
    }
    if (closing || i == space_start) return false;
    const std::u16string name = read_name(html, i);
    if (!in_set(kAttributes, name)) return false;
    if (i + 1 >= html.size() || html[i] != u'=' || (html[i + 1] != u'"' && html[i + 1] != u'\''))
      return false;
    const char16_t quote = html[i + 1];
    const std::size_t value_start = i + 2;
    const std::size_t value_end = html.find(quote, value_start);
    if (value_end == std::u16string_view::npos) return false;
    const std::u16string_view value = html.substr(value_start, value_end - value_start);
    if (value.find(u'<') != std::u16string_view::npos) return false;
    if (name == u"style" && style_loads_something(value, true)) return false;
    i = value_end + 1;
  }
  ++i;
  return true;
}

void write_node(const html::Node& node, std::u16string& out) {
  if (!node.is_element()) {
    out += html_escape(node.text);
    return;
  }
  const bool kept = in_set(kElements, node.name);
  if (kept) {
    out += u'<';
    out += node.name;
    for (const auto& [name, value] : node.attributes) {
      if (!in_set(kAttributes, name) || name == u"contenteditable") continue;
      if (name == u"style" && style_loads_something(value, false)) continue;
      out += u' ';
      out += name;
      out += u"=\"";
      out += html_escape(value);
      out += u'"';
    }
    out += u'>';
    if (html::is_void_element(node.name)) return;
  }
  // The reader bounds the tree's depth, so this recursion is bounded too.
  for (const auto& child : node.children) write_node(*child, out);
  if (kept) {
    out += u"</";
    out += node.name;
    out += u'>';
  }
}

}  // namespace

bool is_plain_table_markup(std::u16string_view html) {
  std::size_t i = 0;
  for (;;) {
    const std::size_t lt = html.find(u'<', i);
    if (lt == std::u16string_view::npos) return true;
    if (!plain_tag(html, lt, i)) return false;
  }
}

std::u16string rebuild_table_markup(std::u16string_view html) {
  std::u16string out;
  write_node(*html::parse(html), out);
  return out;
}

std::u16string table_embed_html(std::u16string_view html) {
  // Scanned after the removal: taking the attribute out of a style value could otherwise
  // join "url(" together from pieces the scan saw apart.
  std::u16string cleaned = replace_all(replace_all(html, u"contenteditable=\"true\"", u""),
                                       u"contenteditable=\"false\"", u"");
  if (is_plain_table_markup(cleaned)) return cleaned;
  return rebuild_table_markup(html);
}

}  // namespace wren::core::exp
