/*
 * Runs the feedback chat as a single GTK window: the conversation is painted, while the composer
 * and the buttons are real widgets laid over the painting. The messages, the draft and the pending
 * attachments live in the record from feedback_chat(). Input handlers change that record or call
 * functions outside this window code, and relayout_chat brings the composer, Send, the accessible
 * objects and the painting back in line with it. ChatPainter supplies both the layout that places
 * the controls and the hit regions that turn a click into an action. The callbacks share the
 * pointer live, which create_chat_window sets before it builds any widget and the destroy handler
 * clears.
 */
#include "feedback/chat_window.hpp"

#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <utility>

#include "editor/clipboard.hpp"
#include "feedback/chat_conversation.hpp"
#include "foundation/localisation.hpp"
#include "foundation/settings.hpp"
#include "shell/base/window_dpi.hpp"

namespace wrenfeedback {
namespace {

// ---- The painted area and its accessible conversation ---------------------------------------

// A container whose accessible object lists the controls and then one object per message,
// since the messages are painted, not widgets.
struct ChatArea {
  // GObject casts an instance or class struct to its parent type by address, so the parent must
  // stay the first member here and in the three structs below.
  GtkFixed parent;
};
struct ChatAreaClass {
  GtkFixedClass parent_class;
};
struct ChatAreaAccessible {
  GtkContainerAccessible parent;
};
struct ChatAreaAccessibleClass {
  GtkContainerAccessibleClass parent_class;
};

// Declared early because the accessible callbacks need the list before ChatWindow is defined.
std::vector<AtkObject*>& message_objects();

G_DEFINE_TYPE(ChatAreaAccessible, chat_area_accessible, GTK_TYPE_CONTAINER_ACCESSIBLE)

gint chat_area_accessible_n_children(AtkObject* object) {
  // The parent class counts the real child widgets; the messages come after them. With the four
  // controls of this window and three messages the answer is 7.
  const gint controls = ATK_OBJECT_CLASS(chat_area_accessible_parent_class)->get_n_children(object);
  return controls + static_cast<gint>(message_objects().size());
}

// Indices below the control count go to the parent class, the rest select a message: with four
// controls, index 5 is messages[1]. An index past the last message gives null. The caller owns the
// returned reference, which is why a message is reffed before it is handed out.
AtkObject* chat_area_accessible_ref_child(AtkObject* object, gint index) {
  const gint controls = ATK_OBJECT_CLASS(chat_area_accessible_parent_class)->get_n_children(object);
  if (index < controls) return ATK_OBJECT_CLASS(chat_area_accessible_parent_class)->ref_child(object, index);
  const auto& messages = message_objects();
  const std::size_t i = static_cast<std::size_t>(index - controls);
  return i < messages.size() ? ATK_OBJECT(g_object_ref(messages[i])) : nullptr;
}

void chat_area_accessible_class_init(ChatAreaAccessibleClass* klass) {
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->get_n_children = chat_area_accessible_n_children;
  atk->ref_child = chat_area_accessible_ref_child;
}
void chat_area_accessible_init(ChatAreaAccessible*) {}

G_DEFINE_TYPE(ChatArea, chat_area, GTK_TYPE_FIXED)
void chat_area_class_init(ChatAreaClass* klass) {
  // Ties the accessible type to the widget class, so that GTK creates a ChatAreaAccessible when
  // the area's accessible is asked for.
  gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), chat_area_accessible_get_type());
  gtk_widget_class_set_accessible_role(GTK_WIDGET_CLASS(klass), ATK_ROLE_PANEL);
}
void chat_area_init(ChatArea*) {}

// The window and its controls; the conversation itself lives in the chat record.
struct ChatWindow {
  GtkWidget* window = nullptr;
  GtkWidget* area = nullptr;  // the painted client area, parent of the controls
  GtkWidget* scroller = nullptr;
  GtkWidget* composer = nullptr;
  GtkWidget* attach = nullptr;
  GtkWidget* paste = nullptr;
  GtkWidget* send = nullptr;
  GtkWidget* menu = nullptr;
  GtkWidget* clear_item = nullptr;
  // One provider for all the styled controls. The window holds its own reference, released in the
  // destroy handler.
  GtkCssProvider* css = nullptr;
  std::unique_ptr<ChatPainter> painter;
  // In the toolkit's logical pixels, as logical_dpi returns it, and refreshed when the scale
  // factor changes.
  double dpi = 96;
  bool syncing = false;  // the composer is being set from the record
  // Set by the first draw. Until then the painter has no layout or hit regions from a paint to
  // show.
  bool painted = false;
  int paints = 0;
  // Each entry is an owned reference, released by drop_message_objects or when
  // update_message_objects rebuilds the list.
  std::vector<AtkObject*> messages;  // one accessible object per message, in order
  std::string messages_key;          // what they were made from
};

