/*
 * Shows forms and messages as modal GTK dialogs over an owner window, one at a time. Requests
 * enter a queue as jobs; a job builds a Sheet, fills the current-sheet slot and returns, so the
 * result comes later through a callback. Buttons, Escape, the registry hooks and the loss of the
 * dialog all end in one closing step, which frees the slot, posts the next job and then posts the
 * answer. Signal handlers and timers hold only weak pointers to the Sheet, and the slot keeps it
 * alive. Forms without a usable owner run in a blocking window of their own instead.
 */
#include "shell/forms/sheet.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "dialogs/form_input.hpp"
#include "foundation/localisation.hpp"
#include "foundation/text.hpp"
#include "foundation/theme.hpp"
#include "shell/forms/form_support.hpp"
#include "shell/forms/form_window.hpp"
#include "shell/forms/sheet_record.hpp"

namespace wrenwinui {
namespace {

using wren::DialogField;
using wren::DialogResult;
using wren::DialogSpec;
using wren::DialogValues;

// GTK's own response ids are negative, so a positive one cannot clash with accept, cancel or
// close.
constexpr int kThirdResponse = 1;

// Null both when the sheet has no owner reference and when the referenced widget is gone; callers
// must handle either.
GtkWindow* owner_window(const Sheet& sheet) {
  GtkWidget* w = sheet.owner ? sheet.owner->get() : nullptr;
  return w ? GTK_WINDOW(w) : nullptr;
}

// Removing a source also frees the weak pointer it carries. The ids are zeroed so that a second
// call does nothing.
void stop_timers(Sheet& sheet) {
  if (sheet.tick_timer) g_source_remove(sheet.tick_timer);
  if (sheet.alt_timer) g_source_remove(sheet.alt_timer);
  sheet.tick_timer = sheet.alt_timer = 0;
}

// Undoes disable_owner_windows and hide_covered_windows. Windows destroyed meanwhile yield null
// and are skipped, and the lists are emptied so a repeated call changes nothing.
void restore_owner_windows(Sheet& sheet) {
  for (auto& w : sheet.disabled_windows)
    if (GtkWidget* widget = w->get()) gtk_widget_set_sensitive(widget, TRUE);
  for (auto& w : sheet.hidden_windows)
    if (GtkWidget* widget = w->get()) {
      // Shown again without taking the focus from the window the user returns to.
      gtk_window_set_focus_on_map(GTK_WINDOW(widget), FALSE);
      gtk_widget_show(widget);
      gtk_window_set_focus_on_map(GTK_WINDOW(widget), TRUE);
    }
  sheet.disabled_windows.clear();
  sheet.hidden_windows.clear();
}

// The strip of the owner that the sheet may cover, in root coordinates; empty without one.
GdkRectangle protected_band(const Sheet& sheet) {
  GdkRectangle band{0, 0, 0, 0};
  GtkWindow* owner = owner_window(sheet);
  GdkWindow* gdk = owner ? gtk_widget_get_window(GTK_WIDGET(owner)) : nullptr;
  if (!gdk) return band;
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk, &frame);
  // The band is centred and never wider than the owner. For a plain form over a frame at x = 100
  // that is 1400 wide, a is 560 and the band starts at 100 + (1400 - 560) / 2 = 520; over a frame
  // 500 wide the band is the whole width.
  const int a = std::min(sheet.paged() ? 1000 : 560, frame.width);
  band.x = frame.x + (frame.width - a) / 2;
  band.y = frame.y;
  band.width = a;
  band.height = frame.height;
  return band;
}

// Makes the other visible toplevels insensitive and hides those owned by the owner that lie in the
// band. Windows already insensitive are left out, since restoring would otherwise enable something
// that was disabled for another reason. The owner itself stays sensitive; the dialog's modal grab
// blocks it.
void disable_owner_windows(Sheet& sheet) {
  GtkWindow* owner = owner_window(sheet);
  const GdkRectangle band = protected_band(sheet);
  GList* windows = gtk_window_list_toplevels();
  for (GList* l = windows; l; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    if (w == GTK_WIDGET(owner) || w == sheet.dialog || !gtk_widget_get_visible(w) ||
        !gtk_widget_get_sensitive(w) || is_xaml_helper_window(GTK_WINDOW(w)))
      continue;
    sheet.disabled_windows.push_back(std::make_unique<WidgetRef>(w));
    gtk_widget_set_sensitive(w, FALSE);
    GdkWindow* gdk = gtk_widget_get_window(w);
    // Only windows transient for the owner can be hidden; unrelated ones are just disabled.
    // Without a GdkWindow there is no frame to compare.
    if (!owner || gtk_window_get_transient_for(GTK_WINDOW(w)) != owner || !gdk) continue;
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    if (band.width > 0 && gdk_rectangle_intersect(&frame, &band, nullptr)) {
      sheet.hidden_windows.push_back(std::make_unique<WidgetRef>(w));
      gtk_widget_hide(w);
    }
  }
  // Frees the list cells only; the windows in it are not owned by the list.
  g_list_free(windows);
}

// Owned windows under the sheet itself go out of sight too: a sheet wider than its owner's
// band reaches past it.
void hide_covered_windows(Sheet& sheet) {
  GtkWindow* owner = owner_window(sheet);
  GdkWindow* gdk = sheet.dialog ? gtk_widget_get_window(sheet.dialog) : nullptr;
  if (!owner || !gdk) return;
  GdkRectangle covered;
  gdk_window_get_frame_extents(gdk, &covered);
  // Only windows this sheet disabled are considered. Those hidden by the band test are no longer
  // visible, so none enters hidden_windows twice.
  for (auto& ref : sheet.disabled_windows) {
    GtkWidget* w = ref->get();
    GdkWindow* window = w ? gtk_widget_get_window(w) : nullptr;
    if (!window || !gtk_widget_get_visible(w) || gtk_window_get_transient_for(GTK_WINDOW(w)) != owner)
      continue;
    GdkRectangle frame;
    gdk_window_get_frame_extents(window, &frame);
    if (!gdk_rectangle_intersect(&frame, &covered, nullptr)) continue;
    sheet.hidden_windows.push_back(std::make_unique<WidgetRef>(w));
    gtk_widget_hide(w);
  }
}

// The slot is emptied before the next job is posted, because show_next_sheet does nothing while a
// sheet is current. The dialog pointer is cleared before the destroy so that on_destroy sees a
// close already under way and does not finish the sheet again.
void close_sheet(const std::shared_ptr<Sheet>& sheet) {
  restore_owner_windows(*sheet);
  if (current_sheet() == sheet) current_sheet().reset();
  if (GtkWidget* dialog = sheet->dialog) {
    sheet->dialog = nullptr;
    gtk_widget_destroy(dialog);
  }
  if (!sheet_queue().empty())
    post_job([] { guarded("the next sheet", [] { show_next_sheet(); }); });
}

// Overwrites the characters in place, so a password field keeps its length but holds only NULs.
// Text fields not marked as passwords are untouched.
void zero_passwords(DialogValues& values) {
  for (DialogField& f : values.fields)
    if (f.kind == 3 && f.password) std::fill(f.content.begin(), f.content.end(), u'\0');
}

// The one way a sheet ends with a result. The closing flag is set first, so calls that arrive
// while the dialog is being torn down, or after it, return at once.
void finish(const std::shared_ptr<Sheet>& sheet, DialogResult result) {
  if (sheet->closing) return;
  sheet->closing = true;
  if (sheet->registry_id != 0) wren::unregister_form(sheet->registry_id);
  sheet->registry_id = 0;
  stop_timers(*sheet);
  guarded("closing the sheet", [&] { close_sheet(sheet); });
  // Without a callback nobody reads the values, so passwords are wiped right away; otherwise they
  // must last until the answer has run.
  if (!sheet->answer) {
    zero_passwords(sheet->values);
    return;
  }
  // The answer runs from the idle queue, after the signal handler that led here has returned. The
  // job's copy of the shared pointer keeps the values alive, as the slot no longer does. If sheets
  // are waiting, close_sheet has posted the opening of the next one ahead of this job.
  post_job([sheet, result] {
    guarded("the dialog answer", [&] { sheet->answer(result, sheet->values); });
    zero_passwords(sheet->values);
  });
}

// Stores what the user typed into the values; answers how many rows it read.
std::int32_t pull_typed(Sheet& sheet) {
  std::int32_t stored = 0;
  for (FieldBinding& b : sheet.controls) {
    DialogField& f = sheet.values.fields[b.row];
    // Text rows come in two forms: a text view for several lines and an entry for one. Both are
    // stored as UTF-16 with line feeds.
    if (b.kind == 3 && b.main) {
      if (GTK_IS_TEXT_VIEW(b.main)) {
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(b.main));
        GtkTextIter start, end;
        gtk_text_buffer_get_bounds(buffer, &start, &end);
        gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
        f.content = wren::core::to_line_feeds(wren::to_utf16(text));
        g_free(text);
      } else if (GTK_IS_ENTRY(b.main)) {
        f.content = wren::core::to_line_feeds(wren::to_utf16(gtk_entry_get_text(GTK_ENTRY(b.main))));
      }
    } else if (b.kind == 4 || b.kind == 10) {
      GtkWidget* box = b.kind == 4 ? b.main : b.second;
      // Starts from the stored value, which stays in place when the text does not parse as a
      // number.
      double v = f.value;
      if (box && wren::parse_number(wren::to_utf16(gtk_entry_get_text(GTK_ENTRY(box))), v)) {
        // A slider's number box commits its number rounded to the step.
        if (b.kind == 10) v = std::round(v / f.step()) * f.step();
        // Rounding comes before the clamp. On a slider with a step of 5, a typed 13 gives
        // round(2.6) * 5 = 15, and that is what the clamp receives; a plain number field passes 13
        // on as typed.
        f.value = f.clamp(v);
      }
    } else {
      // Rows of other kinds are not read here and do not count.
      continue;
    }
    // A number row counts even if its text did not parse, so the result tells how many rows were
    // visited, not how many changed.
    ++stored;
  }
  return stored;
}

