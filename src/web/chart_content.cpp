/*
 * Turns a block into the script call that shows it in its page. content_script chooses by page
 * kind: table HTML and formula source are wrapped by page_content, while chart data goes through
 * parse_csv and then chart_json. There the first row gives the labels and each later row one data
 * set, coloured from the note's hue and the row's position. The JSON is put together as text, and
 * cells are written as strings, so numbers reach the page as they were typed.
 */
#include "web/chart_content.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "web/new_blocks.hpp"
#include "web/table_content.hpp"

namespace wren::web {
namespace {

using core::dialect::Block;
using core::dialect::BlockKind;
using core::dialect::EmbedKind;

// Two parts of an HSV colour; the hue is left out because it comes from the note.
struct Shade {
  double saturation;
  double value;
};

// Data set i takes entry i modulo 8: paler tints of the hue, three greys, a dark tint.
constexpr std::array<Shade, 8> kShades = {{
    {1.0, 1.0}, {0.6, 1.0}, {0.4, 1.0}, {0.2, 1.0}, {0.0, 0.8}, {0.0, 0.6}, {0.0, 0.4}, {0.2, 0.4},
}};

// The hue of a 0xFFRRGGBB colour from 0 to 1; 0 (red) for greys. The order of operations is
// the one the chart colours were tuned with: a different one moves channels across a floor.
double hue_of(std::uint32_t argb) {
  const double r = ((argb >> 16) & 0xFF) / 255.0;
  const double g = ((argb >> 8) & 0xFF) / 255.0;
  const double b = (argb & 0xFF) / 255.0;
  const double max = std::max({r, g, b});
  const double d = max - std::min({r, g, b});
  double hue = 0;
  // Greys have no spread between their channels, so this also keeps the divisions below from
  // dividing by zero.
  if (d > 0) {
    // Exact comparison works because max is a copy of one of the three channels.
    if (max == r)
      hue = (g - b) / d;
    else if (max == g)
      hue = (b - r) / d + 2;
    else
      hue = (r - g) / d + 4;
  }
  hue /= 6;
  // Reds that lean to blue come out negative: (1, 0, 0.5) gives -0.5 / 6, about -0.083, which
  // wraps to about 0.917.
  if (hue < 0) hue += 1;
  return hue;
}

// Converts HSV to RGB, all from 0 to 1. Hue 0.25 with shade {0.6, 1.0} gives f = 1.5, so sector 1
// with r = 0.5, p = 0.4 and q = 0.7: the result is {0.7, 1.0, 0.4}.
std::array<double, 3> shade_rgb(double hue, Shade shade) {
  const double s = shade.saturation, v = shade.value;
  if (s <= 0) return {v, v, v};
  const double f = (hue - std::floor(hue)) * 6;
  const auto i = static_cast<int>(f);
  const double r = f - i;
  const double p = (1 - s) * v, q = (1 - r * s) * v, t = (1 - (1 - r) * s) * v;
  switch (i % 6) {
    case 0: return {v, t, p};
    case 1: return {q, v, p};
    case 2: return {p, v, t};
    case 3: return {p, q, v};
    case 4: return {t, p, v};
    default: return {v, p, q};
  }
}

// Starts at `from` so that callers can leave out a row's heading cell; a row with no cells beyond
// it adds nothing.
void append_strings(std::string& out, const std::vector<std::u16string>& cells, std::size_t from) {
  for (std::size_t i = from; i < cells.size(); ++i) {
    if (i > from) out += ',';
    append_json_string(out, cells[i]);
  }
}

// {"html":…,"avoid_reload":0}
std::string page_content(std::u16string_view html) {
  std::string json = "{\"html\":";
  append_json_string(json, html);
  json += ",\"avoid_reload\":0}";
  return json;
}

}  // namespace

const std::vector<std::pair<std::u16string, std::u16string>>& chart_types() {
  static const std::vector<std::pair<std::u16string, std::u16string>> kTypes = {
      {u"Bar", u"bar"},     {u"Horizontal Bar", u"horizontalBar"},
      {u"Line", u"line"},   {u"Radar", u"radar"},
      {u"Pie", u"pie"},     {u"Doughnut", u"doughnut"},
      {u"Polar Area", u"polarArea"},
  };
  return kTypes;
}

std::vector<std::vector<std::u16string>> parse_csv(std::u16string_view text) {
  std::vector<std::vector<std::u16string>> rows;
  std::vector<std::u16string> row;
  std::u16string field;
  // `started` tells a row of empty cells from an empty line: "," makes two empty cells and a
  // quoted empty text makes one, but a bare line feed makes no row.
  bool started = false, quoted = false;
  auto end_row = [&] {
    row.push_back(std::move(field));
    rows.push_back(std::move(row));
    // A moved-from string or vector has an unspecified value, so both are cleared before they are
    // used again.
    field.clear();
    row.clear();
    started = false;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (quoted) {
      if (c != u'"') {
        field += c;
      } else if (i + 1 < text.size() && text[i + 1] == u'"') {
        field += u'"';
        ++i;
      } else {
        // Only the quoting ends here, not the cell: text that follows before the next comma joins
        // the same cell.
        quoted = false;
      }
      continue;
    }
    switch (c) {
      case u'\n':
        if (started || !field.empty()) end_row();
        break;
      // Skipped outside quotes only; the quoted branch above keeps it as part of the cell.
      case u'\r': break;
      case u'"':
        quoted = true;
        started = true;
        break;
      case u',':
        row.push_back(std::move(field));
        field.clear();
        started = true;
        break;
      default:
        field += c;
        started = true;
    }
  }
  // Ends a last row that has no line feed, and also keeps the text of a quote that was never
  // closed.
  if (started || !field.empty()) end_row();
  return rows;
}

std::string rgba_text(double red, double green, double blue, double alpha) {
  std::string out = "rgba(";
  char buf[32];
  for (const double c : {red, green, blue}) {
    // 0.5 gives 127.5 and so 127. The limits below are applied before the cast, since converting a
    // double outside int's range is undefined.
    double scaled = std::floor(c * 255);
    if (!(scaled >= 0)) scaled = 0;  // NaN too
    scaled = std::min(scaled, 255.0);
    const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<int>(scaled));
    out.append(buf, r.ptr);
    out += ',';
  }
  const auto r = std::to_chars(buf, buf + sizeof buf, alpha, std::chars_format::fixed, 1);
  out.append(buf, r.ptr);
  out += ')';
  return out;
}

