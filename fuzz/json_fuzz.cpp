// JSON values: any bytes parse or fail without harm, and what parses writes out as JSON that
// reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/json.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using wrenwin::JsonValue;
  JsonValue value;
  std::string error;
  if (!JsonValue::parse(wren::fuzz::as_bytes(data, size), &value, &error)) {
    wren::fuzz::check(!error.empty(), "a failed parse names its error");
    return 0;
  }
  for (bool sorted : {false, true}) {
    const std::string text = value.dump(sorted);
    JsonValue again;
    wren::fuzz::check(JsonValue::parse(text, &again), "written JSON parses");
    wren::fuzz::check(again.dump(sorted) == text, "written JSON writes back the same");
  }
  // Assigning a value from inside itself must not read freed memory.
  if (value.type == JsonValue::array_type && value.array_size() > 0) value = value.array_at(0);
  return 0;
}
