// What the writers' tests build: single runs, table blocks, and random inline texts whose runs
// are of every kind (and an unknown one), with ends outside the text, empty and reversed runs,
// overlapping links, script links and attachments.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "core/dialect/document.hpp"
#include "core/exp/flat.hpp"

namespace wren::testing {

// A run of plain text, as the writers receive it flattened.
inline wren::core::exp::FlatRun plain_run(std::u16string text) {
  wren::core::exp::FlatRun r;
  r.text = std::move(text);
  return r;
}

// A run of `kind` over [start, end).
inline wren::core::dialect::InlineRun make_run(wren::core::dialect::InlineKind kind,
                                               std::int32_t start, std::int32_t end,
                                               std::u16string url = {}) {
  wren::core::dialect::InlineRun r;
  r.kind = kind;
  r.start = start;
  r.end = end;
  r.url = std::move(url);
  return r;
}

// A table block with one cell per text.
inline wren::core::dialect::Block table_block(std::vector<std::u16string> header,
                                              std::vector<std::vector<std::u16string>> rows) {
  using namespace wren::core::dialect;
  auto cell = [](std::u16string text) {
    TableCell c;
    c.content = InlineText(std::move(text));
    return c;
  };
  Block t;
  t.kind = BlockKind::table;
  for (auto& h : header) t.header_cells().push_back(cell(std::move(h)));
  for (auto& row : rows) {
    t.rows().emplace_back();
    for (auto& c : row) t.rows().back().push_back(cell(std::move(c)));
  }
  return t;
}

inline wren::core::dialect::InlineText random_inline_text(std::mt19937& rng) {
  using namespace wren::core::dialect;
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char16_t alphabet[] = {u'a', u'b', u'<', u'&', u'"', kObjectChar};
  InlineText t;
  const int length = pick(16);
  for (int i = 0; i < length; ++i) t.text += alphabet[pick(std::size(alphabet))];
  const int runs = pick(9);
  for (int i = 0; i < runs; ++i) {
    InlineRun r;
    r.kind = static_cast<InlineKind>(pick(11));  // 10: an unknown kind
    r.start = pick(length + 7) - 3;
    r.end = pick(length + 7) - 3;
    r.url = pick(2) ? u"https://e.com/" + std::u16string(1, static_cast<char16_t>(u'a' + i))
                    : u"javascript:x()";
    if (r.kind == InlineKind::attachment && pick(4))
      r.attachment = pick(2) ? AttachmentRef::image(u"i", u"attachments/i.png")
                             : AttachmentRef::file(u"f&", u"attachments/f.pdf");
    t.runs.push_back(r);
  }
  return t;
}

}  // namespace wren::testing
