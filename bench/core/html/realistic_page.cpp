/*
 * Builds a synthetic HTML page as one UTF-8 string, appended piece by piece from fixed literals
 * and pseudo-random picks. Page holds the output, the target size and one Dice, and build() writes
 * the head, the navigation, articles until the target is reached, then the footer. Articles are
 * made of blocks, and most text in them comes down to words() and link(). Every random choice goes
 * through that one Dice, so the order of draws is part of the result: adding, dropping or moving a
 * draw shifts the content after it.
 */
#include "realistic_page.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace wren::bench {

namespace {

// A small linear congruential generator: its sequence is fixed by the seed on every platform.
class Dice {
 public:
  // The product wraps in 32 bits before it is widened, which spreads small seeds apart: seed 1
  // starts the state at 2654435762, seed 0 at 1.
  explicit Dice(std::uint32_t seed) : state_(seed * 2654435761u + 1) {}
  std::uint32_t next() {
    // Unsigned 64-bit overflow is the modulus here. The low bits of such a generator repeat
    // quickly (the lowest just alternates), so only the top 31 bits are returned, giving values
    // from 0 to 2147483647.
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(state_ >> 33);
  }
  // Gives 0 to n - 1; n must not be 0, since it is the divisor.
  std::size_t below(std::size_t n) { return next() % n; }
  template <class T, std::size_t N>
  const T& pick(const std::array<T, N>& items) {
    return items[below(N)];
  }

 private:
  std::uint64_t state_;
};

// The array size has to match the list: with fewer initializers the rest would be empty words that
// pick() could still return. The split literal before "e" is needed because a hex escape takes in
// every hex digit that follows it, and e is one.
constexpr std::array<std::string_view, 40> kWords = {
    "the",     "notes",   "garden",  "recipe",   "travel",   "weather", "market",   "river",
    "coffee",  "morning", "project", "library",  "window",   "season",  "journey",  "mountain",
    "bread",   "letter",  "evening", "history",  "village",  "music",   "harbour",  "light",
    "caf\xC3\xA9", "na\xC3\xAFve", "stra\xC3\x9F" "e", "\xC3\xA9t\xC3\xA9",
    "\xD0\xBC\xD0\xB8\xD1\x80", "\xD0\xB4\xD0\xBE\xD0\xBC",
    "\xE6\x97\xA5\xE6\x9C\xAC", "\xE4\xB8\xAD\xE6\x96\x87",
    "\xED\x95\x9C\xEA\xB5\xAD", "\xF0\x9F\x98\x80", "and", "with", "for", "from", "into", "over"};

constexpr std::array<std::string_view, 8> kEntities = {
    "&amp;", "&nbsp;", "&mdash;", "&rsquo;", "&hellip;", "&#8217;", "&#x2014;", "&copy;"};

constexpr std::array<std::string_view, 6> kClasses = {
    "text-body", "post__content js-track", "btn btn-primary", "col-md-8 col-sm-12",
    "card card--featured", "u-hidden-mobile"};

constexpr std::string_view kStyle =
    ".site-header{position:sticky;top:0;z-index:10;background:#fff}"
    ".nav a:hover,.nav a:focus{text-decoration:underline}"
    "@media (max-width:600px){.col-md-8{width:100%}.u-hidden-mobile{display:none}}"
    ".post__content p>code{font-family:ui-monospace,monospace;background:#f4f4f4}\n";

// Raw < characters such as the one in i<q.length look like tags to a reader that does not treat
// script content as raw text. The text must never contain a closing script tag, which would end
// the element early.
constexpr std::string_view kScript =
    "(function(w,d){var q=w.queue=w.queue||[];function t(e){if(e&&e.target&&"
    "e.target.tagName<'Z'){q.push({t:Date.now(),n:e.target.nodeName})}}"
    "d.addEventListener('click',t,true);for(var i=0;i<q.length;i++){if(q[i].t>0&&i<10)"
    "console.log('<'+q[i].n+'>')}})(window,document);\n";

class Page {
 public:
  Page(std::size_t bytes, std::uint32_t seed) : target_(bytes), dice_(seed) {}

