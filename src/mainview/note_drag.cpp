/*
 * Collects what a note drag offers, draws the card shown under the pointer and runs the GTK drag
 * until it ends. The payload is complete before the drag begins: notes are loaded, their files
 * written and their texts exported first, so the signal handlers only hand over finished data. The
 * handlers share one `DragRun` on the stack of `note_drag_out`, which waits in a nested main loop
 * until `on_end` quits it. They must therefore be disconnected before that function returns. One
 * clipping routine serves both lines of the card.
 */
#include "mainview/note_drag.hpp"

#include <gtk/gtk.h>

#include <cmath>
#include <cstring>

#include "core/exp/export_note.hpp"
#include "core/exp/package_source.hpp"
#include "core/exp/rtf.hpp"
#include "core/exp/textbundle.hpp"
#include "core/store/note_zip.hpp"
#include "core/store/package.hpp"
#include "editor/clipboard.hpp"
#include "editor/glyph_drawing.hpp"
#include "export/share_folder.hpp"
#include "foundation/files.hpp"
#include "foundation/localisation.hpp"
#include "foundation/settings.hpp"
#include "foundation/text.hpp"
#include "notes/notes_service.hpp"

namespace wren::notedrag {

namespace {

namespace fs = std::filesystem;

// The `info` numbers given to GTK with each target; `on_data_get` gets the same number back and
// picks the form by it.
enum Target : guint { kText = 1, kRtf = 2, kMarkdown = 3, kFiles = 4 };

// The first file of an export, or nothing when the export failed.
std::optional<std::string> export_text(core::exp::Format format, const core::exp::Source& source) {
  // Only the first file's contents are used and they are moved out, since `files` is local and
  // ends here.
  auto files = core::exp::export_note(format, source);
  if (!files.ok() || files.value().empty()) return std::nullopt;
  return std::move(files.value().front().second);
}

gfx::Font font_at(int weight, float size) {
  return gfx::Font(editor::skia_typeface(weight, false), size);
}

// Drops the last whole UTF-8 sequence.
void drop_last_character(std::string& text) {
  // Continuation bytes have the form 10xxxxxx, so the loop steps back over them and the resize
  // also removes the lead byte. For "aé" (61 C3 A9) `n` goes from 3 to 2, and the resize to 1
  // leaves "a". Empty text stays empty.
  std::size_t n = text.size();
  while (n > 0 && (static_cast<unsigned char>(text[n - 1]) & 0xC0) == 0x80) --n;
  text.resize(n > 0 ? n - 1 : 0);
}

// The state of one drag, reached by the handlers through their user data. It borrows the payload
// and the loop, both of which `note_drag_out` keeps until the handlers are disconnected.
struct DragRun {
  const Payload* payload = nullptr;
  GMainLoop* loop = nullptr;
  bool failed = false;
  // Set by `on_end` so that a drag which ended before the loop started is not waited for.
  bool ended = false;
  bool markdown_taken = false;  // the drop asked for the Markdown, which may have lost blocks
};

// Runs when a receiver asks for one form, which may happen several times or not at all in a drag.
// The payload is only read, so each request gets the same answer.
void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint info, guint,
                 gpointer run_ptr) {
  const Payload& p = *static_cast<DragRun*>(run_ptr)->payload;
  const auto set_bytes = [data](const std::string& bytes) {
    // Sent as units of 8 bits under the target that was asked for. GTK copies the bytes, so the
    // payload keeps its own.
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                           reinterpret_cast<const guchar*>(bytes.data()),
                           static_cast<gint>(bytes.size()));
  };
  switch (info) {
    case kText:
      selection_write_text(data, to_utf8(p.text));
      break;
    case kRtf:
      set_bytes(p.rtf);
      break;
    case kMarkdown:
      set_bytes(p.markdown);
      // Notes a request, not a drop: `note_drag_out` reports the losses only when the drag also
      // ended in a drop.
      static_cast<DragRun*>(run_ptr)->markdown_taken = true;
      break;
    case kFiles: {
      std::vector<gchar*> uris;
      for (const fs::path& file : p.files) {
        // A path that cannot be turned into a URI is skipped, and the others are still offered.
        if (gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr)) uris.push_back(uri);
      }
      // GTK finds the end of the list by this null. It copies the strings, so they are freed right
      // after the call.
      uris.push_back(nullptr);
      gtk_selection_data_set_uris(data, uris.data());
      for (gchar* uri : uris) g_free(uri);
      break;
    }
    default:
      break;
  }
}

