// The parts of sheets that need no display: the theme they take, the guard around form code
// and the queue's order, with stand-in jobs.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/theme.hpp"
#include "shell/forms/form_support.hpp"
#include "shell/forms/sheet.hpp"
#include "shell/forms/sheet_record.hpp"

namespace {

// Answers read() with the state it was built with and drops the callback given to watch(), so no
// change is ever reported by itself. A test has to call theme_on_system_change() to have a new
// state picked up.
class FakeTheme : public wren::SystemTheme {
 public:
  explicit FakeTheme(wren::SystemThemeState s) : state_(s) {}
  wren::SystemThemeState read() override { return state_; }
  void watch(std::function<void()>) override {}

 private:
  wren::SystemThemeState state_;
};

// High contrast gives mode 0 whatever the dark flag and the preference say, as the last two rows
// show. Otherwise dark is 2 and light is 1, and a preference of 2 turns a light system dark (third
// row).
TEST(SheetTheme, HighContrastWinsElseLightOrDark) {
  struct Case {
    bool dark, high_contrast;
    std::uint32_t window;
    int preference;
    int mode;
  } cases[] = {
      {false, false, 0xFFFFFF, 0, 1}, {true, false, 0xFFFFFF, 0, 2}, {false, false, 0xFFFFFF, 2, 2},
      {true, true, 0x000000, 2, 0},   {false, true, 0xFFFFFF, 1, 0},
  };
  for (const Case& c : cases) {
    wren::theme_testing::reset(std::make_unique<FakeTheme>(
        wren::SystemThemeState{c.dark, c.high_contrast, c.window}));
    wren::set_theme_preference(c.preference);
    wren::theme_on_system_change();
    EXPECT_EQ(wrenwinui::theme_mode(), c.mode) << c.dark << c.high_contrast << c.preference;
  }
  wren::theme_testing::reset(nullptr);
}

// guarded() swallows what its step throws and returns false. 42 is no std::exception and has no
// text to add, so its line ends right after the step's name.
TEST(SheetGuard, AThrowLogsOneLineAndOneBeepAndTheNextCallRuns) {
  int beeps = 0;
  wrenwinui::set_beep_hook([&] { ++beeps; });
  struct Case {
    std::function<void()> step;
    const char* line;
  } cases[] = {
      {[] { throw std::runtime_error("boom"); }, "[winui-dialog] exception in on_change: boom\n"},
      {[] { throw 42; }, "[winui-dialog] exception in on_change\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(wrenwinui::guarded("on_change", c.step));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
  }
  EXPECT_EQ(beeps, 2);
  bool ran = false;
  EXPECT_TRUE(wrenwinui::guarded("on_change", [&] { ran = true; }));
  EXPECT_TRUE(ran);
  EXPECT_EQ(beeps, 2);
  // The hook refers to the local counter, so it must go before the test returns.
  wrenwinui::set_beep_hook(nullptr);
}

// A runs inside enqueue_sheet() because the slot is empty; B and C wait while it is taken.
TEST(SheetQueue, RunsAtOnceWhenIdleAndInOrderAfter) {
  std::vector<std::string> ran;
  // A stand-in job takes the current-sheet slot as opening a sheet would.
  auto job = [&](const char* name) {
    return [&ran, name] {
      ran.push_back(name);
      wrenwinui::current_sheet() = std::make_shared<wrenwinui::Sheet>();
    };
  };
  wrenwinui::enqueue_sheet(job("A"));
  EXPECT_EQ(ran, std::vector<std::string>{"A"});
  wrenwinui::enqueue_sheet(job("B"));
  wrenwinui::enqueue_sheet(job("C"));
  // With A still in the slot this call starts nothing.
  wrenwinui::show_next_sheet();
  EXPECT_EQ(ran.size(), 1u);
  EXPECT_TRUE(wrenwinui::sheet_showing());
  // Emptying the slot does not start the next job. show_next_sheet() has to follow, and it runs
  // one job per call, since that job fills the slot again.
  wrenwinui::current_sheet().reset();
  wrenwinui::show_next_sheet();
  wrenwinui::current_sheet().reset();
  wrenwinui::show_next_sheet();
  EXPECT_EQ(ran, (std::vector<std::string>{"A", "B", "C"}));
  wrenwinui::close_all_sheets();
  EXPECT_FALSE(wrenwinui::sheet_showing());
  EXPECT_EQ(wrenwinui::sheet_testing::queued(), 0u);
}

}  // namespace
