// The fixed-seed generator of mixed Markdown notes that the benchmarks share: headings, lists,
// checkboxes, quotes, tables, code, embeds, attachments and rules around sentences with every
// inline style, in proportions that stay the same at every size.
#pragma once

#include <cstddef>
#include <random>
#include <string>

namespace wren::bench {

// About `size` bytes (a little more: the last block is whole); the same text for the same seed.
inline std::string mixed_markdown(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const char* words[] = {"note", "markdown", "caf\xC3\xA9", "list", "\xE6\x97\xA5\xE6\x9C\xAC",
                         "plan", "idea", "\xF0\x9F\x98\x80", "today", "review", "draft"};
  auto sentence = [&] {
    std::string s;
    const std::size_t n = 4 + pick(14);
    for (std::size_t i = 0; i < n; ++i) {
      if (i) s += ' ';
      const std::string w = words[pick(std::size(words))];
      switch (pick(14)) {
        case 0: s += "**" + w + "**"; break;
        case 1: s += "_" + w + "_"; break;
        case 2: s += "`" + w + "`"; break;
        case 3: s += "[" + w + "](https://example.com/" + w + ")"; break;
        case 4: s += "#" + w; break;
        case 5: s += "~~" + w + "~~"; break;
        case 6: s += "<u>" + w + "</u>"; break;
        case 7: s += "https://www.example.org/" + w; break;
        default: s += w;
      }
    }
    return s;
  };
  std::string out;
  while (out.size() < size) {
    switch (pick(16)) {
      case 0: out += "# " + sentence() + "\n\n"; break;
      case 1: out += "## " + sentence() + "\n"; break;
      case 2: out += "- " + sentence() + "\n- " + sentence() + "\n"; break;
      case 3: out += "[ ] " + sentence() + "\n[x] " + sentence() + "\n"; break;
      case 4: out += "1. " + sentence() + "\n" + "2. " + sentence() + "\n"; break;
      case 5: out += "> " + sentence() + "\n"; break;
      case 6: out += "| a | b | c |\n| --- | --- | --- |\n| 1 | **2** | 3 |\n| x | y | z |\n"; break;
      case 7: out += "```js\nconst x = 1;\nfunction f() { return x; }\n```\n"; break;
      case 8: out += "```wrenfolio-chart c" + std::to_string(pick(100)) + " h=200\n{}\n```\n"; break;
      case 9: out += "![photo](attachments/p" + std::to_string(pick(50)) + ".png)\n"; break;
      case 10: out += "---\n"; break;
      case 11: out += "\n"; break;
      default: out += sentence() + "\n";
    }
  }
  return out;
}

}  // namespace wren::bench
