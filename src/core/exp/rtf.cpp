/*
 * Writes the blocks as RTF paragraphs appended to one string, between a header that opens the
 * outer group and a final brace that closes it. Inline styles are resolved by a sweep over run
 * boundaries, which cuts the text into segments with a constant set of styles. Paragraphs start
 * with \pard, but that resets paragraph properties only, so a helper that changes font, size or
 * weight has to restore it before it returns.
 */
#include "core/exp/rtf.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <set>

#include "core/dialect/serialize.hpp"

namespace wren::core::exp {

using dialect::Block;
using dialect::BlockKind;
using dialect::InlineKind;

namespace {

constexpr std::string_view kHeader =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1\n"
    "{\\fonttbl{\\f0\\fswiss\\fcharset0 Segoe UI;}{\\f1\\fmodern\\fcharset0 Consolas;}}\n"
    "{\\colortbl;\\red0\\green102\\blue204;}\n"
    "\\viewkind4\\f0\\fs34\n";

void append_number(std::string& out, std::int32_t value) {
  // The longest value, -2147483648, takes 11 characters; to_chars adds no terminator, so the end
  // pointer marks the length.
  char digits[12];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// Half-points of a heading level; levels are not clamped.
std::int32_t heading_size(std::int32_t level) {
  switch (level) {
    case 1: return 60;
    case 2: return 44;
    case 3: return 36;
    case 4: return 34;
    case 5: return 30;
    default: return 26;
  }
}

void heading(std::string& out, const Block& block) {
  const std::int32_t level = block.setext_underline ? 1 : block.level;
  const bool bold = level <= 3;
  out += "\\pard\\fs";
  append_number(out, heading_size(level));
  // The space ends the control word and is not part of the text.
  out += bold ? "\\b " : " ";
  inline_rtf(out, block.inline_text);
  out += bold ? "\\b0\\fs34\\par\n" : "\\fs34\\par\n";
}

void list_item(std::string& out, const Block& block, std::int32_t number) {
  // The negative first-line indent pulls the marker back to the margin, and the tab after it
  // brings the text to the 360 twip indent, where wrapped lines start too.
  out += "\\pard\\li360\\fi-360\\fs34 ";
  switch (block.list_type) {
    case dialect::ListType::bullet: rtf_escape(out, u"\u2022\t"); break;
    case dialect::ListType::numbered:
      append_number(out, number);
      out += ".\\tab ";
      break;
    case dialect::ListType::checkbox:
      rtf_escape(out, block.is_checked() ? u"\u2611\t" : u"\u2610\t");
      break;
  }
  inline_rtf(out, block.inline_text);
  out += "\\par\n";
}

// Makes one paragraph of the whole text, since rtf_escape turns each LF into a \line.
void monospace(std::string& out, std::u16string_view text) {
  out += "\\pard\\f1\\fs26 ";
  rtf_escape(out, text);
  out += "\\f0\\fs34\\par\n";
}

// What covers one segment, and the control words it gets.
struct Styles {
  // Counters, not flags, because runs of one kind may overlap: with bold over 0 to 6 and 4 to 9,
  // closing the first at 6 leaves a count of 1, and the text stays bold up to 9.
  std::int32_t bold = 0, italic = 0, strike = 0, code = 0, underline = 0;
  std::set<std::size_t> links;  // indices of the covering link runs; the last wins

  // Adds no space after the last word; the caller writes the one that separates it from the text.
  void control_words(std::string& out) const {
    if (bold) out += "\\b";
    if (italic) out += "\\i";
    if (underline) out += "\\ul";
    if (strike) out += "\\strike";
    if (code) out += "\\f1";
  }
  bool any_word() const { return bold || italic || strike || code || underline; }

  void count(const dialect::InlineRun& run, std::size_t index, std::int32_t step) {
    switch (run.kind) {
      case InlineKind::bold: bold += step; break;
      case InlineKind::italic: italic += step; break;
      case InlineKind::strikethrough: strike += step; break;
      case InlineKind::code: code += step; break;
      case InlineKind::underline: underline += step; break;
      case InlineKind::link:
      case InlineKind::image:
      case InlineKind::autolink:
        if (step > 0)
          links.insert(index);
        else
          links.erase(index);
        break;
      default: break;
    }
  }
};

}  // namespace

void rtf_escape(std::string& out, std::u16string_view text) {
  for (char16_t c : text) {
    switch (c) {
      case u'\t': out += "\\tab "; break;
      case u'\n': out += "\\line "; break;
      case u'\r':
      case dialect::kObjectChar: break;
      case u'\\': out += "\\\\"; break;
      case u'{': out += "\\{"; break;
      case u'}': out += "\\}"; break;
      default:
        if (c >= 0x20 && c <= 0x7F) {
          out += static_cast<char>(c);
        } else {
          out += "\\u";
          append_number(out, static_cast<std::int16_t>(c));
          out += '?';
        }
    }
  }
}

void inline_rtf(std::string& out, const dialect::InlineText& text) {
  const auto length = static_cast<std::int32_t>(text.text.size());
  const auto clamp = [&](std::int32_t v) { return std::clamp(v, 0, length); };
  // A run covers exactly the segments between its clamped ends, and every end is a boundary:
  // sweep the boundaries, opening runs where they start and closing them where they end.
  struct Event {
    std::int32_t at;
    std::int32_t step;  // +1 opens, -1 closes
    std::size_t run;
  };
  std::vector<Event> events;
  // Both ends of the text are boundaries, so unstyled text before, between and after runs gets
  // segments too. Empty text leaves the single bound 0 and no segment.
  std::vector<std::int32_t> bounds = {0, length};
  events.reserve(text.runs.size() * 2);
  bounds.reserve(text.runs.size() * 2 + 2);
  for (std::size_t i = 0; i < text.runs.size(); ++i) {
    const std::int32_t start = clamp(text.runs[i].start), end = clamp(text.runs[i].end);
    bounds.push_back(start);
    bounds.push_back(end);
    // A run that is empty after clamping opens nothing.
    if (start < end) {
      events.push_back({start, +1, i});
      events.push_back({end, -1, i});
    }
  }
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
  // Events at the same position may come in any order: they are all applied before the next
  // segment is written, and a run's opening lies strictly before its closing.
  std::sort(events.begin(), events.end(),
            [](const Event& x, const Event& y) { return x.at < y.at; });

  Styles styles;
  std::size_t next = 0;
  const std::u16string_view all(text.text);
  // With "abcd", bold over 0 to 3 and italic over 2 to 4, the bounds are 0, 2, 3 and 4, and the
  // segments come out as {\b ab}{\b\i c}{\i d}.
  for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
    const std::int32_t a = bounds[k], b = bounds[k + 1];
    for (; next < events.size() && events[next].at <= a; ++next)
      styles.count(text.runs[events[next].run], events[next].run, events[next].step);
    const std::u16string_view segment = all.substr(a, b - a);
    // Each segment under a link becomes a complete field, so a link with partly bold text gives
    // several adjacent fields with the same target. Nested links cannot be expressed, and the run
    // with the highest index is used.
    if (!styles.links.empty()) {
      out += "{\\field{\\*\\fldinst{HYPERLINK \"";
      rtf_escape(out, text.runs[*styles.links.rbegin()].url);
      out += "\"}}{\\fldrslt{\\ul\\cf1";
      styles.control_words(out);
      out += ' ';
      rtf_escape(out, segment);
      out += "}}}";
    } else if (styles.any_word()) {
      // The group confines the styles to this segment, so nothing has to be switched off
      // afterwards.
      out += '{';
      styles.control_words(out);
      out += ' ';
      rtf_escape(out, segment);
      out += '}';
    } else {
      rtf_escape(out, segment);
    }
  }
}

std::string write_rtf(const std::vector<Block>& blocks) {
  std::string out(kHeader);
  std::int32_t number = 0;
  for (const Block& block : blocks) {
    const bool numbered =
        block.kind == BlockKind::list_item && block.list_type == dialect::ListType::numbered;
    // Counts consecutive numbered items; any other block, even an empty one, sets it back to 0.
    number = numbered ? number + 1 : 0;
    switch (block.kind) {
      case BlockKind::empty: out += "\\pard\\par\n"; break;
      case BlockKind::paragraph:
        out += "\\pard\\fs34 ";
        inline_rtf(out, block.inline_text);
        out += "\\par\n";
        break;
      case BlockKind::heading: heading(out, block); break;
      // The rule is an empty paragraph with a bottom border.
      case BlockKind::rule: out += "\\pard\\brdrb\\brdrs\\brdrw10\\brsp20 \\par\n"; break;
      case BlockKind::list_item: list_item(out, block, number); break;
      case BlockKind::quote:
        out += "\\pard\\li720\\fs34 ";
        inline_rtf(out, block.inline_text);
        out += "\\par\n";
        break;
      case BlockKind::table: {
        std::u16string markdown = dialect::block_to_markdown(block);
        while (!markdown.empty() && markdown.back() == u'\n') markdown.pop_back();
        monospace(out, markdown);
        break;
      }
      case BlockKind::code: monospace(out, block.code_text()); break;
      case BlockKind::embed:
        // Only note embeds leave text, their source in brackets; other embeds add nothing, not
        // even an empty paragraph.
        if (block.embed_kind == dialect::EmbedKind::note) {
          out += "\\pard\\fs34 ";
          rtf_escape(out, u"[" + block.code_text() + u"]");
          out += "\\par\n";
        }
        break;
      default: break;
    }
  }
  // Closes the group opened by the header's first brace.
  out += '}';
  return out;
}

}  // namespace wren::core::exp
