// Drawing states of sketches: any text reads as a state or none, and a state read writes
// JSON that reads back to the same state.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/dialect/drawing_state.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wren::core::drawing;
  const auto text = wren::fuzz::as_bytes(data, size);
  const std::uint32_t color = parse_color(text);
  wren::fuzz::check(parse_color(format_color(color)) == color, "a written colour reads back");
  const auto state = read_state(text);
  if (!state) return 0;
  for (const Stroke& stroke : state->strokes) {
    for (const Point& point : stroke.points) {
      stroke_width(stroke, point);
      stroke_alpha(stroke, point);
    }
  }
  const std::string written = write_state(*state);
  const auto again = read_state(written);
  wren::fuzz::check(again.has_value(), "a written state reads back");
  wren::fuzz::check(write_state(*again) == written, "a state writes the same JSON twice");
  return 0;
}