// Null while no window exists. Handlers tied to the window's widgets read it unchecked; code that
// can run after the window has gone, such as relayout_chat and enter_ai_mode, tests it first.
ChatWindow* live = nullptr;

// Without a window this yields an empty list, so an accessible that outlives the window reports no
// messages instead of reading freed memory.
std::vector<AtkObject*>& message_objects() {
  static std::vector<AtkObject*> none;
  return live ? live->messages : none;
}

// Needs live to be set, so the destroy handler calls it before clearing the pointer. It emits no
// removal signals, unlike the rebuild in update_message_objects.
void drop_message_objects() {
  for (AtkObject* object : live->messages) g_object_unref(object);
  live->messages.clear();
}

// Each message as an accessible object: its text as the name, the status line and any
// delivery detail as the description.
void update_message_objects() {
  const FeedbackChat& chat = feedback_chat();
  std::vector<std::pair<std::string, std::string>> wanted;
  std::string key;
  for (const ChatEntry& entry : chat.messages) {
    std::string description = status_line(entry, message_time_text(entry.time_id));
    if (!entry.err.empty()) description += "\n" + entry.err;
    // The null characters keep neighbouring fields apart: without them the texts "ab" and "c"
    // would give the same key as "a" and "bc".
    key += entry.text + '\0' + description + '\0';
    wanted.emplace_back(entry.text.empty() ? std::string(wren::tr("(no text)")) : entry.text, std::move(description));
  }
  // relayout_chat comes here on every change, also when only the draft or an attachment changed.
  // Stopping at an equal key spares assistive tools a full round of removals and additions.
  if (key == live->messages_key) return;
  live->messages_key = std::move(key);
  AtkObject* area = gtk_widget_get_accessible(live->area);
  // Counted through the parent class, without the messages, so that the indices in the signals
  // below match the numbering of chat_area_accessible_ref_child.
  const gint controls = ATK_OBJECT_CLASS(chat_area_accessible_parent_class)->get_n_children(area);
  // Removes from the end, so the index of each object still listed stays valid. The object leaves
  // the list before the signal, so a listener that asks for the child count gets the new one, and
  // its reference is dropped only after the signal has used it.
  for (std::size_t i = live->messages.size(); i-- > 0;) {
    AtkObject* gone = live->messages[i];
    live->messages.pop_back();
    g_signal_emit_by_name(area, "children-changed::remove", controls + static_cast<gint>(i), gone);
    g_object_unref(gone);
  }
  for (const auto& [name, description] : wanted) {
    AtkObject* object = ATK_OBJECT(g_object_new(ATK_TYPE_OBJECT, nullptr));
    atk_object_set_role(object, ATK_ROLE_LABEL);
    atk_object_set_name(object, name.c_str());
    atk_object_set_description(object, description.c_str());
    atk_object_set_parent(object, area);
    // Added to the list before the signal, so that a listener can fetch the child at once. The
    // list takes over the reference from g_object_new.
    live->messages.push_back(object);
    g_signal_emit_by_name(area, "children-changed::add", controls + static_cast<gint>(live->messages.size() - 1),
                          object);
  }
}

// Scales a design measure to the window's DPI. It falls back to 96 when there is no window, so
// sizes taken while building depend on live->dpi being set already.
int s(double x) { return chat_px(x, live ? live->dpi : 96); }

// Takes the family out of the toolkit's font setting: "Sans 10" gives "Sans". The result is empty
// when the setting is missing or names no family, and apply_styles and the painter each have a
// default for that.
std::string font_family() {
  gchar* name = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-font-name", &name, nullptr);
  std::string family;
  if (name) {
    PangoFontDescription* description = pango_font_description_from_string(name);
    // The family string belongs to the description, so it is copied before the description is
    // freed.
    if (const char* f = pango_font_description_get_family(description)) family = f;
    pango_font_description_free(description);
    g_free(name);
  }
  return family;
}

// The DPI of a window in the toolkit's logical pixels.
double logical_dpi(GtkWindow* window) {
  // GTK multiplies logical pixels by the scale factor itself. Dividing it out avoids scaling
  // twice: a window DPI of 192 at factor 2 gives 96. Without a window the factor is 1.
  const int factor = window ? std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window))) : 1;
  return static_cast<double>(wren::window_dpi(window)) / factor;
}