// No slide back: the drag simply ends, as cancelled.
gboolean on_failed(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer run_ptr) {
  // GTK sends "drag-failed" before "drag-end", so the flag is settled by the time the loop quits.
  // Returning TRUE tells GTK the failure is handled, which suppresses its own animation.
  static_cast<DragRun*>(run_ptr)->failed = true;
  return TRUE;
}

void on_end(GtkWidget*, GdkDragContext*, gpointer run_ptr) {
  auto* run = static_cast<DragRun*>(run_ptr);
  // Set before quitting because quitting a loop that is not yet running has no lasting effect;
  // `note_drag_out` checks this flag before it starts the loop.
  run->ended = true;
  g_main_loop_quit(run->loop);
}

}  // namespace

// Handles each id on its own, so one bad note does not stop the others. A note whose file could
// not be written is listed in `left_out`, yet if unlocked it still adds its text forms.
Payload build_payload(const std::vector<std::string>& ids, const fs::path& notes_folder,
                      const fs::path& share_folder) {
  Payload out;
  for (const std::string& id : ids) {
    const auto fail = [&id, &out](const std::string& message) {
      notes::log("note drag: " + id + ": " + message);
      out.left_out.push_back(id);
    };
    // The id becomes a path component just below, so it is checked before it is joined to the
    // folder.
    if (auto checked = core::check_note_id(id); !checked.ok()) {
      fail(checked.error);
      continue;
    }
    auto loaded = core::load_package(notes_folder / id);
    if (!loaded.ok()) {
      fail(loaded.error());
      continue;
    }
    core::NotePackage package = std::move(loaded.value());
    const bool locked = package.meta.lock.has_value();
    // A locked note's own title is kept out of the card and the file name.
    const std::u16string title = locked ? u"Locked Note" : to_utf16(package.meta.title);
    // Title and subtitle come from the same note. With titles "", "Plan" and "Trip", the card
    // shows "Plan" with the second note's snippet, even if that snippet is empty.
    if (out.title.empty() && !title.empty()) {
      out.title = title;
      out.subtitle = to_utf16(package.meta.snippet);
    }
    if (!share_folder.empty()) {
      // Must come before `package_source`, which takes the package over by move.
      if (auto zip = core::write_package_zip(package); zip.ok()) {
        const fs::path path = unique_file_path(
            share_folder, core::exp::safe_file_name(title, wtr(u"Note")), u"wrenfolio");
        if (path.empty()) {
          fail("no free name for its file");
        } else if (auto written = core::write_file_atomic(path, zip.value()); written.ok()) {
          out.files.push_back(path);
        } else {
          fail(written.error);
        }
      } else {
        fail(zip.error());
      }
    }
    // A locked note is offered as its file only; no text form is made from it.
    if (locked) continue;
    // `source` refers into `record`, so the record has to live until the last export of this pass.
    const auto record = noteexp::package_source(std::move(package));
    const core::exp::Source& source = record->source;
    if (auto text = export_text(core::exp::Format::text, source)) {
      // The separator goes in only when something precedes it: "A" and "B" become "A\n\nB", with
      // nothing before the first.
      if (!out.text.empty()) out.text += u"\n\n";
      out.text += to_utf16(*text);
    }
    if (auto markdown = export_text(core::exp::Format::markdown, source)) {
      if (!out.markdown.empty()) out.markdown += "\n\n";
      out.markdown += *markdown;
      // Losses are gathered only for notes whose Markdown was actually added.
      core::exp::add_left_out(out.markdown_lost,
                              core::exp::left_out(core::exp::Format::markdown, source));
    }
    // RTF documents are not joined: the first non-empty result is kept, and later notes are tried
    // only while there is none.
    if (out.rtf.empty()) out.rtf = core::exp::write_rtf(source.blocks);
  }
  return out;
}

// Shortens from the end one character at a time, measuring again with the ellipsis each time. Text
// that fits is returned without an ellipsis, and the result is empty when not even one character
// fits beside it.
std::string clipped_text(const std::u16string& text, int weight, float size, float max_width) {
  std::string line = to_utf8(text);
  // Replacing single bytes is sound in UTF-8, where these ASCII values never occur inside a longer
  // sequence. The byte count stays the same, so "\r\n" becomes two spaces.
  for (char& c : line) {
    if (c == '\n' || c == '\t' || c == '\r') c = ' ';
  }
  const gfx::Font font = font_at(weight, size);
  if (font.measure_text(line) <= max_width) return line;
  static const std::string kEllipsis = "\u2026";
  while (!line.empty() && font.measure_text(line + kEllipsis) > max_width) {
    drop_last_character(line);
  }
  return line.empty() ? std::string() : line + kEllipsis;
}

