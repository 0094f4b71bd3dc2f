/*
 * Tests for turning HTML into Markdown, together with the list of images and the list of tables
 * that could not be written as they stood. Tables of small cases fix the exact output for blocks
 * and inline markup, and some results are parsed back with the dialect parser. LiteralInline is a
 * second, slow version of the inline rules; random fragments go through it and through the writer,
 * and the two must agree. The remaining tests use a fixture page and very large generated inputs
 * to check the limits on nesting, table cells and page size.
 */
#include "core/html/writer.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/dialect/parse.hpp"
#include "core/html/reader.hpp"
#include "foundation/text.hpp"

namespace {

using wren::core::html::Node;
using wren::core::html::to_markdown;

std::u16string md(std::u16string_view html) { return to_markdown(html).markdown; }

std::string u8(std::u16string_view s) { return wren::core::narrow(s); }

// Reads a file by a path relative to the working directory, so the tests must be run from the
// directory that holds fixtures. A missing file is reported here but does not stop the test, which
// goes on with an empty string.
std::u16string fixture(const char* name) {
  std::ifstream in(std::string("fixtures/") + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_TRUE(in.good()) << name;
  return wren::core::widen(s.str());
}

TEST(HtmlToMarkdown, WritesEachBlockKind) {
  struct Case {
    std::u16string_view html;
    std::u16string_view markdown;
  };
  // Several rules show only in combination. The start number of a list is ignored and nested lists
  // are flattened, yet the outer count goes on after them: 1. a, - b, - c, 2. d. A checkbox
  // replaces the bullet or number of its item. In pre, a run of blank lines shrinks to one and
  // spaces at line ends go, but indentation stays.
  const Case cases[] = {
      {u"", u""},
      {u"<p>a</p><p>b</p>", u"a\n\nb"},
      {u"<h2>Title</h2><p>x</p>", u"## Title\n\nx"},
      {u"<h1> a<br>b </h1><h3>  </h3>c", u"# a b\n\nc"},
      {u"<ul><li>a</li><li>b</li></ul>", u"- a\n- b"},
      {u"<ol><li>a<li>b</ol>", u"1. a\n2. b"},
      {u"<ol start=5><li>a<ul><li>b<li>c</ul><li>d</ol>", u"1. a\n- b\n- c\n2. d"},
      {u"<ul>text<li></li><li>x</li></ul>", u"- x"},
      {u"<li>lone</li>", u"- lone"},
      {u"<ul><li><input type=\"checkbox\" checked>Done</li></ul>", u"[x] Done"},
      {u"<ul><li><INPUT TYPE=CheckBox>Open</li></ul>", u"[ ] Open"},
      {u"<ol><li><span><input type=checkbox></span></li></ol>", u"[ ]"},
      {u"<blockquote><p>a</p><p>b</p></blockquote>", u"> a\n\n> b"},
      {u"<blockquote><blockquote>x</blockquote></blockquote>", u"> x"},
      {u"<blockquote>a<br><br>b</blockquote>", u"> a\n>\n> b"},
      {u"<table><tr><th>A</th><th>B</th></tr><tr><td>1</td><td>2</td></tr></table>",
       u"A | B\n --- | ---\n1 | 2"},
      {u"<table><thead><tr><td>A</td><td>B</thead><tbody><tr><td>a|b</td></tr></tbody></table>",
       u"A | B\n --- | ---\na\\|b | "},
      {u"<table><caption>c</caption><tr></tr></table>x", u"x"},
      {u"<tr><td>a</td><td>b</td></tr>", u"a b"},
      {u"<pre>  a\n    b\n\n</pre>", u"```\n  a\n    b\n```"},
      {u"<pre>\nx</pre>", u"```\n\nx\n```"},
      {u"<pre>a\n\n\nb  \n<b>c</b><br>d</pre>", u"```\na\n\nb\nc\nd\n```"},
      {u"a<hr>b", u"a\n\n---\n\nb"},
      {u"<div>a<div>b</div>c</div>", u"a\nb\nc"},
      {u"<p>a<br>b</p>", u"a\nb"},
  };
  for (const Case& c : cases) EXPECT_EQ(md(c.html), c.markdown) << u8(c.html);
}

// Whatever the shape of an HTML table of two or more columns, what is written reads back as one
// table block with its cells: two columns, empty cells at either end, a short row, a link.
TEST(HtmlToMarkdown, ATableReadsBackAsATable) {
  struct Case {
    std::u16string_view html;
    std::vector<std::u16string> header;
    std::vector<std::vector<std::u16string>> rows;
  };
  // In the last case the a cell covers column 0 of three rows, so b and c start in column 1 and
  // column 0 reads back empty. The colspan " 2px" counts as 2, while colspan=0 and rowspan=x count
  // as 1. The row with b2 is one cell short and is padded at its end.
  const Case cases[] = {
      {u"<table><tr><th>A</th><th>B</th></tr><tr><td>1</td><td>2</td></tr></table>",
       {u"A", u"B"},
       {{u"1", u"2"}}},
      {u"<table><tr><td>A</td><td></td></tr><tr><td></td><td>2</td></tr><tr><td>3</td></tr>"
       u"</table>",
       {u"A", u""},
       {{u"", u"2"}, {u"3", u""}}},
      {u"<table><tr><td>P</td><td>Q</td><td>R</td></tr>"
       u"<tr><td><a href=\"https://example.org/mars\">Mars</a></td><td>x</td><td></td></tr>"
       u"</table>",
       {u"P", u"Q", u"R"},
       {{u"Mars", u"x", u""}}},
      // Spanned cells take their columns and rows; spans read as browsers read them.
      {u"<table><tr><th>A</th><th colspan=\"2\">BC</th></tr>"
       u"<tr><td rowspan=\"3\">a</td><td colspan=\" 2px\">bc</td></tr>"
       u"<tr><td colspan=0>b</td><td>c</td></tr><tr><td rowspan=x>b2</td></tr></table>",
       {u"A", u"BC", u""},
       {{u"a", u"bc", u""}, {u"", u"b", u"c"}, {u"", u"b2", u""}}},
  };
  for (const Case& c : cases) {
    const std::u16string markdown = to_markdown(c.html).markdown;
    const auto blocks = wren::core::dialect::parse(markdown);
    // The kind, header and rows of blocks[0] are read below, so a wrong count must end the test
    // here.
    ASSERT_EQ(blocks.size(), 1u) << u8(markdown);
    ASSERT_EQ(blocks[0].kind, wren::core::dialect::BlockKind::table) << u8(markdown);
    std::vector<std::u16string> header;
    // The text of a parsed cell is free of markup, which is why the linked cell compares equal to
    // plain Mars.
    for (const auto& cell : blocks[0].header_cells()) header.push_back(cell.content.text);
    EXPECT_EQ(header, c.header) << u8(markdown);
    std::vector<std::vector<std::u16string>> rows;
    for (const auto& row : blocks[0].rows()) {
      auto& out = rows.emplace_back();
      for (const auto& cell : row) out.push_back(cell.content.text);
    }
    EXPECT_EQ(rows, c.rows) << u8(markdown);
  }
}

TEST(HtmlToMarkdown, WritesInlineMarkupAgainstTheText) {
  struct Case {
    std::u16string_view html;
    std::u16string_view markdown;
  };
  // Spaces at the edge of marked text move outside the markers, and a blank element gets no
  // markers at all. No-break spaces are neither folded nor turned into plain ones. A link whose
  // text is blank shows its href instead, and a javascript: href leaves just the text, whatever
  // its case and even behind an encoded tab.
  const Case cases[] = {
      {u"a<b> x </b>b", u"a **x** b"},
      {u"a<b> </b>b", u"a b"},
      {u"<i>i</i><em>e</em><cite>c</cite><var>v</var>", u"*i**e**c**v*"},
      {u"<s>s</s><del>d</del><u>u</u><ins>n</ins>", u"~~s~~~~d~~<u>u</u><u>n</u>"},
      {u"<b><i> x</i> </b>", u"***x***"},
      {u"<code> a  <b>b</b>\nc </code>!", u"`a b c` !"},
      {u"a \t\r  b\u00A0\u00A0c", u"a b\u00A0\u00A0c"},
      {u"<span>a\n</span> <span> b</span>", u"a b"},
      {u"x<div> a </div>y", u"x\na\ny"},
      {u"<a href=\"JavaScript:alert(1)\">t</a>", u"t"},
      {u"<a href=\"&#9;javascript:alert(1)\"> t </a>", u"t"},
      {u"<a href=\"a b\">x</a>", u"[x](a%20b)"},
      {u"<a href=\"h\"> <b> </b> </a>", u"[h](h)"},
      {u"<a>plain</a>", u"plain"},
      {u"go <a href=\"h\"> <i>there</i> </a> now", u"go [*there*](h) now"},
      {u"<input type=checkbox>x", u"x"},
      {u"<td>a</td><th>b</th>c", u"a b c"},
  };
  for (const Case& c : cases) EXPECT_EQ(md(c.html), c.markdown) << u8(c.html);
}

TEST(HtmlToMarkdown, ReplacesImagesWithNumberedPlaceholders) {
  // Five img elements go in and two images come out: one without a src, one with an empty src and
  // one inside pre are left out and use up no number. The second image listed is therefore number
  // 1.
  auto result = to_markdown(
      u"<p><img src=\"a.png\" alt=\"A\"><img alt=\"none\"><img src=\"\"></p>"
      u"<pre><img src=\"skip.png\">code</pre><p><a href=\"l\"><img src=\"b&amp;c.png\"></a></p>");
  EXPECT_EQ(result.markdown,
            u"\uE0000\uE001\n\n```\ncode\n```\n\n[\uE0001\uE001](l)");
  ASSERT_EQ(result.images.size(), 2u);
  EXPECT_EQ(result.images[0].src, u"a.png");
  EXPECT_EQ(result.images[0].alt, u"A");
  EXPECT_EQ(result.images[0].placeholder, u"\uE0000\uE001");
  EXPECT_EQ(result.images[1].src, u"b&c.png");
  EXPECT_EQ(result.images[1].alt, u"");
  EXPECT_EQ(result.images[1].placeholder, u"\uE0001\uE001");
}

// The expected Markdown for article_body.html, shared by the test of the bare fragment and the
// test of a whole page around it. A change to the fixture has to be matched here. The table row
// "Fold \\| rest | " holds an escaped pipe inside its first cell and an empty second cell.
constexpr std::u16string_view kArticleFragment =
    u"- [Home](/)\n"
    u"- [Recipes](/recipes/)\n"
    u"- [About](/about%20us/)\n"
    u"\n"
    u"# Sourdough for Beginners\n"
    u"\n"
    u"By [Ana Ruiz](/people/ana) \u00B7 12\u00A0min read\n"
    u"\n"
    u"\uE0000\uE001\n"
    u"Our *everyday* loaf.\n"
    u"Good bread needs **time**, not effort. Keep the starter at `24&deg;C` and feed it "
    u"*twice* a day.\n"
    u"\n"
    u"## What you need\n"
    u"\n"
    u"[x] Flour\n"
    u"[ ] Water\n"
    u"- Salt, ~~sugar~~\n"
    u"- fine sea salt\n"
    u"\n"
    u"## Schedule\n"
    u"\n"
    u"Step | Time\n"
    u" --- | ---\n"
    u"Mix | 9:00\n"
    u"Fold \\| rest | \n"
    u"\n"
    u"1. Mix flour and water.\n"
    u"2. Add the starter.\n"
    u"\n"
    u"```\n"
    u"levain = 100g\n"
    u"  water = 350g\n"
    u"```\n"
    u"\n"
    u"> Patience is an ingredient.\n"
    u"\n"
    u"> \u2014 every baker\n"
    u"\n"
    u"\u00A9 2026 The Bread Notes\n"
    u"\n"
    u"---";

TEST(HtmlToMarkdown, KeepsTheStructureOfAClipboardFragment) {
  auto result = to_markdown(fixture("article_body.html"));
  EXPECT_EQ(result.markdown, kArticleFragment) << u8(result.markdown);
  ASSERT_EQ(result.images.size(), 1u);
  EXPECT_EQ(result.images[0].src, u"https://img.example.org/loaf.jpg?w=800&q=80");
  EXPECT_EQ(result.images[0].alt, u"A loaf on a board");
}

// A whole page keeps the structure of its body: its head is not text, and the html and body
// elements hold blocks as any container does.
TEST(HtmlToMarkdown, AWholeDocumentKeepsTheStructureOfItsBody) {
  std::u16string page =
      u"<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      u"<title>Sourdough</title><style>body { margin: 0 }</style>"
      u"<script src=\"/app.js\"></script></head>\n<body class=\"post\">" +
      fixture("article_body.html") + u"</body></html>\n";
  auto result = to_markdown(page);
  EXPECT_EQ(result.markdown, kArticleFragment) << u8(result.markdown);
  EXPECT_EQ(result.images.size(), 1u);
}

// The inline rules read literally, one string per level, each folded on its own: the
// reference that the one-pass writer must match on any nesting.
class LiteralInline {
 public:
  // Folds the joined text of one level. Because children() comes back through here, text nested
  // three deep is folded three times. Use a new object for each tree, since image numbers run on
  // between calls.
  std::u16string render(const std::vector<const Node*>& nodes) {
    std::u16string s;
    for (const Node* n : nodes) s += write(*n);
    return fold(s);
  }

 private:
  // Line feed (10) is left out on purpose of the rule: by this stage it stands for a real line
  // break. The no-break space is left out too, so it survives folding.
  static bool folds(char16_t u) { return u == 9 || u == 11 || u == 12 || u == 13 || u == 32; }

  // Works in two passes. The first turns each run of folding characters into one space, and the
  // second drops a space that touches a line feed. For "a \t\n b" the passes give "a \n b" and
  // then "a\nb". The second pass can look at direct neighbours alone because the first leaves no
  // two spaces together.
  static std::u16string fold(const std::u16string& s) {
    std::u16string a;
    bool in_run = false;
    for (char16_t u : s) {
      if (folds(u) && !in_run) a += u' ';
      if (!folds(u)) a += u;
      in_run = folds(u);
    }
    std::u16string b;
    for (std::size_t i = 0; i < a.size(); ++i) {
      bool by_lf = (i > 0 && a[i - 1] == u'\n') || (i + 1 < a.size() && a[i + 1] == u'\n');
      if (!(a[i] == u' ' && by_lf)) b += a[i];
    }
    return b;
  }

  static std::u16string wrap(const std::u16string& inner, std::u16string_view open,
                             std::u16string_view close) {
    // Blank text is returned without markers. This test must come before the two loops below,
    // which need some non-space character to stop at.
    if (wren::core::is_blank(inner)) return inner;
    std::size_t a = 0, b = inner.size();
    while (wren::core::is_space(inner[a])) ++a;
    while (wren::core::is_space(inner[b - 1])) --b;
    // For " x " with "**", a is 1 and b is 2, which gives " **x** ": the outer spaces stay, but
    // outside the markers.
    return inner.substr(0, a) + std::u16string(open) + inner.substr(a, b - a) +
           std::u16string(close) + inner.substr(b);
  }

  // Collects the bare text for a code element, dropping the markup inside it. An image in there
  // adds no text, and since write() is not called for it, it takes no number either.
  static std::u16string text_of(const Node& n) {
    if (!n.is_element()) return n.text;
    if (n.name == u"br") return u"\n";
    std::u16string s;
    for (const auto& c : n.children) s += text_of(*c);
    return s;
  }

  std::u16string children(const Node& n) {
    std::vector<const Node*> nodes;
    for (const auto& c : n.children) nodes.push_back(c.get());
    return render(nodes);
  }

  std::u16string write(const Node& n) {
    // A line feed in the HTML source is ordinary white space and becomes a space before folding.
    // The line feeds that remain in rendered text come from br, div and p.
    auto lf_to_space = [](std::u16string s) {
      for (char16_t& u : s)
        if (u == u'\n') u = u' ';
      return s;
    };
    const std::u16string& e = n.name;
    if (!n.is_element()) return lf_to_space(n.text);
    if (e == u"br") return u"\n";
    if (e == u"b") return wrap(children(n), u"**", u"**");
    if (e == u"i") return wrap(children(n), u"*", u"*");
    if (e == u"s") return wrap(children(n), u"~~", u"~~");
    if (e == u"u") return wrap(children(n), u"<u>", u"</u>");
    if (e == u"code") return wrap(lf_to_space(text_of(n)), u"`", u"`");
    if (e == u"a") {
      const std::u16string* href = n.attribute(u"href");
      // The children are rendered before the href is looked at, so images inside a link are
      // numbered whether or not the link itself is written.
      std::u16string t = wren::core::trim(children(n));
      if (!href || href->empty() || href->starts_with(u"javascript:")) return t;
      std::u16string enc;
      // Spaces are the one thing encoded, so href "h x" becomes h%20x. An empty link then reads
      // [h%20x](h%20x).
      for (char16_t u : *href) enc += u == u' ' ? std::u16string(u"%20") : std::u16string(1, u);
      return u"[" + (t.empty() ? enc : t) + u"](" + enc + u")";
    }
    if (e == u"img") {
      return u"\uE000" + wren::core::widen(std::to_string(images_++)) + u"\uE001";
    }
    if (e == u"input") return u"";
    // The space after a cell keeps neighbouring cells apart: two cells a and b read "a b" once the
    // end is trimmed.
    if (e == u"td") return children(n) + u" ";
    // Nested or neighbouring blocks pile up line feeds here. literal_lines later reduces the blank
    // lines they make to one at most.
    if (e == u"div" || e == u"p") return u"\n" + children(n) + u"\n";
    return children(n);
  }

  // The number for the next image, counted from 0. Nodes must be written in document order, and
  // once each, for the numbers to match those of the writer.
  std::size_t images_ = 0;
};

// The pointers are borrowed from the tree, which has to outlive their use.
std::vector<const Node*> children_of(const Node& n) {
  std::vector<const Node*> nodes;
  for (const auto& c : n.children) nodes.push_back(c.get());
  return nodes;
}

// What the writer makes of inline nodes as lines of a paragraph.
std::u16string literal_lines(const Node& root) {
  std::u16string s = wren::core::trim(LiteralInline().render(children_of(root)));
  std::vector<std::u16string> taken;
  if (!s.empty()) {
    for (const std::u16string& line : wren::core::split_lines_crlf(s)) {
      std::u16string t = wren::core::trim(line);
      // Skips a blank line at the start or after another blank one, so "a\n\n\nb" keeps the lines
      // a, blank and b.
      if (t.empty() && (taken.empty() || taken.back().empty())) continue;
      taken.push_back(t);
    }
  }
  while (!taken.empty() && taken.back().empty()) taken.pop_back();
  std::u16string out;
  for (std::size_t i = 0; i < taken.size(); ++i) out += (i == 0 ? u"" : u"\n") + taken[i];
  return out;
}

// What the writer makes of the same nodes as one list item (unchecked boxes only).
std::u16string literal_item(const Node& item, bool has_checkbox) {
  std::u16string t = LiteralInline().render(children_of(item));
  // The line feeds become spaces after folding and are not folded again, so a<br><br>b keeps two
  // spaces between a and b.
  for (char16_t& u : t)
    if (u == u'\n') u = u' ';
  t = wren::core::trim(t);
  // An item without text is dropped unless it has a checkbox. With one, the line is "[ ] " and the
  // loop below trims it to "[ ]".
  if (t.empty() && !has_checkbox) return u"";
  std::u16string line = (has_checkbox ? u"[ ] " : u"- ") + t;
  while (wren::core::is_space(line.back())) line.pop_back();
  return line;
}

TEST(HtmlToMarkdown, FoldsNestedInlineTextLikeEachLevelOnItsOwn) {
  const std::u16string_view texts[] = {u"x",  u"yz", u" ",      u"  ",     u"\t",  u"\n",
                                       u"\r\n", u"\u00A0", u"&nbsp;", u" w ", u"|"};
  // No list or whole table is among the tags, because LiteralInline has no rules for them. Every
  // href here is one that its simple prefix test and space encoding can handle.
  const std::pair<std::u16string_view, std::u16string_view> tags[] = {
      {u"<b>", u"</b>"},           {u"<i>", u"</i>"},
      {u"<s>", u"</s>"},           {u"<u>", u"</u>"},
      {u"<code>", u"</code>"},     {u"<a href=\"h x\">", u"</a>"},
      {u"<a href=\"\">", u"</a>"}, {u"<a href=\"javascript:v\">", u"</a>"},
      {u"<a>", u"</a>"},           {u"<span>", u"</span>"},
      {u"<td>", u"</td>"},         {u"<div>", u"</div>"},
      {u"<p>", u"</p>"}};
  const std::u16string_view leaves[] = {u"<br>", u"<img src=p>", u"<input type=checkbox>"};
  // The fixed seed makes a failure repeatable: the standard defines the sequence mt19937 yields,
  // so each run builds the same fragments.
  std::mt19937 rng(2026);
  // The lambda receives itself as self because it cannot name itself in its own body. It joins
  // zero to three pieces. At depth 0 every piece is text, which ends the recursion.
  auto gen = [&](auto& self, int depth) -> std::u16string {
    std::u16string s;
    for (unsigned n = rng() % 4; n > 0; --n) {
      unsigned r = rng() % 10;
      // Of ten draws, four give text, one gives a leaf and five give an element with generated
      // content.
      if (r < 4 || depth == 0) {
        s += texts[rng() % std::size(texts)];
      } else if (r < 5) {
        s += leaves[rng() % std::size(leaves)];
      } else {
        const auto& [open, close] = tags[rng() % std::size(tags)];
        s += open;
        s += self(self, depth - 1);
        s += close;
      }
    }
    return s;
  };
  for (int i = 0; i < 4000; ++i) {
    const std::u16string inner = gen(gen, 5);
    const std::u16string html = u"<span>" + inner + u"</span>";
    // The span holds the fragment as one inline node under the root. Both sides read the HTML with
    // the same parser, so tags that close one another, such as a p inside a p, do not make them
    // differ.
    ASSERT_EQ(md(html), literal_lines(*wren::core::html::parse(html))) << u8(html);
    const std::u16string item = u"<ul><li>" + inner + u"</li></ul>";
    const auto tree = wren::core::html::parse(item);
    const bool checkbox = inner.find(u"<input") != std::u16string::npos;
    // The first index picks the ul and the second its li. No generated tag is an li, so the whole
    // fragment stays in that one item.
    ASSERT_EQ(md(item), literal_item(*tree->children[0]->children[0], checkbox)) << u8(item);
  }
}

std::u16string repeat(std::u16string_view s, std::size_t n) {
  std::u16string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Deep nesting stays within the reader's bound, so block and list recursion is bounded and
// inline runs cost what each level adds.
TEST(HtmlToMarkdown, ConvertsHundredThousandNestedElements) {
  std::u16string text;
  while (text.size() < 1'000'000) text += u"lorem  ipsum\n";
  // The expected text comes from the writer itself with a single span around it, so the cases
  // below test what nesting adds and not the folding.
  const std::u16string folded = wren::core::trim(md(u"<span>" + text + u"</span>"));
  const std::size_t cap = wren::core::html::kMaxOpenElements;
  struct Case {
    std::u16string_view open, close;
    std::u16string prefix, suffix;
  };
  // Markers show for the elements that really open: b gives two stars on each side for each of cap
  // levels. Nested quotes and lists are flattened, so one "> " or "- " is left, and a table of a
  // single cell is written as its bare text.
  const Case cases[] = {
      {u"<b>", u"</b>", std::u16string(2 * cap, u'*'), std::u16string(2 * cap, u'*')},
      {u"<div>", u"</div>", u"", u""},
      {u"<blockquote>", u"</blockquote>", u"> ", u""},
      {u"<ul><li>", u"</li></ul>", u"- ", u""},
      {u"<table><tr><td>", u"</td></tr></table>", u"", u""},
      // The links opened past the bound are empty: each shows its href.
      {u"<a href=h>", u"</a>", std::u16string(cap, u'[') + repeat(u"[h](h)", 100'000 - cap),
       repeat(u"](h)", cap)},
      {u"<span>", u"</span>", u"", u""},
  };
  for (const Case& c : cases) {
    std::u16string html;
    for (int i = 0; i < 100'000; ++i) html += c.open;
    html += text;
    for (int i = 0; i < 100'000; ++i) html += c.close;
    std::u16string out = md(html);
    EXPECT_TRUE(out.starts_with(c.prefix + folded)) << u8(c.open);
    EXPECT_TRUE(out.ends_with(c.suffix)) << u8(c.open);
  }
}

// A paste that spans the world: spans that would spread a table past what a note holds are
// not spread (each cell's text comes once), a table too big even so comes as lines of its
// text, and either way the result says which table, why and how big. Each table may hold the
// cap's cells; only the empty cells spans and short rows add count over the whole paste.
TEST(HtmlToMarkdown, TablesAreCappedOneByOneAndTheirEmptyCellsInTotal) {
  using Why = wren::core::html::ReshapedTable::Why;
  // Counts matches that do not overlap. The searched text must not be empty, or the position would
  // stop advancing and the loop would not end.
  const auto count = [](const std::u16string& text, std::u16string_view what) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find(what, at)) != std::u16string::npos; at += what.size()) ++n;
    return n;
  };
  const auto grid = [](int rows, int columns) {
    std::u16string html = u"<table>";
    for (int r = 0; r < rows; ++r) {
      html += u"<tr>";
      for (int c = 0; c < columns; ++c) html += u"<td>c</td>";
      html += u"</tr>";
    }
    return html + u"</table>";
  };
  // Spread out, this would be 4000 rows of 1000 columns, or 4,000,000 cells. The "!" closes each
  // row's label, so that r399! and r3999! can be told apart.
  std::u16string wide = u"<table>";
  for (int r = 0; r < 4000; ++r)
    wide += u"<tr><td colspan=\"1000\"><img src=\"p\">r" + wren::core::widen(std::to_string(r)) +
            u"!</td></tr>";
  wide += u"</table>";
  const auto capped = to_markdown(wide);
  ASSERT_EQ(capped.reshaped.size(), 1u);
  EXPECT_EQ(capped.reshaped[0].why, Why::merged_cells);
  EXPECT_LT(capped.markdown.size(), 100'000u);
  EXPECT_EQ(count(capped.markdown, u"!"), 4000u);
  EXPECT_EQ(count(capped.markdown, u"r3999!"), 1u);
  ASSERT_EQ(capped.images.size(), 4000u);  // each image once, read again or not
  EXPECT_EQ(count(capped.markdown, capped.images.back().placeholder), 1u);

  // A plain table one row past the cap: rows of text, and its own size named, not spans.
  const auto lines = to_markdown(grid(501, 100));
  ASSERT_EQ(lines.reshaped.size(), 1u);
  EXPECT_EQ(lines.reshaped[0].why, Why::too_many_cells);
  EXPECT_EQ(lines.reshaped[0].cells, 50'100u);
  EXPECT_EQ(count(lines.markdown, u"c"), 50'100u);
  EXPECT_EQ(count(lines.markdown, u"|"), 0u);
  // At the cap it is a table; so is each of two tables that come to more than it together.
  EXPECT_TRUE(to_markdown(grid(500, 100)).reshaped.empty());
  // Each table has 30,000 cells and the two have 60,000 together, more than the 50,000 that one
  // table may hold.
  const auto pair = to_markdown(grid(300, 100) + u"<p>and</p>" + grid(300, 100));
  EXPECT_TRUE(pair.reshaped.empty());
  // Each table writes 300 rows and one separator line, and 100 columns need 99 pipes on a line.
  EXPECT_EQ(count(pair.markdown, u"|"), 2u * 301u * 99u);

  // Spans that fit are spread; a second table's spans no longer fit beside the first's.
  const std::u16string half = u"<table><tr><td colspan=\"1000\">a</td></tr>" +
                              repeat(u"<tr><td rowspan=\"1\">b</td></tr>", 29) + u"</table>";
  // The wide first row makes 30 rows of 1000 columns, or 30,000 cells, of which 29,970 are empty.
  // That fits once, but the 59,940 of two such tables do not.
  const auto one = to_markdown(half);
  EXPECT_TRUE(one.reshaped.empty());
  EXPECT_EQ(count(one.markdown, u"|"), 31u * 999u);
  const auto two = to_markdown(half + half);
  ASSERT_EQ(two.reshaped.size(), 1u);
  EXPECT_EQ(two.reshaped[0].why, Why::merged_cells);
  // The pipes all come from the first table. Without its spans the second has a single column, so
  // it adds text but no pipe.
  EXPECT_EQ(count(two.markdown, u"|"), 31u * 999u);
  EXPECT_EQ(count(two.markdown, u"b"), 58u);
  EXPECT_TRUE(to_markdown(u"<table><tr><td colspan=2>a</td></tr><tr><td>b</td><td>c</td></tr></table>")
                  .reshaped.empty());

  // Rows a long row leaves short are padded, and that padding counts with the spans': a paste
  // of many such tables cannot grow past the cap in empty cells.
  std::u16string ragged = u"<table><tr>" + repeat(u"<td>w</td>", 200) + u"</tr>" +
                          repeat(u"<tr><td>n</td></tr>", 199) + u"</table>";
  // A ragged table is 200 by 200 with 199 rows that are each 199 cells short, which makes 199 x
  // 199 = 39,601 empty cells. The first table uses up most of the allowance, so the second and
  // third are reshaped, yet no text is lost.
  std::u16string many;
  for (int i = 0; i < 3; ++i) many += ragged;
  const auto uneven = to_markdown(many);
  ASSERT_EQ(uneven.reshaped.size(), 2u);  // 39,601 empty cells fit once, not twice
  EXPECT_EQ(uneven.reshaped[0].why, Why::uneven_rows);
  EXPECT_EQ(count(uneven.markdown, u"w"), 600u);
  EXPECT_EQ(count(uneven.markdown, u"n"), 3u * 199u);
}

TEST(HtmlToMarkdown, ConvertsATenMegabytePage) {
  const std::u16string body = fixture("article_body.html");
  std::u16string page = u"<!DOCTYPE html><html><body>";
  std::size_t copies = 0;
  // The size counts UTF-16 units, not bytes. The body and html elements are left open at the end
  // of the page.
  while (page.size() < 10'000'000) {
    page += u"<div class=\"post\">" + body + u"</div>";
    ++copies;
  }
  auto result = to_markdown(page);
  // The fixture holds one image and one title, so both totals must equal the number of copies, and
  // the last image has number copies - 1.
  EXPECT_EQ(result.images.size(), copies);
  EXPECT_EQ(result.images.back().placeholder,
            u"\uE000" + wren::core::widen(std::to_string(copies - 1)) + u"\uE001");
  std::size_t titles = 0;
  for (std::size_t at = 0; (at = result.markdown.find(u"Sourdough for Beginners", at)) !=
                           std::u16string::npos;
       ++at)
    ++titles;
  EXPECT_EQ(titles, copies);
}

}  // namespace