std::string buffer_text(GtkTextBuffer* buffer) {
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

void update_send_button() {
  const FeedbackChat& chat = feedback_chat();
  // Text made of blanks alone does not enable Send, but a pending attachment does so even with no
  // text.
  gtk_widget_set_sensitive(live->send, !trim_blanks(chat.composer).empty() || !chat.pending.empty());
}

// What every change of the conversation ends with: the composer follows the record, Send
// follows the composer, and the client area is painted again.
void relayout_chat() {
  if (!live) return;
  FeedbackChat& chat = feedback_chat();
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(live->composer));
  // Setting the text only when it differs leaves the cursor and selection alone while the user
  // types, since on_composer_changed has already copied that text into the record.
  if (buffer_text(buffer) != chat.composer) {
    // Replacing the buffer's text deletes first and inserts afterwards, and both steps can emit
    // "changed". Without the flag, on_composer_changed would store the emptied buffer in
    // chat.composer while its characters are still being inserted from there.
    live->syncing = true;
    gtk_text_buffer_set_text(buffer, chat.composer.data(), static_cast<int>(chat.composer.size()));
    live->syncing = false;
  }
  update_send_button();
  update_message_objects();
  gtk_widget_queue_draw(live->area);
}

// Brings the painter, the style sheet and the composer's margins to the current DPI and font. The
// painter and the composer must exist already. At 96 DPI the composer's 9 points become 12 pixels
// and the button's 8.25 points become 11.
void apply_styles() {
  const std::string family = font_family();
  live->painter->set_style(live->dpi, family);
  const int composer_px = chat_style::font_pixels(chat_style::kComposerPoints, live->dpi);
  const int button_px = chat_style::font_pixels(chat_style::kButtonPoints, live->dpi);
  // Quoted because a family name may contain spaces; the generic sans-serif must stay unquoted to
  // keep its meaning in CSS.
  const std::string quoted = family.empty() ? std::string("sans-serif") : "\"" + family + "\"";
  const std::string css =
      "#wren-chat-composer { font-family: " + quoted + "; font-size: " + std::to_string(composer_px) +
      "px; }\n"
      "#wren-chat-send { font-family: " + quoted + "; font-size: " + std::to_string(button_px) +
      "px; padding: 0 4px; min-width: 0; min-height: 0; }\n"
      ".wren-chat-tool { padding: 0; min-width: 0; min-height: 0; }\n";
  // Loading replaces what the provider held before, so repeated calls do not pile up rules, and
  // the widgets that use it restyle themselves.
  gtk_css_provider_load_from_data(live->css, css.c_str(), -1, nullptr);
  const int margin = s(4);
  GtkTextView* view = GTK_TEXT_VIEW(live->composer);
  gtk_text_view_set_left_margin(view, margin);
  gtk_text_view_set_right_margin(view, margin);
  gtk_text_view_set_top_margin(view, margin);
  gtk_text_view_set_bottom_margin(view, margin);
}

// Sets every translated label the widgets hold, both at creation and after a language change. The
// composer's hint is not among them: on_composer_draw translates it anew at each draw.
void apply_chat_texts() {
  gtk_window_set_title(GTK_WINDOW(live->window), wren::tr("Send Feedback"));
  gtk_button_set_label(GTK_BUTTON(live->send), wren::tr("Send"));
  gtk_widget_set_tooltip_text(live->attach, wren::tr("Attach files…"));
  gtk_widget_set_tooltip_text(live->paste, wren::tr("Paste image (Ctrl+V)"));
  gtk_widget_set_tooltip_text(live->send, wren::tr("Send this report"));
  gtk_menu_item_set_label(GTK_MENU_ITEM(live->clear_item), wren::tr("Clear Conversation"));
}

// ---- The file dialog -----------------------------------------------------------------------

// The toolkit matches patterns by case: "*.png" becomes "*.[pP][nN][gG]".
std::string any_case_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    const char lower = static_cast<char>(g_ascii_tolower(c)), upper = static_cast<char>(g_ascii_toupper(c));
    // A character without case, such as a digit, is added as it is: "mp4" gives "*.[mM][pP]4".
    if (lower == upper) {
      pattern += c;
    } else {
      pattern += '[';
      pattern += lower;
      pattern += upper;
      pattern += ']';
    }
  }
  return pattern;
}