void draw_clipped_text(gfx::Canvas& canvas, const std::u16string& text, int weight, float size,
                       float left, float top, float max_width, gfx::Color colour) {
  const std::string line = clipped_text(text, weight, size, max_width);
  if (line.empty()) return;
  const gfx::Font font = font_at(weight, size);
  gfx::Paint paint;
  paint.color = colour;
  // The canvas wants a baseline. The ascent is negative, so subtracting it moves down from `top`:
  // with `top` 18 and an ascent of -13 the baseline is 31.
  canvas.draw_simple_text(line, left, top - font.metrics().ascent, font, paint);
}

std::unique_ptr<gfx::Surface> make_drag_image(const std::u16string& title,
                                              const std::u16string& subtitle, int count,
                                              bool dark, double scale) {
  // The surface is sized in device pixels, while the drawing below uses unscaled units. At scale 2
  // it is 498 by 126.
  const int width = static_cast<int>(std::lround(249 * scale));
  const int height = static_cast<int>(std::lround(63 * scale));
  auto surface = gfx::Surface::make(width, height);
  if (!surface) return nullptr;
  gfx::Canvas& canvas = surface->canvas();
  canvas.scale(static_cast<float>(scale), static_cast<float>(scale));
  gfx::Paint fill;
  fill.color = dark ? 0xF5383838 : 0xF5FFFFFF;
  // The card is 240 wide and starts at 9, leaving 9 units above and to the right for the badge to
  // stand out over its corner.
  canvas.draw_round_rect({0, 9, 240, 63}, 9, 9, fill);
  gfx::Paint outline;
  outline.style = gfx::PaintStyle::stroke;
  outline.stroke_width = 1;
  outline.color = dark ? 0x2EFFFFFF : 0x2E000000;
  // Inset by half a unit so that the 1-wide stroke, centred on its path, stays within the card's
  // edge.
  canvas.draw_round_rect({0.5f, 9.5f, 239.5f, 62.5f}, 9, 9, outline);
  // Starting at 14 with at most 212 of width, the text ends by 226 and leaves 14 on the right as
  // well.
  draw_clipped_text(canvas, title, 800, 14, 14, 18, 212, dark ? 0xFFFFFFFF : 0xFF333333);
  draw_clipped_text(canvas, subtitle, 450, 12, 14, 39, 212, dark ? 0x99FFFFFF : 0xFF808080);
  if (count > 1) {
    const std::string number = std::to_string(count);
    const gfx::Font font = font_at(800, 12);
    const float w = font.measure_text(number);
    // Never narrower than its height of 22, so a short number gets a circle. A number 7.2 wide
    // gives 8 + 12 = 20, raised to 22; one 20.5 wide gives 33. It grows to the left, as its right
    // edge is fixed at 249.
    const float badge = std::max(std::ceil(w) + 12, 22.0f);
    gfx::Paint red;
    red.color = 0xFFFF3B30;
    canvas.draw_round_rect({249 - badge, 0, 249, 22}, 11, 11, red);
    gfx::Paint white;
    white.color = 0xFFFFFFFF;
    const gfx::FontMetrics m = font.metrics();
    // Centres the font's ascent-to-descent span on 11, the badge's middle. With an ascent of -11
    // and a descent of 3 the baseline is 15, and the span runs from 4 to 18.
    canvas.draw_simple_text(number, 249 - badge + (badge - w) / 2, 11 - (m.ascent + m.descent) / 2,
                            font, white);
  }
  return surface;
}

// Asks the pointer device for its present state instead of relying on an event, which may be old
// by the time the caller runs.
bool primary_button_down() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return false;
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  if (!pointer) return false;
  GdkModifierType mask{};
  gdk_device_get_state(pointer, gdk_screen_get_root_window(gdk_display_get_default_screen(display)),
                       nullptr, &mask);
  return (mask & GDK_BUTTON1_MASK) != 0;
}

