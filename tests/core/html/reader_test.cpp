/*
 * Tests for parsing HTML into a node tree, for decoding character references and for freeing very
 * deep trees. Small inputs are compared as text: read parses a string, shape draws the tree, and
 * the root's own name and brackets are cut away. Large inputs are built in loops and measured with
 * depth, which keeps its own stack so that the measuring copes with deep trees too. The nesting
 * tests take their expected depth from kMaxOpenElements rather than from a literal.
 */
#include "core/html/reader.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/text.hpp"

namespace {

using wren::core::html::decode_entities;
using wren::core::html::Node;
using wren::core::html::parse;

// Compact picture of a tree: elements as name{attr=value,...}(children), text in quotes.
std::string shape(const Node& node) {
  if (!node.is_element()) return "\"" + wren::core::narrow(node.text) + "\"";
  std::string s = wren::core::narrow(node.name);
  if (!node.attributes.empty()) {
    s += "{";
    bool first = true;
    // The expected pictures list attributes by name, not in source order: type=checkbox checked is
    // drawn as {checked=,type=checkbox}. An attribute without a value shows as its name and a bare
    // equals sign.
    for (const auto& [k, v] : node.attributes) {
      if (!first) s += ",";
      first = false;
      s += wren::core::narrow(k) + "=" + wren::core::narrow(v);
    }
    s += "}";
  }
  if (!node.children.empty()) {
    s += "(";
    for (const auto& child : node.children) s += shape(*child);
    s += ")";
  }
  return s;
}

// The root's children only.
std::string read(std::u16string_view html) {
  // The picture is "#root" or "#root(...)", so five characters come off the front and then one
  // bracket at each end. A childless root leaves an empty string, which must skip substr, since
  // substr(1) on it throws.
  std::string s = shape(*parse(html));
  EXPECT_TRUE(s.starts_with("#root"));
  s.erase(0, 5);
  return s.empty() ? s : s.substr(1, s.size() - 2);
}

std::size_t depth(const Node& root) {
  std::size_t deepest = 0;
  std::vector<std::pair<const Node*, std::size_t>> stack{{&root, 0}};
  while (!stack.empty()) {
    // This has to be a copy: pop_back destroys the stack entry on the next line, and node and d
    // are still used after it.
    auto [node, d] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, d);
    // Text nodes count as a level like elements, so text directly under the root has depth 1.
    for (const auto& child : node->children) stack.emplace_back(child.get(), d + 1);
  }
  return deepest;
}

TEST(HtmlReader, ReadsTagSoupAsThePageMeantIt) {
  struct Case {
    std::u16string_view html;
    std::string tree;
  };
  // Adjacent quoted strings are separate text nodes. A stray end tag splits the text, so a</div>b
  // gives two nodes, while a comment does not, so a<!-- c -->b gives one.
  const Case cases[] = {
      {u"", ""},
      {u"a < b", "\"a < b\""},
      {u"a<", "\"a<\""},
      {u"a</ b", "\"a</ b\""},
      {u"a</", "\"a</\""},
      {u"x<=y", "\"x<=y\""},
      {u"<1 x>y", "1{x=}(\"y\")"},
      {u"<P Class=X>t</p>", "p{class=X}(\"t\")"},
      {u"<o:p>t</o:p>", "p(\"t\")"},
      {u"<p>a<div>b</div>", "p(\"a\")div(\"b\")"},
      {u"<p><span>a<div>b", "p(span(\"a\"div(\"b\")))"},
      {u"<ul><li>a<li>b</ul>", "ul(li(\"a\")li(\"b\"))"},
      {u"<li>a<ul><li>b</ul>", "li(\"a\"ul(li(\"b\")))"},
      {u"<li>a<span><li>b", "li(\"a\"span)li(\"b\")"},
      {u"a</div>b", "\"a\"\"b\""},
      {u"<b>a</i>b", "b(\"a\"\"b\")"},
      {u"<div><b>a</div>b", "div(b(\"a\"))\"b\""},
      {u"<script>if (a<b) x</script>tail", "\"tail\""},
      {u"a<script>x", "\"a\""},
      {u"<SCRIPT>x</Script >y<style/>p{}</STYLE>z", "\"y\"\"z\""},
      {u"<head><title>T</title></head>body", "\"body\""},
      {u"a<!-- c -->b", "\"ab\""},
      {u"a<!-- c", "\"a\""},
      {u"a<!--->b", "\"a\""},
      {u"<!DOCTYPE html><?xml version=\"1.0\"?>x", "\"x\""},
      {u"a<!x", "\"a\""},
      {u"<a href=\"?a=1&amp;b=2\">l</a>", "a{href=?a=1&b=2}(\"l\")"},
      {u"<input type=checkbox checked>Done", "input{checked=,type=checkbox}\"Done\""},
      {u"<div/>x", "div\"x\""},
      {u"<div / class=\"c\">x", "div{class=c}(\"x\")"},
      {u"<img src=\"i.png\" />x", "img{src=i.png}\"x\""},
      {u"<br/>x<p/>y", "br\"x\"p\"y\""},
      {u"<a href=1 href='2'>x", "a{href=2}(\"x\")"},
      {u"<a title='x>y' b=c/d>z", "a{b=c/d,title=x>y}(\"z\")"},
      {u"<a title=\"unterminated>z", "a{title=unterminated>z}"},
      {u"<a =v x>z", "a{x=}(\"z\")"},
      {u"<p>a</p x=\"<\">b", "p(\"a\")\"b\""},
      {u"<p", "p"},
      // A name emptied by its prefix makes no element; its text stays with the parent.
      {u"<b><x:>a</x:>b</b>", "b(\"a\"\"b\")"},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.html), c.tree) << wren::core::narrow(c.html);
}

