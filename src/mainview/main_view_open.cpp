// Attachments already in a note: opened in the user's own app, drawings in the sketch window,
// nested notes in a sheet, all of them written into a folder, and notes dragged out of the list.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <filesystem>
#include <system_error>

#include "app/app_window.hpp"
#include "app/core_hooks.hpp"
#include "app/shell_ops.hpp"
#include "core/dialect/drawing_state.hpp"
#include "core/edit/commands.hpp"
#include "core/store/note_color.hpp"
#include "dialogs/form_model.hpp"
#include "editor/editor.hpp"
#include "export/share_folder.hpp"
#include "foundation/file_manager.hpp"
#include "foundation/files.hpp"
#include "foundation/localisation.hpp"
#include "foundation/text.hpp"
#include "mainview/link_policy.hpp"
#include "mainview/main_view.hpp"
#include "mainview/note_drag.hpp"
#include "mainview/sketch_window.hpp"
#include "notes/notes_service.hpp"

namespace wren {

namespace {

namespace fs = std::filesystem;

// Opens, edits, exports and drags out what a note already holds. Opening an attachment sends an
// editable drawing to the sketch window; other files are copied into a private folder under the
// temp folder, typed from that copy, and then launched or turned down. Export writes each
// attachment under a free name in a folder the user picks and gathers the failures into one
// message. Work put off with later() carries a slot id and a block index or a copied reference,
// never a slot pointer, and the method that runs then looks the slot up and checks it again.
const char16_t kWrenfolio[] = u"Wrenfolio";
const char16_t kExportAttachments[] = u"Export Attachments…";

// Types whose default handler runs what the file holds: an interpreter, a loader or a
// launcher. Scripts and AppImages are kinds of x-executable to shared-mime-info.
constexpr const char* kProgramTypes[] = {
    "application/x-executable",  "application/x-sharedlib",     "application/x-desktop",
    "application/x-ms-dos-executable", "application/x-msi",     "application/x-java-archive",
    "application/x-java-jnlp-file",
};

// The copy's type as the desktop sees it, from its name and its first bytes.
std::string content_type_of(const fs::path& file) {
  GFile* g = g_file_new_for_path(file.c_str());
  GFileInfo* info = g_file_query_info(g, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                      G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, nullptr);
  // Stays empty when the query fails or gives no type; open_attachment then reports that no app
  // can open the file.
  std::string type;
  if (info) {
    if (const char* t = g_file_info_get_content_type(info)) type = t;
    g_object_unref(info);
  }
  g_object_unref(g);
  return type;
}

// The default app of the type, given the file as one argument of its command line.
bool launch_default_app(const fs::path& file, const std::string& type) {
  // Without a display the launch goes ahead with a null context.
  GdkDisplay* display = gdk_display_get_default();
  GdkAppLaunchContext* context = display ? gdk_display_get_app_launch_context(display) : nullptr;
  const bool launched = launch_external(
      {.files = {file.string()}, .content_type = type, .context = G_APP_LAUNCH_CONTEXT(context)});
  // The display hands over a reference of its own for the context, so it is dropped here whether
  // or not the launch worked.
  if (context) g_object_unref(context);
  return launched;
}

// Changes only A to Z, so ".PNG" and ".png" compare equal while letters outside ASCII keep their
// case.
std::u16string lower_ascii(std::u16string text) {
  for (char16_t& c : text) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  }
  return text;
}

// From the last '.' of the last component; none when that '.' is the name's first character.
std::u16string extension_of(std::u16string_view path) {
  // Both separators count, so a dot in a folder's name is not taken for the start of an extension:
  // "a.b\c" has none.
  const std::size_t slash = path.find_last_of(u"/\\");
  const std::u16string_view name = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind(u'.');
  // ".profile" has no extension, "a.tar.gz" gives ".gz", and a name ending in a dot gives ".".
  if (dot == std::u16string_view::npos || dot == 0) return {};
  return std::u16string(name.substr(dot));
}

// The extension is always a suffix of the name, so the subtraction cannot go below zero.
// "report.pdf" gives "report", and ".profile" comes back whole.
std::u16string stem_of(std::u16string_view name) {
  const std::u16string ext = extension_of(name);
  return std::u16string(name.substr(0, name.size() - ext.size()));
}

// Free for a new file: nothing there, or a part of the path that is no folder.
bool name_free(const fs::path& path, bool* query_failed) {
  std::error_code ec;
  // The link itself is examined, not its target, so a dangling link still counts as a taken name.
  const fs::file_status status = fs::symlink_status(path, ec);
  if (status.type() == fs::file_type::not_found) return true;
  // Errors such as a denied permission leave the question open: the result is false, and the flag
  // lets the caller tell this from a taken name.
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
    *query_failed = true;
  }
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

}  // namespace