std::string chart_json(std::u16string_view data, std::u16string_view type,
                       const core::NoteColor& color, bool dark) {
  const auto rows = parse_csv(data);
  const double hue = hue_of(color.argb());
  std::string json = "{\"labels\":[";
  // The corner cell is skipped: ",Jan,Feb" followed by "Sales,3,5" gives the labels Jan and Feb
  // and one data set, Sales, with 3 and 5.
  if (!rows.empty()) append_strings(json, rows[0], 1);
  json += "],\"datasets\":[";
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const auto& row = rows[i];
    // Row 1 takes shade 0, and row 9 starts the shades again.
    const auto [r, g, b] = shade_rgb(hue, kShades[(i - 1) % kShades.size()]);
    if (i > 1) json += ',';
    json += "{\"label\":";
    // Safe to index, because parse_csv puts at least one cell in each row it makes.
    append_json_string(json, row[0]);
    json += ",\"data\":[";
    append_strings(json, row, 1);
    json += "],\"backgroundColor\":\"";
    json += rgba_text(r, g, b, 0.7);
    json += "\",\"borderColor\":\"";
    json += rgba_text(r, g, b, 1.0);
    json += "\",\"borderWidth\":1}";
  }
  json += "],\"type\":";
  append_json_string(json, type.empty() ? kSampleChartType : type);
  json += ",\"darkmode\":";
  json += dark ? "true" : "false";
  json += '}';
  return json;
}

std::string content_script(PageKind kind, const Block& block, const core::NoteColor& color,
                           bool dark) {
  const bool embed = block.kind == BlockKind::embed;
  switch (kind) {
    case PageKind::table: {
      const auto html = table_html_for_block(block);
      // A block without table HTML gives an empty script, which Host::push_content does not run.
      return html ? js_call("setCodeHtml", page_content(*html)) : std::string();
    }
    case PageKind::formula: {
      // A block that is not an embed has no source of its own, so it shows the sample formula.
      std::u16string source = embed ? block.code_text() : std::u16string();
      if (source.empty()) source = kSampleFormula;
      return js_call("setCodeHtml", page_content(source));
    }
    case PageKind::chart: {
      std::u16string data, type;
      if (embed) {
        data = block.code_text();
        if (auto it = block.embed_attributes().find(u"type"); it != block.embed_attributes().end())
          type = it->second;
      }
      // Missing data or type shows the whole sample, so a chart never mixes the two.
      if (data.empty() || type.empty()) {
        data = kSampleChartData;
        type = kSampleChartType;
      }
      // Only charts take the note's colour, which is why Host::sync sends a chart again when that
      // colour changes.
      return js_call("setData", chart_json(data, type, color, dark));
    }
    default: return {};
  }
}

}  // namespace wren::web
