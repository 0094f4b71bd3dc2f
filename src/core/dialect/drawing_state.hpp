// The editable state of a sketch attachment: canvas size, optional background colour and the
// strokes with their sample points, as the JSON member beside the sketch's PNG rendering. The
// sketch window rebuilds the drawing from it; this file reads and writes it and holds the
// small rules the window shares with it (colour texts, the width and opacity of a stroke at a
// sample point).
//
// Pure functions on plain values; they may run on any thread. Reading never reports an error:
// an unusable text is no state, and unusable members fall back to their defaults or are
// skipped. Numbers that do not fit their field are unusable, never wrapped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wrenwin {
struct JsonValue;
}

namespace wren::core::drawing {

// 0 pen, 1 marker, 2 eraser; other values draw as a pen.
enum Tool : std::int32_t { pen = 0, marker = 1, eraser = 2 };

struct Point {
  float x = 0;  // canvas pixels
  float y = 0;
  float pressure = 0.5f;  // 0 … 1
  std::int64_t time = 0;

  bool operator==(const Point&) const = default;
};

// The defaults are those a stroke read from JSON starts with; min_width and max_width then
// default to the width read.
struct Stroke {
  Tool tool = pen;
  std::string color = "#000000FF";  // #RRGGBBAA
  float width = 3;                  // nominal width
  float min_width = 3;
  float max_width = 3;
  float min_alpha = 1;
  float max_alpha = 1;
  bool stylus = false;  // drawn with a pen that reports pressure
  std::vector<Point> points;

  bool operator==(const Stroke&) const = default;
};

struct State {
  std::int32_t version = 1;  // as read, written back unchanged
  std::int32_t width = 0;    // canvas pixels
  std::int32_t height = 0;
  std::optional<std::string> background;  // #RRGGBBAA; absent means none
  std::vector<Stroke> strokes;            // in drawing order

  bool operator==(const State&) const = default;
};

// The state in `text`; absent unless it is a JSON object with numeric "width" and "height"
// that fit a signed 32-bit value.
std::optional<State> read_state(std::string_view text);

// Compact JSON: no white space, members in a fixed order.
std::string write_state(const State& state);

// 0xAARRGGBB of "#RRGGBB" or "#RRGGBBAA" (the "#" optional, digits in either case); opaque
// black for anything unreadable, opaque when the alpha pair is missing or unreadable.
std::uint32_t parse_color(std::string_view text);
// "#RRGGBBAA" in upper-case hexadecimal.
std::string format_color(std::uint32_t color);

// "marker" 1, "eraser" 2, anything else (compared exactly) 0.
Tool tool_from_name(std::string_view name);

// The width and opacity of a stroke at one of its points, pressure applied for a stylus.
float stroke_width(const Stroke& stroke, const Point& point);
float stroke_alpha(const Stroke& stroke, const Point& point);

// The `width` the sketch window gives a new stroke of a tool with these width settings.
float nominal_width(Tool tool, float min_width, float max_width);

// The member's number when `object` has a member `name` of type number, else `fallback`.
double number_or(const wrenwin::JsonValue& object, std::string_view name, double fallback);

// A whole number below 1e15 in magnitude as an integer, any other finite number with nine
// significant digits (enough to read a 32-bit float back exactly), in the C locale. A
// non-finite number, which JSON cannot hold, is written as null so that it reads back as
// its member's default.
std::string format_number(double value);

}  // namespace wren::core::drawing