// Shows the dialog and returns at once; the chosen files arrive in the response handler. The
// native dialog is not owned by its parent window, so the handler must release it.
void attach_files_dialog() {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      wren::tr("Attach files…"), GTK_WINDOW(live->window), GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, TRUE);
  GtkFileFilter* media = gtk_file_filter_new();
  gtk_file_filter_set_name(media, wren::tr("Images, documents and videos"));
  for (const char* extension : {"png", "jpg", "jpeg", "gif", "webp", "svg", "bmp", "tif", "tiff", "heic", "ico", "pdf",
                                "eps", "ai", "psd", "zip", "mp4", "mov", "m4v", "webm"})
    gtk_file_filter_add_pattern(media, any_case_pattern(extension).c_str());
  gtk_file_chooser_add_filter(chooser, media);
  GtkFileFilter* all = gtk_file_filter_new();
  gtk_file_filter_set_name(all, wren::tr("All files"));
  gtk_file_filter_add_pattern(all, "*");
  gtk_file_chooser_add_filter(chooser, all);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer) {
                     std::vector<std::string> paths;
                     // Any other response, such as cancelling, leaves the list empty and attaches
                     // nothing. The names are copied because the chooser's list and its strings
                     // are freed here.
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
                       for (GSList* f = files; f; f = f->next) paths.emplace_back(static_cast<char*>(f->data));
                       g_slist_free_full(files, g_free);
                     }
                     g_object_unref(native);
                     if (!paths.empty()) add_attachment_files(paths);
                   }),
                   nullptr);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// ---- Input ---------------------------------------------------------------------------------

gboolean enter_ai_mode(gpointer) {
  FeedbackChat& chat = feedback_chat();
  chat.ai_mode = true;
  chat.notice = wren::tr("Describe the AI-generated content you are reporting, then press Send.");
  if (live) gtk_widget_grab_focus(live->composer);
  relayout_chat();
  return G_SOURCE_REMOVE;
}

void act_on(const ChatHitRegion& region) {
  FeedbackChat& chat = feedback_chat();
  switch (region.kind) {
    case ChatHitKind::dismiss_intro:
      wren::set_setting_bool(kIntroDismissedKey, true);
      relayout_chat();
      break;
    case ChatHitKind::close_notice:
      chat.notice.clear();
      // The notice also announces AI reporting, so closing it leaves that mode as well.
      chat.ai_mode = false;
      relayout_chat();
      break;
    case ChatHitKind::retry:
      resend_chat_entry(region.time_id, false);
      break;
    case ChatHitKind::send_text_only:
      resend_chat_entry(region.time_id, true);
      break;
    case ChatHitKind::restore:
      restore_chat_entry(region.time_id);
      break;
    case ChatHitKind::remove_attachment:
      // The index dates from the last paint and the attachments may have changed since, so it is
      // checked against the present list before erasing.
      if (region.index >= 0 && static_cast<std::size_t>(region.index) < chat.pending.size()) {
        chat.pending.erase(chat.pending.begin() + region.index);
        relayout_chat();
      }
      break;
    case ChatHitKind::report_ai_content:
      // After the click has ended, as a posted message would.
      g_idle_add(enter_ai_mode, nullptr);
      break;
  }
}

void show_context_menu(const GdkEvent* event) {
  // Clearing is offered only while there are messages, checked anew each time the menu opens.
  gtk_widget_set_sensitive(live->clear_item, !feedback_chat().messages.empty());
  gtk_menu_popup_at_pointer(GTK_MENU(live->menu), event);
}

void clear_conversation() {
  // What is still being delivered stays: its answer finds no message and is dropped.
  feedback_chat().messages.clear();
  save_chat_history();
  if (live) live->painter->set_scroll(0);
  relayout_chat();
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer) {
  // GTK reports a double click as two ordinary presses plus an extra event. Ignoring the extra one
  // keeps a double click from acting a third time.
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  if (event->button == 3) {
    show_context_menu(reinterpret_cast<GdkEvent*>(event));
    return TRUE;
  }
  if (event->button != 1) return FALSE;
  if (const ChatHitRegion* region = live->painter->hit(static_cast<int>(event->x), static_cast<int>(event->y))) {
    // A pointer into the painter's region list would dangle once a repaint rebuilds that list.
    const ChatHitRegion copy = *region;  // the action may repaint
    act_on(copy);
  } else {
    // A click on no region puts the keyboard back in the composer.
    gtk_widget_grab_focus(live->composer);
  }
  return TRUE;
}

gboolean on_popup_menu(GtkWidget*, gpointer) {
  show_context_menu(nullptr);
  return TRUE;
}

gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer) {
  int delta = 0;
  if (event->direction == GDK_SCROLL_UP) delta = 120;
  if (event->direction == GDK_SCROLL_DOWN) delta = -120;
  // Sideways scrolling is left unhandled. The area asks for GDK_SCROLL_MASK without smooth
  // scrolling, so wheel steps arrive as plain up and down events.
  if (delta == 0) return FALSE;
  FeedbackChat& chat = feedback_chat();
  const ChatScroll next = chat_wheel({live->painter->scroll(), chat.stick_to_bottom}, delta,
                                     live->painter->max_scroll(), live->dpi);
  live->painter->set_scroll(next.scroll);
  // The scroll and the stick flag are stored together: with stick-to-bottom still on, the next
  // paint could move the list back to its end.
  chat.stick_to_bottom = next.stick_to_bottom;
  gtk_widget_queue_draw(live->area);
  return TRUE;
}

// The local files among dropped addresses.
std::vector<std::string> dropped_files(GtkSelectionData* data) {
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return {};
  std::vector<std::string> paths;
  for (gchar** uri = uris; *uri; ++uri) {
    // Local files only: other addresses are not files we can read.
    if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  return paths;
}

// The area is registered with GTK_DEST_DEFAULT_ALL, so GTK finishes the drag itself and this
// handler only takes the files.
void on_drop(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint, gpointer) {
  const std::vector<std::string> paths = dropped_files(data);
  if (!paths.empty()) add_attachment_files(paths);
}

constexpr guint kComposerUris = 0x5752;  // the composer's own target number for file lists

// Files dropped on the composer are attachments too; dropped text stays the text view's.
void on_composer_drop(GtkWidget* view, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint info,
                      guint time, gpointer) {
  if (info != kComposerUris) return;
  const std::vector<std::string> paths = dropped_files(data);
  // The text view's own handler would run after this one and treat the data as text. Stopping the
  // signal also means that nobody else finishes the drag, so the next line must. Its FALSE tells
  // the source not to delete the files.
  g_signal_stop_emission_by_name(view, "drag-data-received");
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  if (!paths.empty()) add_attachment_files(paths);
}

// File lists first, so that a file manager's drop arrives as files rather than as their paths.
void accept_files_on_composer(GtkWidget* view) {
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(targets, kComposerUris);
  // Setting a target list replaces the view's own, so its entries are copied behind the file
  // lists; otherwise the composer would no longer accept dropped text.
  if (GtkTargetList* own = gtk_drag_dest_get_target_list(view)) {
    gint count = 0;
    GtkTargetEntry* table = gtk_target_table_new_from_list(own, &count);
    gtk_target_list_add_table(targets, table, static_cast<guint>(count));
    gtk_target_table_free(table, count);
  }
  gtk_drag_dest_set_target_list(view, targets);
  // The widget keeps its own reference to the list, so the one from gtk_target_list_new is
  // released.
  gtk_target_list_unref(targets);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_composer_drop), nullptr);
}