// Pulls what the user typed into the values and asks the form's validator.
bool validate_sheet(Sheet& sheet) {
  // The typed text has to be stored first, as the validator sees only the values and not the
  // widgets.
  pull_typed(sheet);
  if (!sheet.spec.validate) return true;
  const std::u16string message = sheet.spec.validate(sheet.values);
  if (message.empty()) return true;
  // Over the sheet: under a modal sheet a box over the owner could not be reached.
  GtkWidget* box = gtk_message_dialog_new(sheet.dialog ? GTK_WINDOW(sheet.dialog) : nullptr,
                                          GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK,
                                          "%s", wren::to_utf8(message).c_str());
  gtk_window_set_title(GTK_WINDOW(box), wren::to_utf8(sheet.spec.title).c_str());
  // This runs a nested main loop, so timers and posted jobs go on while the box is up, and the
  // sheet may even be finished meanwhile.
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  return false;
}

// The caption follows alt_down, which only the Alt timer changes. That timer is started only for
// forms with a reset action, so "Reset" does not appear on the others. A close-only form has no
// cancel button.
void set_cancel_caption(Sheet& sheet) {
  GtkWidget* cancel = sheet.buttons[1];
  if (!cancel || sheet.spec.close_only) return;
  const std::u16string caption = sheet.alt_down               ? std::u16string(wren::wtr(u"Reset"))
                                 : !sheet.spec.cancel_text.empty() ? sheet.spec.cancel_text
                                                                   : std::u16string(wren::wtr(u"Cancel"));
  gtk_button_set_label(GTK_BUTTON(cancel), wren::to_utf8(caption).c_str());
}

