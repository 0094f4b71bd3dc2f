/*
 * Runs the Create Sample Notes command from its confirmation to the message or change notification
 * that follows. The start helper replaces the service's sample step with one that reports a chosen
 * number, picks the samples folder and opens the service; run then issues the command and answers
 * the question. What the user is told depends on both the reported number and the state of the
 * folder.
 */
#include "app/app_window.hpp"
#include "foundation/text.hpp"
#include "mainview/main_view.hpp"
#include "mainview_test_support.hpp"

namespace wren {
namespace {

using testing::loop_until;

// The command against the recording shell, with the service's sample step replaced so that
// each case chooses what the creation reports.
class SampleNotes : public testing::MainViewTest {
 protected:
  // The steps and the folder are set before start_notes so that the service opens with them. Only
  // add_samples differs from the default steps; it ignores the samples it is given and returns
  // `created`.
  void start(std::u16string folder, std::int32_t created) {
    notes::StoreSteps steps = notes::default_store_steps();
    steps.add_samples = [created](core::NoteStore&, const std::vector<core::SampleNote>&,
                                  std::string_view, std::int64_t, const core::SampleLog&) {
      return created;
    };
    notes::notes_testing::set_store_steps(steps);
    notes::notes_testing::set_samples_folder(std::move(folder));
    start_notes();
    ASSERT_EQ(notes::status(), notes::status_open);
  }
  // Runs the command and answers its confirmation.
  void run(bool accept) {
    create_sample_notes(4, nullptr);
    ASSERT_EQ(shell.forms.size(), 1u);
    EXPECT_EQ(shell.forms[0].window, 4);
    EXPECT_EQ(shell.forms[0].caption, u"Create Sample Notes");
    EXPECT_EQ(shell.forms[0].text, u"Create the sample notes?");
    shell.confirm_done[0](accept);
    // Creation goes through the store after the answer, so the store is settled before a caller
    // looks at messages or changes.
    settle_store();
    settle_store();
  }
  std::u16string shipped() const { return to_utf16(std::string(WREN_SHIPPED_SAMPLES)); }
};

TEST_F(SampleNotes, CancellingCreatesAndShowsNothing) {
  // The step would report six notes, so silence here can only come from the refused confirmation.
  start(shipped(), 6);
  int changes = 0;
  notes::on_changed([&] { ++changes; });
  run(false);
  EXPECT_TRUE(shell.messages.empty());
  EXPECT_EQ(changes, 0);
}

TEST_F(SampleNotes, CreatedNotesShowNoMessage) {
  start(shipped(), 6);
  int changes = 0;
  notes::on_changed([&] { ++changes; });
  run(true);
  EXPECT_TRUE(shell.messages.empty());
  EXPECT_EQ(changes, 1);  // the views reload through the change notification
}

TEST_F(SampleNotes, AFailureSaysWhatTheServiceKnows) {
  const std::u16string plain = u"The sample notes could not be created.";
  struct Case {
    const char* name;
    bool shipped;
    std::u16string expected;
  } cases[] = {
      // Samples found, none created, no message: the pointer to the logs.
      {"found", true, plain + u"\n\nSee Help ▸ Show Logs… for the details."},
      // No samples folder: the service's own message.
      {"missing", false, plain + u"\n\nthe sample notes are missing: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shell.messages.clear();
    shell.forms.clear();
    shell.confirm_done.clear();
    // Each round needs a new service because the folder and the reported count are fixed at start.
    // The shell's lists are cleared too, as run expects exactly one form and answers the first
    // confirmation.
    notes::stop();
    notes::notes_testing::reset();
    start(c.shipped ? shipped() : to_utf16((data.path() / "none").string()), 0);
    run(true);
    ASSERT_EQ(shell.messages.size(), 1u);
    EXPECT_EQ(shell.messages[0].window, 4);
    EXPECT_EQ(shell.messages[0].caption, u"Create Sample Notes");
    // Only the beginning is compared, which leaves room for whatever follows "missing: " and may
    // differ from run to run.
    EXPECT_EQ(shell.messages[0].text.substr(0, c.expected.size()), c.expected);
  }
}

TEST_F(SampleNotes, AnEmptySamplesFolderSaysZeroAndFailsWithTheSentenceAlone) {
  const auto empty = data.path() / "empty-samples";
  // The folder exists but holds nothing, unlike the missing one above. The service then counts
  // zero samples and has no message of its own, and the pointer to the logs is left out as well.
  std::filesystem::create_directories(empty);
  start(to_utf16(empty.string()), 0);
  EXPECT_EQ(notes::sample_note_count(), 0);
  run(true);
  ASSERT_EQ(shell.messages.size(), 1u);
  EXPECT_EQ(shell.messages[0].text, u"The sample notes could not be created.");
}

TEST_F(SampleNotes, NothingWithoutAShell) {
  start(shipped(), 6);
  // The recording shell still belongs to the fixture after it is detached, so its lists can show
  // that nothing reached it.
  app_internal::set_shell(nullptr);
  create_sample_notes(4, nullptr);
  EXPECT_TRUE(shell.forms.empty());
  EXPECT_EQ(shell.count("confirm"), 0);
}

}  // namespace
}  // namespace wren
