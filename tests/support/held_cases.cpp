// Fails every case that a failed shared set-up holds back. GoogleTest marks the cases after a
// failed environment or SetUpTestSuite as skipped, and a skip reads as "cannot run on this
// machine": a window that did not come within its deadline is a failure, of every case that
// needed it, with what the set-up saw. Linked into every test program with the case marker.
#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// What a failed set-up reported, or empty when it did not fail.
std::string failures_of(const ::testing::TestResult& result) {
  std::string seen;
  for (int i = 0; i < result.total_part_count(); ++i) {
    const ::testing::TestPartResult& part = result.GetTestPartResult(i);
    if (!part.failed()) continue;
    seen += "\n";
    if (part.file_name()) seen += std::string(part.file_name()) + ":" + std::to_string(part.line_number()) + ": ";
    seen += part.message();
  }
  return seen;
}

class HeldCases : public ::testing::EmptyTestEventListener {
  void OnEnvironmentsSetUpEnd(const ::testing::UnitTest& unit) override {
    // GoogleTest runs no case after a fatal failure here.
    if (unit.ad_hoc_test_result().HasFatalFailure())
      environment_ = failures_of(unit.ad_hoc_test_result());
  }

  void OnTestStart(const ::testing::TestInfo& info) override {
    std::string seen = environment_;
    if (seen.empty()) {
      // The suite's own set-up has run by its first case; GoogleTest then skips every case of
      // a suite whose set-up failed. Later failures outside a case hold nothing back.
      const ::testing::TestSuite* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
      if (!suite) return;
      if (started_.insert(info.test_suite_name()).second)
        suite_ = suite->ad_hoc_test_result().Failed() ? failures_of(suite->ad_hoc_test_result())
                                                        : std::string();
      seen = suite_;
    }
    if (seen.empty()) return;
    [&seen] { FAIL() << "held back by the shared set-up, which failed:" << seen; }();
  }

  std::string environment_;
  std::string suite_;
  std::set<std::string> started_;
};

[[maybe_unused]] const bool installed =
    (::testing::UnitTest::GetInstance()->listeners().Append(new HeldCases), true);

}  // namespace