// Connected ahead of the class handler, which draws the child widgets afterwards because FALSE
// lets the signal go on.
gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer) {
  live->painter->draw(cr, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
  live->painted = true;
  ++live->paints;
  return FALSE;  // the controls draw on top
}

void place(GtkWidget* child, int x, int y, int width, int height) {
  // A narrow window can make a computed width or height zero or negative; a widget is given at
  // least one pixel each way.
  GtkAllocation allocation{x, y, std::max(1, width), std::max(1, height)};
  gtk_widget_size_allocate(child, &allocation);
}

// The controls follow the layout; the toolkit has just placed them where the container would.
void on_allocate(GtkWidget*, GdkRectangle* allocation, gpointer) {
  const ChatLayout layout = live->painter->layout(allocation->width, allocation->height);
  const ChatRect& c = layout.composer;
  place(live->scroller, c.left, c.top, c.width(), c.height());
  const ChatRect& bar = layout.toolbar;
  const int h = bar.height();
  // Attach is s(6) wider than the bar is high, and Paste starts s(12) past that height. With a
  // height of 24 and s returning its argument, Attach covers 0 to 30 and Paste 36 to 66 from the
  // bar's left edge. Send is measured from the right edge.
  place(live->attach, bar.left, bar.top, h + s(6), h);
  place(live->paste, bar.left + h + s(12), bar.top, h + s(6), h);
  place(live->send, bar.right - s(64), bar.top, s(64), h);
}

// ---- The composer --------------------------------------------------------------------------

void on_composer_changed(GtkTextBuffer* buffer, gpointer) {
  if (!live || live->syncing) return;
  // The draft goes into the record at every edit, so it outlives the window: create_chat_window
  // fills a new composer from it.
  feedback_chat().composer = buffer_text(buffer);
  update_send_button();
}

gboolean on_composer_key(GtkWidget* widget, GdkEventKey* event, gpointer) {
  // Enter that ends a composition belongs to the input method.
  if (gtk_text_view_im_context_filter_keypress(GTK_TEXT_VIEW(widget), event)) return TRUE;
  // Only Shift is tested, so Ctrl+Enter sends too. Shift+Enter falls through and the text view
  // inserts a line break; returning TRUE for the others keeps that break out of the draft.
  if ((event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) && !(event->state & GDK_SHIFT_MASK)) {
    send_chat_message();
    return TRUE;
  }
  return FALSE;
}

void on_composer_paste(GtkTextView* view, gpointer) {
  // Files win over text, and text wins over a picture: a copied table that offers both text and an
  // image is pasted as text. When neither case holds, the signal goes on and the text view pastes
  // as usual.
  if (wren::clipboard_has_files() || (!wren::clipboard_has_text() && clipboard_has_bitmap())) {
    paste_into_chat();
    g_signal_stop_emission_by_name(view, "paste-clipboard");
  }
}

// Paints the hint over an empty composer. It is connected after the view's own drawing, which
// would otherwise cover it.
gboolean on_composer_draw(GtkWidget* widget, cairo_t* cr, gpointer) {
  GtkTextView* view = GTK_TEXT_VIEW(widget);
  if (gtk_text_buffer_get_char_count(gtk_text_view_get_buffer(view)) > 0) return FALSE;
  GtkTextIter start;
  gtk_text_buffer_get_start_iter(gtk_text_view_get_buffer(view), &start);
  GdkRectangle cursor, visible;
  gtk_text_view_get_iter_location(view, &start, &cursor);
  gtk_text_view_get_visible_rect(view, &visible);
  int x = 0, y = 0;
  // The hint starts where the first character would stand, converted to widget coordinates, so it
  // follows the margins and the view's scroll.
  gtk_text_view_buffer_to_window_coords(view, GTK_TEXT_WINDOW_WIDGET, cursor.x, cursor.y, &x, &y);
  const int width = visible.width - gtk_text_view_get_left_margin(view) - gtk_text_view_get_right_margin(view);
  PangoLayout* layout = gtk_widget_create_pango_layout(widget, wren::tr("Describe a bug or idea… (Enter to send)"));
  // The margins can exceed the visible width while the view is still tiny. Pango reads a width of
  // -1 as no wrapping, hence the floor of 1.
  pango_layout_set_width(layout, std::max(1, width) * PANGO_SCALE);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  cairo_save(cr);
  cairo_set_source_rgb(cr, 160 / 255.0, 160 / 255.0, 166 / 255.0);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
  return FALSE;
}

// ---- The window ----------------------------------------------------------------------------

GtkWidget* tool_button(const char* icon) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
  gtk_style_context_add_class(gtk_widget_get_style_context(button), "wren-chat-tool");
  return button;
}

void style_widget(GtkWidget* widget) {
  // A provider added to a style context serves that widget alone, so every control named in the
  // style sheet has to pass through here.
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(live->css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void centre_on_work_area(GtkWindow* owner) {
  GdkDisplay* display = gtk_widget_get_display(live->window);
  // An owner that is not realised has no GDK window to locate, so the chat's own is used, which is
  // why create_chat_window realises it first. Failing a monitor there, the primary one serves;
  // without any, the window stays where it is.
  GdkWindow* near = owner && gtk_widget_get_window(GTK_WIDGET(owner)) ? gtk_widget_get_window(GTK_WIDGET(owner))
                                                                       : gtk_widget_get_window(live->window);
  GdkMonitor* monitor = near ? gdk_display_get_monitor_at_window(display, near) : nullptr;
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) return;
  GdkRectangle work;
  gdk_monitor_get_workarea(monitor, &work);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(live->window), &width, &height);
  // The work area may start away from zero, so its origin counts. A start of 1920 and a width of
  // 1920 with a window 340 wide give (1920 + 1920 + 1920 - 340) / 2 = 2710, which is 790 from
  // either edge.
  gtk_window_move(GTK_WINDOW(live->window), (work.x + work.x + work.width - width) / 2,
                  (work.y + work.y + work.height - height) / 2);
}

