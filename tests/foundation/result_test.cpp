#include "foundation/result.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using wren::core::make_error_result;
using wren::core::make_value_result;
using wren::core::Result;

TEST(Result, SuccessHasValueAndEmptyError) {
  Result<std::vector<int>> r(std::vector<int>{1, 2});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.index(), 0u);
  EXPECT_EQ(r.value().size(), 2u);
  EXPECT_EQ(r.error(), "");
}

TEST(Result, FailureThrowsOnValueAndEmptiesItsSource) {
  std::string text = "wrong password";
  Result<int> r = make_error_result(std::move(text));
  EXPECT_TRUE(text.empty());
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "wrong password");
  EXPECT_THROW((void)r.value(), std::bad_variant_access);
}

TEST(Result, StringResultsAreMadeExplicitly) {
  Result<std::string> ok = make_value_result("");
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.value(), "");
  Result<std::string> bad = make_error_result("");
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "");
  static_assert(!std::is_constructible_v<Result<std::string>, std::string>);
}

TEST(Result, VoidFormCarriesFlagAndText) {
  Result<void> ok;
  EXPECT_FALSE(ok.failed);
  EXPECT_TRUE(ok.error.empty());
  Result<void> bad = make_error_result("no such label");
  EXPECT_TRUE(bad.failed);
  EXPECT_EQ(bad.error, "no such label");
}

TEST(Result, CopiesAndMovesFollowTheAlternative) {
  Result<std::string> a = make_error_result("x");
  Result<std::string> b = a;
  EXPECT_EQ(b.error(), "x");
  Result<std::string> c = make_value_result("v");
  b = std::move(c);
  EXPECT_EQ(b.value(), "v");
}

}  // namespace
