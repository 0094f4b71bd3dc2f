// Export, share and print of the shown note or the selected notes: the export source of the
// shown note, snapshots of its web blocks before a format draws them, the save dialog's export,
// the "Share As" menu and printing.
#include <algorithm>
#include <cmath>
#include <utility>

#include "app/app_window.hpp"
#include "app/shell_ops.hpp"
#include "core/dialect/attachment_refs.hpp"
#include "core/dialect/plain_text.hpp"
#include "core/exp/export_note.hpp"
#include "core/exp/package_source.hpp"
#include "core/exp/textbundle.hpp"
#include "core/store/note_color.hpp"
#include "core/store/package.hpp"
#include "dialogs/form_model.hpp"
#include "export/desktop.hpp"
#include "export/export_files.hpp"
#include "export/page_setup.hpp"
#include "export/share_folder.hpp"
#include "foundation/heap.hpp"
#include "foundation/localisation.hpp"
#include "foundation/settings.hpp"
#include "foundation/text.hpp"
#include "mainview/main_view.hpp"
#include "notes/notes_service.hpp"
#include "web/host.hpp"

namespace wren {
namespace {

using core::exp::Format;

const char16_t kLockedReason[] = u"This note is locked. Click it and enter its password first.";

// The share menu's choices: 1 Markdown, 2 PDF, 3 Text, 4 HTML, 5 RTF.
std::u16string share_extension(std::int32_t choice) {
  static const char16_t* const kExtensions[] = {u"md", u"pdf", u"txt", u"html", u"rtf"};
  if (choice < 1 || choice > 5) return {};
  return kExtensions[choice - 1];
}

Format share_format(std::int32_t choice, bool attachments_allowed) {
  switch (choice) {
    case 1: return Format::markdown;
    case 2: return Format::pdf;
    case 3: return Format::text;
    case 4: return attachments_allowed ? Format::html_attachments : Format::html;
    default: return Format::rtf;
  }
}

std::u16string share_name(const core::exp::Source& source) {
  return core::exp::safe_file_name(source.title, wtr(u"Note"));
}

// "2 of 5 drawn"
std::u16string drawn_text(std::size_t drawn, std::size_t total) {
  return to_utf16(std::to_string(drawn)) + u" " + std::u16string(wtr(u"of")) + u" " +
         to_utf16(std::to_string(total)) + u" " + std::u16string(wtr(u"drawn"));
}

using PaperPictures = std::map<std::string, MainView::EditorSlot::PaperPicture>;

// The paper picture of `key` when it shows `block` as it stands, in the note's `color`.
const std::vector<std::shared_ptr<const gfx::Image>>* paper_picture(
    const PaperPictures& paper, const std::string& color, const std::string& key,
    const core::dialect::Block& block) {
  auto it = paper.find(key);
  if (it == paper.end() || it->second.pieces.empty() || it->second.block != block ||
      it->second.color != color)
    return nullptr;
  return &it->second.pieces;
}

const std::vector<std::shared_ptr<const gfx::Image>>* paper_picture(
    const MainView::EditorSlot& slot, const std::string& key, const core::dialect::Block& block) {
  return paper_picture(slot.paper, slot.color, key, block);
}

// One picture of a block drawn in pieces, for a file that takes one picture a block.
std::shared_ptr<const gfx::Image> joined(const std::vector<std::shared_ptr<const gfx::Image>>* pieces) {
  if (!pieces || pieces->empty()) return nullptr;
  if (pieces->size() == 1) return pieces->front();
  const int width = pieces->front()->width();
  std::size_t height = 0;
  for (const auto& piece : *pieces) {
    if (!piece || piece->width() != width) return nullptr;
    height += static_cast<std::size_t>(piece->height());
  }
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
  std::vector<std::uint8_t> pixels(row_bytes * height);
  std::size_t at = 0;
  for (const auto& piece : *pieces) {
    piece->read_pixels(pixels.data() + at, row_bytes, gfx::AlphaType::unpremul);
    at += row_bytes * static_cast<std::size_t>(piece->height());
  }
  return gfx::Image::adopt_bgra(std::move(pixels), width, static_cast<int>(height),
                                gfx::AlphaType::unpremul);
}

}  // namespace

bool MainView::can_export(std::u16string* reason) const {
  const EditorSlot* slot = shown_slot();
  if (slot && slot->editor && !slot->locked) return true;
  if (reason) *reason = wtr(slot && slot->locked ? kLockedReason : u"No note is open.");
  return false;
}

bool MainView::export_source(core::exp::Source& source, std::string* note_id) const {
  const EditorSlot* slot = shown_slot();
  if (!slot || !slot->editor || slot->locked) return false;
  source.blocks = slot->editor->blocks();
  source.title = core::dialect::document_title(slot->editor->document());
  const auto rgb = core::NoteColor::named(slot->color).rgb();
  source.color = core::exp::Rgb{rgb.red, rgb.green, rgb.blue};
  NoteAttachments* store = slot->attachments.get();
  source.data = [store](const std::u16string& path) -> const std::string* {
    return store ? store->data(path) : nullptr;
  };
  source.file_name = [store](const std::u16string& path) -> std::u16string {
    if (!store) return {};
    auto entry = store->find(path);
    return entry ? core::widen(entry->name) : std::u16string();
  };
  source.mime_type = [store](const std::u16string& path) -> std::string {
    auto entry = store ? store->find(path) : std::nullopt;
    return entry ? entry->type : std::string("application/octet-stream");
  };
  source.is_drawing = [store](const core::dialect::AttachmentRef& ref) {
    return store && store->is_drawing(ref.path);
  };
  // The pictures vouched for by with_paper_pictures, never the screen's: those are of the
  // window's appearance and width, or blank while a page loads. A copy of the list, whose
  // pictures never change: the file is written on another thread.
  source.web_snapshot = [paper = std::make_shared<const PaperPictures>(slot->paper),
                         color = slot->color](
                            const core::dialect::Block& block) -> std::optional<std::string> {
    auto key = core::dialect::embed_key(block);
    if (!key) return std::nullopt;
    return snapshot_to_png(joined(paper_picture(*paper, color, *key, block)));
  };
  source.attachments_allowed = !slot->unlocked_protected;
  if (note_id) *note_id = slot->note_id;
  return true;
}

struct MainView::OffscreenWork {
  std::vector<web::Offscreen> requests;
  // The blocks that nothing stands in for when they are not drawn, by the names the person
  // knows them by.
  std::vector<std::pair<std::string, std::u16string>> names;
  bool dark = false;
  std::string log;
  // Files the pictures that came with the slot they were drawn for.
  std::function<void(EditorSlot&, web::OffscreenImages&)> keep;
};

namespace {

// Paper's pictures: 2.25 pixels to the CSS pixel, which is a point there: 162 to the inch,
// and half the memory of three.
constexpr double kPaperZoom = 2.25;

// A note whose web blocks may be drawn off screen: open and unlocked. A password-protected
// note's are too: its paper pictures live in memory for one export only.
bool drawable(const MainView::EditorSlot* slot) {
  return slot && slot->editor && slot->attachments && !slot->locked;
}

// "Table 2": the block's kind and its number among the note's blocks of that kind.
struct BlockNamer {
  int counts[3] = {0, 0, 0};
  std::u16string operator()(std::int32_t page_kind) {
    static const char16_t* const kKinds[] = {u"Table", u"Chart", u"Formula"};
    const int kind = std::clamp<int>(page_kind, 0, 2);
    return std::u16string(wtr(kKinds[kind])) + u" " + to_utf16(std::to_string(++counts[kind]));
  }
};

}  // namespace

void MainView::with_paper_pictures(std::function<void()> then, const char16_t* caption,
                                   bool tables) {
  // A table's page breaks are found where its paper pictures are packed, off this thread.
  static const bool studied = [] {
    web::set_paper_study([](const gfx::Image& pixels, const web::PageImage& packed) {
      editor::keep_rows_below_rules(packed, editor::rows_below_rules(pixels));
    });
    return true;
  }();
  (void)studied;
  EditorSlot* slot = shown_slot();
  if (!drawable(slot)) {
    then();
    return;
  }
  // Laid out as wide as the picture is drawn, a CSS pixel to the point as the text is.
  const double css_width = editor::paper_web_width(default_page_setup());
  const int width = static_cast<int>(std::lround(css_width * kPaperZoom));
  OffscreenWork work;
  BlockNamer name_of;
  auto drawn_from = std::make_shared<std::map<std::string, EditorSlot::PaperPicture>>();
  // A protected note's are drawn for each file anew (one kept after a declined export too).
  if (slot->attachments->is_protected) slot->paper.clear();
  // One picture per block as it stands: those of blocks edited or gone since are dropped.
  std::erase_if(slot->paper, [&](const auto& entry) {
    const core::dialect::Block* block = slot->editor->find_web_block(entry.first, nullptr);
    return !block || *block != entry.second.block;
  });
  for (const editor::WebBlockFrame& frame : slot->editor->web_block_frames(1e9)) {
    const std::u16string name = name_of(frame.page_kind);
    const core::dialect::Block* block = slot->editor->find_web_block(frame.key, nullptr);
    if (!block || (!tables && frame.page_kind == static_cast<std::int32_t>(web::PageKind::table)))
      continue;
    if (paper_picture(*slot, frame.key, *block) && slot->paper[frame.key].width == width) continue;
    // The screen's picture is of the window's appearance and width: a block not drawn for
    // paper is named, whatever the screen has.
    work.names.emplace_back(frame.key, name);
    const double high = frame.width > 0 ? frame.height * css_width / frame.width : frame.height;
    work.requests.push_back({frame.key, static_cast<web::PageKind>(frame.page_kind), *block,
                             width, std::max(1, static_cast<int>(std::lround(high * kPaperZoom))),
                             kPaperZoom});
    (*drawn_from)[frame.key] = {*block, slot->color, width, {}};
  }
  // A protected note's pictures are kept nowhere once its file is written or printed.
  then = [this, view_alive = std::weak_ptr<int>(alive), slot_id = slot->id,
          then = std::move(then)] {
    then();
    EditorSlot* s = view_alive.expired() ? nullptr : slot_by_id(slot_id);
    if (s && s->attachments && s->attachments->is_protected) s->paper.clear();
  };
  work.dark = false;  // paper is light whatever the screen shows
  work.log = " web page(s) drawn off screen for paper";
  work.keep = [drawn_from](EditorSlot& s, web::OffscreenImages& images) {
    for (auto& [key, pieces] : images) {
      auto it = drawn_from->find(key);
      if (pieces.empty() || it == drawn_from->end()) continue;
      it->second.pieces = pieces;
      s.paper[key] = it->second;
    }
  };
  draw_off_screen(std::move(work), std::move(then), caption);
}

void MainView::draw_off_screen(OffscreenWork work, std::function<void()> then,
                               const char16_t* caption) {
  EditorSlot* slot = shown_slot();
  ShellOps* ops = shell();
  NativeWindow handle = nullptr;
  double ox = 0;
  double oy = 0;
  if (!slot || work.requests.empty()) {
    then();
    return;
  }
  // The pages' pictures, their copies and the file's drawing are freed once it is written: the
  // heap gives them back instead of keeping them for the next big job.
  then = [then = std::move(then)] {
    then();
    core::trim_heap();
  };
  // Nothing can be drawn: the blocks that need it are named before anything is written.
  auto none_drawn = [&](const std::u16string& why) {
    if (work.names.empty()) {
      then();
      return;
    }
    std::vector<std::u16string> missing;
    for (const auto& named : work.names) missing.push_back(named.second);
    ask_about_undrawn(caption, missing, why, std::move(then));
  };
  if (web::runtime_status() == 3) {
    none_drawn(web::runtime_message());
    return;
  }
  if (!ops || !ops->canvas_origin(window_id, &handle, &ox, &oy) || !handle) {
    none_drawn({});
    return;
  }
  notes::log("export: " + std::to_string(work.requests.size()) + work.log);
  std::weak_ptr<int> view_alive = alive;
  const std::int32_t slot_id = slot->id;
  // What the drawing and the progress form share: the form, when it is on screen, closes
  // itself once the pictures are in, and the export goes on from there.
  struct Wait {
    bool finished = false;
    const DialogValues* form = nullptr;  // while it is open: ended when the pictures are in
    std::function<void()> go_on;
  };
  auto wait = std::make_shared<Wait>();
  const std::u16string title = wtr(caption);
  auto show_progress = [this, view_alive, wait, title] {
    ShellOps* shell_ops = shell();
    if (view_alive.expired() || !shell_ops || wait->finished) return;
    const auto [drawn, total] = web_host()->offscreen_progress();
    DialogSpec form;
    form.title = title;
    form.message = wtr(u"Drawing the note's tables, charts and formulas…");
    form.fields.push_back(DialogField::note("count", drawn_text(drawn, total)));
    form.close_only = true;
    form.ok_text = wtr(u"Cancel");
    form.tick_ms = 200;
    form.on_change = [wait](DialogValues& values, const std::string& key) {
      if (key.empty()) wait->form = &values;
    };
    form.on_tick = [this, view_alive, wait](DialogValues& values) {
      if (wait->finished) {
        finish_form(&values, DialogResult::other);
        return false;
      }
      if (view_alive.expired()) return false;
      const auto [done, all] = web_host()->offscreen_progress();
      DialogField* count = values.find("count");
      const std::u16string text = drawn_text(done, all);
      if (!count || count->label == text) return false;
      count->label = text;
      return true;
    };
    show_form_over_note(form,
                         [this, view_alive, wait](DialogResult result, const DialogValues&) {
                           wait->form = nullptr;
                           if (view_alive.expired()) return;
                           if (result == DialogResult::other && wait->go_on) {
                             auto go_on = std::move(wait->go_on);
                             go_on();
                             return;
                           }
                           // The person stopped the wait: nothing is written.
                           wait->go_on = nullptr;
                           if (!wait->finished) web_host()->cancel_offscreen();
                           wait->finished = true;
                           notes::log("export: cancelled while drawing web pages");
                         });
  };
  // The screen's pictures drawn for a dialog's time give way: the pages draw them once it closes.
  if (web_batch_look) {
    web_host()->cancel_offscreen();
    web_batch_look.reset();
    web_drawn_slot = -1;
  }
  web_host()->snapshot_offscreen(
      handle, std::move(work.requests), work.dark, core::NoteColor::named(slot->color),
      [this, view_alive, slot_id, wait, names = std::move(work.names), keep = std::move(work.keep),
       caption, then = std::move(then)](web::OffscreenImages images) mutable {
        if (view_alive.expired()) return;
        EditorSlot* s = slot_by_id(slot_id);
        if (s && s->attachments) keep(*s, images);
        request_redraw();
        std::vector<std::u16string> undrawn;
        for (const auto& [key, name] : names) {
          auto it = images.find(key);
          if (it == images.end() || it->second.empty()) undrawn.push_back(name);
        }
        wait->go_on = [this, caption, undrawn, then = std::move(then)]() mutable {
          if (undrawn.empty()) {
            then();
            return;
          }
          notes::log("export: " + std::to_string(undrawn.size()) + " web page(s) not drawn");
          ask_about_undrawn(caption, undrawn,
                            wtr(u"Their pages stopped answering before they were drawn."),
                            std::move(then));
        };
        wait->finished = true;
        // An open progress form is ended now and goes on from there; one that cannot be ends
        // itself on its next tick.
        if (wait->form) {
          finish_form(wait->form, DialogResult::other);
        } else {
          auto go_on = std::move(wait->go_on);
          go_on();
        }
      },
      std::move(show_progress));
}

void MainView::ask_about_undrawn(const char16_t* caption, const std::vector<std::u16string>& names,
                                 const std::u16string& why, std::function<void()> then) {
  ShellOps* ops = shell();
  if (!ops) return;
  std::u16string list;
  for (const std::u16string& name : names) list += (list.empty() ? u"" : u", ") + name;
  std::weak_ptr<int> view_alive = alive;
  ops->confirm(window_id, wtr(caption),
               std::u16string(wtr(u"These blocks could not be drawn and would be left empty:")) +
                   u" " + list,
               why, wtr(u"Continue"), wtr(u"Cancel"),
               [view_alive, then = std::move(then)](bool accepted) {
                 if (accepted && !view_alive.expired()) then();
               });
}

std::unique_ptr<editor::PrintLayout> MainView::print_layout(const editor::PageSetup& setup,
                                                            bool for_pdf) const {
  const EditorSlot* slot = shown_slot();
  if (!slot) return nullptr;
  PrintSlot print;
  print.editor = slot->editor.get();
  print.locked = slot->locked;
  print.decrypted = slot->unlocked_protected;
  print.color_name = slot->color;
  print.attachments = slot->attachments.get();
  // Only pictures of the blocks as they stand now.
  for (const auto& entry : slot->paper) {
    const core::dialect::Block* block =
        slot->editor ? slot->editor->find_web_block(entry.first, nullptr) : nullptr;
    if (block)
      if (auto pieces = paper_picture(*slot, entry.first, *block)) print.paper[entry.first] = *pieces;
  }
  return print_layout_for(print, setup, for_pdf);
}

void MainView::export_dialog(bool markdown_only) {
  if (!can_export(nullptr)) return;
  core::exp::Source source;
  if (!export_source(source, nullptr)) return;
  ShellOps* ops = shell();
  NativeWindow owner = ops ? ops->hwnd(window_id) : nullptr;
  std::vector<Format> formats;
  if (markdown_only) {
    formats.push_back(Format::markdown);
  } else {
    for (const auto& row : core::exp::format_table()) formats.push_back(row.id);
  }
  Format default_format = formats.front();
  if (!markdown_only) {
    auto kept = core::exp::format_from_key(setting_string("wren_export_format", "text"));
    if (kept && core::exp::format_info(*kept).available) default_format = *kept;
  }
  std::filesystem::path typed;
  Format chosen = default_format;
  if (!show_export_save_dialog(owner, source.title, formats, default_format, typed, chosen))
    return;
  // Remembered before any file is written, so a failed export still keeps it; an unchanged
  // choice spares the settings file a rewrite.
  const std::string& key = core::exp::format_info(chosen).key;
  if (!markdown_only && setting_string("wren_export_format", "") != key)
    set_setting_string("wren_export_format", key);
  // The chooser asked about the name as typed; a name the extensions changed is asked about
  // here, so an existing bundle or file is never replaced unasked.
  const auto& row = core::exp::format_info(chosen);
  const std::filesystem::path path = with_default_extension(typed, row.extension);
  const std::filesystem::path target = chosen == Format::pdf ? path : export_target(path, row);
  std::error_code ec;
  if (target != typed && std::filesystem::exists(std::filesystem::symlink_status(target, ec)) &&
      !confirm_replace(owner, target))
    return;
  if (chosen == Format::textbundle_html || chosen == Format::html_attachments ||
      chosen == Format::pdf) {
    std::weak_ptr<int> view_alive = alive;
    auto write = [this, view_alive, chosen, path] {
      if (!view_alive.expired()) export_to_path(chosen, path);
    };
    with_paper_pictures(std::move(write), u"Export", chosen == Format::pdf);
  } else {
    export_to_path(chosen, path);
  }
}

void MainView::export_to_path(Format format, const std::filesystem::path& path) {
  core::exp::Source source;
  if (!export_source(source, nullptr)) return;
  const auto& row = core::exp::format_info(format);
  const std::filesystem::path target = format == Format::pdf ? path : export_target(path, row);
  std::weak_ptr<int> view_alive = alive;
  write_shown_note(format, source, target, u"Export",
                   [this, view_alive, key = row.key, target](const std::u16string& error) {
                     if (error.empty()) notes::log("export " + key + " -> " + target.string());
                     if (view_alive.expired()) return;
                     if (!error.empty()) {
                       show_message(window_id, u"Export", error, true);
                       return;
                     }
                     reveal_in_file_manager(target);
                   });
}

void MainView::tell_left_out(const char16_t* caption,
                             const std::vector<core::exp::LeftOut>& lost) const {
  const std::u16string text = left_out_message(lost);
  if (!text.empty()) show_message(window_id, caption, text, false);
}

void MainView::write_shown_note(Format format, const core::exp::Source& source,
                                const std::filesystem::path& target, const char16_t* caption,
                                std::function<void(const std::u16string&)> written) const {
  // Counted from the source now: a PDF's source is gone by the time its file is.
  auto done = [this, view_alive = std::weak_ptr<int>(alive), caption,
               lost = core::exp::left_out(format, source),
               written = std::move(written)](const std::u16string& error) {
    if (error.empty() && !view_alive.expired()) tell_left_out(caption, lost);
    written(error);
  };
  if (format == Format::pdf) {
    auto pages = pdf_pages([this] { return print_layout(default_page_setup(), true); });
    // A picture that cannot be read fails the export by name rather than printing as an
    // empty box.
    if (!pages->layout || !pages->unreadable.empty()) {
      std::u16string error = wtr(u"Cannot generate pdf");
      if (!pages->unreadable.empty()) error += u"\n" + unreadable_pictures_text(pages->unreadable);
      done(error);
      return;
    }
    write_pdf_later(std::move(pages), source.title, target,
                    [done = std::move(done), name = target.filename().string()](PdfWritten w) {
                      notes::post_to_ui([done, name, w] {
                        if (!w.drawn)
                          done(wtr(u"Cannot generate pdf"));
                        else
                          done(w.error ? not_saved(name, w.error) : std::u16string());
                      });
                    });
    return;
  }
  // The note's attachments are copied here, where the store is read; everything else of the
  // file is done on the export worker.
  write_export_later(format, core::exp::detached(source), target,
                     [done = std::move(done)](std::u16string error) {
                       notes::post_to_ui([done, error = std::move(error)] { done(error); });
                     });
}

bool MainView::can_share(std::u16string* reason) const {
  const EditorSlot* slot = shown_slot();
  if (slot && slot->editor && !slot->locked) return true;
  if (detached_id.empty() && !selected_ids.empty()) return true;
  if (reason) *reason = wtr(slot && slot->locked ? kLockedReason : u"Select a note to share.");
  return false;
}

void MainView::share_menu() {
  const EditorSlot* slot = shown_slot();
  const bool shown = slot && slot->editor && !slot->locked;
  if (!shown && (!detached_id.empty() || selected_ids.empty())) return;
  if (!shell()) return;
  std::vector<MenuItem> items;
  auto item = [&](std::u16string title, std::int32_t id, bool enabled) {
    MenuItem m;
    m.title = std::move(title);
    m.id = id;
    m.enabled = enabled;
    items.push_back(std::move(m));
  };
  item(wtr(u"Share As"), 0, false);
  item(u"Markdown", 1, true);
  item(u"PDF", 2, shown);
  item(wtr(u"Text"), 3, true);
  item(u"HTML", 4, shown);
  item(u"RTF", 5, true);
  const auto [x, y] = pointer_on_screen();
  const std::int32_t choice = popup_menu(items, x, y);
  if (choice <= 0) return;
  if (!shown) {
    share_selected_notes(choice);
  } else if (choice == 2 || choice == 4) {
    std::weak_ptr<int> view_alive = alive;
    auto share = [this, view_alive, choice] {
      if (!view_alive.expired()) share_shown_note(choice);
    };
    with_paper_pictures(std::move(share), u"Share…", choice == 2);
  } else {
    share_shown_note(choice);
  }
}

void MainView::share_shown_note(std::int32_t choice) {
  if (!shell()) return;
  // A protected note's plain copy is kept in memory only, and only while it is shared.
  const bool private_copy = shown_note_protected();
  if (private_copy && !has_runtime_folder()) {
    show_message(window_id, u"Share…",
                 wtr(u"A password-protected note is shared only through the session’s runtime "
                     u"folder, which keeps files in memory, and this session has none."),
                 true);
    return;
  }
  const std::filesystem::path folder = private_copy ? new_private_share_folder() : new_share_folder();
  if (folder.empty()) {
    show_message(window_id, u"Share…", wtr(u"The temporary folder could not be created."), true);
    return;
  }
  core::exp::Source source;
  if (!export_source(source, nullptr)) return;
  const std::filesystem::path path =
      unique_file_path(folder, share_name(source), share_extension(choice));
  std::weak_ptr<int> view_alive = alive;
  auto then = [this, view_alive, path, title = source.title,
               private_copy](const std::u16string& error) {
    ShellOps* ops = view_alive.expired() ? nullptr : shell();
    if (!ops) {
      if (private_copy) end_private_share(path);
      return;
    }
    if (!error.empty()) {
      if (private_copy) end_private_share(path);
      show_message(window_id, u"Share…", error, true);
      return;
    }
    // Handed to a program or the clipboard, the copy stays for it to be read until exit.
    std::function<void(bool)> ended;
    if (private_copy)
      ended = [path](bool handed_over) {
        if (!handed_over) end_private_share(path);
      };
    if (!ops->share_files(window_id, {to_utf16(path.string())}, title, std::move(ended))) {
      if (private_copy) end_private_share(path);
      show_message(window_id, u"Share…", wtr(u"The sharing dialog could not be opened."), true);
    }
  };
  write_shown_note(share_format(choice, source.attachments_allowed), source, path, u"Share…",
                   std::move(then));
}

void MainView::share_selected_notes(std::int32_t choice) {
  ShellOps* ops = shell();
  if (!ops) return;
  const std::filesystem::path folder = new_share_folder();
  if (folder.empty()) {
    show_message(window_id, u"Share…", wtr(u"The temporary folder could not be created."), true);
    return;
  }
  const std::filesystem::path notes_folder = std::filesystem::path(to_utf8(app_data_dir())) / "notes";
  const std::vector<std::string> ids = selected_ids;
  std::vector<std::u16string> paths;
  std::optional<std::u16string> first_title;
  std::vector<core::exp::LeftOut> lost;
  for (const std::string& id : ids) {
    auto package = core::load_package(notes_folder / id);
    if (!package.ok() || package.value().meta.lock) continue;
    auto record = noteexp::package_source(std::move(package).value());
    const core::exp::Source& source = record->source;
    const Format format = share_format(choice, true);
    auto files = core::exp::export_note(format, source);
    if (!files.ok()) continue;
    const std::filesystem::path path =
        unique_file_path(folder, share_name(source), share_extension(choice));
    std::u16string error;
    if (path.empty() || !write_export_files(files.value(), path, error)) continue;
    if (!first_title) first_title = source.title;
    paths.push_back(to_utf16(path.string()));
    core::exp::add_left_out(lost, core::exp::left_out(format, source));
  }
  if (paths.empty()) {
    show_message(window_id, u"Share…", wtr(u"The selected notes could not be exported."), true);
    return;
  }
  tell_left_out(u"Share…", lost);
  const std::u16string title = paths.size() >= 2 ? std::u16string(wtr(u"Notes")) : *first_title;
  if (!ops->share_files(window_id, paths, title, nullptr))
    show_message(window_id, u"Share…", wtr(u"The sharing dialog could not be opened."), true);
}

void MainView::print_note() {
  const EditorSlot* slot = shown_slot();
  if (!slot || !slot->editor || slot->locked) return;
  std::weak_ptr<int> view_alive = alive;
  auto print = [this, view_alive] {
    if (view_alive.expired() || !can_export(nullptr)) return;
    print_pages(window_id, shown_note_text(),
                [this, view_alive](const editor::PageSetup& setup)
                    -> std::unique_ptr<editor::PrintLayout> {
                  if (view_alive.expired()) return nullptr;
                  return print_layout(setup, false);
                });
  };
  with_paper_pictures(std::move(print), u"Print");
}

}  // namespace wren