// Used both when the form is built and after a language change. A text given by the spec wins over
// the translated default; for the main button the default is "Close" on a close-only form and "OK"
// otherwise.
void apply_button_texts(Sheet& sheet) {
  if (!sheet.dialog) return;
  if (GtkWidget* accept = sheet.buttons[0]) {
    const std::u16string caption = !sheet.spec.ok_text.empty() ? sheet.spec.ok_text
                                   : sheet.spec.close_only ? std::u16string(wren::wtr(u"Close"))
                                                           : std::u16string(wren::wtr(u"OK"));
    gtk_button_set_label(GTK_BUTTON(accept), wren::to_utf8(caption).c_str());
  }
  set_cancel_caption(sheet);
  if (sheet.buttons[2] && !sheet.spec.other_text.empty())
    gtk_button_set_label(GTK_BUTTON(sheet.buttons[2]), wren::to_utf8(sheet.spec.other_text).c_str());
}

// Combines the polled state, which can lag by one timer interval, with the modifiers of the event
// being handled, so a click made just after Alt went down still counts.
bool alt_at_click(const Sheet& sheet) {
  GdkModifierType state{};
  return sheet.alt_down || (gtk_get_current_event_state(&state) && (state & GDK_MOD1_MASK));
}

// What a button, Escape or the close box asks of a form sheet.
void respond(const std::shared_ptr<Sheet>& sheet, int response) {
  // A response can still arrive once the sheet is closing or its dialog is gone; it must not start
  // a second ending.
  if (sheet->closing || !sheet->dialog) return;
  const DialogSpec& spec = sheet->spec;
  if (response == GTK_RESPONSE_ACCEPT) {
    // Stays false if the validator throws, which keeps the form open.
    bool valid = false;
    guarded("validate", [&] { valid = validate_sheet(*sheet); });
    if (valid) finish(sheet, DialogResult::ok);
    return;
  }
  if (response == kThirdResponse) {
    // Without a key the third button ends the form. With one it acts as a field: on_change is told
    // the key, the changed values go back to the widgets and the form stays open.
    if (spec.other_key.empty()) {
      finish(sheet, DialogResult::other);
      return;
    }
    guarded("other action", [&] {
      if (spec.on_change) spec.on_change(sheet->values, spec.other_key);
      push_values(*sheet, -1);
    });
    return;
  }
  if (spec.close_only) {
    // The only button answers yes, also when the validator objects (it still says why).
    guarded("validate", [&] { validate_sheet(*sheet); });
    finish(sheet, DialogResult::ok);
    return;
  }
  // With Alt held, cancelling resets the values and leaves the form open.
  if (spec.on_reset && alt_at_click(*sheet)) {
    guarded("on_reset", [&] {
      spec.on_reset(sheet->values);
      push_values(*sheet, -1);
    });
    return;
  }
  finish(sheet, DialogResult::cancel);
}

// Heap copy for use as callback data. Being weak, it neither keeps the sheet alive nor dangles
// after it; whoever registers it must also pass a function that deletes it.
std::weak_ptr<Sheet>* weak_of(const std::shared_ptr<Sheet>& sheet) {
  return new std::weak_ptr<Sheet>(sheet);
}

void drop_weak(gpointer p, GClosure*) { delete static_cast<std::weak_ptr<Sheet>*>(p); }

// Gives each connection a weak pointer of its own, freed by drop_weak when the handler is
// disconnected or the widget goes away.
template <typename Handler>
void connect(GtkWidget* widget, const char* signal, Handler handler,
             const std::shared_ptr<Sheet>& sheet) {
  g_signal_connect_data(widget, signal, G_CALLBACK(handler), weak_of(sheet), drop_weak,
                        GConnectFlags{});
}