void create_chat_window(GtkWindow* owner) {
  // Set before anything else, because s, style_widget and apply_styles all read it. The painter
  // starts with an empty font family, which apply_styles replaces once the composer exists.
  live = new ChatWindow;
  live->dpi = logical_dpi(owner);
  live->painter = std::make_unique<ChatPainter>(live->dpi, std::string());
  live->painter->set_font_options(gdk_screen_get_font_options(gdk_screen_get_default()));
  live->css = gtk_css_provider_new();

  GtkWidget* window = live->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), s(340), s(520));
  GdkGeometry geometry{};
  geometry.min_width = s(300);
  geometry.min_height = s(380);
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  if (GList* icons = owner ? gtk_window_get_icon_list(owner) : gtk_window_get_default_icon_list()) {
    gtk_window_set_icon_list(GTK_WINDOW(window), icons);
    // Only the list is freed; the icons in it still belong to the window or to the defaults.
    g_list_free(icons);
  }
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                     // Closing only hides the window, and TRUE stops GTK from destroying it. The
                     // next open shows the same widgets without loading the history again.
                     gtk_widget_hide(w);
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(window, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                     // The functions are set on the GDK window, which exists only from realisation
                     // on. Maximising is left out of the list.
                     gdk_window_set_functions(gtk_widget_get_window(w),
                                              static_cast<GdkWMFunction>(GDK_FUNC_RESIZE | GDK_FUNC_MOVE |
                                                                         GDK_FUNC_MINIMIZE | GDK_FUNC_CLOSE));
                   }),
                   nullptr);
  // A move to a screen of another scale: new fonts, glyphs and thumbnails at the new DPI.
  g_signal_connect(window, "notify::scale-factor", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer) {
                     if (!live) return;
                     live->dpi = logical_dpi(GTK_WINDOW(live->window));
                     apply_styles();
                     // The controls' places come from the layout at the old DPI, so a new
                     // allocation is needed besides the repaint.
                     gtk_widget_queue_resize(live->area);
                     relayout_chat();
                   }),
                   nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     // The order matters: the message objects are released through live, then live
                     // is cleared so that later callbacks see no window, then the record's hook is
                     // emptied, and only then is the struct deleted.
                     drop_message_objects();
                     ChatWindow* gone = std::exchange(live, nullptr);
                     feedback_chat().relayout = {};
                     g_object_unref(gone->css);
                     delete gone;
                   }),
                   nullptr);

  GtkWidget* area = live->area = GTK_WIDGET(g_object_new(chat_area_get_type(), nullptr));
  // With a window of its own, the area's event coordinates and its children's allocations both
  // start at its top left corner, the origin the layout and the hit regions use.
  gtk_widget_set_has_window(area, TRUE);
  gtk_widget_add_events(area, GDK_BUTTON_PRESS_MASK | GDK_SCROLL_MASK);
  gtk_container_add(GTK_CONTAINER(window), area);
  g_signal_connect(area, "draw", G_CALLBACK(on_draw), nullptr);
  // Runs after the GtkFixed has placed the children, so on_allocate has the last word.
  g_signal_connect_after(area, "size-allocate", G_CALLBACK(on_allocate), nullptr);
  g_signal_connect(area, "button-press-event", G_CALLBACK(on_button_press), nullptr);
  g_signal_connect(area, "scroll-event", G_CALLBACK(on_scroll), nullptr);
  g_signal_connect(area, "popup-menu", G_CALLBACK(on_popup_menu), nullptr);
  g_signal_connect(window, "popup-menu", G_CALLBACK(on_popup_menu), nullptr);
  static const GtkTargetEntry kUris[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  gtk_drag_dest_set(area, GTK_DEST_DEFAULT_ALL, kUris, 1, GDK_ACTION_COPY);
  g_signal_connect(area, "drag-data-received", G_CALLBACK(on_drop), nullptr);

  live->scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(live->scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(live->scroller), GTK_SHADOW_IN);
  live->composer = gtk_text_view_new();
  gtk_widget_set_name(live->composer, "wren-chat-composer");
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(live->composer), GTK_WRAP_WORD_CHAR);
  gtk_container_add(GTK_CONTAINER(live->scroller), live->composer);
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(live->composer));
  const std::string& kept = feedback_chat().composer;
  // Filled before "changed" is connected, so restoring the draft does not write back into the
  // string it is being read from.
  gtk_text_buffer_set_text(buffer, kept.data(), static_cast<int>(kept.size()));
  g_signal_connect(buffer, "changed", G_CALLBACK(on_composer_changed), nullptr);
  g_signal_connect(live->composer, "key-press-event", G_CALLBACK(on_composer_key), nullptr);
  g_signal_connect(live->composer, "paste-clipboard", G_CALLBACK(on_composer_paste), nullptr);
  g_signal_connect_after(live->composer, "draw", G_CALLBACK(on_composer_draw), nullptr);
  accept_files_on_composer(live->composer);

  live->attach = tool_button("mail-attachment-symbolic");
  live->paste = tool_button("edit-paste-symbolic");
  live->send = gtk_button_new_with_label("");
  gtk_widget_set_name(live->send, "wren-chat-send");
  gtk_widget_set_can_default(live->send, TRUE);
  g_signal_connect(live->attach, "clicked", G_CALLBACK(+[](GtkButton*, gpointer) { attach_files_dialog(); }), nullptr);
  g_signal_connect(live->paste, "clicked", G_CALLBACK(+[](GtkButton*, gpointer) { paste_into_chat(); }), nullptr);
  g_signal_connect(live->send, "clicked", G_CALLBACK(+[](GtkButton*, gpointer) { send_chat_message(); }), nullptr);
  for (GtkWidget* child : {live->scroller, live->attach, live->paste, live->send}) {
    // The position is only a placeholder; on_allocate sets the real one at every allocation.
    gtk_fixed_put(GTK_FIXED(area), child, 0, 0);
    gtk_widget_set_size_request(child, 1, 1);
  }
  for (GtkWidget* styled : {live->composer, live->attach, live->paste, live->send}) style_widget(styled);

  live->menu = gtk_menu_new();
  live->clear_item = gtk_menu_item_new_with_label("");
  g_signal_connect(live->clear_item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer) { clear_conversation(); }),
                   nullptr);
  gtk_menu_shell_append(GTK_MENU_SHELL(live->menu), live->clear_item);
  gtk_widget_show(live->clear_item);
  gtk_menu_attach_to_widget(GTK_MENU(live->menu), area, nullptr);

  // The clipboard's offer is learnt asynchronously: follow it from now on, so that a paste knows
  // at once whether a picture or files wait there.
  wren::clipboard_has_pasteable();
  apply_styles();
  apply_chat_texts();
  gtk_widget_show_all(area);
  // Registered once all the widgets exist, since relayout_chat uses the composer, Send and the
  // area.
  feedback_chat().relayout = relayout_chat;
  gtk_widget_realize(window);
  // Placed while still hidden, so that the window does not appear in one spot and jump to another.
  centre_on_work_area(owner);
}

}  // namespace

