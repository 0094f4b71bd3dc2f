/*
 * Checks the contract of a result that holds either a value or an error text. A result with a
 * value type is read through ok(), value() and error(), while the void form has no value and
 * exposes its flag and text as plain fields. What make_value_result and make_error_result return
 * converts to the result type being initialised or assigned.
 */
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
  // An empty error text is still a failure, so callers must test ok() and not whether error() is
  // empty.
  Result<std::string> bad = make_error_result("");
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "");
  // A bare string could be meant as the value or as the error text, so the constructor has to
  // refuse it at compile time.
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

TEST(Result, ErrorTextSurvivesCopiesAndMoves) {
  Result<std::string> failed = make_error_result("the note is not locked");
  Result<std::string> copy = failed;
  Result<std::string> moved = std::move(copy);
  EXPECT_EQ(failed.error(), "the note is not locked");
  EXPECT_EQ(moved.error(), "the note is not locked");
  // Overwritten by a success, a result reports no error text any more.
  moved = make_value_result("v");
  EXPECT_TRUE(moved.ok());
  EXPECT_EQ(moved.error(), "");
  Result<void> failed_void = make_error_result("no such label");
  Result<void> moved_void = std::move(failed_void);
  EXPECT_TRUE(moved_void.failed);
  EXPECT_EQ(moved_void.error, "no such label");
}

}  // namespace
