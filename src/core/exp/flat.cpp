/*
 * Reduces a note to a flat list of paragraphs made of styled runs, the form the word-processor
 * writers build on. Blocks are taken in order: text blocks have their overlapping inline ranges
 * cut into separate runs, while tables and code become one paragraph per line. A parallel walk
 * reports what this flattening loses and has to follow the same choices. Tables held in embeds
 * need a reader that is installed process-wide; until then they are left out of both results.
 */
#include "core/exp/flat.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <set>

#include "core/dialect/serialize.hpp"
#include "foundation/text.hpp"

namespace wren::core::exp {

using dialect::Block;
using dialect::BlockKind;
using dialect::InlineKind;

namespace {

// Null until `set_table_reader` is called. Users load it once into a local, so the null test and
// the call see the same pointer even if another thread replaces it in between.
std::atomic<TableReader> g_table_reader{nullptr};

// These values are stored in `FlatBlock::kind` and are matched as bare numbers by
// `paragraph_style` in docx.cpp, so renumbering them here would give paragraphs the wrong styles.
enum FlatKind : std::int32_t {
  kNormal = 0,
  kHeading = 1,
  kListItem = 2,
  kQuote = 3,
  kCodeLine = 4
};

FlatBlock paragraph(std::int32_t kind, std::vector<FlatRun> runs) {
  FlatBlock b;
  b.kind = kind;
  b.runs = std::move(runs);
  return b;
}

std::int32_t clamp_to(std::int32_t v, std::int32_t length) { return std::clamp(v, 0, length); }

}  // namespace

// Empty text gives a paragraph without runs, not one with an empty run.
FlatBlock FlatBlock::plain(std::int32_t kind, std::u16string text) {
  FlatBlock b;
  b.kind = kind;
  if (!text.empty()) {
    FlatRun run;
    run.text = std::move(text);
    b.runs.push_back(std::move(run));
  }
  return b;
}

// Must be called for every block in document order, not just list items, since any block that is
// not a numbered item resets the count. Numbered, numbered, bullet, numbered gives 1, 2, 0, 1.
std::int32_t ListNumbering::next(const Block& block) {
  if (block.kind != BlockKind::list_item || block.list_type != dialect::ListType::numbered) {
    counter_ = 0;
    return 0;
  }
  return ++counter_;
}

// The bare marker; `flatten` adds the space after it. `number` matters only for numbered items,
// where 3 gives "3" without a full stop.
std::u16string list_marker(const Block& block, std::int32_t number) {
  switch (block.list_type) {
    case dialect::ListType::numbered: return widen(std::to_string(number));
    case dialect::ListType::checkbox: return block.is_checked() ? u"[x]" : u"[ ]";
    default: return u"-";
  }
}

// True for an empty block with no raw text directly after a table, which `flatten` then skips. The
// test of `index > 0` has to stand before the access to the previous block.
bool adds_nothing_after(const std::vector<Block>& blocks, std::size_t index) {
  return blocks[index].kind == BlockKind::empty && blocks[index].raw.empty() && index > 0 &&
         blocks[index - 1].kind == BlockKind::table;
}

void set_table_reader(TableReader reader) { g_table_reader.store(reader); }

std::vector<FlatBlock> flatten(const Source& source) {
  std::vector<FlatBlock> out;
  ListNumbering numbering;
  const auto& blocks = source.blocks;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const Block& block = blocks[i];
    // Taken before the switch so that blocks which write nothing also reset the numbering.
    const std::int32_t number = numbering.next(block);
    switch (block.kind) {
      case BlockKind::empty:
        if (!adds_nothing_after(blocks, i)) out.push_back(FlatBlock{});
        break;
      case BlockKind::paragraph:
        out.push_back(paragraph(kNormal, inline_runs(block.inline_text)));
        break;
      case BlockKind::heading: {
        FlatBlock h = paragraph(kHeading, inline_runs(block.inline_text));
        // A heading with a setext underline counts as level 1 whatever its `level` says, and the
        // underline follows as a paragraph of its own.
        h.level = std::clamp(block.setext_underline ? 1 : block.level, 1, 6);
        out.push_back(std::move(h));
        if (block.setext_underline)
          out.push_back(FlatBlock::plain(kNormal, std::u16string(kRuleLine)));
        break;
      }
      case BlockKind::rule:
        out.push_back(FlatBlock::plain(kNormal, std::u16string(kRuleLine)));
        break;
      case BlockKind::list_item: {
        // The marker is a run of its own at the front, so it takes none of the bold, link or other
        // styling of the item's text.
        FlatBlock item = FlatBlock::plain(kListItem, list_marker(block, number) + u" ");
        for (FlatRun& r : inline_runs(block.inline_text)) item.runs.push_back(std::move(r));
        item.checked = block.is_checked();
        out.push_back(std::move(item));
        break;
      }
      case BlockKind::quote:
        out.push_back(paragraph(kQuote, inline_runs(block.inline_text)));
        break;
      case BlockKind::table: table_lines(block, out); break;
      case BlockKind::code:
        // An empty code block still gives one empty paragraph, because `split_lines` returns at
        // least one piece.
        for (std::u16string& line : split_lines(block.code_text()))
          out.push_back(FlatBlock::plain(kCodeLine, std::move(line)));
        break;
      case BlockKind::embed:
        if (block.embed_kind == dialect::EmbedKind::note) {
          // An embedded note is reduced to its trimmed body in brackets; its content is not
          // flattened.
          out.push_back(FlatBlock::plain(kNormal, u"[" + trim(block.body()) + u"]"));
        } else if (block.embed_kind == dialect::EmbedKind::table) {
          if (TableReader reader = g_table_reader.load()) {
            const Block table = reader(block.code_text(), block.embed_name());
            // The reader signals failure by returning a block that is not a table; nothing is
            // written then.
            if (table.kind == BlockKind::table) table_lines(table, out);
          }
        }
        break;
      default: break;
    }
  }
  return out;
}

