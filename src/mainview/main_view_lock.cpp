// Password protection of the shown note and its lighter lock against changes. Key derivation
// runs only in store jobs; every password, note key and plain copy a job gets is wiped by the
// holder that owns it, also when the job never runs.
#include <memory>

#include "app/core_hooks.hpp"
#include "app/shell_ops.hpp"
#include "canvas/chrome.hpp"
#include "core/store/attachment_intake.hpp"
#include "core/store/content_hash.hpp"
#include "core/store/note_lock.hpp"
#include "core/store/note_store.hpp"
#include "dialogs/form_model.hpp"
#include "foundation/files.hpp"
#include "foundation/localisation.hpp"
#include "foundation/text.hpp"
#include "mainview/main_view.hpp"
#include "mainview/unsaved_notes.hpp"
#include "notes/note_saves.hpp"
#include "notes/notes_service.hpp"

namespace wren {

namespace {

using Secret = std::shared_ptr<std::u16string>;
using SecretBytes = std::shared_ptr<std::string>;

Secret secret(std::u16string text) {
  return Secret(new std::u16string(std::move(text)), [](std::u16string* s) {
    core::crypto::wipe_wstring(*s);
    delete s;
  });
}
SecretBytes secret_bytes(std::string text) {
  return SecretBytes(new std::string(std::move(text)), [](std::string* s) {
    core::crypto::wipe_string(*s);
    delete s;
  });
}

// A password field: the sheet it is made for shows it after this, so what is typed there never
// goes into a core.
DialogField masked(std::string key, std::u16string label) {
  core::crypto::keep_out_of_core_dumps();
  DialogField field = DialogField::text(std::move(key), std::move(label), u"");
  field.password = true;
  return field;
}

bool wrong_password(const std::string& error) { return error == core::crypto::kWrongPassword; }

// The message line of a sheet shown again after a failed job.
std::u16string retry_message(const core::ErrorText& error, const char16_t* wrong) {
  return wrong_password(error.text) ? wtr(wrong) : core::failure_cause(error.code);
}

std::u16string retry_message(const notes::SaveOutcome& outcome, const char16_t* wrong) {
  return wrong_password(outcome.error) ? wtr(wrong) : failure_reason(outcome);
}

// A sheet that a failed job shows again with a message; the function holds itself weakly,
// each pending sheet or job strongly.
using Retry = std::shared_ptr<std::function<void(const std::u16string&)>>;

void store_plain(const std::string& note_id, std::shared_ptr<std::string> markdown);

}  // namespace

bool MainView::can_lock_action(LockAction action, std::u16string* reason) const {
  const auto refuse = [reason](const char16_t* text) {
    if (reason) *reason = wtr(text);
    return false;
  };
  const auto value = static_cast<std::int32_t>(action);
  if (value < 0 || value > 4) return false;
  const EditorSlot* slot = shown_slot();
  if (!slot || !slot->editor) return refuse(u"No note is open.");
  const bool protected_note = slot->locked || slot->unlocked_protected;
  switch (action) {
    case LockAction::protect:
      return !protected_note || refuse(u"This note is already protected with a password.");
    case LockAction::change_password:
    case LockAction::remove_password:
      return protected_note || refuse(u"This note is not protected with a password.");
    case LockAction::lock_changes:
      if (slot->locked) return refuse(u"This note is locked. Click it and enter its password first.");
      return !slot->edit_locked || refuse(u"The note is already locked against changes.");
    case LockAction::unlock_changes:
      return slot->edit_locked || refuse(u"The note is not locked against changes.");
  }
  return false;
}

void MainView::lock_action(LockAction action) {
  if (!can_lock_action(action, nullptr)) return;
  EditorSlot* slot = shown_slot();
  ShellOps* ops = shell();
  if (action == LockAction::lock_changes || action == LockAction::unlock_changes) {
    slot->edit_locked = action == LockAction::lock_changes;
    slot->editor->set_read_only(slot->edit_locked);
    text::notify(window_id, text::Change::focus);
    step_animations();
    return;
  }
  if (!ops) return;
  const std::int32_t slot_id = slot->id;
  const std::string note_id = slot->note_id;
  std::weak_ptr<int> weak = alive;

  if (action == LockAction::protect) {
    DialogSpec form;
    form.title = wtr(u"Password Protect");
    form.fields.push_back(masked("password", wtr(u"Password:")));
    form.fields.push_back(masked("confirm", wtr(u"Confirm Password:")));
    form.ok_text = wtr(u"Lock");
    form.focus_key = "password";
    form.validate = [](const DialogValues& v) {
      const auto bad = core::crypto::check_new_password(v.text("password"), v.text("confirm"));
      return bad ? wtr(bad->c_str()) : std::u16string();
    };
    show_form_over_note(form, [this, weak, slot_id, note_id](DialogResult result,
                                                                   const DialogValues& values) {
      if (weak.expired() || result != DialogResult::ok) return;
      protect_slot(slot_id, note_id, secret(values.text("password")));
    });
    return;
  }

  // Change and removal: every open note is saved first, so the job re-wraps what is on screen.
  save_all();
  const bool change = action == LockAction::change_password;
  auto show = std::make_shared<std::function<void(const std::u16string&)>>();
  std::weak_ptr<std::function<void(const std::u16string&)>> self = show;
  *show = [this, weak, self, slot_id, note_id, change](const std::u16string& message) {
    ShellOps* ops = shell();
    Retry again = self.lock();
    if (weak.expired() || !ops || !again) return;
    DialogSpec form;
    if (change) {
      form.title = wtr(u"Edit Password Protect");
      form.message = message;
      form.fields.push_back(masked("old", wtr(u"Old Password:")));
      form.fields.push_back(masked("password", wtr(u"Password:")));
      form.fields.push_back(masked("confirm", wtr(u"Confirm Password:")));
      form.ok_text = wtr(u"Update");
      form.focus_key = "old";
      form.validate = [](const DialogValues& v) {
        const auto bad =
            core::crypto::check_old_password(v.text("old"), v.text("password"), v.text("confirm"));
        return bad ? wtr(bad->c_str()) : std::u16string();
      };
    } else {
      form.title = wtr(u"Remove Password Protect");
      form.message = message.empty()
                         ? wtr(u"Enter the password to remove the protection from this note.")
                         : message;
      form.fields.push_back(masked("password", wtr(u"Password:")));
      form.ok_text = wtr(u"Remove");
      form.focus_key = "password";
    }
    show_form_over_note(form, [this, weak, again, slot_id, note_id, change](
                                        DialogResult result, const DialogValues& values) {
      if (weak.expired() || result != DialogResult::ok) return;
      if (change)
        change_slot_password(slot_id, note_id, secret(values.text("old")),
                             secret(values.text("password")), again);
      else
        remove_slot_protection(slot_id, note_id, secret(values.text("password")), again);
    });
  };
  (*show)(u"");
}

void MainView::protect_slot(std::int32_t slot_id, const std::string& note_id, Secret password) {
  EditorSlot* slot = slot_by_id(slot_id);
  if (!slot || !slot->editor || slot->locked || slot->unlocked_protected) return;
  animator.cancel_timer(slot->save_timer);
  std::u16string wide = slot->editor->markdown();
  auto markdown = secret_bytes(to_utf8(wide));
  core::crypto::wipe_wstring(wide);
  // Attachments added since the last save never reached the store: they go in with the lock.
  auto added = std::make_shared<std::vector<std::shared_ptr<core::att::New>>>();
  if (slot->attachments) {
    for (const auto& [name, record] : slot->attachments->added) added->push_back(record);
  }
  std::weak_ptr<int> weak = alive;
  // Posted before the editor is emptied: the key derivation runs while the view lets go of
  // the text.
  notes::SaveRequest request;
  request.note_id = note_id;
  request.what = "protect";
  request.protected_text = true;
  // The person waits on this one: a failure gives the text back to the editor, whose own save
  // then keeps it; a lock is never put on later behind the person's back.
  request.keep = false;
  request.change = [markdown, password, added](core::NoteStore&,
                                               core::NotePackage& plain) -> core::Result<bool> {
    if (plain.markdown) core::crypto::wipe_string(*plain.markdown);
    plain.markdown = *markdown;
    for (const auto& record : *added) core::att::add_to_package(plain, *record);
    core::Result<core::NotePackage> locked =
        core::crypto::lock_note(plain, *password, core::crypto::kDefaultIterations);
    if (plain.markdown) core::crypto::wipe_string(*plain.markdown);
    if (!locked.ok()) return locked.failure();
    plain = std::move(locked).value();
    return true;
  };
  // The editor was emptied before the save: a failure gives the text back rather than leave a
  // plain note looking locked with its unsaved edits gone.
  request.done = [this, weak, slot_id, note_id, markdown](const notes::SaveOutcome& outcome) {
    if (outcome.saved) return;
    if (!weak.expired() &&
        protect_failed(slot_id, note_id, markdown,
                       not_protected_text(outcome.title, failure_reason(outcome))))
      return;
    store_plain(note_id, markdown);
  };
  notes::save_note(std::move(request));
  if (slot->attachments) slot->attachments->set_protected(true);
  slot->paper.clear();  // pictures of a note now protected are kept nowhere
  // Its title leaves the desktop's recent notes with its text leaving the screen.
  forget_recent_notes({note_id});
  slot->shared.reset();  // a protected note's text is shared with no other window
  slot->editor->set_markdown(u"", true);
  core::crypto::wipe_string(slot->text_digest);
  slot->locked = true;
  slot->saved_revision = static_cast<std::int64_t>(slot->editor->version());
  if (focus == focus_editor || focus == focus_find) set_focus(focus_list);
  clear_find();
  text::notify(window_id, text::Change::focus);
  step_animations();
}

bool MainView::protect_failed(std::int32_t slot_id, const std::string& note_id,
                              const std::shared_ptr<std::string>& markdown,
                              const std::u16string& error) {
  EditorSlot* slot = slot_by_id(slot_id);
  if (!slot || slot->note_id != note_id || !slot->locked || !slot->editor) return false;
  {
    slot->locked = false;
    if (slot->attachments) slot->attachments->set_protected(false);
    slot->editor->set_markdown(to_utf16(*markdown), slot->edit_locked);
    slot->editor->refresh_layout();
    // saved_revision stays at the emptied editor's count, so the text is saved as changed.
    schedule_save(*slot);
    failures_to_tell.push_back(error);
    if (on_failure_told) on_failure_told();
    text::notify(window_id, text::Change::focus);
    step_animations();
  }
  return true;
}

namespace {
// Nobody shows the note any more after a failed protect: its text is stored plain, as the
// view's own save would have.
void store_plain(const std::string& note_id, std::shared_ptr<std::string> markdown) {
  notes::SaveRequest request;
  request.note_id = note_id;
  request.what = "text";
  request.markdown = markdown;
  request.change = [markdown](core::NoteStore&, core::NotePackage& plain) -> core::Result<bool> {
    if (plain.meta.lock) return false;
    plain.markdown = *markdown;
    plain.meta.modified = plain.meta.date = system_time_ms();
    return true;
  };
  notes::save_note(std::move(request));
}
}  // namespace

void MainView::change_slot_password(std::int32_t slot_id, const std::string& note_id,
                                    Secret old_password, Secret new_password, Retry again) {
  std::weak_ptr<int> weak = alive;
  hold_edits(slot_id, true);
  auto lock = std::make_shared<std::unique_ptr<core::LockInfo>>();
  notes::SaveRequest request;
  request.note_id = note_id;
  request.what = "password";
  request.keep = false;  // the sheet asks again with the reason
  request.change = [old_password, new_password, lock](
                       core::NoteStore&, core::NotePackage& package) -> core::Result<bool> {
    auto changed = core::crypto::change_password(package, *old_password, *new_password,
                                                 core::crypto::kDefaultIterations);
    core::crypto::wipe_wstring(*old_password);
    core::crypto::wipe_wstring(*new_password);
    if (!changed.ok()) return changed.failure();
    if (changed.value().meta.lock)
      *lock = std::make_unique<core::LockInfo>(*changed.value().meta.lock);
    package = std::move(changed).value();
    return true;
  };
  request.done = [this, weak, slot_id, lock, again](const notes::SaveOutcome& outcome) {
    if (weak.expired()) return;
    hold_edits(slot_id, false);
    if (!outcome.saved || !*lock) {
      (*again)(retry_message(outcome, u"Invalid Old Password"));
      return;
    }
    EditorSlot* slot = slot_by_id(slot_id);
    if (slot && slot->unlocked_protected) slot->lock = std::make_unique<core::LockInfo>(**lock);
  };
  notes::save_note(std::move(request));
}

void MainView::remove_slot_protection(std::int32_t slot_id, const std::string& note_id,
                                      Secret password, Retry again) {
  std::weak_ptr<int> weak = alive;
  hold_edits(slot_id, true);
  auto markdown = std::make_shared<SecretBytes>();
  // The opened note's pictures and entries: a note shown locked holds none, and one unlocked
  // holds them under the lock being removed.
  auto opened_note = std::make_shared<core::NotePackage>();
  notes::SaveRequest request;
  request.note_id = note_id;
  request.what = "password";
  request.keep = false;  // the sheet asks again with the reason
  request.change = [note_id, password, markdown, opened_note](
                       core::NoteStore& store, core::NotePackage& package) -> core::Result<bool> {
    auto opened = core::crypto::unlock_in_folder(package, *password, store.package_folder(note_id));
    core::crypto::wipe_wstring(*password);
    if (!opened.ok()) return opened.failure();
    core::NotePackage plain = opened.value().package;
    core::crypto::wipe_string(opened.value().key);
    plain.meta.lock.reset();
    *markdown = secret_bytes(plain.markdown.value_or(std::string()));
    opened_note->meta = plain.meta;
    opened_note->files = plain.files;
    package = std::move(plain);
    return true;
  };
  request.done = [this, weak, slot_id, markdown, opened_note,
                  again](const notes::SaveOutcome& outcome) {
    if (!outcome.saved)  // the note stays protected: its opened pictures go
      for (auto& [path, content] : opened_note->files) core::crypto::wipe_string(content);
    if (weak.expired()) return;
    hold_edits(slot_id, false);
    if (!outcome.saved || !*markdown) {
      (*again)(retry_message(outcome, u"Invalid Password"));
      return;
    }
    const SecretBytes& text = *markdown;
    if (EditorSlot* slot = slot_by_id(slot_id)) {
      const bool was_protected = slot->locked || slot->unlocked_protected;
      slot->locked = slot->unlocked_protected = false;
      core::crypto::wipe_string(slot->password);
      slot->lock.reset();
      slot->package.reset();
      if (slot->attachments) {
        slot->attachments->set_protected(false);
        // The note as it now is on disk, as opening it again would show it.
        slot->attachments->load(std::move(*opened_note));
        if (slot->editor) slot->editor->attachments_changed(slot->attachments.get());
      }
      if (was_protected && slot->editor) {
        slot->text_digest = core::sha256_hex(*text);
        slot->editor->set_markdown(to_utf16(*text), false);
        slot->saved_revision = static_cast<std::int64_t>(slot->editor->version());
      }
    }
    update_capture_protection();
    text::notify(window_id, text::Change::focus);
    step_animations();
  };
  notes::save_note(std::move(request));
}

// While a change or removal runs, an edit would be saved under the old lock after the job
// (bringing the old password back) or be overwritten by the removal's text.
void MainView::hold_edits(std::int32_t slot_id, bool hold) {
  EditorSlot* slot = slot_by_id(slot_id);
  if (!slot || !slot->editor) return;
  // What was typed since the sheet opened goes to the store ahead of the job.
  if (hold) save_slot(slot);
  slot->editor->set_read_only(hold || slot->edit_locked || slot->locked);
}

void MainView::unlock_shown_note(const std::u16string& message) {
  EditorSlot* slot = shown_slot();
  ShellOps* ops = shell();
  if (!slot || !slot->locked || !ops) return;
  DialogSpec form;
  form.title = wtr(u"Locked Note");
  form.message = message.empty() ? wtr(u"Enter the password to open this note.") : message;
  form.fields.push_back(masked("password", wtr(u"Password:")));
  form.ok_text = wtr(u"Unlock");
  form.focus_key = "password";
  std::weak_ptr<int> weak = alive;
  show_form_over_note(form, [this, weak, slot_id = slot->id, note_id = slot->note_id](
                                      DialogResult result, const DialogValues& values) {
    if (weak.expired() || result != DialogResult::ok) return;
    unlock_slot(slot_id, note_id, secret(values.text("password")));
  });
}

void MainView::unlock_slot(std::int32_t slot_id, const std::string& note_id, Secret password) {
  std::weak_ptr<int> weak = alive;
  notes::with_store([this, weak, slot_id, note_id, password](core::NoteStore* store) {
    if (!store) return;
    auto opened = std::make_shared<std::unique_ptr<core::crypto::Unlocked>>();
    auto error = std::make_shared<core::ErrorText>();
    core::Result<core::NotePackage> loaded = store->load(note_id);
    if (!loaded.ok()) {
      *error = loaded.failure();
    } else {
      auto result =
          core::crypto::unlock_in_folder(loaded.value(), *password, store->package_folder(note_id));
      if (result.ok())
        *opened = std::make_unique<core::crypto::Unlocked>(std::move(result).value());
      else
        *error = result.failure();
    }
    core::crypto::wipe_wstring(*password);
    if (!error->text.empty() && !wrong_password(error->text))
      notes::log("unlock note " + note_id + ": " + error->text);
    // The Unlocked wipes its key when the last holder lets go, applied or refused.
    notes::post_to_ui([this, weak, slot_id, note_id, opened, error] {
      if (weak.expired()) return;
      EditorSlot* slot = slot_by_id(slot_id);
      if (!slot || slot->note_id != note_id || !slot->locked || !slot->editor) return;
      if (!*opened) {
        if (slot == shown_slot()) unlock_shown_note(retry_message(*error, u"Invalid Password"));
        return;
      }
      core::crypto::Unlocked& result = **opened;
      slot->locked = false;
      slot->unlocked_protected = true;
      core::crypto::wipe_string(slot->password);
      slot->password = result.key;
      core::crypto::wipe_string(result.key);
      slot->lock = std::make_unique<core::LockInfo>(result.lock);
      slot->package = std::make_unique<core::NotePackage>(result.package);
      if (result.package.markdown) core::crypto::wipe_string(*result.package.markdown);
      std::string text = slot->package->markdown.value_or(std::string());
      slot->text_digest = core::sha256_hex(text);
      if (slot->attachments) {
        slot->attachments->set_protected(true);
        slot->attachments->load(*slot->package);
      }
      slot->editor->set_markdown(to_utf16(text), slot->edit_locked);
      core::crypto::wipe_string(text);
      slot->editor->refresh_layout();
      slot->saved_revision = static_cast<std::int64_t>(slot->editor->version());
      update_capture_protection();
      if (slot == shown_slot()) set_focus(focus_editor);
      text::notify(window_id, text::Change::focus);
      step_animations();
    });
  });
}

void MainView::draw_locked_placeholder(gfx::Canvas& canvas, double x, double y, double width) {
  const double height = height_px / static_cast<double>(scale);
  const auto f = [](double v) { return static_cast<float>(v); };
  canvas.draw_rect(gfx::Rect::ltrb(f(x), f(y), f(x + width), f(y + height)),
                   gfx::Paint(chrome_panel_color(dark)));
  const double cx = x + width / 2, cy = y + height / 2;
  draw_chrome_icon(canvas, chrome_icon_padlock, f(cx), f(cy - 40), 40,
                   chrome_secondary_text_color(dark), 1.5f);
  const gfx::Font title = chrome_font(17, true);
  const std::u16string locked = wtr(u"This note is locked.");
  draw_chrome_text(canvas, title, locked, f(cx - chrome_text_width(title, locked) / 2), f(cy + 10),
                   chrome_text_color(dark));
  const gfx::Font hint_font = chrome_font(13, false);
  const std::u16string hint = wtr(u"Press Enter or click to enter the password.");
  draw_chrome_text(canvas, hint_font, hint, f(cx - chrome_text_width(hint_font, hint) / 2),
                   f(cy + 34), chrome_secondary_text_color(dark));
}

// Neither X11 nor Wayland lets a window keep itself out of screen captures: the state is kept
// so that the platform step has one place to go when a display server offers it.
void MainView::update_capture_protection() {
  const EditorSlot* slot = shown_slot();
  const bool wanted = slot && slot->unlocked_protected;
  ShellOps* ops = shell();
  if (wanted == capture_excluded || !ops) return;
  if (!ops->hwnd(window_id)) return;
  capture_excluded = wanted;
}

}  // namespace wren
