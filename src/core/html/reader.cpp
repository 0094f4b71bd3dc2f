// The HTML reader: one pass over the input with a stack of open elements.
//
//   1 Element sets and named references   (constant tables, binary search)
//   2 Character references                (decode_entities and its number reader)
//   3 The tree                            (non-recursive destruction)
//   4 Reading                             (Reader: markup, tags, attributes, raw text)
#include "core/html/reader.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/html/chars.hpp"
#include "foundation/text.hpp"

namespace wren::core::html {

namespace {

// ---- 1 Element sets and named references -----------------------------------------------

// Sorted by code unit so lookups can bisect; constant-initialised, so thread-safe.
constexpr std::array<std::u16string_view, 9> kRawText = {
    u"head", u"iframe", u"noscript", u"object", u"script", u"style", u"svg", u"template",
    u"title"};
constexpr std::array<std::u16string_view, 14> kVoid = {
    u"area", u"base", u"br", u"col", u"embed", u"hr", u"img", u"input", u"link", u"meta",
    u"param", u"source", u"track", u"wbr"};
constexpr std::array<std::u16string_view, 29> kBlock = {
    u"address", u"article", u"aside", u"blockquote", u"dd", u"div", u"dl", u"dt",
    u"figcaption", u"figure", u"footer", u"h1", u"h2", u"h3", u"h4", u"h5",
    u"h6", u"header", u"hr", u"li", u"main", u"nav", u"ol", u"p",
    u"pre", u"section", u"table", u"tr", u"ul"};

struct NamedReference {
  std::u16string_view name;
  char16_t unit;
};
constexpr std::array<NamedReference, 21> kNamedReferences = {{
    {u"amp", u'&'},        {u"apos", u'\''},      {u"bull", u'\u2022'},  {u"copy", u'\u00A9'},
    {u"euro", u'\u20AC'},  {u"gt", u'>'},         {u"hellip", u'\u2026'}, {u"laquo", u'\u00AB'},
    {u"ldquo", u'\u201C'}, {u"lsquo", u'\u2018'}, {u"lt", u'<'},         {u"mdash", u'\u2014'},
    {u"middot", u'\u00B7'}, {u"nbsp", u'\u00A0'}, {u"ndash", u'\u2013'}, {u"quot", u'"'},
    {u"raquo", u'\u00BB'}, {u"rdquo", u'\u201D'}, {u"reg", u'\u00AE'},   {u"rsquo", u'\u2019'},
    {u"trade", u'\u2122'},
}};

template <std::size_t N>
bool in_set(const std::array<std::u16string_view, N>& set, std::u16string_view name) {
  return std::binary_search(set.begin(), set.end(), name);
}

// ---- 2 Character references ------------------------------------------------------------

// Reads a whole reference body as an unsigned 32-bit number the way the C library's unsigned
// conversion does with a 32-bit long: leading white space, a sign, "0x" in base 16, at least
// one digit and nothing after. A minus negates modulo 2^32; overflow reads as 0xFFFFFFFF.
std::optional<std::uint32_t> read_number(std::u16string_view s, unsigned base) {
  std::size_t i = 0;
  while (i < s.size() && white_space(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
  if (base == 16 && i + 1 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X'))
    i += 2;
  std::uint64_t value = 0;
  bool overflow = false;
  std::size_t digits = 0;
  for (; i < s.size(); ++i, ++digits) {
    char16_t u = s[i];
    unsigned d;
    if (u >= u'0' && u <= u'9')
      d = u - u'0';
    else if (base == 16 && ascii_lower(u) >= u'a' && ascii_lower(u) <= u'f')
      d = ascii_lower(u) - u'a' + 10;
    else
      return std::nullopt;
    if (d >= base) return std::nullopt;
    value = value * base + d;
    if (value > 0xFFFFFFFFu) {
      overflow = true;
      value = 0xFFFFFFFFu;
    }
  }
  if (digits == 0) return std::nullopt;
  if (overflow) return 0xFFFFFFFFu;
  auto v = static_cast<std::uint32_t>(value);
  return negative ? static_cast<std::uint32_t>(0u - v) : v;
}

// Appends the text of one reference body (between "&" and ";"); false when it does not count.
bool append_reference(std::u16string_view ref, std::u16string& out) {
  std::optional<std::uint32_t> number;
  if (ref.size() > 2 && ref[0] == u'#' && (ref[1] == u'x' || ref[1] == u'X')) {
    number = read_number(ref.substr(2), 16);
  } else if (ref.size() > 1 && ref[0] == u'#') {
    number = read_number(ref.substr(1), 10);
  } else {
    if (ref.size() > 6) return false;  // longer than every name in the table
    std::array<char16_t, 6> folded{};
    for (std::size_t i = 0; i < ref.size(); ++i) folded[i] = ascii_lower(ref[i]);
    std::u16string_view name(folded.data(), ref.size());
    for (const NamedReference& r : kNamedReferences)
      if (r.name == name) {
        out += r.unit;
        return true;
      }
    return false;
  }
  if (!number) return false;
  std::uint32_t cp = *number;
  if (cp >= 1 && cp <= 0xFFFF) {
    out += static_cast<char16_t>(cp);
  } else if (cp >= 0x10000 && cp <= 0x10FFFF) {
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
  return true;
}

}  // namespace

bool is_script_link(std::u16string_view href) {
  constexpr std::u16string_view kScheme = u"javascript:";
  std::size_t i = 0;
  while (i < href.size() && href[i] <= 0x20) ++i;
  std::size_t k = 0;
  for (; i < href.size() && k < kScheme.size(); ++i) {
    char16_t u = href[i];
    if (u == u'\t' || u == u'\n' || u == u'\r') continue;
    if (ascii_lower(u) != kScheme[k]) return false;
    ++k;
  }
  return k == kScheme.size();
}

bool is_raw_text_element(std::u16string_view name) { return in_set(kRawText, name); }
bool is_void_element(std::u16string_view name) { return in_set(kVoid, name); }
bool is_block_element(std::u16string_view name) { return in_set(kBlock, name); }

std::u16string decode_entities(std::u16string_view text) {
  std::size_t amp = text.find(u'&');
  if (amp == std::u16string_view::npos) return std::u16string(text);
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (amp != std::u16string_view::npos) {
    out.append(text.substr(i, amp - i));
    i = amp;
    // The ";" must come within 10 units, so a name has at most 9.
    std::u16string_view window = text.substr(amp + 1, 10);
    std::size_t semi = window.find(u';');
    if (semi != std::u16string_view::npos && append_reference(window.substr(0, semi), out)) {
      i = amp + 1 + semi + 1;
    } else {
      out += u'&';
      i = amp + 1;
    }
    amp = text.find(u'&', i);
  }
  out.append(text.substr(i));
  return out;
}

// ---- 3 The tree --------------------------------------------------------------------------

Node::~Node() {
  if (children.empty()) return;
  // Detach each node's children before freeing it, so no destructor runs more than one
  // level deep however deep the tree is.
  std::vector<std::unique_ptr<Node>> doomed = std::move(children);
  while (!doomed.empty()) {
    std::unique_ptr<Node> node = std::move(doomed.back());
    doomed.pop_back();
    for (std::unique_ptr<Node>& child : node->children) doomed.push_back(std::move(child));
    node->children.clear();
  }
}

const std::u16string* Node::attribute(std::u16string_view key) const {
  auto it = attributes.find(key);
  return it == attributes.end() ? nullptr : &it->second;
}

// ---- 4 Reading ---------------------------------------------------------------------------

namespace {

bool is_name_unit(char16_t u) {
  return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
         u == u':' || u == u'-' || u > 0x7F;
}

bool is_list_or_item(std::u16string_view name) {
  return name == u"li" || name == u"ul" || name == u"ol";
}

class Reader {
 public:
  explicit Reader(std::u16string_view in) : in_(in), root_(std::make_unique<Node>()) {
    root_->name = u"#root";
    open_.push_back(root_.get());
    list_scope_.push_back(0);
  }

  std::unique_ptr<Node> read() {
    while (pos_ < in_.size()) {
      std::size_t lt = in_.find(u'<', pos_);
      if (lt == std::u16string_view::npos) {
        pending_.append(in_.substr(pos_));
        pos_ = in_.size();
        break;
      }
      pending_.append(in_.substr(pos_, lt - pos_));
      pos_ = lt;
      if (!read_markup()) break;
    }
    flush();
    return std::move(root_);
  }

 private:
  // Reads the markup at a "<"; false when the rest of the input is to be dropped.
  bool read_markup() {
    std::u16string_view rest = in_.substr(pos_);
    if (rest.starts_with(u"<!--")) {
      std::size_t end = in_.find(u"-->", pos_ + 4);  // "<!-->" does not close itself
      if (end == std::u16string_view::npos) return false;
      pos_ = end + 3;  // pending text is kept, so text around a comment stays one node
      return true;
    }
    if (rest.starts_with(u"<!") || rest.starts_with(u"<?")) {
      std::size_t end = in_.find(u'>', pos_ + 2);
      if (end == std::u16string_view::npos) return false;
      pos_ = end + 1;
      return true;
    }
    bool end_tag = rest.size() > 1 && rest[1] == u'/';
    std::size_t name_start = pos_ + (end_tag ? 2 : 1);
    std::size_t name_end = name_start;
    while (name_end < in_.size() && is_name_unit(in_[name_end])) ++name_end;
    if (name_end == name_start) {  // also at the end of the input: the "<" is text
      pending_ += u'<';
      ++pos_;
      return true;
    }
    std::u16string name;
    name.reserve(name_end - name_start);
    for (std::size_t i = name_start; i < name_end; ++i) name += ascii_lower(in_[i]);
    if (std::size_t colon = name.find(u':'); colon != std::u16string::npos)
      name.erase(0, colon + 1);
    pos_ = name_end;

    std::map<std::u16string, std::u16string, std::less<>> attributes;
    bool self_closing = read_attributes(end_tag ? nullptr : &attributes);
    flush();
    // A name left empty by its prefix ("<x:>") makes no element; what follows stays with
    // the parent.
    if (name.empty()) return true;
    if (end_tag) {
      close(name);
      return true;
    }
    if (is_raw_text_element(name)) return skip_raw_text(name);
    open(std::move(name), std::move(attributes), self_closing);
    return true;
  }

  // Reads attributes up to and past the ">" (or to the end); stores them when `out` is given.
  // Returns the self-closing mark: a "/" after the last attribute that has a value.
  bool read_attributes(std::map<std::u16string, std::u16string, std::less<>>* out) {
    bool self_closing = false;
    const std::size_t n = in_.size();
    while (pos_ < n && in_[pos_] != u'>') {
      char16_t u = in_[pos_];
      if (white_space(u)) {
        ++pos_;
        continue;
      }
      if (u == u'/') {
        self_closing = true;
        ++pos_;
        continue;
      }
      std::size_t start = pos_;
      while (pos_ < n) {
        char16_t c = in_[pos_];
        if (white_space(c) || c == u'=' || c == u'>' || c == u'/') break;
        ++pos_;
      }
      std::size_t name_end = pos_;
      while (pos_ < n && white_space(in_[pos_])) ++pos_;
      std::u16string_view value;
      if (pos_ < n && in_[pos_] == u'=') {
        self_closing = false;
        ++pos_;
        while (pos_ < n && white_space(in_[pos_])) ++pos_;
        if (pos_ < n && (in_[pos_] == u'"' || in_[pos_] == u'\'')) {
          char16_t quote = in_[pos_++];
          std::size_t close = in_.find(quote, pos_);
          if (close == std::u16string_view::npos) close = n;
          value = in_.substr(pos_, close - pos_);
          pos_ = close < n ? close + 1 : n;
        } else {
          std::size_t v = pos_;
          while (pos_ < n && !white_space(in_[pos_]) && in_[pos_] != u'>') ++pos_;
          value = in_.substr(v, pos_ - v);
        }
      }
      if (out && name_end > start) {
        std::u16string key;
        key.reserve(name_end - start);
        for (std::size_t i = start; i < name_end; ++i) key += ascii_lower(in_[i]);
        (*out)[std::move(key)] = decode_entities(value);
      }
      if (pos_ == start) ++pos_;  // always make progress
    }
    if (pos_ < n) ++pos_;  // the ">"
    return self_closing;
  }

  // Appends pending text as a text node of the innermost open element.
  void flush() {
    if (pending_.empty()) return;
    auto node = std::make_unique<Node>();
    if (pending_.find(u'&') == std::u16string::npos)
      node->text = std::move(pending_);
    else
      node->text = decode_entities(pending_);
    pending_.clear();
    open_.back()->children.push_back(std::move(node));
  }

  void open(std::u16string name, std::map<std::u16string, std::u16string, std::less<>> attrs,
            bool self_closing) {
    if (name == u"li") {
      // A new item closes the previous one unless a list lies between them.
      std::size_t k = list_scope_.back();
      if (k != 0 && open_[k]->name == u"li") pop_to(k);
    }
    // A block start closes an open "p"; only the innermost element is looked at.
    if (open_.size() > 1 && open_.back()->name == u"p" && is_block_element(name))
      pop_to(open_.size() - 1);

    auto node = std::make_unique<Node>();
    node->name = std::move(name);
    node->attributes = std::move(attrs);
    Node* element = node.get();
    open_.back()->children.push_back(std::move(node));
    if (self_closing || is_void_element(element->name)) return;
    if (open_.size() - 1 >= kMaxOpenElements) return;
    list_scope_.push_back(is_list_or_item(element->name) ? open_.size() : list_scope_.back());
    open_.push_back(element);
    ++open_count_[element->name];
  }

  // Closes the innermost open element of that name and everything opened after it. The
  // per-name count answers "is one open?" at once, so stray end tags cost no stack scan.
  void close(std::u16string_view name) {
    auto it = open_count_.find(name);
    if (it == open_count_.end() || it->second == 0) return;
    std::size_t k = open_.size() - 1;
    while (open_[k]->name != name) --k;  // the count guarantees a match above the root
    pop_to(k);
  }

  // Leaves `size` elements on the stack.
  void pop_to(std::size_t size) {
    while (open_.size() > size) {
      --open_count_.find(std::u16string_view(open_.back()->name))->second;
      open_.pop_back();
      list_scope_.pop_back();
    }
  }

  // Skips past the end tag of a raw-text element ("</" + name, any case, then ">").
  bool skip_raw_text(std::u16string_view name) {
    std::size_t from = pos_;
    for (;;) {
      std::size_t at = in_.find(u"</", from);
      if (at == std::u16string_view::npos) return false;
      std::size_t i = at + 2;
      std::size_t k = 0;
      while (k < name.size() && i + k < in_.size() && ascii_lower(in_[i + k]) == name[k]) ++k;
      if (k == name.size()) {
        std::size_t gt = in_.find(u'>', i + k);
        if (gt == std::u16string_view::npos) return false;
        pos_ = gt + 1;
        return true;
      }
      from = at + 1;
    }
  }

  std::u16string_view in_;
  std::size_t pos_ = 0;
  std::u16string pending_;  // text since the last flush, references not yet decoded
  std::unique_ptr<Node> root_;
  std::vector<Node*> open_;  // open elements, root first
  // Per open element: the stack index of the nearest "li", "ul" or "ol" at or below it
  // (0 when none), so a new item finds the item it closes without a scan.
  std::vector<std::size_t> list_scope_;
  // Open elements per name; keys view the names of nodes in the tree being built.
  std::unordered_map<std::u16string_view, std::size_t> open_count_;
};

}  // namespace

std::unique_ptr<Node> parse(std::u16string_view html) { return Reader(html).read(); }

}  // namespace wren::core::html