// The locked pointer keeps the sheet alive through respond, even though finishing empties the slot
// that held it.
void on_response(GtkDialog*, int response, gpointer p) {
  if (auto sheet = static_cast<std::weak_ptr<Sheet>*>(p)->lock()) respond(sheet, response);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer p) {
  // Escape and the close box act as the Close button; the sheet decides whether it goes.
  if (auto sheet = static_cast<std::weak_ptr<Sheet>*>(p)->lock())
    respond(sheet, sheet->spec.close_only ? GTK_RESPONSE_CLOSE : GTK_RESPONSE_CANCEL);
  // Stops GTK's default handling, which would destroy the dialog even when the validator or a
  // reset keeps the form open.
  return TRUE;
}

void on_destroy(GtkWidget*, gpointer p) {
  auto sheet = static_cast<std::weak_ptr<Sheet>*>(p)->lock();
  if (!sheet) return;
  // The bindings point at widgets that are going away, so they are dropped whatever the reason for
  // the destroy.
  sheet->controls.clear();
  // A null dialog means close_sheet or close_all_sheets began this destroy and has seen to the
  // rest.
  if (!sheet->dialog) return;
  // Gone with its owner before it answered: dismissed, so the windows and the queue go on.
  sheet->dialog = nullptr;
  finish(sheet, DialogResult::cancel);
}

// The focus goes to the row named by focus_key, if there is one. Otherwise the default button gets
// it when no row can take focus or when cancel is the default. In the remaining case GTK's own
// choice stands.
void give_initial_focus(Sheet& sheet) {
  GtkWidget* target = nullptr;
  for (const FieldBinding& b : sheet.controls) {
    if (sheet.spec.focus_key.empty() || sheet.values.fields[b.row].key != sheet.spec.focus_key)
      continue;
    // For a slider the second widget is its number box, which is preferred over the slider.
    target = b.second ? b.second : b.main;
    break;
  }
  // A form with nothing to fill in opens on its default button, as a message box does.
  const bool fields = std::any_of(sheet.controls.begin(), sheet.controls.end(), [](const FieldBinding& b) {
    GtkWidget* w = b.second ? b.second : b.main;
    return w && gtk_widget_get_can_focus(w) && gtk_widget_is_sensitive(w);
  });
  const bool to_cancel = sheet.spec.cancel_default && sheet.buttons[1];
  GtkWidget* default_button = to_cancel ? sheet.buttons[1] : sheet.buttons[0];
  if (!target && (!fields || to_cancel) && default_button) target = default_button;
  if (!target || !gtk_widget_get_can_focus(target)) return;
  gtk_widget_grab_focus(target);
  // Selects the whole text so that typing replaces it.
  if (GTK_IS_ENTRY(target)) gtk_editable_select_region(GTK_EDITABLE(target), 0, -1);
}

// Waits for the map because hide_covered_windows compares real window frames, and the dialog has
// no GdkWindow before it is realised.
void on_map(GtkWidget*, gpointer p) {
  auto sheet = static_cast<std::weak_ptr<Sheet>*>(p)->lock();
  if (!sheet || sheet->closing) return;
  hide_covered_windows(*sheet);
  give_initial_focus(*sheet);
}

// Polls the keyboard state instead of handling key events, so the caption follows Alt whichever
// widget has the focus.
gboolean on_alt_watch(gpointer p) {
  auto sheet = static_cast<std::weak_ptr<Sheet>*>(p)->lock();
  // The source keeps running even with nothing to do. If it removed itself, the sheet would still
  // hold its id and stop_timers would remove a source that no longer exists.
  if (!sheet || sheet->closing || !sheet->dialog) return G_SOURCE_CONTINUE;
  GdkKeymap* keymap = gdk_keymap_get_for_display(gtk_widget_get_display(sheet->dialog));
  const bool alt = gdk_keymap_get_modifier_state(keymap) & GDK_MOD1_MASK;
  if (alt != sheet->alt_down) {
    sheet->alt_down = alt;
    set_cancel_caption(*sheet);
  }
  return G_SOURCE_CONTINUE;
}

gboolean on_tick(gpointer p) {
  auto sheet = static_cast<std::weak_ptr<Sheet>*>(p)->lock();
  if (!sheet || sheet->closing || !sheet->dialog || !sheet->spec.on_tick) return G_SOURCE_CONTINUE;
  guarded("on_tick", [&] {
    // A false answer means nothing changed, so the widgets are left alone.
    if (!sheet->spec.on_tick(sheet->values)) return;
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(sheet->dialog));
    // The row with the focus is skipped so that a refresh does not overwrite what the user is
    // typing; -1 skips none.
    std::int64_t skip = -1;
    for (const FieldBinding& b : sheet->controls)
      if (focus && (b.main == focus || b.second == focus)) {
        skip = static_cast<std::int64_t>(b.row);
        break;
      }
    push_values(*sheet, skip);
  });
  return G_SOURCE_CONTINUE;
}

