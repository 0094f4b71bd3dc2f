// The question before a link opens. With a first byte that is even, the rest of the bytes choose
// a drawn link (support/link_cases.hpp: look-alike, marked, invisible, framed and split texts
// and targets) and the rule must answer as the drawing requires. With an odd one, the rest is
// a line, a NUL, and a target, the link being the units between two offsets the next two bytes
// give: any text and target are answered, and a question names what the text shows.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/edit/link_question.hpp"
#include "fuzz_support.hpp"
#include "support/link_cases.hpp"

namespace {

// Choices read from the fuzz bytes, two at a time; 0 once they run out.
struct ByteDraw {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pick(std::size_t n) {
    std::size_t value = 0;
    for (int i = 0; i < 2 && size > 0; ++i, ++data, --size) value = value * 256 + *data;
    return value % n;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  if ((data[0] & 1) == 0) {
    ByteDraw draw{data + 1, size - 1};
    const wren::testing::LinkCase drawn = wren::testing::draw_link_case(draw);
    const std::string failure = wren::testing::link_case_failure(drawn);
    if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
    wren::fuzz::check(failure.empty(), "a drawn link is answered as the rule requires");
    return 0;
  }
  if (size < 3) return 0;
  const std::string bytes(wren::fuzz::as_bytes(data + 3, size - 3));
  const std::size_t nul = bytes.find('\0');
  const std::u16string line = wren::to_utf16(bytes.substr(0, nul));
  const std::u16string target = nul == std::string::npos ? u"" : wren::to_utf16(bytes.substr(nul + 1));
  const std::size_t a = line.empty() ? 0 : data[1] % (line.size() + 1);
  const std::size_t b = line.empty() ? 0 : data[2] % (line.size() + 1);
  const wren::core::edit::LinkText text{line, std::min(a, b), std::max(a, b)};
  if (const auto question = wren::core::edit::link_question(text, target))
    wren::fuzz::check(!question->shown.empty(), "a question names what the text shows");
  wren::fuzz::check(!wren::core::edit::link_as_shown(target).empty() || target.empty(),
                    "a link shows as something");
  return 0;
}
