#include "web/page_files.hpp"

#include <array>
#include <cmath>
#include <utility>

#include "foundation/base64.hpp"
#include "foundation/text.hpp"

namespace wren::web {
namespace {

using core::ascii_lower;
using core::dialect::Block;
using core::dialect::BlockKind;
using core::dialect::EmbedKind;

// WebKit gives a page window.webkit.messageHandlers.<name> for each handler the host
// registers; replacing window.webkit would hide them, so the block only stands in for them in
// a page opened outside the host.
constexpr std::string_view kBridgeBlock =
    "<script>(function(){var w=window;"
    "if(!(w.webkit&&w.webkit.messageHandlers)){"
    "var quiet=function(){return{postMessage:function(){}};};"
    "w.webkit={messageHandlers:{msg:quiet(),log:quiet()}};}"
    "w.addEventListener('wheel',function(e){"
    "try{var h=w.webkit.messageHandlers.wheel;if(h)h.postMessage({dy:e.deltaY,mode:e.deltaMode});}"
    "catch(x){}"
    "e.preventDefault();},{passive:false});})();</script>"
    "<style>"
    "@font-face{font-family:'Wren Sans';font-weight:100 1000;"
    "src:url('wren-web://app.invalid/fonts/NunitoSans.ttf');}"
    "@font-face{font-family:'Wren Sans';font-style:italic;font-weight:100 1000;"
    "src:url('wren-web://app.invalid/fonts/NunitoSans-Italic.ttf');}"
    "</style>";

constexpr std::u16string_view kTableTemplate = u"simple_table.html";
constexpr std::u16string_view kChartTemplate = u"chart.html";
constexpr std::u16string_view kFormulaTemplate = u"mathjax.html";


// Every occurrence of `marker`, left to right, continuing after each inserted text.
std::string replace_all(std::string_view text, std::string_view marker,
                        std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t at = text.find(marker); at != std::string_view::npos;
       at = text.find(marker, from)) {
    out.append(text, from, at - from);
    out += replacement;
    from = at + marker.size();
  }
  out.append(text, from);
  return out;
}

// The start of the first "<head" (ASCII letters in any case) followed by a tab, LF, CR, space
// or ">"; "<header" and a "<head" at the very end do not count.
std::size_t find_head_tag(std::string_view text) {
  constexpr std::string_view kHead = "<head";
  for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    if (text.size() - at <= kHead.size()) return std::string_view::npos;
    bool match = true;
    for (std::size_t k = 1; k < kHead.size() && match; ++k)
      match = ascii_lower(text[at + k]) == kHead[k];
    if (!match) continue;
    const char next = text[at + kHead.size()];
    if (next == '\t' || next == '\n' || next == '\r' || next == ' ' || next == '>') return at;
  }
  return std::string_view::npos;
}

bool is_trim_space(char16_t c) { return c == u'\t' || c == u'\n' || c == u'\r' || c == u' '; }

}  // namespace

std::string_view bridge_block() { return kBridgeBlock; }

std::optional<PageKind> page_kind_for_block(const Block& block) {
  if (block.kind == BlockKind::table) return PageKind::table;
  if (block.kind != BlockKind::embed) return std::nullopt;
  switch (block.embed_kind) {
    case EmbedKind::chart: return PageKind::chart;
    case EmbedKind::math: return PageKind::formula;
    case EmbedKind::table: return PageKind::table;
    default: return std::nullopt;
  }
}

std::u16string template_file_name(PageKind kind) {
  switch (kind) {
    case PageKind::chart: return std::u16string(kChartTemplate);
    case PageKind::formula: return std::u16string(kFormulaTemplate);
    default: return std::u16string(kTableTemplate);
  }
}

std::u16string page_file_name(PageKind kind, bool dark) {
  std::u16string name = template_file_name(kind);
  if (dark && kind != PageKind::chart) name.insert(name.size() - 5, u"_dark");
  return name;
}

std::optional<PageFile> page_from_file_name(std::u16string_view name) {
  std::u16string lower(name);
  for (char16_t& c : lower) c = ascii_lower(c);
  static const std::array<std::pair<std::u16string, PageFile>, 5> kPages = {{
      {page_file_name(PageKind::table, false), {PageKind::table, false}},
      {page_file_name(PageKind::table, true), {PageKind::table, true}},
      {page_file_name(PageKind::chart, false), {PageKind::chart, false}},
      {page_file_name(PageKind::formula, false), {PageKind::formula, false}},
      {page_file_name(PageKind::formula, true), {PageKind::formula, true}},
  }};
  for (const auto& [file, page] : kPages)
    if (lower == file) return page;
  return std::nullopt;
}

