/*
 * Gives form code its shared GTK helpers: guarded steps, wrapped message labels with their
 * screen-reader links, and a modal colour dialog that takes and returns 0xRRGGBB. An exception
 * from a guarded step is turned into a log line, a beep and a false result, so the caller sees
 * just a bool. The beep hook is the one state kept between calls; it is shared by direct calls of
 * beep and by those that guarded makes after a failure.
 */
#include "shell/forms/form_support.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <exception>

#include "canvas/app_log.hpp"
#include "dialogs/form_input.hpp"
#include "foundation/text.hpp"

namespace wrenwinui {
namespace {

// A static inside the function is built at first use, so setting the hook does not depend on the
// order in which other globals are initialised.
std::function<void()>& beep_hook() {
  static std::function<void()> hook;
  return hook;
}

}  // namespace

void dialog_log(const std::string& text) { wrenwin::app_log("[winui-dialog] " + text); }

bool guarded(const char* label, const std::function<void()>& step) {
  std::string line = std::string("exception in ") + label;
  try {
    step();
    return true;
  } catch (const std::exception& e) {
    line += std::string(": ") + e.what();
  } catch (...) {
  }
  // Logging and the hook may throw as well. Their own try keeps that second exception from leaving
  // the function that has just caught the first.
  try {
    dialog_log(line);
    beep(nullptr);
  } catch (...) {
  }
  return false;
}

GtkWidget* message_label(const std::string& text) {
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  // No hyphen where a word breaks: it would read as part of a link.
  PangoAttrList* attributes = pango_attr_list_new();
  pango_attr_list_insert(attributes, pango_attr_insert_hyphens_new(FALSE));
  gtk_label_set_attributes(GTK_LABEL(label), attributes);
  pango_attr_list_unref(attributes);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  return label;
}

void describe_window_by(GtkWidget* window, GtkWidget* message) {
  if (!window) return;
  AtkObject* described = gtk_widget_get_accessible(window);
  AtkRelationSet* relations = atk_object_ref_relation_set(described);
  if (AtkRelation* old = atk_relation_set_get_relation_by_type(relations, ATK_RELATION_DESCRIBED_BY)) {
    GPtrArray* targets = atk_relation_get_target(old);
    // The old line loses its reverse link first, or it would still claim to describe this window.
    // The call edits the line's relation set, not the array walked here.
    for (guint i = 0; targets && i < targets->len; ++i)
      atk_object_remove_relationship(ATK_OBJECT(g_ptr_array_index(targets, i)),
                                     ATK_RELATION_DESCRIPTION_FOR, described);
    atk_relation_set_remove(relations, old);
  }
  g_object_unref(relations);
  if (!message) {
    atk_object_set_description(described, "");
    return;
  }
  // A line with a relation is no longer a loose label of the window: it is read once, as the
  // description, however few its words.
  AtkObject* line = gtk_widget_get_accessible(message);
  atk_object_add_relationship(described, ATK_RELATION_DESCRIBED_BY, line);
  atk_object_add_relationship(line, ATK_RELATION_DESCRIPTION_FOR, described);
  const char* text = GTK_IS_LABEL(message) ? gtk_label_get_text(GTK_LABEL(message)) : "";
  atk_object_set_description(described, text ? text : "");
}

void beep(GtkWidget* widget) {
  if (beep_hook()) {
    beep_hook()();
  } else if (widget) {
    gtk_widget_error_bell(widget);
  } else if (GdkDisplay* display = gdk_display_get_default()) {
    gdk_display_beep(display);
  }
}

void set_beep_hook(std::function<void()> hook) { beep_hook() = std::move(hook); }

std::pair<int, int> form_origin(int left, int top, int work_width, int work_height, int width,
                                int height) {
  // On a 1920 by 1080 area at 0, 0 a form of 480 by 600 goes to 720, 160. At a height of 1200 the
  // third is -40 and becomes 0, which keeps the title in view.
  return {left + (work_width - width) / 2, top + std::max(0, (work_height - height) / 3)};
}

bool is_xaml_helper_window(GtkWindow* window) {
  if (!window) return false;
  if (gtk_window_get_window_type(window) == GTK_WINDOW_POPUP) return true;
  switch (gtk_window_get_type_hint(window)) {
    case GDK_WINDOW_TYPE_HINT_TOOLTIP:
    case GDK_WINDOW_TYPE_HINT_POPUP_MENU:
    case GDK_WINDOW_TYPE_HINT_DROPDOWN_MENU:
    case GDK_WINDOW_TYPE_HINT_COMBO:
    case GDK_WINDOW_TYPE_HINT_DND:
    case GDK_WINDOW_TYPE_HINT_NOTIFICATION:
      return true;
    default:
      return false;
  }
}

bool choose_color(GtkWindow* owner, const std::u16string& title, std::uint32_t rgb,
                  std::uint32_t* chosen) {
  GtkWidget* dialog = gtk_color_chooser_dialog_new(wren::to_utf8(title).c_str(), owner);
  gtk_color_chooser_set_use_alpha(GTK_COLOR_CHOOSER(dialog), FALSE);
  const GdkRGBA start{((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                      (rgb & 0xFF) / 255.0, 1.0};
  gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(dialog), &start);
  // This runs a nested main loop, so other events are handled before it returns; callers must look
  // up again whatever those events can change.
  const bool ok = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK;
  if (ok) {
    GdkRGBA c;
    gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(dialog), &c);
    auto channel = [](double v) {
      // Rounding undoes the division by 255 above: 0x33 becomes 0.2 and returns as 51, where
      // cutting off could lose one.
      return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
    };
    if (chosen) *chosen = channel(c.red) << 16 | channel(c.green) << 8 | channel(c.blue);
  }
  gtk_widget_destroy(dialog);
  return ok;
}

}  // namespace wrenwinui

namespace wren {

bool choose_color_win32(GtkWindow* owner, std::u16string_view label, std::uint32_t rgb,
                        std::uint32_t* chosen) {
  return wrenwinui::choose_color(owner, wrenwinui::color_title(label), rgb, chosen);
}

}  // namespace wren