std::vector<LeftOut> flat_left_out(const Source& source) {
  std::vector<Loss> seen;
  bool in_list = false;
  for (const Block& block : source.blocks) {
    const bool item = block.kind == BlockKind::list_item;
    // Counted once per unbroken stretch of items, not per item: item, item, paragraph, item gives
    // two entries.
    if (item && !in_list) seen.push_back(Loss::list_as_text);
    in_list = item;
    switch (block.kind) {
      case BlockKind::paragraph:
      case BlockKind::heading:
      case BlockKind::list_item:
      case BlockKind::quote:
        attachment_losses(block.inline_text, source.is_drawing, seen);
        break;
      case BlockKind::table: seen.push_back(Loss::table_as_text); break;
      case BlockKind::embed:
        if (block.embed_kind == dialect::EmbedKind::note) {
          seen.push_back(Loss::note_as_text);
        } else if (block.embed_kind == dialect::EmbedKind::table) {
          TableReader reader = g_table_reader.load();
          // The same test as in `flatten`, so an embedded table is reported as text only when it
          // is really written as text.
          if (reader && reader(block.code_text(), block.embed_name()).kind == BlockKind::table)
            seen.push_back(Loss::table_as_text);
        } else if (auto loss = embed_loss(block)) {
          seen.push_back(*loss);
        }
        break;
      default: break;
    }
  }
  return tally(seen);
}