std::string fill_template(std::string_view template_text, PageKind /*kind*/, bool dark) {
  // One pass per marker, each into a new text: a file name put in by one pass is seen by the
  // later passes, never by its own.
  const std::array<std::pair<std::string_view, std::string_view>, 6> markers = {{
      {"#####JQUERY#####", "jquery-3.3.1.min.js"},
      {"#####UNDO#####", "undomanager.js"},
      {"#####SIMPLE_TABLE_CSS#####", dark ? "simple_table_dark.css" : "simple_table.css"},
      {"#####JQUERYFINGER#####", "jquery.finger.js"},
      {"#####MATHJAX_CSS#####", dark ? "mathjax_dark.css" : "mathjax.css"},
      {"#####CHARTJS#####", "chart.bundle.min.js"},
  }};
  std::string page(template_text);
  for (const auto& [marker, file] : markers) page = replace_all(page, marker, file);

  const std::size_t head = find_head_tag(page);
  const std::size_t close = head == std::string::npos ? head : page.find('>', head);
  if (close == std::string::npos)
    page.insert(0, kBridgeBlock);
  else
    page.insert(close + 1, kBridgeBlock);
  return page;
}

void append_json_string(std::string& out, std::u16string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Written into room for the longest form (six bytes a unit), then cut to what was written:
  // one bounds check per text instead of one per byte.
  const std::size_t start = out.size();
  out.resize(start + 2 + text.size() * 6);
  char* p = out.data() + start;
  *p++ = '"';
  for (const char16_t c : text) {
    if (c >= 0x20 && c <= 0x7E) {
      if (c == u'"' || c == u'\\') *p++ = '\\';
      *p++ = static_cast<char>(c);
      continue;
    }
    *p++ = '\\';
    switch (c) {
      case u'\b': *p++ = 'b'; break;
      case u'\t': *p++ = 't'; break;
      case u'\n': *p++ = 'n'; break;
      case u'\f': *p++ = 'f'; break;
      case u'\r': *p++ = 'r'; break;
      default:
        *p++ = 'u';
        *p++ = kHex[(c >> 12) & 0xF];
        *p++ = kHex[(c >> 8) & 0xF];
        *p++ = kHex[(c >> 4) & 0xF];
        *p++ = kHex[c & 0xF];
    }
  }
  *p++ = '"';
  out.resize(static_cast<std::size_t>(p - out.data()));
}

std::string json_string(std::u16string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

std::string js_call(std::string_view name, std::string_view argument) {
  std::string out(name);
  if (argument.empty()) {
    out += "();";
    return out;
  }
  out += "('";
  out += base64_encode(argument);
  out += "');";
  return out;
}

std::u16string escape_html(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (const char16_t c : text) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// The seven replacements read as one pass: every pattern but U+00A0 starts with "&" and holds
// no other "&", so no two matches overlap, and no replacement yields a pattern's character
// except the last one's "&", after which nothing is scanned. Decoding step by step in place
// would be quadratic on long cells.
std::optional<std::u16string> decode_entities(std::u16string_view text) {
  if (text.find(u'\n') != std::u16string_view::npos) return std::nullopt;
  static constexpr std::array<std::pair<std::u16string_view, char16_t>, 6> kEntities = {{
      {u"&nbsp;", u' '},
      {u"&lt;", u'<'},
      {u"&gt;", u'>'},
      {u"&quot;", u'"'},
      {u"&#39;", u'\''},
      {u"&amp;", u'&'},
  }};
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t plain = i;
    while (plain < text.size() && text[plain] != u'&' && text[plain] != 0x00A0) ++plain;
    out.append(text, i, plain - i);
    if (plain == text.size()) break;
    i = plain;
    if (text[i] == 0x00A0) {
      out += u' ';
      ++i;
      continue;
    }
    std::size_t taken = 1;
    char16_t decoded = u'&';
    for (const auto& [entity, ch] : kEntities) {
      if (text.compare(i, entity.size(), entity) == 0) {
        decoded = ch;
        taken = entity.size();
        break;
      }
    }
    out += decoded;
    i += taken;
  }
  return out;
}

std::u16string trim_space(std::u16string_view text) {
  std::size_t a = 0, b = text.size();
  while (a < b && is_trim_space(text[a])) ++a;
  while (b > a && is_trim_space(text[b - 1])) --b;
  return std::u16string(text.substr(a, b - a));
}

void PageState::mark_ready() {
  ready = true;
  html.reset();
  given_html.reset();
}

std::optional<std::uint32_t> PageState::update(std::optional<double> new_height,
                                               std::optional<std::u16string> new_html) {
  std::optional<std::uint32_t> changed;
  if (new_height && *new_height > 0) {
    // A page can post any number: saturate instead of converting out of range.
    const double rounded = std::round(*new_height);
    const std::uint32_t h =
        rounded >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(rounded);
    if (!height || *height != h) {
      height = h;
      changed = h;
    }
  }
  if (kind == PageKind::table) {
    if (new_html && !given_html) given_html = new_html;
    html = std::move(new_html);
  }
  return changed;
}

std::optional<std::u16string> PageState::pending_html() const {
  if (kind == PageKind::chart || kind == PageKind::formula) return std::nullopt;
  return html;
}

std::optional<std::u16string> PageState::edited_html() const {
  if (html == given_html) return std::nullopt;
  return pending_html();
}

}  // namespace wren::web
