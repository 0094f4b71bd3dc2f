// Sections: numbers · reading · writing · colours and tools · stroke shape.
#include "core/dialect/drawing_state.hpp"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>

#include "foundation/json.hpp"

namespace wren::core::drawing {
namespace {

// ---- numbers ----
// JSON numbers are doubles. Each narrowing below first checks that the value fits, because
// converting one that does not is undefined and would otherwise wrap or trap.

bool fits_float(double v) { return std::isfinite(v) && std::fabs(v) <= FLT_MAX; }

// Truncated toward zero, when that fits a signed 32-bit value.
std::optional<std::int32_t> to_int32(double v) {
  // Both bounds lie one step outside the range and are excluded, because the cast truncates:
  // 2147483647.9 still gives 2147483647 and -2147483648.9 gives -2147483648.
  if (!(v > -2147483649.0 && v < 2147483648.0)) return std::nullopt;  // NaN fails too
  return static_cast<std::int32_t>(v);
}

std::optional<std::int64_t> to_int64(double v) {
  // The lower bound is included here, unlike in to_int32, because no double lies between -2^63 - 1
  // and -2^63. The largest signed 64-bit value has no exact double either, so the upper test
  // excludes 2^63 itself.
  if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

// The fallback covers a missing member, one of another type and a number too large for a float.
float float_or(const wrenwin::JsonValue& object, std::string_view name, float fallback) {
  double v = number_or(object, name, fallback);
  return fits_float(v) ? static_cast<float>(v) : fallback;
}

// Accepts null, so the result of a find can be passed in without a test of its own.
bool is_number(const wrenwin::JsonValue* v) {
  return v && v->type == wrenwin::JsonValue::number_type;
}

template <class Int>
void append_int(std::string& out, Int value) {
  // The longest signed 64-bit value takes 20 characters with its sign, so the conversion cannot
  // run out of room and its error code is not looked at.
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// ---- reading ----

std::optional<Point> read_point(const wrenwin::JsonValue& item) {
  // A point is an array of x, y, pressure and time, told apart by index alone. Only x and y are
  // required: [10, 20] is a valid point that keeps the default pressure and time.
  if (item.type != wrenwin::JsonValue::array_type || item.array_size() < 2) return std::nullopt;
  const auto& x = item.array_at(0);
  const auto& y = item.array_at(1);
  if (!is_number(&x) || !is_number(&y) || !fits_float(x.number) || !fits_float(y.number))
    return std::nullopt;
  Point point;
  point.x = static_cast<float>(x.number);
  point.y = static_cast<float>(y.number);
  if (item.array_size() > 2 && is_number(&item.array_at(2)) && fits_float(item.array_at(2).number))
    point.pressure = static_cast<float>(item.array_at(2).number);
  // A fraction is cut off, so 12.7 is stored as 12; a time outside the 64-bit range becomes 0 and
  // the point is kept.
  if (item.array_size() > 3 && is_number(&item.array_at(3)))
    point.time = to_int64(item.array_at(3).number).value_or(0);
  return point;
}

// No member is required. One that is missing or of the wrong type leaves a default in place, and
// an unreadable point is left out while its neighbours keep their order, so one bad value does not
// lose the stroke.
Stroke read_stroke(const wrenwin::JsonValue& object) {
  Stroke stroke;
  if (const auto* tool = object.find("tool"); tool && tool->type == wrenwin::JsonValue::string_type)
    stroke.tool = tool_from_name(tool->text);
  if (const auto* color = object.find("color");
      color && color->type == wrenwin::JsonValue::string_type)
    stroke.color = color->text;
  // Must be read before the two limits, which fall back to it: a stroke with only "width": 5 gets
  // 5 for both and so has one constant width.
  stroke.width = float_or(object, "width", 3);
  stroke.min_width = float_or(object, "minWidth", stroke.width);
  stroke.max_width = float_or(object, "maxWidth", stroke.width);
  stroke.min_alpha = float_or(object, "minAlpha", 1);
  stroke.max_alpha = float_or(object, "maxAlpha", 1);
  if (const auto* stylus = object.find("stylus");
      stylus && stylus->type == wrenwin::JsonValue::bool_type)
    stroke.stylus = stylus->boolean;
  if (const auto* points = object.find("points");
      points && points->type == wrenwin::JsonValue::array_type) {
    stroke.points.reserve(points->array_size());
    for (std::size_t i = 0; i < points->array_size(); ++i)
      if (auto point = read_point(points->array_at(i))) stroke.points.push_back(*point);
  }
  return stroke;
}

// ---- writing ----

void append_string(std::string& out, std::string_view text) {
  out += '"';
  out += wrenwin::json_escape(text);
  out += '"';
}

// The name is written without escaping, so it must not contain quotes, backslashes or control
// characters; the callers here pass fixed names.
void append_member(std::string& out, std::string_view name) {
  out += '"';
  out += name;
  out += "\":";
}

void append_stroke(std::string& out, const Stroke& stroke) {
  out += '{';
  append_member(out, "tool");
  // These names must match the ones tool_from_name knows. Any other tool value is written as
  // "pen", which is also how an unknown name is read.
  append_string(out, stroke.tool == marker ? "marker" : stroke.tool == eraser ? "eraser" : "pen");
  out += ',';
  append_member(out, "color");
  append_string(out, stroke.color);
  const std::pair<std::string_view, float> numbers[] = {
      {"width", stroke.width},        {"minWidth", stroke.min_width},
      {"maxWidth", stroke.max_width}, {"minAlpha", stroke.min_alpha},
      {"maxAlpha", stroke.max_alpha},
  };
  for (const auto& [name, value] : numbers) {
    out += ',';
    append_member(out, name);
    out += format_number(value);
  }
  out += ',';
  append_member(out, "stylus");
  out += stroke.stylus ? "true" : "false";
  out += ',';
  append_member(out, "points");
  out += '[';
  // All four elements are written even when they hold defaults, because read_point finds them by
  // index. A pressure that is not finite becomes null, which holds its place so that the time
  // stays fourth.
  for (std::size_t i = 0; i < stroke.points.size(); ++i) {
    const Point& p = stroke.points[i];
    if (i) out += ',';
    out += '[';
    out += format_number(p.x);
    out += ',';
    out += format_number(p.y);
    out += ',';
    out += format_number(p.pressure);
    out += ',';
    append_int(out, p.time);
    out += ']';
  }
  out += "]}";
}

// ---- colours ----

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte of two hexadecimal digits at `at`, or -1.
int hex_pair(std::string_view text, std::size_t at) {
  int high = hex_digit(text[at]);
  int low = hex_digit(text[at + 1]);
  return high < 0 || low < 0 ? -1 : high << 4 | low;
}

// 1, or the pressure doubled and clamped to 0 … 2 for a stylus.
float pressure_factor(const Stroke& stroke, const Point& point) {
  // Without a stylus the recorded pressure is ignored. With one, a pressure of 0.5 is neutral and
  // gives the same factor of 1.
  if (!stroke.stylus) return 1;
  return std::clamp(point.pressure * 2, 0.0f, 2.0f);
}

}  // namespace

double number_or(const wrenwin::JsonValue& object, std::string_view name, double fallback) {
  const wrenwin::JsonValue* member = object.find(name);
  return is_number(member) ? member->number : fallback;
}

std::string format_number(double value) {
  // JSON has no notation for infinity or NaN. The readers see null as "not a number" and use their
  // fallback.
  if (!std::isfinite(value)) return "null";
  // Whole numbers are written without point or exponent, 3.0 as "3". The 1e15 limit also keeps the
  // cast below within the 64-bit range.
  if (value == std::floor(value) && std::fabs(value) < 1e15) {
    std::string out;
    append_int(out, static_cast<std::int64_t>(value));  // -0 gives 0
    return out;
  }
  char buffer[32];
  // Nine significant digits are enough to get the same float back: 0.1f is written as 0.100000001.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 9);
  return std::string(buffer, result.ptr);
}

// Fails only when the text does not parse, the root is not an object, or width or height is
// missing, not a number or outside 32 bits. Everything else falls back to a default or is skipped.
std::optional<State> read_state(std::string_view text) {
  wrenwin::JsonValue root;
  if (!wrenwin::JsonValue::parse(text, &root) || root.type != wrenwin::JsonValue::object_type)
    return std::nullopt;
  const wrenwin::JsonValue* width = root.find("width");
  const wrenwin::JsonValue* height = root.find("height");
  if (!is_number(width) || !is_number(height)) return std::nullopt;
  State state;
  auto w = to_int32(width->number);
  auto h = to_int32(height->number);
  if (!w || !h) return std::nullopt;
  state.width = *w;
  state.height = *h;
  state.version = to_int32(number_or(root, "version", 1)).value_or(1);
  if (const auto* background = root.find("background");
      background && background->type == wrenwin::JsonValue::string_type)
    state.background = background->text;
  if (const auto* strokes = root.find("strokes");
      strokes && strokes->type == wrenwin::JsonValue::array_type) {
    state.strokes.reserve(strokes->array_size());
    for (std::size_t i = 0; i < strokes->array_size(); ++i) {
      const auto& item = strokes->array_at(i);
      if (item.type == wrenwin::JsonValue::object_type) state.strokes.push_back(read_stroke(item));
    }
  }
  return state;
}

std::string write_state(const State& state) {
  std::string out = "{";
  append_member(out, "version");
  append_int(out, state.version);
  out += ',';
  append_member(out, "width");
  append_int(out, state.width);
  out += ',';
  append_member(out, "height");
  append_int(out, state.height);
  out += ',';
  append_member(out, "background");
  // The member is written even without a background; read_state skips a null because it is not a
  // string.
  if (state.background) {
    append_string(out, *state.background);
  } else {
    out += "null";
  }
  out += ',';
  append_member(out, "strokes");
  out += '[';
  for (std::size_t i = 0; i < state.strokes.size(); ++i) {
    if (i) out += ',';
    append_stroke(out, state.strokes[i]);
  }
  out += "]}";
  return out;
}

// ---- colours and tools ----

std::uint32_t parse_color(std::string_view text) {
  constexpr std::uint32_t kBlack = 0xFF000000;
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  // Short forms are not expanded, so "#FFF" gives opaque black.
  if (text.size() < 6) return kBlack;
  int red = hex_pair(text, 0), green = hex_pair(text, 2), blue = hex_pair(text, 4);
  if (red < 0 || green < 0 || blue < 0) return kBlack;
  // Alpha comes last in the text but ends up in the top byte: "#FF000080" gives 0x80FF0000. If its
  // digits are missing or invalid, the colour is kept and made opaque.
  int alpha = text.size() >= 8 ? hex_pair(text, 6) : -1;
  if (alpha < 0) alpha = 0xFF;
  return static_cast<std::uint32_t>(alpha) << 24 | static_cast<std::uint32_t>(red) << 16 |
         static_cast<std::uint32_t>(green) << 8 | static_cast<std::uint32_t>(blue);
}

std::string format_color(std::uint32_t color) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out = "#";
  // Red, green, blue, then alpha, the order parse_color reads. Alpha is written even when opaque:
  // 0xFF102030 gives "#102030FF".
  for (int shift : {16, 8, 0, 24}) {
    unsigned byte = color >> shift & 0xFF;
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  return out;
}

Tool tool_from_name(std::string_view name) {
  if (name == "marker") return marker;
  if (name == "eraser") return eraser;
  return pen;
}

// ---- stroke shape ----

float stroke_width(const Stroke& stroke, const Point& point) {
  float f = pressure_factor(stroke, point);
  // An eraser moves from minimum to maximum width, other tools scale the mean. With limits 2 and
  // 10 and a stylus pressure of 0.25, the factor is 0.5: an eraser gets 6, a pen 3.
  float w = stroke.tool == eraser ? stroke.min_width + (stroke.max_width - stroke.min_width) * f
                                  : (stroke.min_width + stroke.max_width) * 0.5f * f;
  // Two separate tests rather than std::clamp, which requires the minimum not to exceed the
  // maximum; the limits come from the file and may be reversed.
  if (w < stroke.min_width) w = stroke.min_width;
  if (w > stroke.max_width) w = stroke.max_width;  // the maximum wins over the minimum
  return w;
}

float stroke_alpha(const Stroke& stroke, const Point& point) {
  float f = pressure_factor(stroke, point);
  // A factor of 1 gives max_alpha, and a firmer stylus goes beyond it until the cap of 1: limits
  // 0.2 and 0.8 at full pressure give 1.4, returned as 1.
  float a = stroke.min_alpha + (stroke.max_alpha - stroke.min_alpha) * f;
  if (a <= stroke.min_alpha) a = stroke.min_alpha;
  return std::min(a, 1.0f);
}

// The width stroke_width gives at a factor of 1, worked out from the limits without a stroke or
// point.
float nominal_width(Tool tool, float min_width, float max_width) {
  if (tool == eraser) return max_width;
  float w = (min_width + max_width) * 0.5f;
  if (w < min_width) w = min_width;
  if (w > max_width) w = max_width;
  return w;
}

}  // namespace wren::core::drawing
