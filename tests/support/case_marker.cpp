// Leaves the name of the case under way beside the program's report (<entry>.running next to
// <entry>.xml), and removes it when the program ends its run. A program that crashes or is
// stopped by its timeout writes no report, so the marker is what names the case it was in
// (scripts/test_counts.py reads it). Linked into every test program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

class CaseMarker : public ::testing::EmptyTestEventListener {
  void OnTestProgramStart(const ::testing::UnitTest&) override {
    std::string output = GTEST_FLAG_GET(output);
    const std::string xml = ".xml";
    if (output.rfind("xml:", 0) != 0 || output.size() < 4 + xml.size() ||
        output.compare(output.size() - xml.size(), xml.size(), xml) != 0)
      return;  // no report of its own (a directory or no output): nothing to name it by
    path_ = output.substr(4, output.size() - 4 - xml.size()) + ".running";
  }

  void OnTestStart(const ::testing::TestInfo& info) override {
    if (path_.empty()) return;
    const std::string name = std::string(info.test_suite_name()) + "." + info.name() + "\n";
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t written = ::write(fd, name.data(), name.size());
    ::close(fd);
  }

  void OnTestProgramEnd(const ::testing::UnitTest&) override {
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  std::string path_;
};

// Installed before main: the program's own main (GoogleTest's) stays as it is.
[[maybe_unused]] const bool installed =
    (::testing::UnitTest::GetInstance()->listeners().Append(new CaseMarker), true);

}  // namespace