// Loads the history and builds the widgets only if no window exists; a hidden window is shown
// again as it was. Each open turns stick-to-bottom on, so the list shows the newest messages.
void open_feedback_chat(wren::NativeWindow owner) {
  if (!live) {
    load_chat_history();
    create_chat_window(owner);
  }
  gtk_window_present(GTK_WINDOW(live->window));
  gtk_widget_grab_focus(live->composer);
  feedback_chat().stick_to_bottom = true;
  gtk_widget_queue_resize(live->area);
  relayout_chat();
}

// Destroys the window for good, unlike the close button. The destroy handler frees the state and
// clears live, so a second call does nothing.
void close_feedback_chat() {
  if (live) gtk_widget_destroy(live->window);
}

void feedback_chat_apply_language() {
  if (!live) return;
  apply_chat_texts();
  gtk_widget_queue_resize(live->area);  // the pill's label has a new width
  relayout_chat();
}

// Consumes no event: Enter and paste are handled by the composer's own signals.
bool feedback_chat_pre_translate(_GdkEvent*) { return false; }

namespace chat_window_testing {
wren::NativeWindow window() { return live ? GTK_WINDOW(live->window) : nullptr; }
GtkWidget* composer() { return live ? live->composer : nullptr; }
GtkWidget* send_button() { return live ? live->send : nullptr; }
GtkWidget* list_area() { return live ? live->area : nullptr; }
// Null until the first draw, as is last_regions. Both point into the painter, so they must not be
// kept past the window's destruction.
const ChatLayout* last_layout() { return live && live->painted ? &live->painter->last_layout() : nullptr; }
const std::vector<ChatHitRegion>* last_regions() {
  return live && live->painted ? &live->painter->hit_regions() : nullptr;
}
int paints() { return live ? live->paints : 0; }
int scroll() { return live ? live->painter->scroll() : 0; }
}  // namespace chat_window_testing

}  // namespace wrenfeedback