// The source owns its weak pointer and deletes it when it is removed.
guint weak_timeout(guint ms, GSourceFunc fn, const std::shared_ptr<Sheet>& sheet) {
  return g_timeout_add_full(G_PRIORITY_DEFAULT, ms, fn, weak_of(sheet),
                            [](gpointer p) { delete static_cast<std::weak_ptr<Sheet>*>(p); });
}

// Replaces whatever content is there. During a relayout retire_content has already taken the old
// rows away and cleared the pointer, so nothing is destroyed here. Collapsed bodies have to be
// hidden after show_all, which would reveal them.
void set_content(Sheet& sheet, GtkWidget* content) {
  GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(sheet.dialog));
  if (sheet.content) gtk_widget_destroy(sheet.content);
  sheet.content = content;
  gtk_box_pack_start(GTK_BOX(area), content, TRUE, TRUE, 0);
  gtk_widget_show_all(content);
  // Collapsed disclosure bodies stay hidden; the shown page shows.
  for (FieldBinding& b : sheet.controls)
    if (b.body && !sheet.values.fields[b.row].checked) gtk_widget_hide(b.body);
}

// Old rows on their way out. It owns one reference to the content and one to each page, and holds
// the sheet weakly because the sheet may end first.
struct Retired {
  std::weak_ptr<Sheet> sheet;
  GtkWidget* content = nullptr;
  std::vector<GtkWidget*> pages;
};

// Empties the record as it goes, so the second call made by free_retired finds nothing left to
// release.
gboolean drop_retired(gpointer data) {
  auto* r = static_cast<Retired*>(data);
  auto sheet = r->sheet.lock();
  // Whatever the old rows emit while they are disposed must not reach the values.
  const bool was = sheet && sheet->syncing;
  if (sheet) sheet->syncing = true;
  if (r->content) {
    // Destroying breaks the widget tree down; the unref then gives back the reference taken in
    // retire_content.
    gtk_widget_destroy(r->content);
    g_object_unref(r->content);
  }
  for (GtkWidget* page : r->pages) g_object_unref(page);
  r->content = nullptr;
  r->pages.clear();
  if (sheet) sheet->syncing = was;
  return G_SOURCE_REMOVE;
}

// The unused second parameter lets the same function serve as a closure notify and as a plain
// call.
void free_retired(gpointer data, GClosure* = nullptr) {
  drop_retired(data);  // a source or handler removed before it ran still lets go of the rows
  delete static_cast<Retired*>(data);
}

// Takes ownership of r. Default idle priority ranks below GTK's redraw, so pending frames are
// drawn first.
void drop_when_idle(Retired* r) {
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, drop_retired, r, [](gpointer data) { free_retired(data); });
}

void painted(GdkFrameClock* clock, gpointer data) {
  auto* r = static_cast<Retired*>(data);
  // The rows move to a new record before the disconnect, because disconnecting passes the old one
  // to free_retired, which would tear them down within the frame. The disconnect also makes this a
  // one-time handler.
  drop_when_idle(new Retired{r->sheet, std::exchange(r->content, nullptr), std::exchange(r->pages, {})});
  g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(painted), data);
}

// Takes the old rows off the sheet and disposes of them after the next frame: the menus of long
// drop-downs take long enough to tear down to hold back the re-texted frame.
void retire_content(Sheet& sheet) {
  // weak_from_this needs the sheet to be owned by a shared pointer, which holds for every sheet
  // opened here.
  auto* r = new Retired{sheet.weak_from_this(), sheet.content, std::exchange(sheet.pages, {})};
  if (r->content) {
    // Without this reference the removal below could drop the last one and dispose of the rows at
    // once.
    g_object_ref(r->content);
    gtk_container_remove(GTK_CONTAINER(gtk_widget_get_parent(r->content)), r->content);
    sheet.content = nullptr;
  }
  GdkFrameClock* clock = sheet.dialog ? gtk_widget_get_frame_clock(sheet.dialog) : nullptr;
  // A dialog that is not realised has no frame clock and so no frame to wait for.
  if (!clock) {
    drop_when_idle(r);
    return;
  }
  g_signal_connect_data(clock, "after-paint", G_CALLBACK(painted), r, free_retired, GConnectFlags(0));
}

// Rebuilds the rows of an open form in place, keeping its values. The bindings and widget pointers
// are cleared before the old rows leave, so nothing refers to retired widgets while build_content
// fills them again.
void relayout_sheet(Sheet& sheet) {
  if (sheet.spec.rebuild) {
    const DialogSpec fresh = sheet.spec.rebuild();
    wren::retext_form(sheet.spec, sheet.values, fresh);
  }
  gtk_window_set_title(GTK_WINDOW(sheet.dialog), wren::to_utf8(sheet.spec.title).c_str());
  apply_button_texts(sheet);
  // Carries the page being viewed into the spec from which the content is rebuilt.
  if (!sheet.current_page.empty()) sheet.spec.start_section = sheet.current_page;
  sheet.controls.clear();
  sheet.scroller = nullptr;
  sheet.page_list = nullptr;
  retire_content(sheet);
  set_content(sheet, build_content(sheet));
  if (sheet.spec.on_retexted) sheet.spec.on_retexted(sheet.values);
  sheet.refreshing = true;
  push_values(sheet, -1);
}

