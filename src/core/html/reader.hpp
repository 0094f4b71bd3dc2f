// The forgiving HTML reader behind the HTML import: turns HTML text (a whole document or a
// clipboard fragment) into a small tree of elements and text. It never fails and never reports
// an error; unbalanced and unknown tags are accepted, comments, declarations and the content of
// raw-text elements (scripts, styles, the head, ...) are dropped.
//
// Used by the HTML import (wren::core::html::to_markdown, writer.hpp) and by the export of
// table embeds, which rebuilds a table it cannot pass through from this tree.
// Positions and lengths count UTF-16 units; "white space" is wren::core::is_space.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace wren::core::html {

// One element or one run of text. The root owns the whole tree through `children`.
struct Node {
  // Lower-case element name without namespace prefix; empty for text; "#root" for the root.
  std::u16string name;
  // Lower-case attribute names to decoded values, ordered by code unit; empty for text.
  std::map<std::u16string, std::u16string, std::less<>> attributes;
  // Decoded text of a text node.
  std::u16string text;
  std::vector<std::unique_ptr<Node>> children;

  Node() = default;
  Node(Node&&) noexcept = default;
  Node& operator=(Node&&) noexcept = default;
  // Frees the subtree without recursion, so any depth is safe to destroy.
  ~Node();

  bool is_element() const { return !name.empty(); }
  // The attribute's value, or null when the element has no such attribute.
  const std::u16string* attribute(std::u16string_view key) const;
};

// Open elements beyond this many are still added to the tree but not opened: their start tag
// makes an empty element and what follows stays in the innermost open element. The tree is
// therefore at most this deep below the root, which bounds every recursive walk of it.
inline constexpr std::size_t kMaxOpenElements = 1000;

// Reads HTML into a tree; never fails. The empty text gives a root without children.
std::unique_ptr<Node> parse(std::u16string_view html);

// Replaces the character references the reader knows: 21 named ones (any letter case) and
// decimal or hexadecimal numbers up to U+10FFFF; anything else stays as written.
std::u16string decode_entities(std::u16string_view text);

// A script link, judged on the scheme as URL parsers read it: leading controls and spaces
// skipped, tabs and line breaks ignored, so a tab in front cannot smuggle one through. Every
// writer of an href from outside text (the HTML import, the exported page) leaves these out.
bool is_script_link(std::u16string_view href);

// The fixed element sets; names must already be in lower case.
bool is_raw_text_element(std::u16string_view name);
bool is_void_element(std::u16string_view name);
bool is_block_element(std::u16string_view name);

}  // namespace wren::core::html