// Each run is active over [clamped start, clamped end); the boundaries cut the text into
// segments, and a sweep over the sorted boundaries keeps the active runs, so the work grows
// with the text plus the runs, not their product.
std::vector<FlatRun> inline_runs(const dialect::InlineText& inline_text) {
  const std::u16string& text = inline_text.text;
  // Offsets are 32-bit, so text beyond INT32_MAX units is cut off rather than overflowing.
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  const auto& runs = inline_text.runs;

  struct Event {
    std::int32_t at;
    bool adds;
    std::size_t run;
  };
  std::vector<Event> events;
  // Starting with 0 and the length makes the text outside all runs into segments too. "abcd" with
  // bold over [0, 3) and a link over [2, 4) gives the bounds 0, 2, 3, 4 and so the runs "ab" bold,
  // "c" bold and linked, "d" linked.
  std::vector<std::int32_t> bounds = {0, length};
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const std::int32_t s = clamp_to(runs[i].start, length), e = clamp_to(runs[i].end, length);
    bounds.push_back(s);
    bounds.push_back(e);
    // An empty or reversed range covers nothing. Skipping it also ensures that a run's start event
    // lies strictly before its end event, so a link is inserted before it is erased.
    if (s >= e) continue;
    events.push_back({s, true, i});
    events.push_back({e, false, i});
  }
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
  // Events at the same offset may come in any order: all of them are applied before the segment is
  // written, and only the sum counts.
  std::sort(events.begin(), events.end(),
            [](const Event& a, const Event& b) { return a.at < b.at; });

  // Counts rather than flags: where two bold runs overlap, the end of one must not switch off the
  // other.
  int active[10] = {};          // covering runs per inline kind
  std::set<std::size_t> links;  // covering link runs by index: the last one wins
  std::vector<FlatRun> out;
  std::size_t next = 0;
  for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
    const std::int32_t a = bounds[k], b = bounds[k + 1];
    for (; next < events.size() && events[next].at <= a; ++next) {
      const dialect::InlineRun& r = runs[events[next].run];
      const int delta = events[next].adds ? 1 : -1;
      const auto kind = static_cast<std::int32_t>(r.kind);
      // Keeps a kind outside the array from being written; such a run then has no effect on the
      // style.
      if (kind >= 0 && kind < 10) active[kind] += delta;
      if (r.kind == InlineKind::link || r.kind == InlineKind::image ||
          r.kind == InlineKind::autolink) {
        if (events[next].adds)
          links.insert(events[next].run);
        else
          links.erase(events[next].run);
      }
    }
    FlatRun run;
    // Object placeholders have no text form and are dropped. A segment made only of them yields no
    // run, but its events have already been applied, so later segments stay right.
    for (std::int32_t i = a; i < b; ++i)
      if (text[static_cast<std::size_t>(i)] != dialect::kObjectChar)
        run.text += text[static_cast<std::size_t>(i)];
    if (run.text.empty()) continue;
    run.bold = active[static_cast<int>(InlineKind::bold)] > 0;
    run.italic = active[static_cast<int>(InlineKind::italic)] > 0;
    run.strike = active[static_cast<int>(InlineKind::strikethrough)] > 0;
    run.code = active[static_cast<int>(InlineKind::code)] > 0;
    run.underline = active[static_cast<int>(InlineKind::underline)] > 0;
    run.tag = active[static_cast<int>(InlineKind::tag)] > 0;
    // The set is ordered by index, so its last element is the covering link that comes latest in
    // `runs`.
    if (!links.empty()) run.link = runs[*links.rbegin()].url;
    out.push_back(std::move(run));
  }
  return out;
}

// Writes the table as its Markdown source, one paragraph per line. Trailing line breaks are
// removed first, or `split_lines` would add empty paragraphs at the end.
void table_lines(const Block& table, std::vector<FlatBlock>& out) {
  std::u16string markdown = dialect::block_to_markdown(table);
  while (!markdown.empty() && markdown.back() == u'\n') markdown.pop_back();
  for (std::u16string& line : split_lines(markdown))
    out.push_back(FlatBlock::plain(kNormal, std::move(line)));
}

// Gives one piece more than there are LFs, so never an empty list: "a\nb\n" becomes "a", "b" and
// "", and empty text becomes one empty piece.
std::vector<std::u16string> split_lines(std::u16string_view text) {
  std::vector<std::u16string> pieces;
  std::size_t from = 0;
  for (;;) {
    const std::size_t lf = text.find(u'\n', from);
    if (lf == std::u16string_view::npos) break;
    pieces.emplace_back(text.substr(from, lf - from));
    from = lf + 1;
  }
  pieces.emplace_back(text.substr(from));
  return pieces;
}

// Six upper-case digits without a "#", as w:color expects. Limiting each channel to 0 to 1 keeps
// the value within 255 and both digit indexes within 15: 0.5 gives 127.5, rounded to 128, written
// "80".
std::string hex_color(double red, double green, double blue) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (double channel : {red, green, blue}) {
    // NaN compares false both ways and would survive clamp: treat it as 0.
    const double c = channel >= 0 ? std::min(channel, 1.0) : 0.0;
    const auto v = static_cast<unsigned>(std::round(c * 255));  // std::round: halves away from 0
    out += kDigits[v >> 4];
    out += kDigits[v & 15];
  }
  return out;
}

// A note without a colour gets a fixed accent, so callers always have a usable value.
std::string accent_color(const Source& source) {
  if (!source.color) return "F5C400";
  return hex_color(source.color->red, source.color->green, source.color->blue);
}

}  // namespace wren::core::exp