// Runs as a posted job, so the rows are not replaced under the caller. The sheet may close in the
// meantime and is checked again.
void post_relayout(const std::weak_ptr<Sheet>& weak) {
  post_job([weak] {
    auto sheet = weak.lock();
    if (!sheet || sheet->closing || !sheet->dialog) return;
    guarded("language change", [&] { relayout_sheet(*sheet); });
    // Reset outside the guarded step, so the flags do not stay set when the relayout throws.
    sheet->refreshing = false;
    sheet->syncing = false;
  });
}

// Lets the form registry drive the sheet. A message is not answerable and gets only the finish
// hook. The hooks hold weak pointers, so being registered does not keep a sheet alive.
void register_sheet(const std::shared_ptr<Sheet>& sheet, bool answerable) {
  wren::FormHooks hooks;
  std::weak_ptr<Sheet> weak = sheet;
  if (answerable) {
    hooks.commit = [weak]() -> std::int32_t {
      auto s = weak.lock();
      std::int32_t stored = 0;
      if (!s || s->closing) return 0;
      guarded("answerSheet commit", [&] { stored = pull_typed(*s); });
      return stored;
    };
    hooks.press = [weak](std::uint64_t row) {
      auto s = weak.lock();
      // The row comes from outside and is checked against the field count before it is used as an
      // index.
      if (!s || s->closing || row >= s->values.fields.size()) return;
      guarded("answerSheet", [&] {
        s->refreshing = true;
        if (s->spec.on_change) s->spec.on_change(s->values, s->values.fields[row].key);
        push_values(*s, -1);
      });
      s->refreshing = false;
      s->syncing = false;
    };
    hooks.retext = [weak] { post_relayout(weak); };
  }
  hooks.finish = [weak](DialogResult result) {
    auto s = weak.lock();
    if (!s || s->closing) return;
    guarded("answerSheet press", [&] {
      // A third button with a key goes through respond, as a click does, and leaves the form open.
      // The other results end it directly; an ok first stores the typed text.
      if (result == DialogResult::other && !s->spec.other_key.empty()) {
        respond(s, kThirdResponse);
        return;
      }
      if (result == DialogResult::ok) pull_typed(*s);
      finish(s, result);
    });
  };
  // The registry is given pointers into the sheet, so finish and close_all_sheets unregister
  // before the sheet can go. A relayout edits the same spec and values objects, which keeps the
  // pointers valid.
  sheet->registry_id = wren::register_form(&sheet->spec, &sheet->values, "xaml", nullptr,
                                           std::move(hooks));
}

GtkWidget* new_sheet_dialog(Sheet& sheet, const std::u16string& title) {
  GtkWidget* dialog = gtk_dialog_new();
  GtkWindow* w = GTK_WINDOW(dialog);
  gtk_window_set_title(w, wren::to_utf8(title).c_str());
  if (GtkWindow* owner = owner_window(sheet)) {
    gtk_window_set_transient_for(w, owner);
    // If the owner is destroyed the dialog goes with it, and on_destroy then reports a cancel.
    gtk_window_set_destroy_with_parent(w, TRUE);
    // The grab is per group: a sheet blocks its own window only.
    if (!gtk_window_has_group(owner)) {
      GtkWindowGroup* group = gtk_window_group_new();
      gtk_window_group_add_window(group, owner);
      g_object_unref(group);
    }
    gtk_window_group_add_window(gtk_window_get_group(owner), w);
  }
  gtk_window_set_modal(w, TRUE);
  gtk_window_set_position(w, GTK_WIN_POS_CENTER_ON_PARENT);
  GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_container_set_border_width(GTK_CONTAINER(area), 12);
  return dialog;
}

