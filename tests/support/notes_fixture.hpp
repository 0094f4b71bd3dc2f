// A test with the notes service running on a private data folder and a desktop theme the test
// switches itself: what every test of a window's views starts from. The service's worker and
// the default main context are real; tests turn the loop with loop_until.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "core/store/note_store.hpp"
#include "foundation/theme.hpp"
#include "notes/notes_service.hpp"
#include "notes/store_steps.hpp"
#include "support/data_folder.hpp"
#include "support/main_loop.hpp"

namespace wren::testing {

// A desktop whose dark preference is the test's flag; theme_on_system_change picks it up.
class FakeDesktop final : public SystemTheme {
 public:
  explicit FakeDesktop(const bool* dark) : dark_(dark) {}
  SystemThemeState read() override {
    SystemThemeState s;
    s.dark = *dark_;
    return s;
  }
  void watch(std::function<void()>) override {}

 private:
  const bool* dark_;
};

class NotesServiceTest : public ::testing::Test {
 protected:
  // With `fake_reconcile` the opening skips the index reconciliation (an empty store needs
  // none); with `data_folder` false the service fails to open.
  explicit NotesServiceTest(bool fake_reconcile = false, bool data_folder = true)
      : data(data_folder), fake_reconcile_(fake_reconcile) {}

  void SetUp() override {
    theme_testing::reset(std::make_unique<FakeDesktop>(&desktop_dark));
    notes::notes_testing::reset();
    if (fake_reconcile_) {
      notes::StoreSteps steps;
      steps.reconcile = [](core::NoteStore&) {
        return core::Result<notes::ReconcileSummary>(notes::ReconcileSummary{});
      };
      notes::notes_testing::set_store_steps(steps);
    }
  }
  void TearDown() override {
    notes::stop();
    notes::notes_testing::reset();
    theme_testing::reset(nullptr);
  }

  // Starts the service and waits until it has opened (or failed to).
  void start_notes() {
    notes::start();
    ASSERT_TRUE(loop_until([] { return notes::status() != notes::status_opening; }));
  }

  // Runs `job` on the store's worker and waits for it and the replies posted before it.
  static void on_store(std::function<void(core::NoteStore&)> job) {
    std::atomic<bool> done{false};
    notes::with_store([&](core::NoteStore* store) {
      if (store) job(*store);
      notes::post_to_ui([&] { done = true; });
    });
    ASSERT_TRUE(loop_until([&] { return done.load(); }));
  }

  // Switches the desktop's appearance as a system change would.
  void set_desktop_dark(bool dark) {
    if (theme_preference() != 0) set_theme_preference(0);  // follow the desktop
    desktop_dark = dark;
    theme_on_system_change();
  }

  bool desktop_dark = false;
  ScopedDataFolder data;

 private:
  bool fake_reconcile_;
};

}  // namespace wren::testing