bool note_drag_out(NativeWindow owner, const std::vector<std::string>& ids, bool dark,
                   std::vector<std::string>* left_out, std::vector<core::exp::LeftOut>* lost) {
  // Checked before any note is read or any share folder requested. On this return the out
  // parameters are left untouched.
  if (ids.empty() || !owner || !primary_button_down()) return false;
  const fs::path notes_folder = fs::path(to_utf8(app_data_dir())) / "notes";
  Payload payload = build_payload(ids, notes_folder, new_share_folder());
  // Filled in before the next check, so the caller learns which notes failed even when no drag
  // starts.
  if (left_out) *left_out = payload.left_out;
  if (payload.files.empty() && payload.text.empty()) return false;
  const int count = static_cast<int>(ids.size());
  std::u16string title = payload.title.empty() ? std::u16string(wtr(u"This note has no title"))
                                               : payload.title;
  std::u16string subtitle = payload.subtitle;
  if (count >= 2) subtitle = to_utf16(tr_plural_format("1 note", "%d notes", count, count));

  // Only forms that have data are announced, so a receiver is not offered an empty one.
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  if (!payload.text.empty()) gtk_target_list_add_text_targets(targets, kText);
  if (!payload.rtf.empty()) gtk_target_list_add(targets, gdk_atom_intern_static_string("text/rtf"), 0, kRtf);
  if (!payload.markdown.empty())
    gtk_target_list_add(targets, gdk_atom_intern_static_string("text/markdown"), 0, kMarkdown);
  if (!payload.files.empty()) gtk_target_list_add_uri_targets(targets, kFiles);

  GtkWidget* widget = GTK_WIDGET(owner);
  DragRun run;
  run.payload = &payload;
  run.loop = g_main_loop_new(nullptr, FALSE);
  // Connected before the drag begins, so that no signal it sends is missed.
  const gulong get_id = g_signal_connect(widget, "drag-data-get", G_CALLBACK(on_data_get), &run);
  const gulong failed_id = g_signal_connect(widget, "drag-failed", G_CALLBACK(on_failed), &run);
  const gulong end_id = g_signal_connect(widget, "drag-end", G_CALLBACK(on_end), &run);
  GdkEvent* event = gtk_get_current_event();
  GdkDragContext* context =
      gtk_drag_begin_with_coordinates(widget, targets, GDK_ACTION_COPY, 1, event, -1, -1);
  if (event) gdk_event_free(event);
  gtk_target_list_unref(targets);
  bool dropped = false;
  if (context) {
    const double scale = gtk_widget_get_scale_factor(widget);
    if (auto image = make_drag_image(title, subtitle, count, dark, scale)) {
      // The icon keeps the surface past this scope: give it pixels of its own.
      const gfx::Pixmap pixels = image->pixmap();
      cairo_surface_t* icon =
          cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels.width, pixels.height);
      cairo_surface_flush(icon);
      const int stride = cairo_image_surface_get_stride(icon);
      unsigned char* dst = cairo_image_surface_get_data(icon);
      for (int y = 0; dst && y < pixels.height; ++y) {
        // Copied row by row because the two buffers may pad their rows differently; only the 4
        // bytes per pixel are taken.
        std::memcpy(dst + static_cast<std::ptrdiff_t>(y) * stride,
                    pixels.pixels + static_cast<std::size_t>(y) * pixels.row_bytes,
                    static_cast<std::size_t>(pixels.width) * 4);
      }
      cairo_surface_mark_dirty(icon);
      // Puts the pointer 22 units in from the card's left edge and halfway down the image. At
      // scale 1 the offset is -22 and -31, at scale 2 it is -44 and -63.
      cairo_surface_set_device_offset(icon, -std::round(22 * scale), -(pixels.height / 2));
      gtk_drag_set_icon_surface(context, icon);
      cairo_surface_destroy(icon);
    }
    // The nested loop keeps `payload` and `run` alive on this stack while GTK serves the drag. It
    // is skipped if the drag has already ended, since nothing would be left to quit it.
    if (!run.ended) g_main_loop_run(run.loop);
    dropped = !run.failed;
  }
  // The widget outlives this call but `run` does not, so no handler may keep pointing to it.
  g_signal_handler_disconnect(widget, get_id);
  g_signal_handler_disconnect(widget, failed_id);
  g_signal_handler_disconnect(widget, end_id);
  g_main_loop_unref(run.loop);
  notes::log("note drag out: " + std::to_string(count) + " notes, " +
             (dropped ? "dropped" : "cancelled"));
  if (lost && dropped && run.markdown_taken) *lost = payload.markdown_lost;
  return dropped;
}

}  // namespace wren::notedrag