  // Call once per Page, because the buffer is moved out at the end; out_ is a member, so a plain
  // return would copy it. The size is checked only before each article, so the page overshoots by
  // the rest of the last article and the footer, and a target already met by the head and
  // navigation gives no articles.
  std::string build() {
    head();
    out_ += "<body class=\"home page-template\">\n";
    navigation();
    while (out_.size() < target_) article();
    footer();
    out_ += "</body>\n</html>\n";
    return std::move(out_);
  }

 private:
  // Puts separators between words only, so n = 0 writes nothing. About one separator in nine is a
  // line break with indentation, which a reader must collapse to a space, and about one word in
  // forty has a character reference attached directly before it.
  void words(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      if (i != 0) out_ += dice_.below(9) == 0 ? "\n    " : " ";
      if (dice_.below(40) == 0) out_ += dice_.pick(kEntities);
      out_ += dice_.pick(kWords);
    }
  }

  void link() {
    out_ += "<a href=\"https://www.example.org/2026/05/";
    out_ += std::to_string(dice_.below(100000));
    out_ += "/?utm_source=feed&amp;utm_medium=rss\" class=\"";
    out_ += dice_.pick(kClasses);
    out_ += "\" data-track-id=\"";
    out_ += std::to_string(dice_.next());
    out_ += "\">";
    words(1 + dice_.below(4));
    out_ += "</a>";
  }

  // A paragraph's worth of text with inline markup sprinkled in.
  void inline_run(std::size_t pieces) {
    for (std::size_t i = 0; i < pieces; ++i) {
      // Values 0 to 5 pick markup and 6 to 11 fall to the default, so about half of the pieces are
      // plain text of 4 to 11 words.
      switch (dice_.below(12)) {
        case 0: link(); break;
        case 1: out_ += "<strong>"; words(2); out_ += "</strong>"; break;
        case 2: out_ += "<em>"; words(2); out_ += "</em>"; break;
        case 3: out_ += "<code>"; words(1); out_ += "()</code>"; break;
        case 4: out_ += "<span class=\""; out_ += dice_.pick(kClasses); out_ += "\">";
                words(3); out_ += "</span>"; break;
        case 5: out_ += "<br>"; break;
        default: words(4 + dice_.below(8)); break;
      }
      out_ += ' ';
    }
  }

  void head() {
    out_ += "<!DOCTYPE html>\n<html lang=\"en\" class=\"no-js\">\n<head>\n"
            "<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            "<title>Field notes &amp; recipes</title>\n"
            "<link rel=\"stylesheet\" href=\"/assets/site.css?v=42\">\n<style>\n";
    for (int i = 0; i < 40; ++i) out_ += kStyle;
    out_ += "</style>\n<script>\n";
    for (int i = 0; i < 60; ++i) out_ += kScript;
    out_ += "</script>\n</head>\n";
  }

  void navigation() {
    out_ += "<header class=\"site-header\"><nav class=\"nav\" aria-label=\"Main\"><ul>\n";
    for (int i = 0; i < 12; ++i) {
      out_ += "  <li class=\"nav__item\">";
      link();
      // True for i = 0, 4 and 8, so three of the twelve items carry a nested list of four links,
      // 24 links in all.
      if (i % 4 == 0) {
        out_ += "<ul class=\"sub\">";
        for (int k = 0; k < 4; ++k) {
          out_ += "<li>";
          link();
          out_ += "</li>";
        }
        out_ += "</ul>";
      }
      out_ += "</li>\n";
    }
    out_ += "</ul></nav></header>\n";
  }