TEST(HtmlReader, DecodesOnlyTheKnownReferences) {
  struct Case {
    std::u16string_view in;
    std::u16string_view out;
  };
  // A number that is no usable character, such as 0, -65 or 0x110000, vanishes. A reference with
  // no number, an unknown name or a wrong digit stays in the text as written, and so does one
  // without its semicolon.
  const Case cases[] = {
      {u"no refs", u"no refs"},
      {u"&amp;&LT;&Gt;&quot;&apos;", u"&<>\"'"},
      {u"a&nbsp;b", u"a\u00A0b"},
      {u"&hellip;&mdash;&ndash;&euro;&trade;&bull;&middot;",
       u"\u2026\u2014\u2013\u20AC\u2122\u2022\u00B7"},
      {u"&#x41;&#X41;&#65;", u"AAA"},
      {u"&#x1F600;", u"\U0001F600"},
      {u"&#0;&#x110000;x", u"x"},
      {u"&#-65;x", u"x"},
      {u"&#+65;&# 65;&#x0x41;", u"AAA"},
      {u"&#;&#x;&bogus;", u"&#;&#x;&bogus;"},
      {u"&#65a;&#x4G;", u"&#65a;&#x4G;"},
      {u"&#00000065;", u"A"},                // ";" 10 units after the "&"
      {u"&#000000065;", u"&#000000065;"},    // 11 units: not a reference
      {u"&amp &lt;", u"&amp <"},
      {u"&&amp;", u"&&"},
      {u"&", u"&"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_entities(c.in), c.out) << wren::core::narrow(c.in);
}

TEST(HtmlReader, CapsNestingWithoutLosingText) {
  std::u16string html;
  for (int i = 0; i < 100'000; ++i) html += u"<div>";
  html += u"deep";
  for (int i = 0; i < 100'000; ++i) html += u"</div>";
  html += u"after";
  auto root = parse(html);
  // The last div that opens sits at depth kMaxOpenElements, and its text and the unopened divs lie
  // one level below it.
  EXPECT_EQ(depth(*root), wren::core::html::kMaxOpenElements + 1);
  // The innermost open div holds the unopened ones and then the text.
  const Node* node = root.get();
  for (std::size_t i = 0; i < wren::core::html::kMaxOpenElements; ++i)
    node = node->children.front().get();
  // This must hold before back() is used. The count is one childless div for each start tag past
  // the bound, plus the text node.
  ASSERT_EQ(node->children.size(), 100'000 - wren::core::html::kMaxOpenElements + 1);
  EXPECT_EQ(node->children.back()->text, u"deep");
  EXPECT_EQ(root->children.back()->text, u"after");
}

TEST(HtmlReader, IgnoresFloodsOfStrayEndTags) {
  std::u16string html = u"<b>";
  for (int i = 0; i < 1000; ++i) html += u"<i>";
  for (int i = 0; i < 200'000; ++i) html += u"</u></s>";
  // The 400,000 end tags before this match no open element and must close nothing. The </b> then
  // closes the b with all the i elements still open in it, so y lands on the root.
  html += u"x</b>y";
  auto root = parse(html);
  EXPECT_EQ(depth(*root), wren::core::html::kMaxOpenElements + 1);
  EXPECT_EQ(root->children.back()->text, u"y");
}

TEST(HtmlReader, DestroysAnyDepthWithoutRecursion) {
  auto root = std::make_unique<Node>();
  Node* tip = root.get();
  for (int i = 0; i < 1'000'000; ++i) {
    auto child = std::make_unique<Node>();
    child->name.push_back(u'b');
    // The child is moved into its parent first, and tip then follows the pointer held there, so
    // the root owns the whole chain.
    tip = tip->children.emplace_back(std::move(child)).get();
  }
  root.reset();  // a recursive destructor would run out of stack here
  SUCCEED();
}

}  // namespace