// Replaces characters one for one, so the length stays the same: "a/b:c" becomes "a_b_c". An empty
// name stays empty, and "." and ".." pass through, so callers have to deal with those.
std::u16string safe_file_name(std::u16string_view name) {
  std::u16string out(name);
  for (char16_t& c : out) {
    if (c < 32 || std::u16string_view(u"\"*/:<>?\\|").find(c) != std::u16string_view::npos)
      c = u'_';
  }
  return out;
}

// Builds a name whose extension matches the stored file's, since the desktop picks an app partly
// by name. With a stored ".pdf", "Report" becomes "Report.pdf" and "a.txt" becomes "a.txt.pdf";
// "Report.PDF" is kept, as case is ignored.
std::u16string attachment_file_name(const core::dialect::AttachmentRef& ref) {
  const std::u16string ext = extension_of(ref.path);
  std::u16string name = safe_file_name(ref.name);
  // "." and ".." hold no replaced character, yet they name folders and could not be written as
  // files.
  if (name.empty() || name == u"." || name == u"..") return u"attachment" + ext;
  if (lower_ascii(extension_of(name)) != lower_ascii(ext)) name += ext;
  return name;
}

// Returns the first free path: "photo.png", then "photo 2.png" up to "photo 999.png". An empty
// path means that all of them are taken, and the caller must not write.
fs::path export_file_path(const fs::path& folder, const std::u16string& name) {
  const fs::path first = folder / core::narrow(name);
  bool failed = false;
  // When the folder cannot be queried, further numbers would fail alike. The path is returned as
  // it is, so that the caller's write meets the error and reports its cause.
  if (name_free(first, &failed) || failed) return first;
  const std::string stem = core::narrow(stem_of(name));
  const std::string ext = core::narrow(extension_of(name));
  for (int n = 2; n <= 999; ++n) {
    const fs::path candidate = folder / (stem + " " + std::to_string(n) + ext);
    if (name_free(candidate, &failed) || failed) return candidate;
  }
  return {};
}


// The order of the checks matters. An editable drawing stays inside the program, so it is handled
// before the refusal for protected notes; a drawing in a read-only note goes on as an ordinary
// file.
void MainView::open_attachment(std::int32_t slot_id, const core::dialect::AttachmentRef& ref) {
  EditorSlot* slot = slot_by_id(slot_id);
  if (!slot || !slot->attachments) return;
  if (slot->attachments->is_drawing(ref.path) && slot->editor && !slot->editor->read_only()) {
    open_drawing(slot_id, ref);
    return;
  }
  // Tested before anything is written, so the contents of a protected note do not reach the temp
  // folder by this path.
  if (slot->unlocked_protected) {
    show_message(window_id, kWrenfolio,
                 wtr(u"The attachments of a password-protected note stay inside Wrenfolio: they "
                     u"cannot be opened in another app."),
                 false);
    return;
  }
  const std::string* bytes = slot->attachments->data(ref.path);
  if (!bytes) {
    show_message(window_id, kWrenfolio, wtr(u"The file of this attachment is missing."), true);
    return;
  }
  const fs::path temp = temp_folder();
  if (temp.empty()) return;
  // The folder is named after the stored file's stem, so two attachments that share a display name
  // but not a stem get separate copies.
  const fs::path folder = temp / "Wrenfolio" / core::narrow(ref.stem());
  // With an empty stem the copy would land directly in the shared Wrenfolio folder. Nothing has
  // been created on disk yet.
  if (ref.stem().empty()) return;
  // The copy the app opens could not be made: which file and why, never the copy's path.
  const auto refuse = [&](int err) {
    show_message(window_id, kWrenfolio,
                 to_utf16(tr_format("%s could not be opened: %s",
                                    core::narrow(attachment_file_name(ref)).c_str(),
                                    to_utf8(core::failure_cause(err)).c_str())),
                 true);
  };
  if (const std::error_code ec = core::create_private_directories(folder)) {
    notes::log("open attachment: " + core::sys_error("cannot create", folder, ec.value()));
    refuse(ec.value());
    return;
  }
  // Opening the same attachment again writes to the same path, so the note's bytes replace
  // whatever the earlier copy had become.
  const fs::path file = folder / core::narrow(attachment_file_name(ref));
  if (auto written = core::write_file_atomic(file, *bytes); !written.ok()) {
    notes::log("open attachment: " + written.error);
    refuse(written.code);
    return;
  }
  // Needs the finished copy, because the type comes from the file on disk; it must also come
  // before the launch, which depends on the answer.
  const std::string type = content_type_of(file);
  for (const char* program : kProgramTypes) {
    // Subtypes match too, so a type derived from a listed one is refused without being listed
    // itself.
    if (!type.empty() && g_content_type_is_a(type.c_str(), program)) {
      std::error_code ec;
      // The copy is of no use once the launch is refused. A failed removal is ignored, and the
      // user gets the same message.
      fs::remove(file, ec);
      show_message(
          window_id, kWrenfolio,
          wtr(u"Wrenfolio does not open programs. Use Export Attachments… to save this file."),
          false);
      return;
    }
  }
  if (type.empty() || !launch_default_app(file, type)) {
    show_message(window_id, kWrenfolio, wtr(u"The system has no app to open this file."), false);
  }
}