// Builds and shows the form, then returns; the answer follows through finish.
void open_form(std::shared_ptr<WidgetRef> owner, DialogSpec spec, SheetAnswer answer) {
  auto sheet = std::make_shared<Sheet>();
  sheet->spec = std::move(spec);
  sheet->values.fields = sheet->spec.fields;
  sheet->answer = std::move(answer);
  sheet->owner = std::move(owner);

  // The owner may have closed while the form waited in the queue. The form then runs blocking and
  // the answer is called directly. The slot was never filled, so the next job has to be started by
  // hand.
  if (!owner_window(*sheet)) {
    dialog_log("ContentDialog failed: owner window closed - Win32 fallback");
    DialogValues values;
    const DialogResult result = wren::run_form_win32(nullptr, sheet->spec, &values);
    if (sheet->answer) guarded("the dialog answer", [&] { sheet->answer(result, values); });
    zero_passwords(values);
    show_next_sheet();
    return;
  }

  sheet->dialog = new_sheet_dialog(*sheet, sheet->spec.title);
  GtkDialog* dialog = GTK_DIALOG(sheet->dialog);
  if (sheet->paged()) {
    GdkGeometry limits{};
    limits.max_width = 1000;
    limits.max_height = 900;
    gtk_window_set_geometry_hints(GTK_WINDOW(dialog), nullptr, &limits, GDK_HINT_MAX_SIZE);
  }
  if (!sheet->spec.other_text.empty()) {
    sheet->buttons[2] = gtk_dialog_add_button(dialog, wren::to_utf8(sheet->spec.other_text).c_str(),
                                              kThirdResponse);
    gtk_button_box_set_child_secondary(
        GTK_BUTTON_BOX(gtk_widget_get_parent(sheet->buttons[2])), sheet->buttons[2], TRUE);
  }
  if (sheet->spec.close_only) {
    // Buttons are created without text; apply_button_texts fills the captions in below. Slot 0
    // holds the main button, 1 cancel and 2 the third, and unused slots stay null.
    sheet->buttons[0] = gtk_dialog_add_button(dialog, "", GTK_RESPONSE_CLOSE);
    gtk_dialog_set_default_response(dialog, GTK_RESPONSE_CLOSE);
  } else {
    sheet->buttons[1] = gtk_dialog_add_button(dialog, "", GTK_RESPONSE_CANCEL);
    sheet->buttons[0] = gtk_dialog_add_button(dialog, "", GTK_RESPONSE_ACCEPT);
    gtk_dialog_set_default_response(
        dialog, sheet->spec.cancel_default ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_ACCEPT);
  }
  apply_button_texts(*sheet);
  for (int i = 0; i < 3; ++i)
    if (sheet->buttons[i])
      atk_object_set_accessible_id(gtk_widget_get_accessible(sheet->buttons[i]),
                                   (std::string("button.") + std::to_string(i + 1)).c_str());
  set_content(*sheet, build_content(*sheet));

  connect(sheet->dialog, "response", on_response, sheet);
  connect(sheet->dialog, "delete-event", on_delete, sheet);
  connect(sheet->dialog, "destroy", on_destroy, sheet);
  connect(sheet->dialog, "map", on_map, sheet);
  // Connected to run after GTK's own handler, so the focus has already moved when focus_moved is
  // called.
  g_signal_connect_data(sheet->dialog, "set-focus",
                        G_CALLBACK(+[](GtkWindow*, GtkWidget* focus, gpointer p) {
                          if (auto s = static_cast<std::weak_ptr<Sheet>*>(p)->lock())
                            focus_moved(*s, focus);
                        }),
                        weak_of(sheet), drop_weak, G_CONNECT_AFTER);

  if (sheet->spec.on_tick && sheet->spec.tick_ms > 0)
    sheet->tick_timer = weak_timeout(static_cast<guint>(sheet->spec.tick_ms), on_tick, sheet);
  if (sheet->spec.on_reset && !sheet->spec.close_only)
    sheet->alt_timer = weak_timeout(100, on_alt_watch, sheet);

  // The slot takes over ownership, since the local pointer ends with this function, and makes
  // later requests wait. Other windows are disabled before the dialog shows.
  current_sheet() = sheet;
  disable_owner_windows(*sheet);
  register_sheet(sheet, true);
  gtk_widget_show(sheet->dialog);
  gtk_window_present(GTK_WINDOW(sheet->dialog));
  // A throwing first change must not leave a built sheet unshown and the queue stalled.
  guarded("on_change", [&] {
    if (sheet->spec.on_change) sheet->spec.on_change(sheet->values, "");
  });
  // Runs even if the first change threw, so the widgets show whatever the values now hold.
  push_values(*sheet, -1);
}

// Owns one reference to the picture and releases it on either path. Nothing waits for a result, so
// no answer is set.
void open_message(std::shared_ptr<WidgetRef> owner, std::u16string caption, std::u16string text,
                  GdkPixbuf* picture) {
  auto sheet = std::make_shared<Sheet>();
  sheet->owner = std::move(owner);
  if (!owner_window(*sheet)) {
    GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER,
                                            GTK_BUTTONS_OK, "%s", wren::to_utf8(text).c_str());
    gtk_window_set_title(GTK_WINDOW(box), wren::to_utf8(caption).c_str());
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    if (picture) g_object_unref(picture);
    show_next_sheet();
    return;
  }
  sheet->dialog = new_sheet_dialog(*sheet, caption);
  GtkWidget* label = message_label(wren::to_utf8(text));
  describe_window_by(sheet->dialog, label);
  GtkWidget* content = label;
  if (picture) {
    content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(picture, 64, 64, GDK_INTERP_BILINEAR);
    GtkWidget* image = gtk_image_new_from_pixbuf(scaled);
    // The image holds its own reference to the scaled copy.
    g_object_unref(scaled);
    g_object_unref(picture);
    gtk_widget_set_halign(image, GTK_ALIGN_START);
    gtk_widget_set_size_request(image, 64, 64);
    gtk_box_pack_start(GTK_BOX(content), image, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(content), label, FALSE, FALSE, 0);
  }
  set_content(*sheet, content);
  sheet->buttons[0] =
      gtk_dialog_add_button(GTK_DIALOG(sheet->dialog), wren::to_utf8(wren::wtr(u"OK")).c_str(),
                            GTK_RESPONSE_CLOSE);
  gtk_dialog_set_default_response(GTK_DIALOG(sheet->dialog), GTK_RESPONSE_CLOSE);
  atk_object_set_accessible_id(gtk_widget_get_accessible(sheet->buttons[0]), "button.1");
  // Every way of closing a message counts as cancel; with no answer set, the result goes nowhere.
  g_signal_connect_data(sheet->dialog, "response",
                        G_CALLBACK(+[](GtkDialog*, int, gpointer p) {
                          if (auto s = static_cast<std::weak_ptr<Sheet>*>(p)->lock())
                            finish(s, DialogResult::cancel);
                        }),
                        weak_of(sheet), drop_weak, GConnectFlags{});
  g_signal_connect_data(sheet->dialog, "delete-event",
                        G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                          if (auto s = static_cast<std::weak_ptr<Sheet>*>(p)->lock())
                            finish(s, DialogResult::cancel);
                          return TRUE;
                        }),
                        weak_of(sheet), drop_weak, GConnectFlags{});
  connect(sheet->dialog, "destroy", on_destroy, sheet);
  current_sheet() = sheet;
  register_sheet(sheet, false);
  gtk_widget_show(sheet->dialog);
  gtk_window_present(GTK_WINDOW(sheet->dialog));
}

