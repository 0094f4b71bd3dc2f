/*
 * Drives the view's password and change-lock actions from request to stored result, with a
 * recording shell standing in for real dialogs. A request leaves a form in the shell, the test
 * answers it through its callback, the store job runs, and its reply updates the editor slot. The
 * checks then compare that slot with the package read back from the store. Work is asynchronous,
 * so the store has to be settled between an answer and the checks on its outcome, except where the
 * state in between is itself under test.
 */
#include <cerrno>
#include <cstdint>

#include "core/store/attachment_intake.hpp"
#include "core/store/note_lock.hpp"
#include "dialogs/form_model.hpp"
#include "foundation/files.hpp"
#include "foundation/image_codec.hpp"
#include "mainview/key_codes.hpp"
#include "main_view_notes_fixture.hpp"

namespace wren {
namespace {

using Action = MainView::LockAction;

// Two shell lists matter here: `forms` keeps the captions and texts of the forms shown, while
// `form_done` holds the callbacks still waiting for an answer. An empty `form_done` after an
// answer therefore means the view accepted it and asked nothing more.
class MainViewLock : public MainViewNotes {
 protected:
  std::u16string reason(const MainView& view, Action action) {
    std::u16string text;
    EXPECT_FALSE(view.can_lock_action(action, &text));
    return text;
  }
  // Answers the one open form with the given masked rows, then waits for the job and reply.
  // A job derives a key from each password it takes, 600,000 rounds of HMAC-SHA256, and a
  // change of password takes two: under the sanitizer, whose allocator sees the rounds' every
  // allocation, one derivation takes seconds, and on a loaded two-core machine a change runs
  // past the usual 20 s wait.
  void answer(std::vector<std::pair<std::string, std::u16string>> rows,
              DialogResult result = DialogResult::ok) {
    // A fatal failure here leaves this helper but not the calling test, which goes on to its own
    // checks.
    ASSERT_EQ(shell.form_done.size(), 1u);
    DialogValues values;
    for (auto& [key, text] : rows) values.fields.push_back(DialogField::text(key, u"", text));
    // The callback is taken out and the list cleared before it runs, because the reply may open
    // the next form, as a wrong password does. Clearing afterwards would throw away that new
    // form's callback.
    auto done = shell.form_done.back();
    shell.form_done.clear();
    done(result, values);
    settle_store(std::chrono::minutes(2));
    // A second round lets store work started by the first reply come back too.
    settle_store();
  }
  // Reads the newest form whether or not it was answered, so at least one must have been opened
  // before.
  std::u16string last_form_title() const { return shell.forms.back().caption; }
  std::u16string last_form_message() const { return shell.forms.back().text; }
};

TEST_F(MainViewLock, ActionsApplyByProtectionStateWithTheirReasons) {
  const std::string id = create_note("plain body\n");
  auto view = std::make_unique<MainView>(1);
  view->set_size(1100, 600, 1);
  // This view has not loaded its list, so no note is shown and these five actions share one
  // reason.
  for (std::int32_t a = 0; a <= 4; ++a)
    EXPECT_EQ(reason(*view, static_cast<Action>(a)), u"No note is open.");
  // Text put in beforehand tells "left alone" apart from "cleared": an action value outside the
  // range is refused without writing a reason.
  std::u16string untouched = u"kept";
  EXPECT_FALSE(view->can_lock_action(static_cast<Action>(7), &untouched));
  EXPECT_EQ(untouched, u"kept");

  view = loaded_view();
  MainView::EditorSlot& slot = open(*view, id);
  // The reason pointer may be null when the caller wants just the yes or no.
  EXPECT_TRUE(view->can_lock_action(Action::protect, nullptr));
  EXPECT_TRUE(view->can_lock_action(Action::lock_changes, nullptr));
  EXPECT_EQ(reason(*view, Action::change_password), u"This note is not protected with a password.");
  EXPECT_EQ(reason(*view, Action::remove_password), u"This note is not protected with a password.");
  EXPECT_EQ(reason(*view, Action::unlock_changes), u"The note is not locked against changes.");

  view->lock_action(Action::lock_changes);
  // No settling comes before these checks: the change lock must reach both the slot's flag and the
  // editor within the call.
  EXPECT_TRUE(slot.edit_locked);
  EXPECT_TRUE(slot.editor->read_only());
  EXPECT_EQ(reason(*view, Action::lock_changes), u"The note is already locked against changes.");
  view->lock_action(Action::unlock_changes);
  EXPECT_FALSE(slot.editor->read_only());
  EXPECT_TRUE(shell.forms.empty());  // neither goes through a sheet
}

TEST_F(MainViewLock, ProtectUnlockAndRemoveKeepTheNoteAndItsText) {
  const std::string id = create_note("secret body\n");
  // A made-up handle under 1, the number `loaded_view()` gives its view. It is no real window and
  // must not be dereferenced.
  shell.handles[1] = reinterpret_cast<NativeWindow>(std::uintptr_t{0x10});
  auto view = loaded_view();
  MainView::EditorSlot* slot = &open(*view, id);

  view->lock_action(Action::protect);
  ASSERT_EQ(last_form_title(), u"Password Protect");
  // Passwords are trimmed before the key is derived: these two name the same key.
  answer({{"password", u" pass word"}, {"confirm", u"pass word "}});
  // Fetched again after the protect, so the checks look at the slot shown now and not at a pointer
  // from before it.
  slot = view->shown_slot();
  ASSERT_TRUE(slot);
  EXPECT_TRUE(slot->locked);
  EXPECT_EQ(md(*slot->editor), u"");  // the plain text left the screen at once
  // While a note is open this is the digest of its plain text, so it has to go together with the
  // text.
  EXPECT_TRUE(slot->text_digest.empty());
  core::NotePackage stored_locked = stored(id);
  ASSERT_TRUE(stored_locked.meta.lock.has_value());
  // Holds both when the stored package has no markdown at all and when it has some without the
  // secret word.
  EXPECT_FALSE(stored_locked.markdown && stored_locked.markdown->find("secret") != std::string::npos);
  EXPECT_EQ(reason(*view, Action::protect), u"This note is already protected with a password.");
  EXPECT_EQ(reason(*view, Action::lock_changes),
            u"This note is locked. Click it and enter its password first.");

  // A press on the placeholder asks for the password.
  CanvasPointer press;
  // The point lies in the detail pane. The form is looked for after settling, whereas a direct
  // call to `unlock_shown_note` can be answered straight away.
  EXPECT_TRUE(view->detail_pointer_down(press, 600, 300));
  settle_store();
  ASSERT_EQ(shell.form_done.size(), 1u);
  EXPECT_EQ(last_form_title(), u"Locked Note");
  EXPECT_EQ(last_form_message(), u"Enter the password to open this note.");
  // A wrong password opens a fresh form with the error as its message, and the next answer goes to
  // that form.
  answer({{"password", u"wrong"}});
  EXPECT_EQ(last_form_message(), u"Invalid Password");
  EXPECT_TRUE(slot->locked);
  answer({{"password", u"whatever"}}, DialogResult::cancel);
  EXPECT_TRUE(shell.form_done.empty());
  EXPECT_TRUE(slot->locked);

  view->unlock_shown_note(u"");
  // The space inside belongs to the password while those at the ends do not, so this matches both
  // spellings given at the protect.
  answer({{"password", u"pass word"}});
  EXPECT_FALSE(slot->locked);
  // The state between locked and plain: the text is readable in the editor while the stored note
  // keeps its protection.
  EXPECT_TRUE(slot->unlocked_protected);
  EXPECT_EQ(md(*slot->editor), u"secret body\n");
  // The slot keeps the derived key, not the typed text, hence the fixed length.
  EXPECT_EQ(slot->password.size(), core::crypto::kNoteKeyBytes);
  EXPECT_TRUE(view->capture_excluded);

  // A wrong old password leaves the note as it was and asks again.
  view->lock_action(Action::change_password);
  EXPECT_EQ(last_form_title(), u"Edit Password Protect");
  answer({{"old", u"nope"}, {"password", u"new"}, {"confirm", u"new"}});
  EXPECT_EQ(last_form_title(), u"Edit Password Protect");
  EXPECT_EQ(last_form_message(), u"Invalid Old Password");
  answer({{"old", u"pass word"}, {"password", u"new"}, {"confirm", u"new"}});
  EXPECT_TRUE(shell.form_done.empty());
  EXPECT_TRUE(slot->unlocked_protected);

  view->lock_action(Action::remove_password);
  EXPECT_EQ(last_form_message(), u"Enter the password to remove the protection from this note.");
  // The password from before the change must fail here, which proves that the change reached the
  // stored note.
  answer({{"password", u"pass word"}});
  EXPECT_EQ(last_form_message(), u"Invalid Password");
  answer({{"password", u"new"}});
  // With protection gone, neither state flag may remain and the key must be dropped.
  EXPECT_FALSE(slot->locked || slot->unlocked_protected);
  EXPECT_TRUE(slot->password.empty());
  EXPECT_FALSE(view->capture_excluded);
  core::NotePackage plain = stored(id);
  EXPECT_FALSE(plain.meta.lock.has_value());
  ASSERT_TRUE(plain.markdown);
  EXPECT_EQ(*plain.markdown, "secret body\n");
  EXPECT_EQ(md(*slot->editor), u"secret body\n");
}

// A note opened while locked holds no pictures until a password opens it: removing the password
// opens it too, and its picture shows and exports at once.
TEST_F(MainViewLock, RemovingThePasswordOfALockedNoteShowsItsPictureAtOnce) {
  const std::string id = create_note("Picture\n\n![p](attachments/p.png)\n");
  // Picture and lock go in as one stored edit before a view exists, so the view first meets the
  // note locked and cannot have the picture left over from an earlier open.
  change_elsewhere(id, [](core::NotePackage& p) {
    // Four bytes for each of 8 × 6 pixels, 192 in all. The width of 8 is checked again at the end.
    std::vector<std::uint8_t> pixels(8 * 6 * 4, 0x80);
    core::att::New picture;
    picture.id = "p";
    picture.entry.kind = core::AttachmentKind::image;
    picture.entry.file = "attachments/p.png";
    picture.entry.name = "p.png";
    picture.entry.type = "image/png";
    ASSERT_TRUE(encode_png(pixels, 8, 6, picture.bytes));
    core::att::add_to_package(p, picture);
    // Few rounds: the password's strength is not what is tried here.
    auto locked = core::crypto::lock_note(p, u"pw", 1000);
    // A failure here leaves just the lambda and the package is still saved unlocked; the check of
    // `locked` after opening then stops the test.
    ASSERT_TRUE(locked.ok()) << locked.error();
    p = std::move(locked).value();
  });
  auto view = loaded_view();
  MainView::EditorSlot* slot = &open(*view, id);
  ASSERT_TRUE(slot->locked);
  ASSERT_EQ(slot->attachments->data(u"attachments/p.png"), nullptr);

  // Removal is asked for directly on the locked note, with no unlock before it.
  view->lock_action(Action::remove_password);
  answer({{"password", u"pw"}});
  slot = view->shown_slot();
  ASSERT_TRUE(slot);
  EXPECT_FALSE(slot->locked || slot->unlocked_protected);
  EXPECT_EQ(md(*slot->editor), u"Picture\n\n![p](attachments/p.png)\n");
  EXPECT_NE(slot->attachments->data(u"attachments/p.png"), nullptr) << "what export reads";
  const auto size = slot->attachments->image_size(u"attachments/p.png");
  ASSERT_TRUE(size) << "what the editor draws";
  EXPECT_EQ(size->width, 8);
  EXPECT_FALSE(stored(id).meta.lock.has_value());
}

TEST_F(MainViewLock, AnUnlockThatArrivesForAnotherNoteChangesNothing) {
  const std::string a = create_note("first\n"), b = create_note("second\n");
  auto view = loaded_view();
  open(*view, a);
  view->lock_action(Action::protect);
  answer({{"password", u"pw"}, {"confirm", u"pw"}});
  view->unlock_shown_note(u"");
  ASSERT_EQ(shell.form_done.size(), 1u);
  // The callback is held back by hand so that another note can be opened between the request and
  // its answer, which `answer()` would not allow.
  auto done = shell.form_done.back();
  shell.form_done.clear();
  open(*view, b);
  DialogValues values;
  values.fields.push_back(DialogField::text("password", u"", u"pw"));
  // The password is the right one, so nothing but the change of note can keep the first note
  // locked.
  done(DialogResult::ok, values);
  settle_store();
  settle_store();
  MainView::EditorSlot* shown = view->shown_slot();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->note_id, b);
  EXPECT_FALSE(view->capture_excluded);
  // The first note's slot may already be closed. If it is still held, it must have stayed locked.
  for (const auto& slot : view->slots)
    if (slot->note_id == a) {
      EXPECT_TRUE(slot->locked);
    }
}

TEST_F(MainViewLock, ALockedNoteShowsThePlaceholderInsteadOfItsText) {
  const std::string id = create_note("secret\n");
  auto view = loaded_view();
  open(*view, id);
  view->lock_action(Action::protect);
  answer({{"password", u"pw"}, {"confirm", u"pw"}});
  advance(*view, 0.5);
  testing::Window window;
  for (const double scale : {1.0, 2.0}) {
    const testing::Frame frame = window.draw(*view, 1100, 600, scale);
    frame.save("locked_placeholder_" + std::to_string(static_cast<int>(scale)));
    const double left = view->detail_left();
    // The middle of the detail pane: with a left edge of 300 it would be 300 + 800 / 2 = 700.
    const double cx = left + (1100 - left) / 2;
    // The panel fills the pane; the title line below the centre carries darker pixels.
    const std::uint32_t panel = frame.at(left + 20, 580, scale);
    EXPECT_EQ(frame.at(cx, 150, scale), panel);
    int ink = 0;
    // Half-unit steps meet each pixel about once at scale 2 and about four times at scale 1, so
    // `ink` counts samples, not pixels. Any colour other than the panel's counts.
    for (double x = cx - 80; x < cx + 80; x += 0.5)
      for (double y = 295; y < 312; y += 0.5)
        if (frame.at(x, y, scale) != panel) ++ink;
    EXPECT_GT(ink, 20) << scale;
  }
}

// Without a mouse: Enter on the locked note's row, and Enter in its placeholder once F6 gave
// the note pane the keys, ask for the password; other keys there type nothing.
TEST_F(MainViewLock, EnterOnALockedNotesRowOrPlaceholderAsksForThePassword) {
  const std::string id = create_note("secret body\n");
  auto view = loaded_view();
  MainView::EditorSlot* slot = &open(*view, id);
  view->lock_action(Action::protect);
  answer({{"password", u"pw"}, {"confirm", u"pw"}});
  slot = view->shown_slot();
  ASSERT_TRUE(slot && slot->locked);
  const KeyState none{};

  view->set_focus(MainView::focus_list);
  EXPECT_TRUE(view->key_down(vk::enter, none, false));
  settle_store();
  ASSERT_EQ(shell.form_done.size(), 1u);
  EXPECT_EQ(last_form_title(), u"Locked Note");
  // Cancelling must leave the keys with the list, since the F6 press below starts from there.
  answer({{"password", u""}}, DialogResult::cancel);
  EXPECT_TRUE(slot->locked);
  EXPECT_EQ(view->focus, MainView::focus_list);

  EXPECT_TRUE(view->key_down(vk::function_key(6), none, false));
  EXPECT_EQ(view->focus, MainView::focus_editor);
  EXPECT_FALSE(view->key_down(vk::back, none, false));
  // The character is reported as taken although it types nothing, while Backspace above is
  // reported as not handled.
  EXPECT_TRUE(view->char_received(u'x', none));
  EXPECT_EQ(md(*slot->editor), u"");
  // With one `KeyState` flag set, Enter is not taken and opens no form.
  EXPECT_FALSE(view->key_down(vk::enter, KeyState{false, true, false, false}, false));
  EXPECT_TRUE(shell.form_done.empty());
  EXPECT_TRUE(view->key_down(vk::enter, none, false));
  settle_store();
  EXPECT_EQ(last_form_title(), u"Locked Note");
  answer({{"password", u"pw"}});
  EXPECT_FALSE(slot->locked);
  // The body has no "x" of its own, so this comparison would show the character pressed while the
  // note was locked.
  EXPECT_EQ(md(*slot->editor), u"secret body\n");
  EXPECT_EQ(view->focus, MainView::focus_editor);
  EXPECT_FALSE(stored(id).markdown && stored(id).markdown->find('x') != std::string::npos);
}

// The failure is a line of the window's bar naming the note and the cause, never a box.
TEST_F(MainViewLock, AFailedProtectGivesTheTextBackAndSaysSoInTheBar) {
  const std::string id = create_note("kept body\n");
  auto view = loaded_view();
  MainView::EditorSlot& slot = open(*view, id);
  view->lock_action(Action::protect);
  // Armed after the form is open and before it is answered, so the failure meets the protect's own
  // save.
  core::detail::inject_write_failure(1, ENOSPC);
  answer({{"password", u"pw"}, {"confirm", u"pw"}});
  // The injected failure is state outside the view and would otherwise carry over into later
  // writes.
  core::detail::inject_write_failure(0, 0);
  EXPECT_FALSE(slot.locked);
  // Protecting clears the editor at once, so a failed save has to put the text back and make it
  // editable again.
  EXPECT_EQ(md(*slot.editor), u"kept body\n");
  EXPECT_FALSE(slot.editor->read_only());
  EXPECT_TRUE(shell.messages.empty());
  // Comparing the whole list also proves that the failure is told once.
  EXPECT_EQ(view->failures_to_tell,
            std::vector<std::u16string>{
                u"“kept body” could not be protected with a password: the disk is full."});
  EXPECT_TRUE(view->can_lock_action(Action::protect, nullptr));
  EXPECT_FALSE(stored(id).meta.lock.has_value());
  EXPECT_NE(log_text().find("save note " + id + " (protect): "), std::string::npos);
}

TEST_F(MainViewLock, TheEditorTakesNoTypingWhileAChangeOfPasswordRuns) {
  const std::string id = create_note("body\n");
  auto view = loaded_view();
  open(*view, id);
  view->lock_action(Action::protect);
  answer({{"password", u"old"}, {"confirm", u"old"}});
  view->unlock_shown_note(u"");
  answer({{"password", u"old"}});
  MainView::EditorSlot* slot = view->shown_slot();
  ASSERT_TRUE(slot && slot->unlocked_protected);

  view->lock_action(Action::change_password);
  DialogValues values;
  values.fields.push_back(DialogField::text("old", u"", u"old"));
  values.fields.push_back(DialogField::text("password", u"", u"new"));
  values.fields.push_back(DialogField::text("confirm", u"", u"new"));
  // The callback is run by hand because `answer()` would wait for the job to end, and the
  // read-only state exists just while it runs.
  auto done = shell.form_done.back();
  shell.form_done.clear();
  done(DialogResult::ok, values);
  // Checked before any settling: the editor must be closed to typing by the time the callback
  // returns, or keys could land during the job.
  EXPECT_TRUE(slot->editor->read_only());
  settle_store();
  settle_store();
  EXPECT_FALSE(slot->editor->read_only());

  // Only the new password opens the stored note now.
  core::NotePackage locked = stored(id);
  // Both passwords are tried on one loaded package, so the results speak of the same stored state.
  EXPECT_FALSE(core::crypto::unlock(locked, u"old").ok());
  EXPECT_TRUE(core::crypto::unlock(locked, u"new").ok());
}

}  // namespace
}  // namespace wren