// Acts on a block index from outside the editor, so the index is checked against the current
// blocks. A nested note opens its sheet; in other blocks the first attachment run is opened and
// later ones are not reached.
void MainView::accessibility_invoke_attachment(std::int32_t block) {
  EditorSlot* slot = shown_slot();
  if (!slot || !slot->editor) return;
  const auto& blocks = slot->editor->blocks();
  if (block < 0 || block >= static_cast<std::int32_t>(blocks.size())) return;
  const core::dialect::Block& b = blocks[static_cast<std::size_t>(block)];
  const std::int32_t id = slot->id;
  if (b.kind == core::dialect::BlockKind::embed && b.embed_kind == core::dialect::EmbedKind::note) {
    later([this, id, block] { open_nested_note(id, block); });
    return;
  }
  for (const auto& run : b.inline_text.runs) {
    if (run.kind == core::dialect::InlineKind::attachment && run.attachment) {
      // The reference is copied into the closure, because an edit before it runs could replace the
      // block and its runs.
      later([this, id, ref = *run.attachment] { open_attachment(id, ref); });
      return;
    }
  }
}

// Without a reference this starts a new drawing. With one, the stored state is loaded; if there is
// none, the sketch window opens with no state.
void MainView::open_drawing(std::int32_t slot_id,
                            const std::optional<core::dialect::AttachmentRef>& ref) {
  EditorSlot* slot = slot_by_id(slot_id);
  if (!slot || !slot->editor || !slot->attachments || slot->locked || slot->editor->read_only())
    return;
  std::optional<core::drawing::State> state;
  if (ref) {
    if (auto json = slot->attachments->drawing_state(ref->path)) state = core::drawing::read_state(*json);
  }
  const std::uint32_t colour = core::NoteColor::named(slot->color).argb();
  ShellOps* ops = shell();
  // The selection is taken now and handed to finish_drawing with the slot id, so the place of the
  // drawing is the one from when the window was opened.
  const auto sel = slot->editor->selection();
  sketch_window_open(ops ? ops->hwnd(window_id) : nullptr, std::move(state), colour,
                     finish_drawing(slot_id, ref, sel.anchor, sel.caret));
}

void MainView::new_drawing() {
  EditorSlot* slot = shown_slot();
  if (focused_editor() && slot) open_drawing(slot->id, std::nullopt);
}

// Often reached through later(), so the slot may have closed, another note may be shown, or the
// block may have moved. Each is checked again and the call ends quietly if one no longer holds.
void MainView::open_nested_note(std::int32_t slot_id, std::int32_t block) {
  EditorSlot* slot = slot_by_id(slot_id);
  ShellOps* ops = shell();
  if (!slot || !slot->editor || slot != shown_slot() || !ops) return;
  const auto& blocks = slot->editor->blocks();
  if (block < 0 || block >= static_cast<std::int32_t>(blocks.size())) return;
  const core::dialect::Block& b = blocks[static_cast<std::size_t>(block)];
  if (b.kind != core::dialect::BlockKind::embed || b.embed_kind != core::dialect::EmbedKind::note)
    return;
  const bool read_only = slot->editor->read_only();
  std::u16string text = b.code_text();
  // Only one line break is cut: "a\nb\n" is shown as "a\nb", and blank lines before the last break
  // stay.
  if (!text.empty() && text.back() == u'\n') text.pop_back();
  DialogSpec form;
  form.title = wtr(u"Note");
  form.fields.push_back(DialogField::text_area("text", {}, std::move(text), 12, read_only));
  form.focus_key = "text";
  if (read_only) form.close_only = true;
  else form.ok_text = wtr(u"Save");
  show_block_sheet(slot_id, b.embed_kind, b.embed_name(), form,
                   nested_note_done(slot_id, b.embed_name(), read_only));
}

