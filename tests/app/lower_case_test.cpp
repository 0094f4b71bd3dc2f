#include "app/lower_case.hpp"

#include <gtest/gtest.h>

namespace wren {
namespace {

TEST(LowerCaseWide, LowersEachUnitAloneAndKeepsTheLength) {
  struct Case {
    std::u16string in, out;
  } cases[] = {
      {u"Arial", u"arial"},
      {u"\u00C0B\u0130", u"\u00E0bi"},     // İ lowers to a plain i: one unit for one
      {u"\U0001D400X", u"\U0001D400x"},    // surrogate halves stay as they are
      {u"\u03A3\u03A3", u"\u03C3\u03C3"},  // no final-sigma context
      {u"", u""},
  };
  for (const auto& c : cases) {
    const auto lowered = lower_case_wide(c.in);
    EXPECT_EQ(lowered, c.out);
    EXPECT_EQ(lowered.size(), c.in.size());
  }
}

}  // namespace
}  // namespace wren
