// Adding attachments to the shown note: chosen, dropped and pasted files, pasted image data,
// images of pasted or imported HTML, imported documents, and the attachments that travel with a
// copied piece of Markdown. Every path that inserts ends in `add_attachments`: the slot's store,
// a decrypted note's package, and one undo step of the editor.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>

#include "app/core_hooks.hpp"
#include "app/shell_ops.hpp"
#include "core/dialect/attachment_refs.hpp"
#include "core/dialect/parse.hpp"
#include "core/html/writer.hpp"
#include "core/store/attachment_intake.hpp"
#include "foundation/files.hpp"
#include "foundation/image_codec.hpp"
#include "foundation/localisation.hpp"
#include "foundation/serial_queue.hpp"
#include "foundation/text.hpp"
#include "mainview/edit_commands.hpp"
#include "mainview/main_view.hpp"
#include "mainview/note_attachments.hpp"
#include "notes/notes_service.hpp"

namespace wren {

// The last Copy's Markdown with full copies of the attachments it names; one per process.
struct AttachmentClipboard {
  std::string text;
  std::vector<core::att::New> items;
};

namespace {

constexpr std::uint64_t kMaxAttachment = 104'857'600;

std::optional<AttachmentClipboard>& clipboard_cell() {
  static auto* cell = new std::optional<AttachmentClipboard>();  // lives until the process ends
  return *cell;
}

bool ends_with_pdf(std::u16string_view name) {
  if (name.size() < 4) return false;
  std::u16string tail(name.substr(name.size() - 4));
  for (char16_t& c : tail)
    if (c >= u'A' && c <= u'Z') c += u'a' - u'A';
  return tail == u".pdf";
}

// Gives the record another id; its member paths keep what followed the old one.
void rekey(core::att::New& record, const std::string& id) {
  const std::string old_prefix = "attachments/" + record.id;
  const auto moved = [&](const std::string& path) {
    return path.starts_with(old_prefix) ? "attachments/" + id + path.substr(old_prefix.size())
                                        : path;
  };
  record.entry.file = moved(record.entry.file);
  if (record.entry.state) record.entry.state = moved(*record.entry.state);
  std::map<std::string, std::string> extra;
  for (auto& [path, bytes] : record.extra_files) extra.emplace(moved(path), std::move(bytes));
  record.extra_files = std::move(extra);
  const std::u16string path = to_utf16(record.entry.file);
  record.ref = record.ref.kind == core::dialect::AttachmentKind::file
                   ? core::dialect::AttachmentRef::file(record.ref.name, path)
                   : core::dialect::AttachmentRef::image(record.ref.name, path);
  record.id = id;
}

bool store_holds(const NoteAttachments& store, const core::att::New& record) {
  if (store.entries.count(record.id) || store.member(record.entry.file)) return true;
  for (const auto& [path, bytes] : record.extra_files)
    if (store.member(path)) return true;
  return false;
}

// Stores a new attachment in the slot, drawn a fresh id while the note holds its own: storing
// under a taken id would replace an attachment the text still shows.
core::dialect::AttachmentRef store_new(MainView::EditorSlot& slot, core::att::New record) {
  while (store_holds(*slot.attachments, record))
    rekey(record, core::att::make(u"", "", {}, {}).id);
  if (slot.unlocked_protected && slot.package) core::att::add_to_package(*slot.package, record);
  core::dialect::AttachmentRef ref = record.ref;
  slot.attachments->add(std::move(record));
  return ref;
}

// What reading one file gave: the attachment, or why it failed: the error's number, else the
// untranslated reason. Runs on any thread: it touches nothing but the file.
struct FileRead {
  std::u16string name;
  std::optional<core::att::New> record;
  const char16_t* why = nullptr;
  int error = 0;
};

// "<name>: <why>." for the person, the cause in plain words.
std::u16string refusal_line(const FileRead& read) {
  return read.name + u": " + (read.error ? core::failure_cause(read.error) + u"." : wtr(read.why));
}

FileRead read_attachment(const std::u16string& path) {
  FileRead out;
  out.name = file_name_of(path);
  // Only a regular file: a FIFO or device named by a pasted URL would block the read.
  struct stat st {};
  const std::string narrow = to_utf8(path);
  if (::stat(narrow.c_str(), &st) != 0) {
    out.error = errno;
    return out;
  }
  if (!S_ISREG(st.st_mode)) {
    out.why = u"the file cannot be read.";
    return out;
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxAttachment) {
    out.why = u"the file is larger than 100 MB.";
    return out;
  }
  core::Result<std::string> read = core::read_file(narrow, kMaxAttachment);
  if (!read.ok()) {
    out.why = u"the file cannot be read.";
    out.error = read.error_code();
    return out;
  }
  std::string bytes = std::move(read).value();

  std::string type = core::att::mime_for_name(out.name);
  std::int32_t width = 0, height = 0;
  if (ends_with_pdf(out.name) || !image_size(bytes, width, height)) {
    if (core::att::is_image_type(type)) type = "application/octet-stream";
  } else if (!core::att::is_image_type(type)) {
    type = "image/png";
  }
  out.record = core::att::make(out.name, type, std::move(bytes), {});
  return out;
}

std::function<void(const std::u16string&)>& read_gate() {
  static auto* gate = new std::function<void(const std::u16string&)>();
  return *gate;
}

}  // namespace

namespace mainview_testing {
void set_attachment_read_gate(std::function<void(const std::u16string&)> gate) {
  read_gate() = std::move(gate);
}
}  // namespace mainview_testing

std::u16string file_name_of(std::u16string_view path) {
  const std::size_t cut = path.find_last_of(u"/\\");
  return std::u16string(cut == std::u16string_view::npos ? path : path.substr(cut + 1));
}

std::optional<core::att::New> MainView::make_attachment_from_file(const std::u16string& path,
                                                                  std::u16string* error) const {
  FileRead read = read_attachment(path);
  if (!read.record && error) *error = refusal_line(read);
  return std::move(read.record);
}

bool MainView::add_attachments(std::vector<core::att::New> records,
                               const std::u16string& undo_name) {
  EditorSlot* slot = shown_slot();
  return slot && add_attachments(*slot, std::move(records), undo_name);
}

bool MainView::add_attachments(EditorSlot& slot, std::vector<core::att::New> records,
                               const std::u16string& undo_name) {
  if (records.empty() || !slot.editor || !slot.attachments || slot.locked ||
      slot.editor->read_only())
    return false;
  std::vector<core::dialect::AttachmentRef> refs;
  refs.reserve(records.size());
  for (core::att::New& record : records) refs.push_back(store_new(slot, std::move(record)));
  const bool inserted = slot.editor->insert_attachments(refs, undo_name);
  request_redraw();
  return inserted;
}

// A big file or a slow disk would stall the window for as long as the read takes, so the bytes
// are read and examined on the attachment worker. The answer comes back to the note that asked,
// found again by its pane and note: a note shown meanwhile never receives another's files, and
// one that closed or locked meanwhile is said by name, its files left where they are.
void MainView::read_files_then(EditorSlot& slot, std::vector<std::u16string> paths,
                               const std::u16string& caption, FilesLanding land) {
  if (!slot.editor) return;
  const core::edit::Selection at = slot.editor->selection();
  auto place = slot.editor->keep_range(at.anchor, at.caret);
  std::weak_ptr<int> weak = alive;
  const std::int32_t slot_id = slot.id;
  std::string note_id = slot.note_id;
  std::function<void(const std::u16string&)> gate = read_gate();
  image_decode_queue().post([this, weak, gate, paths = std::move(paths), place, slot_id,
                             note_id = std::move(note_id), caption, land = std::move(land)] {
    auto reads = std::make_shared<std::vector<FileRead>>();
    for (const std::u16string& path : paths) {
      if (gate) gate(path);
      reads->push_back(read_attachment(path));
    }
    notes::post_to_ui([this, weak, reads, place, slot_id, note_id, caption, land] {
      if (weak.expired()) return;
      EditorSlot* target = slot_by_id(slot_id);
      if (target && target->note_id != note_id) target = nullptr;
      const bool editable = target && target->editor && target->attachments && !target->locked &&
                            !target->editor->read_only();
      std::u16string errors, refused;
      std::vector<std::optional<core::att::New>> records;
      for (FileRead& read : *reads) {
        if (!read.record) {
          if (!caption.empty()) errors += refusal_line(read) + u"\n";
        } else if (!editable) {
          refused += read.name + u": " +
                     wtr(target ? u"the note was locked before the file was read."
                                : u"the note was closed before the file was read.") +
                     u"\n";
        }
        records.push_back(std::move(read.record));
      }
      if (editable) {
        // What was read lands where it was asked for; a selection the person made meanwhile
        // stays theirs.
        editor::Editor& ed = *target->editor;
        const core::edit::Selection now = ed.selection();
        const bool moved = now.anchor != place->anchor || now.caret != place->caret;
        auto theirs = ed.keep_range(now.anchor, now.caret);
        ed.set_selection(place->anchor, place->caret, false);
        land(*target, records);
        if (moved) ed.set_selection(theirs->anchor, theirs->caret, false);
      }
      if (ShellOps* ops = shell(); ops && !(errors + refused).empty())
        ops->message(window_id, caption.empty() ? std::u16string(u"Wrenfolio") : caption,
                     errors + refused, true);
    });
  });
}

void MainView::attach_files_later(std::vector<std::u16string> paths,
                                  const std::u16string& undo_name, const std::u16string& caption) {
  EditorSlot* slot = shown_slot();
  if (paths.empty() || !slot) return;
  read_files_then(
      *slot, std::move(paths), caption,
      [this, undo_name](EditorSlot& target, std::vector<std::optional<core::att::New>>& made) {
        std::vector<core::att::New> records;
        for (auto& record : made)
          if (record) records.push_back(std::move(*record));
        add_attachments(target, std::move(records), undo_name);
      });
}

void MainView::attach_file() {
  if (!focused_editor()) return;
  ShellOps* ops = shell();
  std::vector<std::u16string> paths = pick_files_win32(
      ops ? ops->hwnd(window_id) : nullptr, wtr(u"Attach File"), {{wtr(u"All Files"), u"*"}}, true);
  attach_files_later(std::move(paths), u"Attach File", wtr(u"Attach File"));
}

bool MainView::drop_files(const std::vector<std::u16string>& paths, double x_px, double y_px) {
  const double x = x_px / scale;
  const double y = y_px / scale;
  EditorSlot* slot = shown_slot();
  if (paths.empty() || x < detail_left() || !slot || !slot->editor || slot->locked ||
      slot->editor->read_only())
    return false;
  set_focus(focus_editor);
  double ox = 0, oy = 0;
  editor_origin(ox, oy);
  editor::Editor& ed = *slot->editor;
  const std::int32_t offset = ed.layout().offset_at(x - ox, y - oy + ed.scroll_y());
  ed.select(offset, offset);
  attach_files_later(paths, u"Drag", u"Wrenfolio");
  return true;
}

// Whether the paste is taken is answered now, from what the file system says of each file; a
// file that then fails its read is skipped silently, as one that fails here is.
bool MainView::paste_files(const std::vector<std::u16string>& paths) {
  if (paths.empty() || !focused_editor()) return false;
  const bool any = std::any_of(paths.begin(), paths.end(), [](const std::u16string& path) {
    struct stat st {};
    return ::stat(to_utf8(path).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           static_cast<std::uint64_t>(st.st_size) <= kMaxAttachment;
  });
  if (!any) return false;
  attach_files_later(paths, u"Paste", u"");
  return true;
}

bool MainView::paste_data(const std::string& bytes, const std::string& mime_type) {
  if (bytes.empty() || !focused_editor()) return false;
  const std::u16string name = core::att::file_name_for(u"", mime_type);
  std::vector<core::att::New> records;
  records.push_back(core::att::make(name, mime_type, bytes, {}));
  return add_attachments(std::move(records), u"Paste");
}

namespace {

// The Markdown that stands for an image link of pasted or imported HTML in the slot's note:
// a data: picture or `from_file` (what its file: address held) stored as an attachment, a web
// picture a link, anything else its alternative text.
std::u16string image_link_in(MainView::EditorSlot* slot, const std::u16string& url,
                             const std::u16string& alt, std::optional<core::att::New> from_file) {
  std::optional<core::att::New> record;
  if (auto data = core::att::decode_data_url(url); data && core::att::is_image_type(data->type)) {
    record = core::att::make(core::att::file_name_for(alt, data->type), data->type,
                             std::move(data->bytes), {});
  } else if (from_file && from_file->entry.kind == core::AttachmentKind::image) {
    // Outside HTML names local files: only an image becomes an attachment, never a key or a
    // document that happens to sit at the named path.
    record = std::move(from_file);
  }
  if (record && slot && slot->attachments && !slot->locked)
    return store_new(*slot, std::move(*record)).markdown;
  if (url.size() >= 4 && url.starts_with(u"http"))
    return u"[" + (alt.empty() ? url : alt) + u"](" + url + u")";
  return alt;
}

bool blank_text(std::u16string_view text) {
  for (char16_t unit : text)
    if (!core::is_space(unit)) return false;
  return true;
}

}  // namespace

std::u16string MainView::attach_image_link(const std::u16string& url, const std::u16string& alt,
                                           bool read_local_files) {
  std::optional<core::att::New> from_file;
  if (const std::u16string path = read_local_files ? core::att::file_url_to_path(url) : u"";
      !path.empty() && !core::att::decode_data_url(url))
    from_file = make_attachment_from_file(path, nullptr);
  return image_link_in(shown_slot(), url, alt, std::move(from_file));
}

void MainView::paste_html_later(EditorSlot& slot, core::html::Imported imported,
                                std::vector<bool> local, const std::u16string& undo_name) {
  std::vector<std::u16string> paths;
  std::vector<std::size_t> read_as(imported.images.size(), SIZE_MAX);
  for (std::size_t i = 0; i < imported.images.size(); ++i) {
    if (i >= local.size() || !local[i]) continue;
    std::u16string path = core::att::file_url_to_path(imported.images[i].src);
    if (path.empty()) continue;
    read_as[i] = paths.size();
    paths.push_back(std::move(path));
  }
  read_files_then(slot, std::move(paths), u"",
                  [this, imported = std::move(imported), read_as, undo_name](
                      EditorSlot& target, std::vector<std::optional<core::att::New>>& made) {
                    std::vector<std::u16string> links;
                    links.reserve(imported.images.size());
                    for (std::size_t i = 0; i < imported.images.size(); ++i) {
                      std::optional<core::att::New> from_file;
                      if (read_as[i] < made.size()) from_file = std::move(made[read_as[i]]);
                      links.push_back(image_link_in(&target, imported.images[i].src,
                                                    imported.images[i].alt, std::move(from_file)));
                    }
                    const std::u16string markdown =
                        replace_placeholders(imported.markdown, imported.images, links);
                    if (!blank_text(markdown))
                      target.editor->paste_markdown(markdown, undo_name.c_str());
                    request_redraw();
                  });
}

void MainView::import_file() {
  ShellOps* ops = shell();
  std::u16string path;
  bool into_current = false;
  if (!show_import_dialog(ops ? ops->hwnd(window_id) : nullptr, focused_editor() != nullptr, &path,
                          &into_current))
    return;
  EditorSlot* slot = shown_slot();
  if (!into_current || !focused_editor() || !slot) {
    open_file(window_id, path, false);
    return;
  }
  read_files_then(*slot, {path}, wtr(u"Import…"),
                  [this, name = file_name_of(path)](
                      EditorSlot& target, std::vector<std::optional<core::att::New>>& made) {
                    if (made.empty() || !made[0]) return;
                    core::att::New& record = *made[0];
                    editor::Editor& ed = *target.editor;
                    const bool image = record.entry.kind == core::AttachmentKind::image;
                    switch (core::att::import_kind(name, image)) {
                      case core::att::import_plain_text:
                        ed.paste_text(decode_text_file(record.bytes), u"Import");
                        break;
                      case core::att::import_markdown:
                        ed.paste_markdown(decode_text_file(record.bytes), u"Import");
                        break;
                      case core::att::import_html: {
                        core::html::Imported imported =
                            core::html::to_markdown(decode_text_file(record.bytes));
                        // A document's pictures are read as the document was, off this thread.
                        std::vector<bool> local(imported.images.size(), true);
                        paste_html_later(target, std::move(imported), std::move(local), u"Import");
                        break;
                      }
                      default: {
                        std::vector<core::att::New> records;
                        records.push_back(std::move(record));
                        add_attachments(target, std::move(records), u"Import");
                        break;
                      }
                    }
                    request_redraw();
                  });
}

void MainView::remember_copied_attachments(const std::string& markdown) {
  std::optional<AttachmentClipboard>& cell = clipboard_cell();
  cell.reset();
  const EditorSlot* slot = shown_slot();
  if (!slot || !slot->attachments || slot->unlocked_protected || slot->locked) return;
  const NoteAttachments& store = *slot->attachments;
  AttachmentClipboard copied;
  copied.text = markdown;
  for (const core::dialect::AttachmentRef& ref :
       core::dialect::attachment_refs(core::dialect::parse(to_utf16(markdown)))) {
    const std::string* bytes = store.data(ref.path);
    std::optional<core::AttachmentEntry> entry = store.find(ref.path);
    if (!bytes || !entry) continue;
    core::att::New item;
    item.ref = ref;
    item.id = to_utf8(ref.stem());
    item.entry = *entry;
    item.bytes = *bytes;
    if (entry->state)
      if (const std::string* state = store.bytes(*entry->state))
        item.extra_files.emplace(*entry->state, *state);
    copied.items.push_back(std::move(item));
  }
  if (!copied.items.empty()) cell = std::move(copied);
}

void MainView::paste_copied_attachments(const std::string& markdown) {
  const std::optional<AttachmentClipboard>& cell = clipboard_cell();
  if (!cell || cell->text != markdown) return;
  EditorSlot* slot = shown_slot();
  if (!slot || !slot->attachments || slot->locked) return;
  for (const core::att::New& item : cell->items) {
    if (slot->attachments->data(item.ref.path)) continue;
    slot->attachments->add(item);
    if (slot->unlocked_protected && slot->package) core::att::add_to_package(*slot->package, item);
  }
}

}  // namespace wren