void MainView::insert_nested_note() {
  editor::Editor* e = focused_editor();
  EditorSlot* slot = shown_slot();
  if (!e || !slot) return;
  if (!e->run_command(static_cast<std::int32_t>(core::edit::CommandKind::note))) return;
  // Read after the command has run, since the new block is found through the caret. Should the
  // caret be in some other kind of block, open_nested_note does nothing.
  const auto position = core::dialect::locate_offset(e->block_starts(), e->selection().caret);
  const std::int32_t id = slot->id;
  later([this, id, block = position.block] { open_nested_note(id, block); });
}

// The reason is written only when the answer is false, and may be null when the caller wants just
// the answer. The locked state is tested before the protected one, so the user is asked for the
// password first.
bool MainView::can_export_attachments(std::u16string* reason) const {
  const auto say = [reason](const char16_t* text) {
    if (reason) *reason = wtr(text);
    return false;
  };
  const EditorSlot* slot = shown_slot();
  if (!slot || !slot->editor) return say(u"No note is open.");
  if (slot->locked) return say(u"This note is locked. Click it and enter its password first.");
  if (slot->unlocked_protected) {
    return say(
        u"The attachments of a password-protected note stay inside Wrenfolio. Remove the "
        u"password first.");
  }
  if (!slot->attachments || slot->attachments->list_for_export().empty())
    return say(u"This note has no attachments.");
  return true;
}

void MainView::export_attachments() {
  if (!can_export_attachments(nullptr)) return;
  ShellOps* ops = shell();
  const std::u16string chosen =
      pick_folder_win32(ops ? ops->hwnd(window_id) : nullptr, wtr(kExportAttachments), {});
  // Fetched once the folder has been chosen, so no slot pointer is held while the chooser is open.
  EditorSlot* slot = shown_slot();
  if (chosen.empty() || !slot || !slot->attachments) return;
  const fs::path folder(core::narrow(chosen));
  std::u16string errors;
  for (const auto& item : slot->attachments->list_for_export()) {
    std::u16string name = safe_file_name(item.name);
    if (name.empty()) name = u"attachment";
    // Each file is written before the next name is sought, so two attachments called "photo.png"
    // end up as "photo.png" and "photo 2.png".
    const fs::path path = export_file_path(folder, name);
    if (path.empty()) {
      // Written over, another file would be lost: the attachment is reported instead.
      errors += name + u": " + to_utf16("every name up to \"" + core::narrow(stem_of(name)) +
                                        " 999" + core::narrow(extension_of(name)) +
                                        "\" is taken in " + folder.string()) +
                u"\n";
      continue;
    }
    // An item without bytes is written as an empty file.
    auto written = core::write_file_atomic(path, item.bytes ? *item.bytes : std::string());
    if (!written.ok()) {
      notes::log("export attachment: " + written.error);
      errors += name + u": " + core::failure_cause(written.code) + u"\n";
    }
  }
  // One failure does not stop the others. The folder is shown in the file manager only when every
  // attachment was written.
  if (!errors.empty()) {
    show_message(window_id, kExportAttachments, errors, true);
    return;
  }
  // The URI is a new string owned by this method, or null when the path cannot be turned into one;
  // the folder is then simply not shown.
  gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
  if (uri) {
    launch_uri(to_utf16(uri));
    g_free(uri);
  }
}

void MainView::drag_notes(const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  save_all();
  // The saves run on the store worker, which needs nothing of this thread: wait for them
  // there, so the packages read below carry the last edits.
  // A nested main loop would run list refreshes and the button's release under the drag.
  auto saved = std::make_shared<std::promise<void>>();
  std::future<void> done = saved->get_future();
  // The closure shares ownership of the promise, so a store job that runs after the wait below has
  // given up still has a live object to set.
  notes::with_store([saved](core::NoteStore*) { saved->set_value(); });
  // After two seconds the drag goes on regardless, so a busy store cannot hold the window for
  // longer than that.
  done.wait_for(std::chrono::seconds(2));
  ShellOps* ops = shell();
  if (ops) ops->release_pointer(window_id);
  std::vector<std::string> left_out;
  std::vector<core::exp::LeftOut> lost;
  // Both lists are read only after this call returns: the first for notes that could not be read,
  // the second for what tell_left_out reports.
  notedrag::note_drag_out(ops ? ops->hwnd(window_id) : nullptr, ids, dark, &left_out, &lost);
  if (!left_out.empty()) {
    later([this] {
      show_message(window_id, kWrenfolio,
                   wtr(u"Some of the dragged notes could not be read, so they were left out."),
                   true);
    });
  }
  // The list is copied into the closure, since the local one is gone by the time the message is
  // shown.
  if (!lost.empty()) later([this, lost] { tell_left_out(kWrenfolio, lost); });
  request_redraw();
}

}  // namespace wren