  void article() {
    out_ += "<!-- post -->\n<article class=\"post\" id=\"post-";
    out_ += std::to_string(dice_.below(1000000));
    out_ += "\">\n<h2 class=\"post__title\">";
    words(4 + dice_.below(5));
    out_ += "</h2>\n<div class=\"post__meta\">By ";
    link();
    out_ += " &middot; <time datetime=\"2026-05-12T08:00:00Z\">May 12</time></div>\n";
    out_ += "<div class=\"post__content\">\n";
    // The count, 4 to 11 blocks, is drawn once in the initializer; counting down avoids a fresh
    // draw at each test.
    for (std::size_t blocks = 4 + dice_.below(8); blocks > 0; --blocks) block();
    out_ += "</div>\n</article>\n";
  }

  void block() {
    // Cases 0 to 6 each have one chance in fourteen, and 7 to 13 share the default, so about half
    // of the blocks are ordinary paragraphs.
    switch (dice_.below(14)) {
      case 0:
        out_ += "<figure><img src=\"https://cdn.example.org/img/";
        out_ += std::to_string(dice_.next());
        out_ += ".jpg\" srcset=\"a.jpg 1x, b.jpg 2x\" alt=\"";
        // This text lands inside a quoted attribute, line breaks and character references
        // included. No entry of kWords or kEntities may contain a double quote, or it would end
        // the attribute early.
        words(3);
        out_ += "\" loading=\"lazy\" width=\"800\" height=\"600\"><figcaption>";
        words(5);
        out_ += "</figcaption></figure>\n";
        break;
      case 1: {
        bool ordered = dice_.below(2) == 0;
        out_ += ordered ? "<ol>\n" : "<ul>\n";
        for (std::size_t n = 2 + dice_.below(5); n > 0; --n) {
          out_ += "  <li>";
          if (dice_.below(5) == 0) out_ += "<input type=\"checkbox\" checked disabled> ";
          inline_run(1 + dice_.below(3));
          out_ += "</li>\n";
        }
        out_ += ordered ? "</ol>\n" : "</ul>\n";
        break;
      }
      case 2:
        out_ += "<table class=\"data\">\n<thead><tr><th>Item</th><th>Amount</th><th>Note</th>"
                "</tr></thead>\n<tbody>\n";
        for (std::size_t n = 3 + dice_.below(6); n > 0; --n) {
          out_ += "<tr><td>";
          words(2);
          out_ += "</td><td>" + std::to_string(dice_.below(1000)) + "</td><td>";
          words(3);
          out_ += "</td></tr>\n";
        }
        out_ += "</tbody>\n</table>\n";
        break;
      case 3:
        out_ += "<pre><code class=\"language-js\">";
        for (std::size_t n = 3 + dice_.below(6); n > 0; --n) {
          // The operators are escaped, so a reader has to decode them back to < and && inside
          // preformatted text, where the line breaks and the indentation also count.
          out_ += "  if (count &lt; limit &amp;&amp; ready) { total += count; }\n";
        }
        out_ += "</code></pre>\n";
        break;
      case 4:
        out_ += "<blockquote><p>";
        inline_run(3);
        out_ += "</p></blockquote>\n";
        break;
      case 5:
        out_ += "<h3>";
        words(3 + dice_.below(4));
        out_ += "</h3>\n";
        break;
      case 6:
        out_ += "<div class=\"ad-slot\" data-slot=\"sidebar\"><script async "
                "src=\"https://ads.example.net/tag.js\"></script><noscript><img src=\"px.gif\">"
                "</noscript></div>\n";
        break;
      default:
        out_ += "<p>";
        inline_run(3 + dice_.below(6));
        out_ += "</p>\n";
        break;
    }
  }

  void footer() {
    out_ += "<footer class=\"site-footer\"><p>&copy; 2026 Field Notes. ";
    link();
    out_ += "</p><svg width=\"24\" height=\"24\"><path d=\"M0 0h24v24H0z\"/></svg></footer>\n";
    out_ += "<script src=\"/assets/app.js\" defer></script>\n";
  }

  std::size_t target_;
  Dice dice_;
  std::string out_;
};

}  // namespace

// Each call starts a fresh Page and Dice, so no state carries over from one page to the next.
std::string realistic_page(std::size_t bytes, std::uint32_t seed) {
  return Page(bytes, seed).build();
}

}  // namespace wren::bench