// Always returns an object, even for a null owner, so a queued job can ask later whether the
// window still exists.
std::shared_ptr<WidgetRef> hold_owner(wren::NativeWindow owner) {
  return std::make_shared<WidgetRef>(owner ? GTK_WIDGET(owner) : nullptr);
}

}  // namespace

// Each job opens one sheet, or runs its fallback if the owner is gone.
std::deque<std::function<void()>>& sheet_queue() {
  static std::deque<std::function<void()>> queue;
  return queue;
}

// Returned by reference so that callers can fill and clear the slot. It is the strong pointer that
// keeps an open sheet alive.
std::shared_ptr<Sheet>& current_sheet() {
  static std::shared_ptr<Sheet> sheet;
  return sheet;
}

// The function is copied to the heap and deleted by the destroy notify, whether the source ran or
// was removed before.
void post_job(std::function<void()> job) {
  // One idle queue for every posted step keeps them in the order they were posted.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(job)),
      [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// 0 for high contrast, which wins over the rest, 1 for light and 2 for dark.
int theme_mode() {
  if (wren::is_high_contrast()) return 0;
  return 1 + (wren::is_dark_theme() ? 1 : 0);
}

// With no sheet open the job runs before this returns; otherwise it waits for close_sheet.
void enqueue_sheet(std::function<void()> job) {
  sheet_queue().push_back(std::move(job));
  show_next_sheet();
}

void show_next_sheet() {
  if (current_sheet() || sheet_queue().empty()) return;
  // Taken off the queue before it runs, because a job may call show_next_sheet itself and would
  // otherwise be started again.
  std::function<void()> job = std::move(sheet_queue().front());
  sheet_queue().pop_front();
  job();
}

// Without an owner, or for a form that needs its own window, this blocks and calls done before
// returning. Otherwise the form is queued and done is called later from the idle queue.
void show_form_xaml(wren::NativeWindow owner, DialogSpec spec, SheetAnswer done) {
  if (!owner || spec.needs_win32()) {
    DialogValues values;
    const DialogResult result = wren::run_form_win32(owner, spec, &values);
    if (done) guarded("the dialog answer", [&] { done(result, values); });
    zero_passwords(values);
    return;
  }
  enqueue_sheet([held = hold_owner(owner), spec = std::move(spec), done = std::move(done)]() mutable {
    open_form(held, std::move(spec), std::move(done));
  });
}

void show_message_xaml(wren::NativeWindow owner, std::u16string caption, std::u16string text,
                       GdkPixbuf* picture) {
  // Keeps the picture alive while the message waits; open_message gives the reference back.
  if (picture) g_object_ref(picture);
  if (!owner) {
    open_message(hold_owner(nullptr), std::move(caption), std::move(text), picture);
    return;
  }
  enqueue_sheet([held = hold_owner(owner), caption = std::move(caption), text = std::move(text),
                 picture]() mutable { open_message(held, std::move(caption), std::move(text), picture); });
}

bool sheet_showing() { return static_cast<bool>(current_sheet()); }

GtkWidget* sheet_window() { return current_sheet() ? current_sheet()->dialog : nullptr; }

void sync_sheet_theme() {
  std::shared_ptr<Sheet> sheet = current_sheet();
  if (sheet && sheet->dialog) gtk_widget_queue_draw(sheet->dialog);
}

// Drops the waiting jobs and the open sheet without calling its answer. The queue is emptied
// first, so no further sheet follows, and the null dialog pointer makes on_destroy stop early.
void close_all_sheets() {
  sheet_queue().clear();
  std::shared_ptr<Sheet> sheet = std::move(current_sheet());
  current_sheet().reset();
  if (!sheet) return;
  sheet->closing = true;
  if (sheet->registry_id != 0) wren::unregister_form(sheet->registry_id);
  sheet->registry_id = 0;
  stop_timers(*sheet);
  if (GtkWidget* dialog = sheet->dialog) {
    sheet->dialog = nullptr;
    gtk_widget_destroy(dialog);
  }
}

namespace sheet_testing {
GtkWidget* current_dialog() { return sheet_window(); }
std::size_t queued() { return sheet_queue().size(); }
}  // namespace sheet_testing

}  // namespace wrenwinui
